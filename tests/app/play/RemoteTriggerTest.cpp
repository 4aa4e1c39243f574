// OSC on the real main window: a client on the loopback address sends datagrams to the port the
// settings name, and the tiles' media players (and the rendered output) show what they did.

#include "PlayFixture.h"

#include "remote/OscPackets.h"

#include "controls/uFlatBtn.h"
#include "dialogs/RemoteRec.h"
#include "model/PlayerTable.h"
#include "remote/OscListener.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// A UDP socket of the test's own.  Bound to port 0 it asks the system for a free port.
class TUdp {
public:
    TUdp() : FSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~TUdp() { close(FSocket); }
    TUdp(const TUdp&) = delete;
    TUdp& operator=(const TUdp&) = delete;
    int Bind(const char* host, int port)
    {
        sockaddr_in a = Address(host, port);
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
            return -1;
        socklen_t n = sizeof(a);
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void Send(const QByteArray& packet, int port, const char* host = "127.0.0.1")
    {
        const sockaddr_in a = Address(host, port);
        ASSERT_EQ(sendto(FSocket, packet.constData(), static_cast<size_t>(packet.size()), 0,
                         reinterpret_cast<const sockaddr*>(&a), sizeof(a)),
                  packet.size());
    }

private:
    static sockaddr_in Address(const char* host, int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        return a;
    }
    int FSocket;
};

int FreePort()
{
    TUdp probe;
    return probe.Bind("127.0.0.1", 0);
}

class RemoteTrigger : public PlayFixture {
protected:
    // A window with `tiles` tiles, the first `loaded` of them holding a long tone, and OSC listening
    // on the loopback address.
    void MakeBoard(int tiles, int loaded, int stopStyle = 0)
    {
        MakeForm(tiles, 10, stopStyle);
        for (int i = 0; i < loaded; ++i)
            Load(i, {Tone(QStringLiteral("r%1.wav").arg(i), 30.0)});
        Port = FreePort();
        ASSERT_GT(Port, 0);
        RemoteRec.OscPort = Port;
        RemoteRec.OscHost = QStringLiteral("127.0.0.1");
        Form->RemoteApply();
        ASSERT_TRUE(Form->Osc->Listening()) << Form->Osc->Error().toStdString();
    }
    // Sends a datagram and waits until the listener has taken it and the GUI thread has run what it
    // posted.
    void Send(const QByteArray& packet)
    {
        const uint64_t before = Form->Osc->Received();
        Client.Send(packet, Port);
        WaitReceived(before + 1);
    }
    void WaitReceived(uint64_t count)
    {
        QDeadlineTimer deadline(5000);
        while (Form->Osc->Received() < count && !deadline.hasExpired())
            QTest::qWait(1);
        ASSERT_GE(Form->Osc->Received(), count);
        // A datagram is counted once handled, so its command (if any) is queued by now; let it run.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    static QByteArray TileMessage(const char* what, int32_t i)
    {
        return OscMessage(QByteArray("/vorn/tile/") + what, "i", OscInt(i));
    }

    TUdp Client;
    int Port = 0;
};

}  // namespace

TEST_F(RemoteTrigger, EachAddressDrivesTheTiles)
{
    MakeBoard(4, 3);
    // toggle: a click on the play button, so it starts and stops.
    Send(TileMessage("toggle", 0));
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_STOP);
    EXPECT_GT(TailLevel(Render(20)), 0.1);  // sounding in the output
    Send(TileMessage("toggle", 0));
    EXPECT_FALSE(Playing(0));

    // play: starts a tile that is not playing and leaves a playing one alone; a float and a string
    // of digits carry the index as well.
    Send(OscMessage("/vorn/tile/play", "f", OscFloat(1.0f)));
    EXPECT_TRUE(Playing(1));
    Render(300);
    const TMediaTime pos = Player(1).CurrentTime();
    Send(OscMessage("/vorn/tile/play", "s", OscString("1")));
    EXPECT_TRUE(Playing(1));
    EXPECT_GE(Player(1).CurrentTime(), pos);  // not restarted

    // stop: the tile's stop.
    Send(TileMessage("stop", 1));
    EXPECT_FALSE(Playing(1));
    Send(TileMessage("stop", 1));  // stopping a stopped tile does nothing
    EXPECT_FALSE(Playing(1));

    // /vorn/stop: the menu bar's Stop.
    Send(TileMessage("play", 0));
    Send(TileMessage("play", 2));
    EXPECT_TRUE(Playing(0) && Playing(2));
    Send(OscMessage("/vorn/stop"));
    EXPECT_FALSE(Playing(0));
    EXPECT_FALSE(Playing(2));
    Render(20);
    EXPECT_EQ(Peak(Render(20)), 0.0);
    EXPECT_EQ(Form->Osc->Ignored(), 0u);
}

TEST_F(RemoteTrigger, SoloAndTheStopStyleActAsForAClickAndPanicCutsTheFades)
{
    MakeBoard(4, 4, 1);
    PlayerTable[0].isFadeOut = true;
    PlayerTable[2].isSolo = true;
    Send(TileMessage("play", 0));
    Send(TileMessage("play", 1));
    Send(TileMessage("play", 3));
    // A solo tile stops the others, on both sides of it, by the stop style: tile 0 fades out, tiles
    // 1 and 3 stop at once.
    Send(TileMessage("toggle", 2));
    EXPECT_TRUE(Playing(2));
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FadeOuting, 10);
    EXPECT_FALSE(Playing(1));
    EXPECT_FALSE(Playing(3));
    // /vorn/stop fades the fade-out tile too; panic ends everything at once, fades included.
    Send(OscMessage("/vorn/stop"));
    EXPECT_TRUE(Playing(0));
    Send(OscMessage("/vorn/panic"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(Form->ZAMBOPlayerisPlay(i)) << i;
        EXPECT_EQ(PlayerTable[i].FadeOuting, 0) << i;
        EXPECT_EQ(TileButtonImage(Tile(i).SpeedButton1), BT_PLAY) << i;
    }
    Render(20);
    EXPECT_EQ(Peak(Render(20)), 0.0);
    // A later start is an ordinary start: no leftover fade acts on it.
    Send(TileMessage("toggle", 0));
    Tick();
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FadeOuting, 0);
}

TEST_F(RemoteTrigger, TileCommandsWaitLikeKeysWhileKeyModeIsOffOrThePropertyDialogIsOpen)
{
    MakeBoard(4, 2);
    Form->FlatBtn4Execute(Form->FlatBtn4);  // key mode off
    ASSERT_FALSE(Form->TriggersArmed());
    Send(TileMessage("toggle", 0));
    Send(TileMessage("play", 1));
    EXPECT_FALSE(Playing(0));
    EXPECT_FALSE(Playing(1));
    EXPECT_EQ(Form->Osc->Ignored(), 2u);
    Form->FlatBtn4Execute(Form->FlatBtn4);  // on again
    Send(TileMessage("toggle", 0));
    EXPECT_TRUE(Playing(0));

    bool playedInDialog = true;
    bool stoppedInDialog = false;
    Form->PropertyExecute = [&](int, TMediaTime) {
        Send(TileMessage("toggle", 1));
        playedInDialog = Playing(1);
        // The board-wide Stop is the menu bar's, which the dialog does not pause.
        Send(OscMessage("/vorn/stop"));
        stoppedInDialog = !Playing(0);
        return false;
    };
    Form->SpeedButton5Click(Tile(0).SpeedButton5);
    EXPECT_FALSE(playedInDialog);
    EXPECT_TRUE(stoppedInDialog);
    Send(TileMessage("toggle", 1));
    EXPECT_TRUE(Playing(1));
}

TEST_F(RemoteTrigger, MalformedDatagramsChangeNothingAndAreCounted)
{
    MakeBoard(4, 4);
    const QByteArray toggle0 = TileMessage("toggle", 0);
    const QList<QPair<const char*, QByteArray>> packets = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"truncated", toggle0.left(toggle0.size() - 4)},
        {"cut mid-argument", toggle0.left(toggle0.size() - 1)},
        {"no type tags", OscString("/vorn/tile/toggle") + OscInt(0)},
        {"oversized", OscMessage("/vorn/tile/toggle", "s", OscString(QByteArray(4000, '0')))},
        {"bundle", OscBundle({toggle0})},
        {"unknown address", OscMessage("/vorn/tile/start", "i", OscInt(0))},
        {"pattern", OscMessage("/vorn/tile/*", "i", OscInt(0))},
        {"wrong type", OscMessage("/vorn/tile/toggle", "s", OscString("zero"))},
        {"fraction", OscMessage("/vorn/tile/toggle", "f", OscFloat(0.5f))},
        {"two arguments", OscMessage("/vorn/tile/toggle", "ii", OscInt(0) + OscInt(1))},
        {"no argument", OscMessage("/vorn/tile/toggle")},
        {"negative", TileMessage("toggle", -1)},
        {"tile not shown", TileMessage("toggle", 4)},
        {"beyond any tile", TileMessage("play", 64)},
        {"stop with argument", OscMessage("/vorn/stop", "i", OscInt(0))},
    };
    Send(TileMessage("play", 1));  // one tile plays, so a stray stop would show too
    uint64_t ignored = Form->Osc->Ignored();
    for (const auto& [name, packet] : packets) {
        Send(packet);
        EXPECT_FALSE(Playing(0)) << name;
        EXPECT_TRUE(Playing(1)) << name;
        EXPECT_FALSE(Playing(2) || Playing(3)) << name;
        EXPECT_EQ(Form->Osc->Ignored(), ++ignored) << name;
    }
    EXPECT_TRUE(Errors.isEmpty());
    // The listener goes on: a good message after all of them works.
    Send(toggle0);
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(Form->Osc->Ignored(), ignored);
}

TEST_F(RemoteTrigger, ListensOnlyOnTheConfiguredAddress)
{
    MakeBoard(2, 1);
    // 127.0.0.2 is this computer too (the whole 127/8 is loopback), but not the address configured.
    TUdp other;
    const uint64_t before = Form->Osc->Received();
    other.Send(TileMessage("toggle", 0), Port, "127.0.0.2");
    QTest::qWait(200);
    EXPECT_EQ(Form->Osc->Received(), before);
    EXPECT_FALSE(Playing(0));
    Send(TileMessage("toggle", 0));
    EXPECT_TRUE(Playing(0));
}

TEST_F(RemoteTrigger, APortInUseIsSaidClearlyAndTheBoardGoesOn)
{
    MakeForm(2, 10, 0);
    Load(0, {Tone(QStringLiteral("busy.wav"), 5.0)});
    TUdp holder;
    const int port = holder.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    RemoteRec.OscPort = port;
    Form->RemoteApply();
    EXPECT_FALSE(Form->Osc->Listening());
    EXPECT_TRUE(Form->LbRemote->isVisibleTo(Form.get()));
    EXPECT_TRUE(Form->LbRemote->text().contains(QStringLiteral("already in use"))) << Form->LbRemote->text().toStdString();
    EXPECT_TRUE(Form->LbRemote->text().contains(QString::number(port)));
    EXPECT_EQ(Form->RemoteStatus, Form->LbRemote->text());
    Click(0);
    EXPECT_TRUE(Playing(0));

    // An address that is not this computer's is said as well; OSC off hides the notice.
    RemoteRec.OscHost = QStringLiteral("192.0.2.1");
    Form->RemoteApply();
    EXPECT_TRUE(Form->LbRemote->text().contains(QStringLiteral("not an address of this computer")));
    RemoteRec.OscHost = QStringLiteral("no-such-host");
    Form->RemoteApply();
    EXPECT_TRUE(Form->LbRemote->text().contains(QStringLiteral("not an IP address")));
    RemoteRec.OscPort = 0;
    Form->RemoteApply();
    EXPECT_FALSE(Form->LbRemote->isVisibleTo(Form.get()));
    EXPECT_EQ(Form->RemoteStatus, QStringLiteral("OSC off"));
}

TEST_F(RemoteTrigger, GlobalKeysOnAPlatformWithoutX11SayWhyAndGrabNothing)
{
    MakeForm(2, 10, 0);
    PlayerTable[0].Key = 11;
    RemoteRec.GlobalKeys = true;
    Form->RemoteApply();
    const QString why = Form->GlobalKeysUnavailable();
    EXPECT_TRUE(why.contains(QStringLiteral("X11"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QGuiApplication::platformName())) << why.toStdString();
    EXPECT_TRUE(Form->RemoteStatus.contains(why)) << Form->RemoteStatus.toStdString();
    EXPECT_FALSE(Form->GlobalKeys);
    Tick();  // the tick's sync makes nothing either
    EXPECT_FALSE(Form->GlobalKeys);
    EXPECT_FALSE(Form->LbRemote->isVisibleTo(Form.get()));  // a setting, not a failure of the board
}

TEST_F(RemoteTrigger, OscsendOfLibloToolsDrivesATile)
{
    const QString oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
    ASSERT_FALSE(oscsend.isEmpty()) << "oscsend (liblo-tools) is not installed";
    MakeBoard(2, 2);
    const uint64_t before = Form->Osc->Received();
    QProcess p;
    p.start(oscsend, {QStringLiteral("127.0.0.1"), QString::number(Port), QStringLiteral("/vorn/tile/toggle"),
                      QStringLiteral("i"), QStringLiteral("1")});
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    WaitReceived(before + 1);
    EXPECT_TRUE(Playing(1));
    EXPECT_FALSE(Playing(0));
}
