#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/MemIniFile.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vorn;
using namespace vorn::test;

namespace {

// Limits the size of files this process may write, the way a full disk would stop a save.  Works for
// root too, unlike a read-only folder.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = FOld;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

// Records the durability calls of a save in their order: "fsync <path of the descriptor>" and
// "rename <from>", and passes them on (or fails the fsync when asked).
struct TCallLog {
    static inline std::vector<std::string> Calls;
    static inline bool FailFsync = false;
    static int Fsync(int fd)
    {
        char buf[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        Calls.push_back("fsync " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
        if (FailFsync) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    static int Rename(const char* from, const char* to)
    {
        Calls.push_back(std::string("rename ") + from);
        return ::rename(from, to);
    }
};

class TWatchedCalls {
public:
    explicit TWatchedCalls(bool failFsync)
    {
        TCallLog::Calls.clear();
        TCallLog::FailFsync = failFsync;
        FOld = AtomicFileCalls();
        AtomicFileCalls() = {&TCallLog::Fsync, &TCallLog::Rename};
    }
    ~TWatchedCalls() { AtomicFileCalls() = FOld; }

private:
    TAtomicFileCalls FOld{};
};

}  // namespace

TEST(AtomicFile, TheTemporaryFileReachesTheDiskBeforeItIsRenamed)
{
    TTempDir dir;
    const QString path = dir.Write("show.lst", "old");
    {
        TWatchedCalls watch(false);
        WriteFileAtomically(path, "new");
    }
    const std::vector<std::string> calls = TCallLog::Calls;
    ASSERT_GE(calls.size(), 2u);
    // The first call syncs the temporary file; the rename that follows moves that very file.
    ASSERT_EQ(calls[0].rfind("fsync ", 0), 0u) << calls[0];
    // Compared by name: the descriptor's path has its links resolved, the rename's has not.
    const std::string tmp = calls[0].substr(calls[0].rfind('/') + 1);
    EXPECT_EQ(tmp.rfind("show.lst.", 0), 0u) << tmp;
    ASSERT_EQ(calls[1].rfind("rename ", 0), 0u) << calls[1];
    EXPECT_EQ(calls[1].substr(calls[1].rfind('/') + 1), tmp);
    EXPECT_EQ(ReadAll(path), QByteArray("new"));

    // A failed sync is a failed save: the old file stays and the temporary one is gone.
    {
        TWatchedCalls watch(true);
        EXPECT_THROW(WriteFileAtomically(path, "newer"), EFileError);
    }
    EXPECT_EQ(TCallLog::Calls.size(), 1u);  // no rename after the failed sync
    EXPECT_EQ(ReadAll(path), QByteArray("new"));
    EXPECT_EQ(QDir(dir.Root()).entryList(QDir::Files), QStringList({"show.lst"}));
}

TEST(AtomicFile, AFailedSaveKeepsTheOldFileAndNamesTheReason)
{
    TTempDir dir;
    const QString path = dir.Write("show.lst", "[Player00]\r\nKey=1\r\n\r\n");
    TMemIniFile ini(path);
    ini.WriteString("Player00", "Big", QString(64 * 1024, QLatin1Char('x')));
    try {
        TFileSizeLimit limit(4096);
        ini.UpdateFile();
        FAIL() << "the save should have failed";
    } catch (const EFileError& e) {
        const QString msg = e.Message();
        EXPECT_TRUE(msg.contains("show.lst")) << msg.toStdString();
        EXPECT_TRUE(msg.contains("large", Qt::CaseInsensitive) || msg.contains("space", Qt::CaseInsensitive))
            << msg.toStdString();
    }
    EXPECT_EQ(ReadAll(path), QByteArray("[Player00]\r\nKey=1\r\n\r\n"));
    EXPECT_EQ(QDir(dir.Root()).entryList(QDir::Files), QStringList({"show.lst"}));  // no leftovers
}

TEST(AtomicFile, ASaveIntoAMissingFolderRaisesAnError)
{
    TTempDir dir;
    EXPECT_THROW(WriteFileAtomically(dir.Path("no/such/folder/a.lst"), "x"), EFileError);
}

TEST(AtomicFile, ReplacesTheWholeFileAndReadsItBack)
{
    TTempDir dir;
    const QString path = dir.Write("a.ini", QByteArray(10000, 'o'));
    WriteFileAtomically(path, "new");
    QByteArray data;
    EXPECT_TRUE(ReadWholeFile(path, data, 1 << 20));
    EXPECT_EQ(data, "new");
    EXPECT_FALSE(ReadWholeFile(dir.Path("missing.ini"), data, 1 << 20));
    EXPECT_THROW(ReadWholeFile(dir.Root(), data, 1 << 20), EFileError);  // a folder
    dir.Write("big.ini", QByteArray(3 << 20, 'b'));
    EXPECT_THROW(ReadWholeFile(dir.Path("big.ini"), data, 1 << 20), EFileError);
}
