// The CAF packet-table reader on arbitrary bytes: it must not crash, hang or read outside the input,
// and a table it accepts must be a plausible one.

#include "audio/CodecStart.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    vorn::TCafPacketTable table;
    if (vorn::ReadCafPacketTable(buffer, &table) && (table.ValidFrames <= 0 || table.PrimingFrames < 0))
        std::abort();
    return 0;
}
