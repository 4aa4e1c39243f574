#include "audio/MediaPlayer.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/Voice.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <bit>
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

// Opens the file and decodes its head on a thread of its own, so a file system that does not answer
// (a hung network share) costs the caller at most kOpenLimit; the attempt is then left behind and
// frees what it made whenever it returns.
std::shared_ptr<TVoice> OpenVoice(const QString& fileName)
{
    struct TJob {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        std::shared_ptr<TVoice> Voice;
        QString Error;  // the message only: the exception itself stays on the thread that threw it
    };
    auto job = std::make_shared<TJob>();
    std::thread([job, fileName] {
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
    std::unique_lock lock(job->Lock);
    if (!job->Done.wait_for(lock, kOpenLimit, [&] { return job->Finished; }))
        throw EMediaError(QStringLiteral("Cannot open the sound file \"%1\": the file did not answer within 3 seconds.")
                              .arg(QDir::toNativeSeparators(fileName)));
    if (!job->Error.isEmpty())
        throw EMediaError(job->Error);
    return std::move(job->Voice);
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
    // The file that follows, gapless.
    std::shared_ptr<TVoice> Next;
    QString NextName;

    void UnloadNext()
    {
        if (Voice)
            Voice->SetSuccessor(nullptr);  // before the release: the mixer must be done with it
        if (Next)
            AudioEngine().ReleaseVoice(std::move(Next));
        Next.reset();
        NextName.clear();
    }

    void Unload()
    {
        UnloadNext();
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

TMediaPlayer::TMediaPlayer() : FImpl(std::make_unique<TImpl>())
{
    // The engine is created before any player, so it also outlives players that are statics.
    AudioEngine();
}

TMediaPlayer::~TMediaPlayer()
{
    FImpl->Unload();
}

void TMediaPlayer::SetFileName(const QString& fileName)
{
    TImpl& p = *FImpl;
    p.Unload();
    p.FileName = fileName;
    if (fileName.isEmpty())
        return;
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty() || !TMediaCodecManager::IsRegistered(QLatin1Char('.') + suffix))
        return;
    TAudioEngine& engine = AudioEngine();
    if (engine.Mode() == TAudioEngine::TMode::NotStarted)
        engine.Start();  // the first loaded file opens the output; a test may have chosen offline
    auto voice = OpenVoice(fileName);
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

void TMediaPlayer::SetPreview(bool preview)
{
    TImpl& p = *FImpl;
    p.Preview = preview;
    if (p.Voice)
        p.Voice->SetBus(preview ? 1 : 0);
    if (p.Next)
        p.Next->SetBus(preview ? 1 : 0);
}

QString TMediaPlayer::FileName() const
{
    return FImpl->FileName;
}

TMediaState TMediaPlayer::State() const
{
    return FImpl->State;
}

void TMediaPlayer::Play()
{
    TImpl& p = *FImpl;
    if (!p.Voice)
        return;
    p.Voice->SetPlaying(true);
    p.State = TMediaState::Playing;
    AudioEngine().WakeWorker();
}

void TMediaPlayer::Stop()
{
    TImpl& p = *FImpl;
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
    volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (!p.Voice || fileName.isEmpty()) {
        p.UnloadNext();
        return;
    }
    if (p.Next && fileName == p.NextName && !p.Next->ChainStarted()) {
        p.Next->SetVolume(volume);
        return;
    }
    p.UnloadNext();
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty() || !TMediaCodecManager::IsRegistered(QLatin1Char('.') + suffix))
        return;
    auto next = OpenVoice(fileName);
    next->SetVolume(volume);
    next->SetBus(p.Preview ? 1 : 0);
    AudioEngine().AddVoice(next);
    p.Next = std::move(next);
    p.NextName = fileName;
    p.Voice->SetSuccessor(p.Next.get());
    AudioEngine().WakeWorker();
}

QString TMediaPlayer::NextFileName() const
{
    return FImpl->NextName;
}

bool TMediaPlayer::NextStarted() const
{
    return FImpl->Next && FImpl->Next->ChainStarted();
}

void TMediaPlayer::AdvanceToNext()
{
    TImpl& p = *FImpl;
    if (!NextStarted())
        return;
    p.Voice->SetSuccessor(nullptr);
    AudioEngine().ReleaseVoice(std::move(p.Voice));
    p.Voice = std::move(p.Next);
    p.Next.reset();
    p.FileName = p.NextName;
    p.NextName.clear();
    // Its stream is the one made at its load: from the start, the whole file.
    p.Generation = 1;
    p.SetTime = 0;
    p.SetFrame = 0;
    p.RangeStart = 0;
    p.RangeEnd = -1;
    p.ApplyRange();
    p.Volume = std::bit_cast<float>(p.Voice->VolumeBits());
    p.Voice->SetRepeat(p.Repeat);
    p.Voice->SetFadeInOnLoop(p.FadeInOnLoop);
    p.Voice->SetPlaying(true);  // its own play command: it goes on as it is
    p.State = TMediaState::Playing;
}

TMediaTime TMediaPlayer::CurrentTime() const
{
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
    return FImpl->Voice ? FImpl->Voice->Duration() : 0;
}

void TMediaPlayer::SetRange(TMediaTime start, TMediaTime end)
{
    TImpl& p = *FImpl;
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
    FImpl->Repeat = repeat;
    if (FImpl->Voice) {
        FImpl->Voice->SetRepeat(repeat);
        AudioEngine().WakeWorker();
    }
}

void TMediaPlayer::SetFadeInOnLoop(bool on)
{
    FImpl->FadeInOnLoop = on;
    if (FImpl->Voice)
        FImpl->Voice->SetFadeInOnLoop(on);
}

uint32_t TMediaPlayer::LoopCount() const
{
    int64_t frame = 0;
    uint32_t loops = 0;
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
    if (!p.Voice || !p.Voice->Failed())
        return {};
    const QString message = p.Voice->FailureMessage();
    p.Unload();
    return message;
}

float TMediaPlayer::Volume() const
{
    return FImpl->Volume;
}

void TMediaPlayer::SetVolume(float volume)
{
    FadeVolume(volume, 0);
}

void TMediaPlayer::FadeVolume(float volume, TMediaTime over)
{
    TImpl& p = *FImpl;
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
    // What FFmpeg decodes well and the program can rely on; ".m4a" joins when the program registers it.
    static QStringList extensions{QStringLiteral(".wav"),  QStringLiteral(".mp3"), QStringLiteral(".wma"),
                                  QStringLiteral(".flac"), QStringLiteral(".ogg"), QStringLiteral(".opus"),
                                  QStringLiteral(".aif"),  QStringLiteral(".aiff")};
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
