#include "uFrmAbout.h"

#include "imaging/uMWBitmap.h"
#include "model/KeyTable.h"
#include "model/uMWUtils.h"

#include <QLabel>
#include <QPushButton>

namespace vorn {

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent)
{
    // A fixed window with the system menu and minimise, no maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(512, 292);

    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 512, 256);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(216, 264, 80, 22);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    LbVersion = new QLabel(QStringLiteral("Ver.1.XX.XXXX.XXXXX"), this);
    LbVersion->setGeometry(200, 140, 113, 17);
    QPalette pal = LbVersion->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    LbVersion->setPalette(pal);
    QFont font = LbVersion->font();
    font.setPixelSize(12);
    LbVersion->setFont(font);
    LbVersion->raise();

    FormCreate();
}

void TFrmAbout::FormCreate()
{
    TMWBitmap bitmap(512, 256);
    bitmap.LoadFromResource(QStringLiteral("SPLASH"));
    Image1->setPixmap(QPixmap::fromImage(bitmap));
    LbVersion->setText(QStringLiteral("Ver.") + GetVersionString());
    if (IsJapaneseUI())
        setWindowTitle(QStringLiteral("このアプリケーションについて"));
}

bool TFrmAbout::Execute()
{
    return exec() == QDialog::Accepted;
}

}  // namespace vorn
