// Tiles, play control and the playback tick on the real main window, with the engine rendering
// offline: fades are checked on the player's volume and on the rendered samples.

#include "PlayFixture.h"

#include "app/LevelMeter.h"
#include "controls/uFlatBtn.h"
#include "audio/AudioEngine.h"
#include "audio/Voice.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <random>

using namespace vorn;
using namespace vorn::test;

namespace {

constexpr TMediaTime Second = 10'000'000;

class PlayControl : public PlayFixture {};

}  // namespace

TEST_F(PlayControl, FadeInAndFadeOutStepByTheFadeCount)
{
    // Fade count 4, volume 0.8: the fade-in gives 0.2, 0.4, 0.6, 0.8 on the four ticks after the
    // start; the fade-out 0.6, 0.4, 0.2 and a stop on the fourth tick after the request.  Each value
    // is checked on the player and on the samples rendered after it (level 0.5 x volume).
    MakeForm(4, 4, 1);
    Load(0, {Tone("tone.wav", 5.0, 0.5f)});
    PlayerTable[0].Volume = 0.8f;
    PlayerTable[0].isFadeIn = true;
    PlayerTable[0].isFadeOut = true;
    Form->ZAMBOPlayerUpdate(0);

    Click(0);
    ASSERT_TRUE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FadeIning, 4);
    EXPECT_EQ(Player(0).Volume(), 0.0f);
    EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_STOP);
    // The volume applies from the first sample: nothing sounds before the first fade step.
    EXPECT_LT(Peak(Render(100)), 1e-6);

    const float fadeIn[] = {0.2f, 0.4f, 0.6f, 0.8f};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        Form->Timer1Timer();
        EXPECT_EQ(Player(0).Volume(), fadeIn[step]);
        EXPECT_EQ(PlayerTable[0].FadeIning, 3 - step);
        EXPECT_EQ(Tile(0).ScrollBar->value(), qRound(100 * fadeIn[step]));
        // A straight line over the tick's interval to the step's value: no staircase.
        const auto block = Render(100);
        EXPECT_NEAR(block.back(), 0.5 * fadeIn[step], 1e-4);
        EXPECT_NEAR(block[2400], 0.5 * (fadeIn[step] - 0.1f), 2e-3);
    }
    Form->Timer1Timer();  // no fade: nothing changes
    EXPECT_EQ(Player(0).Volume(), 0.8f);
    EXPECT_NEAR(TailLevel(Render(100)), 0.4, 1e-4);

    Click(0);  // stop request under stop style 1 with fade-out set
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FadeOuting, 4);
    const float fadeOut[] = {0.6f, 0.4f, 0.2f};
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        Form->Timer1Timer();
        EXPECT_TRUE(Playing(0));
        EXPECT_EQ(Player(0).Volume(), fadeOut[step]);
        const auto block = Render(100);
        EXPECT_NEAR(block.back(), 0.5 * fadeOut[step], 1e-4);
        EXPECT_NEAR(block[2400], 0.5 * (fadeOut[step] + 0.1f), 2e-3);
    }
    Form->Timer1Timer();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    EXPECT_EQ(PlayerTable[0].FadeOuting, 0);
    EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_PLAY);
    EXPECT_NEAR(TailLevel(Render(100)), 0.0, 1e-9);
    // The bar and the player's volume are back at the record's volume for the next start.
    EXPECT_EQ(Tile(0).ScrollBar->value(), 80);
    EXPECT_EQ(Player(0).Volume(), 0.8f);
    EXPECT_EQ(PlayerTable[0].Volume, 0.8f);
}

TEST_F(PlayControl, EndOfAFadeOutIsNeverLouderThanItsLastStep)
{
    // The tick stops the player and then puts its volume back for the next start; the stop's short
    // fade must not follow that volume up (a bump at the very end of the fade).
    MakeForm(2, 4, 1);
    Load(0, {Tone("tone.wav", 5.0, 0.5f)});
    PlayerTable[0].Volume = 0.8f;
    PlayerTable[0].isFadeOut = true;
    Click(0);
    Render(100);
    Click(0);
    Ticks(3);
    ASSERT_EQ(Player(0).Volume(), 0.2f);
    Tick();  // the 100 ms up to the fourth tick, which stops the player
    ASSERT_EQ(Player(0).State(), TMediaState::Stopped);
    const auto afterStop = Render(100);
    EXPECT_LE(Peak(afterStop), 0.5 * 0.2 + 1e-4);
    EXPECT_NEAR(TailLevel(afterStop), 0.0, 1e-9);
}

TEST_F(PlayControl, FadeCountOneCompletesOnTheFirstTick)
{
    MakeForm(2, 1, 1);
    Load(0, {Tone("tone.wav", 5.0)});
    PlayerTable[0].Volume = 0.5f;
    PlayerTable[0].isFadeIn = true;
    PlayerTable[0].isFadeOut = true;
    Click(0);
    EXPECT_EQ(Player(0).Volume(), 0.0f);
    Render(100);
    Form->Timer1Timer();
    EXPECT_EQ(Player(0).Volume(), 0.5f);
    EXPECT_EQ(PlayerTable[0].FadeIning, 0);
    Click(0);
    EXPECT_EQ(PlayerTable[0].FadeOuting, 1);
    EXPECT_TRUE(Playing(0));
    Render(100);
    Form->Timer1Timer();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
}

TEST_F(PlayControl, FadeOutRequestedDuringAFadeInWaitsForFullVolume)
{
    // Fade count 20; the stop request comes 0.5 s into the fade-in.  The fade-in runs its remaining
    // 15 ticks to full volume, then the fade-out runs 20 ticks and stops the player.
    MakeForm(2, 20, 1);
    Load(0, {Tone("tone.wav", 10.0)});
    PlayerTable[0].Volume = 1.0f;
    PlayerTable[0].isFadeIn = true;
    PlayerTable[0].isFadeOut = true;
    Click(0);
    Ticks(5);
    EXPECT_EQ(PlayerTable[0].FadeIning, 15);
    Click(0);
    EXPECT_EQ(PlayerTable[0].FadeOuting, 20);
    float last = Player(0).Volume();
    for (int k = 0; k < 15; ++k) {
        Tick();
        EXPECT_GT(Player(0).Volume(), last) << k;
        last = Player(0).Volume();
        EXPECT_EQ(PlayerTable[0].FadeOuting, 20) << "the fade-out waits while the fade-in runs";
    }
    EXPECT_EQ(Player(0).Volume(), 1.0f);
    for (int k = 0; k < 19; ++k) {
        Tick();
        EXPECT_TRUE(Playing(0)) << k;
        EXPECT_LT(Player(0).Volume(), last) << k;
        last = Player(0).Volume();
    }
    EXPECT_FLOAT_EQ(Player(0).Volume(), 0.05f);
    Tick();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
}

TEST_F(PlayControl, RangePlaysFromItsStartToItsEnd)
{
    // A 5 s file whose samples tell the time, range 1 s .. 3 s.
    struct TCase {
        bool repeat;
        bool playingAfterEnd;
    };
    for (const TCase c : {TCase{false, false}, TCase{true, true}}) {
        SCOPED_TRACE(c.repeat ? "with repeat" : "without repeat");
        MakeForm(2, 20, 1);
        Load(0, {Clock("clock.wav", 5.0)});
        PlayerTable[0].PosStart = 1 * Second;
        PlayerTable[0].PosEnd = 3 * Second;
        PlayerTable[0].isRepeat = c.repeat;
        Click(0);
        EXPECT_EQ(Player(0).CurrentTime(), 1 * Second);
        const auto first = Render(100);
        EXPECT_NEAR(first[kStartRampFrames], 0.8 * (48000 + kStartRampFrames) / 480000.0, 1e-6)
            << "the sound starts at 1 s";
        Form->Timer1Timer();
        Ticks(18);
        EXPECT_TRUE(Playing(0));
        EXPECT_EQ(Player(0).CurrentTime(), 29 * Second / 10);
        EXPECT_NEAR(TileProgress(Tile(0)), 0.95, 1e-12);
        Tick();  // position 3 s: the end of the range
        EXPECT_EQ(Playing(0), c.playingAfterEnd);
        if (c.repeat) {
            EXPECT_EQ(Player(0).CurrentTime(), 1 * Second);
            EXPECT_NEAR(Render(100)[kCrossfadeFrames], 0.8 * (48000 + kCrossfadeFrames) / 480000.0, 1e-6)
                << "again from 1 s, after the join's crossfade";
            Form->Timer1Timer();
            Ticks(19);
            EXPECT_TRUE(Playing(0));
            EXPECT_EQ(Player(0).CurrentTime(), 1 * Second) << "and again";
        } else {
            EXPECT_EQ(Player(0).CurrentTime(), 3 * Second);
            EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_PLAY);
            EXPECT_NEAR(TailLevel(Render(100)), 0.0, 1e-9);
        }
        Form.reset();
    }
}

TEST_F(PlayControl, RangeEndBeyondTheFilePlaysToTheEnd)
{
    MakeForm(2, 20, 1);
    Load(0, {Tone("tone.wav", 1.0)});
    PlayerTable[0].PosEnd = 5 * Second;
    Click(0);
    Ticks(9);
    EXPECT_TRUE(Playing(0));
    Tick();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    EXPECT_EQ(Player(0).CurrentTime(), 1 * Second);
}

TEST_F(PlayControl, EmptyRangeStopsWithoutDividingByZero)
{
    MakeForm(2, 20, 1);
    Load(0, {Tone("tone.wav", 3.0)});
    PlayerTable[0].PosStart = 1 * Second;
    PlayerTable[0].PosEnd = 1 * Second;
    Click(0);
    ASSERT_TRUE(Playing(0));
    Tick();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    EXPECT_EQ(TileProgress(Tile(0)), 0.0);
    EXPECT_EQ(Tile(0).RectProgress->width(), 0);
}

TEST_F(PlayControl, StartBeyondTheFileStartsAtZero)
{
    MakeForm(2, 20, 1);
    Load(0, {Clock("clock.wav", 1.0)});
    PlayerTable[0].PosStart = 2 * Second;
    Click(0);
    EXPECT_EQ(Player(0).CurrentTime(), 0);
    EXPECT_NEAR(Render(100).front(), 0.0, 1e-6);
    // Measured against a range that starts past the file's end, the position is beyond the range
    // all the time it plays: a full strip, never an empty one.
    Form->Timer1Timer();
    for (int k = 0; k < 8; ++k) {
        Tick();
        ASSERT_TRUE(Playing(0)) << k;
        EXPECT_EQ(TileProgress(Tile(0)), 1.0) << k;
        EXPECT_EQ(Tile(0).RectProgress->width(), Tile(0).RectBack->width()) << k;
    }
}

TEST_F(PlayControl, ListPlaysItsFilesInOrderWithProgressPerFile)
{
    // Three files of 0.5 s: the progress strip covers 1/6, 1/2 and 5/6 of the tile while they play.
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "with repeat" : "without repeat");
        MakeForm(2, 20, 1);
        const QStringList files = {Tone("a.wav", 0.5, 0.1f), Tone("b.wav", 0.5, 0.2f),
                                   Tone("c.wav", 0.5, 0.3f)};
        Load(0, files);
        PlayerTable[0].isRepeat = repeat;
        PlayerTable[0].PosStart = Second / 10;  // ignored: a list always plays whole files
        PlayerTable[0].PosEnd = Second / 5;
        Click(0);
        const double expected[] = {1.0 / 6, 1.0 / 2, 5.0 / 6};
        for (int file = 0; file < 3; ++file) {
            SCOPED_TRACE(file);
            EXPECT_EQ(PlayerTable[0].FileCurr, file);
            EXPECT_EQ(Player(0).FileName(), files[file]);
            EXPECT_EQ(Tile(0).Edit->text(), QFileInfo(files[file]).fileName());
            const auto block = Tick();
            EXPECT_NEAR(TailLevel(block), 0.8 * 0.1 * (file + 1), 1e-4);
            EXPECT_DOUBLE_EQ(TileProgress(Tile(0)), expected[file]);
            EXPECT_NEAR(Tile(0).RectProgress->width(), Tile(0).RectBack->width() * expected[file], 1.0);
            Ticks(4);  // the end of this file is noticed on its fifth tick
        }
        if (repeat) {
            EXPECT_TRUE(Playing(0));
            EXPECT_EQ(PlayerTable[0].FileCurr, 0);
            EXPECT_EQ(Player(0).FileName(), files[0]);
            EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("a.wav"));
            // Back at the first file, and its sound goes on.
            const auto first = Render(100);
            EXPECT_NEAR(first.front(), 0.08, 1e-6);
            EXPECT_NEAR(first.back(), 0.08, 1e-6);
        } else {
            EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
            EXPECT_EQ(PlayerTable[0].FileCurr, 2);
            Tick();
            EXPECT_EQ(TileProgress(Tile(0)), 0.0) << "a stopped player has an empty strip";
            EXPECT_EQ(Tile(0).RectProgress->width(), 0);
        }
        Form.reset();
    }
}

TEST_F(PlayControl, ListStepsAreGapless)
{
    // Files of 0.35 s, so every step falls inside a tick's 100 ms: each file's first frame follows
    // the last frame of the one before, and the tiles follow at the next tick.
    MakeForm(2, 20, 1);
    const QStringList files = {Tone("a.wav", 0.35, 0.1f), Tone("b.wav", 0.35, 0.2f), Tone("c.wav", 0.35, 0.3f)};
    Load(0, files);
    PlayerTable[0].isRepeat = true;
    Click(0);
    std::vector<float> sound;
    for (int tick = 0; tick < 14; ++tick) {
        const auto block = Tick();
        sound.insert(sound.end(), block.begin(), block.end());
    }
    const int length = 16800;  // frames of each file
    int wrong = 0;
    for (int t = kStartRampFrames; t < static_cast<int>(sound.size()); ++t) {
        const double expected = 0.8 * 0.1 * ((t / length) % 3 + 1);
        if (std::abs(sound[static_cast<size_t>(t)] - expected) > 1e-6 && ++wrong < 5)
            ADD_FAILURE() << "frame " << t << ": " << sound[static_cast<size_t>(t)] << " instead of " << expected;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(PlayerTable[0].FileCurr, 1) << "1.4 s: the second file of the second round";
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("b.wav"));
    EXPECT_EQ(Player(0).FileName(), files[1]);
    EXPECT_TRUE(Playing(0));
    Click(0);
    EXPECT_FALSE(Playing(0));
    Ticks(3);
    EXPECT_LT(Peak(Render(100)), 1e-9) << "a stop ends the file that follows too";
}

TEST_F(PlayControl, ListStoppedDuringItsSecondFileStartsAgainWithTheFirst)
{
    MakeForm(2, 20, 0);
    const QStringList files = {Tone("a.wav", 0.5, 0.1f), Tone("b.wav", 0.5, 0.2f), Tone("c.wav", 0.5, 0.3f)};
    Load(0, files);
    Click(0);
    Ticks(7);
    ASSERT_EQ(PlayerTable[0].FileCurr, 1);
    Click(0);
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    Click(0);
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FileCurr, 0);
    EXPECT_EQ(Player(0).FileName(), files[0]);
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("a.wav"));
    EXPECT_NEAR(TailLevel(Render(100)), 0.08, 1e-4);
}

TEST_F(PlayControl, SoloStopsTheOthersByTheStopStyle)
{
    // Tiles 0..2 play; tile 1 fades out on a stop request.  Starting solo tile 3 stops the others:
    // under stop style 1 tile 1 fades out while tile 3 starts, under stop style 0 all stop at once.
    for (const int style : {1, 0}) {
        SCOPED_TRACE(style);
        MakeForm(4, 5, style);
        for (int i = 0; i < 4; ++i)
            Load(i, {Tone(QStringLiteral("t%1.wav").arg(i), 5.0, 0.1f)});
        PlayerTable[1].isFadeOut = true;
        PlayerTable[3].isSolo = true;
        for (int i = 0; i < 3; ++i)
            Click(i);
        Render(100);
        Click(3);
        EXPECT_TRUE(Playing(3));
        EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
        EXPECT_EQ(Player(2).State(), TMediaState::Stopped);
        if (style == 1) {
            EXPECT_TRUE(Playing(1));
            EXPECT_EQ(PlayerTable[1].FadeOuting, 5);
            Ticks(4);
            EXPECT_TRUE(Playing(1));
            Tick();
            EXPECT_EQ(Player(1).State(), TMediaState::Stopped);
        } else {
            EXPECT_EQ(Player(1).State(), TMediaState::Stopped);
            EXPECT_EQ(PlayerTable[1].FadeOuting, 0);
        }
        Render(100);
        EXPECT_NEAR(TailLevel(Render(100)), 0.08, 1e-4) << "only the solo tile sounds";
        Form.reset();
    }
}

TEST_F(PlayControl, SoloStopsEveryOtherTileWhereverItStands)
{
    // The solo tile first, in the middle and last, with every other tile playing: the stop reaches
    // the first and the last tile of the board as well as its neighbours.  Each tile has a level of
    // its own, so what still sounds tells which tiles play.
    constexpr int kTiles = 5;
    for (const int solo : {0, 2, kTiles - 1}) {
        SCOPED_TRACE(solo);
        MakeForm(kTiles, 5, 0);
        for (int i = 0; i < kTiles; ++i)
            Load(i, {Tone(QStringLiteral("s%1.wav").arg(i), 5.0, 0.01f * static_cast<float>(i + 1))});
        PlayerTable[solo].isSolo = true;
        for (int i = 0; i < kTiles; ++i)
            if (i != solo)
                Click(i);
        Render(100);
        Click(solo);
        for (int i = 0; i < kTiles; ++i)
            EXPECT_EQ(Playing(i), i == solo) << "tile " << i;
        Render(100);
        EXPECT_NEAR(TailLevel(Render(100)), 0.8 * 0.01 * (solo + 1), 1e-4) << "only the solo tile sounds";
        Form.reset();
    }
}

TEST_F(PlayControl, StopStyleDecidesBetweenFadeAndCut)
{
    struct TCase {
        int style;
        bool fadeOut;
        bool playingAfterClick;
    };
    const TCase cases[] = {{1, true, true}, {1, false, false}, {0, true, false}, {0, false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " fade-out " << c.fadeOut);
        MakeForm(2, 10, c.style);
        Load(0, {Tone("tone.wav", 5.0)});
        PlayerTable[0].isFadeOut = c.fadeOut;
        Click(0);
        Ticks(3);
        Click(0);
        EXPECT_EQ(Playing(0), c.playingAfterClick);
        if (c.playingAfterClick) {
            Ticks(4);
            EXPECT_EQ(PlayerTable[0].FadeOuting, 6);
            Click(0);  // a second request starts the fade-out again from its first step
            EXPECT_EQ(PlayerTable[0].FadeOuting, 10);
            EXPECT_TRUE(Playing(0));
        }
        // The menu's Stop runs the same rule for every tile.
        Load(1, {Tone("tone1.wav", 5.0)});
        PlayerTable[1].isFadeOut = c.fadeOut;
        Click(1);
        Form->FlatBtn3Execute(Form->FlatBtn3);
        EXPECT_EQ(Playing(1), c.playingAfterClick);
        Form.reset();
    }
}

TEST_F(PlayControl, ClickOnATileWithoutMediaDoesNothing)
{
    MakeForm(2, 20, 1);
    Click(0);
    EXPECT_EQ(Player(0).State(), TMediaState::Unavailable);
    EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_PLAY);
    // A file without sound leaves the player without media, too; the tile names it and says why.
    EXPECT_THROW(Load(1, {Dir->Write(QStringLiteral("notes.txt"), "not a sound")}), EMediaError);
    Click(1);
    EXPECT_EQ(Player(1).State(), TMediaState::Unavailable);
    EXPECT_EQ(Tile(1).Edit->text(), QStringLiteral("notes.txt"));
    EXPECT_TRUE(Form->TileUnavailable(1));
    EXPECT_TRUE(Tile(1).Edit->toolTip().contains(QStringLiteral("no sound in this file"))) << Tile(1).Edit->toolTip().toStdString();
    EXPECT_EQ(TileButtonImage(Tile(1).SpeedButton1), BT_PLAY);
}

TEST_F(PlayControl, VolumeBarMovesTheSoundOutsideAFadeOnly)
{
    MakeForm(2, 10, 1);
    Load(0, {Tone("tone.wav", 5.0, 0.5f)});
    PlayerTable[0].Volume = 0.8f;
    PlayerTable[0].isFadeIn = true;
    Form->ZAMBOPlayerUpdate(0);
    Click(0);
    Ticks(3);
    const float fading = Player(0).Volume();
    Tile(0).ScrollBar->setValue(20);  // the user drags the bar during the fade
    EXPECT_EQ(Player(0).Volume(), fading);
    EXPECT_NEAR(Render(100).back(), 0.5 * fading, 1e-4);
    Form->ZAMBOPlayerUpdate(0);
    EXPECT_EQ(Tile(0).ScrollBar->value(), 80) << "a refresh shows the record's volume again";
    Ticks(7);
    ASSERT_EQ(PlayerTable[0].FadeIning, 0);
    Tile(0).ScrollBar->setValue(30);  // outside a fade the bar sets the sound's volume
    EXPECT_FLOAT_EQ(Player(0).Volume(), 0.3f);
    EXPECT_NEAR(TailLevel(Render(100)), 0.15, 1e-4);
    EXPECT_EQ(PlayerTable[0].Volume, 0.8f) << "but not the record's";
    Click(0);
    Click(0);
    EXPECT_EQ(PlayerTable[0].FadeIning, 10);
    Ticks(10);
    EXPECT_EQ(Player(0).Volume(), 0.8f) << "the next start uses the record's volume";
}

TEST_F(PlayControl, TogglesFlipTheirFlagAndPicture)
{
    MakeForm(2, 10, 1);
    struct TCase {
        QToolButton* TPlayerTile::*button;
        bool TZAMBOPlayerRec::*flag;
        int off;
        int on;
    };
    const TCase cases[] = {
        {&TPlayerTile::SpeedButton2, &TZAMBOPlayerRec::isRepeat, BT_REPEAT0, BT_REPEAT1},
        {&TPlayerTile::SpeedButton3, &TZAMBOPlayerRec::isSolo, BT_SOLO0, BT_SOLO1},
        {&TPlayerTile::SpeedButton4, &TZAMBOPlayerRec::isFadeOut, BT_FADEOUT0, BT_FADEOUT1}};
    for (const TCase& c : cases) {
        QToolButton* button = Tile(1).*c.button;
        EXPECT_EQ(TileButtonImage(button), c.off);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(PlayerTable[1].*c.flag);
        EXPECT_EQ(TileButtonImage(button), c.on);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(PlayerTable[1].*c.flag);
        EXPECT_EQ(TileButtonImage(button), c.off);
    }
    EXPECT_EQ(TileButtonImage(Tile(1).SpeedButton5), BT_PROPERTY);
    // Repeat switched on after a one-file player ended does not start it: a cue starts only when the
    // operator starts it.
    Load(0, {Tone("tone.wav", 0.3)});
    Click(0);
    Ticks(3);
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    Tick();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    QTest::mouseClick(Tile(0).SpeedButton2, Qt::LeftButton);
    Ticks(3);
    EXPECT_FALSE(Playing(0));
    EXPECT_LT(Peak(Render(100)), 1e-9);
}

TEST_F(PlayControl, TileShowsTheRecord)
{
    MakeForm(3, 10, 1);
    PlayerTable[2].Key = 71;
    PlayerTable[2].Color = 0xFFFF8000;
    PlayerTable[2].FileName = QStringList{QStringLiteral("/x/a.wav"), QStringLiteral("/y/b.mp3")};
    PlayerTable[2].FileCurr = 1;
    PlayerTable[2].Volume = 0.25f;
    Form->ZAMBOPlayerUpdate(2);
    EXPECT_TRUE(Tile(2).LbKey->isVisibleTo(Tile(2).RectBack));
    EXPECT_EQ(Tile(2).LbKey->text(), QStringLiteral("F1"));
    EXPECT_EQ(Tile(2).Edit->text(), QStringLiteral("b.mp3"));
    EXPECT_EQ(Tile(2).ScrollBar->value(), 25);
    EXPECT_FALSE(Tile(1).LbKey->isVisibleTo(Tile(1).RectBack)) << "key 0 shows no label";
    EXPECT_TRUE(Tile(1).LbKey->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(Tile(2).LbKey->palette().color(QPalette::WindowText).rgba(), 0x44000000u);
    for (QObject* o : {static_cast<QObject*>(Tile(2).Edit), static_cast<QObject*>(Tile(2).ScrollBar),
                       static_cast<QObject*>(Tile(2).SpeedButton5), static_cast<QObject*>(Tile(2).RectBack)})
        EXPECT_EQ(TagOf(o), 2);

    // The background's brightness picks the progress strip: dark on light tiles, light on dark ones.
    // Checked on the painted tile: the strip's colour over the background's.
    struct TCase {
        TAlphaColor color;
        QRgb strip;
    };
    const TCase cases[] = {{0xFFFFFFFF, 0x22000000},
                           {0xFFFF8000, 0x22000000},
                           {0xFF000000, 0x22FFFFFF},
                           {0xFFFF0000, 0x22FFFFFF},
                           {0xFF0000FF, 0x22FFFFFF}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.color);
        PlayerTable[0].Color = c.color;
        Form->ZAMBOPlayerUpdate(0);
        SetTileProgress(Tile(0), 1.0);
        const QImage shot = Tile(0).RectBack->grab().toImage();
        const QColor pixel = shot.pixelColor(4, shot.height() - 4);
        const double a = 0x22 / 255.0;
        auto blend = [&](int shift) {
            return ((c.color >> shift) & 0xFF) * (1 - a) + ((c.strip >> shift) & 0xFF) * a;
        };
        EXPECT_NEAR(pixel.red(), blend(16), 1.5);
        EXPECT_NEAR(pixel.green(), blend(8), 1.5);
        EXPECT_NEAR(pixel.blue(), blend(0), 1.5);
    }
    EXPECT_GT(ColorBrightness(0x00FFFFFF), 0.5) << "alpha does not count";
    EXPECT_NEAR(ColorBrightness(0xFFFF8000), 0.593, 1e-3);
    EXPECT_NEAR(ColorBrightness(0xFFFF0000), 0.299, 1e-3);
}

TEST_F(PlayControl, TileScalesItsDesignToTheGridCell)
{
    MakeForm(1, 10, 1);
    Tile(0).Layout->resize(600, 148);
    EXPECT_EQ(Tile(0).RectBack->geometry(), QRect(0, 0, 600, 148));
    EXPECT_EQ(Tile(0).Edit->geometry(), QRect(20, 20, 560, 44));
    EXPECT_EQ(Tile(0).ScrollBar->geometry(), QRect(20, 84, 240, 44));
    EXPECT_EQ(Tile(0).SpeedButton5->geometry(), QRect(536, 84, 44, 44));
    EXPECT_EQ(Tile(0).LbKey->font().pixelSize(), 96);
    Tile(0).Layout->resize(150, 37);
    EXPECT_EQ(Tile(0).SpeedButton1->geometry(), QRect(70, 21, 11, 11));
    EXPECT_EQ(Tile(0).LbKey->font().pixelSize(), 24);
}

namespace {

void Drop(QWidget* target, QMimeData* data)
{
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

}  // namespace

TEST_F(PlayControl, DropReplacesTheList)
{
    MakeForm(2, 10, 1);
    const QString a = Tone("a.wav", 1.0);
    const QString b = Tone("b.wav", 1.0);
    auto start = [&] {
        Load(0, {Tone("old.wav", 2.0)});
        PlayerTable[0].PosStart = Second / 2;
        PlayerTable[0].PosEnd = Second;
        PlayerTable[0].Key = 12;
        PlayerTable[0].Volume = 0.3f;
    };

    // One file: the list holds it, the range stays.
    start();
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(a)});
    Drop(Tile(0).Edit, &one);
    EXPECT_EQ(PlayerTable[0].FileName, QStringList{a});
    EXPECT_EQ(PlayerTable[0].FileCurr, 0);
    EXPECT_EQ(PlayerTable[0].PosStart, Second / 2);
    EXPECT_EQ(PlayerTable[0].PosEnd, Second);
    EXPECT_EQ(Player(0).FileName(), a);
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("a.wav"));

    // Two files: in the order given; the range is cleared.
    start();
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    Drop(Tile(0).Edit, &two);
    EXPECT_EQ(PlayerTable[0].FileName, (QStringList{b, a}));
    EXPECT_EQ(PlayerTable[0].PosStart, -1);
    EXPECT_EQ(PlayerTable[0].PosEnd, -1);
    EXPECT_EQ(Player(0).FileName(), b);
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("b.wav"));

    // No file names (a text): the list is emptied and the player unloaded.
    start();
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    Drop(Tile(0).Edit, &text);
    EXPECT_TRUE(PlayerTable[0].FileName.isEmpty());
    EXPECT_EQ(PlayerTable[0].FileCurr, -1);
    EXPECT_EQ(Player(0).State(), TMediaState::Unavailable);
    EXPECT_TRUE(Tile(0).Edit->text().isEmpty());
    // Key, volume and range stay whatever is dropped.
    EXPECT_EQ(PlayerTable[0].Key, 12);
    EXPECT_EQ(PlayerTable[0].Volume, 0.3f);
    EXPECT_EQ(PlayerTable[0].PosStart, Second / 2);

    // A path that does not exist reaches the player, which reports it; the list keeps it.  Dropped
    // on a playing tile, the old sound ends, and the tile names the new file with the reason and
    // shows that nothing plays.
    start();
    Click(0);
    ASSERT_TRUE(Playing(0));
    ASSERT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_STOP);
    QMimeData missing;
    const QString gone = Dir->Path(QStringLiteral("gone.wav"));
    missing.setUrls({QUrl::fromLocalFile(gone)});
    EXPECT_THROW(Form->EditDragDrop(Tile(0).Edit, &missing), EMediaError);
    EXPECT_EQ(PlayerTable[0].FileName, QStringList{gone});
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_PLAY);
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("gone.wav"));
    EXPECT_FALSE(Tile(0).Edit->toolTip().isEmpty()) << "the tile says why the file does not play";
}

TEST_F(PlayControl, PropertyButtonPausesKeyPolling)
{
    MakeForm(2, 10, 1);
    Load(0, {Tone("tone.wav", 2.0)});
    ASSERT_TRUE(Form->Timer2.isActive());
    int calls = 0;
    Form->PropertyExecute = [&](int index, TMediaTime duration) {
        ++calls;
        EXPECT_EQ(index, 0);
        EXPECT_EQ(duration, 2 * Second);
        EXPECT_FALSE(Form->Timer2.isActive());
        return true;
    };
    QTest::mouseClick(Tile(0).SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Form->Timer2.isActive());
    // Key mode off: polling stays off after the dialog.
    Form->FlatBtn4Execute(Form->FlatBtn4);
    QTest::mouseClick(Tile(0).SpeedButton5, Qt::LeftButton);
    EXPECT_FALSE(Form->Timer2.isActive());
    // A dialog that ends in an error still gives key polling back.
    Form->FlatBtn4Execute(Form->FlatBtn4);
    Form->PropertyExecute = [](int, TMediaTime) -> bool { throw std::runtime_error("dialog failed"); };
    EXPECT_THROW(Form->SpeedButton5Click(Tile(1).SpeedButton5), std::runtime_error);
    EXPECT_TRUE(Form->Timer2.isActive());
}

TEST_F(PlayControl, PropertyDialogPlaysThroughTheClick)
{
    MakeForm(2, 10, 1);
    Load(1, {Tone("tone.wav", 2.0)});
    EXPECT_FALSE(Form->ZAMBOPlayerisPlay(1));
    Form->ZAMBOPlayerPlayFromProperty(1);
    EXPECT_TRUE(Form->ZAMBOPlayerisPlay(1));
    Form->ZAMBOPlayerPlayFromProperty(1);
    EXPECT_FALSE(Form->ZAMBOPlayerisPlay(1));
}

TEST_F(PlayControl, NaturalEndStopsAtOnceEvenWithFadeOutUnderStopStyleOne)
{
    // A fade-out belongs to a stop request; the end of the sound (or of the list's last file) is not
    // one, so the player stops on the tick that sees the end, with no fade running on.
    for (const int files : {1, 2}) {
        SCOPED_TRACE(testing::Message() << files << " file(s)");
        MakeForm(2, 10, 1);
        QStringList list;
        for (int f = 0; f < files; ++f)
            list.push_back(Tone(QStringLiteral("end%1.wav").arg(f), 0.5));
        Load(0, list);
        PlayerTable[0].isFadeOut = true;
        Click(0);
        Ticks(5 * files - 1);
        ASSERT_TRUE(Playing(0));
        Ticks(2);
        EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
        EXPECT_EQ(PlayerTable[0].FadeOuting, 0);
        EXPECT_EQ(TileButtonImage(Tile(0).SpeedButton1), BT_PLAY);
        EXPECT_EQ(Peak(Tick()), 0.0) << "nothing sounds after the end";
        EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
        Form.reset();
        InitPlayerTable();
    }
}

TEST_F(PlayControl, AStoppedRepeatingCueNeverStartsByItself)
{
    // Stops at random points of a repeating range (just after its end among them), at once and by a
    // fade-out: the tile stays stopped and silent whatever the ticks that follow find.
    std::mt19937 random(20261213);
    for (const int stopStyle : {0, 1}) {
        SCOPED_TRACE(stopStyle);
        MakeForm(2, 2, stopStyle);
        Load(0, {Clock("clock.wav", 3.0)});
        PlayerTable[0].PosStart = Second / 2;
        PlayerTable[0].PosEnd = Second;  // 0.5 s .. 1 s, 24000 frames a pass
        PlayerTable[0].isRepeat = true;
        PlayerTable[0].isFadeOut = true;
        Form->ZAMBOPlayerUpdate(0);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            Click(0);
            ASSERT_TRUE(Playing(0));
            // Somewhere in a pass, or a few frames after a pass ended.
            const int frames = round % 3 == 0 ? 24000 * (1 + round % 2) + static_cast<int>(random() % 50)
                                              : static_cast<int>(random() % 60000);
            std::vector<float> stereo(static_cast<size_t>(frames) * 2);
            AudioEngine().Render(stereo.data(), frames);
            Click(0);  // the operator's stop
            for (int tick = 0; tick < 6; ++tick)
                Tick();
            EXPECT_FALSE(Playing(0));
            EXPECT_LT(Peak(Render(200)), 1e-9);
        }
        Form.reset();
    }
}

TEST_F(PlayControl, TheMenuBarMeterShowsTheOutputPeakAtEveryTick)
{
    MakeForm(4, 4, 0);
    Load(0, {Tone("half.wav", 5.0, 0.5f)});
    Load(1, {Tone("loud.wav", 5.0, 0.7f)});
    PlayerTable[0].Volume = 0.8f;
    PlayerTable[1].Volume = 1.0f;
    Form->ZAMBOPlayerUpdate(0);
    Form->ZAMBOPlayerUpdate(1);
    TLevelMeter& meter = *Form->LevelMeter1;
    ASSERT_TRUE(meter.isVisibleTo(Form->RectangleMenu));
    Tick();
    EXPECT_EQ(meter.Db(), TLevelMeter::kFloorDb);  // silence

    Click(0);
    Tick();
    // 0.5 x 0.8 = 0.4 = -7.96 dB.
    EXPECT_NEAR(meter.Db(), 20.0 * std::log10(0.4), 0.05);
    EXPECT_FALSE(meter.Over());
    EXPECT_NEAR(meter.Fill(), (60.0 + 20.0 * std::log10(0.4)) / 60.0, 0.001);

    // Both together: 0.4 + 0.7 = 1.1, over full scale (the output itself is clipped to 1.0).
    Click(1);
    const std::vector<float> mixed = Tick();
    EXPECT_TRUE(meter.Over());
    EXPECT_EQ(meter.Db(), 0.0);
    EXPECT_LE(Peak(mixed), 1.0);

    // Everything stopped: the bar falls back 2 dB per tick, the over mark goes after its ticks.
    Click(0);
    Click(1);
    Tick();  // the stop fades of a few ms still count in this tick
    const double before = meter.Db();
    for (int i = 1; i <= 5; ++i) {
        Tick();
        EXPECT_DOUBLE_EQ(meter.Db(), before - 2.0 * i);
    }
    Ticks(TLevelMeter::kOverTicks);
    EXPECT_FALSE(meter.Over());
}
