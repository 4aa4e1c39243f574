/*
 * Shared setup and helpers for the play tests. SetUp gives each test a fresh folder, reset tables
 * and settings, a reporter that collects errors, and the offline engine. MakeForm then builds the
 * window with its timers stopped. Time moves only through Render, which pulls output from the
 * engine, and through Tick, which renders 100 ms before running the window's tick.
 */
#include "PlayFixture.h"

#include "audio/AudioEngine.h"
#include "dialogs/RemoteRec.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/ErrorHandler.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace vorn::test {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    // Checked once more after the loop, so a condition that turned true during the last wait still
    // counts even past the deadline.
    return done();
}

void PlayFixture::SetUp()
{
    // Each test gets its own folder, so the settings file, the sheet file and every Tone or Clock
    // file stay apart from other tests.
    Dir = std::make_unique<TTempDir>();
    InitPlayerTable();
    InitKeyTable();
    ClearKeyLatches();
    ResetSetupRec();
    ResetRemoteRec();
    SetSetupFileName(Dir->Path(QStringLiteral("vorn.ini")));
    SetMainSheetFileName(Dir->Path(QStringLiteral("vorn.lst")));
    // Messages are collected rather than shown, so a test can assert that none arrived.
    SetErrorReporter([this](const QString& message) { Errors.append(message); });
    AudioEngine().StartOffline();
}

void PlayFixture::TearDown()
{
    Form.reset();
    Render(50);  // the released voices finish their fade before the next test listens
    SetErrorReporter({});
    SetMainSheetFileName(QString());
    SetSetupFileName(QString());
    InitPlayerTable();
}

void PlayFixture::MakeForm(int tiles, int fadeCount, int stopStyle)
{
    SetupRec.PlayerMax = tiles;
    SetupRec.FadeCount = fadeCount;
    SetupRec.StopStyle = stopStyle;
    Render(50);  // voices released by an earlier window finish their fade first
    Form = std::make_unique<TFrmMain>();
    // Stopped so that only the test runs the tick, through Tick or by calling Timer1Timer
    // directly.
    Form->Timer1.stop();
    Form->Timer3.stop();
    Form->TimerBanner.stop();
    Form->show();
}

QString PlayFixture::Tone(const QString& name, double seconds, float level)
{
    const QString path = Dir->Path(name);
    EXPECT_TRUE(WriteConstantWav(path, seconds, level));
    return path;
}

QString PlayFixture::Clock(const QString& name, double seconds)
{
    const auto frames = static_cast<size_t>(std::llround(seconds * WavRate));
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        samples[2 * f] = samples[2 * f + 1] = static_cast<float>(static_cast<double>(f) / WavRate / 10.0);
    const QString path = Dir->Path(name);
    EXPECT_TRUE(WriteWav(path, samples, 2));
    return path;
}

void PlayFixture::Load(int i, const QStringList& files)
{
    PlayerTable[i].FileName = files;
    // An empty list is marked with -1; otherwise play starts at the first file.
    PlayerTable[i].FileCurr = files.isEmpty() ? -1 : 0;
    Form->ZAMBOPlayerUpdate(i);
    Form->ZAMBOPlayerFileNameSet(i);
}

std::vector<float> PlayFixture::Render(int ms)
{
    // Integer division truncates, so an ms value that does not fall on a whole frame renders
    // slightly less.
    const int frames = WavRate * ms / 1000;
    std::vector<float> stereo(static_cast<size_t>(frames) * 2);
    AudioEngine().Render(stereo.data(), frames);
    std::vector<float> left(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
        left[static_cast<size_t>(f)] = stereo[static_cast<size_t>(2 * f)];
    return left;
}

std::vector<float> PlayFixture::Tick()
{
    // Rendering first means the tick sees positions already advanced by the 100 ms the step
    // covers.
    auto block = Render(100);
    Form->Timer1Timer();
    return block;
}

void PlayFixture::Ticks(int n)
{
    for (int k = 0; k < n; ++k)
        Tick();
}

void PlayFixture::Click(int i)
{
    QTest::mouseClick(Tile(i).SpeedButton1, Qt::LeftButton);
}

double TailLevel(const std::vector<float>& block)
{
    if (block.empty())
        return 0.0;
    // For a 4800-sample block, this averages samples 3600 to 4799, which is 1200 samples.
    const size_t from = block.size() * 3 / 4;
    double sum = 0.0;
    for (size_t k = from; k < block.size(); ++k)
        sum += block[k];
    return sum / static_cast<double>(block.size() - from);
}

double Peak(const std::vector<float>& block)
{
    double peak = 0.0;
    for (float s : block)
        peak = std::max(peak, std::abs(static_cast<double>(s)));
    return peak;
}

}  // namespace vorn::test
