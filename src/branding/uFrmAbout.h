#pragma once
// The about window: the splash picture with the program's version over it and an OK button.  It is
// created once at start-up and reused for every showing.

#include <QDialog>

class QLabel;
class QPushButton;

namespace vorn {

class TFrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TFrmAbout(QWidget* parent = nullptr);

    void FormCreate();
    // Shows the window modally; true when it was closed with OK, false otherwise (window closed).
    bool Execute();

    QLabel* Image1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* LbVersion = nullptr;
};

}  // namespace vorn
