/*
 * Test helpers that build deterministic pictures and byte buffers, load fixtures from Qt
 * resources, and run external programs. Pillow and ImageMagick serve as independent decoders, each
 * turning their raw RGBA output into a QImage through one shared converter. Gate the reader
 * functions on HavePillow or HaveImageMagick so tests can skip when a tool is absent.
 */
#include "ImagingTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <random>

namespace vorn::test {

// The same seed and size always give the same picture. On rows with y % 4 == 1, the left half is
// one opaque colour, forming runs. Pixels where (x + y) % 7 == 0 are fully transparent zero, and
// the rest are random, alpha included. For example, in a 4x4 picture row 1 has x 0..1 constant.
QImage MakeTestPicture(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb v;
            if ((y % 4) == 1 && x < w / 2)
                v = 0xFF2080C0;  // runs
            else if ((x + y) % 7 == 0)
                v = 0x00000000;
            else
                v = static_cast<QRgb>(rng());
            img.setPixel(x, y, v);
        }
    return img;
}

// Each value keeps only its low byte through the char cast.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray a;
    for (int v : values)
        a.append(static_cast<char>(v));
    return a;
}

// Writes the low byte first: 0x1234 becomes 34 12. The BE variants write the high byte first, and
// the 32-bit forms write 16-bit halves in the matching order.
void AppendLE16(QByteArray& a, int v)
{
    a.append(static_cast<char>(v & 0xFF));
    a.append(static_cast<char>((v >> 8) & 0xFF));
}
void AppendLE32(QByteArray& a, uint32_t v)
{
    AppendLE16(a, int(v & 0xFFFF));
    AppendLE16(a, int(v >> 16));
}
void AppendBE16(QByteArray& a, int v)
{
    a.append(static_cast<char>((v >> 8) & 0xFF));
    a.append(static_cast<char>(v & 0xFF));
}
void AppendBE32(QByteArray& a, uint32_t v)
{
    AppendBE16(a, int(v >> 16));
    AppendBE16(a, int(v & 0xFFFF));
}

// A missing resource returns an empty array instead of failing.
QByteArray Fixture(const QString& name)
{
    QFile f(QStringLiteral(":/fixtures/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Reads the fixture as 23x9 row-major pixels of 4 bytes each, R G B A, so 828 bytes in all.
QImage FixtureReference()
{
    const QByteArray raw = Fixture(QStringLiteral("ref.rgba"));
    QImage img(23, 9, QImage::Format_ARGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(raw.constData()) + (y * 23 + x) * 4;
            img.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
        }
    return img;
}

// Allows 10 s to start and 60 s to finish. Closing the write channel gives the child end-of-input
// even when nothing was written. Success needs a normal exit with code 0.
bool RunTool(const QString& program, const QStringList& args, QByteArray& out, const QByteArray& input)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return false;
    out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The import fails with a nonzero exit when Pillow is not installed, which makes RunTool return
// false.
bool HavePillow()
{
    QByteArray out;
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) &&
           RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import PIL")},
                   out);
}

bool HaveImageMagick()
{
    QByteArray out;
    return RunTool(QStringLiteral("convert"), {QStringLiteral("-version")}, out);
}

namespace {
// Returns false when a dimension is not positive or the buffer is not exactly w*h*4 bytes. The
// size is computed in qsizetype to avoid int overflow.
bool FromRgba(const QByteArray& header, const QByteArray& rgba, int w, int h, QImage& image)
{
    Q_UNUSED(header);
    if (w <= 0 || h <= 0 || rgba.size() != qsizetype(w) * h * 4)
        return false;
    image = QImage(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgba.constData()) + (qsizetype(y) * w + x) * 4;
            image.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
        }
    return true;
}
}  // namespace

// Splits at the first newline only, because the raw pixel bytes that follow may themselves contain
// newline bytes.
bool PillowRead(const QString& path, QImage& image)
{
    // Prints "w h\n" and then the RGBA bytes.
    const QString script =
        QStringLiteral("import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]); im.load()\n"
                       "im=im.convert('RGBA')\nsys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())\n");
    QByteArray out;
    if (!RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path}, out))
        return false;
    const qsizetype nl = out.indexOf('\n');
    if (nl < 0)
        return false;
    const QList<QByteArray> dims = out.left(nl).split(' ');
    if (dims.size() != 2)
        return false;
    return FromRgba({}, out.mid(nl + 1), dims[0].toInt(), dims[1].toInt(), image);
}

// "[0]" selects the first frame or layer. identify supplies the dimensions, and convert streams
// 8-bit RGBA to stdout. A dimension that fails to parse becomes 0, which FromRgba rejects.
bool ImageMagickRead(const QString& path, QImage& image)
{
    QByteArray dims;
    if (!RunTool(QStringLiteral("identify"),
                 {QStringLiteral("-format"), QStringLiteral("%w %h"), path + "[0]"}, dims))
        return false;
    const QList<QByteArray> wh = dims.trimmed().split(' ');
    if (wh.size() != 2)
        return false;
    QByteArray rgba;
    if (!RunTool(QStringLiteral("convert"),
                 {path + "[0]", QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgba:-")},
                 rgba))
        return false;
    return FromRgba({}, rgba, wh[0].toInt(), wh[1].toInt(), image);
}

}  // namespace vorn::test
