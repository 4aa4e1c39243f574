// The sound list loader on arbitrary bytes: it must not crash or hang, and every record it leaves
// must keep the table's rules.

#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/MemIniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorn;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const TMemIniFile ini(QStringLiteral("fuzz.lst"), bytes);
    LoadSoundList(ini);
    for (const TZAMBOPlayerRec& r : PlayerTable) {
        const bool ok = r.Key >= 0 && r.Key <= 101 && r.Volume >= 0.0f && r.Volume <= 1.0f &&
                        (r.FileCurr == -1) == r.FileName.isEmpty() &&
                        (r.FileName.size() == 1 || (r.PosStart == -1 && r.PosEnd == -1)) &&
                        (r.PosStart == -1 || r.PosEnd == -1 || r.PosStart <= r.PosEnd);
        if (!ok)
            std::abort();
    }
    return 0;
}
