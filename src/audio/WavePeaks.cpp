#include "audio/WavePeaks.h"

#include "audio/Decoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace vorn {

int TWavePeaks::BucketAt(TMediaTime time) const
{
    if (Low.empty())
        return 0;
    const int64_t frame = TimeToFrames(std::max<TMediaTime>(time, 0));
    return static_cast<int>(std::clamp<int64_t>(frame / FramesPerBucket, 0, Buckets() - 1));
}

TMediaTime TWavePeaks::TimeOfBucket(int bucket) const
{
    return FramesToTime(static_cast<int64_t>(bucket) * FramesPerBucket);
}

namespace {

// The file's own samples, decoded without resampling or channel mixing: an outline needs only the
// extremes, and skipping the conversion to the engine's format makes it several times faster.
// Source frame n lies at engine frame n * 48000 / rate.
class TNativeReader {
public:
    explicit TNativeReader(const QString& fileName)
    {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const QByteArray url = "file:" + QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
        int res = avformat_open_input(&FFormat, url.constData(), nullptr, &options);
        av_dict_free(&options);
        if (res < 0)
            Fail(fileName, res);
        res = avformat_find_stream_info(FFormat, nullptr);
        if (res < 0)
            Fail(fileName, res);
        const AVCodec* codec = nullptr;
        FStream = av_find_best_stream(FFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (FStream < 0 || !codec)
            Fail(fileName, FStream < 0 ? FStream : AVERROR_DECODER_NOT_FOUND);
        for (unsigned i = 0; i < FFormat->nb_streams; ++i)
            if (static_cast<int>(i) != FStream)
                FFormat->streams[i]->discard = AVDISCARD_ALL;
        FCodec = avcodec_alloc_context3(codec);
        FPacket = av_packet_alloc();
        FFrame = av_frame_alloc();
        if (!FCodec || !FPacket || !FFrame)
            Fail(fileName, AVERROR(ENOMEM));
        res = avcodec_parameters_to_context(FCodec, FFormat->streams[FStream]->codecpar);
        if (res >= 0) {
            FCodec->thread_count = 0;  // the decoder's own threads where it has them
            res = avcodec_open2(FCodec, codec, nullptr);
        }
        if (res < 0)
            Fail(fileName, res);
    }
    ~TNativeReader()
    {
        av_frame_free(&FFrame);
        av_packet_free(&FPacket);
        avcodec_free_context(&FCodec);
        avformat_close_input(&FFormat);
    }
    TNativeReader(const TNativeReader&) = delete;
    TNativeReader& operator=(const TNativeReader&) = delete;

    // The next decoded frame, or null at the end (a damaged packet is skipped).
    const AVFrame* Next()
    {
        for (;;) {
            const int got = avcodec_receive_frame(FCodec, FFrame);
            if (got == 0)
                return FFrame;
            if (got == AVERROR_EOF)
                return nullptr;
            if (FDrained)
                return nullptr;
            const int read = av_read_frame(FFormat, FPacket);
            if (read < 0) {
                avcodec_send_packet(FCodec, nullptr);
                FDrained = true;
                continue;
            }
            if (FPacket->stream_index == FStream)
                avcodec_send_packet(FCodec, FPacket);
            av_packet_unref(FPacket);
        }
    }

private:
    [[noreturn]] static void Fail(const QString& fileName, int error)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof text);
        throw EMediaError(QStringLiteral("Cannot read the waveform of \"%1\": %2")
                              .arg(QDir::toNativeSeparators(fileName), QString::fromUtf8(text)));
    }

    AVFormatContext* FFormat = nullptr;
    AVCodecContext* FCodec = nullptr;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    int FStream = -1;
    bool FDrained = false;
};

// Lowest and highest of `count` samples, each `stride` apart, as -1..1 floats.
template <typename T>
void Extremes(const uint8_t* data, int first, int count, int stride, float scale, float offset, float& lo, float& hi)
{
    const T* s = reinterpret_cast<const T*>(data) + static_cast<ptrdiff_t>(first) * stride;
    T mn = s[0];
    T mx = s[0];
    const int n = count * stride;
    if (stride == 1) {
        for (int i = 1; i < n; ++i) {
            mn = std::min(mn, s[i]);
            mx = std::max(mx, s[i]);
        }
    } else {
        for (int i = stride; i < n; i += stride) {
            mn = std::min(mn, s[i]);
            mx = std::max(mx, s[i]);
        }
    }
    lo = std::min(lo, static_cast<float>(mn) * scale + offset);
    hi = std::max(hi, static_cast<float>(mx) * scale + offset);
}

// Folds `count` frames from frame `first` of `frame`, every channel, into lo / hi.
bool FoldFrames(const AVFrame* frame, int first, int count, float& lo, float& hi)
{
    const int channels = frame->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? channels : 1;
    const int stride = planar ? 1 : channels;
    for (int p = 0; p < planes; ++p) {
        for (int c = 0; c < (planar ? 1 : channels); ++c) {
            const uint8_t* data = frame->extended_data[p];
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_FLT:
                Extremes<float>(data + c * sizeof(float), first, count, stride, 1.0f, 0.0f, lo, hi);
                break;
            case AV_SAMPLE_FMT_DBL:
                Extremes<double>(data + c * sizeof(double), first, count, stride, 1.0f, 0.0f, lo, hi);
                break;
            case AV_SAMPLE_FMT_S16:
                Extremes<int16_t>(data + c * sizeof(int16_t), first, count, stride, 1.0f / 32768.0f, 0.0f, lo, hi);
                break;
            case AV_SAMPLE_FMT_S32:
                Extremes<int32_t>(data + c * sizeof(int32_t), first, count, stride, 1.0f / 2147483648.0f, 0.0f, lo, hi);
                break;
            case AV_SAMPLE_FMT_S64:
                Extremes<int64_t>(data + c * sizeof(int64_t), first, count, stride, 1.0f / 9223372036854775808.0f, 0.0f,
                                  lo, hi);
                break;
            case AV_SAMPLE_FMT_U8:
                Extremes<uint8_t>(data + c, first, count, stride, 1.0f / 128.0f, -1.0f, lo, hi);
                break;
            default:
                return false;
            }
        }
    }
    return true;
}

}  // namespace

TWavePeaks ComputeWavePeaks(const QString& fileName, int buckets, const std::atomic<bool>* cancel)
{
    // The exact length (encoder delay and padding trimmed), as the media player reports it; opening
    // also checks the file as the player would.
    TWavePeaks peaks;
    int64_t frames = 0;
    {
        const TDecoder decoder(fileName);
        peaks.Duration = decoder.Duration();
        frames = decoder.EndFrame();
    }
    peaks.FileName = fileName;
    buckets = std::max(buckets, 1);
    peaks.FramesPerBucket = std::max<int64_t>(1, (frames + buckets - 1) / buckets);
    const int64_t count = std::max<int64_t>(1, (frames + peaks.FramesPerBucket - 1) / peaks.FramesPerBucket);
    peaks.Low.assign(static_cast<size_t>(count), 0.0f);
    peaks.High.assign(static_cast<size_t>(count), 0.0f);

    TNativeReader reader(fileName);
    int64_t at = 0;  // source frames read so far
    while (const AVFrame* frame = reader.Next()) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return peaks;
        const int64_t rate = frame->sample_rate > 0 ? frame->sample_rate : kEngineRate;
        // A bucket in source frames: [ceil(b * F * rate / 48000), ceil((b + 1) * F * rate / 48000)).
        int i = 0;
        while (i < frame->nb_samples) {
            const int64_t engineFrame = (at + i) * kEngineRate / rate;
            const int64_t bucket = engineFrame / peaks.FramesPerBucket;
            if (bucket >= count)
                break;  // past the exact end (padding)
            const int64_t nextStart = ((bucket + 1) * peaks.FramesPerBucket * rate + kEngineRate - 1) / kEngineRate;
            const int n = static_cast<int>(std::min<int64_t>(frame->nb_samples - i, std::max<int64_t>(nextStart - (at + i), 1)));
            float& lo = peaks.Low[static_cast<size_t>(bucket)];
            float& hi = peaks.High[static_cast<size_t>(bucket)];
            if (!FoldFrames(frame, i, n, lo, hi))
                throw EMediaError(QStringLiteral("Cannot read the waveform of \"%1\": unknown sample format")
                                      .arg(QDir::toNativeSeparators(fileName)));
            i += n;
        }
        at += frame->nb_samples;
    }
    for (size_t b = 0; b < peaks.Low.size(); ++b) {
        peaks.Low[b] = std::clamp(peaks.Low[b], -1.0f, 0.0f);
        peaks.High[b] = std::clamp(peaks.High[b], 0.0f, 1.0f);
    }
    peaks.Frames = frames;
    return peaks;
}

}  // namespace vorn
