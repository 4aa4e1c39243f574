#pragma once
// The sound list file: all 64 players of PlayerTable as INI text, one section "PlayerNN" each.
// Neither operation touches tiles, media players or running sounds.

#include "model/MidiBinding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace vorn {

class TMemIniFile;

// Replaces all 64 records by the file's contents; a missing file gives 64 reset records.  Throws
// EFileError when the file exists but cannot be read.
//
// A path that does not exist is looked for under the sheet file's folder (RelocateSoundFile); a
// file found there takes its place, in the list and in the sheet written later.  Paths found
// nowhere are not put into a player's list, but they are remembered: while that list stays as it
// was loaded, SaveSoundList writes back every path the file held for it, and with them the play
// range the file held (unless the range was changed since), so a start without the sound drive
// loses nothing of the cue.
void LoadSoundList(const QString& fileName);
// The same from INI text already in memory; files are looked for under the folder of ini.FileName().
void LoadSoundList(const TMemIniFile& ini);

// Validates all 64 records in the table and writes them into the file, keeping whatever else the
// file holds.  Throws EFileError with the system's reason; the old file is then untouched.
void SaveSoundList(const QString& fileName);

// A save in two steps, for writers that leave the file's time to another thread.
// The sheet as a save writes it: for each player what goes into its section.  Taking it validates
// the table and brings the remembered lists up to date exactly as a save does (GUI thread; no I/O).
struct TSoundListImage {
    struct TPlayer {
        int32_t Key = 0;
        QStringList FileName;
        float Volume = 0.8f;
        bool isFadeIn = false, isFadeOut = false, isSolo = false, isRepeat = false;
        int64_t Start = -1, End = -1;
        uint32_t Color = 0xFFFFFFFF;
        TMidiBinding Midi;
    };
    std::array<TPlayer, 64> Players;
};
TSoundListImage TakeSoundListImage();
// The bytes SaveSoundList writes for that image: the file's present text (read here; EFileError when
// that fails) with the sections written into it.  Needs neither the table nor the GUI thread.
QByteArray ComposeSoundList(const QString& fileName, const TSoundListImage& image);
// The same onto `base`, the text the file held when it was read (what else it holds is kept as it
// was read, not as someone else may have changed it since).
QByteArray ComposeSoundList(const QString& fileName, const QByteArray& base, const TSoundListImage& image);
// Writes the sections of `image` into `ini` (the sheet already read), as the functions above do.
void ComposeSoundList(TMemIniFile& ini, const TSoundListImage& image);

// The largest sheet or settings file read (a real sheet is a few tens of KB).
constexpr qint64 MaxSheetFileSize = 512ll * 1024 * 1024;

// Throws EFileError naming the first of `files` that holds a line break or another control
// character: such a name cannot be stored in the sheet (it would begin a line of its own, even a
// section) and is refused where it comes in (drops, Browse).  Does nothing when every name is fine.
void RefuseControlCharacterNames(const QStringList& files);

// Forgets the remembered paths of every player (module start, tests).
void ForgetStoredSoundLists();

// What the last load found for one file of a player's section that was not where the sheet said.
struct TSoundFileNote {
    QString Stored;  // the path as the sheet holds it
    QString Found;   // where it was found under the sheet's folder; empty when found nowhere
};
// The notes of player `index` from the last load, in the section's order (empty when every file
// was where the sheet said).  Saving does not change them.
QList<TSoundFileNote> SoundListNotes(int index);
// True while player `index`'s list is the one last loaded or saved, so the next save writes back
// the paths found nowhere.
bool SoundListKept(int index);

// Looks for a sound file that is not at `storedPath` under `sheetFolder`: the longest trailing part
// of the path (its last names, between slashes or backslashes) that names a file there, so
// "/home/a/show/sfx/bell.wav" tries <sheetFolder>/home/a/show/sfx/bell.wav, .../a/show/sfx/bell.wav,
// .../show/sfx/bell.wav, .../sfx/bell.wav and then .../bell.wav.  Only the folder and its subfolders
// are looked at: parts holding "." or ".." are never tried, and at most the last
// MaxRelocateDepth names are.  Returns the path found, or an empty string.
// Within one load, every folder is listed once, and the search gives up after RelocateBudgetMs or
// RelocateMaxFolders folders (what is not found by then is reported missing).
constexpr int MaxRelocateDepth = 32;
constexpr qint64 RelocateBudgetMs = 1000;
constexpr qsizetype RelocateMaxFolders = 4096;
QString RelocateSoundFile(const QString& storedPath, const QString& sheetFolder);

}  // namespace vorn
