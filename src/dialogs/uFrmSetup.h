#pragma once
// TFrmSetup: the modal setup dialog of the main window's Setup tile.  It edits three of the settings
// in SetupRec: the number of player tiles, the fade length and the stop-all style.  It keeps no state
// of its own: every opening starts from SetupRec, so nothing typed before a Cancel survives.  OK
// stores the three values and writes the settings file (SaveSetup, which clamps the record and keeps
// the window size as it is in SetupRec); Cancel and the close box change nothing.
//
// Below those controls, where the sound goes (AudioSetupRec): the output device ("System default"
// first, then the devices the sound system lists; a stored device that is not there stays in the list,
// marked), the preview device of the property dialog's Test (the same list, but "Same as output" first: the
// empty name previews on the output device) and the buffer size with its latency.
// OK stores them with the rest and moves the outputs (TAudioEngine::SetOutput, SetPreviewOutput); the
// sounds that play go on.
// Below them, the group "Remote" edits the OSC settings of RemoteRec (the triggers from outside the
// window): the OSC port and address, the MIDI input (the ports present are offered, any part of a
// name may be typed) and the global keys, whose box is disabled with the reason where they cannot
// work; OK stores them with the rest.

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vorn {

class TComboTrackBar;

class TFrmSetup : public QDialog {
    Q_OBJECT

public:
    // Runs FormCreate: the Japanese texts go in place when the interface language is Japanese.
    explicit TFrmSetup(QWidget* parent = nullptr);

    // Shows the dialog modally; true when it was closed with OK.  A settings file that cannot be
    // written throws EFileError after SetupRec took the new values.
    bool Execute();

    void FormCreate();

    QLabel* Label1 = nullptr;
    TComboTrackBar* ComboTrackBar1 = nullptr;  // PlayerMax, 1 .. 64
    QLabel* Label2 = nullptr;
    TComboTrackBar* ComboTrackBar2 = nullptr;  // FadeCount, 1 .. 1000
    QLabel* Label3 = nullptr;
    QComboBox* ComboBox1 = nullptr;            // StopStyle
    QPushButton* Button1 = nullptr;            // OK
    QPushButton* Button2 = nullptr;            // Cancel
    QLabel* Label4 = nullptr;
    QComboBox* ComboBox2 = nullptr;            // output device; item data: the name ("" = default)
    QLabel* Label5 = nullptr;
    QComboBox* ComboBox3 = nullptr;            // buffer size; item data: frames
    QLabel* Label6 = nullptr;
    QComboBox* ComboBox4 = nullptr;            // preview device; item data: the name ("" = as the output)

    // The output devices to offer; by default what the audio engine lists.  Tests replace it.
    std::function<QStringList()> DeviceNames;
    // Applies the output settings of AudioSetupRec after OK; by default TAudioEngine::SetOutput and
    // SetPreviewOutput.
    std::function<void()> ApplyAudio;

    QGroupBox* GroupRemote = nullptr;
    QLabel* LabelOscPort = nullptr;
    QSpinBox* SpinOscPort = nullptr;           // RemoteRec.OscPort, 0 (off) .. 65535
    QLabel* LabelOscHost = nullptr;
    QLineEdit* EditOscHost = nullptr;          // RemoteRec.OscHost
    QLabel* LabelMidiIn = nullptr;
    QComboBox* ComboMidiIn = nullptr;          // RemoteRec.MidiIn: editable; item 0 "(off)" is empty
    QCheckBox* CheckGlobalKeys = nullptr;      // RemoteRec.GlobalKeys
    QLabel* LabelRemoteStatus = nullptr;       // what the remote triggers are doing now

    // The MIDI input ports to offer; none by default.  The entry connects the MIDI input's list.
    std::function<QStringList()> MidiPorts;
    // Why trigger keys cannot work while another window is active here; empty when they can.  A
    // reason disables the box (its value is kept) and is its tooltip.
    void SetGlobalKeysUnavailable(const QString& reason);

    // Tells the dialog what the remote triggers are doing (a port in use, global keys impossible
    // here); the main window sets it, the dialog shows it under the group.
    void SetRemoteStatus(const QString& text);

private:
    void ShowRemoteStatus();
    QString FRemoteStatus;
    QString FGlobalKeysUnavailable;
};

}  // namespace vorn
