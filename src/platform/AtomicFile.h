#pragma once
// Replaces a file as a whole: the data goes to a temporary file in the same folder, is flushed to
// the disk and then renamed over the target, so a crash, a kill or a full disk leaves either the old
// file or the new one.

#include <QByteArray>
#include <QString>

namespace vorn {

// Throws EFileError naming the file and the system's reason; the old file is then untouched.
void WriteFileAtomically(const QString& fileName, const QByteArray& data);

// Reads a whole file.  Returns false when it does not exist; throws EFileError when it exists but
// cannot be read or is larger than maxSize bytes.
bool ReadWholeFile(const QString& fileName, QByteArray& data, qint64 maxSize);

// The calls whose order makes a save durable (the data reaches the disk before the rename makes it
// the file) go through this table, so a test can watch that order; the program never changes it.
struct TAtomicFileCalls {
    int (*Fsync)(int fd);
    int (*Rename)(const char* from, const char* to);
};
TAtomicFileCalls& AtomicFileCalls();

}  // namespace vorn
