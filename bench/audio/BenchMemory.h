#pragma once
// Resident memory of this process, for the audio benchmarks.

#include <QByteArray>
#include <QFile>

namespace vorn::bench {

// VmRSS in KiB; -1 when it cannot be read.
inline long ResidentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace vorn::bench
