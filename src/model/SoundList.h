#pragma once
// The sound list file: all 64 players of PlayerTable as INI text, one section "PlayerNN" each.
// Neither operation touches tiles, media players or running sounds.

#include <QString>

namespace vorn {

class TMemIniFile;

// Replaces all 64 records by the file's contents; a missing file gives 64 reset records.  Paths of
// files that do not exist are not put into a player's list, but they are remembered: while that
// list stays as it was loaded, SaveSoundList writes back every path the file held for it.  Throws
// EFileError when the file exists but cannot be read.
void LoadSoundList(const QString& fileName);
// The same from INI text already in memory.
void LoadSoundList(const TMemIniFile& ini);

// Validates all 64 records in the table and writes them into the file, keeping whatever else the
// file holds.  Throws EFileError with the system's reason; the old file is then untouched.
void SaveSoundList(const QString& fileName);

// Forgets the remembered paths of every player (module start, tests).
void ForgetStoredSoundLists();

}  // namespace vorn
