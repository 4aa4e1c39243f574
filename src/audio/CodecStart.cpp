#include "audio/CodecStart.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/intreadwrite.h>
}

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

}  // namespace vorn
