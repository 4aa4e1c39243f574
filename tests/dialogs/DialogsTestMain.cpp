// Main of the dialog tests: the program's own application class (an exception thrown by a handler
// inside a dialog's event loop is reported, not fatal), the module tables filled as at start, and
// the audio engine rendering offline, so the preview player needs no sound card.

#include "audio/AudioEngine.h"
#include "audio/MediaPlayer.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/ErrorHandler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // A sheet that cannot be written at exit goes to the user's configuration folder: keep that
    // inside a folder of the test run, never the real one.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    // Likewise the waveforms' peaks cache.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    vorn::AudioEngine().StartOffline();
    vorn::TVornApplication app(argc, argv);
    vorn::InitPlayerTable();
    vorn::InitKeyTable();
    vorn::TMediaCodecManager::RegisterMediaCodecClass(QStringLiteral(".m4a"), QStringLiteral("m4a Files"));
    return RUN_ALL_TESTS();
}
