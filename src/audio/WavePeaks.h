#pragma once
// The outline of a sound file for drawing its waveform: the lowest and highest sample of each of a
// fixed number of equal stretches ("buckets") of the decoded sound, both channels together.
//
// Decoding a whole file takes a while (a long MP3 several hundred ms), so this runs on a thread of its
// own, never on the GUI thread; it touches nothing shared and may be cancelled between chunks.

#include "audio/MediaPlayer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace vorn {

// The buckets the property dialog's strip asks for: enough columns for a strip as wide as a large
// screen; drawing merges them to the strip's width.
constexpr int kWaveformBuckets = 4096;

struct TWavePeaks {
    QString FileName;
    TMediaTime Duration = 0;     // as the media player reports it
    int64_t Frames = 0;          // engine frames (48 kHz) of the whole sound
    int64_t FramesPerBucket = 1; // bucket i covers frames [i * FramesPerBucket, (i + 1) * FramesPerBucket)
    std::vector<float> Low;      // per bucket, -1 .. 1
    std::vector<float> High;
    // A first picture (see ComputeWavePeaks), not yet the exact outline.
    bool Approximate = false;

    int Buckets() const { return static_cast<int>(Low.size()); }
    // The bucket holding a media time (clamped to the buckets).
    int BucketAt(TMediaTime time) const;
    // The media time at which a bucket begins.
    TMediaTime TimeOfBucket(int bucket) const;
};

// Decodes `fileName` from start to end and fills at most `buckets` buckets (at least one frame each).
// Throws EMediaError when the file cannot be opened or decoded.  Returns early with what it has (and
// Frames 0) when `cancel` becomes true.  With `threads` 2 a compressed file of some length is decoded
// in two halves at once (its packets are read first; the second half starts a few packets early so
// its decoder is settled at the seam); 1 decodes it in one pass.
//
// Decoding a long lossy file costs more CPU than a user wants to wait for (a 10-minute MP3 most of a
// second), so with `threads` 2 and a `sketch` function, a long lossy file is first sketched: short
// stretches spread evenly over the whole file (about a quarter of its packets) are decoded, each
// drawn over the buckets nearest to it, and the result (Approximate set, Frames 0) is handed to
// `sketch` on the calling thread before the exact outline is computed.  A sketch shows the shape of
// the whole file; it may miss a short peak between two stretches, and it never draws a peak that is
// not in the sound near it.
using TWavePeaksSketch = std::function<void(const TWavePeaks&)>;
TWavePeaks ComputeWavePeaks(const QString& fileName, int buckets, const std::atomic<bool>* cancel = nullptr,
                            int threads = 2, const TWavePeaksSketch& sketch = {});

// Decoding a long compressed file costs most of a second of CPU, so a file's peaks are kept on disk
// once computed: one small file per sound file in `folder` (by default the user's cache folder),
// named after the sound file's absolute path and holding its size and modification time.  A cache
// file of a sound file that has changed since, of another bucket count, or that is short or damaged
// is not used (and is rewritten by the next computation).
QString WavePeaksCacheFolder();
// The cached peaks of `fileName` for `buckets`, if there are valid ones.
std::optional<TWavePeaks> LoadCachedWavePeaks(const QString& fileName, int buckets,
                                              const QString& folder = WavePeaksCacheFolder());
// Writes complete peaks (Frames > 0) atomically; a failure to write is not an error (the peaks are
// simply computed again next time).  False when nothing was written.
bool StoreCachedWavePeaks(const TWavePeaks& peaks, int buckets, const QString& folder = WavePeaksCacheFolder());
// The cached peaks, or computed (and then cached) when there are none; `sketch` as for
// ComputeWavePeaks (not called when the cache has them).
TWavePeaks CachedWavePeaks(const QString& fileName, int buckets, const std::atomic<bool>* cancel = nullptr,
                           const QString& folder = WavePeaksCacheFolder(), int threads = 2,
                           const TWavePeaksSketch& sketch = {});

// Computes the peaks of the files it is given into the cache, one file after another on one thread
// of its own at the lowest CPU priority, so that the property dialog finds them ready and the audio
// engine's decoders are not kept waiting.  Files already cached cost a look at the cache file; a file
// that cannot be read is passed over.  Destroying it cancels the file in hand and waits for the thread.
class TWavePeaksPrecompute {
public:
    explicit TWavePeaksPrecompute(const QString& folder = WavePeaksCacheFolder(), int buckets = kWaveformBuckets);
    ~TWavePeaksPrecompute();
    TWavePeaksPrecompute(const TWavePeaksPrecompute&) = delete;
    TWavePeaksPrecompute& operator=(const TWavePeaksPrecompute&) = delete;

    // Replaces the files still waiting (a newly loaded sheet supersedes the last); the file in hand
    // is finished first.  Repeated and empty names are dropped.
    void Queue(const QStringList& files);
    // Waits until nothing is waiting or in hand, at most `ms`; true when idle.
    bool WaitIdle(int ms);
    // Files done (computed or found cached) since construction.
    int Done() const;

private:
    void Run();

    QString FFolder;
    int FBuckets;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::deque<QString> FWaiting;
    bool FBusy = false;
    bool FQuit = false;
    int FDone = 0;
    std::atomic<bool> FCancel{false};
    std::thread FThread;
};

}  // namespace vorn
