#pragma once
// Replaces a file as a whole: the data goes to a temporary file in the same folder, is flushed to
// the disk and then renamed over the target, so a crash, a kill or a full disk leaves either the old
// file or the new one.

#include <QByteArray>
#include <QString>

namespace vorn {

// Throws EFileError naming the file and the system's reason; the old file is then untouched.  A
// symbolic link is written through to its target; a file its user may not write is never replaced.
void WriteFileAtomically(const QString& fileName, const QByteArray& data);

// Writes all of `data` to `fd` (a short write or a signal goes on); false with errno set on failure.
bool WriteFully(int fd, const QByteArray& data);

// False when the file exists and its user may not write it (its owner's write bit decides for the
// owner, and for root, whom the system would let write anything).
bool UserMayWrite(const QString& fileName);

// Reads a whole file.  Returns false when it does not exist; throws EFileError when it exists but
// cannot be read, is not a regular file (a FIFO, a device, a socket would block or never end) or is
// larger than maxSize bytes.
bool ReadWholeFile(const QString& fileName, QByteArray& data, qint64 maxSize);

// The calls whose order makes a save durable (the data reaches the disk before the rename makes it
// the file) go through this table, so a test can watch that order; the program never changes it.
struct TAtomicFileCalls {
    int (*Fsync)(int fd);
    int (*Rename)(const char* from, const char* to);
};
TAtomicFileCalls& AtomicFileCalls();

}  // namespace vorn
