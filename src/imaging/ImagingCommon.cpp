#include "imaging/ImagingCommon.h"

#include "platform/Errors.h"

#include <limits>

namespace vorn {

QImage NewArgbBitmap(int64_t width, int64_t height)
{
    if (width == 0 || height == 0)
        return QImage();
    // QImage addresses rows with an int stride; checking here keeps the message ours and the
    // multiplication below from overflowing.
    constexpr int64_t maxSide = std::numeric_limits<int>::max() / 4;
    if (width < 0 || height < 0 || width > maxSide || height > maxSide)
        throw EVornError(QStringLiteral("Cannot make a bitmap of %1 x %2 pixels").arg(width).arg(height));
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    if (image.isNull())
        throw EVornError(
            QStringLiteral("Not enough memory for a bitmap of %1 x %2 pixels").arg(width).arg(height));
    image.fill(0);
    return image;
}

QImage AsArgb(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32)
        return image;
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull())
        throw EVornError(QStringLiteral("Not enough memory to convert a bitmap of %1 x %2 pixels")
                             .arg(image.width())
                             .arg(image.height()));
    return converted;
}

void MakeArgb(QImage& image)
{
    if (!image.isNull() && image.format() != QImage::Format_ARGB32)
        image = AsArgb(image);
}

}  // namespace vorn
