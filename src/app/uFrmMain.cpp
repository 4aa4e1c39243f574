#include "app/uFrmMain.h"

#include "app/LevelMeter.h"
#include "app/SheetAutosave.h"

#include "audio/AudioEngine.h"
#include "audio/WavePeaks.h"
#include "branding/uBanner.h"
#include "controls/uFlatBtn.h"
#include "dialogs/SetupRec.h"
#include "model/FileLocations.h"
#include "model/KeyTable.h"
#include "model/SoundList.h"
#include "model/uMWUtils.h"
#include "platform/ErrorHandler.h"
#include "platform/Errors.h"
#include "platform/GuardedFile.h"
#include "platform/GlobalKeys.h"
#include "platform/PortalShortcuts.h"
#include "remote/MidiInput.h"
#include "remote/OscListener.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace vorn {

const std::array<const char*, ImageListCount> ImageListNames = {
    "BT_PLAY", "BT_STOP", "BT_REPEAT0", "BT_REPEAT1", "BT_SOLO0", "BT_SOLO1", "BT_FADEOUT0", "BT_FADEOUT1",
    "BT_PROPERTY"};

namespace {

const char* const TagProperty = "Tag";
const QString Caption = QStringLiteral("VORN - Simple Sound Player");
const QString UrlEnglish = QStringLiteral("https://vorn.example.org/en/");
const QString UrlJapanese = QStringLiteral("https://vorn.example.org/ja/");
const QString SoundListFilter = QStringLiteral("Sound List File (*.lst)");

constexpr int MinimumWidth = 600;
constexpr int DesignClientWidth = 728;
constexpr int DesignClientHeight = 259;
// Label1 keeps this distance from the right edge of the menu bar's middle part (anchored right).
constexpr int Label1RightMargin = 8;
// The output meter sits above Label1, right-aligned with it.
constexpr int LevelMeterWidth = 96;

QString& OverriddenSheetFileName()
{
    static QString name;
    return name;
}

bool SheetFromCommandLine = false;

struct TMenuButton {
    const char* glyph;
    const char* english;
    const char* japanese;
    TAlphaColor color;
    TAlphaColor fgColor;
};

// Open, Save, Stop, Key, Setup, About...
const TMenuButton MenuButtons[6] = {
    {"GL_OPEN", "Open", "開く", 0xFF8CBF26, 0xFF8CBF26},
    {"GL_SAVE", "Save", "保存", 0xFF8CBF26, 0xFF8CBF26},
    {"GL_STOP", "Stop", "停止", 0xFFE51400, 0xFFE51400},
    {"GL_KEY", "Key", "キー", 0xFF1BA1E2, 0xFF34AADC},
    {"GL_SETUP", "Setup", "設定", 0xFFF09609, 0xFFF09609},
    {"GL_ABOUT", "About...", "...について", 0xFFF09609, 0xFFF09609},
};

void FillBackground(QWidget* w, QRgb color)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(color));
    w->setPalette(pal);
}

void SetTextColor(QLabel* label, QRgb color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(pal);
}

QFont MenuFont(int pixelSize, bool bold = false, bool italic = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// The text from the last '.' of the name part, dot included; empty when the name has none.
QString ExtractFileExt(const QString& fileName)
{
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? fileName.mid(dot) : QString();
}

QString RunOpenDialog(QWidget* parent)
{
    QFileDialog dialog(parent, QString(), QString(), SoundListFilter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString RunSaveDialog(QWidget* parent)
{
    QFileDialog dialog(parent, QString(), QString(), SoundListFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("lst"));
    dialog.setSizeGripEnabled(true);
    // Asking before overwriting is the dialog's default (no DontConfirmOverwrite).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

}  // namespace

int TagOf(const QObject* sender)
{
    if (!sender)
        return -1;
    bool ok = false;
    const int tag = sender->property(TagProperty).toInt(&ok);
    return ok ? tag : -1;
}

void SetTag(QObject* control, int index)
{
    if (control)
        control->setProperty(TagProperty, index);
}

QString MainSheetFileName()
{
    const QString& overridden = OverriddenSheetFileName();
    return overridden.isEmpty() ? DataFilePath(QStringLiteral(".lst")) : overridden;
}

bool MainSheetFromCommandLine()
{
    return SheetFromCommandLine;
}

void SetMainSheetFileName(const QString& fileName, bool fromCommandLine)
{
    OverriddenSheetFileName() = fileName;
    SheetFromCommandLine = fromCommandLine && !fileName.isEmpty();
}

QString SoundListSaveName(const QString& chosen)
{
    if (ExtractFileExt(chosen).toLower() != QStringLiteral(".lst"))
        return chosen + QStringLiteral(".lst");
    return chosen;
}

TGridMetrics GridRule(double gridWidth, int tileCount)
{
    TGridMetrics m;
    const double cols = std::trunc(gridWidth / TileDesignWidth);
    if (!(cols >= 1.0))
        return m;
    m.valid = true;
    m.cols = static_cast<int>(cols);
    m.itemWidth = gridWidth / cols - 1.0;
    m.itemHeight = m.itemWidth / TileDesignWidth * TileDesignHeight;
    m.rows = tileCount / m.cols + (tileCount % m.cols != 0 ? 1 : 0);
    m.gridHeight = m.rows * m.itemHeight;
    return m;
}

TFrmMain::TFrmMain(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(Caption);
    BuildControls();
    resize(DesignClientWidth, DesignClientHeight);

    Timer1.setInterval(100);
    Timer2.setInterval(50);
    Timer3.setInterval(500);
    TimerBanner.setInterval(19999);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(&Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
    connect(&TimerBanner, &QTimer::timeout, this, [this] { TimerBannerTimer(); });
    TimerAudio.setInterval(1000);
    connect(&TimerAudio, &QTimer::timeout, this, [this] { UpdateAudioStatus(); });
    Timer3.start();
    TimerBanner.start();

    OpenDialog1 = [this] { return RunOpenDialog(this); };
    SaveDialog1 = [this] { return RunSaveDialog(this); };
    Autosave = std::make_unique<TSheetAutosave>(MainSheetFileName());
    Autosave->OnStatus = [this] { UpdateAutosaveStatus(); };
    PeaksPrecompute = std::make_unique<TWavePeaksPrecompute>();

    FormCreate();
    UpdateAudioStatus();
    TimerAudio.start();
}

void TFrmMain::UpdateAudioStatus()
{
    // Only the silent clock is worth a word: the cues run and their positions advance, but nobody
    // hears them.  (Offline rendering is for tests and benchmarks.)
    QString text;
    if (AudioEngine().Mode() == TAudioEngine::TMode::Silent)
        text = IsJapaneseUI() ? QString::fromUtf8("音声出力装置がありません: 無音で再生中")
                              : QStringLiteral("No audio device: playing silently");
    else if (AudioEngine().Mode() == TAudioEngine::TMode::Device)
        text = AudioEngine().Notice();  // a chosen device that is absent, a buffer size refused
    // The preview's own device: the operator must know when Test plays elsewhere or nowhere.
    if (AudioEngine().PreviewApart()) {
        using TOut = TAudioEngine::TOutputId;
        QString preview;
        if (AudioEngine().Mode(TOut::Preview) == TAudioEngine::TMode::Silent)
            preview = IsJapaneseUI() ? QString::fromUtf8("試聴装置がありません: 試聴は無音です")
                                     : QStringLiteral("No preview device: previews are silent");
        else if (AudioEngine().Mode(TOut::Preview) == TAudioEngine::TMode::Device)
            preview = AudioEngine().Notice(TOut::Preview);
        if (!preview.isEmpty())
            text = text.isEmpty() ? preview : text + QStringLiteral("; ") + preview;
    }
    if (LbAudio->text() != text)
        LbAudio->setText(text);
}

TFrmMain::~TFrmMain()
{
    FormDestroy();
}

void TFrmMain::BuildControls()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Menu bar: five tiles on the left, the About tile on the right, labels in between.
    RectangleMenu = new QWidget(this);
    RectangleMenu->setFixedHeight(70);
    FillBackground(RectangleMenu, 0xFF313030);
    auto* menu = new QHBoxLayout(RectangleMenu);
    menu->setContentsMargins(0, 0, 0, 0);
    menu->setSpacing(0);

    GridLayoutMenu0 = new QWidget(RectangleMenu);
    GridLayoutMenu0->setFixedWidth(350);
    LayoutMenuC = new QWidget(RectangleMenu);
    LayoutMenuR = new QWidget(RectangleMenu);
    LayoutMenuR->setFixedWidth(70);
    menu->addWidget(GridLayoutMenu0);
    menu->addWidget(LayoutMenuC, 1);
    menu->addWidget(LayoutMenuR);

    TFlatBtn** buttons[6] = {&FlatBtn1, &FlatBtn2, &FlatBtn3, &FlatBtn4, &FlatBtn5, &FlatBtn6};
    for (int b = 0; b < 6; ++b) {
        auto* btn = new TFlatBtn(b < 5 ? GridLayoutMenu0 : LayoutMenuR);
        btn->SetFlatBtnType(TFlatBtnType::mtSmallSingle);
        btn->move(b < 5 ? 5 + 70 * b : 5, 5);
        btn->SetColor(MenuButtons[b].color);
        btn->SetfgColor(MenuButtons[b].fgColor);
        btn->BgBitmapResSet(QString::fromLatin1(MenuButtons[b].glyph));
        btn->SetText(QString::fromUtf8(MenuButtons[b].english));
        btn->SetisToggle(b == 3);
        btn->setCursor(Qt::PointingHandCursor);
        *buttons[b] = btn;
    }
    FlatBtn1->SetOnExecute([this](QObject* s) { FlatBtn1Execute(s); });
    FlatBtn2->SetOnExecute([this](QObject* s) { FlatBtn2Execute(s); });
    FlatBtn3->SetOnExecute([this](QObject* s) { FlatBtn3Execute(s); });
    FlatBtn4->SetOnExecute([this](QObject* s) { FlatBtn4Execute(s); });
    FlatBtn5->SetOnExecute([this](QObject* s) { FlatBtn5Execute(s); });
    FlatBtn6->SetOnExecute([this](QObject* s) { FlatBtn6Execute(s); });

    Label1 = new QLabel(QStringLiteral("MORIVA WORKS"), LayoutMenuC);
    Label1->setFont(MenuFont(12));
    SetTextColor(Label1, 0xFFFFFFFF);
    Label1->adjustSize();

    LbApp = new QLabel(QStringLiteral("VORN"), LayoutMenuC);
    LbApp->setFont(MenuFont(26, true, true));
    SetTextColor(LbApp, 0xFFFFFFFF);
    LbApp->setGeometry(8, 4, 153, 33);

    LbVersion = new QLabel(LayoutMenuC);
    LbVersion->setFont(MenuFont(12));
    SetTextColor(LbVersion, 0xFFFFFFFF);
    LbVersion->setGeometry(8, 36, 113, 17);

    LbAutosave = new QLabel(LayoutMenuC);
    LbAutosave->setFont(MenuFont(12, true));
    SetTextColor(LbAutosave, 0xFFFF6F61);
    LbAutosave->setGeometry(170, 6, 420, 17);
    LbAutosave->hide();

    LbAudio = new QLabel(LayoutMenuC);
    LbAudio->setFont(MenuFont(12, true));
    SetTextColor(LbAudio, 0xFFF09609);
    LbAudio->resize(420, 17);  // placed above the web address by PlaceMenuLabels

    LevelMeter1 = new TLevelMeter(LayoutMenuC);
    if (IsJapaneseUI())
        LevelMeter1->setToolTip(QString::fromUtf8("出力レベル"));

    LbRemote = new QLabel(LayoutMenuC);
    LbRemote->setFont(MenuFont(12, true));
    SetTextColor(LbRemote, 0xFFF09609);
    // Between the autosave notice above and the audio status below.
    LbRemote->setGeometry(170, 20, 420, 14);
    LbRemote->hide();

    LbURL = new QLabel(UrlEnglish, LayoutMenuC);
    LbURL->setFont(MenuFont(13));
    SetTextColor(LbURL, 0xFFCCDCEB);
    LbURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LbURL->setCursor(Qt::PointingHandCursor);
    LbURL->installEventFilter(this);
    LayoutMenuC->installEventFilter(this);

    // Tile area: a white rectangle holding the vertical scroll box with the grid.
    Rectangle20 = new QWidget(this);
    FillBackground(Rectangle20, 0xFFFFFFFF);
    auto* area = new QVBoxLayout(Rectangle20);
    area->setContentsMargins(0, 0, 0, 0);
    VertScrollBox1 = new QScrollArea(Rectangle20);
    VertScrollBox1->setFrameShape(QFrame::NoFrame);
    VertScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    VertScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    VertScrollBox1->setWidgetResizable(false);
    FillBackground(VertScrollBox1->viewport(), 0xFFFFFFFF);
    GridLayout1 = new TGridLayout;
    VertScrollBox1->setWidget(GridLayout1);
    VertScrollBox1->viewport()->installEventFilter(this);
    area->addWidget(VertScrollBox1);

    // Banner strip at the bottom.
    LayoutBanner = new QWidget(this);
    LayoutBanner->setFixedHeight(64);
    auto* banner = new QHBoxLayout(LayoutBanner);
    banner->setContentsMargins(0, 0, 0, 0);
    ImBanner = new QLabel(LayoutBanner);
    ImBanner->setFixedSize(BannerWidth, BannerHeight);
    ImBanner->setCursor(Qt::PointingHandCursor);
    banner->addWidget(ImBanner, 0, Qt::AlignCenter);

    root->addWidget(RectangleMenu);
    root->addWidget(Rectangle20, 1);
    root->addWidget(LayoutBanner);

    for (int i = 0; i < ImageListCount; ++i) {
        QImage picture;
        if (LoadBitmapFromResource(picture, QString::fromLatin1(ImageListNames[i])))
            ImageList1[i] = QIcon(QPixmap::fromImage(picture));
    }
    PlaceMenuLabels();
}

void TFrmMain::PlaceMenuLabels()
{
    const int w = LayoutMenuC->width();
    const int h = LayoutMenuC->height();
    Label1->adjustSize();
    Label1->move(w - Label1RightMargin - Label1->width(), 19);
    LevelMeter1->setGeometry(w - Label1RightMargin - LevelMeterWidth, 6, LevelMeterWidth, 9);
    LbURL->setGeometry(0, h - 20, w, 20);
    // The audio status ends where the web address begins (the version label's line would reach 3
    // pixels into it).
    LbAudio->move(124, LbURL->y() - LbAudio->height());
}

void TFrmMain::ApplyJapaneseTexts()
{
    LbURL->setText(UrlJapanese);
    TFlatBtn* buttons[6] = {FlatBtn1, FlatBtn2, FlatBtn3, FlatBtn4, FlatBtn5, FlatBtn6};
    for (int b = 0; b < 6; ++b)
        buttons[b]->SetText(QString::fromUtf8(MenuButtons[b].japanese));
}

void TFrmMain::FormCreate()
{
    resize(width(), static_cast<int>(std::nearbyint(SetupRec.Height)));
    FormResize();
    resize(static_cast<int>(std::nearbyint(SetupRec.Width)), height());
    FormResize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    if (IsJapaneseUI())
        ApplyJapaneseTexts();

    ZAMBOPlayerCount = 0;
    PlayerTilesRebuild(SetupRec.PlayerMax);

    // A sheet that cannot be read is reported, and the window still starts: the timers, key mode
    // and banner must not depend on it.  (Sounds that fail to load are listed by PlayerTilesLoad.)
    SheetOpenAtStart();

    LbVersion->setText(QStringLiteral("Ver.") + GetVersionString());
    Timer1.start();
    FlatBtn4Execute(FlatBtn4);
    RemoteApply();
    BannerNext(ImBanner);
    Timer3.start();
    Autosave->Start();
}

void TFrmMain::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    // No command from outside reaches tiles that are going.
    if (Osc)
        Osc->Stop();
    if (Midi)
        Midi->Stop();
    GlobalKeys.reset();
    Portal.reset();
    // The file in hand is left unfinished; nothing half-done is cached.
    PeaksPrecompute.reset();
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
    TimerBanner.stop();
    // Whatever the autosave has begun reaches the disk first; the exit save below comes last.
    Autosave->Stop();
    PlayerTilesRebuild(0);
    // This runs from the destructor, where no exception may escape.  A sheet that cannot be written
    // where it belongs goes to the configuration folder, and the user is told where; the window size
    // is stored all the same.
    try {
        const QString notice = Autosave->SaveNow();
        if (!notice.isEmpty())
            ShowErrorMessage(notice);
    } catch (...) {
        HandleCurrentException();
    }
    SetupRec.Width = static_cast<float>(width());
    SetupRec.Height = static_cast<float>(height());
}

double TFrmMain::GridWidth() const
{
    return VertScrollBox1->viewport()->width();
}

void TFrmMain::FormResize()
{
    if (width() < MinimumWidth)
        resize(MinimumWidth, height());
    // A resize of its own lets the scroll bar rule follow up again (see ScheduleGridPass).
    FFollowUpPasses = 0;
    GridPass();
}

void TFrmMain::GridPass()
{
    const double gridWidth = GridWidth();
    GridLayout1->SetGridWidth(gridWidth);
    const TGridMetrics m = GridRule(gridWidth, ZAMBOPlayerCount);
    if (!m.valid)
        return;
    FRuleWidth = gridWidth;
    GridLayout1->SetItemSize(m.itemWidth, m.itemHeight);
    GridLayout1->SetGridHeight(m.gridHeight);
}

void TFrmMain::ScheduleGridPass()
{
    // The vertical scroll bar comes and goes with the grid's height and changes the width the grid
    // rule sees.  One follow-up pass fits the columns to the new width; a second one is allowed for
    // the bar that this pass itself may remove, and then it stops, so a grid right at the edge of
    // needing a scroll bar cannot flip back and forth.
    if (FFollowUpPending || FFollowUpPasses >= 2 || GridWidth() == FRuleWidth)
        return;
    FFollowUpPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FFollowUpPending = false;
            if (FDestroyed || GridWidth() == FRuleWidth)
                return;
            ++FFollowUpPasses;
            GridPass();
        },
        Qt::QueuedConnection);
}

void TFrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (TileEventFilter(watched, event))
        return true;
    if (watched == LbURL && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton && LbURL->rect().contains(me->position().toPoint())) {
            LbURLClick(LbURL);
            return true;
        }
    } else if (watched == LayoutMenuC && event->type() == QEvent::Resize) {
        PlaceMenuLabels();
    } else if (watched == VertScrollBox1->viewport() && event->type() == QEvent::Resize) {
        GridLayout1->SetGridWidth(GridWidth());
        ScheduleGridPass();
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmMain::SoundListOpen(const QString& fileName)
{
    LoadSoundList(fileName);
    PlayerTilesLoad();
}

void TFrmMain::FlatBtn1Execute(QObject*)
{
    const QString fileName = OpenDialog1 ? OpenDialog1() : QString();
    if (!fileName.isEmpty()) {
        SoundListOpen(fileName);
        Autosave->SheetReplaced();
    }
}

void TFrmMain::FlatBtn2Execute(QObject*)
{
    const QString chosen = SaveDialog1 ? SaveDialog1() : QString();
    if (chosen.isEmpty())
        return;
    const QString fileName = SoundListSaveName(chosen);
    // A board that opened its sheet read-only leaves it to the board that holds it, whatever name
    // reaches it.
    if (Autosave->ReadOnly() && SameFile(fileName, Autosave->File.Path()))
        throw EFileError(IsJapaneseUI() ? QStringLiteral("\"%1\" は別のボードが開いているため、保存できません。").arg(fileName)
                                        : QStringLiteral("\"%1\" is open in another board and cannot be saved over.").arg(fileName));
    SaveSoundList(fileName);
}

void TFrmMain::FlatBtn3Execute(QObject*)
{
    for (int i = 0; i < ZAMBOPlayerCount; ++i)
        PlayerStop(i);
}

void TFrmMain::FlatBtn5Execute(QObject*)
{
    if (!SetupExecute || !SetupExecute())
        return;
    PlayerTilesRebuild(SetupRec.PlayerMax);
    PlayerTilesLoad();
    FormResize();
    RemoteApply();
}

void TFrmMain::FlatBtn6Execute(QObject*)
{
    if (AboutExecute)
        AboutExecute();
}

void TFrmMain::LbURLClick(QObject*)
{
    OpenURL(LbURL->text());
}

void TFrmMain::Timer3Timer()
{
    Timer3.stop();
    FormResize();
    QCoreApplication::processEvents();
    FormResize();
}

void TFrmMain::TimerBannerTimer()
{
    BannerNext(ImBanner);
}

}  // namespace vorn
