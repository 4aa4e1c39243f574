#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/MemIniFile.h"

#include "support/TestFiles.h"

#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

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

}  // namespace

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
