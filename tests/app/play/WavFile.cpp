/*
 * Builds a test WAV of 32-bit IEEE float samples in memory: a RIFF header, an 18-byte fmt chunk, a
 * fact chunk holding the frame count, then the raw samples, written to the file in one call. Put32
 * and Put16 append fields low byte first. WriteConstantWav fills every sample of every channel
 * with one level and hands them to WriteWav.
 */
#include "WavFile.h"

#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorn::test {

namespace {

void Put32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

}  // namespace

bool WriteWav(const QString& path, const std::vector<float>& samples, int channels, int rate)
{
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * sizeof(float));
    QByteArray out;
    out.append("RIFF");
    // Counts everything after this field: "WAVE" 4, fmt 8+18, fact 8+4, data header 8, then the
    // samples; 100 floats give 4+26+12+8+400 = 450.
    Put32(out, 4 + 26 + 12 + 8 + dataBytes);
    out.append("WAVE");
    // fmt chunk of 18 bytes (cbSize 0) with format 3, IEEE float.  A "fact" chunk follows, as
    // non-PCM WAV files carry one.
    out.append("fmt ");
    Put32(out, 18);
    Put16(out, 3);
    Put16(out, static_cast<uint16_t>(channels));
    Put32(out, static_cast<uint32_t>(rate));
    // Bytes per second at 4 bytes a sample; stereo at 48000 gives 384000.
    Put32(out, static_cast<uint32_t>(rate * channels * 4));
    Put16(out, static_cast<uint16_t>(channels * 4));
    Put16(out, 32);
    Put16(out, 0);
    out.append("fact");
    Put32(out, 4);
    Put32(out, static_cast<uint32_t>(samples.size() / static_cast<size_t>(channels)));
    out.append("data");
    Put32(out, dataBytes);
    const qsizetype at = out.size();
    out.resize(at + static_cast<qsizetype>(dataBytes));
    std::memcpy(out.data() + at, samples.data(), dataBytes);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(out) == out.size();
}

bool WriteConstantWav(const QString& path, double seconds, float level, int channels, int rate)
{
    // Rounded to whole frames: 0.5 s at 44100 gives 22050.
    const auto frames = static_cast<size_t>(std::llround(seconds * rate));
    return WriteWav(path, std::vector<float>(frames * static_cast<size_t>(channels), level), channels, rate);
}

}  // namespace vorn::test
