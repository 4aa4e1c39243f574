#pragma once
// The title line the property dialog shows for a sound file: "artist : title" from the file's tags
// for MP3 (ID3v2) and M4A (MP4 metadata) files, the bare file name otherwise or when no tag can be
// read.  Only the file is read; nothing is cached.

#include <QString>

namespace vorn {

// The display title of the file with the full path fileName.  The extension test ignores case
// (".MP3" reads the ID3v2 tag); an empty tag result falls back to the file name without its folder.
QString GetSoundTitle(const QString& fileName);

// Artist (frame TPE1) and title (frame TIT2) joined by " : ", also when one or both are missing, so a
// tag without either frame gives " : ".  Empty when the file has no ID3v2 tag or cannot be read.
QString GetID3Title(const QString& fileName);

// Artist ("\xA9ART") and title ("\xA9nam") of the MP4 metadata joined by " : ", also when missing, so
// an M4A file without metadata gives " : ".  Empty when the file cannot be read as MP4.  Never
// throws.
QString GetMP4Title(const QString& fileName);

}  // namespace vorn
