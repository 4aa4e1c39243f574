#pragma once
// One player slot of the sheet and the table of all 64 of them.  The table is module-wide, lives for
// the whole run and is touched on the GUI thread only.

#include "model/MidiBinding.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace vorn {

using TAlphaColor = uint32_t;  // $AARRGGBB, the same bit layout as QRgb
using TMediaTime = int64_t;    // 100 ns ticks, 10,000,000 per second

constexpr int PlayerTableSize = 64;
constexpr int KeyTableSize = 102;

struct TZAMBOPlayerRec {
    int32_t Key = 0;          // index into KeyTable; 0 = no key
    QStringList FileName;     // full paths, in playing order
    int32_t FileCurr = -1;    // index in FileName; -1 exactly when FileName is empty
    float Volume = 0.8f;      // 0.0 .. 1.0
    bool isFadeIn = false;
    bool isFadeOut = false;
    int32_t FadeIning = 0;    // ticks left of a running fade-in (run-time only)
    int32_t FadeOuting = 0;   // ticks left of a running fade-out (run-time only)
    bool isSolo = false;
    bool isRepeat = false;
    bool isStartFromTop = true;
    TMediaTime PosStart = -1; // -1 = from the beginning
    TMediaTime PosEnd = -1;   // -1 = to the end
    TAlphaColor Color = 0xFFFFFFFF;
    TMidiBinding Midi;        // the MIDI message that fires the tile; unbound by default
};

extern std::array<TZAMBOPlayerRec, PlayerTableSize> PlayerTable;

// Module start: every slot reset.
void InitPlayerTable();

void ResetPlayerRec(TZAMBOPlayerRec& rec);
// Puts PlayerTable[index] within its rules; an index outside 0..63 is ignored.
void ValidatePlayerRec(int index);
// The rules on a record outside the table (the same steps as ValidatePlayerRec).
void ValidatePlayerRec(TZAMBOPlayerRec& rec);
void CopyPlayerRec(const TZAMBOPlayerRec& source, TZAMBOPlayerRec& destination);
bool SamePlayerRec(const TZAMBOPlayerRec& a, const TZAMBOPlayerRec& b);
// The name part of the current file of PlayerTable[index]; empty when there is none.
QString CurrentFileName(int index);

}  // namespace vorn
