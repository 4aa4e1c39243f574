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

TAtomicFileCalls& AtomicFileCalls()
{
    static TAtomicFileCalls calls{&::fsync, &::rename};
    return calls;
}

void WriteFileAtomically(const QString& fileName, const QByteArray& data)
{
    // Plain POSIX calls rather than QSaveFile: its buffered writes lose errno, and the user must be
    // told the system's reason ("File too large", "No space left on device").
    const QFileInfo target(fileName);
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
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        p += n;
        left -= n;
    }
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
    QFileInfo info(fileName);
    if (!info.exists())
        return false;
    if (info.isDir())
        throw EFileError(QStringLiteral("Cannot read \"%1\": it is a folder").arg(fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()));
    // Read in bounded chunks: the size the file system claims is not trusted (pipes, /proc files).
    constexpr qint64 chunk = 1 << 20;
    while (true) {
        if (data.size() > maxSize)
            throw EFileError(QStringLiteral("Cannot read \"%1\": the file is larger than %2 MB")
                                 .arg(fileName)
                                 .arg(maxSize >> 20));
        const QByteArray part = file.read(chunk);
        if (part.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()));
            break;
        }
        data.append(part);
    }
    return true;
}

}  // namespace vorn
