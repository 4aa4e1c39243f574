#pragma once
// The real main window, offscreen, with the audio engine rendering offline: a test moves time by
// rendering the output (so positions advance exactly) and runs the playback tick itself, so every
// step is deterministic.  The window's own timers are stopped, except the key polling timer, which
// follows key mode as in the program.

#include "WavFile.h"

#include "app/uFrmMain.h"
#include "support/TestFiles.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace vorn::test {

// Runs the event loop until `done` holds or `ms` milliseconds have passed; returns `done`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

class PlayFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the window with `tiles` tiles (SetupRec.PlayerMax) and the given fade settings.
    void MakeForm(int tiles = 8, int fadeCount = 20, int stopStyle = 1);

    // A stereo float WAV of `seconds` at the constant `level`; the path is in the test's folder.
    QString Tone(const QString& name, double seconds, float level = 0.5f);
    // A stereo float WAV whose samples tell the time: sample value = t / 10 (t in seconds).
    QString Clock(const QString& name, double seconds);

    // Puts the files into player i's list and loads the first one, as a sheet would.
    void Load(int i, const QStringList& files);

    // Renders `ms` milliseconds of output; returns the left channel.
    std::vector<float> Render(int ms);
    // One 100 ms step: render it, then run the playback tick.
    std::vector<float> Tick();
    void Ticks(int n);

    void Click(int i);  // a mouse click on tile i's play button
    TPlayerTile& Tile(int i) { return Form->ZAMBOPlayer[i]; }
    TMediaPlayer& Player(int i) { return *Form->ZAMBOPlayer[i].MediaPlayer; }
    bool Playing(int i) { return Player(i).State() == TMediaState::Playing; }

    std::unique_ptr<TTempDir> Dir;
    std::unique_ptr<TFrmMain> Form;
    QStringList Errors;  // messages that reached the error handler
};

// Mean of the last quarter of a block (after any volume ramp has settled).
double TailLevel(const std::vector<float>& block);
// Largest absolute sample of a block.
double Peak(const std::vector<float>& block);

}  // namespace vorn::test
