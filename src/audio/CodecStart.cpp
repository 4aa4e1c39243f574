#include "audio/CodecStart.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/intreadwrite.h>
}

#include <QFile>

#include <algorithm>

namespace vorn {

namespace {

// The second flags word of a WMA 1 or 2 stream's codec data: bit 1 is the bit reservoir, bit 2
// variable block length.  -1 when the stream is not WMA 1 or 2 or has no flags.
int WmaFlags(const AVCodecContext* codec)
{
    const uint8_t* data = codec->extradata;
    if (codec->codec_id == AV_CODEC_ID_WMAV1 && data && codec->extradata_size >= 4)
        return AV_RL16(data + 2);
    if (codec->codec_id == AV_CODEC_ID_WMAV2 && data && codec->extradata_size >= 6)
        return AV_RL16(data + 4);
    return -1;
}

// Fixed-length blocks and no bit reservoir: one packet holds one frame of one block.
bool IsOneBlockPerFrame(const AVCodecContext* codec)
{
    const int flags = WmaFlags(codec);
    return flags >= 0 && (flags & 0x0006) == 0;
}

}  // namespace

int ChooseAudioStream(const AVFormatContext* format)
{
    int first = kNoAudio;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (!avcodec_find_decoder(stream->codecpar->codec_id)) {
            if (first == kNoAudio)
                first = kNoAudioDecoder;
            continue;
        }
        if (stream->disposition & AV_DISPOSITION_DEFAULT)
            return static_cast<int>(i);
        if (first < 0)
            first = static_cast<int>(i);
    }
    return first;
}

void PrepareStartCut(AVCodecContext* codec)
{
    if (IsOneBlockPerFrame(codec))
        codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
}

int64_t StartCut(const AVCodecContext* codec, const AVFrame* first)
{
    if (!(codec->flags2 & AV_CODEC_FLAG2_SKIP_MANUAL) || !first)
        return 0;
    const AVFrameSideData* side = av_frame_get_side_data(first, AV_FRAME_DATA_SKIP_SAMPLES);
    if (!side || side->size < 4)
        return 0;
    const int64_t decoderCut = AV_RL32(side->data);
    // The decoder would cut two frames; the stream's priming is its first.  A frame is what one
    // packet decodes to, so the first frame's length is the codec's frame length.
    return std::max<int64_t>(decoderCut - first->nb_samples, 0);
}

bool ReadCafPacketTable(const QString& path, TCafPacketTable* table)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ReadCafPacketTable(file, table);
}

bool ReadCafPacketTable(QIODevice& file, TCafPacketTable* table)
{
    const QByteArray head = file.read(8);
    if (head.size() != 8 || !head.startsWith("caff"))
        return false;
    // Chunks: a 4-byte type and a 64-bit big-endian size, then the data.  The sound data may say -1
    // (up to the end of the file), so it is walked past only when it is the last chunk anyway.
    for (int chunk = 0; chunk < 256; ++chunk) {
        const QByteArray header = file.read(12);
        if (header.size() != 12)
            return false;
        const auto* bytes = reinterpret_cast<const uint8_t*>(header.constData());
        const int64_t size = static_cast<int64_t>(AV_RB64(bytes + 4));
        if (header.startsWith("pakt")) {
            const QByteArray data = file.read(24);
            if (data.size() != 24 || size < 24)
                return false;
            const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
            const uint64_t packets = AV_RB64(d);
            const uint64_t valid = AV_RB64(d + 8);
            const uint32_t priming = AV_RB32(d + 16);
            if (packets == 0 || valid == 0 || valid > (uint64_t{1} << 50))
                return false;
            table->ValidFrames = static_cast<int64_t>(valid);
            table->PrimingFrames = priming;
            return true;
        }
        if (size < 0 || size > file.size() - file.pos() || !file.seek(file.pos() + size))
            return false;
    }
    return false;
}

}  // namespace vorn
