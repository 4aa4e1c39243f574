// Main of the main-window tests: the program's own application class (with its error handler) on
// the offscreen platform, and the audio engine rendering offline, so no test needs a sound card.

#include "audio/AudioEngine.h"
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
    // ... and its last resort, the state folder.
    QTemporaryDir stateHome;
    qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
    // Likewise the waveforms' peaks cache, which the main window fills for a loaded sheet.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    vorn::AudioEngine().StartOffline();
    vorn::TVornApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
