// The gapless step of a list into its next file, as play control sees it: the step is reported as it
// happens (not at the next tick), and whatever the operator does around it (a volume move, a toggle,
// a fade running) acts on the file that sounds.

#include "PlayFixture.h"

#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace vorn;
using namespace vorn::test;

namespace {

class PlayStep : public PlayFixture {
protected:
    // Tile 0 plays a list of a 0.35 s file (level 0.1) and a 3 s file (level 0.5); the output is
    // rendered 0.4 s on, past the step, without a tick and without the event loop running.
    void PlayIntoTheSecondFile(int fadeCount = 20)
    {
        MakeForm(2, fadeCount, 1);
        Load(0, {Tone("a.wav", 0.35, 0.1f), Tone("b.wav", 3.0, 0.5f)});
        Click(0);
        Render(400);
    }
};

}  // namespace

TEST_F(PlayStep, TheStepIsReportedAsItHappensNotAtTheNextTick)
{
    PlayIntoTheSecondFile();
    EXPECT_TRUE(WaitFor([] { return PlayerTable[0].FileCurr == 1; }, 60)) << "within a few ms, no tick run";
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("b.wav"));
    EXPECT_NEAR(TileProgress(Tile(0)), 0.75, 1e-9);
}

TEST_F(PlayStep, AVolumeMoveDuringTheStepIsKept)
{
    // The operator moves the bar in the very moment the list goes on, before anything has been told
    // of the step: the move is for the file that sounds, and it stays.
    PlayIntoTheSecondFile();
    SetVolumeBar(Tile(0).ScrollBar, 30);
    WaitFor([] { return false; }, 30);  // the step is reported meanwhile
    Ticks(2);
    EXPECT_EQ(PlayerTable[0].FileCurr, 1);
    EXPECT_NEAR(VolumeBarValue(Tile(0).ScrollBar), 30.0, 1e-4);
    EXPECT_FLOAT_EQ(Player(0).Volume(), 0.3f);
    EXPECT_NEAR(TailLevel(Render(100)), 0.5 * 0.3, 1e-4);
}

TEST_F(PlayStep, AToggleDuringTheStepNeverCutsTheFileThatSounds)
{
    // Repeat, solo and fade-out, each toggled in the moment of the step: the second file plays on
    // untouched (constant level, no fade to a cut, no restart).
    for (const int button : {2, 3, 4}) {
        SCOPED_TRACE(button);
        PlayIntoTheSecondFile();
        QToolButton* b = button == 2 ? Tile(0).SpeedButton2 : button == 3 ? Tile(0).SpeedButton3 : Tile(0).SpeedButton4;
        QTest::mouseClick(b, Qt::LeftButton);
        const auto block = Render(200);
        double low = 1.0, high = 0.0;
        for (const float s : block) {
            low = std::min(low, static_cast<double>(s));
            high = std::max(high, static_cast<double>(s));
        }
        EXPECT_NEAR(low, 0.4, 1e-4);
        EXPECT_NEAR(high, 0.4, 1e-4);
        const TMediaTime position = Player(0).CurrentTime();
        EXPECT_NEAR(static_cast<double>(position) / 1e7, 0.25, 0.01) << "the second file went on, it did not start again";
        Form.reset();
        Render(50);
        InitPlayerTable();
    }
}

TEST_F(PlayStep, AFadeOutGoesOnIntoTheNextFileWithoutAJump)
{
    // A fade-out of 1 s requested 0.2 s before the list goes on: the next file starts at the fade's
    // level and the fade carries on there; the sound never gets louder on the way down.
    MakeForm(2, 10, 1);
    Load(0, {Tone("a.wav", 0.35, 0.5f), Tone("b.wav", 3.0, 0.5f)});
    PlayerTable[0].isFadeOut = true;
    Form->ZAMBOPlayerUpdate(0);
    Click(0);
    Tick();
    Click(0);
    ASSERT_EQ(PlayerTable[0].FadeOuting, 10);
    double before = 1.0;
    for (int tick = 0; tick < 12 && Playing(0); ++tick) {
        SCOPED_TRACE(tick);
        const auto block = Tick();
        const double high = Peak(block);
        EXPECT_LE(high, before + 1e-4);
        before = high;
    }
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FileCurr, 1);
}
