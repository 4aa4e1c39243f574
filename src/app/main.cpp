// Program entry: module start, the main window, the event loop, module end.

#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "model/uMWUtils.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include <exception>

using namespace vorn;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    InitPlayerTable();
    InitKeyTable();
    try {
        LoadSetup();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("VORN"), QString::fromUtf8(e.what()));
    }
    int rc = 0;
    {
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("VORN - Simple Sound Player"));
        window.resize(qRound(SetupRec.Width), qRound(SetupRec.Height));
        try {
            LoadSoundList(ProgramSidePath(QStringLiteral(".lst")));
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, QStringLiteral("VORN"), QString::fromUtf8(e.what()));
        }
        window.show();
        rc = app.exec();
        try {
            SaveSoundList(ProgramSidePath(QStringLiteral(".lst")));
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, QStringLiteral("VORN"), QString::fromUtf8(e.what()));
        }
        SetupRec.Width = static_cast<float>(window.width());
        SetupRec.Height = static_cast<float>(window.height());
    }
    try {
        SaveSetup();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("VORN"), QString::fromUtf8(e.what()));
    }
    return rc;
}
