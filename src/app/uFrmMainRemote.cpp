// Triggers from outside the window.  An OSC command arrives on the GUI thread (the listener's signal
// is queued) and takes the key press's way into the play control: the same gate (TriggersArmed:
// key mode on, property dialog closed) and the same PlayerToggle, so solo, the stop style and the
// dialog's pause behave as for a key.

#include "app/uFrmMain.h"

#include "controls/uFlatBtn.h"
#include "dialogs/RemoteRec.h"
#include "remote/OscListener.h"

#include <QLabel>

namespace vorn {

void TFrmMain::RemoteApply()
{
    if (!Osc) {
        Osc = std::make_unique<TOscListener>();
        connect(Osc.get(), &TOscListener::Command, this, [this](TOscCommand command) { OscCommand(command); });
    }
    QStringList problems;
    QStringList status;
    if (RemoteRec.OscPort == 0) {
        Osc->Stop();
        status << tr("OSC off");
    } else if (Osc->Listening() && Osc->Port() == RemoteRec.OscPort && FOscHost == RemoteRec.OscHost) {
        status << tr("OSC on %1:%2").arg(RemoteRec.OscHost).arg(Osc->Port());
    } else if (Osc->Start(RemoteRec.OscHost, RemoteRec.OscPort)) {
        FOscHost = RemoteRec.OscHost;
        status << tr("OSC on %1:%2").arg(RemoteRec.OscHost).arg(Osc->Port());
    } else {
        problems << Osc->Error();
        status << Osc->Error();
    }
    RemoteStatus = status.join(QStringLiteral("; "));
    LbRemote->setText(problems.join(QStringLiteral("; ")));
    LbRemote->setToolTip(LbRemote->text());
    LbRemote->setVisible(!problems.isEmpty());
}

void TFrmMain::OscCommand(const TOscCommand& command)
{
    if (FDestroyed)
        return;
    const bool tileCommand = command.Kind == TOscKind::TileToggle || command.Kind == TOscKind::TilePlay ||
                             command.Kind == TOscKind::TileStop;
    if (tileCommand && (command.Tile < 0 || command.Tile >= ZAMBOPlayerCount || !TriggersArmed())) {
        if (Osc)
            Osc->CountIgnored();
        return;
    }
    switch (command.Kind) {
    case TOscKind::TileToggle:
        PlayerToggle(command.Tile);
        break;
    case TOscKind::TilePlay:
        if (!ZAMBOPlayerisPlay(command.Tile))
            PlayerToggle(command.Tile);
        break;
    case TOscKind::TileStop:
        PlayerStop(command.Tile);
        break;
    case TOscKind::StopAll:
        FlatBtn3Execute(FlatBtn3);
        break;
    case TOscKind::Panic:
        PlayerPanic();
        break;
    case TOscKind::None:
        break;
    }
}

}  // namespace vorn
