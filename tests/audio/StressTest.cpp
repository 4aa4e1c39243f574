// 65 players driven from this (the GUI) thread while the output callback mixes them in real time
// (SDL's dummy driver, or the silent clock where there is no driver at all).  Run it under
// ThreadSanitizer as well: it is the test of the engine's lock-free hand-over.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/MediaPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace vorn {
namespace {

using test::AudioFixture;

TEST(AudioStress, SixtyFivePlayersStartSeekReloadAndStopWhileTheCallbackRuns)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TAudioEngine& engine = AudioEngine();
    engine.Start();
    ASSERT_TRUE(engine.Mode() == TAudioEngine::TMode::Device || engine.Mode() == TAudioEngine::TMode::Silent);
    TMediaCodecManager::RegisterMediaCodecClass(".m4a", "m4a Files");
    test::TTempDir dir;
    const QString tone = dir.Path("tone.wav");
    test::WriteWav(tone, 44100, 2, 44100 * 3, [](int64_t n, int c) { return static_cast<int>(8000 * std::sin(n * 0.05 + c)); });
    const QString files[] = {tone, AudioFixture("sweep_s44_cbr.mp3"), AudioFixture("sweep_m48_vbr.mp3"),
                             AudioFixture("sweep_s44.m4a"), AudioFixture("sweep_m48.wav"), AudioFixture("sweep_s44.wma"),
                             QString()};

    std::vector<std::unique_ptr<TMediaPlayer>> players;
    for (int i = 0; i < 65; ++i) {
        players.push_back(std::make_unique<TMediaPlayer>());
        players.back()->SetFileName(files[i % 6]);
        players.back()->SetVolume(0.01f);
        players.back()->Play();
    }
    std::mt19937 random(1234);
    const uint64_t buffersBefore = engine.BuffersRendered();
    const int operations = 4000;
    for (int operation = 1; operation <= operations; ++operation) {
        TMediaPlayer& p = *players[random() % players.size()];
        switch (random() % 8) {
        case 0:
            p.SetFileName(files[random() % 7]);
            break;
        case 1:
        case 2:
            p.SetCurrentTime(static_cast<TMediaTime>(random() % 12'000'000));
            break;
        case 3:
        case 4:
            p.Play();
            break;
        case 5:
            p.Stop();
            break;
        case 6:
            p.SetVolume(static_cast<float>(random() % 100) / 1000.0f);
            break;
        default:
            p.Stop();
            p.SetCurrentTime(0);
            p.Play();
            break;
        }
        const TMediaTime position = p.CurrentTime();
        ASSERT_GE(position, 0);
        ASSERT_LE(position, p.Duration());
        ASSERT_EQ(p.Duration() == 0, p.State() == TMediaState::Unavailable);
        if (operation % 32 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the callback interleave
    }
    EXPECT_GT(engine.BuffersRendered(), buffersBefore + 20) << "the mixer ran meanwhile";
    std::printf("%d operations over %llu output buffers, %llu underruns\n", operations,
                static_cast<unsigned long long>(engine.BuffersRendered() - buffersBefore),
                static_cast<unsigned long long>(engine.Underruns()));

    // Positions of playing players advance in real time.
    TMediaPlayer& watched = *players[0];
    watched.SetFileName(tone);
    watched.Play();
    const TMediaTime before = watched.CurrentTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(watched.CurrentTime(), before + 1'000'000);

    players.clear();
    // Every released voice fades out and is freed by the engine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.VoiceCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(engine.VoiceCount(), 0);
}

}  // namespace
}  // namespace vorn
