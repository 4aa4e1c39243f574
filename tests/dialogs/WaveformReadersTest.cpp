// The strips' readers and the application's end: a reader still running when the program ends would
// post into a destroyed application and use Qt while the program's statics are torn down.  Whether it
// does shows only after main has returned, so the program is run as a child: this binary, with the
// child's test alone.

#include "dialogs/WaveformStrip.h"

#include "audio/Decoder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vorn;

namespace {

constexpr const char* kChildVariable = "VORN_WAVEFORM_READER_CHILD";

// Set by the slow reader once its wait is over: by then the program should still be running.
std::atomic<bool> gReaderWoke{false};
std::atomic<bool> gAppThereWhenWoken{false};

}  // namespace

// The child: a strip starts reading a file whose opening takes longer than the rest of the program
// (a slow share), and is gone at once; then the program ends.  After main has returned it says whether
// the reader was done with the application by then.
TEST(WaveformReaders, Child)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "run by WaveformReaders.NoneOutlivesTheApplication in a process of its own";
    TDecoder::SetTestHook([](const QString&, bool opening) {
        if (!opening)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        gAppThereWhenWoken = QCoreApplication::instance() != nullptr;
        gReaderWoke = true;
    });
    std::atexit([] {
        std::printf("reader woke before the end: %s; the application was there: %s\n", gReaderWoke ? "yes" : "no",
                    gAppThereWhenWoken ? "yes" : "no");
        std::fflush(stdout);
    });
    auto* strip = new TWaveformStrip;
    strip->Load(QStringLiteral(VORN_TEST_DATA "/audio/sweep_m48.wav"));
    delete strip;
}

TEST(WaveformReaders, NoneOutlivesTheApplication)
{
    if (!qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "the child's own run";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WaveformReaders.Child")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(err);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(out + err);
    // The application's end waited for the reader, which found the application still there.
    EXPECT_TRUE(out.contains(QStringLiteral("reader woke before the end: yes; the application was there: yes")))
        << qPrintable(out);
}
