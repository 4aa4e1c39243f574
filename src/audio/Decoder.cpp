#include "audio/Decoder.h"

#include "audio/CodecStart.h"
#include "audio/PeakLimiter.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <cstring>
#include <numeric>
#include <vector>

namespace vorn {

int64_t TimeToFrames(TMediaTime time)
{
    // time * 48000 / 10^7 = time * 3 / 625, rounded to nearest; no overflow below 2^61 ticks.
    const int64_t num = time * 3;
    return num >= 0 ? (num + 312) / 625 : -((-num + 312) / 625);
}

TMediaTime FramesToTime(int64_t frames)
{
    return frames * 625 / 3;
}

namespace {

constexpr AVRational kTicksBase{1, static_cast<int>(kTicksPerSecond)};
constexpr AVRational kEngineBase{1, kEngineRate};
// A resampler restarted this many output frames before a seek target has forgotten its start.
constexpr int64_t kResamplerWarmup = 512;
// Packets read in a row without a decoded frame before a stream counts as ended (corrupt data).
constexpr int kMaxBarrenPackets = 2000;

QString AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

[[noreturn]] void Fail(const QString& fileName, const QString& reason)
{
    throw EMediaError(QStringLiteral("Cannot open the sound file \"%1\": %2.")
                          .arg(QDir::toNativeSeparators(fileName), reason));
}

std::atomic<bool> gHookSet{false};
std::mutex gHookLock;
std::shared_ptr<const TDecoder::TTestHook> gHook;

void RunTestHook(const QString& fileName, bool opening)
{
    if (!gHookSet.load(std::memory_order_acquire))
        return;
    std::shared_ptr<const TDecoder::TTestHook> hook;
    {
        std::lock_guard lock(gHookLock);
        hook = gHook;
    }
    if (hook && *hook)
        (*hook)(fileName, opening);
}

bool IsPcm(AVCodecID id)
{
    return (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) || id == AV_CODEC_ID_FLAC ||
           id == AV_CODEC_ID_ALAC;
}

}  // namespace

struct TDecoder::TState {
    QString FileName;
    AVFormatContext* Format = nullptr;
    AVCodecContext* Codec = nullptr;
    SwrContext* Swr = nullptr;
    AVPacket* Packet = nullptr;
    AVFrame* Frame = nullptr;
    int StreamIndex = -1;
    AVRational TimeBase{1, 1};

    // The resampler's input, as the decoder delivers it (known from the first frame).
    int Rate = 0;
    int InChannels = 0;
    int OutChannels = 0;  // 1 for mono sources (duplicated to both sides by Append), else 2
    int SwrFormat = -1;
    int SwrRate = 0;
    int SwrChannels = 0;

    int64_t Origin = 0;  // timestamp of the first decoded sample, in TimeBase
    // Decoded samples from the origin before the sound's first (the encoder's priming, where the
    // decoder leaves it in); source positions below count from the origin.
    int64_t Lead = 0;
    bool HasPts = true;
    int64_t PrerollSamples = 0;

    // Alignment after a seek: source samples before SrcDropUntil and the first OutDrop resampled
    // frames are discarded.
    bool Aligned = true;
    int64_t SrcDropUntil = 0;
    int64_t NextSrc = 0;
    int64_t OutDrop = 0;

    // A chained Ogg (links one after another, each with its own format and timestamps from 0): its
    // timestamps do not say where a packet lies, so a seek reopens the file and decodes from the start.
    bool Chained = false;

    bool Flushing = false;    // the decoder was sent the end of input
    bool InputEnded = false;  // decoder drained and resampler flushed

    std::vector<float> Pending;  // engine frames, interleaved stereo
    size_t PendingPos = 0;       // in floats
    // The engine frame of Pending[0]; the limiter keeps kLimiterReach frames before PendingPos.
    int64_t PendingBase = 0;
    int64_t LastLoud = INT64_MIN;  // the last frame appended that passes full scale
    int64_t HistorySkip = 0;       // frames a seek decodes before its target, for the limiter only
    TPeakLimiter Limiter;
    std::vector<float> Conv;
    std::vector<float> Clean;      // a decoded frame's samples with the non-finite ones silenced
    std::vector<const uint8_t*> Planes;

    ~TState()
    {
        swr_free(&Swr);
        avcodec_free_context(&Codec);
        avformat_close_input(&Format);
        av_packet_free(&Packet);
        av_frame_free(&Frame);
    }

    size_t PendingFrames() const { return (Pending.size() - PendingPos) / 2; }

    void ConfigureResampler(const AVFrame* frame)
    {
        const int channels = frame->ch_layout.nb_channels;
        if (Swr && frame->format == SwrFormat && frame->sample_rate == SwrRate && channels == SwrChannels)
            return;
        // The format changes inside the stream (two files joined): what the old resampler still holds
        // plays first, then the new one takes over.
        FlushResampler();
        swr_free(&Swr);
        AVChannelLayout inLayout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
            av_channel_layout_default(&inLayout, channels);
        OutChannels = channels == 1 ? 1 : 2;
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, OutChannels);
        int res = swr_alloc_set_opts2(&Swr, &outLayout, AV_SAMPLE_FMT_FLT, kEngineRate, &inLayout,
                                      static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        // A downmix by the standard coefficients (centre and surrounds at -3 dB, the LFE left out), not
        // scaled down to its coefficient sum: a 5.1 file with its sound in front plays as loud as the
        // same sound in stereo.  Where the sum passes full scale the limiter takes it back (Read).
        if (res >= 0)
            res = av_opt_set_double(Swr, "center_mix_level", M_SQRT1_2, 0);
        if (res >= 0)
            res = av_opt_set_double(Swr, "surround_mix_level", M_SQRT1_2, 0);
        if (res >= 0)
            res = av_opt_set_double(Swr, "lfe_mix_level", 0.0, 0);
        if (res >= 0)
            res = av_opt_set_double(Swr, "rematrix_maxval", 1000.0, 0);  // never normalise
        if (res >= 0)
            res = swr_init(Swr);
        if (res < 0) {
            swr_free(&Swr);
            Fail(FileName, QStringLiteral("cannot convert its audio format (%1)").arg(AvError(res)));
        }
        SwrFormat = frame->format;
        SwrRate = frame->sample_rate;
        SwrChannels = channels;
    }

    // Resampler output (OutChannels per frame) into Pending as stereo, minus what a seek discards.
    void Append(const float* data, int frames)
    {
        if (OutDrop > 0) {
            const int drop = static_cast<int>(std::min<int64_t>(OutDrop, frames));
            OutDrop -= drop;
            data += static_cast<ptrdiff_t>(drop) * OutChannels;
            frames -= drop;
        }
        if (frames <= 0)
            return;
        // The frames the limiter looks back on stay.
        const size_t keep = 2 * static_cast<size_t>(kLimiterReach);
        if (PendingPos > keep && (PendingPos - keep) * 2 >= Pending.size()) {
            const size_t drop = PendingPos - keep;
            Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(drop));
            PendingPos = keep;
            PendingBase += static_cast<int64_t>(drop / 2);
        }
        const size_t at = Pending.size();
        Pending.resize(at + static_cast<size_t>(frames) * 2);
        float* out = Pending.data() + at;
        if (OutChannels == 1) {
            for (int i = 0; i < frames; ++i)
                out[2 * i] = out[2 * i + 1] = data[i];
        } else {
            std::memcpy(out, data, sizeof(float) * 2 * static_cast<size_t>(frames));
        }
        // A first pass without branches (it vectorises): almost always nothing is out of range.
        const size_t count = static_cast<size_t>(frames) * 2;
        int outside = 0;
        for (size_t i = 0; i < count; ++i)
            outside |= !(std::fabs(out[i]) <= kLimiterThreshold);
        for (size_t i = 0; outside && i < count; ++i) {
            float& v = out[i];
            if (!(std::fabs(v) <= kLimiterThreshold)) {  // rare: a loud passage, or an overflow
                if (!std::isfinite(v))
                    v = 0.0f;
                else
                    LastLoud = PendingBase + static_cast<int64_t>((at + i) / 2);
            }
        }
    }

    // Decodes until `frames` frames are pending after the ones a seek decodes for the limiter only,
    // or the input ends.
    void Fill(int64_t frames)
    {
        for (;;) {
            if (HistorySkip > 0) {
                const int64_t skip = std::min<int64_t>(HistorySkip, static_cast<int64_t>(PendingFrames()));
                PendingPos += static_cast<size_t>(skip) * 2;
                HistorySkip -= skip;
            }
            if (HistorySkip == 0 && static_cast<int64_t>(PendingFrames()) >= frames)
                return;
            if (!DecodeSome())
                return;
        }
    }

    // Moves `frames` pending frames to dst, limited where the frames around them pass full scale.
    void Take(float* dst, int frames)
    {
        const int64_t before = static_cast<int64_t>(PendingPos / 2);
        const float* src = Pending.data() + PendingPos;
        if (LastLoud >= PendingBase + before - kLimiterReach)
            Limiter.Process(src, before, frames, static_cast<int64_t>(PendingFrames()) - frames, dst);
        else
            std::memcpy(dst, src, sizeof(float) * 2 * static_cast<size_t>(frames));
        PendingPos += static_cast<size_t>(frames) * 2;
    }

    void Resample(const uint8_t** in, int count)
    {
        const int cap = swr_get_out_samples(Swr, count);
        if (cap <= 0)
            return;
        Conv.resize(static_cast<size_t>(cap) * static_cast<size_t>(OutChannels));
        uint8_t* out = reinterpret_cast<uint8_t*>(Conv.data());
        const int got = swr_convert(Swr, &out, cap, in, count);
        if (got > 0)
            Append(Conv.data(), got);
    }

    void Feed(const AVFrame* frame, int offset)
    {
        ConfigureResampler(frame);
        const int count = frame->nb_samples - offset;
        if (count <= 0)
            return;
        const auto format = static_cast<AVSampleFormat>(frame->format);
        const int bytes = av_get_bytes_per_sample(format);
        const int channels = frame->ch_layout.nb_channels;
        if (av_sample_fmt_is_planar(format)) {
            Planes.resize(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                Planes[static_cast<size_t>(c)] = frame->extended_data[c] + static_cast<ptrdiff_t>(offset) * bytes;
        } else {
            Planes.assign(1, frame->extended_data[0] + static_cast<ptrdiff_t>(offset) * bytes * channels);
        }
        SilenceNonFinite(format, count * (av_sample_fmt_is_planar(format) ? 1 : channels));
        Resample(Planes.data(), count);
    }

    // A float file may hold NaN or infinity; the resampler would smear it over its neighbours and the
    // mixer pass it to the device, so it becomes silence here, on a copy (the frame is the codec's).
    template <typename T>
    void SilenceNonFiniteOf(size_t samplesPerPlane)
    {
        int bad = 0;
        for (const uint8_t* plane : Planes) {
            const T* p = reinterpret_cast<const T*>(plane);
            for (size_t i = 0; i < samplesPerPlane; ++i)  // no early exit, so it vectorises
                bad |= !(p[i] - p[i] == T(0));          // x - x is NaN for NaN and infinity alone
        }
        if (!bad)
            return;
        const size_t perPlane = (samplesPerPlane * sizeof(T) + sizeof(float) - 1) / sizeof(float);
        Clean.resize(perPlane * Planes.size());
        for (size_t p = 0; p < Planes.size(); ++p) {
            T* to = reinterpret_cast<T*>(Clean.data() + p * perPlane);
            const T* from = reinterpret_cast<const T*>(Planes[p]);
            for (size_t i = 0; i < samplesPerPlane; ++i)
                to[i] = std::isfinite(from[i]) ? from[i] : T(0);
            Planes[p] = reinterpret_cast<const uint8_t*>(to);
        }
    }

    void SilenceNonFinite(AVSampleFormat format, int samplesPerPlane)
    {
        const AVSampleFormat packed = av_get_packed_sample_fmt(format);
        if (packed == AV_SAMPLE_FMT_FLT)
            SilenceNonFiniteOf<float>(static_cast<size_t>(samplesPerPlane));
        else if (packed == AV_SAMPLE_FMT_DBL)
            SilenceNonFiniteOf<double>(static_cast<size_t>(samplesPerPlane));
    }

    void ConsumeFrame(const AVFrame* frame)
    {
        const int count = frame->nb_samples;
        if (count <= 0)
            return;
        if (Aligned) {
            NextSrc += count;
            Feed(frame, 0);
            return;
        }
        int64_t first = NextSrc;
        if (HasPts && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            first = av_rescale_q(frame->best_effort_timestamp - Origin, TimeBase, AVRational{1, Rate});
            // Timestamps coarser than a sample (ASF counts milliseconds) only say which frame this is;
            // the codec's frames are all this long, so the frame's multiple is exact.
            if (static_cast<int64_t>(TimeBase.den) < static_cast<int64_t>(TimeBase.num) * Rate)
                first = (first + count / 2) / count * count - (first < 0 ? count : 0);
        }
        NextSrc = first + count;
        const int64_t skip = SrcDropUntil - first;
        if (skip >= count)
            return;
        Aligned = true;
        if (skip < 0 && Swr) {
            // The demuxer landed after the target: keep the timing with silence (bounded to 1 s).
            swr_inject_silence(Swr, static_cast<int>(std::min<int64_t>(-skip, Rate)));
        }
        Feed(frame, static_cast<int>(std::max<int64_t>(skip, 0)));
    }

    void FlushResampler()
    {
        if (!Swr)
            return;
        for (int guard = 0; guard < 64; ++guard) {
            const int cap = std::max(swr_get_out_samples(Swr, 0), 256);
            Conv.resize(static_cast<size_t>(cap) * static_cast<size_t>(OutChannels));
            uint8_t* out = reinterpret_cast<uint8_t*>(Conv.data());
            const int got = swr_convert(Swr, &out, cap, nullptr, 0);
            if (got <= 0)
                break;
            Append(Conv.data(), got);
        }
    }

    // Opens the container and picks its sound: the default audio stream, else the first one FFmpeg can
    // decode.  What the file is called does not matter, only what it holds.
    void OpenInput()
    {
        avformat_close_input(&Format);
        // The file protocol only: a name that looks like a URL is still a file name.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const QByteArray url = "file:" + QFile::encodeName(QFileInfo(FileName).absoluteFilePath());
        int res = avformat_open_input(&Format, url.constData(), nullptr, &options);
        av_dict_free(&options);
        // No demuxer recognised the content: a document, an archive, random bytes.
        if (res == AVERROR_INVALIDDATA)
            Fail(FileName, QStringLiteral("no sound in this file (its content is not a format FFmpeg reads)"));
        if (res < 0)
            Fail(FileName, AvError(res));
        res = avformat_find_stream_info(Format, nullptr);
        if (res < 0)
            Fail(FileName, AvError(res));
        StreamIndex = ChooseAudioStream(Format);
        if (StreamIndex == kNoAudio)
            Fail(FileName, QStringLiteral("no sound in this file"));
        if (StreamIndex == kNoAudioDecoder)
            Fail(FileName, QStringLiteral("no decoder for its audio"));
        for (unsigned i = 0; i < Format->nb_streams; ++i)
            if (static_cast<int>(i) != StreamIndex)
                Format->streams[i]->discard = AVDISCARD_ALL;
        TimeBase = Format->streams[StreamIndex]->time_base;
    }

    void OpenCodec()
    {
        avcodec_free_context(&Codec);
        const AVStream* stream = Format->streams[StreamIndex];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        Codec = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!Codec)
            Fail(FileName, QStringLiteral("out of memory"));
        int res = avcodec_parameters_to_context(Codec, stream->codecpar);
        if (res >= 0) {
            Codec->pkt_timebase = stream->time_base;
            PrepareStartCut(Codec);
            res = avcodec_open2(Codec, codec, nullptr);
        }
        if (res < 0)
            Fail(FileName, QStringLiteral("cannot start its decoder (%1)").arg(AvError(res)));
    }

    // Decodes until some output was appended or the input is exhausted.  Returns false at the end.
    bool DecodeSome()
    {
        if (InputEnded)
            return false;
        const size_t before = Pending.size();
        int barren = 0;
        while (Pending.size() == before) {
            const int got = avcodec_receive_frame(Codec, Frame);
            if (got == 0) {
                ConsumeFrame(Frame);
                av_frame_unref(Frame);
                barren = 0;
                continue;
            }
            if (got == AVERROR_EOF || (Flushing && got != AVERROR(EAGAIN)) || ++barren > kMaxBarrenPackets) {
                FlushResampler();
                InputEnded = true;
                return Pending.size() != before;
            }
            if (Flushing) {
                // EAGAIN after the end of input should not happen; end rather than spin.
                FlushResampler();
                InputEnded = true;
                return Pending.size() != before;
            }
            const int read = av_read_frame(Format, Packet);
            if (read < 0) {
                avcodec_send_packet(Codec, nullptr);
                Flushing = true;
                continue;
            }
            if (Packet->stream_index == StreamIndex)
                avcodec_send_packet(Codec, Packet);  // damaged packets are skipped, as players do
            av_packet_unref(Packet);
        }
        return true;
    }
};

void TDecoder::SetTestHook(TTestHook hook)
{
    std::lock_guard lock(gHookLock);
    gHook = hook ? std::make_shared<const TTestHook>(std::move(hook)) : nullptr;
    gHookSet.store(gHook != nullptr, std::memory_order_release);
}

TDecoder::TDecoder(const QString& fileName) : F(std::make_unique<TState>())
{
    F->FileName = fileName;
    RunTestHook(fileName, true);
    const QFileInfo info(fileName);
    if (!info.exists())
        Fail(fileName, QStringLiteral("the file does not exist"));
    if (info.isDir())
        Fail(fileName, QStringLiteral("it is a folder"));
    // A pipe, a device or a socket may never answer (a reader would wait for a writer forever).
    struct stat st {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        Fail(fileName, QStringLiteral("it is not a regular file"));
    if (info.size() == 0)
        Fail(fileName, QStringLiteral("the file is empty"));

    F->OpenInput();
    F->OpenCodec();
    F->Packet = av_packet_alloc();
    F->Frame = av_frame_alloc();
    if (!F->Packet || !F->Frame)
        Fail(fileName, QStringLiteral("out of memory"));
    AVStream* stream = F->Format->streams[F->StreamIndex];
    int res = 0;

    // The length.  MP3 headers only estimate it, and so do raw streams without a header (AAC in ADTS,
    // MP2, AC-3: their length is guessed from the bit rate), so their packets are counted (demuxing
    // only, a few ms for minutes of sound); this also leaves an exact seek index behind.  The
    // encoder's delay and padding come as skip side data on the first and last packets.  Ogg is
    // passed through too: only that shows a chain, whose last page tells the last link's length; an
    // Ogg file that is not chained keeps the exact length of its last page.
    const bool isOgg = std::strcmp(F->Format->iformat->name, "ogg") == 0;
    int64_t length = AV_NOPTS_VALUE;  // in TimeBase
    int64_t chainedFrames = 0;        // the same in engine frames, summed link by link
    // (The bit rate of PCM is constant: its guess is exact.  Opus in Matroska states the length with
    // its delay but cuts the delay and the padding from the first and last packets.)
    const AVCodecID codecId = stream->codecpar->codec_id;
    const bool countPackets =
        codecId == AV_CODEC_ID_MP3 || isOgg ||
        (F->Format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && !IsPcm(codecId)) ||
        (stream->duration == AV_NOPTS_VALUE && (F->Format->duration == AV_NOPTS_VALUE || codecId == AV_CODEC_ID_OPUS));
    if (countPackets) {
        int64_t sum = 0;
        int64_t trimmedSamples = 0;
        int64_t packets = 0;
        int64_t lastPts = AV_NOPTS_VALUE;
        // A link of a chain brings its own rate with its headers; the demuxer keeps the first link's.
        int linkRate = std::max(stream->codecpar->sample_rate, 1);
        while (av_read_frame(F->Format, F->Packet) >= 0) {
            if (F->Packet->stream_index == F->StreamIndex) {
                ++packets;
                const int64_t duration = std::max<int64_t>(F->Packet->duration, 0);
                sum += duration;
                const uint8_t* data = F->Packet->data;
                if (isOgg && F->Packet->size >= 16 && std::memcmp(data, "\x01vorbis", 7) == 0) {
                    const uint32_t rate = AV_RL32(data + 12);
                    if (rate > 0 && rate <= 1'000'000)
                        linkRate = static_cast<int>(rate);
                } else if (isOgg && F->Packet->size >= 8 && std::memcmp(data, "OpusHead", 8) == 0) {
                    linkRate = 48000;  // Opus counts at 48 kHz whatever rate it was made from
                }
                chainedFrames += av_rescale(duration, kEngineRate, linkRate);
                size_t size = 0;
                const uint8_t* skip = av_packet_get_side_data(F->Packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (skip && size >= 8) {
                    uint32_t start = 0, end = 0;
                    std::memcpy(&start, skip, 4);
                    std::memcpy(&end, skip + 4, 4);
                    trimmedSamples += static_cast<int64_t>(start) + end;
                    chainedFrames -= av_rescale_q(static_cast<int64_t>(start) + end, AVRational{1, linkRate}, kEngineBase);
                }
                if (isOgg && F->Packet->pts != AV_NOPTS_VALUE) {
                    if (lastPts != AV_NOPTS_VALUE && F->Packet->pts < lastPts)
                        F->Chained = true;
                    lastPts = F->Packet->pts;
                }
            }
            av_packet_unref(F->Packet);
        }
        if (isOgg && !F->Chained && stream->duration != AV_NOPTS_VALUE)
            length = stream->duration;
        else if (packets > 0 && stream->codecpar->sample_rate > 0)
            length = sum - av_rescale_q(trimmedSamples, AVRational{1, stream->codecpar->sample_rate}, F->TimeBase);
        // Opus outside Ogg: the decoder cuts the pre-skip of its header itself, no packet says so.
        if (codecId == AV_CODEC_ID_OPUS && !isOgg && length != AV_NOPTS_VALUE)
            length -= av_rescale_q(stream->codecpar->initial_padding, AVRational{1, 48000}, F->TimeBase);
        if (F->Chained) {
            // The pass left the demuxer in the last link; the first one is where playing begins.
            F->OpenInput();
            stream = F->Format->streams[F->StreamIndex];
            length = std::max<int64_t>(av_rescale_q(chainedFrames, kEngineBase, F->TimeBase), 1);
        } else {
            res = av_seek_frame(F->Format, F->StreamIndex, 0, AVSEEK_FLAG_BACKWARD);
            if (res < 0)
                res = avformat_seek_file(F->Format, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_BYTE);
            if (res < 0)
                Fail(fileName, QStringLiteral("cannot rewind it (%1)").arg(AvError(res)));
        }
    } else if (stream->duration != AV_NOPTS_VALUE) {
        length = stream->duration;
    } else {
        length = av_rescale_q(F->Format->duration, AVRational{1, AV_TIME_BASE}, F->TimeBase);
    }
    // A CAF file counts its frames of sound and the priming before them in its packet table.
    int64_t priming = 0;
    TCafPacketTable table;
    if (std::strcmp(F->Format->iformat->name, "caf") == 0 && stream->codecpar->sample_rate > 0 &&
        ReadCafPacketTable(fileName, &table)) {
        const AVRational rate{1, stream->codecpar->sample_rate};
        const int64_t valid = av_rescale_q(table.ValidFrames, rate, F->TimeBase);
        priming = table.PrimingFrames;
        const int64_t held = length == AV_NOPTS_VALUE ? valid : length - av_rescale_q(priming, rate, F->TimeBase);
        length = std::min(valid, held);
    }
    if (length == AV_NOPTS_VALUE || length <= 0)
        Fail(fileName, QStringLiteral("no sound in this file"));
    FDuration = av_rescale_q(length, F->TimeBase, kTicksBase);
    FEndFrame = av_rescale_q(length, F->TimeBase, kEngineBase);
    if (F->Chained) {
        FEndFrame = chainedFrames;
        FDuration = FramesToTime(chainedFrames);
    }
    if (FEndFrame <= 0)
        Fail(fileName, QStringLiteral("no sound in this file"));

    // The first frame fixes the timestamp origin and the real format (SBR, for one, doubles the rate
    // the header gives); a file that yields none cannot be decoded.
    for (int barren = 0;; ++barren) {
        res = avcodec_receive_frame(F->Codec, F->Frame);
        if (res == 0)
            break;
        if (res != AVERROR(EAGAIN) || barren > kMaxBarrenPackets)
            Fail(fileName, QStringLiteral("its audio cannot be decoded"));
        res = av_read_frame(F->Format, F->Packet);
        if (res < 0) {
            avcodec_send_packet(F->Codec, nullptr);
            F->Flushing = true;
            continue;
        }
        if (F->Packet->stream_index == F->StreamIndex)
            avcodec_send_packet(F->Codec, F->Packet);
        av_packet_unref(F->Packet);
    }
    if (F->Frame->sample_rate <= 0 || F->Frame->ch_layout.nb_channels <= 0)
        Fail(fileName, QStringLiteral("its audio format is not valid"));
    F->Rate = F->Frame->sample_rate;
    F->InChannels = F->Frame->ch_layout.nb_channels;
    F->HasPts = F->Frame->best_effort_timestamp != AV_NOPTS_VALUE;
    F->Origin = F->HasPts ? F->Frame->best_effort_timestamp : 0;
    const AVCodecID id = stream->codecpar->codec_id;
    // Lossy codecs need the frames before a seek target (bit reservoir, overlapping transforms);
    // 250 ms covers MP3 with its reservoir, AAC, Vorbis, Opus and WMA.
    F->PrerollSamples = IsPcm(id) ? 0 : F->Rate / 4;
    F->Lead = StartCut(F->Codec, F->Frame) + priming;
    if (F->Lead > 0) {
        F->Aligned = false;
        F->SrcDropUntil = F->Lead;
    }
    F->ConsumeFrame(F->Frame);
    av_frame_unref(F->Frame);
}

TDecoder::~TDecoder() = default;

int TDecoder::SourceRate() const
{
    return F->Rate;
}

int TDecoder::SourceChannels() const
{
    return F->InChannels;
}

void TDecoder::Seek(int64_t frame)
{
    frame = std::clamp<int64_t>(frame, 0, FEndFrame);
    FPos = frame;
    TState& s = *F;
    // The limiter needs the frames before the target as a decode from the start has them.
    const int64_t history = std::min<int64_t>(frame, kLimiterReach);
    s.HistorySkip = history;
    s.PendingBase = frame - history;
    s.LastLoud = INT64_MIN;
    frame -= history;
    if (s.Chained) {
        // Decoded again from the very start, through every change of format, and counted in engine
        // frames: the samples are those of the first decode, so a loop repeats exactly.
        s.OpenInput();
        s.OpenCodec();
        swr_free(&s.Swr);
        s.Pending.clear();
        s.PendingPos = 0;
        s.Aligned = true;
        s.NextSrc = 0;
        s.OutDrop = frame;
        s.Flushing = false;
        s.InputEnded = false;
        return;
    }
    // Restart the resampler on a frame where the rate ratio's period begins, so its phase is the one
    // a decode from the start has there and the output matches it sample for sample.
    int64_t outStart = frame;
    int64_t srcStart = frame;
    if (s.Rate != kEngineRate) {
        const int64_t g = std::gcd<int64_t>(s.Rate, kEngineRate);
        const int64_t outPeriod = kEngineRate / g;
        const int64_t srcPeriod = s.Rate / g;
        const int64_t warm = std::max<int64_t>(frame - kResamplerWarmup, 0);
        if (outPeriod <= kEngineRate / 10) {
            outStart = warm / outPeriod * outPeriod;
            srcStart = outStart / outPeriod * srcPeriod;
        } else {
            outStart = warm;
            srcStart = av_rescale(warm, s.Rate, kEngineRate);
        }
    }
    // Before the origin is fine (and needed): AAC's priming packet precedes timestamp 0, and the frame
    // after it decodes wrongly without it.
    const int64_t srcFrom = s.Lead + srcStart - s.PrerollSamples;
    int res = -1;
    if (s.HasPts) {
        // Near the start, go to the very first packet: the one stamped with the origin may need
        // earlier ones to decode (Vorbis), and Ogg stamps the first packets after a seek loosely.
        const int64_t ts = srcFrom > 0 ? s.Origin + av_rescale_q(srcFrom, AVRational{1, s.Rate}, s.TimeBase)
                                       : s.Origin - av_rescale_q(1, AVRational{1, 1}, s.TimeBase);
        res = av_seek_frame(s.Format, s.StreamIndex, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (res < 0) {
        // No timestamps to land by: decode from the start and count.
        res = av_seek_frame(s.Format, s.StreamIndex, 0, AVSEEK_FLAG_BACKWARD);
        if (res < 0)
            avformat_seek_file(s.Format, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_BYTE);
        s.HasPts = false;
    }
    // The AC-3 decoders fill empty coefficients with noise from a generator that a flush does not
    // reset; opened anew, they give the same samples on every pass of a loop.
    const AVCodecID id = s.Codec->codec_id;
    if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3)
        s.OpenCodec();
    else
        avcodec_flush_buffers(s.Codec);
    if (s.Swr)
        swr_init(s.Swr);  // back to an empty history
    s.Pending.clear();
    s.PendingPos = 0;
    s.Aligned = false;
    s.NextSrc = 0;
    s.SrcDropUntil = s.Lead + srcStart;
    s.OutDrop = frame - outStart;
    s.Flushing = false;
    s.InputEnded = false;
}

int TDecoder::Read(float* dst, int frames)
{
    RunTestHook(F->FileName, false);
    TState& s = *F;
    int done = 0;
    while (done < frames && FPos < FEndFrame) {
        const int64_t want = std::min<int64_t>(frames - done, FEndFrame - FPos);
        // With the frames the limiter looks ahead to, unless the sound ends first.
        s.Fill(want + kLimiterReach);
        const size_t have = s.PendingFrames();
        if (have > 0) {
            const int n = static_cast<int>(std::min<int64_t>(want, static_cast<int64_t>(have)));
            s.Take(dst + static_cast<ptrdiff_t>(done) * 2, n);
            done += n;
            FPos += n;
            continue;
        }
        // The decoder ended before the length the container promised: silence up to it.
        const int n = static_cast<int>(want);
        std::fill_n(dst + static_cast<ptrdiff_t>(done) * 2, static_cast<size_t>(n) * 2, 0.0f);
        done += n;
        FPos += n;
    }
    return done;
}

}  // namespace vorn
