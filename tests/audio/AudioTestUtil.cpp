#include "AudioTestUtil.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vorn::test {

QString AudioFixture(const char* name)
{
    return QStringLiteral(VORN_TEST_DATA "/audio/") + QString::fromUtf8(name);
}

namespace {
void Put16(QByteArray& b, int v)
{
    b.append(static_cast<char>(v & 0xff));
    b.append(static_cast<char>((v >> 8) & 0xff));
}
void Put32(QByteArray& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
}  // namespace

void WriteWav(const QString& path, int rate, int channels, int64_t frames,
              const std::function<int(int64_t n, int c)>& sample)
{
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
    QByteArray b;
    b.reserve(static_cast<qsizetype>(dataBytes) + 44);
    b.append("RIFF");
    Put32(b, 36 + dataBytes);
    b.append("WAVEfmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, static_cast<uint32_t>(rate));
    Put32(b, static_cast<uint32_t>(rate * channels * 2));
    Put16(b, channels * 2);
    Put16(b, 16);
    b.append("data");
    Put32(b, dataBytes);
    for (int64_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            Put16(b, std::clamp(sample(n, c), -32768, 32767));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(b) != b.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

std::vector<float> DecodeAll(const QString& path)
{
    TDecoder decoder(path);
    std::vector<float> out(static_cast<size_t>(decoder.EndFrame()) * 2);
    const int got = decoder.Read(out.data(), static_cast<int>(decoder.EndFrame()));
    out.resize(static_cast<size_t>(got) * 2);
    return out;
}

void WriteWavPcm(const QString& path, int rate, int channels, int bits, bool isFloat, int64_t frames,
                 const std::function<double(int64_t n, int c)>& sample)
{
    const int bytes = bits / 8;
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * bytes);
    QByteArray b;
    b.append("RIFF");
    Put32(b, 36 + dataBytes);
    b.append("WAVEfmt ");
    Put32(b, 16);
    Put16(b, isFloat ? 3 : 1);
    Put16(b, channels);
    Put32(b, static_cast<uint32_t>(rate));
    Put32(b, static_cast<uint32_t>(rate * channels * bytes));
    Put16(b, channels * bytes);
    Put16(b, bits);
    b.append("data");
    Put32(b, dataBytes);
    for (int64_t n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) {
            // A float file is written as given (beyond full scale, NaN, infinity), integers clamped.
            const double raw = sample(n, c);
            const double v = isFloat ? raw : std::clamp(raw, -1.0, 1.0);
            if (isFloat) {
                const float f = static_cast<float>(v);
                uint32_t u = 0;
                std::memcpy(&u, &f, 4);
                Put32(b, u);
            } else if (bits == 8) {
                b.append(static_cast<char>(std::clamp<long>(std::lround(v * 127.0) + 128, 0, 255)));
            } else {
                const long max = (1L << (bits - 1)) - 1;
                const long x = std::clamp<long>(std::lround(v * static_cast<double>(max)), -max - 1, max);
                for (int k = 0; k < bytes; ++k)
                    b.append(static_cast<char>((static_cast<unsigned long>(x) >> (8 * k)) & 0xFF));
            }
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(b) != b.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

float MaxSecondDiff(const std::vector<float>& stereo, int64_t from, int64_t to)
{
    float worst = 0.0f;
    from = std::max<int64_t>(from, 1);
    to = std::min<int64_t>(to, static_cast<int64_t>(stereo.size() / 2) - 1);
    for (int64_t t = from; t < to; ++t)
        for (int c = 0; c < 2; ++c) {
            const size_t i = static_cast<size_t>(2 * t + c);
            worst = std::max(worst, std::fabs(stereo[i + 2] - 2.0f * stereo[i] + stereo[i - 2]));
        }
    return worst;
}

std::vector<float> RenderFrames(int frames)
{
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    AudioEngine().Render(out.data(), frames);
    return out;
}

float MaxDiff(const std::vector<float>& a, int64_t aFrom, const std::vector<float>& b, int64_t bFrom,
              int64_t frames)
{
    float worst = 0.0f;
    for (int64_t i = 0; i < frames * 2; ++i) {
        const float x = a.at(static_cast<size_t>(aFrom * 2 + i));
        const float y = b.at(static_cast<size_t>(bFrom * 2 + i));
        worst = std::max(worst, std::fabs(x - y));
    }
    return worst;
}

double SnrDb(const std::vector<float>& reference, const std::vector<float>& test, int64_t from, int64_t frames)
{
    double signal = 0.0, noise = 0.0;
    for (int64_t i = from * 2; i < (from + frames) * 2; ++i) {
        const double r = reference.at(static_cast<size_t>(i));
        const double t = test.at(static_cast<size_t>(i));
        signal += r * r;
        noise += (r - t) * (r - t);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

}  // namespace vorn::test
