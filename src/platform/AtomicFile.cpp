#include "AtomicFile.h"

#include "Errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

[[noreturn]] void ThrowWriteError(const QString& fileName, int err)
{
    throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, QString::fromLocal8Bit(std::strerror(err))));
}

}  // namespace

bool WriteFully(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool UserMayWrite(const QString& fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return true;  // nothing there to protect
    // The owner's write bit is the operator's word, also for root (whom access() always lets write).
    if (st.st_uid == ::geteuid())
        return (st.st_mode & S_IWUSR) != 0;
    if (::geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::access(name.constData(), W_OK) == 0;
}

TAtomicFileCalls& AtomicFileCalls()
{
    static TAtomicFileCalls calls{&::fsync, &::rename};
    return calls;
}

void WriteFileAtomically(const QString& fileName, const QByteArray& data)
{
    // Plain POSIX calls rather than QSaveFile: its buffered writes lose errno, and the user must be
    // told the system's reason ("File too large", "No space left on device").
    // A link stays a link: its target takes the new bytes (a dangling link names the file to make).
    const QFileInfo named(fileName);
    const QFileInfo target(!named.isSymLink()                        ? named.absoluteFilePath()
                           : !named.canonicalFilePath().isEmpty() ? named.canonicalFilePath()
                                                                    : named.symLinkTarget());
    // Renaming over a file ignores the file's own permissions; a file its user may not write was
    // made so on purpose and is never replaced.
    if (target.exists() && !UserMayWrite(target.absoluteFilePath()))
        throw EFileError(QStringLiteral("Cannot write \"%1\": the file is read-only").arg(fileName));
    const QByteArray dir = QFile::encodeName(target.absolutePath());
    QByteArray tmpl = QFile::encodeName(target.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        ThrowWriteError(fileName, errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.constData());
        ThrowWriteError(fileName, err);
    };
    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat old {};
    mode_t mode;
    if (::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    if (!WriteFully(fd, data))
        fail(errno);
    if (AtomicFileCalls().Fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        ThrowWriteError(fileName, err);
    }
    if (AtomicFileCalls().Rename(tmpl.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        ThrowWriteError(fileName, err);
    }
    // Make the rename itself durable; a failure here no longer endangers either file.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        AtomicFileCalls().Fsync(dfd);
        ::close(dfd);
    }
}

bool ReadWholeFile(const QString& fileName, QByteArray& data, qint64 maxSize)
{
    data.clear();
    const QByteArray name = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISDIR(st.st_mode))
        throw EFileError(QStringLiteral("Cannot read \"%1\": it is a folder").arg(fileName));
    // A FIFO would block the open (and the start) until a writer came, a device would never end.
    if (!S_ISREG(st.st_mode))
        throw EFileError(QStringLiteral("Cannot read \"%1\": it is not a regular file").arg(fileName));
    // O_NONBLOCK: a FIFO put in place between the stat and the open must not block either; the
    // check after the open is the one that counts.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    auto fail = [&](const QString& reason) {
        ::close(fd);
        data.clear();
        throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, reason));
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail(QStringLiteral("it is not a regular file"));
    if (st.st_size > maxSize)
        fail(QStringLiteral("the file is larger than %1 MB").arg(maxSize >> 20));
    // Read in bounded chunks: the size the file system claims is not trusted (/proc files).
    constexpr qint64 chunk = 1 << 20;
    data.reserve(static_cast<qsizetype>(st.st_size + chunk));
    while (true) {
        if (data.size() > maxSize)
            fail(QStringLiteral("the file is larger than %1 MB").arg(maxSize >> 20));
        const qsizetype at = data.size();
        data.resize(at + chunk);
        const ssize_t n = ::read(fd, data.data() + at, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                data.resize(at);
                continue;
            }
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
        data.resize(at + n);
        if (n == 0)
            break;
    }
    ::close(fd);
    return true;
}

}  // namespace vorn
