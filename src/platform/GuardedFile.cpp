#include "GuardedFile.h"

#include "AtomicFile.h"
#include "ErrorHandler.h"
#include "Errors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

QByteArray HashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool StatOf(const QString& path, struct stat& st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The file a write of `path` must change: a symbolic link's target, so the link stays a link.
QString WriteTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;  // a dangling link names its target
}

QString SameFolder(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// `name` in `folder`, made exclusively, or "base (n).ext" for the first n that can be made.
QString MakeFreeFile(const QString& folder, const QString& name, mode_t mode)
{
    const QFileInfo parts(name);
    const QString base = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : QLatin1Char('.') + parts.suffix();
    for (int n = 0; n < 100; ++n) {
        const QString candidate = n == 0 ? folder + QLatin1Char('/') + name
                                         : QStringLiteral("%1/%2 (%3)%4").arg(folder, base).arg(n).arg(suffix);
        if (CreateExclusively(candidate, mode))
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Makes a fallback folder that is missing, private to its user (the state folder holds copies of
// the show that nobody else should read or replace).
void MakeFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
}

// Writes over a file with several names without replacing it, so every name sees the new bytes.
// Not atomic: the caller keeps a copy of the old bytes first.
void WriteInPlace(const QString& fileName, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    auto fail = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, QString::fromLocal8Bit(std::strerror(err))));
    };
    if (fd < 0)
        fail(errno);
    if (!WriteFully(fd, data))
        fail(errno);
    if (::ftruncate(fd, data.size()) != 0 || ::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0)
        throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace

TFileStamp StampOfBytes(const QString& path, const QByteArray& bytes)
{
    TFileStamp s;
    struct stat st {};
    if (!StatOf(path, st))
        return s;
    s.Exists = true;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = st.st_size;
    s.MTimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.Hash = HashOf(bytes);
    return s;
}

TFileStamp StampOfFile(const QString& path)
{
    QByteArray bytes;
    try {
        ReadWholeFile(path, bytes, std::numeric_limits<qint64>::max() / 2);
    } catch (...) {
        bytes.clear();
    }
    return StampOfBytes(path, bytes);
}

bool StillTheSame(const QString& path, const TFileStamp& seen)
{
    struct stat st {};
    if (!StatOf(path, st))
        return !seen.Exists && (errno == ENOENT || errno == ENOTDIR);
    if (!seen.Exists || !S_ISREG(st.st_mode) || st.st_size != seen.Size)
        return false;
    const qint64 mtime = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (st.st_dev == seen.Device && st.st_ino == seen.Inode && mtime == seen.MTimeNs)
        return true;
    // Touched or rewritten with the same length: the same file only if it holds the same bytes.
    QByteArray bytes;
    try {
        if (!ReadWholeFile(path, bytes, seen.Size))
            return false;
    } catch (...) {
        return false;
    }
    return HashOf(bytes) == seen.Hash;
}

QString ConflictName(const QString& fileName, const QDateTime& when)
{
    const QFileInfo parts(fileName);
    const QString suffix = parts.suffix().isEmpty() ? QString() : QLatin1Char('.') + parts.suffix();
    return QStringLiteral("%1 (conflict %2)%3")
        .arg(parts.completeBaseName(), when.toString(QStringLiteral("yyyy-MM-dd hh.mm")), suffix);
}

bool CreateExclusively(const QString& fileName, unsigned mode)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        return false;
    // The mode asked for, not the umask's version of it.
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
    return true;
}

TGuardedFile::TGuardedFile(const QString& path) : FPath(path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath())
{
}

QString TGuardedFile::Path() const
{
    std::lock_guard lock(FMutex);
    return FPath;
}

bool TGuardedFile::Load(QByteArray& bytes, qint64 maxSize)
{
    std::lock_guard lock(FMutex);
    FSeen = TFileStamp{};
    FBase.clear();
    FLoadFailed = false;
    FRedirect.clear();
    try {
        if (!ReadWholeFile(FPath, bytes, maxSize))
            return false;
    } catch (...) {
        FLoadFailed = true;
        bytes.clear();
        throw;
    }
    FSeen = StampOfBytes(FPath, bytes);
    FBase = bytes;
    return true;
}

QByteArray TGuardedFile::Base() const
{
    std::lock_guard lock(FMutex);
    return FBase;
}

bool TGuardedFile::Existed() const
{
    std::lock_guard lock(FMutex);
    return FSeen.Exists;
}

bool TGuardedFile::LoadFailed() const
{
    std::lock_guard lock(FMutex);
    return FLoadFailed;
}

void TGuardedFile::SetReadOnly(bool readOnly)
{
    std::lock_guard lock(FMutex);
    FReadOnly = readOnly;
}

bool TGuardedFile::ReadOnly() const
{
    std::lock_guard lock(FMutex);
    return FReadOnly;
}

TGuardedWrite TGuardedFile::Write(const QByteArray& bytes, bool changed, const QStringList& fallbackFolders)
{
    std::lock_guard lock(FMutex);
    TGuardedWrite result;
    if (FReadOnly || FPath.isEmpty()) {
        result.Kind = TGuardedWrite::ReadOnly;
        return result;
    }
    // A conflict copy is the board's own file from then on.  A fallback is used only while the file
    // itself still refuses the bytes: the sheet goes home once it can.  A copy someone else changed
    // meanwhile is left as it is too.
    auto writeRedirect = [&]() {
        WriteFileAtomically(FRedirect, bytes);
        FRedirectSeen = StampOfBytes(FRedirect, bytes);
        TGuardedWrite r;
        r.Kind = FRedirectKind;
        r.WrittenTo = FRedirect;
        r.Reason = FRedirectReason;
        return r;
    };
    if (!FRedirect.isEmpty() && FRedirectKind == TGuardedWrite::Conflict) {
        if (StillTheSame(FRedirect, FRedirectSeen))
            return writeRedirect();
        FRedirect.clear();
    }
    const QString target = WriteTarget(FPath);
    // A file gone since (a stick pulled, the file deleted) holds nothing a write could destroy.
    struct stat now {};
    const bool gone = !StatOf(target, now) && (errno == ENOENT || errno == ENOTDIR);
    const bool asRead = !FLoadFailed && (StillTheSame(target, FSeen) || (FSeen.Exists && gone));
    if (!changed && (!FSeen.Exists || !asRead))
        return result;  // Skipped: nothing of the board's own would be kept, and the file is not ours

    QStringList reasons;
    QString reason;
    TGuardedWrite::TKind kind = TGuardedWrite::Fallback;
    if (!asRead) {
        kind = TGuardedWrite::Conflict;
        // Beside the file, where its owner looks first; the fallback folders when that folder
        // cannot take it.
        const QString name = ConflictName(QFileInfo(target).fileName(), QDateTime::currentDateTime());
        const QString folder = QFileInfo(target).absolutePath();
        const QString copy = MakeFreeFile(folder, name, NewFileMode());
        if (!copy.isEmpty()) {
            try {
                WriteFileAtomically(copy, bytes);
                FRedirect = copy;
                FRedirectSeen = StampOfBytes(copy, bytes);
                FRedirectKind = kind;
                FRedirectReason.clear();
                result.Kind = kind;
                result.WrittenTo = copy;
                return result;
            } catch (...) {
                reasons.append(CurrentExceptionMessage());
                QFile::remove(copy);
            }
        }
    } else {
        struct stat st {};
        const bool exists = StatOf(target, st);
        if (exists && !UserMayWrite(target)) {
            // The operator made it read-only (or it is someone else's): never written over.
            reason = QStringLiteral("\"%1\" is read-only").arg(target);
        } else {
            try {
                if (exists && st.st_nlink > 1) {
                    // Replacing the file would split it from its other names; the old bytes are
                    // kept first, since a write in place is not atomic.
                    WriteFileAtomically(target + QLatin1Char('~'), FBase);
                    WriteInPlace(target, bytes);
                } else {
                    WriteFileAtomically(target, bytes);
                }
                FSeen = StampOfBytes(target, bytes);
                FBase = bytes;
                FLoadFailed = false;
                FRedirect.clear();
                result.Kind = TGuardedWrite::Written;
                result.WrittenTo = target;
                return result;
            } catch (...) {
                reason = CurrentExceptionMessage();
            }
        }
        reasons.append(reason);
    }

    if (!FRedirect.isEmpty() && FRedirectKind == kind && StillTheSame(FRedirect, FRedirectSeen)) {
        try {
            FRedirectReason = reason;
            return writeRedirect();
        } catch (...) {
            reasons.append(CurrentExceptionMessage());
        }
    }
    FRedirect.clear();
    const QString ownFolder = SameFolder(QFileInfo(target).absolutePath());
    const QString name = kind == TGuardedWrite::Conflict
                             ? ConflictName(QFileInfo(target).fileName(), QDateTime::currentDateTime())
                             : QFileInfo(target).fileName();
    for (const QString& folder : fallbackFolders) {
        if (folder.isEmpty() || SameFolder(folder) == ownFolder)
            continue;
        MakeFolder(folder);
        const QString copy = MakeFreeFile(SameFolder(folder), name, 0600);
        if (copy.isEmpty()) {
            reasons.append(QStringLiteral("Cannot write into \"%1\": %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        try {
            WriteFileAtomically(copy, bytes);
        } catch (...) {
            reasons.append(CurrentExceptionMessage());
            QFile::remove(copy);
            continue;
        }
        FRedirect = copy;
        FRedirectSeen = StampOfBytes(copy, bytes);
        FRedirectKind = kind;
        FRedirectReason = reason;
        result.Kind = kind;
        result.WrittenTo = copy;
        result.Reason = reason;
        return result;
    }
    throw EFileError(reasons.join(QLatin1Char('\n')));
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa {};
    struct stat sb {};
    const bool ea = StatOf(a, sa);
    const bool eb = StatOf(b, sb);
    if (ea && eb)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return !ea && !eb && WriteTarget(a) == WriteTarget(b);
}

void RemoveStaleTemporaries(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir folder = info.absoluteDir();
    const QStringList names = folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool mkstempName = name.size() == prefix.size() + 6;
        for (qsizetype i = prefix.size(); mkstempName && i < name.size(); ++i)
            mkstempName = name.at(i).isLetterOrNumber() && name.at(i).unicode() < 0x80;
        struct stat st {};
        const QString path = folder.filePath(name);
        if (mkstempName && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::getuid())
            QFile::remove(path);
    }
}

}  // namespace vorn
