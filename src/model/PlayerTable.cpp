/*
 * Keeps the module-wide table of 64 player records and the rules each record must meet. Every slot
 * starts from the defaults that ResetPlayerRec sets. ValidatePlayerRec brings a record from
 * outside back within the rules. The remaining functions copy or compare records, or read a slot's
 * current file name, and change nothing in the table.
 */
#include "PlayerTable.h"

#include <utility>

namespace vorn {

std::array<TZAMBOPlayerRec, PlayerTableSize> PlayerTable;

void InitPlayerTable()
{
    for (auto& rec : PlayerTable)
        ResetPlayerRec(rec);
}

void ResetPlayerRec(TZAMBOPlayerRec& rec)
{
    rec.Key = 0;
    rec.FileName.clear();
    // -1 goes with the empty FileName, keeping the rule that -1 means no list.
    rec.FileCurr = -1;
    rec.Volume = 0.8f;
    rec.isFadeIn = false;
    rec.isFadeOut = false;
    rec.FadeIning = 0;
    rec.FadeOuting = 0;
    rec.isSolo = false;
    rec.isRepeat = false;
    rec.isStartFromTop = true;
    rec.PosStart = -1;
    rec.PosEnd = -1;
    rec.Color = 0xFFFFFFFF;
    rec.Midi = TMidiBinding{};
}

void ValidatePlayerRec(TZAMBOPlayerRec& rec)
{
    // A key outside 0 .. KeyTableSize - 1 becomes 0, no key.
    if (rec.Key < 0 || rec.Key > KeyTableSize - 1)
        rec.Key = 0;
    // An out-of-range volume returns to the default, not to the nearest bound.  NaN is out of range.
    if (!(rec.Volume >= 0.0f && rec.Volume <= 1.0f))
        rec.Volume = 0.8f;
    // A binding with a bad channel or number is cleared whole, its kind included.
    if (rec.Midi.Channel > 16 || rec.Midi.Number > 127)
        rec.Midi = TMidiBinding{};
    // A play range applies only to a list of exactly one file; an empty or longer list loses it.
    if (rec.FileName.size() != 1) {
        rec.PosStart = -1;
        rec.PosEnd = -1;
        return;
    }
    if (rec.PosStart < 0)
        rec.PosStart = -1;
    if (rec.PosEnd < 0)
        rec.PosEnd = -1;
    // Start 5,000,000 and end 2,000,000 are swapped; a range with either end at -1 is left as it
    // is.
    if (rec.PosStart != -1 && rec.PosEnd != -1 && rec.PosEnd < rec.PosStart)
        std::swap(rec.PosStart, rec.PosEnd);
}

void ValidatePlayerRec(int index)
{
    if (index < 0 || index >= PlayerTableSize)
        return;
    ValidatePlayerRec(PlayerTable[index]);
}

void CopyPlayerRec(const TZAMBOPlayerRec& source, TZAMBOPlayerRec& destination)
{
    // Guards the assignment against copying a record onto itself.
    if (&source == &destination)
        return;
    destination = source;  // QStringList copies its contents; lists are never shared in effect
}

bool SamePlayerRec(const TZAMBOPlayerRec& a, const TZAMBOPlayerRec& b)
{
    return a.Key == b.Key && a.FileName == b.FileName && a.FileCurr == b.FileCurr && a.Volume == b.Volume &&
           a.isFadeIn == b.isFadeIn && a.isFadeOut == b.isFadeOut && a.FadeIning == b.FadeIning &&
           a.FadeOuting == b.FadeOuting && a.isSolo == b.isSolo && a.isRepeat == b.isRepeat &&
           a.isStartFromTop == b.isStartFromTop && a.PosStart == b.PosStart && a.PosEnd == b.PosEnd &&
           a.Color == b.Color && a.Midi == b.Midi;
}

QString CurrentFileName(int index)
{
    if (index < 0 || index >= PlayerTableSize)
        return {};
    const TZAMBOPlayerRec& rec = PlayerTable[index];
    if (rec.FileCurr < 0 || rec.FileCurr >= rec.FileName.size())
        return {};
    const QString& path = rec.FileName.at(rec.FileCurr);
    // Only '/' separates names; with no slash lastIndexOf gives -1, so the whole path returns,
    // while "/a/b.wav" gives "b.wav".
    return path.mid(path.lastIndexOf(u'/') + 1);
}

}  // namespace vorn
