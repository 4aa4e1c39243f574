#include "imaging/uMWBitmap.h"

#include "imaging/ImagingCommon.h"
#include "imaging/uFMXPSD.h"
#include "imaging/uFMXTGA.h"
#include "model/uMWUtils.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <cmath>

namespace vorn {

namespace {

QImage MakeArgb(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage image(width, height, QImage::Format_ARGB32);
    // A failed allocation gives a null image; fill() on it is a no-op.
    image.fill(0);
    return image;
}

QString LowerAsciiExtension(const QString& fileName)
{
    // The name part starts after the last '/'; the extension is the text from its last '.'.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return QString();
    QString ext = fileName.mid(dot);
    // Only A-Z are folded: other letters (Turkish dotted I, full-width forms) must not match.
    for (QChar& c : ext) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return ext;
}

// Qt's format name for the codec extensions.
QByteArray CodecFormat(const QString& fileName)
{
    const QString ext = LowerAsciiExtension(fileName);
    if (ext == QLatin1String(".png"))
        return "png";
    if (ext == QLatin1String(".bmp"))
        return "bmp";
    return "jpg";
}

}  // namespace

TImageFileKind GetImageFileKind(const QString& FileName)
{
    const QString ext = LowerAsciiExtension(FileName);
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".png") ||
        ext == QLatin1String(".bmp"))
        return TImageFileKind::ikCodec;
    if (ext == QLatin1String(".psd"))
        return TImageFileKind::ikPSD;
    if (ext == QLatin1String(".tga"))
        return TImageFileKind::ikTGA;
    return TImageFileKind::ikOther;
}

TMWBitmap::TMWBitmap(int AWidth, int AHeight)
    : QImage(MakeArgb(AWidth, AHeight)), Author(QStringLiteral("MORIVA WORKS")), hasAlpha(true)
{
}

TMWBitmap& TMWBitmap::operator=(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32)
        QImage::operator=(image);
    else
        QImage::operator=(image.convertToFormat(QImage::Format_ARGB32));
    return *this;
}

bool TMWBitmap::LoadFromResource(const QString& ResName)
{
    // The shared loader never throws and leaves the target alone on failure; assigning keeps Author
    // and hasAlpha as the other assignments do.
    QImage decoded;
    if (!LoadBitmapFromResource(decoded, ResName))
        return false;
    *this = decoded;
    return true;
}

void TMWBitmap::LoadFromFileEx(const QString& AFileName, float Rotate)
{
    switch (GetImageFileKind(AFileName)) {
    case TImageFileKind::ikCodec: {
        QFile file(AFileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EFileError(QStringLiteral("Cannot open \"%1\": %2").arg(AFileName, file.errorString()));
        // The codec is chosen from the content, as a file with the wrong extension still decodes.
        QImageReader reader(&file);
        QImage decoded;
        if (!reader.read(&decoded))
            throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(AFileName, reader.errorString()));
        *this = decoded;
        break;
    }
    case TImageFileKind::ikPSD: PSDLoadFromFile(AFileName, *this); break;
    case TImageFileKind::ikTGA: TGALoadFromFile(AFileName, *this, Author); break;
    case TImageFileKind::ikOther: break;
    }
    // A NaN angle compares unequal to 0 and reaches Rotate, which ignores it.
    if (!(Rotate == 0.0f))
        this->Rotate(Rotate);
}

void TMWBitmap::SaveToFileEx(const QString& AFileName, int AQuarity)
{
    switch (GetImageFileKind(AFileName)) {
    case TImageFileKind::ikCodec: {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, CodecFormat(AFileName));
        writer.setQuality(AQuarity < 0 ? -1 : std::min(AQuarity, 100));
        if (!writer.write(*this))
            throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, writer.errorString()));
        buffer.close();
        WriteFileAtomically(AFileName, data);
        break;
    }
    case TImageFileKind::ikPSD: PSDSaveToFile(AFileName, *this); break;
    case TImageFileKind::ikTGA: TGASaveToFile(AFileName, *this, Author, hasAlpha); break;
    case TImageFileKind::ikOther: break;
    }
}

void TMWBitmap::Resample(int AWidth, int AHeight, TResampleFilter ResampleFilter)
{
    ResampleBitmap(*this, AWidth, AHeight, ResampleFilter);
}

void TMWBitmap::Rotate(double Angle)
{
    if (isNull() || !std::isfinite(Angle))
        return;
    double turn = std::fmod(Angle, 360.0);
    if (turn < 0)
        turn += 360.0;
    if (turn == 0.0)
        return;
    const QImage source = AsArgb(*this);
    QImage rotated;
    if (turn == 90.0 || turn == 180.0 || turn == 270.0) {
        // Qt moves whole pixels for right angles; nothing is interpolated or premultiplied.
        rotated = source.transformed(QTransform().rotate(turn));
    } else {
        rotated = source.transformed(QTransform().rotate(turn), Qt::SmoothTransformation);
    }
    if (rotated.isNull())
        throw EVornError(QStringLiteral("Not enough memory to rotate a bitmap of %1 x %2 pixels")
                             .arg(width())
                             .arg(height()));
    *this = rotated;
}

}  // namespace vorn
