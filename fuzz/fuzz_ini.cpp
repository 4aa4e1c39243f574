// The INI reader on arbitrary bytes: it must not crash, and what it writes must read back to the
// same text (writing is a fixed point after one round).

#include "platform/MemIniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using vorn::TMemIniFile;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TMemIniFile ini(QStringLiteral("fuzz.ini"), bytes);
    for (const QString& key : ini.ReadSection(QStringLiteral("Player00"))) {
        (void)ini.ReadInt64(QStringLiteral("Player00"), key, -1);
        (void)ini.ReadFloat(QStringLiteral("Player00"), key, 0.8);
    }
    ini.WriteInteger(QStringLiteral("Setup"), QStringLiteral("PlayerMax"), 24);
    ini.WriteFloat(QStringLiteral("New"), QStringLiteral("Width"), 1240.0);
    const QByteArray once = ini.Bytes();
    TMemIniFile again(QStringLiteral("fuzz.ini"), once);
    if (again.Bytes() != once)
        std::abort();
    if (again.ReadInteger(QStringLiteral("setup"), QStringLiteral("playermax"), 0) != 24)
        std::abort();
    return 0;
}
