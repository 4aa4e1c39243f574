#pragma once
// Small WAV files made by the tests: 32-bit float PCM, so a constant level decodes to exactly the
// same sample values and a rendered fade can be read off the output as volume x level.

#include <QString>

#include <vector>

namespace vorn::test {

constexpr int WavRate = 48000;

// Writes `frames` frames of the constant `level` on every channel.  Returns false on an I/O error.
bool WriteConstantWav(const QString& path, double seconds, float level, int channels = 2, int rate = WavRate);
// Writes the given interleaved samples.
bool WriteWav(const QString& path, const std::vector<float>& samples, int channels, int rate = WavRate);

}  // namespace vorn::test
