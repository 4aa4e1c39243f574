#include "Entry.h"

#include "app/uFrmMain.h"
#include "audio/AudioEngine.h"
#include "audio/MediaPlayer.h"
#include "branding/uBanner.h"
#include "branding/uFrmAbout.h"
#include "branding/uFrmSplash.h"
#include "controls/uFlatBtn.h"
#include "dialogs/SetupRec.h"
#include "dialogs/uFrmProperty.h"
#include "dialogs/uFrmSetup.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/ErrorHandler.h"
#include "remote/MidiInput.h"

#include <QApplication>
#include <QThread>

#include <memory>
#include <utility>

namespace vorn {

void ModuleStart()
{
    InitPlayerTable();
    InitKeyTable();
    flatbtn::InitOverlays();
    BannerIndex = -1;
    TMediaCodecManager::RegisterMediaCodecClass(QStringLiteral(".m4a"), QStringLiteral("m4a Files"));
}

namespace {
QString StartNotice;
}

QString TakeStartNotice()
{
    return std::exchange(StartNotice, QString());
}

void ModuleStartSettings()
{
    try {
        LoadSetup();
    } catch (...) {
        ResetSetupRec();
        ValidateSetupRec();
        // Said in the main window's notice once it is up: a message box here would hold the start.
        StartNotice = CurrentExceptionMessage();
    }
    // Before any player opens the output.
    AudioEngine().SetOutput(AudioSetupRec.OutputDevice, AudioSetupRec.BufferFrames);
    AudioEngine().SetPreviewOutput(AudioSetupRec.PreviewDevice);
}

int RunEntry(int splashMs, const TMainWindowObserver& observer)
{
    auto splash = std::make_unique<TFrmSplash>();
    splash->show();
    QCoreApplication::processEvents();

    // Created in this order; the main window first, so it is the one whose closing ends the program.
    auto frmMain = std::make_unique<TFrmMain>();
    // The dialogs are centred on the main window, which is their Qt parent; like the about window
    // they are destroyed explicitly before it.
    auto frmSetup = std::make_unique<TFrmSetup>(frmMain.get());
    frmMain->SetupExecute = [setup = frmSetup.get(), main = frmMain.get()] {
        setup->SetRemoteStatus(main->RemoteStatus);
        setup->SetGlobalKeysUnavailable(main->GlobalKeysUnavailable());
        return setup->Execute();
    };
    frmSetup->MidiPorts = [] { return TMidiInput::Ports(); };
    auto frmProperty = std::make_unique<TFrmProperty>(frmMain.get());
    TFrmMain* window = frmMain.get();
    frmProperty->MainWindow = {
        [window](int i) { window->ZAMBOPlayerFileNameSet(i); },
        [window](int i) { window->ZAMBOPlayerUpdate(i); },
        [window](int i) { window->ZAMBOPlayerPlayFromProperty(i); },
        [window](int i) { return window->ZAMBOPlayerisPlay(i); },
    };
    frmMain->PropertyExecute = [property = frmProperty.get()](int index, TMediaTime duration) {
        return property->Execute(index, duration);
    };
    frmMain->MidiLearn = [property = frmProperty.get()](const TMidiEvent& event) { return property->MidiOffer(event); };
    // The about window is centred on the main window, which owns it as a Qt parent; it is destroyed
    // explicitly before the main window below.
    auto frmAbout = std::make_unique<TFrmAbout>(frmMain.get());
    frmMain->AboutExecute = [about = frmAbout.get()] { return about->Execute(); };

    if (splashMs > 0)
        QThread::msleep(static_cast<unsigned long>(splashMs));
    splash->close();
    splash.reset();

    frmMain->show();
    if (observer)
        observer(*frmMain);
    const int rc = QApplication::exec();

    frmMain->AboutExecute = nullptr;
    frmMain->SetupExecute = nullptr;
    frmMain->PropertyExecute = nullptr;
    frmMain->MidiLearn = nullptr;
    frmAbout.reset();
    frmProperty.reset();
    frmSetup.reset();
    frmMain.reset();  // FormDestroy: every sound ends, the sheet is saved, the size is stored
    return rc;
}

void ModuleEnd()
{
    try {
        if (const QString notice = SaveSetup(); !notice.isEmpty())
            ShowErrorMessage(notice);
    } catch (...) {
        HandleCurrentException();
    }
    flatbtn::FreeOverlays();
}

}  // namespace vorn
