// The player tiles and the play control of the main window: building and refreshing the tiles, the
// play / stop click with the solo rule and both stop styles, the toggles, the volume bar and drops of
// files on a tile's name box.

#include "app/uFrmMain.h"

#include "controls/uFlatBtn.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/SoundList.h"
#include "platform/ErrorHandler.h"

#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

constexpr double EditFontSize = 12.0;  // pixels at design size
constexpr double KeyFontSize = 48.0;
constexpr int VolumeBarMax = 100;
constexpr TAlphaColor ProgressDark = 0x22000000;
constexpr TAlphaColor ProgressLight = 0x22FFFFFF;
constexpr TAlphaColor KeyTextColor = 0x44000000;

// The property names the tile keeps on its controls.
constexpr const char* DesignRectProperty = "vornDesignRect";  // QRectF in design units
constexpr const char* FractionProperty = "vornFraction";      // progress strip, 0.0 .. 1.0
constexpr const char* ImageIndexProperty = "ImageIndex";      // picture of a tile button

// A filled rectangle, optionally outlined: the tile's background and its progress strip.
class TTileRect : public QWidget {
public:
    TTileRect(QWidget* parent, bool outline) : QWidget(parent), FOutline(outline)
    {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    void SetFill(TAlphaColor color)
    {
        if (color == FFill)
            return;
        FFill = color;
        update();
    }
    TAlphaColor Fill() const { return FFill; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(FFill));
        if (FOutline) {
            // The outline scales with the tile, like everything else on it.
            const double scale = width() / TileDesignWidth;
            QPen pen(Qt::black);
            pen.setWidthF(std::max(1.0, scale));
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            const double half = pen.widthF() / 2.0;
            p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
        }
    }

private:
    bool FOutline;
    TAlphaColor FFill = 0xFFFFFFFF;
};

// The tile's root: keeps the 300 x 74 design and scales the background and everything on it to the
// size the grid gives, fonts included.
class TTileLayout : public QWidget {
public:
    using QWidget::QWidget;
    QWidget* Back = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (!Back)
            return;
        Back->setGeometry(rect());
        const double sx = width() / TileDesignWidth;
        const double sy = height() / TileDesignHeight;
        for (QObject* child : Back->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w)
                continue;
            const QVariant design = w->property(DesignRectProperty);
            if (design.isValid()) {
                const QRectF r = design.toRectF();
                const QRect scaled(QPoint(qRound(r.left() * sx), qRound(r.top() * sy)),
                                   QPoint(qRound(r.right() * sx) - 1, qRound(r.bottom() * sy) - 1));
                w->setGeometry(scaled);
            }
        }
        ScaleFonts(sy);
        UpdateProgressGeometry();
    }

public:
    void ScaleFonts(double scale)
    {
        for (QObject* child : Back->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w)
                continue;
            const QVariant size = w->property("vornFontSize");
            if (size.isValid()) {
                QFont f = w->font();
                f.setPixelSize(std::max(1, qRound(size.toDouble() * scale)));
                w->setFont(f);
            }
            if (auto* button = qobject_cast<QToolButton*>(w)) {
                const int side = std::max(1, qRound(18.0 * scale));
                button->setIconSize(QSize(side, side));
            }
        }
    }
    void UpdateProgressGeometry()
    {
        for (QObject* child : Back->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && w->property(FractionProperty).isValid())
                w->setGeometry(0, 0, qRound(Back->width() * w->property(FractionProperty).toDouble()),
                               Back->height());
        }
    }
};

// The volume bar keeps its value as a real number, so a volume set by the program comes back
// exactly (an integer slider alone would round 0.8f to another float on the way back).  A drag by
// the user takes the slider's whole step.
class TVolumeBar : public QScrollBar {
public:
    explicit TVolumeBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
    {
        setRange(0, VolumeBarMax);
        setSingleStep(1);
        setPageStep(10);
        connect(this, &QAbstractSlider::valueChanged, this, [this](int value) {
            if (FSetting)
                return;
            FValue = value;
            if (OnChange)
                OnChange();
        });
    }
    double Value() const { return FValue; }
    // Runs OnChange when the value changes, also when the program sets it.
    void SetValue(double value)
    {
        value = std::clamp(value, 0.0, static_cast<double>(maximum()));
        if (value == FValue)
            return;
        FValue = value;
        FSetting = true;
        setValue(static_cast<int>(std::nearbyint(value)));
        FSetting = false;
        if (OnChange)
            OnChange();
    }
    std::function<void()> OnChange;

private:
    double FValue = 0.0;
    bool FSetting = false;
};

TVolumeBar* VolumeBarOf(QScrollBar* bar)
{
    return dynamic_cast<TVolumeBar*>(bar);
}

void SetButtonImage(const std::array<QIcon, ImageListCount>& images, QToolButton* button, int image)
{
    if (!button)
        return;
    const QVariant shown = button->property(ImageIndexProperty);
    if (shown.isValid() && shown.toInt() == image)
        return;
    button->setIcon(images[image]);
    button->setProperty(ImageIndexProperty, image);
}

void SetDesignRect(QWidget* w, double x, double y, double width, double height)
{
    w->setProperty(DesignRectProperty, QRectF(x, y, width, height));
}

}  // namespace

double ColorBrightness(TAlphaColor c)
{
    const double r = (c >> 16) & 0xFF;
    const double g = (c >> 8) & 0xFF;
    const double b = c & 0xFF;
    return (0.298912 * r + 0.586611 * g + 0.114478 * b) / 255.0;
}

// ---------------------------------------------------------------------------------------------
// Building and refreshing

void TFrmMain::PlayerTileCreate(int index)
{
    TPlayerTile& t = ZAMBOPlayer[index];
    auto* layout = new TTileLayout;
    layout->resize(static_cast<int>(TileDesignWidth), static_cast<int>(TileDesignHeight));
    t.Layout = layout;

    auto* back = new TTileRect(layout, true);
    back->setGeometry(layout->rect());
    layout->Back = back;
    t.RectBack = back;

    auto* progress = new TTileRect(back, false);
    progress->SetFill(ProgressDark);
    progress->setProperty(FractionProperty, 0.0);
    progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    t.RectProgress = progress;

    t.Edit = new QLineEdit(back);
    SetDesignRect(t.Edit, 10, 10, 280, 22);
    t.Edit->setReadOnly(true);
    t.Edit->setAcceptDrops(true);
    t.Edit->setProperty("vornFontSize", EditFontSize);
    t.Edit->installEventFilter(this);

    auto* bar = new TVolumeBar(back);
    SetDesignRect(bar, 10, 42, 120, 22);
    bar->OnChange = [this, bar] { ScrollBarChange(bar); };
    t.ScrollBar = bar;

    QToolButton** buttons[] = {&t.SpeedButton1, &t.SpeedButton2, &t.SpeedButton3, &t.SpeedButton4,
                               &t.SpeedButton5};
    for (int b = 0; b < 5; ++b) {
        auto* button = new QToolButton(back);
        SetDesignRect(button, 140 + 32 * b, 42, 22, 22);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        *buttons[b] = button;
    }
    connect(t.SpeedButton1, &QToolButton::clicked, this,
            [this, b = t.SpeedButton1] { SpeedButton1Click(b); });
    connect(t.SpeedButton2, &QToolButton::clicked, this,
            [this, b = t.SpeedButton2] { SpeedButton2Click(b); });
    connect(t.SpeedButton3, &QToolButton::clicked, this,
            [this, b = t.SpeedButton3] { SpeedButton3Click(b); });
    connect(t.SpeedButton4, &QToolButton::clicked, this,
            [this, b = t.SpeedButton4] { SpeedButton4Click(b); });
    connect(t.SpeedButton5, &QToolButton::clicked, this,
            [this, b = t.SpeedButton5] { SpeedButton5Click(b); });
    SetButtonImage(ImageList1, t.SpeedButton5, BT_PROPERTY);

    t.MediaPlayer = std::make_unique<TMediaPlayer>();
    t.MediaPlayer->SetOnStep([this, index] { TileFollowStep(index); });
    FTileOpen[index] = TTileOpen{};

    t.LbKey = new QLabel(back);
    SetDesignRect(t.LbKey, 0, 0, TileDesignWidth, TileDesignHeight);
    t.LbKey->setAttribute(Qt::WA_TransparentForMouseEvents);
    t.LbKey->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t.LbKey->setProperty("vornFontSize", KeyFontSize);
    QPalette keyPalette = t.LbKey->palette();
    keyPalette.setColor(QPalette::WindowText, QColor::fromRgba(KeyTextColor));
    t.LbKey->setPalette(keyPalette);

    for (QObject* o : std::initializer_list<QObject*>{t.Layout, t.RectBack, t.RectProgress, t.Edit,
                                                      t.ScrollBar, t.SpeedButton1, t.SpeedButton2,
                                                      t.SpeedButton3, t.SpeedButton4, t.SpeedButton5})
        SetTag(o, index);

    // Lay the children out at design size once, so a tile that the grid never resizes still shows.
    QResizeEvent initial(layout->size(), layout->size());
    QCoreApplication::sendEvent(layout, &initial);

    ZAMBOPlayerUpdate(index);
    GridLayout1->AddItem(t.Layout);
}

void TFrmMain::PlayerTileFree(TPlayerTile& tile)
{
    // The media player first: its sound ends before the controls that show it go.
    tile.MediaPlayer.reset();
    delete tile.Layout;
    tile = TPlayerTile{};
}

void TFrmMain::PlayerTilesRebuild(int count)
{
    for (int i = 0; i < ZAMBOPlayerCount; ++i)
        PlayerTileFree(ZAMBOPlayer[i]);
    ZAMBOPlayerCount = 0;
    const int n = std::clamp(count, 0, PlayerTableSize);
    for (int i = 0; i < n; ++i) {
        PlayerTileCreate(i);
        ZAMBOPlayerCount = i + 1;
    }
}

void TFrmMain::ZAMBOPlayerUpdate(int Index)
{
    if (Index < 0 || Index >= PlayerTableSize || !ZAMBOPlayer[Index].Layout)
        return;
    TileFollowStep(Index);
    TPlayerTile& t = ZAMBOPlayer[Index];
    const TZAMBOPlayerRec& rec = PlayerTable[Index];

    t.LbKey->setVisible(rec.Key > 0);
    if (rec.Key > 0 && rec.Key < KeyTableSize)
        t.LbKey->setText(KeyTable[rec.Key].text);
    TileNameRefresh(Index);
    static_cast<TTileRect*>(t.RectBack)->SetFill(rec.Color);
    static_cast<TTileRect*>(t.RectProgress)
        ->SetFill(ColorBrightness(rec.Color) > 0.5 ? ProgressDark : ProgressLight);
    if (TVolumeBar* bar = VolumeBarOf(t.ScrollBar))
        bar->SetValue(bar->maximum() * static_cast<double>(rec.Volume));
    const bool playing = t.MediaPlayer && t.MediaPlayer->State() == TMediaState::Playing;
    SetButtonImage(ImageList1, t.SpeedButton1, playing ? BT_STOP : BT_PLAY);
    SetButtonImage(ImageList1, t.SpeedButton2, rec.isRepeat ? BT_REPEAT1 : BT_REPEAT0);
    SetButtonImage(ImageList1, t.SpeedButton3, rec.isSolo ? BT_SOLO1 : BT_SOLO0);
    SetButtonImage(ImageList1, t.SpeedButton4, rec.isFadeOut ? BT_FADEOUT1 : BT_FADEOUT0);
    // A toggled repeat applies at once, also to the loop of a sound that is playing (and to what
    // follows the last file of a list).
    if (t.MediaPlayer) {
        PlayerRangeSet(Index);
        if (rec.FileName.size() >= 2 && playing)
            PlayerNextSet(Index);
    }
}

void TFrmMain::ZAMBOPlayerFileNameSet(int Index)
{
    if (Index < 0 || Index >= ZAMBOPlayerCount || !ZAMBOPlayer[Index].MediaPlayer)
        return;
    const TZAMBOPlayerRec& rec = PlayerTable[Index];
    if (!rec.FileName.isEmpty()) {
        TileOpenFile(Index, rec.FileName.first());
        PlayerRangeSet(Index);  // the range start's first frames are decoded before the first Play
    }
}

TMediaTime TFrmMain::PlayerRangeSet(int index)
{
    TZAMBOPlayerRec& rec = PlayerTable[index];
    TMediaPlayer& mp = *ZAMBOPlayer[index].MediaPlayer;
    const TMediaTime d = mp.Duration();
    // The engine plays one file's range to its end exactly and loops it itself; a list of files has no
    // range and plays whole files, each from its start, the next one following gapless.
    const bool single = rec.FileName.size() < 2;
    TMediaTime pos = single ? rec.PosStart : 0;
    if (pos < 0 || pos > d)
        pos = 0;
    const TMediaTime end = !single || rec.PosEnd < 0 || rec.PosEnd > d ? d : rec.PosEnd;
    mp.SetRange(pos, end);
    // A list keeps its first file open while it plays the others: a new start opens nothing.
    mp.SetKeepFileName(single ? QString() : rec.FileName.first());
    mp.SetRepeat(single && rec.isRepeat);
    mp.SetFadeInOnLoop(single && rec.isFadeIn);
    return pos;
}

void TFrmMain::ZAMBOPlayerPlayFromProperty(int Index)
{
    PlayerToggle(Index);
}

bool TFrmMain::ZAMBOPlayerisPlay(int Index) const
{
    if (Index < 0 || Index >= ZAMBOPlayerCount)
        return false;
    const auto& mp = ZAMBOPlayer[Index].MediaPlayer;
    return mp && mp->State() == TMediaState::Playing;
}

// ---------------------------------------------------------------------------------------------
// Shared with the playback tick

void SetVolumeBar(QScrollBar* bar, double value)
{
    if (TVolumeBar* volumeBar = VolumeBarOf(bar))
        volumeBar->SetValue(value);
    else if (bar)
        bar->setValue(static_cast<int>(std::nearbyint(value)));
}

double VolumeBarValue(const QScrollBar* bar)
{
    if (const auto* volumeBar = dynamic_cast<const TVolumeBar*>(bar))
        return volumeBar->Value();
    return bar ? bar->value() : 0.0;
}

void SetTileProgress(TPlayerTile& tile, double fraction)
{
    if (!tile.RectProgress || !tile.RectBack)
        return;
    // A range the position has run past, or one that is empty, never draws outside the tile.
    if (!(fraction > 0.0))
        fraction = 0.0;
    else if (fraction > 1.0)
        fraction = 1.0;
    tile.RectProgress->setProperty(FractionProperty, fraction);
    const int width = static_cast<int>(std::nearbyint(tile.RectBack->width() * fraction));
    if (tile.RectProgress->width() != width || tile.RectProgress->height() != tile.RectBack->height())
        tile.RectProgress->setGeometry(0, 0, width, tile.RectBack->height());
}

int TileButtonImage(const QToolButton* button)
{
    return button ? button->property(ImageIndexProperty).toInt() : -1;
}

double TileProgress(const TPlayerTile& tile)
{
    return tile.RectProgress ? tile.RectProgress->property(FractionProperty).toDouble() : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Play control

void TFrmMain::SpeedButton1Click(QObject* Sender)
{
    PlayerToggle(TagOf(Sender));
}

void TFrmMain::PlayerToggle(int i)
{
    if (i < 0 || i >= ZAMBOPlayerCount || !ZAMBOPlayer[i].MediaPlayer)
        return;
    TileFollowStep(i);
    TMediaPlayer& mp = *ZAMBOPlayer[i].MediaPlayer;
    TZAMBOPlayerRec& rec = PlayerTable[i];
    const TMediaState state = mp.State();
    if (state == TMediaState::Unavailable)
        return;
    if (state == TMediaState::Playing) {
        PlayerStop(i);
        return;
    }
    if (rec.isSolo) {
        for (int j = 0; j < ZAMBOPlayerCount; ++j)
            if (j != i)
                PlayerStop(j);
    }
    if (rec.FileName.size() > 1) {
        // A player with several files always starts again from its first file; the name box
        // follows, so it never shows a file that is not the one playing.
        rec.FileCurr = 0;
        try {
            // The first file is open already when the list holds it now or has kept it (the usual
            // case); nothing waits for a file here then.
            if (mp.FileName() == rec.FileName.first())
                TileFileFollowed(i);
            else
                TileOpenFile(i, rec.FileName.first());
        } catch (...) {
            // A trigger (a key, OSC, MIDI) must never wait for a message box: the tile says why.
            PlayFailure(i, rec.FileName.first(), CurrentExceptionMessage());
            return;
        }
    }
    rec.FadeIning = 0;
    rec.FadeOuting = 0;
    PlayerStart(i);
}

void TFrmMain::PlayerStart(int index)
{
    if (index < 0 || index >= ZAMBOPlayerCount || !ZAMBOPlayer[index].MediaPlayer)
        return;
    TPlayerTile& t = ZAMBOPlayer[index];
    TZAMBOPlayerRec& rec = PlayerTable[index];
    TMediaPlayer& mp = *t.MediaPlayer;
    SetTileProgress(t, 0.0);
    const TMediaTime pos = PlayerRangeSet(index);
    mp.SetCurrentTime(pos);
    t.LoopSeen = mp.LoopCount();
    if (rec.isFadeIn) {
        mp.SetVolume(0.0f);
        rec.FadeIning = SetupRec.FadeCount;
    } else {
        mp.SetVolume(rec.Volume);
    }
    mp.Play();
    SetButtonImage(ImageList1, t.SpeedButton1, BT_STOP);
    PlayerNextSet(index);
}

void TFrmMain::PlayerNextSet(int index)
{
    TileFollowStep(index);
    TZAMBOPlayerRec& rec = PlayerTable[index];
    TMediaPlayer& mp = *ZAMBOPlayer[index].MediaPlayer;
    const int files = static_cast<int>(rec.FileName.size());
    int next = -1;
    if (files >= 2 && mp.State() == TMediaState::Playing)
        next = rec.FileCurr < files - 1 ? rec.FileCurr + 1 : (rec.isRepeat ? 0 : -1);
    try {
        // Starts as the next file does at the tick: at volume 0 for a fade-in, else at the volume set.
        mp.SetNextFileName(next >= 0 ? rec.FileName[next] : QString(), rec.isFadeIn ? 0.0f : rec.Volume);
    } catch (...) {
        // Not ready ahead; the tick loads it at the end of this file and reports what goes wrong then.
    }
}

bool TFrmMain::TileFollowStep(int index)
{
    if (index < 0 || index >= ZAMBOPlayerCount || !ZAMBOPlayer[index].MediaPlayer)
        return false;
    TPlayerTile& t = ZAMBOPlayer[index];
    TMediaPlayer& mp = *t.MediaPlayer;
    if (!mp.TakeStep())
        return false;
    TZAMBOPlayerRec& rec = PlayerTable[index];
    const int files = static_cast<int>(rec.FileName.size());
    const QString now = mp.FileName();
    // The next of the list as it was set; a list edited since still finds the file it plays.
    if (rec.FileCurr + 1 < files && rec.FileName[rec.FileCurr + 1] == now)
        ++rec.FileCurr;
    else if (files > 0 && rec.FileName.first() == now)
        rec.FileCurr = 0;
    else if (const int at = static_cast<int>(rec.FileName.indexOf(now)); at >= 0)
        rec.FileCurr = at;
    t.LoopSeen = mp.LoopCount();
    if (rec.isFadeIn)
        rec.FadeIning = SetupRec.FadeCount;  // it began at volume 0
    TileFileFollowed(index);
    if (rec.FadeIning == 0 && rec.FadeOuting == 0 && t.ScrollBar)
        SetVolumeBar(t.ScrollBar, t.ScrollBar->maximum() * static_cast<double>(mp.Volume()));
    if (files >= 2)
        SetTileProgress(t, (rec.FileCurr + 0.5) / files);
    PlayerRangeSet(index);
    PlayerNextSet(index);
    return true;
}

void TFrmMain::PlayerStopNow(int index)
{
    if (index < 0 || index >= ZAMBOPlayerCount || !ZAMBOPlayer[index].MediaPlayer)
        return;
    ZAMBOPlayer[index].MediaPlayer->Stop();
    SetButtonImage(ImageList1, ZAMBOPlayer[index].SpeedButton1, BT_PLAY);
}

void TFrmMain::PlayerStop(int index)
{
    if (index < 0 || index >= ZAMBOPlayerCount || !ZAMBOPlayer[index].MediaPlayer)
        return;
    TileFollowStep(index);
    TZAMBOPlayerRec& rec = PlayerTable[index];
    if (SetupRec.StopStyle != 0 && ZAMBOPlayer[index].MediaPlayer->State() == TMediaState::Playing &&
        rec.isFadeOut) {
        // Begins the fade-out, or begins it again from its first step; the tick stops the player.
        rec.FadeOuting = SetupRec.FadeCount;
        return;
    }
    PlayerStopNow(index);
}

void TFrmMain::PlayerPanic()
{
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        // A fade-out still counting would act on a later start of the same tile.
        PlayerTable[i].FadeIning = 0;
        PlayerTable[i].FadeOuting = 0;
        PlayerStopNow(i);
    }
}

void TFrmMain::SpeedButton2Click(QObject* Sender)
{
    const int i = TagOf(Sender);
    if (i < 0 || i >= ZAMBOPlayerCount)
        return;
    PlayerTable[i].isRepeat = !PlayerTable[i].isRepeat;
    ZAMBOPlayerUpdate(i);
}

void TFrmMain::SpeedButton3Click(QObject* Sender)
{
    const int i = TagOf(Sender);
    if (i < 0 || i >= ZAMBOPlayerCount)
        return;
    PlayerTable[i].isSolo = !PlayerTable[i].isSolo;
    ZAMBOPlayerUpdate(i);
}

void TFrmMain::SpeedButton4Click(QObject* Sender)
{
    const int i = TagOf(Sender);
    if (i < 0 || i >= ZAMBOPlayerCount)
        return;
    PlayerTable[i].isFadeOut = !PlayerTable[i].isFadeOut;
    ZAMBOPlayerUpdate(i);
}

void TFrmMain::SpeedButton5Click(QObject* Sender)
{
    const int i = TagOf(Sender);
    if (i < 0 || i >= ZAMBOPlayerCount)
        return;
    const TMediaTime duration = ZAMBOPlayer[i].MediaPlayer ? ZAMBOPlayer[i].MediaPlayer->Duration() : 0;
    Timer2.stop();
    // Key polling comes back with key mode even when the dialog ends in an error; otherwise the Key
    // button would show key mode on while no key fires.
    struct TResume {
        TFrmMain* Form;
        ~TResume()
        {
            if (Form->FlatBtn4 && Form->FlatBtn4->Down())
                Form->Timer2.start();
            else
                Form->Timer2.stop();
            Form->GlobalKeysSync();
        }
    } resume{this};
    GlobalKeysSync();  // the keys go back to the other programs while the dialog is open
    if (PropertyExecute)
        PropertyExecute(i, duration);
}

void TFrmMain::ScrollBarChange(QObject* Sender)
{
    const int i = TagOf(Sender);
    if (i < 0 || i >= PlayerTableSize || !ZAMBOPlayer[i].MediaPlayer || !ZAMBOPlayer[i].ScrollBar)
        return;
    const TZAMBOPlayerRec& rec = PlayerTable[i];
    if (rec.FadeIning != 0 || rec.FadeOuting != 0)
        return;
    const QScrollBar* bar = ZAMBOPlayer[i].ScrollBar;
    const double max = bar->maximum();
    if (max <= 0)
        return;
    // The bar set to the value the player already has (the last step of a fade) leaves the sound's
    // ramp toward it running.
    TMediaPlayer& mp = *ZAMBOPlayer[i].MediaPlayer;
    const float volume = static_cast<float>(VolumeBarValue(bar) / max);
    if (volume != mp.Volume())
        mp.SetVolume(volume);
}

// ---------------------------------------------------------------------------------------------
// Drag and drop on the name box

void TFrmMain::EditDragOver(QObject*, QDragMoveEvent* event)
{
    // Every drag is welcome; what it carries is judged at the drop.
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void TFrmMain::EditDragDrop(QObject* Sender, const QMimeData* Data)
{
    const int i = TagOf(Sender);
    if (i < 0 || i >= ZAMBOPlayerCount || !ZAMBOPlayer[i].MediaPlayer)
        return;
    TZAMBOPlayerRec& rec = PlayerTable[i];
    QStringList files;
    if (Data && Data->hasUrls()) {
        for (const QUrl& url : Data->urls())
            if (url.isLocalFile())
                files.append(url.toLocalFile());
    }
    RefuseControlCharacterNames(files);  // the tile stays as it was
    rec.FileName.clear();
    rec.FileCurr = -1;
    if (files.isEmpty()) {
        TileOpenFile(i, QString());
    } else {
        rec.FileName = files;
        if (files.size() > 1) {
            rec.PosStart = -1;
            rec.PosEnd = -1;
        }
        rec.FileCurr = 0;
        // The tile changes once the file has been tried: a file that fails to open is named with
        // its reason on a tile that shows it is not playing (the old sound was unloaded), and the
        // error still reaches the handler.
        try {
            TileOpenFile(i, rec.FileName.first());
        } catch (...) {
            ZAMBOPlayerUpdate(i);
            throw;
        }
        QueueWaveformPeaks();
    }
    ZAMBOPlayerUpdate(i);
}

bool TFrmMain::TileEventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    const int i = TagOf(watched);
    if (i < 0 || i >= ZAMBOPlayerCount || watched != ZAMBOPlayer[i].Edit)
        return false;
    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        drop->setDropAction(Qt::LinkAction);
        drop->accept();
        EditDragDrop(watched, drop->mimeData());
    } else {
        EditDragOver(watched, static_cast<QDragMoveEvent*>(event));
    }
    return true;
}

}  // namespace vorn
