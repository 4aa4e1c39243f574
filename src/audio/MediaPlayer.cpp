#include "audio/MediaPlayer.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/Voice.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {
constexpr uint64_t kGenerationMask = (uint64_t{1} << (64 - kPositionBits)) - 1;
constexpr uint64_t kConsumedMask = (uint64_t{1} << kPositionBits) - 1;
}  // namespace

struct TMediaPlayer::TImpl {
    QString FileName;
    std::shared_ptr<TVoice> Voice;
    TMediaState State = TMediaState::Unavailable;
    float Volume = 1.0f;
    // The stream last asked for: its generation, and the time and frame it starts at.
    uint32_t Generation = 1;
    TMediaTime SetTime = 0;
    int64_t SetFrame = 0;

    void Unload()
    {
        if (Voice)
            AudioEngine().ReleaseVoice(std::move(Voice));
        Voice.reset();
        State = TMediaState::Unavailable;
        Generation = 1;
        SetTime = 0;
        SetFrame = 0;
    }

    // Frames the mixer has taken from the current stream; -1 while it still plays an older one.
    int64_t Consumed() const
    {
        const uint64_t published = Voice->Published();
        if ((published >> kPositionBits) != (Generation & kGenerationMask))
            return -1;
        return static_cast<int64_t>(published & kConsumedMask);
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
    auto voice = std::make_shared<TVoice>(std::make_unique<TDecoder>(fileName));
    voice->SetVolume(p.Volume);
    engine.AddVoice(voice);
    p.Voice = std::move(voice);
    p.State = TMediaState::Stopped;
    engine.WakeWorker();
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
}

void TMediaPlayer::Stop()
{
    TImpl& p = *FImpl;
    if (!p.Voice)
        return;
    p.Voice->SetPlaying(false);
    p.State = TMediaState::Stopped;
}

TMediaTime TMediaPlayer::CurrentTime() const
{
    const TImpl& p = *FImpl;
    if (!p.Voice)
        return 0;
    const int64_t consumed = p.Consumed();
    if (consumed <= 0)
        return p.SetTime;
    if (p.SetFrame + consumed >= p.Voice->EndFrame())
        return p.Voice->Duration();
    return std::min(p.SetTime + FramesToTime(consumed), p.Voice->Duration());
}

void TMediaPlayer::SetCurrentTime(TMediaTime time)
{
    TImpl& p = *FImpl;
    if (!p.Voice)
        return;
    time = std::clamp<TMediaTime>(time, 0, p.Voice->Duration());
    // Nothing played since this very position was set: the stream there is ready as it is.
    if (time == p.SetTime && p.Consumed() <= 0)
        return;
    ++p.Generation;
    p.SetTime = time;
    p.SetFrame = std::min(TimeToFrames(time), p.Voice->EndFrame());
    p.Voice->Seek(p.SetFrame, p.Generation);
    AudioEngine().WakeWorker();
}

TMediaTime TMediaPlayer::Duration() const
{
    return FImpl->Voice ? FImpl->Voice->Duration() : 0;
}

float TMediaPlayer::Volume() const
{
    return FImpl->Volume;
}

void TMediaPlayer::SetVolume(float volume)
{
    TImpl& p = *FImpl;
    p.Volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (p.Voice)
        p.Voice->SetVolume(p.Volume);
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
