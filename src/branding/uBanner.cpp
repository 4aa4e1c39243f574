#include "uBanner.h"

#include "model/uMWUtils.h"

#include <QLabel>
#include <QPixmap>

namespace vorn {

int BannerIndex = -1;

void BannerNext(QLabel* Image)
{
    ++BannerIndex;
    if (BannerIndex > BannerCount - 1 || BannerIndex < 0)
        BannerIndex = 0;
    QImage bitmap(BannerWidth, BannerHeight, QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);
    LoadBitmapFromResource(bitmap, QStringLiteral("BANNER%1").arg(BannerIndex));
    if (Image)
        Image->setPixmap(QPixmap::fromImage(bitmap));
}

}  // namespace vorn
