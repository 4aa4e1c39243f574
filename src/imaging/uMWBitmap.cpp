#include "imaging/uMWBitmap.h"

#include <QFile>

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
    try {
        if (ResName.isEmpty())
            return false;
        QFile res(QStringLiteral(":/") + ResName);
        if (!res.open(QIODevice::ReadOnly))
            return false;
        QImage decoded;
        if (!decoded.loadFromData(res.readAll()) || decoded.isNull())
            return false;
        *this = decoded;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vorn
