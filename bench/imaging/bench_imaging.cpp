// Side-by-side timings of the image utilities against Pillow (and ImageMagick where installed) on a
// 4000 x 3000 RGBA picture with natural-looking content (ImageMagick's plasma fractal, alpha from a
// second one; a synthetic picture when ImageMagick is missing).
//
//   bench_imaging [--repeats N] [--workdir DIR]
//
// Every figure is the median of N runs (enlarging: N/2) with warm caches.  Pillow runs in its own
// process through Debian's /usr/bin/python3 (python3-pil) and times itself the same way, so process
// start-up counts for neither side.  ImageMagick is timed with its -bench option on a memory-mapped
// .mpc copy of the picture, minus the same command without the operation.

#include "imaging/uFMXPSD.h"
#include "imaging/uFMXProc.h"
#include "imaging/uFMXTGA.h"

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

double MedianSeconds(int repeats, const std::function<void()>& fn)
{
    std::vector<double> times;
    for (int i = 0; i < std::max(1, repeats); ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int repeats = 5;
    QString workdir;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeats") && i + 1 < args.size())
            repeats = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--workdir") && i + 1 < args.size())
            workdir = args[++i];
        else {
            std::fprintf(stderr, "usage: bench_imaging [--repeats N] [--workdir DIR]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    if (workdir.isEmpty())
        workdir = tmp.path();
    auto path = [&](const char* name) { return workdir + QLatin1Char('/') + QLatin1String(name); };

    const bool magick = Run(QStringLiteral("convert"), {QStringLiteral("-version")});
    const bool pillow =
        QFileInfo::exists(QStringLiteral("/usr/bin/python3")) &&
        Run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import PIL")});

    QImage pic;
    const QString png = path("picture.png");
    if (magick &&
        Run(QStringLiteral("convert"), {QStringLiteral("-seed"),          QStringLiteral("7"),
                                        QStringLiteral("-size"),          QStringLiteral("4000x3000"),
                                        QStringLiteral("plasma:fractal"), QStringLiteral("("),
                                        QStringLiteral("-seed"),          QStringLiteral("8"),
                                        QStringLiteral("-size"),          QStringLiteral("4000x3000"),
                                        QStringLiteral("plasma:fractal"), QStringLiteral("-colorspace"),
                                        QStringLiteral("gray"),           QStringLiteral(")"),
                                        QStringLiteral("-alpha"),         QStringLiteral("off"),
                                        QStringLiteral("-compose"),       QStringLiteral("CopyOpacity"),
                                        QStringLiteral("-composite"),     QStringLiteral("PNG32:") + png}))
        pic.load(png);
    if (pic.isNull()) {
        pic = SyntheticPicture();
        pic.save(png);
    }
    pic = pic.convertToFormat(QImage::Format_ARGB32);
    std::printf("picture: %d x %d RGBA (%s), %d repeats, %d resampling threads\n", pic.width(), pic.height(),
                magick ? "ImageMagick plasma" : "synthetic", repeats,
                std::max(1, QThread::idealThreadCount()));

    std::vector<TRow> rows;
    std::map<std::string, size_t> byName;
    auto row = [&](const std::string& name) -> TRow& {
        auto it = byName.find(name);
        if (it != byName.end())
            return rows[it->second];
        byName[name] = rows.size();
        TRow fresh;
        fresh.name = name;
        rows.push_back(fresh);
        return rows.back();
    };

    // Resampling.
    struct TOp {
        const char* name;
        TResampleFilter filter;
        const char* magickFilter;
    };
    const TOp ops[] = {{"lanczos3", TResampleFilter::rfLanczos3, "Lanczos"},
                       {"mitchell", TResampleFilter::rfMitchell, "Mitchell"},
                       {"triangle", TResampleFilter::rfTriangle, "Triangle"}};
    for (const TOp& op : ops) {
        for (bool enlarge : {false, true}) {
            const int w = enlarge ? 8000 : 1000, h = enlarge ? 6000 : 750;
            const std::string name = std::string("resize_") + op.name + (enlarge ? "_enlarge" : "_shrink");
            QImage dst;
            row(name).ours = MedianSeconds(enlarge ? std::max(1, repeats / 2) : repeats,
                                           [&] { ResizeBitmapTo(pic, dst, w, h, op.filter); });
        }
    }

    // Plain copy of the pixels into a new bitmap: the yardstick for raw reading.
    const qsizetype pixelBytes = pic.sizeInBytes();
    row("copy_pixels").ours = MedianSeconds(repeats, [&] {
        QImage copy(pic.width(), pic.height(), QImage::Format_ARGB32);
        std::memcpy(copy.bits(), pic.constBits(), static_cast<size_t>(pixelBytes));
    });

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
    row("tga_write_raw32").ours = MedianSeconds(repeats, [&] { writeTga(true); });
    row("tga_write_rle24").ours = MedianSeconds(repeats, [&] { writeTga(false); });
    row("psd_write_rle").ours = MedianSeconds(repeats, [&] { writePsd(); });
    row("psd_write_rle").note = "Pillow cannot write PSD";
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
    row("tga_raw32_read").ours = MedianSeconds(repeats, [&] { readTga("tga_raw32.tga"); });
    row("tga_raw32_read").note = "ratio to copy_pixels: ";
    row("tga_rle24_read").ours = MedianSeconds(repeats, [&] { readTga("tga_rle24.tga"); });
    row("psd_rle_read").ours = MedianSeconds(repeats, [&] {
        QImage img;
        if (!PSDLoadFromFile(path("psd_rle.psd"), img))
            std::abort();
    });

    if (pillow) {
        QByteArray out, err;
        if (Run(QStringLiteral("/usr/bin/python3"),
                {QCoreApplication::applicationDirPath() + QStringLiteral("/pillow_bench.py"), png, workdir,
                 QString::number(repeats)},
                &out, &err)) {
            for (const QByteArray& line : out.split('\n')) {
                const QList<QByteArray> parts = line.trimmed().split(' ');
                if (parts.size() == 2)
                    row(parts[0].toStdString()).pillow = parts[1].toDouble();
            }
        } else {
            std::fprintf(stderr, "Pillow run failed: %s\n", err.constData());
        }
    }
    if (magick) {
        const QString mpc = path("picture.mpc");
        if (Run(QStringLiteral("convert"), {png, mpc})) {
            for (const TOp& op : ops)
                for (bool enlarge : {false, true}) {
                    const std::string name =
                        std::string("resize_") + op.name + (enlarge ? "_enlarge" : "_shrink");
                    const auto t = MagickSeconds(
                        mpc,
                        {QStringLiteral("-filter"), QLatin1String(op.magickFilter), QStringLiteral("-resize"),
                         enlarge ? QStringLiteral("8000x6000!") : QStringLiteral("1000x750!")},
                        enlarge ? std::max(1, repeats / 2) : repeats);
                    if (t)
                        row(name).magick = *t;
                }
        }
    }

    const double copy = row("copy_pixels").ours;
    std::printf("\n%-24s %12s %12s %10s %14s  %s\n", "operation", "ours ms", "Pillow ms", "ours/Pil",
                "ImageMagick ms", "note");
    for (const TRow& r : rows) {
        std::string note = r.note;
        if (r.name == "tga_raw32_read")
            note += std::to_string(r.ours / copy).substr(0, 4);
        if (r.name.find("mitchell") != std::string::npos)
            note = "Pillow: BICUBIC (it has no Mitchell)";
        auto ms = [](double s) {
            return std::isnan(s) ? std::string("-") : std::to_string(s * 1000.0).substr(0, 8);
        };
        const std::string ratio = (std::isnan(r.pillow) || std::isnan(r.ours))
                                      ? "-"
                                      : std::to_string(r.ours / r.pillow).substr(0, 5);
        std::printf("%-24s %12s %12s %10s %14s  %s\n", r.name.c_str(), ms(r.ours).c_str(),
                    ms(r.pillow).c_str(), ratio.c_str(), ms(r.magick).c_str(), note.c_str());
    }
    return 0;
}
