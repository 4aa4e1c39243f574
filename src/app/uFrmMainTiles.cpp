// The player tiles and the play control of the main window.

#include "app/uFrmMain.h"

#include "model/KeyTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>

namespace vorn {

double ColorBrightness(TAlphaColor c)
{
    const double r = (c >> 16) & 0xFF;
    const double g = (c >> 8) & 0xFF;
    const double b = c & 0xFF;
    return (0.298912 * r + 0.586611 * g + 0.114478 * b) / 255.0;
}

void TFrmMain::PlayerTileCreate(int index)
{
    TPlayerTile& t = ZAMBOPlayer[index];
    t.Layout = new QWidget;
    t.RectBack = new QWidget(t.Layout);
    t.RectBack->setGeometry(0, 0, 300, 74);
    t.RectBack->setAutoFillBackground(true);
    t.RectProgress = new QWidget(t.RectBack);
    t.RectProgress->setGeometry(0, 0, 0, 74);
    t.Edit = new QLineEdit(t.RectBack);
    t.Edit->setGeometry(10, 10, 280, 22);
    t.Edit->setReadOnly(true);
    t.ScrollBar = new QScrollBar(Qt::Horizontal, t.RectBack);
    t.ScrollBar->setGeometry(10, 42, 120, 22);
    QToolButton** buttons[] = {&t.SpeedButton1, &t.SpeedButton2, &t.SpeedButton3, &t.SpeedButton4,
                               &t.SpeedButton5};
    for (int b = 0; b < 5; ++b) {
        *buttons[b] = new QToolButton(t.RectBack);
        (*buttons[b])->setGeometry(140 + 32 * b, 42, 22, 22);
        SetTag(*buttons[b], index);
    }
    t.MediaPlayer = std::make_unique<TMediaPlayer>();
    t.LbKey = new QLabel(t.RectBack);
    t.LbKey->setGeometry(0, 0, 300, 74);
    t.LbKey->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QObject* o : {static_cast<QObject*>(t.Layout), static_cast<QObject*>(t.RectBack),
                       static_cast<QObject*>(t.RectProgress), static_cast<QObject*>(t.Edit),
                       static_cast<QObject*>(t.ScrollBar)})
        SetTag(o, index);
    ZAMBOPlayerUpdate(index);
    GridLayout1->AddItem(t.Layout);
}

void TFrmMain::PlayerTileFree(TPlayerTile& tile)
{
    tile.MediaPlayer.reset();
    delete tile.Layout;
    tile = TPlayerTile{};
}

void TFrmMain::PlayerTilesRebuild(int count)
{
    for (int i = 0; i < ZAMBOPlayerCount; ++i)
        PlayerTileFree(ZAMBOPlayer[i]);
    ZAMBOPlayerCount = count < 0 ? 0 : (count > PlayerTableSize ? PlayerTableSize : count);
    for (int i = 0; i < ZAMBOPlayerCount; ++i)
        PlayerTileCreate(i);
}

void TFrmMain::ZAMBOPlayerUpdate(int Index)
{
    TPlayerTile& t = ZAMBOPlayer[Index];
    const TZAMBOPlayerRec& rec = PlayerTable[Index];
    t.LbKey->setVisible(rec.Key > 0);
    if (rec.Key > 0 && rec.Key < KeyTableSize)
        t.LbKey->setText(KeyTable[rec.Key].text);
    t.Edit->setText(CurrentFileName(Index));
    QPalette pal = t.RectBack->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(rec.Color));
    t.RectBack->setPalette(pal);
}

void TFrmMain::ZAMBOPlayerFileNameSet(int Index)
{
    const TZAMBOPlayerRec& rec = PlayerTable[Index];
    if (!rec.FileName.isEmpty())
        ZAMBOPlayer[Index].MediaPlayer->SetFileName(rec.FileName.first());
}

void TFrmMain::ZAMBOPlayerPlayFromProperty(int Index)
{
    SpeedButton1Click(ZAMBOPlayer[Index].SpeedButton1);
}

bool TFrmMain::ZAMBOPlayerisPlay(int Index) const
{
    const auto& mp = ZAMBOPlayer[Index].MediaPlayer;
    return mp && mp->State() == TMediaState::Playing;
}

void TFrmMain::SpeedButton1Click(QObject*) {}
void TFrmMain::SpeedButton2Click(QObject*) {}
void TFrmMain::SpeedButton3Click(QObject*) {}
void TFrmMain::SpeedButton4Click(QObject*) {}
void TFrmMain::SpeedButton5Click(QObject*) {}
void TFrmMain::ScrollBarChange(QObject*) {}
void TFrmMain::EditDragOver(QObject*, QDragMoveEvent*) {}
void TFrmMain::EditDragDrop(QObject*, const QMimeData*) {}

void TFrmMain::PlayerStart(int) {}

void TFrmMain::PlayerStopNow(int index)
{
    if (ZAMBOPlayer[index].MediaPlayer)
        ZAMBOPlayer[index].MediaPlayer->Stop();
}

void TFrmMain::PlayerStop(int index)
{
    PlayerStopNow(index);
}

bool TFrmMain::TileEventFilter(QObject*, QEvent*)
{
    return false;
}

}  // namespace vorn
