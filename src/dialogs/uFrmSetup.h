#pragma once
// TFrmSetup: the modal setup dialog of the main window's Setup tile.  It edits three of the settings
// in SetupRec: the number of player tiles, the fade length and the stop-all style.  It keeps no state
// of its own: every opening starts from SetupRec, so nothing typed before a Cancel survives.  OK
// stores the three values and writes the settings file (SaveSetup, which clamps the record and keeps
// the window size as it is in SetupRec); Cancel and the close box change nothing.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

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
};

}  // namespace vorn
