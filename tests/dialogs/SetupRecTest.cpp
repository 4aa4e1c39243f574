/*
 * Tests that LoadSetup reads the ini file set by SetSetupFileName into the global SetupRec,
 * RemoteRec and AudioSetupRec, clamping each value, and that SaveSetup writes them back while
 * keeping lines it does not own. The fixture points the setup file at a fresh temporary folder and
 * replaces the screen-size source with the `screen` field, so each test controls the upper bound
 * on the window size. TearDown clears both hooks and resets RemoteRec, so no global state reaches
 * the next test.
 */
#include "dialogs/RemoteRec.h"
#include "dialogs/SetupRec.h"
#include "platform/MemIniFile.h"

#include "support/TestFiles.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

class SetupRecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSetupFileName(dir.Path("vorn.ini"));
        // The lambda reads `screen` each time it is called, so a test can change the field between
        // loads; because it captures `this`, TearDown must clear the provider before the fixture
        // is destroyed.
        SetScreenSizeProvider([this] { return screen; });
    }
    void TearDown() override
    {
        SetSetupFileName({});
        SetScreenSizeProvider({});
        // RemoteRec is global and some tests assign to it directly, so it is reset here rather
        // than left for the next test's load.
        ResetRemoteRec();
    }
    // Writes the file before loading, so LoadSetup always sees exactly `text` and never a file
    // left by an earlier step.
    void LoadFrom(const QByteArray& text)
    {
        dir.Write("vorn.ini", text);
        LoadSetup();
    }

    TTempDir dir;
    QSizeF screen{1920, 1080};
};

}  // namespace

// With no file, the window size is the default 1240x680 capped by the screen; the 640x400 lower
// bound (seen in the next test) gives way to a smaller screen, and an empty size removes the upper
// bound.
TEST_F(SetupRecTest, NoFileGivesTheDefaultsBoundedByTheScreen)
{
    LoadSetup();
    EXPECT_EQ(SetupRec.PlayerMax, 24);
    EXPECT_EQ(SetupRec.FadeCount, 20);
    EXPECT_EQ(SetupRec.StopStyle, 1);
    EXPECT_EQ(SetupRec.Width, 1240.0f);
    EXPECT_EQ(SetupRec.Height, 680.0f);

    screen = QSizeF(1024, 600);
    LoadSetup();
    EXPECT_EQ(SetupRec.Width, 1024.0f);
    EXPECT_EQ(SetupRec.Height, 600.0f);

    screen = QSizeF(600, 300);  // narrower than the lower bound: the screen wins
    LoadSetup();
    EXPECT_EQ(SetupRec.Width, 600.0f);
    EXPECT_EQ(SetupRec.Height, 300.0f);

    screen = QSizeF();  // no screen known: only the lower bounds apply
    LoadSetup();
    EXPECT_EQ(SetupRec.Width, 1240.0f);
    EXPECT_EQ(SetupRec.Height, 680.0f);
}

TEST_F(SetupRecTest, StoredValuesAreReadAndClamped)
{
    struct Case {
        const char* lines;
        int32_t playerMax, fadeCount, stopStyle;
        float width, height;
    };
    // PlayerMax is held to 1..64, FadeCount to 1..1000 and StopStyle to 0..1; text that does not
    // parse keeps the default, "0x10" parses as 16, and both the section name and the keys match
    // regardless of case.
    const Case cases[] = {
        {"PlayerMax=0", 1, 20, 1, 1240, 680},
        {"PlayerMax=65", 64, 20, 1, 1240, 680},
        {"PlayerMax=abc", 24, 20, 1, 1240, 680},
        {"PlayerMax=0x10", 16, 20, 1, 1240, 680},
        {"FadeCount=5000", 24, 1000, 1, 1240, 680},
        {"FadeCount=0", 24, 1, 1, 1240, 680},
        {"StopStyle=7\r\nFadeCount=33", 24, 33, 1, 1240, 680},
        {"StopStyle=-3", 24, 20, 0, 1240, 680},
        {"Width=300\r\nHeight=100", 24, 20, 1, 640, 400},
        {"Width=5000\r\nHeight=5000", 24, 20, 1, 1920, 1080},
        {"Width=900.5\r\nHeight=wide", 24, 20, 1, 900.5f, 680},
        {"width=1000\r\nHEIGHT=500", 24, 20, 1, 1000, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        LoadFrom(QByteArray("[SETUP]\r\n") + c.lines + "\r\n");
        EXPECT_EQ(SetupRec.PlayerMax, c.playerMax);
        EXPECT_EQ(SetupRec.FadeCount, c.fadeCount);
        EXPECT_EQ(SetupRec.StopStyle, c.stopStyle);
        EXPECT_EQ(SetupRec.Width, c.width);
        EXPECT_EQ(SetupRec.Height, c.height);
    }
}

// Saving writes the five keys in a fixed order with CRLF endings and a blank line after the
// section; the second half checks that a comment, another section and an unknown key survive.
TEST_F(SetupRecTest, SaveWritesTheFiveKeysAndKeepsTheRest)
{
    ResetSetupRec();
    SaveSetup();
    EXPECT_EQ(ReadAll(dir.Path("vorn.ini")),
              QByteArray("[Setup]\r\nPlayerMax=24\r\nFadeCount=20\r\nStopStyle=1\r\nWidth=1240\r\nHeight=680\r\n\r\n"));

    // FadeCount=5000 is clamped to 1000 on load, and the save rewrites that line in place and
    // appends the missing keys after the section's existing lines.
    LoadFrom("; mine\r\n[Other]\r\nx=1\r\n\r\n[Setup]\r\nTheme=dark\r\nFadeCount=5000\r\n\r\n");
    SetupRec.Width = 900.25f;
    SaveSetup();
    EXPECT_EQ(ReadAll(dir.Path("vorn.ini")),
              QByteArray("; mine\r\n[Other]\r\nx=1\r\n\r\n[Setup]\r\nTheme=dark\r\nFadeCount=1000\r\n"
                         "PlayerMax=24\r\nStopStyle=1\r\nWidth=900.25\r\nHeight=680\r\n\r\n"));
}

TEST_F(SetupRecTest, RemoteSettingsAreReadWithTheirDefaultsAndBounds)
{
    struct Case {
        const char* lines;
        int32_t oscPort;
        const char* oscHost;
        const char* midiIn;
        bool globalKeys;
    };
    const Case cases[] = {
        {"", 0, "127.0.0.1", "", false},
        {"OscPort=9000\r\nOscHost=0.0.0.0\r\nMidiIn=nanoKONTROL\r\nGlobalKeys=1", 9000, "0.0.0.0", "nanoKONTROL", true},
        {"oscport=0x2328", 9000, "127.0.0.1", "", false},
        {"OscPort=65535", 65535, "127.0.0.1", "", false},
        {"OscPort=65536", 0, "127.0.0.1", "", false},  // no such port: off, never some other port
        {"OscPort=-1", 0, "127.0.0.1", "", false},
        {"OscPort=abc", 0, "127.0.0.1", "", false},
        {"OscHost=", 0, "127.0.0.1", "", false},
        {"OscHost=  ::1  ", 0, "::1", "", false},
        {"GlobalKeys=2", 0, "127.0.0.1", "", true},
        {"GlobalKeys=yes", 0, "127.0.0.1", "", false},
        {"MidiIn=  Port 1 ", 0, "127.0.0.1", "Port 1", false},
    };
    for (const Case& c : cases) {
        // The settings of an earlier file never leak into the next one.
        RemoteRec.OscPort = 1234;
        RemoteRec.MidiIn = QStringLiteral("stale");
        // PlayerMax=30 in [Setup] shows that reading the [Remote] section leaves the setup values
        // intact.
        LoadFrom(QByteArray("[Setup]\r\nPlayerMax=30\r\n[Remote]\r\n") + c.lines + "\r\n");
        EXPECT_EQ(RemoteRec.OscPort, c.oscPort) << c.lines;
        EXPECT_EQ(RemoteRec.OscHost, QString::fromUtf8(c.oscHost)) << c.lines;
        EXPECT_EQ(RemoteRec.MidiIn, QString::fromUtf8(c.midiIn)) << c.lines;
        EXPECT_EQ(RemoteRec.GlobalKeys, c.globalKeys) << c.lines;
        EXPECT_EQ(SetupRec.PlayerMax, 30) << c.lines;
    }
}

// An existing [Setup] section is rewritten byte for byte, [Remote] is appended after it, and its
// values come back on reload.
TEST_F(SetupRecTest, RemoteSettingsRoundTripAndAnOlderFileKeepsItsSetupLines)
{
    const QByteArray older = "[Setup]\r\nPlayerMax=8\r\nFadeCount=20\r\nStopStyle=0\r\nWidth=1000\r\nHeight=500\r\n\r\n";
    LoadFrom(older);
    EXPECT_EQ(RemoteRec.OscPort, 0);
    RemoteRec.OscPort = 53000;
    RemoteRec.OscHost = QStringLiteral("192.168.1.20");
    RemoteRec.MidiIn = QStringLiteral("Launch Control");
    RemoteRec.GlobalKeys = true;
    SaveSetup();
    const QByteArray saved = ReadAll(dir.Path("vorn.ini"));
    // "Setup" stays exactly as it was; the remote triggers follow in a section of their own.
    EXPECT_EQ(saved, older + "[Remote]\r\nOscPort=53000\r\nOscHost=192.168.1.20\r\nMidiIn=Launch Control\r\n"
                             "GlobalKeys=1\r\n\r\n");
    // Clearing the record first means the values checked next can only have come from the file.
    ResetRemoteRec();
    LoadSetup();
    EXPECT_EQ(RemoteRec.OscPort, 53000);
    EXPECT_EQ(RemoteRec.OscHost, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(RemoteRec.MidiIn, QStringLiteral("Launch Control"));
    EXPECT_TRUE(RemoteRec.GlobalKeys);
    EXPECT_EQ(SetupRec.PlayerMax, 8);
    // Back at the defaults, the section that exists is kept up to date rather than left stale.
    ResetRemoteRec();
    SaveSetup();
    EXPECT_EQ(ReadAll(dir.Path("vorn.ini")),
              older + "[Remote]\r\nOscPort=0\r\nOscHost=127.0.0.1\r\nMidiIn=\r\nGlobalKeys=0\r\n\r\n");
}

// Clearing the provider makes the size bound come from the primary screen; the test dereferences
// primaryScreen(), so it needs a running GUI application with a screen.
TEST_F(SetupRecTest, ScreenSizeComesFromThePrimaryScreenByDefault)
{
    SetScreenSizeProvider({});
    const QSize real = QGuiApplication::primaryScreen()->size();
    SetupRec.Width = 100000;
    SetupRec.Height = 100000;
    // ValidateSetupRec clamps without reading the file; 100000 exceeds any screen, so both values
    // end at the screen's size.
    ValidateSetupRec();
    EXPECT_EQ(SetupRec.Width, static_cast<float>(real.width()));
    EXPECT_EQ(SetupRec.Height, static_cast<float>(real.height()));
}

TEST_F(SetupRecTest, AudioSectionIsReadHeldToPowersOfTwoAndWrittenAfterSetup)
{
    struct TCase {
        const char* text;   // the [Audio] section's BufferFrames line, or nothing
        int32_t frames;
    };
    // BufferFrames goes to the nearest power of two between 64 and 4096: 100 becomes 128 (28 away
    // versus 36), 96 becomes 64 (a tie goes down), 3000 becomes 2048 (952 versus 1096), anything
    // at or below 0 becomes 64, and unparsable text keeps 256.
    const TCase cases[] = {
        {"", 256},  {"BufferFrames=128\r\n", 128}, {"BufferFrames=100\r\n", 128}, {"BufferFrames=96\r\n", 64},
        {"BufferFrames=0\r\n", 64}, {"BufferFrames=-5\r\n", 64}, {"BufferFrames=99999\r\n", 4096},
        {"BufferFrames=abc\r\n", 256}, {"BufferFrames=0x200\r\n", 512}, {"BufferFrames=3000\r\n", 2048},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        LoadFrom(QByteArray("[Setup]\r\nPlayerMax=12\r\n\r\n[Audio]\r\n") + c.text + "\r\n");
        EXPECT_EQ(AudioSetupRec.BufferFrames, c.frames);
        EXPECT_EQ(SetupRec.PlayerMax, 12);
        EXPECT_TRUE(AudioSetupRec.OutputDevice.isEmpty());
    }

    // Names as the sound system gives them, any characters; an empty preview means "as the output".
    LoadFrom(QByteArray("[audio]\r\nOutputDevice=Monitor of Null Output = A\r\nPreviewDevice=\xC3\x89" "couteurs USB\r\n"));
    EXPECT_EQ(AudioSetupRec.OutputDevice, QStringLiteral("Monitor of Null Output = A"));
    EXPECT_EQ(AudioSetupRec.PreviewDevice, QString::fromUtf8("\xC3\x89" "couteurs USB"));
    // This file has no BufferFrames line, so it is back at 256 and not the value from the last
    // case.
    EXPECT_EQ(AudioSetupRec.BufferFrames, 256);

    // The defaults write no [Audio] section; a choice writes it after [Setup], which stays as it was.
    dir.Write("vorn.ini", QByteArray());
    // Loading an empty file first clears what the earlier loads left, so the save below starts
    // with no [Audio] section.
    LoadSetup();  // the board writes only over the settings it read
    ResetSetupRec();
    SaveSetup();
    const QByteArray setup("[Setup]\r\nPlayerMax=24\r\nFadeCount=20\r\nStopStyle=1\r\nWidth=1240\r\nHeight=680\r\n\r\n");
    EXPECT_EQ(ReadAll(dir.Path("vorn.ini")), setup);
    AudioSetupRec.OutputDevice = QStringLiteral("Null Output A");
    // 200 lies 72 from 128 and 56 from 256, so 256 is written.
    AudioSetupRec.BufferFrames = 200;  // held to the nearest power of two when written
    SaveSetup();
    EXPECT_EQ(ReadAll(dir.Path("vorn.ini")),
              setup + "[Audio]\r\nOutputDevice=Null Output A\r\nPreviewDevice=\r\nBufferFrames=256\r\n\r\n");
    // Back to the defaults: the section that exists is kept up to date rather than left stale.
    AudioSetupRec = TAudioSetupRec{};
    SaveSetup();
    EXPECT_EQ(ReadAll(dir.Path("vorn.ini")), setup + "[Audio]\r\nOutputDevice=\r\nPreviewDevice=\r\nBufferFrames=256\r\n\r\n");
    LoadSetup();
    EXPECT_EQ(AudioSetupRec.BufferFrames, 256);
    EXPECT_TRUE(AudioSetupRec.OutputDevice.isEmpty());
}
