#pragma once
// TGuardedFile: a file the board reads once and writes back later (the sheet, the settings).  It is
// written only over what was read:
//  - the board remembers what it read (device, inode, size, time and a hash of the bytes); before a
//    write the file on disk is compared with that, and a file that changed, appeared or vanished
//    since is never overwritten: the bytes go beside it as "name (conflict YYYY-MM-DD hh.mm).ext"
//    (or into the first fallback folder when its own folder cannot take it) and the caller is told;
//  - a file that did not exist or could not be read is written only when the caller has changes of
//    its own, so an empty board never replaces a show that was not there at start (a stick mounted
//    late, a passing read error);
//  - a symbolic link is written through to its target (the link stays); a file with several hard
//    links is updated in place after a copy of its old bytes is kept as "name~"; a file its user may
//    not write, or a folder that refuses the write, sends the bytes to the fallback folders;
//  - once the bytes had to go elsewhere (a conflict copy, a fallback), later writes go to that same
//    file, so a show that runs on does not scatter copies;
//  - a board that opened the file read-only (another board holds it) writes nothing.
//
// The path is fixed when the object is made; it is never worked out again.  Load runs on the GUI
// thread, Write on any one thread at a time (the autosave's writer or the exit); a mutex guards
// what they share.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>

namespace vorn {

// What a file was when it was read or written.
struct TFileStamp {
    bool Exists = false;
    quint64 Device = 0, Inode = 0;
    qint64 Size = -1;
    qint64 MTimeNs = 0;
    QByteArray Hash;  // of the bytes
};

// The stamp of the file at `path` now (the hash only when the file is regular and readable).
TFileStamp StampOfFile(const QString& path);
// The stamp of `bytes` just read from or written to `path`.
TFileStamp StampOfBytes(const QString& path, const QByteArray& bytes);
// True when the file at `path` is still what `seen` says: the same file with the same bytes, or still
// missing.  Only a file whose size or time differs is read again.
bool StillTheSame(const QString& path, const TFileStamp& seen);

struct TGuardedWrite {
    enum TKind {
        Written,   // into the file itself (through its link, in place for a hard link)
        Skipped,   // nothing to write: no changes of the caller's own for a file not read as it is
        Conflict,  // the file changed on disk since it was read: the bytes went to WrittenTo
        Fallback,  // the file or its folder refused them: the bytes went to WrittenTo
        ReadOnly,  // another board holds the file
    };
    TKind Kind = Skipped;
    QString WrittenTo;  // the file the bytes went to; empty when nothing was written
    QString Reason;     // Fallback: why the file itself did not take them (the system's words)
};

class TGuardedFile {
public:
    explicit TGuardedFile(const QString& path = QString());

    QString Path() const;

    // Reads the file (only a regular file, at most maxSize bytes; a link to one counts) and
    // remembers it.  A missing file gives no bytes and false.  Throws EFileError; the failure is
    // remembered too, so the file is not written over without changes of the caller's own.
    bool Load(QByteArray& bytes, qint64 maxSize);
    // The bytes last read or written: the text a write composes onto.
    QByteArray Base() const;
    bool Existed() const;
    bool LoadFailed() const;

    // Writes `bytes` as described above.  changed: the caller holds something the file did not when
    // it was read.  fallbackFolders: where the bytes go when the file's own folder cannot take them,
    // in order.  Throws EFileError with every reason when no place took them.
    TGuardedWrite Write(const QByteArray& bytes, bool changed, const QStringList& fallbackFolders);

    // Another board holds the file: nothing is ever written.
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const;

private:
    mutable std::mutex FMutex;
    QString FPath;
    TFileStamp FSeen;
    QByteArray FBase;
    bool FLoadFailed = false;
    bool FReadOnly = false;
    QString FRedirect;        // where the bytes go since they could not go to FPath
    TFileStamp FRedirectSeen;
    TGuardedWrite::TKind FRedirectKind = TGuardedWrite::Fallback;
    QString FRedirectReason;
};

// "name (conflict YYYY-MM-DD hh.mm).ext" of `fileName`, for the time `when` (local time).
QString ConflictName(const QString& fileName, const QDateTime& when);

// Makes `fileName` exclusively with `mode` (a name planted in advance, a link included, is never
// followed or taken over).  False when the name is taken or cannot be made.
bool CreateExclusively(const QString& fileName, unsigned mode);

// True when both names lead to one file (through links, or as hard links of one another), or are
// the same path when neither exists.
bool SameFile(const QString& a, const QString& b);

// Removes the temporary files a kill between write and rename left beside `fileName` (the names
// WriteFileAtomically makes: "<name>.XXXXXX").  Call it only while no other writer of the file runs
// (the sheet's lock is held).
void RemoveStaleTemporaries(const QString& fileName);

}  // namespace vorn
