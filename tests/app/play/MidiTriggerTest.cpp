// MIDI in on the real main window, through a JACK server of the test's own (the dummy backend, no
// sound card): a sender of the test's own offers an output port, the board's input finds it by a
// part of its name, and the tiles' media players show what the messages did.

#include "JackServer.h"
#include "PlayFixture.h"

#include "controls/uFlatBtn.h"
#include "dialogs/RemoteRec.h"
#include "dialogs/uFrmProperty.h"
#include "model/PlayerTable.h"
#include "remote/MidiInput.h"

#include <RtMidi.h>

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace vorn;
using namespace vorn::test;

namespace {

// The other end: a program with a MIDI output port on JACK.
class TSender {
public:
    explicit TSender(const std::string& port)
    {
        FOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "vorn-test-sender");
        FOut->openVirtualPort(port);
    }
    void Send(uint8_t a, uint8_t b, uint8_t c)
    {
        const unsigned char m[3] = {a, b, c};
        FOut->sendMessage(m, 3);
    }

private:
    std::unique_ptr<RtMidiOut> FOut;
};

std::unique_ptr<TJackServer> Jack;
QString JackMissing;

class MidiTrigger : public PlayFixture {
protected:
    static void SetUpTestSuite()
    {
        Jack = std::make_unique<TJackServer>();
        if (!Jack->Start(JackMissing))
            Jack.reset();
        TMidiInput::PollMs = 50;
    }
    static void TearDownTestSuite()
    {
        Jack.reset();
        TMidiInput::PollMs = 1000;
    }
    void SetUp() override
    {
        if (!Jack)
            GTEST_SKIP() << "no JACK server for the MIDI tests: " << JackMissing.toStdString();
        PlayFixture::SetUp();
    }
    void TearDown() override
    {
        if (Form && Form->Midi)
            Form->Midi->Stop();
        Sender.reset();
        PlayFixture::TearDown();
    }

    // A window with `tiles` tiles holding a long tone each, listening to the sender's port (named by
    // a part of its name, in other letter case).
    void MakeBoard(int tiles)
    {
        Sender = std::make_unique<TSender>("Cue Pads");
        MakeForm(tiles, 10, 0);
        for (int i = 0; i < tiles; ++i)
            Load(i, {Tone(QStringLiteral("m%1.wav").arg(i), 30.0)});
        RemoteRec.MidiIn = QStringLiteral("cue pads");
        Form->RemoteApply();
        // Open, and the window has heard of it (a queued signal).
        ASSERT_TRUE(WaitFor([this] { return Form->RemoteStatus.contains(QStringLiteral("MIDI from")); }))
            << Form->RemoteStatus.toStdString();
        EXPECT_EQ(Form->Midi->State(), TMidiInput::TState::Open);
        EXPECT_TRUE(Form->Midi->OpenPort().endsWith(QStringLiteral("Cue Pads"))) << Form->Midi->OpenPort().toStdString();
        Connected();
    }
    // The connection to a port just opened takes hold at one of the server's next cycles; what is
    // sent before is lost, as on any MIDI cable not yet plugged in.  A message no test binds is
    // sent until one arrives.
    void Connected()
    {
        const uint64_t before = Form->Midi->Received();
        ASSERT_TRUE(WaitFor([&] {
            Sender->Send(0xB0 | 15, 127, 0);
            QTest::qWait(10);
            return Form->Midi->Received() > before;
        }));
        QTest::qWait(20);  // any second copy in flight arrives too
        QCoreApplication::processEvents();
    }
    // Sends one message and waits until the input has it and the GUI thread has run what it posted.
    // A JACK cycle that ran late on a busy machine (an xrun) loses what it carried, as it would from
    // a real controller; a message not there after a second is sent again.
    void Send(uint8_t a, uint8_t b, uint8_t c)
    {
        const uint64_t before = Form->Midi->Received();
        bool arrived = false;
        for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
            Sender->Send(a, b, c);
            arrived = WaitFor([&] { return Form->Midi->Received() > before; }, 1000);
        }
        ASSERT_TRUE(arrived) << "message " << std::hex << int(a) << ' ' << int(b) << ' ' << int(c) << " not received";
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<TSender> Sender;
};

}  // namespace

TEST_F(MidiTrigger, NotesAndControllersFireTheirTilesOnTheirChannels)
{
    MakeBoard(4);
    PlayerTable[0].Midi = {TMidiKind::Note, 1, 60};
    PlayerTable[1].Midi = {TMidiKind::Controller, 0, 20};
    PlayerTable[2].Midi = {TMidiKind::Note, 2, 60};
    PlayerTable[3].Midi = {TMidiKind::Note, 0, 62};
    auto playing = [this] {
        QString s;
        for (int i = 0; i < 4; ++i)
            s += Playing(i) ? u'1' : u'0';
        return s;
    };
    // Each step: the message, and which tiles play after it.
    struct Step {
        const char* what;
        uint8_t a, b, c;
        const char* after;
    };
    const Step steps[] = {
        {"note 60 on channel 1", 0x90, 60, 100, "1000"},
        {"its note-off", 0x80, 60, 0, "1000"},
        {"note 60 on channel 3: no tile listens there", 0x92, 60, 100, "1000"},
        {"note 60 on channel 2", 0x91, 60, 100, "1010"},
        {"note 60 on channel 1 again stops its tile", 0x90, 60, 1, "0010"},
        {"a note-on of velocity 0 is a note-off", 0x90, 60, 0, "0010"},
        {"note 62 on any channel (16)", 0x9F, 62, 64, "0011"},
        {"controller 20 at 63", 0xB4, 20, 63, "0011"},
        {"controller 20 to 64 crosses", 0xB4, 20, 64, "0111"},
        {"controller 20 to 100 does not cross again", 0xB4, 20, 100, "0111"},
        {"controller 20 to 127", 0xB4, 20, 127, "0111"},
        {"controller 20 of another channel crosses on its own", 0xB5, 20, 127, "0011"},
        {"controller 21", 0xB4, 21, 127, "0011"},
        {"controller 20 down to 10", 0xB4, 20, 10, "0011"},
        {"controller 20 up again", 0xB4, 20, 90, "0111"},
        {"pitch bend", 0xE0, 60, 60, "0111"},
    };
    for (const Step& s : steps) {
        Send(s.a, s.b, s.c);
        EXPECT_EQ(playing(), QString::fromLatin1(s.after)) << s.what;
    }
    EXPECT_GT(TailLevel(Render(20)), 0.1);  // what plays sounds in the output
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(MidiTrigger, MessagesWaitLikeKeysWhileKeyModeIsOffButControllersAreFollowed)
{
    MakeBoard(2);
    PlayerTable[0].Midi = {TMidiKind::Note, 0, 60};
    PlayerTable[1].Midi = {TMidiKind::Controller, 1, 7};
    Form->FlatBtn4Execute(Form->FlatBtn4);  // key mode off
    ASSERT_FALSE(Form->TriggersArmed());
    Send(0x90, 60, 100);
    Send(0xB0, 7, 127);  // crosses while off: fires nothing, but the controller is high now
    EXPECT_FALSE(Playing(0));
    EXPECT_FALSE(Playing(1));
    Form->FlatBtn4Execute(Form->FlatBtn4);  // on again
    Send(0xB0, 7, 120);  // still high: no crossing
    EXPECT_FALSE(Playing(1));
    Send(0xB0, 7, 0);
    Send(0xB0, 7, 127);
    EXPECT_TRUE(Playing(1));
    Send(0x90, 60, 100);
    EXPECT_TRUE(Playing(0));
}

TEST_F(MidiTrigger, LearnInThePropertyDialogBindsTheNextMessageAndTheDialogPausesTheTriggers)
{
    MakeBoard(2);
    TFrmProperty property(Form.get());
    property.MainWindow.ZAMBOPlayerUpdate = [this](int i) { Form->ZAMBOPlayerUpdate(i); };
    Form->MidiLearn = [&property](const TMidiEvent& e) { return property.MidiOffer(e); };
    PlayerTable[0].Midi = {TMidiKind::Note, 0, 60};
    bool firedInDialog = true;
    QString learned;
    bool learnUp = false;
    Form->PropertyExecute = [&](int index, TMediaTime duration) {
        QTimer::singleShot(0, &property, [&] {
            // A bound note does not fire while the dialog is open, Learn or not.
            Send(0x90, 60, 100);
            firedInDialog = Playing(0);
            property.ButtonLearn->click();
            // A note-off is nothing to learn; the controller after it is.
            Send(0x80, 61, 0);
            EXPECT_TRUE(property.ButtonLearn->isChecked());
            Send(0xB2, 33, 5);
            learned = property.EditMidi->text();
            learnUp = !property.ButtonLearn->isChecked();
            // Learn is up again: the next message is not taken.
            Send(0x93, 70, 100);
            EXPECT_EQ(property.EditMidi->text(), learned);
            property.Button4->click();  // OK
        });
        return property.Execute(index, duration);
    };
    Form->SpeedButton5Click(Tile(1).SpeedButton5);
    EXPECT_FALSE(firedInDialog);
    EXPECT_EQ(learned, QStringLiteral("cc 3 33"));
    EXPECT_TRUE(learnUp);
    EXPECT_EQ(PlayerTable[1].Midi, (TMidiBinding{TMidiKind::Controller, 3, 33}));
    EXPECT_FALSE(Playing(1));

    // The learned binding works once the dialog is closed: the controller was last at 5, so 100
    // crosses.
    Send(0xB2, 33, 100);
    EXPECT_TRUE(Playing(1));
    Send(0x90, 60, 100);
    EXPECT_TRUE(Playing(0));

    // Erasing the field, or a text that is no binding, leaves the tile unbound; a valid text typed
    // binds as a learned one does.
    struct Edit {
        const char* text;
        bool marked;
        TMidiBinding stored;
    };
    const Edit edits[] = {
        {"", false, {}},
        {"cc 3 999", true, {}},
        {"note 0 61", false, {TMidiKind::Note, 0, 61}},
    };
    for (const Edit& e : edits) {
        PlayerTable[1].Midi = {TMidiKind::Controller, 3, 33};
        bool marked = !e.marked;
        Form->PropertyExecute = [&](int index, TMediaTime duration) {
            QTimer::singleShot(0, &property, [&] {
                property.EditMidi->selectAll();
                property.EditMidi->del();
                QTest::keyClicks(property.EditMidi, QString::fromLatin1(e.text));
                marked = !property.EditMidi->styleSheet().isEmpty();
                property.Button4->click();
            });
            return property.Execute(index, duration);
        };
        Form->SpeedButton5Click(Tile(1).SpeedButton5);
        EXPECT_EQ(marked, e.marked) << e.text;
        EXPECT_EQ(PlayerTable[1].Midi, e.stored) << e.text;
    }
    Form->MidiLearn = nullptr;
}

TEST_F(MidiTrigger, AnInputThatDisappearsIsOpenedAgainWhenItReturns)
{
    MakeBoard(1);
    PlayerTable[0].Midi = {TMidiKind::Note, 1, 60};
    const QString port = Form->Midi->OpenPort();
    Sender.reset();  // the controller is unplugged
    // The window hears of it through a queued signal: waited for on the GUI thread's side.
    ASSERT_TRUE(WaitFor([this] { return Form->RemoteStatus.contains(QStringLiteral("not found")); }))
        << Form->RemoteStatus.toStdString();
    EXPECT_EQ(Form->Midi->State(), TMidiInput::TState::Waiting);
    EXPECT_TRUE(Form->LbRemote->isVisibleTo(Form.get()));
    EXPECT_TRUE(Form->LbRemote->text().contains(QStringLiteral("cue pads"))) << Form->LbRemote->text().toStdString();
    Sender = std::make_unique<TSender>("Cue Pads");  // and plugged in again
    ASSERT_TRUE(WaitFor([&] { return Form->RemoteStatus.contains(port); })) << Form->RemoteStatus.toStdString();
    EXPECT_EQ(Form->Midi->State(), TMidiInput::TState::Open);
    EXPECT_EQ(Form->Midi->OpenPort(), port);
    EXPECT_FALSE(Form->LbRemote->isVisibleTo(Form.get()));
    Connected();
    Send(0x90, 60, 100);
    EXPECT_TRUE(Playing(0));

    // An input of a name no port has waits, and the board goes on; MIDI off stops listening.
    RemoteRec.MidiIn = QStringLiteral("no such controller");
    Form->RemoteApply();
    ASSERT_TRUE(WaitFor([this] { return Form->Midi->State() == TMidiInput::TState::Waiting; }));
    RemoteRec.MidiIn.clear();
    Form->RemoteApply();
    EXPECT_EQ(Form->Midi->State(), TMidiInput::TState::Off);
    EXPECT_FALSE(Form->LbRemote->isVisibleTo(Form.get()));
    // The ports on offer for the setup dialog include the sender's.
    EXPECT_TRUE(TMidiInput::Ports().contains(port));
}
