#pragma once
// TFrmProperty: the modal property dialog of one player, opened from a tile's property button.
//
// The dialog never edits the player table while the user works.  It keeps two records:
//   EZAMBOPlayerRec  the entry copy: the player's record at opening or at the last Update; Restore
//                    returns the controls to it;
//   DZAMBOPlayerRec  the working copy: read from the controls at every change event and compared with
//                    the entry copy to enable Update, Restore and OK.
// Only Update and OK write the controls into PlayerTable[DIndex].  Adding or removing files is no
// change event by itself; the working copy catches up at the next one.
//
// Besides editing it previews sounds on a media player of its own (Test: the selected file; Range
// Test: the play range of a single file), stopped by a 100 ms timer at the end and heard on the
// preview device (the operator's headphones, when one is chosen in Setup), and starts or stops the
// tile's own player through the main window.
//
// Everything runs on the GUI thread.  Errors of the media players (a missing file with a known
// extension) are not caught: they end the handler that assigned the file and reach the application's
// error handler.

#include "audio/MediaPlayer.h"
#include "model/MidiBinding.h"
#include "model/PlayerTable.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPushButton;

namespace vorn {

class TComboColorBox;
class TComboTrackBar;
class TWaveformStrip;

// What the dialog asks of the main window, always for the player being edited.  The entry connects
// these to the main window's methods of the same names; empty ones do nothing (isPlay: false).
struct TPropertyMainWindow {
    // Loads the first file of the player table's record into the tile's media player (a sound the
    // tile plays stops).
    std::function<void(int Index)> ZAMBOPlayerFileNameSet;
    // Refreshes the tile from the player table.
    std::function<void(int Index)> ZAMBOPlayerUpdate;
    // What a click on the tile's play button does: start with the table's settings, or stop.
    std::function<void(int Index)> ZAMBOPlayerPlayFromProperty;
    // True while the tile's media player plays.
    std::function<bool(int Index)> ZAMBOPlayerisPlay;
};

// The file dialog of Browse; "MP3 File " keeps its trailing blank.
extern const QString PropertyOpenDialogFilter;

class TFrmProperty : public QDialog {
    Q_OBJECT

public:
    // Runs FormCreate: the key list gets the 102 key texts (the key table must be filled), the
    // Japanese texts go in place when the interface language is Japanese.
    explicit TFrmProperty(QWidget* parent = nullptr);
    ~TFrmProperty() override;

    // Edits player Index (0 .. 63); ADuration is the duration of the media loaded in that tile (0 when
    // none), the maximum of both range boxes.  True when closed with OK.  The timer, DIndex and the
    // preview are reset however the dialog ends, also when OK's update throws.
    bool Execute(int Index, TMediaTime ADuration);

    // Reads the controls into a record (nothing is validated).  A non-empty list makes FileCurr 0 and
    // reloads the tile's first file from the player table, whichever record is filled.
    void ZAMBOPlayerRecUpdate(TZAMBOPlayerRec& AZAMBOPlayerRec);
    // Shows a record in the controls without running the change event.  The range maxima stay.
    void ZAMBOPlayerRecRestore(const TZAMBOPlayerRec& AZAMBOPlayerRec);

    TPropertyMainWindow MainWindow;
    // Browse's file dialog: returns the chosen files in order, empty when cancelled.  By default a
    // file dialog with PropertyOpenDialogFilter; tests replace it.
    std::function<QStringList()> OpenDialog1;

    // --- event handlers ---------------------------------------------------------------------------
    void FormCreate();
    void ListBox1Change();
    // Files dropped on the list: appended in order (no filter, duplicates kept); none: no change.
    void ListBox1DragDrop(const QMimeData* Data);
    void Button1Click();  // Browse
    void Button9Click();  // Clear: empties the list, nothing else
    void ParamChange();
    void Timer1Timer();
    void AcUpdateExecute();
    void AcRestoreExecute();
    void AcPlayExecute();
    void AcTestExecute();
    void AcTestRangeExecute();
    void AcClearExecute();
    void AcPlayUpdate();
    void AcTestUpdate();
    void AcTestRangeUpdate();
    // The action-update cycle: the three update handlers.  Runs whenever the event loop is about to
    // wait while the dialog is open, and on every timer tick.
    void UpdateActions();
    // A MIDI message offered by the main window: while Learn is down it becomes the binding shown in
    // the MIDI field, Learn comes up, and the message is taken (true).  Otherwise it is not taken.
    bool MidiOffer(const TMidiEvent& event);

    // --- state --------------------------------------------------------------------------------------
    bool CanZAMBOPlayerRecUpdate = true;
    int DIndex = -1;
    bool isTestRange = false;
    TZAMBOPlayerRec EZAMBOPlayerRec;
    TZAMBOPlayerRec DZAMBOPlayerRec;
    bool DisStartFromTop = false;

    // --- controls -----------------------------------------------------------------------------------
    QLabel* Label4 = nullptr;                 // "Key:"
    QComboBox* ComboBox1 = nullptr;           // trigger key; item index = Key
    QLabel* LabelMidi = nullptr;              // "MIDI:"
    // The MIDI binding as its text ("note 1 60", "cc 0 20"); typed, learned, or erased to unbind.  A
    // text that is no binding leaves the player unbound and is marked.
    QLineEdit* EditMidi = nullptr;
    QPushButton* ButtonLearn = nullptr;       // checkable: the next MIDI message binds
    TComboColorBox* ComboColorBox1 = nullptr;
    QPushButton* Button1 = nullptr;           // Browse
    QPushButton* Button9 = nullptr;           // Clear
    QLabel* Label5 = nullptr;                 // title of the selected file
    QListWidget* ListBox1 = nullptr;          // full paths
    QPushButton* Button2 = nullptr;           // AcPlay
    QPushButton* Button3 = nullptr;           // AcTest
    QPushButton* Button7 = nullptr;           // AcTestRange
    QCheckBox* CheckBox1 = nullptr;           // Repeat
    QCheckBox* CheckBox2 = nullptr;           // Fade In
    QCheckBox* CheckBox3 = nullptr;           // Fade Out
    QCheckBox* CheckBox4 = nullptr;           // Stop Other Sounds
    QLabel* Label1 = nullptr;                 // "Play Range:"
    TComboTrackBar* ComboTrackBar1 = nullptr; // range start, media time
    QLabel* Label3 = nullptr;                 // "-"
    TComboTrackBar* ComboTrackBar2 = nullptr; // range end, media time
    QLabel* Label2 = nullptr;                 // "Volume:"
    TComboTrackBar* ComboTrackBar3 = nullptr; // volume 0 .. 100
    // The selected file's waveform between the check boxes and the range boxes: the range and the
    // preview position drawn on it; clicks and drags set the range (left: start, right: end).
    TWaveformStrip* Waveform1 = nullptr;
    QPushButton* Button6 = nullptr;           // AcRestore
    QPushButton* Button10 = nullptr;          // AcClear
    QPushButton* Button8 = nullptr;           // AcUpdate
    QPushButton* Button4 = nullptr;           // OK
    QPushButton* Button5 = nullptr;           // Cancel

    QAction* AcUpdate = nullptr;
    QAction* AcRestore = nullptr;
    QAction* AcPlay = nullptr;
    QAction* AcTest = nullptr;
    QAction* AcTestRange = nullptr;
    QAction* AcClear = nullptr;

    std::unique_ptr<TMediaPlayer> MediaPlayer1;  // the preview
    QTimer Timer1;                               // 100 ms, on while the dialog is open

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlayTest();
    void StopTest();
    void FileListChange();
    // The strip shows the selected file, and the range boxes' range where they apply.
    void SyncWaveform();
    void SetListEntries(const QStringList& files);
    QStringList ListEntries() const;
    int SelectedRow() const;  // the selected entry, -1 when none is (whatever row is current)
    float PreviewVolume() const;

    // Each control keeps its distances to the anchored edges of the client area when it is resized.
    struct TAnchored {
        QWidget* control;
        QRect design;
        bool left, top, right, bottom;
    };
    QWidget* Place(QWidget* control, int x, int y, int w, int h, bool left, bool top, bool right, bool bottom);
    std::vector<TAnchored> FAnchored;
    QMetaObject::Connection FIdleConnection;
};

}  // namespace vorn
