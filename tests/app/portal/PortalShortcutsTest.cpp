// Global keys through the desktop portal: the real main window on a session bus of the tests' own,
// against a portal the test controls (vorn_fake_portal): what the board binds, a shortcut the user
// presses, the session closed while the triggers are not armed, and portals that cannot or will
// not do it.

#include "PortalEnv.h"

#include "app/play/PlayFixture.h"

#include "controls/uFlatBtn.h"
#include "dialogs/RemoteRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/PortalShortcuts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <set>

using namespace vorn;
using namespace vorn::test;

namespace {

int KeyIndex(uint8_t code)
{
    for (int k = 1; k < KeyTableSize; ++k)
        if (KeyTable[k].code == code)
            return k;
    return 0;
}

const QString PortalName = QStringLiteral("org.freedesktop.portal.Desktop");

class PortalShortcutsTest : public PlayFixture {
protected:
    void SetUp() override
    {
        if (!BusMissing.empty())
            GTEST_SKIP() << "no D-Bus session bus for the portal tests: " << BusMissing;
        TPortalShortcuts::CallTimeoutMs = 5000;
        TPortalShortcuts::ResponseTimeoutMs = 5000;
        PlayFixture::SetUp();
    }
    void TearDown() override
    {
        if (!BusMissing.empty())
            return;
        PlayFixture::TearDown();
        StopPortal();
    }

    // Starts the fake portal in `mode` and waits until it has its name on the bus.
    void StartPortal(const QString& mode)
    {
        Fake.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/vorn_fake_portal"));
        Fake.setArguments({mode});
        Fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Fake.start();
        ASSERT_TRUE(Fake.waitForStarted(5000)) << Fake.errorString().toStdString();
        ASSERT_TRUE(WaitFor([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(PortalName).value(); }));
    }
    void StopPortal()
    {
        if (Fake.state() == QProcess::NotRunning)
            return;
        Fake.terminate();
        Fake.waitForFinished(5000);
        WaitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(PortalName).value(); });
    }
    // The two tiles with keys the tests use: 1 on A, 2 on F5; tile 3 has none.
    void MakeBoard()
    {
        MakeForm(3, 10, 0);
        Load(0, {Tone(QStringLiteral("a.wav"), 30.0)});
        Load(1, {Tone(QStringLiteral("f5.wav"), 30.0)});
        PlayerTable[0].Key = KeyIndex('A');
        PlayerTable[1].Key = KeyIndex(116);  // F5
    }
    void GlobalKeysOn(bool on = true)
    {
        RemoteRec.GlobalKeys = on;
        Form->RemoteApply();
    }

    QDBusMessage Control(const QString& method, const QList<QVariant>& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(PortalName, QStringLiteral("/vorntest"), QStringLiteral("org.vorn.Test"), method);
        m.setArguments(args);
        return QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    }
    int Sessions() { return Control(QStringLiteral("Sessions")).arguments().value(0, -1).toInt(); }
    int Creates() { return Control(QStringLiteral("Creates")).arguments().value(0, -1).toInt(); }
    // The open sessions' shortcuts, "id|trigger|description".
    std::set<QString> Shortcuts()
    {
        const QStringList list = Control(QStringLiteral("Shortcuts")).arguments().value(0).toStringList();
        return {list.begin(), list.end()};
    }
    // The user presses and lets go of a shortcut.
    void Press(const QString& id)
    {
        Control(QStringLiteral("Activate"), {id});
        Control(QStringLiteral("Deactivate"), {id});
    }
    // The portal has bound these shortcuts in one session, and the board knows.
    bool Bound(const std::set<QString>& shortcuts)
    {
        return WaitFor([&] {
            return Sessions() == 1 && Shortcuts() == shortcuts && !Form->Portal->Busy() && !Form->Portal->Bound().empty();
        });
    }

    QProcess Fake;
};

const std::set<QString> TwoTiles = {QStringLiteral("key-65|a|Tile 1 (key A)"), QStringLiteral("key-116|F5|Tile 2 (key F5)")};

}  // namespace

TEST_F(PortalShortcutsTest, TheTileKeysAreBoundAndAShortcutFiresItsTileAsAKeyPressDoes)
{
    StartPortal(QStringLiteral("ok"));
    MakeBoard();
    ASSERT_TRUE(WaitFor([this] { return Form->Portal && Form->Portal->Probed(); }));
    EXPECT_EQ(Form->GlobalKeysUnavailable(), QString());
    EXPECT_EQ(Sessions(), 0);  // nothing bound while the setting is off
    GlobalKeysOn();
    ASSERT_TRUE(Bound(TwoTiles));
    ASSERT_TRUE(WaitFor([this] { return Form->Portal->Bound() == std::set<uint8_t>{'A', 116}; }));
    EXPECT_TRUE(Form->RemoteStatus.contains(QStringLiteral("global keys on"))) << Form->RemoteStatus.toStdString();
    EXPECT_FALSE(Form->LbRemote->isVisibleTo(Form.get()));

    Press(QStringLiteral("key-65"));
    ASSERT_TRUE(WaitFor([this] { return Playing(0); }));
    EXPECT_FALSE(Playing(1));
    Press(QStringLiteral("key-116"));
    ASSERT_TRUE(WaitFor([this] { return Playing(1); }));
    Press(QStringLiteral("key-65"));  // a second press toggles, as a key in the window does
    ASSERT_TRUE(WaitFor([this] { return !Playing(0); }));
    EXPECT_TRUE(Playing(1));
    // A portal that sends no Deactivated: each Activated is a press of its own.
    Control(QStringLiteral("Activate"), {QStringLiteral("key-65")});
    ASSERT_TRUE(WaitFor([this] { return Playing(0); }));
    Control(QStringLiteral("Activate"), {QStringLiteral("key-65")});
    ASSERT_TRUE(WaitFor([this] { return !Playing(0); }));
    Control(QStringLiteral("Deactivate"), {QStringLiteral("key-65")});
    // Ids the board did not bind do nothing.
    Press(QStringLiteral("key-66"));
    Press(QStringLiteral("tile-1"));
    QTest::qWait(100);
    EXPECT_FALSE(Playing(0) || Playing(2));

    // A key given to a tile: the next tick binds the new set in a new session, the old one closed.
    const int creates = Creates();
    PlayerTable[2].Key = KeyIndex('C');
    Load(2, {Tone(QStringLiteral("c.wav"), 30.0)});
    Tick();
    std::set<QString> three = TwoTiles;
    three.insert(QStringLiteral("key-67|c|Tile 3 (key C)"));
    ASSERT_TRUE(Bound(three));
    EXPECT_EQ(Creates(), creates + 1);
    Press(QStringLiteral("key-67"));
    EXPECT_TRUE(WaitFor([this] { return Playing(2); }));
    EXPECT_FALSE(Playing(0));
    // Tile 3 moved to A, which tile 1 has: C is bound no more, and A still names tile 1, the one
    // it fires (as a key in the window fires the first tile bound to it).
    PlayerTable[2].Key = KeyIndex('A');
    Tick();
    EXPECT_TRUE(Bound(TwoTiles));
    EXPECT_EQ(Creates(), creates + 2);
    Press(QStringLiteral("key-65"));
    EXPECT_TRUE(WaitFor([this] { return Playing(0); }));
    QTest::qWait(100);
    EXPECT_TRUE(Playing(2));  // not toggled
    // The same keys at every tick: no new session.
    Ticks(3);
    QTest::qWait(100);
    EXPECT_EQ(Creates(), creates + 2);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QStringLiteral("; ")).toStdString();
}

TEST_F(PortalShortcutsTest, NoSessionIsOpenWhileKeyModeIsOffThePropertyDialogIsOpenOrTheSettingIsOff)
{
    StartPortal(QStringLiteral("ok"));
    MakeBoard();
    GlobalKeysOn();
    ASSERT_TRUE(Bound(TwoTiles));

    Form->FlatBtn4Execute(Form->FlatBtn4);  // key mode off
    ASSERT_FALSE(Form->TriggersArmed());
    EXPECT_TRUE(WaitFor([this] { return Sessions() == 0; }));
    EXPECT_TRUE(Form->Portal->Bound().empty());
    Press(QStringLiteral("key-65"));
    QTest::qWait(100);
    EXPECT_FALSE(Playing(0));
    Form->FlatBtn4Execute(Form->FlatBtn4);  // on again
    ASSERT_TRUE(Bound(TwoTiles));
    Press(QStringLiteral("key-65"));
    EXPECT_TRUE(WaitFor([this] { return Playing(0); }));

    int sessionsInDialog = -1;
    bool playingInDialog = true;
    Form->PropertyExecute = [&](int, TMediaTime) {
        WaitFor([&] { return Sessions() == 0; });
        sessionsInDialog = Sessions();
        Press(QStringLiteral("key-116"));
        QTest::qWait(100);
        playingInDialog = Playing(1);
        return false;
    };
    Form->SpeedButton5Click(Tile(1).SpeedButton5);
    EXPECT_EQ(sessionsInDialog, 0);
    EXPECT_FALSE(playingInDialog);
    ASSERT_TRUE(Bound(TwoTiles));  // closed again: bound again
    Press(QStringLiteral("key-116"));
    EXPECT_TRUE(WaitFor([this] { return Playing(1); }));

    GlobalKeysOn(false);
    EXPECT_TRUE(WaitFor([this] { return Sessions() == 0; }));
    EXPECT_FALSE(Form->RemoteStatus.contains(QStringLiteral("global keys"))) << Form->RemoteStatus.toStdString();
    // Switched on while key mode is off: still nothing until key mode is on.
    Form->FlatBtn4Execute(Form->FlatBtn4);
    GlobalKeysOn();
    QTest::qWait(200);
    EXPECT_EQ(Sessions(), 0);
    Form->FlatBtn4Execute(Form->FlatBtn4);
    EXPECT_TRUE(Bound(TwoTiles));
}

// Portals that cannot or will not bind: the reason is said where the setup dialog shows it, no
// session stays open, nothing fires and the window keeps working.
TEST_F(PortalShortcutsTest, APortalThatCannotOrWillNotBindSaysWhy)
{
    struct TCase {
        const char* Mode;         // the fake portal's mode; empty: no portal at all
        const char* Unavailable;  // in GlobalKeysUnavailable (the setup dialog disables the setting)
        const char* Problem;      // in the status and the problem label
    };
    const TCase cases[] = {
        {"", "no desktop portal runs on the session bus", nullptr},
        {"noshortcuts", "the desktop portal offers no global shortcuts", nullptr},
        {"silent", "the desktop portal does not answer", nullptr},
        {"refuse", nullptr, "global shortcuts were refused in the desktop's dialog"},
        {"noresponse", nullptr, "the desktop portal did not answer the request"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        TPortalShortcuts::CallTimeoutMs = 400;
        TPortalShortcuts::ResponseTimeoutMs = 400;
        if (*c.Mode)
            StartPortal(QString::fromLatin1(c.Mode));
        MakeBoard();
        // The GUI thread is never held up waiting for the portal: a 10 ms timer keeps its pace
        // throughout.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer pace;
        QObject::connect(&pace, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        pace.start(10);
        GlobalKeysOn();
        if (c.Unavailable) {
            EXPECT_TRUE(WaitFor([this] { return !Form->GlobalKeysUnavailable().isEmpty(); }));
            EXPECT_TRUE(Form->GlobalKeysUnavailable().startsWith(QString::fromUtf8(c.Unavailable)))
                << Form->GlobalKeysUnavailable().toStdString();
            EXPECT_TRUE(Form->RemoteStatus.contains(QString::fromUtf8(c.Unavailable))) << Form->RemoteStatus.toStdString();
        } else {
            EXPECT_TRUE(WaitFor([this] { return !Form->Portal->Problem().isEmpty(); }));
            EXPECT_TRUE(Form->Portal->Problem().startsWith(QString::fromUtf8(c.Problem))) << Form->Portal->Problem().toStdString();
            EXPECT_EQ(Form->GlobalKeysUnavailable(), QString());  // the setting can still be switched
            EXPECT_TRUE(Form->RemoteStatus.contains(QString::fromUtf8(c.Problem))) << Form->RemoteStatus.toStdString();
            EXPECT_TRUE(Form->LbRemote->isVisibleTo(Form.get()));
            EXPECT_TRUE(WaitFor([this] { return Sessions() == 0; }));
            // Not asked again at every change of the keys (each would bring the desktop's dialog
            // back); asked again when the setting is applied anew.
            const int creates = Creates();
            Form->FlatBtn4Execute(Form->FlatBtn4);
            Form->FlatBtn4Execute(Form->FlatBtn4);
            QTest::qWait(100);
            EXPECT_EQ(Creates(), creates);
            GlobalKeysOn();
            EXPECT_TRUE(WaitFor([&] { return Creates() == creates + 1; }));
            EXPECT_TRUE(WaitFor([this] { return !Form->Portal->Problem().isEmpty() && !Form->Portal->Busy(); }));
        }
        pace.stop();
        EXPECT_LT(longest, 200) << "the GUI thread stood still for " << longest << " ms";
        EXPECT_TRUE(Form->Portal->Bound().empty());
        // The window still works: a click plays.
        Click(0);
        EXPECT_TRUE(Playing(0));
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QStringLiteral("; ")).toStdString();
        Form.reset();
        Render(50);
        StopPortal();
    }
}

TEST_F(PortalShortcutsTest, APortalThatStartsLaterIsFoundWhenTheSettingsAreAppliedAgain)
{
    MakeBoard();
    GlobalKeysOn();
    ASSERT_TRUE(WaitFor([this] { return !Form->GlobalKeysUnavailable().isEmpty(); }));
    StartPortal(QStringLiteral("ok"));
    QTest::qWait(100);
    EXPECT_FALSE(Form->GlobalKeysUnavailable().isEmpty());  // not looked for at every tick
    GlobalKeysOn();  // OK in Setup
    EXPECT_TRUE(Bound(TwoTiles));
    EXPECT_EQ(Form->GlobalKeysUnavailable(), QString());
    Press(QStringLiteral("key-116"));
    EXPECT_TRUE(WaitFor([this] { return Playing(1); }));
}

// The shortcut each key of the key table asks the desktop for, in the portal's shortcut syntax (the
// key symbol names), and the shortcut ids back to their keys.
TEST(PortalShortcutKeys, EveryTableKeyButTheModifiersHasATriggerAndAnIdThatLeadsBack)
{
    const std::pair<uint8_t, const char*> known[] = {
        {'A', "a"}, {'Z', "z"}, {'0', "0"}, {'9', "9"}, {96, "KP_0"}, {105, "KP_9"}, {106, "KP_Multiply"},
        {107, "KP_Add"}, {109, "KP_Subtract"}, {110, "KP_Decimal"}, {111, "KP_Divide"}, {112, "F1"}, {123, "F12"},
        {8, "BackSpace"}, {13, "Return"}, {27, "Escape"}, {32, "space"}, {33, "Page_Up"}, {34, "Page_Down"},
        {37, "Left"}, {40, "Down"}, {44, "comma"}, {58, "colon"}, {64, "at"}, {91, "bracketleft"},
        {92, "backslash"}, {94, "asciicircum"},
    };
    for (const auto& [code, trigger] : known)
        EXPECT_EQ(TPortalShortcuts::TriggerOf(code), QString::fromLatin1(trigger)) << int(code);

    InitKeyTable();
    std::set<QString> triggers;
    std::set<uint8_t> codes;
    for (int k = 1; k < KeyTableSize; ++k) {
        const uint8_t code = KeyTable[k].code;
        const bool modifier = (code >= 16 && code <= 18) || (code >= 160 && code <= 165);
        EXPECT_EQ(TPortalShortcuts::TriggerOf(code).isEmpty(), modifier) << KeyTable[k].text.toStdString();
        if (!modifier && codes.insert(code).second) {  // (the table has two entries for 92)
            EXPECT_TRUE(triggers.insert(TPortalShortcuts::TriggerOf(code)).second) << "two keys ask for the same shortcut";
        }
        EXPECT_EQ(TPortalShortcuts::CodeOf(TPortalShortcuts::IdOf(code)), code);
    }
    for (const char* id : {"", "key-", "key-x", "key-256", "key--1", "key-065", "tile-1", "key-65 "})
        EXPECT_EQ(TPortalShortcuts::CodeOf(QString::fromLatin1(id)), -1) << id;
}
