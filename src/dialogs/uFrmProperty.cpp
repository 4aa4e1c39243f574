/*
 * Runs the modal property editor for one player-table record. The constructor places fixed-size
 * controls through Place so that resizeEvent can stretch or move them. It binds buttons to actions
 * and wires every editing control to ParamChange, which reads the controls into the working copy
 * and compares it with the entry copy to enable Update, Restore and OK. Execute copies the table
 * record into the entry copy, shows it, starts the timer and the idle-time action updates, then
 * runs the dialog loop and writes back on OK. A private media player previews files; the timer
 * stops it and moves the strip's position marker.
 */
#include "uFrmProperty.h"

#include "dialogs/DialogControls.h"
#include "dialogs/SoundTitle.h"
#include "dialogs/WaveformStrip.h"
#include "model/KeyTable.h"
#include "model/SoundList.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace vorn {

// The player opens any file that holds sound; the first entry names the usual kinds, the last lets
// the operator pick a file whatever it is called.
const QString PropertyOpenDialogFilter = QStringLiteral(
    "All Sound File (*.wav *.wma *.mp3 *.m4a *.flac *.ogg *.oga *.opus *.aif *.aiff *.aac *.m4b *.mp4 *.mov *.mp2 "
    "*.ac3 *.mka *.webm *.weba *.caf *.w64 *.rf64 *.wv *.spx *.amr *.ape);;WAV File (*.wav);;MP3 File  (*.mp3);;"
    "M4A File (*.m4a);;WMA File (*.wma);;All files (*)");

namespace {

// The client width the Place coordinates are laid out for; resizeEvent shifts or stretches
// controls by the difference between the current width and this.
constexpr int DesignWidth = 576;
// The waveform strip sits between the check boxes and the range boxes; the rows from the range boxes
// down move by its height, the window grows by it.
constexpr int WaveStrip = 56;
// The client height of the layout; a control anchored to the bottom moves by height() minus this.
constexpr int DesignHeight = 289 + WaveStrip;
// The range boxes' maximum when the list holds other than one file: no duration applies then.
constexpr float RangeMaxWithoutDuration = 1000.0f;

// The entry copy and the working copy start with every field zero, not with a player's defaults.
TZAMBOPlayerRec ZeroPlayerRec()
{
    // Midi is not assigned here, so it keeps whatever value the record's default construction
    // gives it.
    TZAMBOPlayerRec rec;
    rec.Key = 0;
    rec.FileName.clear();
    rec.FileCurr = 0;
    rec.Volume = 0.0f;
    rec.isFadeIn = rec.isFadeOut = rec.isSolo = rec.isRepeat = rec.isStartFromTop = false;
    rec.FadeIning = rec.FadeOuting = 0;
    rec.PosStart = rec.PosEnd = 0;
    rec.Color = 0;
    return rec;
}

// A button that shows an action: its text and enabled state follow the action, a click triggers it.
void BindAction(QPushButton* button, QAction* action)
{
    // The lambda reads the action each time it runs, so every later setText or setEnabled on the
    // action reaches the button through QAction::changed; the first call copies the state present
    // when the two are bound.
    auto sync = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    sync();
    QObject::connect(action, &QAction::changed, button, sync);
    // The button carries no handler of its own: a click triggers the action, and the action's
    // triggered connection runs the Execute handler.
    QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
}

// The value of a numeric box as the records hold it: truncated toward zero.
TMediaTime Trunc(float value)
{
    // Truncation toward zero: a box at 1234.7 gives 1234.
    return static_cast<TMediaTime>(value);
}

}  // namespace

// Order matters: controls are created and recorded by Place first, then connected, and FormCreate
// runs last, filling the key list while its signals are blocked.
TFrmProperty::TFrmProperty(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Property"));
    // The window is laid out for 12-pixel control text; the system's usually larger default would
    // clip the captions in their fixed places.
    QFont textFont = font();
    // A pixel size rather than a point size, so the captions keep the same width whatever the
    // screen's scaling is.
    textFont.setPixelSize(12);
    setFont(textFont);
    // At this size resizeEvent computes zero offsets, so every control keeps exactly the rectangle
    // given to Place.
    resize(DesignWidth, DesignHeight);

    Label4 = new QLabel(QStringLiteral("Key:"), this);
    // Place's flags are the anchored edges left, top, right, bottom. For example, Browse is
    // anchored right and top only, so widening the window from 576 to 676 moves it from x 489 to
    // 589 at the same width; ListBox1 is anchored on all four edges and stretches both ways.
    Place(Label4, 8, 11, 57, 17, true, true, false, false);
    ComboBox1 = new QComboBox(this);
    Place(ComboBox1, 80, 8, 141, 22, true, true, false, false);
    LabelMidi = new QLabel(QStringLiteral("MIDI:"), this);
    Place(LabelMidi, 227, 11, 30, 17, true, true, false, false);
    EditMidi = new QLineEdit(this);
    Place(EditMidi, 257, 8, 95, 22, true, true, false, false);
    ButtonLearn = new QPushButton(QStringLiteral("Learn"), this);
    Place(ButtonLearn, 354, 8, 44, 22, true, true, false, false);
    ButtonLearn->setCheckable(true);
    ComboColorBox1 = new TComboColorBox(this);
    Place(ComboColorBox1, 401, 8, 81, 22, false, true, true, false);
    Button1 = new QPushButton(QStringLiteral("Browse"), this);
    Place(Button1, 489, 9, 80, 22, false, true, true, false);
    Button9 = new QPushButton(QStringLiteral("Clear"), this);
    Place(Button9, 488, 40, 80, 22, true, true, false, false);
    Label5 = new QLabel(QStringLiteral("None"), this);
    Place(Label5, 8, 44, 473, 17, true, true, false, false);
    ListBox1 = new QListWidget(this);
    Place(ListBox1, 8, 72, 474, 89, true, true, true, true);
    Button2 = new QPushButton(this);
    Place(Button2, 489, 72, 80, 22, false, true, true, false);
    Button3 = new QPushButton(this);
    Place(Button3, 489, 104, 80, 22, false, true, true, false);
    Button7 = new QPushButton(this);
    Place(Button7, 489, 136, 80, 22, false, true, true, false);
    CheckBox1 = new QCheckBox(QStringLiteral("Repeat"), this);
    // The check boxes are anchored to the bottom only, so they ride down with the window while the
    // list above them grows.
    Place(CheckBox1, 8, 168, 61, 19, true, false, false, true);
    CheckBox2 = new QCheckBox(QStringLiteral("Fade In"), this);
    Place(CheckBox2, 86, 168, 65, 19, true, false, false, true);
    CheckBox3 = new QCheckBox(QStringLiteral("Fade Out"), this);
    Place(CheckBox3, 165, 168, 73, 19, true, false, false, true);
    CheckBox4 = new QCheckBox(QStringLiteral("Stop Other Sounds"), this);
    Place(CheckBox4, 252, 168, 181, 19, true, false, false, true);
    Label1 = new QLabel(QStringLiteral("Play Range:"), this);
    Place(Label1, 8, 200 + WaveStrip, 73, 17, true, false, false, true);
    ComboTrackBar1 = new TComboTrackBar(this);
    Place(ComboTrackBar1, 80, 200 + WaveStrip, 145, 22, true, false, false, true);
    Label3 = new QLabel(QStringLiteral("-"), this);
    Place(Label3, 233, 203 + WaveStrip, 8, 17, true, false, false, true);
    ComboTrackBar2 = new TComboTrackBar(this);
    Place(ComboTrackBar2, 248, 200 + WaveStrip, 145, 22, true, false, false, true);
    Label2 = new QLabel(QStringLiteral("Volume:"), this);
    Place(Label2, 8, 228 + WaveStrip, 73, 17, true, false, false, true);
    ComboTrackBar3 = new TComboTrackBar(this);
    Place(ComboTrackBar3, 80, 228 + WaveStrip, 145, 22, true, false, false, true);
    Waveform1 = new TWaveformStrip(this);
    // The strip fills the band that WaveStrip opened below the check boxes: y 194 and height 54.
    // It is anchored left, right and bottom, so it widens with the window and moves down with it.
    Place(Waveform1, 8, 194, 561, 54, true, false, true, true);
    Button6 = new QPushButton(this);
    Place(Button6, 8, 260 + WaveStrip, 80, 22, true, false, false, true);
    Button10 = new QPushButton(this);
    Place(Button10, 97, 260 + WaveStrip, 80, 22, true, false, false, true);
    Button8 = new QPushButton(this);
    Place(Button8, 313, 260 + WaveStrip, 80, 22, false, false, true, true);
    Button4 = new QPushButton(QStringLiteral("OK"), this);
    Place(Button4, 401, 260 + WaveStrip, 80, 22, false, false, true, true);
    Button5 = new QPushButton(QStringLiteral("Cancel"), this);
    Place(Button5, 489, 260 + WaveStrip, 80, 22, false, false, true, true);

    // Return in a number box takes the typed value; it must not press a button on the way.  Esc is
    // Cancel (the dialog's reject).
    for (QPushButton* b : {ButtonLearn, Button1, Button9, Button2, Button3, Button7, Button6, Button10, Button8, Button4, Button5})
        b->setAutoDefault(false);

    // Only the minima are fixed here. The range maxima come from Execute's ADuration or from
    // FileListChange. Volume is always 0 to 100, so the record's Volume is the box value divided
    // by 100.
    ComboTrackBar1->SetMin(0.0f);
    ComboTrackBar2->SetMin(0.0f);
    ComboTrackBar3->SetMin(0.0f);
    ComboTrackBar3->SetMax(100.0f);

    // With single selection, SelectedRow's first selected item is the only one.
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list's own drag and drop is off so entries cannot be reordered by dragging. The viewport
    // still accepts drops, and this dialog's eventFilter turns them into appended files.
    ListBox1->setDragDropMode(QAbstractItemView::NoDragDrop);
    ListBox1->viewport()->setAcceptDrops(true);
    ListBox1->viewport()->installEventFilter(this);

    // The actions hold the text and enabled state that the bound buttons mirror. UpdateActions
    // rewrites Play, Test and Range Test on every cycle; ParamChange sets the enabled state of
    // Update and Restore.
    AcUpdate = new QAction(QStringLiteral("Update"), this);
    AcRestore = new QAction(QStringLiteral("Restore"), this);
    AcPlay = new QAction(QStringLiteral("Play"), this);
    AcTest = new QAction(QStringLiteral("Test"), this);
    AcTestRange = new QAction(QStringLiteral("Range Test"), this);
    AcClear = new QAction(QStringLiteral("Clear All"), this);
    BindAction(Button8, AcUpdate);
    BindAction(Button6, AcRestore);
    BindAction(Button2, AcPlay);
    BindAction(Button3, AcTest);
    BindAction(Button7, AcTestRange);
    BindAction(Button10, AcClear);
    connect(AcUpdate, &QAction::triggered, this, &TFrmProperty::AcUpdateExecute);
    connect(AcRestore, &QAction::triggered, this, &TFrmProperty::AcRestoreExecute);
    connect(AcPlay, &QAction::triggered, this, &TFrmProperty::AcPlayExecute);
    connect(AcTest, &QAction::triggered, this, &TFrmProperty::AcTestExecute);
    connect(AcTestRange, &QAction::triggered, this, &TFrmProperty::AcTestRangeExecute);
    connect(AcClear, &QAction::triggered, this, &TFrmProperty::AcClearExecute);

    connect(Button1, &QPushButton::clicked, this, &TFrmProperty::Button1Click);
    connect(Button9, &QPushButton::clicked, this, &TFrmProperty::Button9Click);
    // Accepting only ends exec; Execute then runs AcUpdateExecute to write the controls into the
    // table.
    connect(Button4, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button5, &QPushButton::clicked, this, &QDialog::reject);

    // Every edit funnels into ParamChange. It does nothing before Execute sets DIndex, and nothing
    // while ZAMBOPlayerRecRestore or FileListChange hold CanZAMBOPlayerRecUpdate false.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TFrmProperty::ParamChange);
    connect(ComboColorBox1, &TComboColorBox::Changed, this, &TFrmProperty::ParamChange);
    connect(EditMidi, &QLineEdit::textChanged, this, [this] {
        // A text that is no binding is shown in red with the form as its tooltip.
        const bool valid = ParseMidiBinding(EditMidi->text()).has_value();
        // Invalid text still runs ParamChange below; ZAMBOPlayerRecUpdate then stores an empty
        // TMidiBinding for it.
        EditMidi->setStyleSheet(valid ? QString() : QStringLiteral("color: #d01010;"));
        EditMidi->setToolTip(valid ? QString()
                                   : (IsJapaneseUI() ? QStringLiteral("書式: note <チャンネル 0-16> <0-127> または cc <チャンネル 0-16> <0-127>")
                                                     : QStringLiteral("Form: note <channel 0-16> <0-127> or cc <channel 0-16> <0-127>")));
        ParamChange();
    });
    // Learn only changes the placeholder here; the binding itself is made in MidiOffer when a
    // message arrives while the button is down.
    connect(ButtonLearn, &QPushButton::toggled, this, [this](bool down) {
        EditMidi->setPlaceholderText(down ? (IsJapaneseUI() ? QStringLiteral("MIDI 待ち…") : QStringLiteral("Waiting…"))
                                          : QString());
    });
    for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4})
        connect(c, &QCheckBox::toggled, this, &TFrmProperty::ParamChange);
    // These boxes also reach SyncWaveform through the connection below, which is made later and so
    // runs after ParamChange.
    for (TComboTrackBar* t : {ComboTrackBar1, ComboTrackBar2, ComboTrackBar3})
        connect(t, &TComboTrackBar::Changed, this, &TFrmProperty::ParamChange);
    // The selection, not Qt's current row: focus moving into the list makes a row current without
    // selecting it, and Ctrl+click clears the selection but keeps the row current.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TFrmProperty::ListBox1Change);
    // The strip and the range boxes follow each other: a pick in the strip sets a box (which runs the
    // change event as typing would), and a box's value moves the strip's handles.
    for (TComboTrackBar* t : {ComboTrackBar1, ComboTrackBar2})
        connect(t, &TComboTrackBar::Changed, this, &TFrmProperty::SyncWaveform);
    // Setting the box emits its Changed signal, which runs ParamChange and SyncWaveform just as
    // typing the value would.
    connect(Waveform1, &TWaveformStrip::StartPicked, this,
            [this](TMediaTime time) { ComboTrackBar1->SetValue(static_cast<float>(time)); });
    connect(Waveform1, &TWaveformStrip::EndPicked, this,
            [this](TMediaTime time) { ComboTrackBar2->SetValue(static_cast<float>(time)); });

    // One preview player serves the whole lifetime of the dialog, reused across every Execute.
    MediaPlayer1 = std::make_unique<TMediaPlayer>();
    MediaPlayer1->SetPreview(true);  // the operator listens on the preview device, not the audience
    // Started by Execute and stopped by its scope guard, so ticks arrive only while the dialog is
    // open.
    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &TFrmProperty::Timer1Timer);

    FormCreate();
}

TFrmProperty::~TFrmProperty()
{
    // Stops the idle-time updates and the timer before the members that UpdateActions and
    // Timer1Timer use are destroyed.
    disconnect(FIdleConnection);
    Timer1.stop();
}

QWidget* TFrmProperty::Place(QWidget* control, int x, int y, int w, int h, bool left, bool top, bool right,
                             bool bottom)
{
    // Returns the control after recording its design rectangle; resizeEvent always starts from
    // that rectangle, never from the current geometry, so repeated resizes do not drift.
    control->setGeometry(x, y, w, h);
    FAnchored.push_back({control, QRect(x, y, w, h), left, top, right, bottom});
    return control;
}

void TFrmProperty::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The deltas may be negative when the window is smaller than the design size.
    const int dw = width() - DesignWidth;
    const int dh = height() - DesignHeight;
    for (const TAnchored& a : FAnchored) {
        int x = a.design.x();
        int w = a.design.width();
        // When both edges are anchored, the control stretches; when only the far edge is anchored,
        // it moves; when only the near edge is anchored, it stays as designed.
        if (a.left && a.right)
            w += dw;
        else if (a.right)
            x += dw;
        int y = a.design.y();
        int h = a.design.height();
        if (a.top && a.bottom)
            h += dh;
        else if (a.bottom)
            y += dh;
        // Sizes are clamped at zero: ListBox1 at height 89 in a window 100 pixels shorter than the
        // design would get -11, so it is set to 0.
        a.control->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
    }
}

void TFrmProperty::FormCreate()
{
    // Resets the state that Execute relies on: DIndex -1 keeps ParamChange and AcUpdateExecute
    // idle until a player is opened.
    CanZAMBOPlayerRecUpdate = true;
    isTestRange = false;
    DIndex = -1;
    EZAMBOPlayerRec = ZeroPlayerRec();
    DZAMBOPlayerRec = ZeroPlayerRec();
    {
        const QSignalBlocker block(ComboBox1);
        // The item order follows KeyTable, so the combo box index is the Key that
        // ZAMBOPlayerRecUpdate stores and ZAMBOPlayerRecRestore selects.
        for (const TZAMBOKey& key : KeyTable)
            ComboBox1->addItem(key.text);
    }
    // Otherwise the English texts set in the constructor stay.
    if (IsJapaneseUI()) {
        setWindowTitle(QStringLiteral("プロパティ"));
        Label4->setText(QStringLiteral("キー:"));
        ButtonLearn->setText(QStringLiteral("学習"));
        Label1->setText(QStringLiteral("再生範囲:"));
        Label2->setText(QStringLiteral("ﾎﾞﾘｭｰﾑ:"));
        CheckBox1->setText(QStringLiteral("繰り返し"));
        CheckBox2->setText(QStringLiteral("ﾌｪｰﾄﾞｲﾝ"));
        CheckBox3->setText(QStringLiteral("ﾌｪｰﾄﾞｱｳﾄ"));
        CheckBox4->setText(QStringLiteral("他の音を全て止める"));
        Button1->setText(QStringLiteral("参照"));
        Button9->setText(QStringLiteral("クリア"));
        AcClear->setText(QStringLiteral("全クリア"));
        Button5->setText(QStringLiteral("キャンセル"));
        AcUpdate->setText(QStringLiteral("更新"));
        AcRestore->setText(QStringLiteral("元に戻す"));
        // The texts the update handlers switch between, in their resting state until the first cycle.
        AcPlay->setText(QStringLiteral("再生"));
        AcTest->setText(QStringLiteral("チェック"));
        AcTestRange->setText(QStringLiteral("範囲チェック"));
    }
}

// --- opening and closing -----------------------------------------------------------------------------

bool TFrmProperty::Execute(int Index, TMediaTime ADuration)
{
    // An out-of-range index returns false without showing the dialog or touching any state.
    if (Index < 0 || Index >= PlayerTableSize)
        return false;
    isTestRange = false;
    // The maxima are set before the restore, so a PosEnd of -1 is shown as this duration. With
    // ADuration 0, both boxes are capped at 0.
    ComboTrackBar1->SetMax(static_cast<float>(ADuration));
    ComboTrackBar2->SetMax(static_cast<float>(ADuration));
    DIndex = Index;
    // The entry copy is taken from the table now; the working copy is filled only by the first
    // ParamChange.
    CopyPlayerRec(PlayerTable[Index], EZAMBOPlayerRec);

    // However the dialog ends (also when OK's update throws), the preview stops and the dialog is no
    // longer open for a player.
    struct TClose {
        // The guard's destructor runs on every exit from Execute after this point, whether by
        // return or by exception. It also lifts Learn so a later MIDI message is not taken for a
        // closed dialog.
        TFrmProperty* Form;
        ~TClose()
        {
            disconnect(Form->FIdleConnection);
            Form->Timer1.stop();
            Form->DIndex = -1;
            Form->ButtonLearn->setChecked(false);
            Form->StopTest();
        }
    } close{this};

    // Shows the entry copy. Change events are held off during the restore, so the working copy
    // still holds whatever the last ParamChange left in it.
    AcRestoreExecute();
    Timer1.start();
    // aboutToBlock fires each time the event loop is about to wait, so the Play and Test texts
    // follow the tile and the preview while exec runs. The connection is kept so the guard and the
    // destructor can remove it.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        FIdleConnection = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                  &TFrmProperty::UpdateActions);
    // One cycle before the window appears, so its first paint already shows the right texts.
    UpdateActions();
    // Cancel, Esc and closing the window all return something other than Accepted, and nothing is
    // written to the table.
    if (exec() != QDialog::Accepted)
        return false;
    AcUpdateExecute();
    return true;
}

// --- records and controls ----------------------------------------------------------------------------

int TFrmProperty::SelectedRow() const
{
    // Returns -1 when nothing is selected, even if Qt holds a current row.
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    return selected.isEmpty() ? -1 : ListBox1->row(selected.first());
}

QStringList TFrmProperty::ListEntries() const
{
    QStringList files;
    files.reserve(ListBox1->count());
    for (int i = 0; i < ListBox1->count(); ++i)
        files.append(ListBox1->item(i)->text());
    return files;
}

void TFrmProperty::SetListEntries(const QStringList& files)
{
    // The selection is checked before clearing, because the signal blocker below hides the
    // selection loss that clearing causes.
    const bool hadSelection = SelectedRow() >= 0;
    {
        const QSignalBlocker block(ListBox1);
        ListBox1->clear();
        ListBox1->addItems(files);
    }
    // For a non-empty list, setCurrentRow selects row 0, which fires itemSelectionChanged and so
    // runs ListBox1Change once. For an empty list after a selection, that handler is run by hand
    // so the title and strip are cleared.
    if (!files.isEmpty())
        ListBox1->setCurrentRow(0);
    else if (hadSelection)
        ListBox1Change();
}

void TFrmProperty::ZAMBOPlayerRecUpdate(TZAMBOPlayerRec& AZAMBOPlayerRec)
{
    // The combo index is stored as the Key; an empty combo box would give -1.
    AZAMBOPlayerRec.Key = ComboBox1->currentIndex();
    AZAMBOPlayerRec.Color = ComboColorBox1->Color();
    AZAMBOPlayerRec.Midi = ParseMidiBinding(EditMidi->text()).value_or(TMidiBinding{});
    AZAMBOPlayerRec.FileName = ListEntries();
    // An empty list gives FileCurr -1.
    if (ListBox1->count() == 0) {
        AZAMBOPlayerRec.FileCurr = -1;
    } else {
        AZAMBOPlayerRec.FileCurr = 0;
        if (DIndex >= 0 && MainWindow.ZAMBOPlayerFileNameSet)
            MainWindow.ZAMBOPlayerFileNameSet(DIndex);
    }
    AZAMBOPlayerRec.isRepeat = CheckBox1->isChecked();
    AZAMBOPlayerRec.isFadeIn = CheckBox2->isChecked();
    AZAMBOPlayerRec.isFadeOut = CheckBox3->isChecked();
    AZAMBOPlayerRec.isSolo = CheckBox4->isChecked();
    // With two or more files the range never applies, so both ends are -1. With one or no file, a
    // start of 0 and an end at the box maximum also map to -1. For example, with maximum 180000
    // and boxes at 1500.6 and 180000, the result is PosStart 1500 and PosEnd -1.
    if (ListBox1->count() >= 2) {
        AZAMBOPlayerRec.PosStart = -1;
        AZAMBOPlayerRec.PosEnd = -1;
    } else {
        AZAMBOPlayerRec.PosStart = ComboTrackBar1->Value() == 0.0f ? -1 : Trunc(ComboTrackBar1->Value());
        AZAMBOPlayerRec.PosEnd =
            ComboTrackBar2->Value() == ComboTrackBar2->Max() ? -1 : Trunc(ComboTrackBar2->Value());
    }
    // The volume is scaled to 0..1: a box at 75 of 100 gives 0.75.
    AZAMBOPlayerRec.Volume = static_cast<float>(static_cast<double>(ComboTrackBar3->Value()) /
                                                static_cast<double>(ComboTrackBar3->Max()));
    // No control shows this flag; it is carried unchanged from the record last restored.
    AZAMBOPlayerRec.isStartFromTop = DisStartFromTop;
}

void TFrmProperty::ZAMBOPlayerRecRestore(const TZAMBOPlayerRec& AZAMBOPlayerRec)
{
    // The record may be the working copy, which the change events below would overwrite; they are
    // held off, and a copy is shown all the same.
    const TZAMBOPlayerRec rec = AZAMBOPlayerRec;
    // The guard sets the flag back to true on any exit, whatever it held before.
    CanZAMBOPlayerRecUpdate = false;
    struct TAllow {
        bool& flag;
        ~TAllow() { flag = true; }
    } allow{CanZAMBOPlayerRecUpdate};

    ComboBox1->setCurrentIndex(rec.Key);
    ComboColorBox1->SetColor(rec.Color);
    EditMidi->setText(FormatMidiBinding(rec.Midi));
    ButtonLearn->setChecked(false);
    SetListEntries(rec.FileName);
    CheckBox1->setChecked(rec.isRepeat);
    CheckBox2->setChecked(rec.isFadeIn);
    CheckBox3->setChecked(rec.isFadeOut);
    CheckBox4->setChecked(rec.isSolo);
    // The range boxes are enabled only for exactly one file, the same rule FileListChange applies.
    const bool one = ListBox1->count() == 1;
    ComboTrackBar1->setEnabled(one);
    ComboTrackBar1->SetValue(rec.PosStart == -1 ? 0.0f : static_cast<float>(rec.PosStart));
    ComboTrackBar2->setEnabled(one);
    ComboTrackBar2->SetValue(rec.PosEnd == -1 ? ComboTrackBar2->Max() : static_cast<float>(rec.PosEnd));
    // The inverse of the update's scaling: 0.75 times 100 shows 75.
    ComboTrackBar3->SetValue(static_cast<float>(static_cast<double>(rec.Volume) * ComboTrackBar3->Max()));
    DisStartFromTop = rec.isStartFromTop;
    // The boxes' own Changed signals already ran SyncWaveform, but only this last call sees the
    // enabled state and both values together.
    SyncWaveform();
}

// --- change events -----------------------------------------------------------------------------------

void TFrmProperty::ParamChange()
{
    // Returns before Execute has set DIndex and while a restore or a range reset is in progress.
    if (DIndex < 0 || !CanZAMBOPlayerRecUpdate)
        return;
    ZAMBOPlayerRecUpdate(DZAMBOPlayerRec);
    // Edits that return to the entry values disable the buttons again: ticking Repeat and then
    // unticking it leaves nothing to update.
    const bool changed = !SamePlayerRec(DZAMBOPlayerRec, EZAMBOPlayerRec);
    AcUpdate->setEnabled(changed);
    AcRestore->setEnabled(changed);
    Button4->setEnabled(changed);
}

// Runs on every selection change, including the one that SetListEntries triggers through
// setCurrentRow.
void TFrmProperty::ListBox1Change()
{
    const int row = SelectedRow();
    if (row < 0)
        Label5->setText(QString());
    else
        Label5->setText(GetSoundTitle(ListBox1->item(row)->text()));
    SyncWaveform();
    // ParamChange reads the whole list too, so files added since the last change event are caught
    // up here.
    ParamChange();
}

void TFrmProperty::SyncWaveform()
{
    const int row = SelectedRow();
    Waveform1->Load(row < 0 ? QString() : ListBox1->item(row)->text());
    // The range belongs to the single file of a one-file list; with other lists the strip only shows.
    const bool range = ComboTrackBar1->isEnabled() && ListBox1->count() == 1 && row == 0;
    Waveform1->SetInteractive(range);
    if (range)
        Waveform1->SetRange(Trunc(ComboTrackBar1->Value()),
                            ComboTrackBar2->Value() == ComboTrackBar2->Max() ? -1 : Trunc(ComboTrackBar2->Value()));
    else
        Waveform1->SetRange(0, -1);
}

// --- adding and removing files -------------------------------------------------------------------

bool TFrmProperty::eventFilter(QObject* watched, QEvent* event)
{
    // Only the list's viewport is filtered; every other event goes on to QDialog.
    if (watched == ListBox1->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Every drag is accepted, as a link: the files stay where they are.
            auto* e = static_cast<QDragMoveEvent*>(event);
            e->setDropAction(Qt::LinkAction);
            e->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            e->setDropAction(Qt::LinkAction);
            e->accept();
            // The drop is accepted before the files are added, so the source sees a link even when
            // no local file is in it.
            ListBox1DragDrop(e->mimeData());
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmProperty::ListBox1DragDrop(const QMimeData* Data)
{
    if (!Data || !Data->hasUrls())
        return;
    QStringList files;
    // URLs that are not local files are skipped; if none remain, the list and the boxes stay
    // unchanged.
    for (const QUrl& url : Data->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    if (files.isEmpty())
        return;
    RefuseControlCharacterNames(files);
    // addItems does not change the selection, so no change event runs; FileListChange then adjusts
    // the range boxes and the strip.
    ListBox1->addItems(files);
    FileListChange();
}

void TFrmProperty::Button1Click()
{
    QStringList files;
    // The OpenDialog1 hook, when set, replaces the file dialog entirely.
    if (OpenDialog1) {
        files = OpenDialog1();
    } else {
        // The text before the first ";;" preselects the first filter, the one listing all sound
        // kinds.
        QString selected = PropertyOpenDialogFilter.section(QStringLiteral(";;"), 0, 0);
        files = QFileDialog::getOpenFileNames(this, QString(), QString(), PropertyOpenDialogFilter, &selected);
    }
    if (files.isEmpty())
        return;
    RefuseControlCharacterNames(files);
    ListBox1->addItems(files);
    FileListChange();
}

void TFrmProperty::Button9Click()
{
    // Only the list is emptied: no change event, the range boxes and the title line stay.
    {
        // With signals blocked, losing the selection does not run ListBox1Change.
        const QSignalBlocker block(ListBox1);
        ListBox1->clear();
    }
    SyncWaveform();  // the strip has no file to show now
}

void TFrmProperty::FileListChange()
{
    // With exactly one file the boxes are enabled and keep their values and maxima, for example
    // the duration set by Execute.
    const bool one = ListBox1->count() == 1;
    ComboTrackBar1->setEnabled(one);
    ComboTrackBar2->setEnabled(one);
    if (!one) {
        // Adding files is no change event, also when the range boxes are reset here: the working
        // copy, the buttons and the tile wait for the next change the user makes.
        const bool allowed = CanZAMBOPlayerRecUpdate;
        CanZAMBOPlayerRecUpdate = false;
        struct TAllow {
            bool& flag;
            bool value;
            ~TAllow() { flag = value; }
        } allow{CanZAMBOPlayerRecUpdate, allowed};
        // With any other count, the boxes are reset to the full 0..1000 span: start 0 and end at
        // maximum, which ZAMBOPlayerRecUpdate stores as -1 and -1.
        ComboTrackBar1->SetMax(RangeMaxWithoutDuration);
        ComboTrackBar1->SetValue(0.0f);
        ComboTrackBar2->SetMax(RangeMaxWithoutDuration);
        ComboTrackBar2->SetValue(RangeMaxWithoutDuration);
    }
    SyncWaveform();
}

// --- actions ---------------------------------------------------------------------------------------

void TFrmProperty::AcClearExecute()
{
    // The reset working copy is then shown. Because the restore holds off change events, Update,
    // Restore and OK keep their state until the next edit.
    ResetPlayerRec(DZAMBOPlayerRec);
    ZAMBOPlayerRecRestore(DZAMBOPlayerRec);
}

void TFrmProperty::AcRestoreExecute()
{
    ZAMBOPlayerRecRestore(EZAMBOPlayerRec);
}

void TFrmProperty::AcUpdateExecute()
{
    if (DIndex < 0)
        return;
    // The index is copied before the callbacks run, so everything below refers to the same player.
    const int index = DIndex;
    // The table is written directly from the controls, not from the working copy.
    ZAMBOPlayerRecUpdate(PlayerTable[index]);
    // Refreshing the entry copy makes the next ParamChange see no difference from the table.
    CopyPlayerRec(PlayerTable[index], EZAMBOPlayerRec);
    if (MainWindow.ZAMBOPlayerUpdate)
        MainWindow.ZAMBOPlayerUpdate(index);
}

void TFrmProperty::AcPlayExecute()
{
    if (DIndex < 0)
        return;
    if (MainWindow.ZAMBOPlayerPlayFromProperty)
        MainWindow.ZAMBOPlayerPlayFromProperty(DIndex);
    // The tile shows its new state before anything else happens here.
    QCoreApplication::processEvents();
}

// The same scaling as the record's Volume: a box at 50 gives 0.5. It is read only when a test
// starts, so later box changes do not reach a preview already playing.
float TFrmProperty::PreviewVolume() const
{
    return static_cast<float>(static_cast<double>(ComboTrackBar3->Value()) /
                              static_cast<double>(ComboTrackBar3->Max()));
}

void TFrmProperty::PlayTest()
{
    // Test always starts from the top of the file, ignoring the range boxes.
    MediaPlayer1->SetCurrentTime(0);
    MediaPlayer1->Play();
}

void TFrmProperty::StopTest()
{
    MediaPlayer1->Stop();
    // Clearing isTestRange stops Timer1Timer from checking the end box; -1 hides the position
    // marker on the strip.
    isTestRange = false;
    Waveform1->SetPosition(-1);
}

void TFrmProperty::AcTestExecute()
{
    // A second press while either test plays stops it instead of starting another.
    if (MediaPlayer1->State() == TMediaState::Playing) {
        StopTest();
        return;
    }
    const int row = SelectedRow();
    if (row < 0)
        return;
    MediaPlayer1->SetFileName(ListBox1->item(row)->text());
    MediaPlayer1->SetVolume(PreviewVolume());
    PlayTest();
}

void TFrmProperty::AcTestRangeExecute()
{
    if (MediaPlayer1->State() == TMediaState::Playing) {
        StopTest();
        return;
    }
    if (ListBox1->count() == 0)
        return;
    isTestRange = true;
    // Item 0 is the only file: the action is enabled only when the list holds one entry and it is
    // selected.
    MediaPlayer1->SetFileName(ListBox1->item(0)->text());
    MediaPlayer1->SetVolume(PreviewVolume());
    // The range end is not given to the player; Timer1Timer stops playback when the position
    // passes the end box.
    MediaPlayer1->SetCurrentTime(Trunc(ComboTrackBar1->Value()));
    MediaPlayer1->Play();
}

void TFrmProperty::Timer1Timer()
{
    if (MediaPlayer1->State() == TMediaState::Playing) {
        const TMediaTime position = MediaPlayer1->CurrentTime();
        // Checked every 100 ms, so the stop can come up to one tick after the end is reached. With
        // the end at 5000 and a tick at 5030, the stop happens there.
        if (isTestRange) {
            if (position >= Trunc(ComboTrackBar2->Value()))
                StopTest();
        } else if (position == MediaPlayer1->Duration()) {
            StopTest();
        }
    }
    // The preview's position on the strip, while it plays the file the strip shows.
    const bool shown = MediaPlayer1->State() == TMediaState::Playing && MediaPlayer1->FileName() == Waveform1->FileName();
    Waveform1->SetPosition(shown ? MediaPlayer1->CurrentTime() : -1);
    UpdateActions();
}

// --- action updates --------------------------------------------------------------------------------

void TFrmProperty::AcPlayUpdate()
{
    // With no player open, the action is left as it is.
    if (DIndex == -1)
        return;
    // Play drives the tile, which uses the table's files. It is disabled while the list differs
    // from the entry copy, for example after adding a file, until Update or Restore.
    AcPlay->setEnabled(ListEntries() == EZAMBOPlayerRec.FileName);
    const bool playing = MainWindow.ZAMBOPlayerisPlay && MainWindow.ZAMBOPlayerisPlay(DIndex);
    const bool ja = IsJapaneseUI();
    if (playing)
        AcPlay->setText(ja ? QStringLiteral("停止") : QStringLiteral("Stop"));
    else
        AcPlay->setText(ja ? QStringLiteral("再生") : QStringLiteral("Play"));
}

void TFrmProperty::AcTestUpdate()
{
    // Test needs a selected row, since AcTestExecute plays the selected file.
    AcTest->setEnabled(SelectedRow() >= 0);
    const bool ja = IsJapaneseUI();
    if (MediaPlayer1->State() == TMediaState::Playing)
        AcTest->setText(ja ? QStringLiteral("停止") : QStringLiteral("Stop"));
    else
        AcTest->setText(ja ? QStringLiteral("チェック") : QStringLiteral("Test"));
}

void TFrmProperty::AcTestRangeUpdate()
{
    AcTestRange->setEnabled(ListBox1->count() == 1 && SelectedRow() == 0);
    const bool ja = IsJapaneseUI();
    // Both test actions read Stop while the preview plays, whichever test started it, and either
    // one stops it.
    if (MediaPlayer1->State() == TMediaState::Playing)
        AcTestRange->setText(ja ? QStringLiteral("停止") : QStringLiteral("Stop"));
    else
        AcTestRange->setText(ja ? QStringLiteral("範囲チェック") : QStringLiteral("Range Test"));
}

bool TFrmProperty::MidiOffer(const TMidiEvent& event)
{
    // Messages are taken only while a player is open and Learn is down.
    if (DIndex < 0 || !ButtonLearn->isChecked())
        return false;
    const TMidiBinding binding = LearnMidiBinding(event);
    // A message that yields no binding is not taken, and Learn stays down waiting for the next
    // one.
    if (!binding.Bound())
        return false;
    // Learn is lifted before the text is set, so the placeholder is cleared before the binding
    // appears.
    ButtonLearn->setChecked(false);
    EditMidi->setText(FormatMidiBinding(binding));  // the change event runs
    return true;
}

// Runs on every idle moment and every timer tick, so these three handlers must stay cheap.
void TFrmProperty::UpdateActions()
{
    AcPlayUpdate();
    AcTestUpdate();
    AcTestRangeUpdate();
}

}  // namespace vorn
