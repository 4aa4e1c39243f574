// The bound on opening a file counts from the opening's last read: a file that is still being read
// (a long file, slow storage) opens however long it takes; one that stops answering is given up.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn {
namespace {

TEST(OpenBound, AFileStillAnsweringAfterThreeSecondsOpens)
{
    AudioEngine().StartOffline();
    test::TTempDir dir;
    const QString path = dir.Path(QStringLiteral("slow.wav"));
    test::WriteWav(path, 48000, 1, 48000, [](int64_t, int) { return 1000; });
    // The opening reads a little every 100 ms for 4.5 s, as a file on slow storage would.
    TDecoder::SetTestHook([&](const QString& file, bool opening) {
        if (!opening || file != path)
            return;
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        char byte = 0;
        for (int k = 0; k < 45; ++k) {
            if (::pread(fd, &byte, 1, k) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(fd);
    });
    TMediaPlayer player;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(player.SetFileName(path));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    TDecoder::SetTestHook({});
    EXPECT_GE(seconds, 4.4);
    EXPECT_EQ(player.State(), TMediaState::Stopped);
    EXPECT_EQ(player.Duration(), 10'000'000);
}

// An opening started ahead is taken by the next load of that file (it is not opened twice, and its
// failure is that load's); a load of another file drops it and opens its own.
TEST(OpenBound, AnOpeningStartedAheadIsTakenOnlyByTheNextLoadOfThatFile)
{
    AudioEngine().StartOffline();
    test::TTempDir dir;
    const QString a = dir.Path(QStringLiteral("a.wav"));
    const QString b = dir.Path(QStringLiteral("b.wav"));
    const QString missing = dir.Path(QStringLiteral("missing.wav"));
    test::WriteWav(a, 48000, 1, 48000, [](int64_t, int) { return 1000; });
    test::WriteWav(b, 48000, 1, 24000, [](int64_t, int) { return 1000; });
    std::atomic<int> openingsOfA{0};
    TDecoder::SetTestHook([&openingsOfA, a](const QString& file, bool opening) {
        if (opening && file == a)
            openingsOfA.fetch_add(1);
    });
    {
        TMediaPlayer player;
        player.PrepareFileName(a);
        ASSERT_NO_THROW(player.SetFileName(a));
        EXPECT_EQ(player.Duration(), 10'000'000);
        EXPECT_EQ(openingsOfA.load(), 1) << "the load took the opening started ahead";

        player.PrepareFileName(missing);
        EXPECT_THROW(player.SetFileName(missing), EMediaError);
        EXPECT_EQ(player.State(), TMediaState::Unavailable);

        player.PrepareFileName(a);
        ASSERT_NO_THROW(player.SetFileName(b));
        EXPECT_EQ(player.Duration(), 5'000'000) << "another file's load opens that file";
        ASSERT_NO_THROW(player.SetFileName(a));
        EXPECT_EQ(player.Duration(), 10'000'000);
    }
    // Openings run on threads of their own: wait for the one dropped above before removing the hook.
    for (int k = 0; k < 200 && openingsOfA.load() < 3; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TDecoder::SetTestHook({});
    EXPECT_EQ(openingsOfA.load(), 3);
}

}  // namespace
}  // namespace vorn
