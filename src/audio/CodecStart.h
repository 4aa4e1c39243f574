#pragma once
// Which stream of a file is its sound, and where that sound begins in what its decoder outputs.
//
// FFmpeg's decoders cut the encoder's delay (priming) from the start of the output themselves, from
// what the file says (LAME and iTunes headers, MP4 edit lists, Opus pre-skip).  One codec family
// cuts a fixed amount whatever wrote the stream: the WMA 1 and 2 decoder drops its first two frames
// (frames of 512, 1024 or 2048 samples, by sample rate).  An MDCT block of these codecs spans two
// frames, so the first packet of a stream can hold nothing but priming: one frame of it is inherent
// to the codec.  FFmpeg's own encoder primes with exactly that one frame; it stamps its first packet
// one frame before zero, but the muxer moves the stamps up to start at zero and ASF keeps no delay
// field, so nothing in the file tells.  Its streams thus come out one frame (46 ms at 44.1 kHz)
// early.  They are recognisable: it writes fixed-length blocks without a bit reservoir and nothing
// else.  For those the sound starts here one frame after the decoder's output; for every other
// stream the start stays FFmpeg's.
//
// Shared by the player's decoder and the waveform's, so what is drawn is what is played.

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
}

#include <QString>

class QIODevice;

#include <cstdint>

namespace vorn {

// A Core Audio file's packet table: the frames of sound its packets hold and the encoder's priming
// before them.  FFmpeg reads the table but keeps neither: it plays every frame the packets decode to,
// priming and remainder included.  Apple's tools write both exactly (AAC priming is 2112 frames).
struct TCafPacketTable {
    int64_t ValidFrames = 0;
    int64_t PrimingFrames = 0;
};
// The table of the CAF file at `path`; false when it is no CAF, has none or the table is not plausible.
// Reads at most a few hundred chunk headers, whatever the file claims.
bool ReadCafPacketTable(const QString& path, TCafPacketTable* table);
// The same from an open device, read from its current position.
bool ReadCafPacketTable(QIODevice& file, TCafPacketTable* table);

// The stream a player plays (and the waveform draws): the audio stream marked default, else the first
// audio stream, among those FFmpeg has a decoder for.  A video's picture, a cover image and an
// audiobook's chapter track are not sound and never chosen.  kNoAudio when the file holds no audio
// stream, kNoAudioDecoder when it holds only audio FFmpeg cannot decode.
constexpr int kNoAudio = -1;
constexpr int kNoAudioDecoder = -2;
int ChooseAudioStream(const AVFormatContext* format);

// Before avcodec_open2: for a stream whose start is placed here, asks the decoder to report the
// samples it would cut from the start instead of cutting them.
void PrepareStartCut(AVCodecContext* codec);

// The samples to drop from the start of the decoder's output, given the first frame it gave after
// being opened (or flushed); 0 where FFmpeg has made the cut itself.
int64_t StartCut(const AVCodecContext* codec, const AVFrame* first);

}  // namespace vorn
