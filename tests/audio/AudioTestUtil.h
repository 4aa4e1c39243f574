#pragma once
// Helpers of the audio tests: fixture paths, WAV files built in code, whole-file decodes and offline
// rendering through the engine.

#include <QString>

#include <chrono>
#include <thread>

#include <cstdint>
#include <functional>
#include <vector>

namespace vorn::test {

// Waits up to `limit` for `done` to become true; false if it did not.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QString AudioFixture(const char* name);  // a file of tests/data/audio

// Writes a 16-bit PCM WAV whose sample n of channel c is sample(n, c) (clamped to 16 bits).
void WriteWav(const QString& path, int rate, int channels, int64_t frames,
              const std::function<int(int64_t n, int c)>& sample);

// A WAV of any PCM layout: `bits` 8, 16, 24 or 32 (32 with `isFloat`: IEEE float); sample(n, c) is in
// -1..1 of full scale (clamped there for integers; a float file holds whatever it is given).
void WriteWavPcm(const QString& path, int rate, int channels, int bits, bool isFloat, int64_t frames,
                 const std::function<double(int64_t n, int c)>& sample);

// The largest |x[t+1] - 2 x[t] + x[t-1]| of either channel over frames [from, to) of interleaved
// stereo: a click shows as a second difference larger than the material's own.
float MaxSecondDiff(const std::vector<float>& stereo, int64_t from, int64_t to);

// Everything the decoder yields from the start, as 48 kHz interleaved stereo.
std::vector<float> DecodeAll(const QString& path);

// Renders `frames` frames through the engine (offline) and returns them.
std::vector<float> RenderFrames(int frames);

// Largest absolute difference between a[aFrom..] and b[bFrom..] over `frames` stereo frames.
float MaxDiff(const std::vector<float>& a, int64_t aFrom, const std::vector<float>& b, int64_t bFrom,
              int64_t frames);

// Signal-to-noise ratio in dB of `test` against `reference` over a range of stereo frames.
double SnrDb(const std::vector<float>& reference, const std::vector<float>& test, int64_t from, int64_t frames);

}  // namespace vorn::test
