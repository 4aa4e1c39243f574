#pragma once
// TFrmMain: the main window.  A menu bar of six flat tiles (Open, Save, Stop, Key, Setup, About),
// the scrolling grid of player tiles that follows the window size, the banner strip, and the four
// timers that drive the board: the 100 ms playback tick (Timer1), key polling every 50 ms while key
// mode is on (Timer2), one delayed double resize 500 ms after start (Timer3) and the banner
// rotation (TimerBanner).
//
// The window is split by responsibility:
//   uFrmMain.cpp       creation, menu commands, grid rule, sheet and window size at start and exit
//   uFrmMainTiles.cpp  the tiles, their refresh and the play control (play, stop, solo, drops, volume)
//   uFrmMainTick.cpp   the playback tick (Timer1Timer)
//   uFrmMainKeys.cpp   key mode and key polling (FlatBtn4Execute, Timer2Timer, the key latches)
//   uFrmMainRemote.cpp triggers from outside the window (OSC, MIDI), which act as a key press does
//   uFrmMainSheet.cpp  loading a sheet into the tiles, what each tile can play (its name box), the
//                      notice of the sounds that will not play, and the sheet's autosave
//
// Everything runs on the GUI thread.  Tile i shows and plays PlayerTable[i]; the tile handlers find
// their player through the sender's "Tag" property (TagOf).  A sound that fails while the board plays
// (in the tick or a trigger) goes to the non-modal notice (PlayFailure); other errors raised inside a
// handler (a sheet that cannot be written, a dropped file that cannot be opened) end the event and
// reach the application's error handler, which shows the message.
//
// The controls and operations are public so that the dialogs and the tests reach them.

#include "app/GridLayout.h"
#include "app/uFrmLoadReport.h"
#include "audio/MediaPlayer.h"
#include "model/PlayerTable.h"
#include "model/MidiBinding.h"
#include "remote/OscCommand.h"

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QDragMoveEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QScrollArea;
class QScrollBar;
class QToolButton;

namespace vorn {

class TFlatBtn;
class TGlobalKeys;
class TLevelMeter;
class TMidiInput;
class TOscListener;
class TPortalShortcuts;
class TSheetAutosave;
class TWavePeaksPrecompute;

// The controls of one player tile.  The widgets are owned by the window through Qt's parent chain
// (Layout is the root of the tile and sits in GridLayout1); the media player is owned here.
struct TPlayerTile {
    QWidget* Layout = nullptr;        // 300 x 74 design, scaled to the grid's item size
    QWidget* RectBack = nullptr;      // background in the player's colour
    QWidget* RectProgress = nullptr;  // progress strip, aligned left
    QLineEdit* Edit = nullptr;        // name of the current file; takes dropped files
    QScrollBar* ScrollBar = nullptr;  // volume bar
    QToolButton* SpeedButton1 = nullptr;  // play / stop
    QToolButton* SpeedButton2 = nullptr;  // repeat
    QToolButton* SpeedButton3 = nullptr;  // solo
    QToolButton* SpeedButton4 = nullptr;  // fade-out
    QToolButton* SpeedButton5 = nullptr;  // properties
    std::unique_ptr<TMediaPlayer> MediaPlayer;
    QLabel* LbKey = nullptr;          // large translucent trigger-key text
    uint32_t LoopSeen = 0;            // the media player's loop count at the last tick
};

// Indexes of the tile pictures in TFrmMain::ImageList1.
enum TTileImage : int {
    BT_PLAY = 0,
    BT_STOP = 1,
    BT_REPEAT0 = 2,
    BT_REPEAT1 = 3,
    BT_SOLO0 = 4,
    BT_SOLO1 = 5,
    BT_FADEOUT0 = 6,
    BT_FADEOUT1 = 7,
    BT_PROPERTY = 8,
};
// The design size of a tile: the grid rule counts columns in it, and every tile scales its
// contents from it to the grid's item size.
constexpr double TileDesignWidth = 300.0;
constexpr double TileDesignHeight = 74.0;

constexpr int ImageListCount = 9;
// Resource names of the nine pictures, in index order.
extern const std::array<const char*, ImageListCount> ImageListNames;

// Brightness of a colour, 0.0 .. 1.0 (alpha does not count).
double ColorBrightness(TAlphaColor c);

// Tile controls shared by the play control and the playback tick (uFrmMainTiles.cpp).  The volume
// bar keeps a real value (0 .. its maximum) and runs ScrollBarChange when it changes, also when the
// program sets it; the progress strip is a fraction of the tile's width (0.0 .. 1.0).
void SetVolumeBar(QScrollBar* bar, double value);
double VolumeBarValue(const QScrollBar* bar);
void SetTileProgress(TPlayerTile& tile, double fraction);
double TileProgress(const TPlayerTile& tile);
// The ImageList1 index a tile button shows.
int TileButtonImage(const QToolButton* button);

// The player index a tile control carries in its "Tag" property; -1 when it has none.
int TagOf(const QObject* sender);
void SetTag(QObject* control, int index);

// One latch per key table index 1..101 (latch k-1 for index k): set while its key is known down.
constexpr int KeyLatchCount = 101;
extern std::array<bool, KeyLatchCount> KeyLatches;
void ClearKeyLatches();

// The sheet loaded at start and written at exit: beside the program or in the configuration folder
// (model/FileLocations.h), or the one named on the command line.  Tests may point it elsewhere; an
// empty name restores the default.
// fromCommandLine: the operator named it, so a missing file is said at start (the board's own sheet
// is simply missing before the first save).  The name is fixed once the window is made.
QString MainSheetFileName();
void SetMainSheetFileName(const QString& fileName, bool fromCommandLine = false);
bool MainSheetFromCommandLine();

// The grid rule: as many 300-wide columns as fit (at least one, else the rule does not apply and
// the grid keeps its size), item width = width / columns - 1, item height in the tile's 300 : 74
// proportion, as many rows as the tiles need.
struct TGridMetrics {
    bool valid = false;  // false when the width holds no 300-wide column
    int cols = 0;
    int rows = 0;
    double itemWidth = 0.0;
    double itemHeight = 0.0;
    double gridHeight = 0.0;
};
TGridMetrics GridRule(double gridWidth, int tileCount);

// The name Save writes to: ".lst" is appended unless the chosen name's extension already is ".lst"
// in any letter case ("show" -> "show.lst", "show.LST" stays, "a.lst.bak" -> "a.lst.bak.lst").
QString SoundListSaveName(const QString& chosen);

class TFrmMain : public QWidget {
    Q_OBJECT

public:
    // Runs FormCreate: sizes the window from SetupRec, builds SetupRec.PlayerMax tiles, loads the
    // sheet beside the program and starts the timers (key mode on).
    explicit TFrmMain(QWidget* parent = nullptr);
    // Runs FormDestroy: frees the tiles (every sound ends), writes the sheet beside the program and
    // stores the window size into SetupRec.
    ~TFrmMain() override;

    // --- the dialogs the window opens; the entry connects them, tests replace them -------------
    // Each returns true when the dialog was confirmed.  An empty hook counts as cancelled.
    std::function<bool()> SetupExecute;                          // setup dialog (Setup tile)
    std::function<bool(int index, TMediaTime duration)> PropertyExecute;  // property dialog
    std::function<bool()> AboutExecute;                          // about window (About tile)
    // The Open and Save dialogs: return the chosen file name, empty when cancelled.  By default
    // they run file dialogs for "Sound List File (*.lst)".
    std::function<QString()> OpenDialog1;
    std::function<QString()> SaveDialog1;

    // --- public methods for the property dialog (uFrmMainTiles.cpp) -----------------------------
    void ZAMBOPlayerUpdate(int Index);
    void ZAMBOPlayerFileNameSet(int Index);
    void ZAMBOPlayerPlayFromProperty(int Index);
    bool ZAMBOPlayerisPlay(int Index) const;

    // --- event handlers ---------------------------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void FlatBtn1Execute(QObject* Sender);  // Open
    void FlatBtn2Execute(QObject* Sender);  // Save
    void FlatBtn3Execute(QObject* Sender);  // Stop
    void FlatBtn4Execute(QObject* Sender);  // Key mode (uFrmMainKeys.cpp)
    void FlatBtn5Execute(QObject* Sender);  // Setup
    void FlatBtn6Execute(QObject* Sender);  // About
    void LbURLClick(QObject* Sender);
    void Timer1Timer();  // playback tick (uFrmMainTick.cpp)
    void Timer2Timer();  // key polling (uFrmMainKeys.cpp)
    void Timer3Timer();
    void TimerBannerTimer();
    // Tile handlers (uFrmMainTiles.cpp); Sender is the tile control that carries the player's Tag.
    void SpeedButton1Click(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void SpeedButton4Click(QObject* Sender);
    void SpeedButton5Click(QObject* Sender);
    void ScrollBarChange(QObject* Sender);
    // Drag and drop on a tile's name box: EditDragOver decides whether the drag is accepted,
    // EditDragDrop takes the dropped data.
    void EditDragOver(QObject* Sender, QDragMoveEvent* event);
    void EditDragDrop(QObject* Sender, const QMimeData* Data);

    // --- operations ---------------------------------------------------------------------------
    void PlayerTileCreate(int index);   // uFrmMainTiles.cpp
    void PlayerTileFree(TPlayerTile& tile);
    void PlayerTilesRebuild(int count);
    // What a click on tile `index`'s play button does: starts the player (stopping the others first
    // when it is solo) or stops it by the stop style; nothing for a tile without media.  The click,
    // the key trigger and the property dialog's Play all come here.
    void PlayerToggle(int index);
    void PlayerStart(int index);
    // Hands the player's range, repeat and fade-in to its media player; returns the start position.
    TMediaTime PlayerRangeSet(int index);
    // Opens the file that follows the current one of a playing list ahead, for a gapless step.
    void PlayerNextSet(int index);
    // Takes the step tile `index`'s media player made by itself into the next file of its list (the
    // player reports it within a few ms; every handler that acts on the tile takes it first): the
    // list's current file, the name box, the range and the file after it follow.  The volume bar
    // shows what the new file plays at, so a move made since the step is kept.  True when there was
    // a step to take.
    bool TileFollowStep(int index);
    void PlayerStopNow(int index);
    void PlayerStop(int index);
    // Stops every tile at once, without fades (no fade runs on afterwards).
    void PlayerPanic();

    // --- triggers from outside the window (uFrmMainRemote.cpp) -------------------------------------
    // True while a trigger may fire a tile: key mode is on and the property dialog is closed.  Key
    // presses, OSC and every other trigger share this gate.
    bool TriggersArmed() const;
    // Starts, restarts or stops the remote triggers as RemoteRec says; the outcome goes to
    // RemoteStatus and, when something cannot work, to LbRemote.
    void RemoteApply();
    // Carries out one OSC command on the GUI thread: the tile commands act like a key press (only
    // while TriggersArmed), Stop is the menu bar's Stop, Panic is PlayerPanic.  A tile that is not
    // shown, or a tile command while the triggers are not armed, is counted as ignored.
    void OscCommand(const TOscCommand& command);
    std::unique_ptr<TOscListener> Osc;
    // Carries out one MIDI message on the GUI thread.  Every message keeps the controllers' values
    // up to date (MidiTriggers); a Learn waiting in the property dialog takes the message first
    // (MidiLearn true: taken); else a trigger fires, like a key press and only while TriggersArmed,
    // every shown tile whose binding matches it.
    void MidiMessage(const TMidiEvent& event);
    std::unique_ptr<TMidiInput> Midi;
    TMidiTriggerState MidiTriggers;
    // The property dialog's Learn; the entry connects it.  Empty: no Learn.
    std::function<bool(const TMidiEvent& event)> MidiLearn;
    // Rebuilds RemoteStatus and LbRemote from what the remote triggers are doing now (also when the
    // MIDI input comes or goes).
    void RemoteStatusRefresh();
    QString RemoteStatus;  // one line on what the remote triggers are doing
    // Global keys: while RemoteRec.GlobalKeys is on and the triggers are armed, the trigger keys of
    // the shown tiles are grabbed from the whole display (TGlobalKeys), or on Wayland bound as the
    // desktop portal's global shortcuts (Portal, made at the first run to ask the portal early
    // what it offers); otherwise nothing is.  Run
    // when key mode, the property dialog or the settings change, and by every playback tick (which
    // catches keys changed in the tiles; it does nothing while the keys are the same).
    void GlobalKeysSync();
    // Why global keys cannot work here; empty when they can.
    QString GlobalKeysUnavailable() const;
    std::unique_ptr<TGlobalKeys> GlobalKeys;
    std::unique_ptr<TPortalShortcuts> Portal;
    QLabel* LbRemote = nullptr;
    void SoundListOpen(const QString& fileName);
    // Writes the sheet and the settings now, as the exit does, without closing anything: the last
    // chance when the display server goes away or the session ends.  Never throws.
    void SaveEverythingNow();
    // Start: takes the sheet's lock (a second board opens it read-only: title, notice, no MIDI),
    // loads it and says in the notice what the operator must know (a sheet named on the command
    // line that is missing, one that cannot be read).  (uFrmMainSheet.cpp)
    void SheetOpenAtStart();
    // Adds a line to the notice and shows it (once the window is up).  Lines stay for the run.
    void ShowSheetNote(const QString& note);

    // --- the sheet in the tiles (uFrmMainSheet.cpp) ------------------------------------------------
    // Refreshes every tile and loads its first file, tile by tile: a file that fails leaves its tile
    // without media and the others load.  A tile whose list is empty releases what its player held,
    // so it never plays a sound its name box does not show.  What will not play (files the sheet
    // names that were found nowhere, files that fail to open) is shown once in LoadReport.
    void PlayerTilesLoad();
    // Opens a file in tile `index`'s media player (the empty name unloads) and keeps the outcome
    // for the tile's name box.  A failure is rethrown after it was noted.
    void TileOpenFile(int index, const QString& fileName);
    // The media player went on to its next file by itself: the tile shows it as loaded.
    void TileFileFollowed(int index);
    // The tile's name box: the current file's name, or the name of the sheet's file that was not
    // found; an unavailable style with the reason as its tooltip when that file will not play.
    void TileNameRefresh(int index);
    // True while tile `index`'s name box shows the unavailable style.
    bool TileUnavailable(int index) const;
    // Shows the failures of a load in LoadReport once the window is up (closes it when none).
    void ShowLoadReport(const QList<TLoadFailure>& failures);
    // A sound that would not play, found while the board plays (a list's next file gone since the
    // load, a decoder that broke off, a trigger whose file cannot be opened): the tile shows it
    // unavailable with the reason, and the notice lists it with the time.  Never modal: the tick and
    // the triggers go on at once, so no fade or list elsewhere waits for the operator.
    void PlayFailure(int index, const QString& file, const QString& reason);
    TFrmLoadReport* LoadReport = nullptr;
    // Writes the sheet beside the program a moment after the player table changed (SheetAutosave.h);
    // runs from the end of FormCreate until FormDestroy.
    std::unique_ptr<TSheetAutosave> Autosave;
    // Computes the waveform peaks of the sheet's files into the cache in the background, so that the
    // property dialog finds them ready; from the start of FormCreate until FormDestroy.
    std::unique_ptr<TWavePeaksPrecompute> PeaksPrecompute;
    void QueueWaveformPeaks();
    QLabel* LbAutosave = nullptr;  // says so while the sheet cannot be written
    void UpdateAutosaveStatus();
    // The tiles' events on their own controls (drag and drop on the name box and the like) are
    // routed here first; true when the event was handled.  (uFrmMainTiles.cpp)
    bool TileEventFilter(QObject* watched, QEvent* event);

    // --- the window's controls and state ---------------------------------------------------------
    std::array<TPlayerTile, PlayerTableSize> ZAMBOPlayer;
    int ZAMBOPlayerCount = 0;

    QWidget* RectangleMenu = nullptr;
    QWidget* GridLayoutMenu0 = nullptr;
    QWidget* LayoutMenuR = nullptr;
    QWidget* LayoutMenuC = nullptr;
    TFlatBtn* FlatBtn1 = nullptr;
    TFlatBtn* FlatBtn2 = nullptr;
    TFlatBtn* FlatBtn3 = nullptr;
    TFlatBtn* FlatBtn4 = nullptr;
    TFlatBtn* FlatBtn5 = nullptr;
    TFlatBtn* FlatBtn6 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LbApp = nullptr;
    QLabel* LbURL = nullptr;
    QLabel* LbVersion = nullptr;
    QLabel* LbAudio = nullptr;  // says so while the sound runs without an output device
    TLevelMeter* LevelMeter1 = nullptr;  // the output's peak level, fed by the playback tick
    QWidget* LayoutBanner = nullptr;
    QLabel* ImBanner = nullptr;
    QWidget* Rectangle20 = nullptr;
    QScrollArea* VertScrollBox1 = nullptr;
    TGridLayout* GridLayout1 = nullptr;
    std::array<QIcon, ImageListCount> ImageList1;

    QTimer Timer1;       // 100 ms playback tick
    QTimer Timer2;       // 50 ms key polling, on while key mode is on
    QTimer Timer3;       // 500 ms, one shot: the delayed double resize
    QTimer TimerBanner;  // 19999 ms banner rotation
    QTimer TimerAudio;   // 1000 ms: refreshes LbAudio (a device may vanish or come back)
    void UpdateAudioStatus();

    // The width the grid rule works with: the scroll box's visible width.
    double GridWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ApplyJapaneseTexts();
    void PlaceMenuLabels();
    void GridPass();
    void ScheduleGridPass();
    // The tick's second pass for one tile: its progress strip and the end of its sound (may throw
    // when the file that follows cannot be opened).
    void TickEnd(int index);
    // The outcome of the last file opened in each tile's player: the file, and why it will not
    // play (empty when it opened).
    struct TTileOpen {
        QString File;
        QString Reason;
    };
    std::array<TTileOpen, PlayerTableSize> FTileOpen;
    bool FLoadReportPending = false;  // a load's failures wait for the window to be shown
    QList<TLoadFailure> FLoadFailures;  // of the last load
    QStringList FSheetNotes;            // what the board says about its sheet file
    bool FDestroyed = false;
    QString FOscHost;              // the address the OSC listener was started on
    QString FOscStatus;            // what RemoteApply found for OSC
    bool FOscProblem = false;      // ... and whether it is a failure the menu bar shows
    double FRuleWidth = -1.0;      // the width the grid rule last worked with
    int FFollowUpPasses = 0;       // grid passes run because only the scroll bar came or went
    bool FFollowUpPending = false;
};

}  // namespace vorn
