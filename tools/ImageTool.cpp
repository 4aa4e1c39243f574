#include "ImageTool.h"

#include "imaging/uFMXPSD.h"
#include "imaging/uFMXProc.h"
#include "imaging/uFMXTGA.h"
#include "imaging/uMWBitmap.h"
#include "platform/Errors.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>
#include <exception>
#include <optional>

namespace vorn {

namespace {

const char* const Usage =
    "Usage: vornimg [options] INPUT OUTPUT\n"
    "\n"
    "Reads INPUT and writes OUTPUT; the format of each comes from its extension:\n"
    "  .jpg .jpeg .png .bmp .psd .tga\n"
    "\n"
    "Options:\n"
    "  -s, --size WxH        resample to a new size.  W or H may be -1 (keep the aspect ratio),\n"
    "                        0 (keep that side) or a number (a minus sign is dropped); -1x-1 is refused.\n"
    "  -f, --filter NAME     resampling filter (default lanczos3): none, triangle, hermite, bell,\n"
    "                        bspline, lanczos3, mitchell, nearest, linear, fastlinear, bilinear, bicubic\n"
    "  -r, --rotate DEGREES  rotate clockwise after reading (before resampling)\n"
    "  -q, --quality N       JPEG/PNG/BMP encoder quality 0..100 (default: the encoder's own)\n"
    "      --no-alpha        TGA output: 24-bit run-length pixels instead of 32-bit with alpha\n"
    "      --author TEXT     TGA output: the author text (at most 40 bytes are kept)\n"
    "  -t, --threads N       threads for resampling (default: one per core)\n"
    "  -v, --verbose         say what was done and how long it took\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 bad arguments.\n";

struct TFilterName {
    const char* name;
    TResampleFilter filter;
};

const TFilterName FilterNames[] = {
    {"none", TResampleFilter::rfNone},         {"triangle", TResampleFilter::rfTriangle},
    {"hermite", TResampleFilter::rfHermite},   {"bell", TResampleFilter::rfBell},
    {"bspline", TResampleFilter::rfBSpline},   {"lanczos3", TResampleFilter::rfLanczos3},
    {"mitchell", TResampleFilter::rfMitchell}, {"nearest", TResampleFilter::rfNearest},
    {"linear", TResampleFilter::rfLinear},     {"fastlinear", TResampleFilter::rfFastLinear},
    {"bilinear", TResampleFilter::rfBilinear}, {"bicubic", TResampleFilter::rfBicubic},
};

struct TArgs {
    QString input, output;
    std::optional<std::pair<int, int>> size;
    TResampleFilter filter = TResampleFilter::rfLanczos3;
    double rotate = 0.0;
    int quality = -1;
    bool alpha = true;
    std::optional<QString> author;
    int threads = 0;
    bool verbose = false;
    bool help = false;
};

class EUsage : public std::exception {
public:
    explicit EUsage(QString message) : FMessage(std::move(message)) {}
    QString Message() const { return FMessage; }

private:
    QString FMessage;
};

int ParseInt(const QString& text, const QString& what, int low, int high)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        throw EUsage(QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                         .arg(what)
                         .arg(low)
                         .arg(high)
                         .arg(text));
    return v;
}

TArgs Parse(const QStringList& args)
{
    TArgs a;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        auto value = [&](const QString& name) -> QString {
            if (i + 1 >= args.size())
                throw EUsage(QStringLiteral("%1 needs a value").arg(name));
            return args[++i];
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            a.help = true;
        } else if (arg == QLatin1String("-s") || arg == QLatin1String("--size")) {
            const QString v = value(arg);
            const QStringList parts = v.split(QLatin1Char('x'));
            if (parts.size() != 2)
                throw EUsage(QStringLiteral("the size must look like WIDTHxHEIGHT, not \"%1\"").arg(v));
            const int w = ParseInt(parts[0], QStringLiteral("the width"), -1000000, 1000000);
            const int h = ParseInt(parts[1], QStringLiteral("the height"), -1000000, 1000000);
            if (w < 0 && h < 0)
                throw EUsage(QStringLiteral("the width and the height cannot both be negative"));
            a.size = {w, h};
        } else if (arg == QLatin1String("-f") || arg == QLatin1String("--filter")) {
            const QString v = value(arg).toLower();
            bool found = false;
            for (const TFilterName& f : FilterNames)
                if (v == QLatin1String(f.name)) {
                    a.filter = f.filter;
                    found = true;
                }
            if (!found)
                throw EUsage(QStringLiteral("unknown filter \"%1\" (see --help)").arg(v));
        } else if (arg == QLatin1String("-r") || arg == QLatin1String("--rotate")) {
            const QString v = value(arg);
            bool ok = false;
            a.rotate = v.toDouble(&ok);
            if (!ok || !std::isfinite(a.rotate))
                throw EUsage(QStringLiteral("the rotation must be a number of degrees, not \"%1\"").arg(v));
        } else if (arg == QLatin1String("-q") || arg == QLatin1String("--quality")) {
            a.quality = ParseInt(value(arg), QStringLiteral("the quality"), 0, 100);
        } else if (arg == QLatin1String("--no-alpha")) {
            a.alpha = false;
        } else if (arg == QLatin1String("--author")) {
            a.author = value(arg);
        } else if (arg == QLatin1String("-t") || arg == QLatin1String("--threads")) {
            a.threads = ParseInt(value(arg), QStringLiteral("the thread count"), 1, 64);
        } else if (arg == QLatin1String("-v") || arg == QLatin1String("--verbose")) {
            a.verbose = true;
        } else if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            throw EUsage(QStringLiteral("unknown option \"%1\" (see --help)").arg(arg));
        } else {
            positional += arg;
        }
    }
    if (a.help)
        return a;
    if (positional.size() != 2)
        throw EUsage(QStringLiteral("give one input file and one output file (see --help)"));
    a.input = positional[0];
    a.output = positional[1];
    for (const QString& name : {a.input, a.output})
        if (GetImageFileKind(name) == TImageFileKind::ikOther)
            throw EUsage(QStringLiteral("\"%1\": the extension must be .jpg, .jpeg, .png, .bmp, .psd or .tga")
                             .arg(name));
    return a;
}

// Reads the input; unlike TMWBitmap::LoadFromFileEx, a PSD or TGA file its reader does not accept
// is an error here.
void Load(TMWBitmap& bitmap, const QString& name)
{
    if (!QFileInfo(name).isFile())
        throw EFileError(QStringLiteral("\"%1\" does not exist or is not a file").arg(name));
    switch (GetImageFileKind(name)) {
    case TImageFileKind::ikPSD:
        if (!PSDLoadFromFile(name, bitmap))
            throw EFileError(QStringLiteral("\"%1\" is not a PSD picture this program reads (8-bit RGB, "
                                            "Grayscale or Bitmap mode, complete)")
                                 .arg(name));
        break;
    case TImageFileKind::ikTGA:
        if (!TGALoadFromFile(name, bitmap, bitmap.Author))
            throw EFileError(QStringLiteral("\"%1\" is not a TGA picture this program reads (24 or 32-bit "
                                            "true colour, complete)")
                                 .arg(name));
        break;
    default: bitmap.LoadFromFileEx(name, 0); break;
    }
}

}  // namespace

int RunImageTool(const QStringList& args, QTextStream& out, QTextStream& err)
{
    TArgs a;
    try {
        a = Parse(args);
    } catch (const EUsage& e) {
        err << "vornimg: " << e.Message() << "\n";
        err.flush();
        return 2;
    }
    if (a.help) {
        out << Usage;
        out.flush();
        return 0;
    }
    try {
        QElapsedTimer timer;
        timer.start();
        TMWBitmap bitmap(0, 0);
        Load(bitmap, a.input);
        const qint64 loaded = timer.nsecsElapsed();
        if (a.verbose)
            err << "read " << a.input << ": " << bitmap.width() << " x " << bitmap.height() << " in "
                << loaded / 1e6 << " ms\n";
        if (a.rotate != 0.0)
            bitmap.Rotate(a.rotate);
        if (a.size) {
            SetResampleThreadsCount(a.threads);
            timer.restart();
            bitmap.Resample(a.size->first, a.size->second, a.filter);
            if (a.verbose)
                err << "resampled to " << bitmap.width() << " x " << bitmap.height() << " in "
                    << timer.nsecsElapsed() / 1e6 << " ms\n";
        }
        bitmap.hasAlpha = a.alpha;
        if (a.author)
            bitmap.Author = *a.author;
        timer.restart();
        bitmap.SaveToFileEx(a.output, a.quality);
        if (a.verbose)
            err << "wrote " << a.output << " in " << timer.nsecsElapsed() / 1e6 << " ms\n";
        err.flush();
        return 0;
    } catch (const std::exception& e) {
        err << "vornimg: " << QString::fromUtf8(e.what()) << "\n";
        err.flush();
        return 1;
    }
}

}  // namespace vorn
