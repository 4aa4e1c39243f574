#pragma once
// Small helpers shared by the imaging units: making and normalising 32-bit bitmaps.

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

// A width x height Format_ARGB32 bitmap cleared to transparent black (or left as allocated when
// `clear` is false, for callers that write every pixel: the bytes are then undefined, possibly
// those of an earlier picture); 0 in either size gives an empty (null) bitmap.  Large bitmaps come
// with all their pages present, in memory that is kept for reuse once the last copy of the picture
// is gone.  Throws EVornError when the size is negative, too large for QImage or for memory.
QImage NewArgbBitmap(int64_t width, int64_t height, bool clear = true);

// Frees the memory kept from released large bitmaps and buffers (the next large one then gets fresh
// pages from the system).
void ReleaseKeptMemory();

// A byte buffer for large decoding work (large ones in the same reusable memory as large bitmaps;
// the bytes start undefined).  Throws EVornError when it cannot be allocated.
class TLargeBuffer {
public:
    explicit TLargeBuffer(size_t size);
    uint8_t* Data() const { return FData.get(); }
    size_t Size() const { return FSize; }

private:
    struct TFree {
        size_t capacity = 0;  // of reusable memory; 0 for the ordinary allocator
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, TFree> FData;
    size_t FSize;
};

// Threads that row-parallel work is split over (the resampler, the PSD decoder); 0 means one per
// core.  Results never depend on it.
std::atomic<int>& ImagingThreads();

// Runs job(firstRow, rowCount) over rows 0 .. rows-1: rows div n to each of n workers, the last one
// taking the remainder; the calling thread does the last share itself and then waits for the
// others.  An exception of a job, or std::system_error when a thread cannot be started, is thrown
// on the calling thread after every worker has finished.
void RunSplit(int rows, const std::function<void(int, int)>& job);

// Widens n pixels of 3 bytes (B, G, R) at src into 32-bit pixels with alpha 255 at dst.  srcEnd is
// the end of the readable memory from src on (at least src + 3 * n): bytes before it may be loaded
// in groups, none after it.
void Expand24To32(const uint8_t* src, const uint8_t* srcEnd, uint8_t* dst, size_t n);

// Reading on the calling thread overlapped with decoding on others.  produce(slot) runs on the
// calling thread only, one call after the other in order: it fills the caller's buffer number `slot`
// (0 .. buffers-1) and returns false when there is nothing more (that slot then holds nothing).
// consume(slot) decodes a filled buffer on any thread and in any order; a slot is handed to produce
// again only after its consume has returned.  With `parallel` false, or one thread, both run in turn
// on the calling thread.  After an exception of either, produce is not called again; it is thrown
// here once every worker has stopped.
void RunPipeline(int buffers, bool parallel, const std::function<bool(int)>& produce,
                 const std::function<void(int)>& consume);

// The picture in Format_ARGB32 (a shared copy when it already is); an empty image stays empty.
// Throws EVornError when the conversion cannot allocate.
QImage AsArgb(const QImage& image);

// Turns `image` into Format_ARGB32 in place, keeping its size and pixels.
void MakeArgb(QImage& image);

}  // namespace vorn

class QIODevice;

namespace vorn {

// Buffered reading of an untrusted stream: every read says whether the bytes were there, nothing is
// read past the end and nothing is allocated from what the stream claims.
class TStreamReader {
public:
    explicit TStreamReader(QIODevice& device);

    // Copies n bytes into dst; false (and an unspecified part of dst filled) when fewer remain.
    bool Read(void* dst, int64_t n);
    bool ReadByte(uint8_t& value);
    // Copies up to n bytes into dst, fewer only where the stream ends; returns how many.
    int64_t ReadUpTo(void* dst, int64_t n);
    bool Skip(int64_t n);
    // Bytes between the read position and the end of the stream.
    int64_t Remaining() const;
    int64_t Pos() const { return FDevicePos - (FEnd - FNext); }

private:
    bool Fill();

    QIODevice& FDevice;
    int64_t FSize;
    int64_t FDevicePos;
    std::unique_ptr<uint8_t[]> FBuffer;
    const uint8_t* FNext;
    const uint8_t* FEnd;
};

// Little- and big-endian numbers out of a byte array (no bounds checks: callers read fixed records).
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void PutLE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v)
{
    PutLE16(p, static_cast<uint16_t>(v));
    PutLE16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v)
{
    PutBE16(p, static_cast<uint16_t>(v >> 16));
    PutBE16(p + 2, static_cast<uint16_t>(v));
}

// Writes all bytes or throws EFileError naming `what` and the device's reason.
void WriteAll(QIODevice& device, const void* data, int64_t size, const QString& what);

}  // namespace vorn
