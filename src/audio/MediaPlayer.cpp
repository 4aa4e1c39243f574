#include "audio/MediaPlayer.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/Voice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace vorn {

namespace {
constexpr uint64_t kGenerationMask = (uint64_t{1} << (64 - kPositionBits - kLoopBits)) - 1;
constexpr uint64_t kFrameMask = (uint64_t{1} << kPositionBits) - 1;
constexpr auto kOpenLimit = std::chrono::seconds(3);

// Opening a file (probing it, scanning an MP3 for its exact length, decoding its head) happens on a
// thread of its own, never on the thread that owns the player: a file system that does not answer (a
// hung network share) costs that thread at most kOpenLimit, and a long file costs it nothing when it
// is opened ahead (the next file of a list).  An attempt given up is left behind and frees what it
// made whenever it returns.  The bound counts from the last sign of progress, the bytes the opening
// thread has read: a long file that is still being read (a ten-hour MP3 scanned to its end, a slow
// stick) is given the time it needs, and only one that stops answering is given up 3 s after its
// last read.
struct TOpenJob {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::shared_ptr<TVoice> Voice;
    QString Error;  // the message only: the exception itself stays on the thread that threw it
    QString FileName;
    std::atomic<pid_t> Tid{0};  // the opening thread, for its read count
    // The caller's side only (the thread that owns the player):
    uint64_t LastRead = 0;
    std::chrono::steady_clock::time_point LastProgress;
};

// The bytes a thread of this process has read so far (the kernel's count, which reads of any file
// raise); 0 when it cannot be known.
uint64_t ReadBytes(pid_t tid)
{
    if (tid <= 0)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/io", static_cast<int>(tid));
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    unsigned long long value = 0;
    char key[32];
    unsigned long long number = 0;
    while (std::fscanf(f, "%31s %llu", key, &number) == 2) {
        if (std::strcmp(key, "rchar:") == 0) {
            value = number;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// True while the opening may go on: it read something since it was last asked, or its last read is
// less than kOpenLimit ago.
bool StillAnswering(TOpenJob& job)
{
    const auto now = std::chrono::steady_clock::now();
    const uint64_t read = ReadBytes(job.Tid.load(std::memory_order_acquire));
    if (read != job.LastRead) {
        job.LastRead = read;
        job.LastProgress = now;
    }
    return now - job.LastProgress < kOpenLimit;
}

// Waits until the opening has ended (true) or has stopped answering (false).
bool WaitOpenEnd(TOpenJob& job, std::unique_lock<std::mutex>& lock)
{
    while (!job.Done.wait_for(lock, std::chrono::milliseconds(50), [&] { return job.Finished; })) {
        if (!StillAnswering(job))
            return false;
    }
    return true;
}

std::shared_ptr<TOpenJob> StartOpen(const QString& fileName)
{
    auto job = std::make_shared<TOpenJob>();
    job->FileName = fileName;
    job->LastProgress = std::chrono::steady_clock::now();
    std::thread([job, fileName] {
        job->Tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
        std::shared_ptr<TVoice> voice;
        QString error;
        try {
            voice = std::make_shared<TVoice>(std::make_unique<TDecoder>(fileName));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("Cannot open the sound file \"%1\".").arg(QDir::toNativeSeparators(fileName));
        }
        std::lock_guard lock(job->Lock);
        job->Voice = std::move(voice);
        job->Error = error;
        job->Finished = true;
        job->Done.notify_all();
    }).detach();
    return job;
}

QString NoAnswerText(const QString& fileName)
{
    return QStringLiteral("Cannot open the sound file \"%1\": the file did not answer within 3 seconds.")
        .arg(QDir::toNativeSeparators(fileName));
}

// Waits for the opening while it answers; throws EMediaError when it failed or stopped answering.
std::shared_ptr<TVoice> WaitOpen(TOpenJob& job)
{
    std::unique_lock lock(job.Lock);
    if (!WaitOpenEnd(job, lock))
        throw EMediaError(NoAnswerText(job.FileName));
    if (!job.Error.isEmpty())
        throw EMediaError(job.Error);
    return std::move(job.Voice);
}

// Never waits: false while the opening runs (within its bound); otherwise the voice, or the reason.
bool PollOpen(TOpenJob& job, std::shared_ptr<TVoice>* voice, QString* error)
{
    std::lock_guard lock(job.Lock);
    if (!job.Finished) {
        if (StillAnswering(job))
            return false;
        *error = NoAnswerText(job.FileName);
        return true;
    }
    *error = job.Error;
    *voice = std::move(job.Voice);
    return true;
}

int64_t EndFrameOf(TMediaTime end)
{
    // Rounded up, so the position at the end frame reads back as at least the end that was set.
    return (end * 3 + 624) / 625;
}
}  // namespace

struct TMediaPlayer::TImpl {
    QString FileName;
    std::shared_ptr<TVoice> Voice;
    TMediaState State = TMediaState::Unavailable;
    float Volume = 1.0f;
    bool Repeat = false;
    bool FadeInOnLoop = false;
    bool Preview = false;
    // The stream last asked for: its generation, and the time and frame it starts at.
    uint32_t Generation = 1;
    TMediaTime SetTime = 0;
    int64_t SetFrame = 0;
    // The range set, and the one the current stream plays.
    TMediaTime RangeStart = 0;
    TMediaTime RangeEnd = -1;
    bool RangeChanged = false;
    int64_t StreamEndFrame = 0;
    TMediaTime StreamEndTime = 0;
    // The file that follows, gapless: being opened (NextJob), open (Next), or failed (NextError).
    std::shared_ptr<TVoice> Next;
    QString NextName;
    std::shared_ptr<TOpenJob> NextJob;
    float NextVolume = 1.0f;
    QString NextError;
    // A list's first file, kept open while the list plays its others, so a new start of the list
    // needs no opening.
    QString KeepName;
    std::shared_ptr<TVoice> Keep;
    uint32_t KeepGeneration = 1;
    // A file whose opening was started ahead (PrepareFileName), for the next SetFileName to take.
    QString PreparedName;
    std::shared_ptr<TOpenJob> PreparedJob;
    // The player went on into its next file by itself and its owner has not taken the step yet.
    bool StepPending = false;
    std::function<void()> OnStep;

    void UnloadNext()
    {
        if (Voice)
            Voice->SetSuccessor(nullptr);  // before the release: the mixer must be done with it
        if (Next)
            AudioEngine().ReleaseVoice(std::move(Next));
        Next.reset();
        NextName.clear();
        NextJob.reset();
        NextError.clear();
    }

    void ReleaseKeep()
    {
        if (Keep)
            AudioEngine().ReleaseVoice(std::move(Keep));
        Keep.reset();
    }

    // The next file's opening has ended: it becomes the loaded file's successor (or its error is
    // kept for the owner).
    void AttachNext()
    {
        if (!NextJob)
            return;
        std::shared_ptr<TVoice> voice;
        QString error;
        if (!PollOpen(*NextJob, &voice, &error))
            return;
        NextJob.reset();
        if (!error.isEmpty() || !voice || !Voice) {
            NextError = error.isEmpty() && !voice ? NoAnswerText(NextName) : error;
            return;
        }
        voice->SetVolume(NextVolume);
        voice->SetBus(Preview ? 1 : 0);
        try {
            AudioEngine().AddVoice(voice);
        } catch (const std::exception& e) {
            NextError = QString::fromUtf8(e.what());
            return;
        }
        Next = std::move(voice);
        Voice->SetSuccessor(Next.get());
        AudioEngine().WakeWorker();
    }

    void Unload()
    {
        UnloadNext();
        StepPending = false;
        if (Voice && !KeepName.isEmpty() && FileName == KeepName && !Keep && !Voice->Failed()) {
            Voice->SetPlaying(false);
            Keep = std::move(Voice);
            KeepGeneration = Generation;
        }
        if (Voice)
            AudioEngine().ReleaseVoice(std::move(Voice));
        Voice.reset();
        State = TMediaState::Unavailable;
        Generation = 1;
        SetTime = 0;
        SetFrame = 0;
    }

    // The mixer's report on the current stream; false while it still plays an older one.
    bool Published(int64_t* frame, uint32_t* loops) const
    {
        const uint64_t published = Voice->Published();
        if ((published >> (kPositionBits + kLoopBits)) != (Generation & kGenerationMask))
            return false;
        *frame = static_cast<int64_t>(published & kFrameMask);
        *loops = static_cast<uint32_t>(published >> kPositionBits) & ((1u << kLoopBits) - 1);
        return true;
    }

    // Once the next file has started, it is the file that sounds: every call acts on it from then on
    // (a volume move, a fade step, a stop), never on the file that ended.  A stopped player does not
    // follow (its next file was stopped with it).
    bool Follow()
    {
        AttachNext();
        if (State != TMediaState::Playing || !Next || !Next->ChainStarted())
            return false;
        Advance();
        return true;
    }

    // Makes the next file the loaded one, playing from its start; the file before is kept when it is
    // the list's first, else released.
    void Advance()
    {
        Voice->SetSuccessor(nullptr);
        if (!KeepName.isEmpty() && FileName == KeepName && !Keep) {
            Voice->SetPlaying(false);
            Keep = std::move(Voice);
            KeepGeneration = Generation;
        } else {
            AudioEngine().ReleaseVoice(std::move(Voice));
        }
        Voice = std::move(Next);
        Next.reset();
        FileName = NextName;
        NextName.clear();
        // Its stream is the one made at its load: from the start, the whole file.
        Generation = 1;
        SetTime = 0;
        SetFrame = 0;
        RangeStart = 0;
        RangeEnd = -1;
        ApplyRange();
        Volume = std::bit_cast<float>(Voice->VolumeBits());
        Voice->SetRepeat(Repeat);
        Voice->SetFadeInOnLoop(FadeInOnLoop);
        Voice->SetPlaying(true);  // its own play command: it goes on as it is
        StepPending = true;
    }

    // Hands the range to the voice; it applies from the next stream.
    void ApplyRange()
    {
        const TMediaTime duration = Voice->Duration();
        const TMediaTime end = RangeEnd < 0 || RangeEnd > duration ? duration : RangeEnd;
        const TMediaTime start = std::clamp<TMediaTime>(RangeStart, 0, duration);
        StreamEndFrame = end >= duration ? Voice->EndFrame() : std::min(EndFrameOf(end), Voice->EndFrame());
        StreamEndTime = end;
        Voice->SetRange(std::min(TimeToFrames(start), Voice->EndFrame()), StreamEndFrame);
        RangeChanged = false;
    }
};

// The players with a next file set (or a step not reported yet).  The mixer may tell no one (it is
// real-time: no signals, no locks), so the thread that owns the players looks at them every
// kStepPoll while there are any, and play control hears of a gapless step within a few ms rather than
// at its next tick.  Looking is a few atomic loads per player.  Without an event loop (a test on the
// engine alone) nobody is told; TakeStep still works.
struct TStepWatch {
    static constexpr int kStepPollMs = 4;

    static std::vector<TMediaPlayer*>& Players()
    {
        static std::vector<TMediaPlayer*> players;
        return players;
    }

    static void Update(TMediaPlayer* player)
    {
        const TMediaPlayer::TImpl& p = *player->FImpl;
        const bool watch = p.Next || p.NextJob || (p.StepPending && p.OnStep);
        auto& players = Players();
        const auto it = std::find(players.begin(), players.end(), player);
        if (watch && it == players.end())
            players.push_back(player);
        else if (!watch && it != players.end())
            players.erase(it);
        RunTimer(!players.empty());
    }

    static void Remove(TMediaPlayer* player)
    {
        auto& players = Players();
        players.erase(std::remove(players.begin(), players.end(), player), players.end());
        RunTimer(!players.empty());
    }

    static void RunTimer(bool run)
    {
        static QPointer<QTimer> timer;
        QCoreApplication* app = QCoreApplication::instance();
        if (!timer) {
            if (!run || !app || QThread::currentThread() != app->thread())
                return;
            timer = new QTimer(app);  // ends with the application
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(kStepPollMs);
            QObject::connect(timer, &QTimer::timeout, &Poll);
        }
        if (run && !timer->isActive())
            timer->start();
        else if (!run && timer->isActive())
            timer->stop();
    }

    static void Poll()
    {
        const std::vector<TMediaPlayer*> players = Players();  // a step's handler may change the list
        for (TMediaPlayer* player : players) {
            const auto& live = Players();
            if (std::find(live.begin(), live.end(), player) == live.end())
                continue;  // gone or no longer watched meanwhile
            TMediaPlayer::TImpl& p = *player->FImpl;
            p.Follow();
            if (p.StepPending && p.OnStep) {
                const std::function<void()> onStep = p.OnStep;  // it may replace itself
                onStep();
                // A handler that freed the player (or left it nothing to watch) took it off the list.
                const auto& after = Players();
                if (std::find(after.begin(), after.end(), player) == after.end())
                    continue;
            }
            Update(player);
        }
    }
};

TMediaPlayer::TMediaPlayer() : FImpl(std::make_unique<TImpl>())
{
    // The engine is created before any player, so it also outlives players that are statics.
    AudioEngine();
}

TMediaPlayer::~TMediaPlayer()
{
    TStepWatch::Remove(this);
    FImpl->Unload();
    FImpl->ReleaseKeep();
}

void TMediaPlayer::SetFileName(const QString& fileName)
{
    TImpl& p = *FImpl;
    p.Unload();
    TStepWatch::Update(this);
    p.FileName = fileName;
    // An opening started ahead counts only for the very next load, so it can never be long stale.
    std::shared_ptr<TOpenJob> prepared = fileName == p.PreparedName ? std::move(p.PreparedJob) : nullptr;
    p.PreparedJob.reset();
    p.PreparedName.clear();
    if (fileName.isEmpty()) {
        p.ReleaseKeep();
        return;
    }
    if (fileName == p.KeepName && p.Keep && !p.Keep->Failed()) {
        // The list's first file, kept open: a fresh stream from its start, from the head decoded at
        // its load, so Play sounds in the next buffer.
        p.Voice = std::move(p.Keep);
        p.Keep.reset();
        p.Voice->SetVolume(p.Volume);
        p.Voice->SetRepeat(p.Repeat);
        p.Voice->SetFadeInOnLoop(p.FadeInOnLoop);
        p.Voice->SetBus(p.Preview ? 1 : 0);
        p.RangeStart = 0;
        p.RangeEnd = -1;
        p.ApplyRange();
        p.Generation = p.KeepGeneration + 1;
        p.SetTime = 0;
        p.SetFrame = 0;
        p.Voice->Request(0, p.Generation);
        p.State = TMediaState::Stopped;
        AudioEngine().WakeWorker();
        return;
    }
    TAudioEngine& engine = AudioEngine();
    if (engine.Mode() == TAudioEngine::TMode::NotStarted)
        engine.Start();  // the first loaded file opens the output; a test may have chosen offline
    auto voice = WaitOpen(prepared ? *prepared : *StartOpen(fileName));
    voice->SetVolume(p.Volume);
    voice->SetRepeat(p.Repeat);
    voice->SetFadeInOnLoop(p.FadeInOnLoop);
    p.RangeStart = 0;
    p.RangeEnd = -1;
    p.Voice = std::move(voice);
    p.ApplyRange();
    p.Voice->SetBus(p.Preview ? 1 : 0);
    engine.AddVoice(p.Voice);
    p.State = TMediaState::Stopped;
    engine.WakeWorker();
}

void TMediaPlayer::PrepareFileName(const QString& fileName)
{
    TImpl& p = *FImpl;
    if (fileName == p.PreparedName)
        return;
    p.PreparedJob.reset();  // an opening no longer wanted runs on by itself and is then dropped
    p.PreparedName.clear();
    if (fileName.isEmpty() || (fileName == p.KeepName && p.Keep && !p.Keep->Failed()))
        return;
    p.PreparedName = fileName;
    p.PreparedJob = StartOpen(fileName);
}

void TMediaPlayer::SetPreview(bool preview)
{
    TImpl& p = *FImpl;
    p.Follow();
    p.Preview = preview;
    if (p.Voice)
        p.Voice->SetBus(preview ? 1 : 0);
    if (p.Next)
        p.Next->SetBus(preview ? 1 : 0);
}

QString TMediaPlayer::FileName() const
{
    FImpl->Follow();
    return FImpl->FileName;
}

TMediaState TMediaPlayer::State() const
{
    FImpl->Follow();
    return FImpl->State;
}

void TMediaPlayer::Play()
{
    TImpl& p = *FImpl;
    p.Follow();
    if (!p.Voice)
        return;
    p.Voice->SetPlaying(true);
    p.State = TMediaState::Playing;
    AudioEngine().WakeWorker();
}

void TMediaPlayer::Stop()
{
    TImpl& p = *FImpl;
    p.Follow();
    if (!p.Voice)
        return;
    p.Voice->SetPlaying(false);
    if (p.Next)
        p.Next->SetPlaying(false);  // a next file that has begun ends with this one
    p.State = TMediaState::Stopped;
}

void TMediaPlayer::SetNextFileName(const QString& fileName, float volume)
{
    TImpl& p = *FImpl;
    p.Follow();  // a next file that has started is the one playing now: it is never unloaded here
    volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (!p.Voice || fileName.isEmpty()) {
        p.UnloadNext();
        TStepWatch::Update(this);
        return;
    }
    if (fileName == p.NextName && (p.NextJob || !p.NextError.isEmpty() || (p.Next && !p.Next->ChainStarted()))) {
        p.NextVolume = volume;
        if (p.Next)
            p.Next->SetVolume(volume);
        return;
    }
    p.UnloadNext();
    TStepWatch::Update(this);
    p.NextName = fileName;
    p.NextVolume = volume;
    p.NextJob = StartOpen(fileName);
    if (AudioEngine().Mode() == TAudioEngine::TMode::Offline) {
        // Rendering offline (tests, benchmarks) runs faster than any clock and everything in it is
        // synchronous, so the outcome never depends on how fast the opening was: wait for it.
        std::unique_lock lock(p.NextJob->Lock);
        WaitOpenEnd(*p.NextJob, lock);
    }
    p.AttachNext();
    TStepWatch::Update(this);
}

bool TMediaPlayer::NextPending() const
{
    FImpl->Follow();
    return FImpl->NextJob != nullptr;
}

QString TMediaPlayer::TakeNextError()
{
    TImpl& p = *FImpl;
    p.Follow();
    const QString error = p.NextError;
    if (!error.isEmpty())
        p.UnloadNext();
    TStepWatch::Update(this);
    return error;
}

bool TMediaPlayer::GoToNext()
{
    TImpl& p = *FImpl;
    if (p.Follow())
        return true;
    if (p.State != TMediaState::Playing || !p.Next)
        return false;
    p.Advance();
    TStepWatch::Update(this);
    return true;
}

void TMediaPlayer::SetKeepFileName(const QString& fileName)
{
    TImpl& p = *FImpl;
    if (fileName == p.KeepName)
        return;
    p.KeepName = fileName;
    p.ReleaseKeep();
}

QString TMediaPlayer::NextFileName() const
{
    FImpl->Follow();
    return FImpl->NextName;
}

void TMediaPlayer::SetNextVolume(float volume)
{
    TImpl& p = *FImpl;
    p.Follow();
    p.NextVolume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (p.Next && !p.Next->ChainStarted())
        p.Next->SetVolume(p.NextVolume);
}

void TMediaPlayer::SetOnStep(std::function<void()> onStep)
{
    FImpl->OnStep = std::move(onStep);
    TStepWatch::Update(this);
}

bool TMediaPlayer::TakeStep()
{
    TImpl& p = *FImpl;
    p.Follow();
    const bool step = p.StepPending;
    p.StepPending = false;
    TStepWatch::Update(this);
    return step;
}

TMediaTime TMediaPlayer::CurrentTime() const
{
    FImpl->Follow();
    const TImpl& p = *FImpl;
    if (!p.Voice)
        return 0;
    int64_t frame = 0;
    uint32_t loops = 0;
    if (!p.Published(&frame, &loops))
        return p.SetTime;
    if (frame >= p.StreamEndFrame && p.StreamEndFrame > p.SetFrame)
        return std::max(FramesToTime(frame), p.StreamEndTime);
    if (frame >= p.Voice->EndFrame())
        return p.Voice->Duration();
    if (loops == 0) {
        // No loop yet: counted from the time that was set, so a set time reads back unchanged.
        if (frame <= p.SetFrame)
            return p.SetTime;
        return std::min(p.SetTime + FramesToTime(frame - p.SetFrame), p.Voice->Duration());
    }
    return FramesToTime(frame);
}

void TMediaPlayer::SetCurrentTime(TMediaTime time)
{
    TImpl& p = *FImpl;
    p.Follow();
    if (!p.Voice)
        return;
    time = std::clamp<TMediaTime>(time, 0, p.Voice->Duration());
    // Nothing played since this very position was set: the stream there is ready as it is.
    int64_t frame = 0;
    uint32_t loops = 0;
    if (time == p.SetTime && !p.RangeChanged && (!p.Published(&frame, &loops) || (frame <= p.SetFrame && loops == 0)))
        return;
    if (p.RangeChanged)
        p.ApplyRange();
    ++p.Generation;
    p.SetTime = time;
    p.SetFrame = std::min(TimeToFrames(time), p.Voice->EndFrame());
    p.Voice->Request(p.SetFrame, p.Generation);
    AudioEngine().WakeWorker();
}

TMediaTime TMediaPlayer::Duration() const
{
    FImpl->Follow();
    return FImpl->Voice ? FImpl->Voice->Duration() : 0;
}

void TMediaPlayer::SetRange(TMediaTime start, TMediaTime end)
{
    TImpl& p = *FImpl;
    p.Follow();
    if (start == p.RangeStart && end == p.RangeEnd)
        return;
    p.RangeStart = start;
    p.RangeEnd = end;
    p.RangeChanged = true;
    if (p.Voice) {
        p.Voice->SetCue(TimeToFrames(std::clamp<TMediaTime>(start, 0, p.Voice->Duration())));
        AudioEngine().WakeWorker();
    }
}

void TMediaPlayer::SetRepeat(bool repeat)
{
    FImpl->Follow();
    FImpl->Repeat = repeat;
    if (FImpl->Voice) {
        FImpl->Voice->SetRepeat(repeat);
        AudioEngine().WakeWorker();
    }
}

void TMediaPlayer::SetFadeInOnLoop(bool on)
{
    FImpl->Follow();
    FImpl->FadeInOnLoop = on;
    if (FImpl->Voice)
        FImpl->Voice->SetFadeInOnLoop(on);
}

uint32_t TMediaPlayer::LoopCount() const
{
    int64_t frame = 0;
    uint32_t loops = 0;
    FImpl->Follow();
    if (!FImpl->Voice || !FImpl->Published(&frame, &loops))
        return 0;
    return loops;
}

uint64_t TMediaPlayer::Underruns() const
{
    return FImpl->Voice ? FImpl->Voice->Underruns() : 0;
}

QString TMediaPlayer::TakeError()
{
    TImpl& p = *FImpl;
    p.Follow();
    if (!p.Voice || !p.Voice->Failed())
        return {};
    const QString message = p.Voice->FailureMessage();
    p.Unload();
    TStepWatch::Update(this);
    return message;
}

float TMediaPlayer::Volume() const
{
    FImpl->Follow();
    return FImpl->Volume;
}

void TMediaPlayer::SetVolume(float volume)
{
    FadeVolume(volume, 0);
}

void TMediaPlayer::FadeVolume(float volume, TMediaTime over)
{
    TImpl& p = *FImpl;
    p.Follow();
    p.Volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (p.Voice)
        p.Voice->SetVolume(p.Volume, static_cast<int>(std::clamp<int64_t>(TimeToFrames(over), 0, 1 << 23)));
}

// ---------------------------------------------------------------------------------------------------

namespace {

QString NormalizedExtension(const QString& extension)
{
    QString ext = extension.trimmed().toLower();
    if (!ext.isEmpty() && !ext.startsWith(QLatin1Char('.')))
        ext.prepend(QLatin1Char('.'));
    return ext;
}

QStringList& Registry()
{
    // The names sound files usually carry, for the file dialogs; ".m4a" joins when the program
    // registers it.  Playing does not consult it: the player opens what FFmpeg finds sound in.
    static QStringList extensions{
        QStringLiteral(".wav"), QStringLiteral(".mp3"),  QStringLiteral(".wma"),  QStringLiteral(".flac"),
        QStringLiteral(".ogg"), QStringLiteral(".opus"), QStringLiteral(".aif"),  QStringLiteral(".aiff"),
        QStringLiteral(".oga"), QStringLiteral(".aac"),  QStringLiteral(".m4b"),  QStringLiteral(".mp4"),
        QStringLiteral(".mov"), QStringLiteral(".mp2"),  QStringLiteral(".ac3"),  QStringLiteral(".mka"),
        QStringLiteral(".webm"), QStringLiteral(".weba"), QStringLiteral(".caf"), QStringLiteral(".w64"),
        QStringLiteral(".rf64"), QStringLiteral(".wv"),  QStringLiteral(".spx"),  QStringLiteral(".amr"),
        QStringLiteral(".ape")};
    return extensions;
}

}  // namespace

void TMediaCodecManager::RegisterMediaCodecClass(const QString& extension, const QString& description)
{
    const QString ext = NormalizedExtension(extension);
    if (ext.size() > 1 && !Registry().contains(ext))
        Registry().append(ext);
}

bool TMediaCodecManager::IsRegistered(const QString& extension)
{
    const QString ext = NormalizedExtension(extension);
    return ext.size() > 1 && Registry().contains(ext);
}

QStringList TMediaCodecManager::Extensions()
{
    return Registry();
}

}  // namespace vorn
