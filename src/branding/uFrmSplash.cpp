#include "uFrmSplash.h"

#include "imaging/uMWBitmap.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace vorn {

TFrmSplash::TFrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The picture has soft, transparent edges.
    setAttribute(Qt::WA_TranslucentBackground);
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 512, 256);
    FormCreate();
}

void TFrmSplash::FormCreate()
{
    TMWBitmap bitmap(512, 256);
    bitmap.LoadFromResource(QStringLiteral("SPLASH"));
    Image1->setPixmap(QPixmap::fromImage(bitmap));
    resize(512, 256);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(256, 128));
}

}  // namespace vorn
