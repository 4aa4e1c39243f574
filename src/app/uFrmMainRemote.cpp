// Triggers from outside the window.  An OSC command or a MIDI message arrives on the GUI thread (the
// listeners' signals are queued) and takes the key press's way into the play control: the same gate
// (TriggersArmed: key mode on, property dialog closed) and the same PlayerToggle, so solo, the stop
// style and the dialog's pause behave as for a key.

#include "app/uFrmMain.h"

#include "app/SheetAutosave.h"

#include "controls/uFlatBtn.h"
#include "dialogs/RemoteRec.h"
#include "model/KeyTable.h"
#include "platform/GlobalKeys.h"
#include "platform/PortalShortcuts.h"
#include "remote/MidiInput.h"
#include "remote/OscListener.h"

#include <QLabel>

#include <map>
#include <set>

namespace vorn {

void TFrmMain::RemoteApply()
{
    if (!Osc) {
        Osc = std::make_unique<TOscListener>();
        connect(Osc.get(), &TOscListener::Command, this, [this](TOscCommand command) { OscCommand(command); });
    }
    FOscProblem = false;
    if (RemoteRec.OscPort == 0) {
        Osc->Stop();
        FOscStatus = tr("OSC off");
    } else if (Osc->Listening() && Osc->Port() == RemoteRec.OscPort && FOscHost == RemoteRec.OscHost) {
        FOscStatus = tr("OSC on %1:%2").arg(RemoteRec.OscHost).arg(Osc->Port());
    } else if (Osc->Start(RemoteRec.OscHost, RemoteRec.OscPort)) {
        FOscHost = RemoteRec.OscHost;
        FOscStatus = tr("OSC on %1:%2").arg(RemoteRec.OscHost).arg(Osc->Port());
    } else {
        FOscStatus = Osc->Error();
        FOscProblem = true;
    }

    if (!Midi) {
        Midi = std::make_unique<TMidiInput>();
        connect(Midi.get(), &TMidiInput::Message, this, [this](TMidiEvent event) { MidiMessage(event); });
        connect(Midi.get(), &TMidiInput::StateChanged, this, [this] { RemoteStatusRefresh(); });
    }
    // A second board on the same sheet would fire every cue a second time from the same port.
    if (RemoteRec.MidiIn.isEmpty() || (Autosave && Autosave->ReadOnly()))
        Midi->Stop();
    else if (!Midi->Running() || Midi->Name() != RemoteRec.MidiIn)
        Midi->Start(RemoteRec.MidiIn);
    // The settings applied anew: shortcuts the desktop refused are asked for once more, and a
    // portal that was missing is looked for again.
    if (Portal)
        Portal->Retry();
    GlobalKeysSync();
    RemoteStatusRefresh();
}

QString TFrmMain::GlobalKeysUnavailable() const
{
    if (TPortalShortcuts::Chosen())
        return Portal ? Portal->Unavailable() : QString();
    return TGlobalKeys::Unavailable();
}

void TFrmMain::GlobalKeysSync()
{
    std::set<uint8_t> codes;
    // code -> the tile it fires (a key bound to several tiles fires the first of them)
    std::map<uint8_t, int> tiles;
    if (RemoteRec.GlobalKeys && TriggersArmed() && !FDestroyed) {
        for (int i = 0; i < ZAMBOPlayerCount; ++i) {
            const int k = PlayerTable[i].Key;
            if (k > 0 && k < KeyTableSize) {
                codes.insert(KeyTable[k].code);
                tiles.emplace(KeyTable[k].code, i);
            }
        }
    }
    if (TPortalShortcuts::Chosen()) {
        if (FDestroyed)
            return;
        if (!Portal) {
            Portal = std::make_unique<TPortalShortcuts>();
            connect(Portal.get(), &TPortalShortcuts::Changed, this, [this] {
                if (LbRemote)
                    RemoteStatusRefresh();
            });
        }
        // The text the desktop shows for each shortcut: "Tile 3 (key F1)".
        std::map<uint8_t, QString> shortcuts;
        for (const auto& [code, tile] : tiles) {
            QString key;
            for (int k = 1; k < KeyTableSize; ++k)
                if (KeyTable[k].code == code) {
                    key = KeyTable[k].text;
                    break;
                }
            shortcuts[code] = tr("Tile %1 (key %2)").arg(tile + 1).arg(key);
        }
        Portal->SetShortcuts(shortcuts);
        return;
    }
    if (!GlobalKeys) {
        if (codes.empty() || !TGlobalKeys::Unavailable().isEmpty())
            return;
        GlobalKeys = std::make_unique<TGlobalKeys>();
    }
    const std::set<uint8_t> refused = GlobalKeys->Refused();
    GlobalKeys->SetCodes(codes);
    if (GlobalKeys->Refused() != refused && LbRemote)
        RemoteStatusRefresh();
}

void TFrmMain::RemoteStatusRefresh()
{
    QStringList problems;
    QStringList status;
    status << FOscStatus;
    if (FOscProblem)
        problems << FOscStatus;
    if (Midi) {
        switch (Midi->State()) {
        case TMidiInput::TState::Off:  // not said: the status names what is switched on
            break;
        case TMidiInput::TState::Open:
            status << tr("MIDI from %1").arg(Midi->OpenPort());
            break;
        case TMidiInput::TState::Waiting:
            status << tr("MIDI input \"%1\" not found").arg(Midi->Name());
            problems << status.back();
            break;
        case TMidiInput::TState::NoSystem:
            status << tr("MIDI: neither the ALSA sequencer nor a JACK server is running");
            problems << status.back();
            break;
        }
    }
    if (RemoteRec.GlobalKeys && TPortalShortcuts::Chosen()) {
        const QString unavailable = Portal ? Portal->Unavailable() : QString();
        if (!unavailable.isEmpty()) {
            status << tr("global keys: %1").arg(unavailable);
        } else if (Portal && !Portal->Problem().isEmpty()) {
            status << tr("global keys: %1").arg(Portal->Problem());
            problems << status.back();
        } else if (!Portal || !Portal->Probed() || Portal->Busy()) {
            status << tr("global keys: waiting for the desktop portal");
        } else {
            status << tr("global keys on (desktop portal)");
        }
    } else if (RemoteRec.GlobalKeys) {
        const QString unavailable = TGlobalKeys::Unavailable();
        if (!unavailable.isEmpty()) {
            status << tr("global keys: %1").arg(unavailable);
        } else if (GlobalKeys && !GlobalKeys->Refused().empty()) {
            QStringList names;
            for (const uint8_t code : GlobalKeys->Refused())
                for (int k = 1; k < KeyTableSize; ++k)
                    if (KeyTable[k].code == code) {
                        names << KeyTable[k].text;
                        break;
                    }
            status << tr("global keys taken by another program: %1").arg(names.join(QStringLiteral(", ")));
            problems << status.back();
        } else {
            status << tr("global keys on");
        }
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

void TFrmMain::MidiMessage(const TMidiEvent& event)
{
    if (FDestroyed)
        return;
    const bool trigger = MidiTriggers.Take(event);
    if (MidiLearn && MidiLearn(event))
        return;
    if (!trigger || !TriggersArmed())
        return;
    // ZAMBOPlayerCount is read at every turn, as the key poll does.
    for (int i = 0; i < ZAMBOPlayerCount; ++i)
        if (MidiBindingMatches(PlayerTable[i].Midi, event))
            PlayerToggle(i);
}

}  // namespace vorn
