// Side-by-side timings of the image utilities against stb_image_resize2, libvips, Pillow (and
// ImageMagick where installed) on a 4000 x 3000 RGBA picture with natural-looking content
// (ImageMagick's plasma fractal, alpha from a second one; a synthetic picture when ImageMagick is
// missing).
//
//   bench_imaging [--repeats N] [--workdir DIR] [--only WORD] [--stat median|min]
// --only measures just the operations whose name contains WORD (the files are still written).
// --stat picks the figure shown for each column: the median (default) or the minimum of the runs.
//
// Every figure comes from N runs (enlarging: N/2, at least 2) with warm caches.  All programs take
// turns within each run, so all see the same load on a shared machine.  Pillow runs in a helper
// process (pillow_bench.py under Debian's /usr/bin/python3) that times single operations on request,
// so process start-up counts for no one.  "ours 1 thr" is ours restricted to one thread;
// stb_image_resize2 (built in, one thread, SSE2 as any x86-64 has) and Pillow use one thread,
// libvips its default thread count.
//
// Every kernel filter has a shrink and an enlarge row.  The resize peers use the same kernel where
// they have it (Pillow has no Mitchell: its bicubic stands in; stb takes point sampling for
// nearest; Pillow and libvips sit out the kernels they lack), four independent channels without
// alpha weighting and clamped edges.  stb writes into a buffer kept between runs, libvips into a
// new one; libvips shrinks with the kernel alone (no box pre-shrink) and enlarges its own way (an
// affine transform with an interpolator chosen from the kernel).  ImageMagick is timed with its
// -bench option on a memory-mapped .mpc copy of the picture, minus the same command without the
// operation.

#include "imaging/ImagingCommon.h"
#include "imaging/uFMXPSD.h"
#include "imaging/uFMXProc.h"
#include "imaging/uFMXTGA.h"

#include "Peers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

constexpr int PicWidth = 4000, PicHeight = 3000;

bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
         QByteArray* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Smooth waves, hard edges and noise, alpha on its own pattern: used only without ImageMagick.
QImage SyntheticPicture()
{
    QImage img(PicWidth, PicHeight, QImage::Format_ARGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < PicHeight; ++y) {
        auto* p = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < PicWidth; ++x) {
            const int r = int(127 + 127 * std::sin(x * 0.003 + y * 0.001));
            const int g = ((x / 97 + y / 53) % 2) ? 200 : 40;
            const int b = int(rng() & 0x3F) + int(100 + 90 * std::cos(y * 0.004));
            const int a = int(255 - (x * 255) / PicWidth / 2);
            p[x] = qRgba(r, g, std::min(b, 255), a);
        }
    }
    return img;
}

struct TRow {
    std::string name;
    double ours = NAN;
    double single = NAN;
    double stb = NAN;
    double vips = NAN;
    double pillow = NAN;
    double magick = NAN;
    std::string note;
};

std::optional<double> MagickSeconds(const QString& mpc, const QStringList& op, int repeats)
{
    auto bench = [&](const QStringList& ops) -> std::optional<double> {
        QStringList args = {QStringLiteral("-limit"),
                            QStringLiteral("memory"),
                            QStringLiteral("4GiB"),
                            QStringLiteral("-limit"),
                            QStringLiteral("area"),
                            QStringLiteral("4GiB"),
                            mpc,
                            QStringLiteral("-bench"),
                            QString::number(repeats)};
        args += ops;
        args += QStringLiteral("null:");
        QByteArray out, err;
        if (!Run(QStringLiteral("convert"), args, &out, &err))
            return std::nullopt;
        // "Performance[N]: 3i 0.5ips ..." for each thread count; take the last (all threads).
        const QString text = QString::fromUtf8(out + err);
        const QRegularExpression re(QStringLiteral(R"(Performance\[\d+\]:\s+\d+i\s+([0-9.]+)ips)"));
        double best = NAN;
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const double ips = it.next().captured(1).toDouble();
            if (ips > 0)
                best = 1.0 / ips;
        }
        return std::isnan(best) ? std::nullopt : std::optional<double>(best);
    };
    const auto with = bench(op);
    const auto without = bench({});
    if (!with || !without)
        return std::nullopt;
    return std::max(0.0, *with - *without);
}

// Pillow's side: one long-lived helper that times single operations on request.
class TPillow {
public:
    bool Start(const QString& picture)
    {
        FProcess.start(QStringLiteral("/usr/bin/python3"),
                       {QCoreApplication::applicationDirPath() + QStringLiteral("/pillow_bench.py"), picture});
        return FProcess.waitForStarted(10000) && ReadLine() == "ready";
    }
    // Seconds of one run of the command; NaN when the helper fails.
    double Time(const QByteArray& command)
    {
        if (FProcess.state() != QProcess::Running)
            return NAN;
        FProcess.write(command + '\n');
        bool ok = false;
        const double t = ReadLine().toDouble(&ok);
        return ok ? t : NAN;
    }
    ~TPillow()
    {
        FProcess.closeWriteChannel();
        FProcess.waitForFinished(10000);
    }

private:
    QByteArray ReadLine()
    {
        while (!FProcess.canReadLine())
            if (!FProcess.waitForReadyRead(600000))
                return {};
        return FProcess.readLine().trimmed();
    }
    QProcess FProcess;
};

// The median, or with `minimum` the smallest, of the runs that gave a figure.
double Statistic(std::vector<double> v, bool minimum)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    if (minimum)
        return v.front();
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int repeats = 5;
    QString workdir;
    std::string only;
    bool minimum = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeats") && i + 1 < args.size())
            repeats = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--workdir") && i + 1 < args.size())
            workdir = args[++i];
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i].toStdString();
        else if (args[i] == QLatin1String("--stat") && i + 1 < args.size() &&
                 (args[i + 1] == QLatin1String("median") || args[i + 1] == QLatin1String("min")))
            minimum = args[++i] == QLatin1String("min");
        else {
            std::fprintf(stderr,
                         "usage: bench_imaging [--repeats N] [--workdir DIR] [--only WORD] [--stat median|min]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    if (workdir.isEmpty())
        workdir = tmp.path();
    auto path = [&](const char* name) { return workdir + QLatin1Char('/') + QLatin1String(name); };

    const bool magick = Run(QStringLiteral("convert"), {QStringLiteral("-version")});
    QImage pic;
    const QString png = path("picture.png");
    // A picture left in the work folder by an earlier run is used again.
    if (QFileInfo::exists(png))
        pic.load(png);
    if (pic.isNull() && magick &&
        Run(QStringLiteral("convert"),
            {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"), QStringLiteral("4000x3000"),
             QStringLiteral("plasma:fractal"), QStringLiteral("("), QStringLiteral("-seed"), QStringLiteral("8"),
             QStringLiteral("-size"), QStringLiteral("4000x3000"), QStringLiteral("plasma:fractal"),
             QStringLiteral("-colorspace"), QStringLiteral("gray"), QStringLiteral(")"), QStringLiteral("-alpha"),
             QStringLiteral("off"), QStringLiteral("-compose"), QStringLiteral("CopyOpacity"),
             QStringLiteral("-composite"), QStringLiteral("PNG32:") + png}))
        pic.load(png);
    if (pic.isNull()) {
        pic = SyntheticPicture();
        pic.save(png);
    }
    pic = pic.convertToFormat(QImage::Format_ARGB32);

    TPillow pillow;
    const bool havePillow = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) && pillow.Start(png);
    const int threads = std::max(1, QThread::idealThreadCount());
    const bool haveVips = bench::VipsStart(argv[0]);
    std::printf("picture: %d x %d RGBA (%s), %d repeats, %d threads, %s of the runs; Pillow %s; libvips %s\n",
                pic.width(), pic.height(), magick ? "ImageMagick plasma" : "synthetic", repeats, threads,
                minimum ? "minimum" : "median", havePillow ? "side by side" : "not available",
                haveVips ? "side by side" : "not built in");

    std::vector<TRow> rows;
    // Runs ours (all threads, and one thread when `single`), the peers given and Pillow's command in
    // turn.  `before`, when given, runs ahead of each of our runs, outside the time.  A peer that
    // fails gives no figure.
    struct TPeers {
        std::function<bool()> stb, vips;
    };
    auto measure = [&](const std::string& name, int n, const std::function<void()>& ours, const QByteArray& pil,
                       bool single, const std::function<void()>& before = {}, const TPeers& peers = {}) {
        std::vector<double> all, one, stb, vips, theirs;
        const bool wanted = only.empty() || name.find(only) != std::string::npos;
        auto timePeer = [](const std::function<bool()>& peer, std::vector<double>& into) {
            if (!peer)
                return;
            bool ok = false;
            const double t = Seconds([&] { ok = peer(); });
            into.push_back(ok ? t : NAN);
        };
        for (int i = 0; wanted && i < n; ++i) {
            SetResampleThreadsCount(0);
            if (before)
                before();
            all.push_back(Seconds(ours));
            if (single) {
                SetResampleThreadsCount(1);
                if (before)
                    before();
                one.push_back(Seconds(ours));
                SetResampleThreadsCount(0);
            }
            timePeer(peers.stb, stb);
            timePeer(peers.vips, vips);
            if (havePillow && !pil.isEmpty())
                theirs.push_back(pillow.Time(pil));
        }
        TRow r;
        r.name = name;
        r.ours = Statistic(all, minimum);
        r.single = Statistic(one, minimum);
        r.stb = Statistic(stb, minimum);
        r.vips = Statistic(vips, minimum);
        r.pillow = Statistic(theirs, minimum);
        rows.push_back(r);
        return rows.size() - 1;
    };

    // Resampling.
    struct TOp {
        const char* name;
        TResampleFilter filter;
        bench::TPeerKernel peerKernel;
        const char* magickFilter;  // nullptr: no ImageMagick row
        bool pillow;               // Pillow has the kernel (or a stand-in, see pillow_bench.py)
    };
    const TOp ops[] = {
        {"lanczos3", TResampleFilter::rfLanczos3, bench::TPeerKernel::Lanczos3, "Lanczos", true},
        {"mitchell", TResampleFilter::rfMitchell, bench::TPeerKernel::Mitchell, "Mitchell", true},
        {"triangle", TResampleFilter::rfTriangle, bench::TPeerKernel::Triangle, "Triangle", true},
        {"hermite", TResampleFilter::rfHermite, bench::TPeerKernel::Hermite, nullptr, false},
        {"bell", TResampleFilter::rfBell, bench::TPeerKernel::Bell, nullptr, false},
        {"bspline", TResampleFilter::rfBSpline, bench::TPeerKernel::BSpline, nullptr, false},
        {"nearest", TResampleFilter::rfNearest, bench::TPeerKernel::Nearest, nullptr, true},
        {"linear", TResampleFilter::rfLinear, bench::TPeerKernel::Linear, nullptr, true},
    };
    // stb's destination, kept between runs (the largest one, 8000 x 6000).
    std::vector<uint8_t> stbOut(size_t{8000} * 6000 * 4);
    std::vector<std::pair<size_t, QStringList>> magickOps;
    for (const TOp& op : ops) {
        for (bool enlarge : {false, true}) {
            const int w = enlarge ? 8000 : 1000, h = enlarge ? 6000 : 750;
            const std::string name = std::string("resize_") + op.name + (enlarge ? "_enlarge" : "_shrink");
            QImage dst;
            TPeers peers;
            peers.stb = [&] {
                return bench::StbResize(pic.constBits(), pic.width(), pic.height(),
                                        static_cast<int>(pic.bytesPerLine()), stbOut.data(), w, h, w * 4,
                                        op.peerKernel);
            };
            if (haveVips && bench::VipsHasKernel(op.peerKernel))
                peers.vips = [&] { return bench::VipsResize(pic.constBits(), pic.width(), pic.height(), w, h, op.peerKernel); };
            const size_t at = measure(
                name, enlarge ? std::max(2, repeats / 2) : repeats,
                [&] { ResizeBitmapTo(pic, dst, w, h, op.filter); },
                op.pillow ? QByteArray("resize ") + op.name + ' ' + QByteArray::number(w) + ' ' + QByteArray::number(h)
                          : QByteArray(),
                true, {}, peers);
            if (std::string(op.name) == "mitchell")
                rows[at].note = "Pillow: BICUBIC (it has no Mitchell)";
            else if (std::string(op.name) == "nearest")
                rows[at].note = "stb: point sampling";
            if (op.magickFilter)
                magickOps.push_back({at,
                                 {QStringLiteral("-filter"), QLatin1String(op.magickFilter), QStringLiteral("-resize"),
                                  enlarge ? QStringLiteral("8000x6000!") : QStringLiteral("1000x750!")}});
        }
    }

    // Plain copy of the pixels into a new bitmap allocated as the readers allocate theirs: the
    // yardstick for raw reading.
    const qsizetype pixelBytes = pic.sizeInBytes();
    const size_t copyRow = measure(
        "copy_pixels", repeats,
        [&] {
            QImage copy = NewArgbBitmap(pic.width(), pic.height(), false);
            std::memcpy(copy.bits(), pic.constBits(), static_cast<size_t>(pixelBytes));
        },
        {}, false);

    // Writing into memory, then the files both programs read.
    auto writeTga = [&](bool alpha) {
        QByteArray out;
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        TTGAParamsVals params;
        params.AlphaUsed = alpha;
        params.TGA_Compressed = !alpha;
        TGAWriteStream(buf, pic, params);
        return out;
    };
    auto writePsd = [&] {
        QByteArray out;
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        PSDWriteStream(buf, pic);
        return out;
    };
    measure("tga_write_raw32", repeats, [&] { writeTga(true); }, "write_tga raw32", false);
    measure("tga_write_rle24", repeats, [&] { writeTga(false); }, "write_tga rle24", false);
    const size_t psdWrite = measure("psd_write_rle", repeats, [&] { writePsd(); }, {}, false);
    rows[psdWrite].note = "Pillow cannot write PSD";
    struct TFile {
        const char* key;
        QByteArray bytes;
    };
    const TFile files[] = {
        {"tga_raw32.tga", writeTga(true)}, {"tga_rle24.tga", writeTga(false)}, {"psd_rle.psd", writePsd()}};
    for (const TFile& f : files) {
        QFile out(path(f.key));
        if (!out.open(QIODevice::WriteOnly) || out.write(f.bytes) != f.bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", f.key);
            return 1;
        }
    }
    auto readTga = [&](const char* name) {
        QFile f(path(name));
        f.open(QIODevice::ReadOnly);
        QImage img;
        TTGAParamsVals params;
        if (!TGAReadStream(f, img, params))
            std::abort();
    };
    auto readPsd = [&](const char* name) {
        QImage img;
        if (!PSDLoadFromFile(path(name), img))
            std::abort();
    };
    // Large bitmaps reuse the memory of released ones; the "fresh" rows drop that memory before each
    // read, so the new picture's pages come from the system as in a program's first read.
    struct TRead {
        const char* name;
        const char* file;
        std::function<void(const char*)> read;
        bool single;
    };
    const TRead reads[] = {{"tga_raw32_read", "tga_raw32.tga", readTga, false},
                           {"tga_rle24_read", "tga_rle24.tga", readTga, false},
                           {"psd_rle_read", "psd_rle.psd", readPsd, true}};
    size_t rawRead = 0;
    for (bool fresh : {false, true}) {
        for (const TRead& r : reads) {
            const size_t at = measure(
                r.name + std::string(fresh ? "_fresh" : ""), repeats, [&] { r.read(r.file); },
                "read " + path(r.file).toUtf8(), r.single, fresh ? ReleaseKeptMemory : std::function<void()>());
            if (fresh)
                rows[at].note = "new memory for every picture";
            else if (std::string(r.name) == "tga_raw32_read")
                rawRead = at;
        }
    }
    if (!std::isnan(rows[copyRow].ours))
        rows[rawRead].note = "= " + std::to_string(rows[rawRead].ours / rows[copyRow].ours).substr(0, 4) + " x copy_pixels";

    if (magick) {
        const QString mpc = path("picture.mpc");
        if (Run(QStringLiteral("convert"), {png, mpc})) {
            for (const auto& [at, op] : magickOps) {
                if (std::isnan(rows[at].ours))
                    continue;
                const bool enlarge = rows[at].name.find("enlarge") != std::string::npos;
                if (const auto t = MagickSeconds(mpc, op, enlarge ? std::max(2, repeats / 2) : repeats))
                    rows[at].magick = *t;
            }
        }
    }

    // 1thr/stb compares ours at one thread with stb (one thread); ours/vips ours at all threads with
    // libvips at its default; ours/Pil ours at all threads with Pillow.
    std::printf("\n%-22s %9s %10s %9s %8s %9s %8s %9s %8s %11s  %s\n", "operation", "ours ms", "ours 1 thr",
                "stb ms", "1thr/stb", "vips ms", "ours/vip", "Pillow ms", "ours/Pil", "ImageMagick", "note");
    auto ms = [](double s) { return std::isnan(s) ? std::string("-") : std::to_string(s * 1000.0).substr(0, 7); };
    auto ratio = [](double a, double b) {
        return (std::isnan(a) || std::isnan(b)) ? std::string("-") : std::to_string(a / b).substr(0, 5);
    };
    for (const TRow& r : rows) {
        if (std::isnan(r.ours))
            continue;
        std::printf("%-22s %9s %10s %9s %8s %9s %8s %9s %8s %11s  %s\n", r.name.c_str(), ms(r.ours).c_str(),
                    ms(r.single).c_str(), ms(r.stb).c_str(), ratio(r.single, r.stb).c_str(), ms(r.vips).c_str(),
                    ratio(r.ours, r.vips).c_str(), ms(r.pillow).c_str(), ratio(r.ours, r.pillow).c_str(),
                    ms(r.magick).c_str(), r.note.c_str());
    }
    return 0;
}
