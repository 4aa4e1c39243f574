#include "audio/WavePeaks.h"

#include "audio/CodecStart.h"
#include "audio/Decoder.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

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
        FStream = ChooseAudioStream(FFormat);
        const AVCodec* codec = FStream >= 0 ? avcodec_find_decoder(FFormat->streams[FStream]->codecpar->codec_id) : nullptr;
        if (FStream < 0 || !codec)
            Fail(fileName, FStream == kNoAudio ? AVERROR_STREAM_NOT_FOUND : AVERROR_DECODER_NOT_FOUND);
        for (unsigned i = 0; i < FFormat->nb_streams; ++i)
            if (static_cast<int>(i) != FStream)
                FFormat->streams[i]->discard = AVDISCARD_ALL;
        FFileName = fileName;
        FCodecType = codec;
        FCodec = OpenDecoder();
        FPacket = av_packet_alloc();
        FFrame = av_frame_alloc();
        if (!FPacket || !FFrame)
            Fail(fileName, AVERROR(ENOMEM));
    }

    // A decoder of the stream, independent of this reader's own (for a second thread).
    AVCodecContext* OpenDecoder() const
    {
        AVCodecContext* context = avcodec_alloc_context3(FCodecType);
        if (!context)
            Fail(FFileName, AVERROR(ENOMEM));
        int res = avcodec_parameters_to_context(context, FFormat->streams[FStream]->codecpar);
        if (res >= 0) {
            context->thread_count = 0;  // the decoder's own threads where it has them
            PrepareStartCut(context);
            res = avcodec_open2(context, FCodecType, nullptr);
        }
        if (res < 0) {
            avcodec_free_context(&context);
            Fail(FFileName, res);
        }
        return context;
    }

    // The next packet of the stream (demuxed only), or null at the end.  The caller frees it.
    AVPacket* ReadPacket()
    {
        for (;;) {
            AVPacket* packet = av_packet_alloc();
            if (!packet)
                Fail(FFileName, AVERROR(ENOMEM));
            if (av_read_frame(FFormat, packet) < 0) {
                av_packet_free(&packet);
                return nullptr;
            }
            if (packet->stream_index == FStream)
                return packet;
            av_packet_free(&packet);
        }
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

    AVCodecContext* Decoder() { return FCodec; }
    // Plain PCM: decoding is a copy, so the time goes to reading, which two halves do not shorten.
    bool IsPcm() const
    {
        const AVCodecID id = FFormat->streams[FStream]->codecpar->codec_id;
        return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
    }
    // MP3, AAC, WMA, Vorbis, Opus...: the formats whose decoding is slow enough to be sketched first.
    bool IsLossy() const
    {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(FFormat->streams[FStream]->codecpar->codec_id);
        return descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0;
    }
    int SampleRate() const { return FFormat->streams[FStream]->codecpar->sample_rate; }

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

    QString FFileName;
    const AVCodec* FCodecType = nullptr;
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

// The buckets being filled: source frame positions to buckets.
struct TFold {
    TWavePeaks* Peaks = nullptr;
    int64_t Count = 0;  // buckets
    QString FileName;
    std::vector<char>* Reached = nullptr;  // if given: set for every bucket a frame was folded into

    // Folds the frames of `frame`, the first at source frame `at`, into their buckets; frames before
    // the sound's start (negative positions) are left out.
    void Frame(const AVFrame* frame, int64_t at) const
    {
        const int64_t rate = frame->sample_rate > 0 ? frame->sample_rate : kEngineRate;
        const int64_t perBucket = Peaks->FramesPerBucket;
        // A bucket in source frames: [ceil(b * F * rate / 48000), ceil((b + 1) * F * rate / 48000)).
        int i = static_cast<int>(std::clamp<int64_t>(-at, 0, frame->nb_samples));
        while (i < frame->nb_samples) {
            const int64_t engineFrame = (at + i) * kEngineRate / rate;
            const int64_t bucket = engineFrame / perBucket;
            if (bucket >= Count)
                break;  // past the exact end (padding)
            const int64_t nextStart = ((bucket + 1) * perBucket * rate + kEngineRate - 1) / kEngineRate;
            const int n = static_cast<int>(std::min<int64_t>(frame->nb_samples - i, std::max<int64_t>(nextStart - (at + i), 1)));
            Fold(frame, i, n, Peaks->Low[static_cast<size_t>(bucket)], Peaks->High[static_cast<size_t>(bucket)]);
            if (Reached)
                (*Reached)[static_cast<size_t>(bucket)] = 1;
            i += n;
        }
    }
    void Fold(const AVFrame* frame, int first, int n, float& lo, float& hi) const
    {
        if (!FoldFrames(frame, first, n, lo, hi))
            throw EMediaError(QStringLiteral("Cannot read the waveform of \"%1\": unknown sample format")
                                  .arg(QDir::toNativeSeparators(FileName)));
    }
};

// The position of each decoded frame of one decoder in source frames from the sound's start: the
// first frame says how many decoded samples precede the sound (see CodecStart.h).
struct TPosition {
    const AVCodecContext* Codec = nullptr;
    int64_t At = 0;
    bool Started = false;

    int64_t Next(const AVFrame* frame)
    {
        if (!Started) {
            Started = true;
            At = -StartCut(Codec, frame);
        }
        const int64_t at = At;
        At += frame->nb_samples;
        return at;
    }
};

struct TPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using TPacket = std::unique_ptr<AVPacket, TPacketFree>;
struct TCodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using TCodec = std::unique_ptr<AVCodecContext, TCodecFree>;
struct TFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using TFrame = std::unique_ptr<AVFrame, TFrameFree>;

// The split decode: the packets of a compressed file are read first (cheap), then the two halves are
// decoded at once, the second on a thread of its own with a decoder of its own.
constexpr int kWarmUpPackets = 16;           // decoded before the second half and dropped: the bit
                                             // reservoir and overlap of MP3, AAC and WMA need 1-2
constexpr int kMinSplitPackets = 8 * kWarmUpPackets;
constexpr int64_t kMaxSplitBytes = 64 << 20;  // more: decoded in one pass (bounds the memory held)
constexpr int kChunkFrames = 64;             // the second half's resolution before its place is known

// Sends packets [from, to) through `codec`, handing each frame received after packet `keepFrom` was
// sent to `take`.  With `flush`, drains the decoder at the end.  False when cancelled.
template <typename F>
bool DecodePackets(AVCodecContext* codec, AVFrame* frame, const std::vector<TPacket>& packets, size_t from, size_t to,
                   size_t keepFrom, bool flush, const std::atomic<bool>* cancel, F&& take)
{
    for (size_t p = from; p <= to; ++p) {
        if (p == to && !flush)
            break;
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        avcodec_send_packet(codec, p < to ? packets[p].get() : nullptr);  // a damaged packet is skipped
        while (avcodec_receive_frame(codec, frame) == 0) {
            if (p >= keepFrom)
                take(frame);
            av_frame_unref(frame);
        }
    }
    return true;
}

// The sketch of a long lossy file: probes spread evenly over its packets, each a few packets decoded
// after a flush (the warm-up: MP3's bit reservoir reaches back up to 511 bytes, and every transform
// codec overlaps a frame with the one before) and one packet kept.  kSketchProbes probes give a
// strip as wide as a large dialog one or more per column; at most one packet in kSketchShare is
// decoded.  Below kMinSketchPackets (about a minute of MP3) the exact outline is quick enough.
constexpr int kMinSketchPackets = 2000;
constexpr size_t kSketchProbes = 1024;
constexpr size_t kSketchShare = 4;

// Fills `sketch` (buckets as the exact outline's, all zero) from the probes; `sourceFrames` is the
// sound's length in the file's own frames, over which the packets are taken to be spread evenly (so
// a probe is placed within a packet or two of where it is, well inside its bucket's neighbours).
// False when cancelled.
bool SketchPeaks(const TNativeReader& reader, const std::vector<TPacket>& packets, int64_t sourceFrames,
                 const TFold& fold, int threads, const std::atomic<bool>* cancel)
{
    TWavePeaks& sketch = *fold.Peaks;
    const size_t count = packets.size();
    int64_t bytes = 0;
    for (const TPacket& p : packets)
        bytes += p->size;
    const int64_t average = std::max<int64_t>(1, bytes / static_cast<int64_t>(count));
    const size_t warmUp = static_cast<size_t>(std::clamp<int64_t>((1024 + average - 1) / average, 2, 4));
    const size_t stride = std::max(kSketchShare * (warmUp + 1), (count + kSketchProbes - 1) / kSketchProbes);
    std::vector<size_t> probes;  // the kept packet of each probe
    for (size_t p = warmUp + stride / 2; p < count; p += stride)
        probes.push_back(p);
    if (probes.empty())
        return true;

    // Each thread folds into buckets of its own (a probe near the middle may reach a bucket of the
    // other half); they are merged after, with the buckets a probe reached.
    struct TPart {
        TWavePeaks Peaks;
        std::vector<char> Reached;
        std::exception_ptr Failure;
    };
    const size_t buckets = sketch.Low.size();
    const int parts = threads >= 2 ? 2 : 1;
    std::vector<TPart> part(static_cast<size_t>(parts));
    const auto run = [&](int index) {
        TPart& mine = part[static_cast<size_t>(index)];
        try {
            mine.Peaks.FramesPerBucket = sketch.FramesPerBucket;
            mine.Peaks.Low.assign(buckets, 0.0f);
            mine.Peaks.High.assign(buckets, 0.0f);
            mine.Reached.assign(buckets, 0);
            const TFold into{&mine.Peaks, fold.Count, fold.FileName, &mine.Reached};
            TCodec codec(reader.OpenDecoder());
            TFrame frame(av_frame_alloc());
            if (!frame)
                throw EMediaError(QStringLiteral("Out of memory"));
            const size_t from = probes.size() * static_cast<size_t>(index) / static_cast<size_t>(parts);
            const size_t to = probes.size() * static_cast<size_t>(index + 1) / static_cast<size_t>(parts);
            for (size_t i = from; i < to; ++i) {
                const size_t kept = probes[i];
                avcodec_flush_buffers(codec.get());
                int64_t at = static_cast<int64_t>(kept) * sourceFrames / static_cast<int64_t>(count);
                if (!DecodePackets(codec.get(), frame.get(), packets, kept - warmUp, kept + 1, kept, false, cancel,
                                   [&](const AVFrame* f) {
                                       into.Frame(f, at);
                                       at += f->nb_samples;
                                   }))
                    break;
            }
        } catch (...) {
            mine.Failure = std::current_exception();
        }
    };
    std::thread second;
    if (parts == 2)
        second = std::thread(run, 1);
    run(0);
    if (second.joinable())
        second.join();
    for (const TPart& p : part)
        if (p.Failure)
            std::rethrow_exception(p.Failure);
    if (cancel && cancel->load(std::memory_order_relaxed))
        return false;

    // Buckets start at 0 (a bucket's lowest is at most 0 and its highest at least 0), so merging is a
    // plain min / max.
    std::vector<char> reached(buckets, 0);
    for (const TPart& p : part)
        for (size_t b = 0; b < buckets; ++b)
            if (p.Reached[b]) {
                sketch.Low[b] = std::min(sketch.Low[b], p.Peaks.Low[b]);
                sketch.High[b] = std::max(sketch.High[b], p.Peaks.High[b]);
                reached[b] = 1;
            }
    // A bucket no probe reached takes the nearer of the reached buckets on either side (the earlier
    // one on a tie).
    std::vector<int64_t> left(buckets, -1);
    int64_t last = -1;
    for (size_t b = 0; b < buckets; ++b) {
        if (reached[b])
            last = static_cast<int64_t>(b);
        left[b] = last;
    }
    int64_t next = -1;
    for (size_t b = buckets; b-- > 0;) {
        if (reached[b]) {
            next = static_cast<int64_t>(b);
            continue;
        }
        const int64_t l = left[b];
        const int64_t i = static_cast<int64_t>(b);
        const int64_t from = l < 0 ? next : next < 0 || i - l <= next - i ? l : next;
        if (from < 0)
            continue;
        sketch.Low[b] = sketch.Low[static_cast<size_t>(from)];
        sketch.High[b] = sketch.High[static_cast<size_t>(from)];
    }
    return true;
}

// Keeps a sample format's extremes inside -1 .. 1 (a lossy decoder may overshoot a little).
void ClampPeaks(TWavePeaks& peaks)
{
    for (size_t b = 0; b < peaks.Low.size(); ++b) {
        peaks.Low[b] = std::clamp(peaks.Low[b], -1.0f, 0.0f);
        peaks.High[b] = std::clamp(peaks.High[b], 0.0f, 1.0f);
    }
}

}  // namespace

TWavePeaks ComputeWavePeaks(const QString& fileName, int buckets, const std::atomic<bool>* cancel, int threads,
                            const TWavePeaksSketch& sketch)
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
    const TFold fold{&peaks, count, fileName};

    TNativeReader reader(fileName);
    bool done = false;
    if (threads >= 2 && !reader.IsPcm()) {
        // Read ahead the packets; a file too short or too large to be worth it goes the one-pass way
        // from where the reading stopped.
        std::vector<TPacket> packets;
        int64_t bytes = 0;
        while (bytes <= kMaxSplitBytes) {
            TPacket packet(reader.ReadPacket());
            if (!packet)
                break;
            bytes += packet->size;
            packets.push_back(std::move(packet));
            if (cancel && cancel->load(std::memory_order_relaxed))
                return peaks;
        }
        if (sketch && bytes <= kMaxSplitBytes && packets.size() >= static_cast<size_t>(kMinSketchPackets) &&
            reader.IsLossy() && reader.SampleRate() > 0) {
            TWavePeaks first;
            first.FileName = fileName;
            first.Duration = peaks.Duration;
            first.FramesPerBucket = peaks.FramesPerBucket;
            first.Low.assign(static_cast<size_t>(count), 0.0f);
            first.High.assign(static_cast<size_t>(count), 0.0f);
            first.Approximate = true;
            const int64_t sourceFrames = frames * reader.SampleRate() / kEngineRate;
            if (!SketchPeaks(reader, packets, sourceFrames, TFold{&first, count, fileName}, threads, cancel))
                return peaks;
            ClampPeaks(first);
            sketch(first);
        }
        if (bytes <= kMaxSplitBytes && packets.size() >= static_cast<size_t>(kMinSplitPackets)) {
            const size_t split = packets.size() / 2;
            // The second half: folded into fine chunks counted from its own start, placed once the
            // first half has said how many frames came before it.  A chunk goes whole to the bucket
            // of its first frame, so near a bucket's edge up to kChunkFrames frames (1.5 ms at
            // 44.1 kHz) may be drawn one bucket early.
            std::vector<float> chunkLow;
            std::vector<float> chunkHigh;
            int64_t rate = 0;
            std::exception_ptr failure;
            std::thread second([&] {
                try {
                    TCodec codec(reader.OpenDecoder());
                    TFrame frame(av_frame_alloc());
                    if (!frame)
                        throw EMediaError(QStringLiteral("Out of memory"));
                    int64_t at = 0;
                    DecodePackets(codec.get(), frame.get(), packets, split - kWarmUpPackets, packets.size(), split, true,
                                  cancel, [&](const AVFrame* f) {
                                      if (rate == 0)
                                          rate = f->sample_rate > 0 ? f->sample_rate : kEngineRate;
                                      for (int i = 0; i < f->nb_samples;) {
                                          const int64_t c = (at + i) / kChunkFrames;
                                          const int n = static_cast<int>(
                                              std::min<int64_t>(f->nb_samples - i, (c + 1) * kChunkFrames - (at + i)));
                                          if (static_cast<size_t>(c) >= chunkLow.size()) {
                                              chunkLow.resize(static_cast<size_t>(c) + 1, 0.0f);
                                              chunkHigh.resize(static_cast<size_t>(c) + 1, 0.0f);
                                          }
                                          fold.Fold(f, i, n, chunkLow[static_cast<size_t>(c)],
                                                    chunkHigh[static_cast<size_t>(c)]);
                                          i += n;
                                      }
                                      at += f->nb_samples;
                                  });
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            TPosition first{reader.Decoder()};
            std::exception_ptr firstFailure;
            try {
                TFrame frame(av_frame_alloc());
                if (!frame)
                    throw EMediaError(QStringLiteral("Out of memory"));
                // The first half through the reader's own decoder, not drained: what it still holds
                // comes out of the second half's decoder after the warm-up.
                DecodePackets(reader.Decoder(), frame.get(), packets, 0, split, 0, false, cancel,
                              [&](const AVFrame* f) { fold.Frame(f, first.Next(f)); });
            } catch (...) {
                firstFailure = std::current_exception();
            }
            second.join();
            if (firstFailure)
                std::rethrow_exception(firstFailure);
            if (failure)
                std::rethrow_exception(failure);
            if (cancel && cancel->load(std::memory_order_relaxed))
                return peaks;
            for (size_t c = 0; c < chunkLow.size() && rate > 0; ++c) {
                const int64_t start = first.At + static_cast<int64_t>(c) * kChunkFrames;
                if (start < 0)
                    continue;
                const int64_t engineFrame = start * kEngineRate / rate;
                const int64_t bucket = engineFrame / peaks.FramesPerBucket;
                if (bucket >= count)
                    break;
                peaks.Low[static_cast<size_t>(bucket)] = std::min(peaks.Low[static_cast<size_t>(bucket)], chunkLow[c]);
                peaks.High[static_cast<size_t>(bucket)] = std::max(peaks.High[static_cast<size_t>(bucket)], chunkHigh[c]);
            }
            done = true;
        } else if (!packets.empty()) {
            // One pass after all: the packets read so far, then the rest from the reader.
            TFrame frame(av_frame_alloc());
            if (!frame)
                throw EMediaError(QStringLiteral("Out of memory"));
            TPosition position{reader.Decoder()};
            const auto take = [&](const AVFrame* f) { fold.Frame(f, position.Next(f)); };
            if (!DecodePackets(reader.Decoder(), frame.get(), packets, 0, packets.size(), 0, false, cancel, take))
                return peaks;
            packets.clear();
            for (;;) {
                TPacket packet(reader.ReadPacket());
                if (!packet)
                    break;
                packets.push_back(std::move(packet));
                if (!DecodePackets(reader.Decoder(), frame.get(), packets, 0, 1, 0, false, cancel, take))
                    return peaks;
                packets.clear();
            }
            DecodePackets(reader.Decoder(), frame.get(), packets, 0, 0, 0, true, cancel, take);
            done = true;
        }
    }
    if (!done) {
        TPosition position{reader.Decoder()};
        while (const AVFrame* frame = reader.Next()) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return peaks;
            fold.Frame(frame, position.Next(frame));
        }
    }
    if (cancel && cancel->load(std::memory_order_relaxed))
        return peaks;
    ClampPeaks(peaks);
    peaks.Frames = frames;
    return peaks;
}

namespace {

constexpr quint32 kCacheMagic = 0x56504b31;  // "VPK1"
constexpr quint32 kCacheVersion = 2;  // 2: WMA from FFmpeg's encoder drawn one frame later than in 1

// What identifies the sound file a cache file was made from.
struct TCacheKey {
    QString Path;  // absolute
    qint64 Size = -1;
    qint64 Modified = 0;  // ms since the epoch
};

std::optional<TCacheKey> KeyOf(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return std::nullopt;
    return TCacheKey{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString CacheFileOf(const QString& folder, const QString& absolutePath)
{
    const QByteArray hash = QCryptographicHash::hash(absolutePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".peaks");
}

}  // namespace

QString WavePeaksCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/peaks");
}

std::optional<TWavePeaks> LoadCachedWavePeaks(const QString& fileName, int buckets, const QString& folder)
{
    const std::optional<TCacheKey> key = KeyOf(fileName);
    if (!key || folder.isEmpty())
        return std::nullopt;
    QFile file(CacheFileOf(folder, key->Path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    quint32 magic = 0, version = 0;
    QString path;
    qint64 size = 0, modified = 0, duration = 0, frames = 0, perBucket = 0;
    qint32 asked = 0, count = 0;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != kCacheMagic || version != kCacheVersion)
        return std::nullopt;
    in >> path >> size >> modified >> asked >> duration >> frames >> perBucket >> count;
    if (in.status() != QDataStream::Ok || path != key->Path || size != key->Size || modified != key->Modified ||
        asked != std::max(buckets, 1) || frames <= 0 || perBucket <= 0 || count <= 0 ||
        count != (frames + perBucket - 1) / perBucket)
        return std::nullopt;
    // The floats must be exactly what is left: a short or padded file is not trusted.
    if (file.size() - file.pos() != static_cast<qint64>(count) * 2 * 4)
        return std::nullopt;
    TWavePeaks peaks;
    peaks.FileName = fileName;
    peaks.Duration = duration;
    peaks.Frames = frames;
    peaks.FramesPerBucket = perBucket;
    peaks.Low.resize(static_cast<size_t>(count));
    peaks.High.resize(static_cast<size_t>(count));
    for (float& v : peaks.Low)
        in >> v;
    for (float& v : peaks.High)
        in >> v;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    for (size_t b = 0; b < peaks.Low.size(); ++b)
        if (!(peaks.Low[b] >= -1.0f && peaks.Low[b] <= 0.0f && peaks.High[b] >= 0.0f && peaks.High[b] <= 1.0f))
            return std::nullopt;  // damaged (also NaN)
    return peaks;
}

bool StoreCachedWavePeaks(const TWavePeaks& peaks, int buckets, const QString& folder)
{
    const std::optional<TCacheKey> key = KeyOf(peaks.FileName);
    if (!key || folder.isEmpty() || peaks.Frames <= 0 || peaks.Low.empty() || peaks.Low.size() != peaks.High.size())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile file(CacheFileOf(folder, key->Path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << kCacheMagic << kCacheVersion << key->Path << key->Size << key->Modified
        << static_cast<qint32>(std::max(buckets, 1)) << static_cast<qint64>(peaks.Duration)
        << static_cast<qint64>(peaks.Frames) << static_cast<qint64>(peaks.FramesPerBucket)
        << static_cast<qint32>(peaks.Low.size());
    for (const float v : peaks.Low)
        out << v;
    for (const float v : peaks.High)
        out << v;
    if (out.status() != QDataStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

TWavePeaks CachedWavePeaks(const QString& fileName, int buckets, const std::atomic<bool>* cancel, const QString& folder,
                           int threads, const TWavePeaksSketch& sketch)
{
    if (std::optional<TWavePeaks> cached = LoadCachedWavePeaks(fileName, buckets, folder))
        return std::move(*cached);
    // The key is taken before decoding: a file changed while it was decoded is cached under its old
    // size and time, and so not trusted next time.
    const std::optional<TCacheKey> before = KeyOf(fileName);
    TWavePeaks peaks = ComputeWavePeaks(fileName, buckets, cancel, threads, sketch);
    if (peaks.Frames > 0 && before) {
        const std::optional<TCacheKey> after = KeyOf(fileName);
        if (after && after->Size == before->Size && after->Modified == before->Modified)
            StoreCachedWavePeaks(peaks, buckets, folder);
    }
    return peaks;
}

TWavePeaksPrecompute::TWavePeaksPrecompute(const QString& folder, int buckets)
    : FFolder(folder), FBuckets(std::max(buckets, 1)), FThread([this] { Run(); })
{
}

TWavePeaksPrecompute::~TWavePeaksPrecompute()
{
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
        FWaiting.clear();
    }
    FCancel.store(true, std::memory_order_relaxed);
    FWake.notify_all();
    FThread.join();
}

void TWavePeaksPrecompute::Queue(const QStringList& files)
{
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FWaiting.clear();
        QStringList seen;
        for (const QString& file : files) {
            if (file.isEmpty() || seen.contains(file))
                continue;
            seen << file;
            FWaiting.push_back(file);
        }
    }
    FWake.notify_all();
}

bool TWavePeaksPrecompute::WaitIdle(int ms)
{
    std::unique_lock<std::mutex> lock(FLock);
    return FIdle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FWaiting.empty() && !FBusy; });
}

int TWavePeaksPrecompute::Done() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FDone;
}

void TWavePeaksPrecompute::Run()
{
    // The lowest priority for this thread only (on Linux a thread has a nice value of its own).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FQuit || !FWaiting.empty(); });
        if (FQuit)
            return;
        const QString file = FWaiting.front();
        FWaiting.pop_front();
        FBusy = true;
        lock.unlock();
        bool done = false;
        try {
            // One pass: a second decoding thread would only take more of the machine.
            done = CachedWavePeaks(file, FBuckets, &FCancel, FFolder, 1).Frames > 0;
        } catch (...) {
            // Not a sound file the board can read: the dialog will say so when it is chosen.
        }
        lock.lock();
        FBusy = false;
        if (done)
            ++FDone;
        if (FWaiting.empty())
            FIdle.notify_all();
    }
}

}  // namespace vorn
