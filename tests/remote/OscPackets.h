#pragma once
// OSC datagrams for the tests, built byte by byte (so a test can also build what liblo would never
// send: truncated, badly padded, oversized).

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <cstdint>
#include <cstring>

namespace vorn::test {

// A string padded with NULs to a multiple of 4 (at least one NUL).
inline QByteArray OscString(const QByteArray& s)
{
    QByteArray out = s;
    out.append('\0');
    while (out.size() % 4 != 0)
        out.append('\0');
    return out;
}

inline QByteArray OscInt(int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
    return QByteArray(b, 4);
}

inline QByteArray OscFloat(float f)
{
    int32_t v = 0;
    std::memcpy(&v, &f, sizeof(v));
    return OscInt(v);
}

// A message with the given address, type tags (without the comma) and argument bytes.
inline QByteArray OscMessage(const QByteArray& path, const QByteArray& types = {}, const QByteArray& args = {})
{
    return OscString(path) + OscString("," + types) + args;
}

// A bundle (immediate time tag) holding the given messages.
inline QByteArray OscBundle(const QList<QByteArray>& messages)
{
    QByteArray out = OscString("#bundle") + OscInt(0) + OscInt(1);
    for (const QByteArray& m : messages)
        out += OscInt(static_cast<int32_t>(m.size())) + m;
    return out;
}

}  // namespace vorn::test
