// A file written back only over what was read: what happens to the bytes for each state the file
// can be in on disk by the time of the write.

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/GuardedFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Returns the permission bits of the path itself, setuid, setgid and sticky included; lstat does
// not follow a link. A path that cannot be examined gives 0, which matches no real mode in these
// tests.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// Each case writes the file (or not), loads it through a fresh guard, lets something happen on
// disk, then writes "new" and checks the result kind, what the original path holds and whether the
// bytes went to a copy elsewhere.
TEST(GuardedFile, WhereTheBytesGoForEachStateOfTheFile)
{
    using K = TGuardedWrite::TKind;
    struct TCase {
        const char* name;
        const char* before;  // the file at load; nullptr: missing
        // Runs between Load and Write, acting as another program or the user touching the file
        // meanwhile.
        std::function<void(const TTempDir&, const QString&)> meanwhile;
        // Passed to Write as its changed flag: whether this side has anything to save.
        bool changed;
        K kind;
        const char* onDisk;  // the file afterwards; nullptr: missing
        // Checked in the loop as WrittenTo being set and different from the file's absolute path.
        bool copyElsewhere;  // the bytes went to another file
    };
    // The rows give the rule. The file is overwritten only while the disk still holds what was
    // loaded, or still nothing. A file that changed meanwhile is left alone; a pending change then
    // goes to a conflict copy. An unwritable file or a vanished folder sends the bytes to a
    // fallback place. With nothing changed here, nothing is written. The second row rewrites the
    // same bytes after a pause, so a newer timestamp with equal content still counts as unchanged.
    const TCase cases[] = {
        {"loaded and unchanged on disk", "old", nullptr, true, K::Written, "new", false},
        {"loaded, touched with the same bytes",
         "old", [](const TTempDir&, const QString& f) { ::usleep(10000); WriteAll(f, "old"); }, true, K::Written, "new", false},
        {"missing and still missing, no change", nullptr, nullptr, false, K::Skipped, nullptr, false},
        {"missing and still missing, changed", nullptr, nullptr, true, K::Written, "new", false},
        {"missing, appeared meanwhile, no change",
         nullptr, [](const TTempDir&, const QString& f) { WriteAll(f, "theirs"); }, false, K::Skipped, "theirs", false},
        {"missing, appeared meanwhile, changed",
         nullptr, [](const TTempDir&, const QString& f) { WriteAll(f, "theirs"); }, true, K::Conflict, "theirs", true},
        {"changed on disk, no change here",
         "old", [](const TTempDir&, const QString& f) { WriteAll(f, "theirs"); }, false, K::Skipped, "theirs", false},
        {"changed on disk, changed here",
         "old", [](const TTempDir&, const QString& f) { WriteAll(f, "theirs"); }, true, K::Conflict, "theirs", true},
        {"made read-only",
         "old", [](const TTempDir&, const QString& f) { QFile::setPermissions(f, QFile::ReadOwner); }, true, K::Fallback, "old", true},
        {"its folder gone", "old", [](const TTempDir& d, const QString&) { QDir(d.Path("show")).removeRecursively(); },
         true, K::Fallback, nullptr, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        // The file sits in its own subfolder so the last case can delete that folder.
        const QString file = dir.Path("show/show.lst");
        QDir().mkpath(dir.Path("show"));
        if (c.before)
            WriteAll(file, c.before);
        TGuardedFile guard(file);
        QByteArray bytes;
        // Load returns whether the file existed; a missing file is not an error.
        EXPECT_EQ(guard.Load(bytes, 1 << 20), c.before != nullptr);
        if (c.meanwhile)
            c.meanwhile(dir, file);
        // The two folders are where a copy may go when the file cannot take the write; the test
        // does not create them beforehand.
        const TGuardedWrite result = guard.Write("new", c.changed, {dir.Path("config"), dir.Path("state")});
        EXPECT_EQ(result.Kind, c.kind);
        EXPECT_EQ(QFileInfo::exists(file), c.onDisk != nullptr);
        if (c.onDisk) {
            EXPECT_EQ(ReadAll(file), QByteArray(c.onDisk));
        }
        EXPECT_EQ(!result.WrittenTo.isEmpty() && result.WrittenTo != QFileInfo(file).absoluteFilePath(), c.copyElsewhere)
            << result.WrittenTo.toStdString();
        if (c.copyElsewhere) {
            EXPECT_EQ(ReadAll(result.WrittenTo), QByteArray("new"));
            // The next write goes to the same copy, not to one more.
            const QStringList before = QDir(QFileInfo(result.WrittenTo).absolutePath()).entryList(QDir::Files);
            // A second changed write after a copy must reuse that copy's path and add no file to
            // its folder.
            EXPECT_EQ(guard.Write("newer", true, {dir.Path("config"), dir.Path("state")}).WrittenTo, result.WrittenTo);
            EXPECT_EQ(QDir(QFileInfo(result.WrittenTo).absolutePath()).entryList(QDir::Files), before);
        }
        if (c.kind == K::Conflict) {
            // Conflict copies carry the file's base name, so show.lst gives a name starting with
            // "show (conflict ".
            EXPECT_TRUE(QFileInfo(result.WrittenTo).fileName().startsWith("show (conflict ")) << result.WrittenTo.toStdString();
        }
    }
}

// A write through a symbolic link must update the target and keep the link. A file with a second
// hard link must be written in place so both names see the new bytes.
TEST(GuardedFile, LinksStayLinksAndHardLinksStayOneFile)
{
    TTempDir dir;
    const QString real = dir.Write("shows/real.lst", "old");
    const QString link = dir.Path("show.lst");
    ASSERT_TRUE(QFile::link(real, link));
    TGuardedFile viaLink(link);
    QByteArray bytes;
    ASSERT_TRUE(viaLink.Load(bytes, 1 << 20));
    // With no fallback folders at all, the write must still land on the linked file.
    EXPECT_EQ(viaLink.Write("new", true, {}).Kind, TGuardedWrite::Written);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(real), "new");

    const QString other = dir.Path("other.lst");
    // other.lst becomes a second name for the same file. Replacing real.lst by renaming a new file
    // over it would leave other.lst with the old bytes, so reading other.lst shows the write was
    // done in place.
    ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(other).constData()), 0);
    TGuardedFile hard(real);
    ASSERT_TRUE(hard.Load(bytes, 1 << 20));
    EXPECT_EQ(hard.Write("newer", true, {}).Kind, TGuardedWrite::Written);
    EXPECT_EQ(ReadAll(other), "newer");
    EXPECT_EQ(ReadAll(real + "~"), "new") << "the old bytes are kept before a write in place";
}

// A read-only file forces a fallback into the given state folder, where a symbolic link has been
// placed under the copy's first name, pointing at an unrelated file.
TEST(GuardedFile, TheLastResortIsPrivateAndNeverFollowsANamePlantedThere)
{
    TTempDir dir;
    const QString file = dir.Write("show/show.lst", "old");
    TGuardedFile guard(file);
    QByteArray bytes;
    ASSERT_TRUE(guard.Load(bytes, 1 << 20));
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner));
    const QString state = dir.Path("state/vorn");
    // Someone else's link put in advance where the copy would go.
    QDir().mkpath(dir.Path("state"));
    ::mkdir(QFile::encodeName(state).constData(), 0700);
    const QString victim = dir.Write("victim", "keep");
    ASSERT_TRUE(QFile::link(victim, state + "/show.lst"));
    // The fallback must not write through the planted show.lst link. It takes the next free name,
    // show (1).lst, and victim keeps its bytes.
    const TGuardedWrite result = guard.Write("new", true, {state});
    EXPECT_EQ(result.Kind, TGuardedWrite::Fallback);
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_EQ(result.WrittenTo, state + "/show (1).lst");
    // The copy is readable and writable by its owner only, and the folder keeps the 0700 it was
    // made with.
    EXPECT_EQ(ModeOf(result.WrittenTo), 0600u);
    EXPECT_EQ(ModeOf(state), 0700u);
}

// ReadWholeFile must refuse a FIFO, a bound Unix socket and two character devices, each time with
// an EFileError saying "not a regular file"; a successful read counts as a failure.
TEST(GuardedFile, OnlyRegularFilesAreRead)
{
    TTempDir dir;
    const QString fifo = dir.Path("fifo.lst");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = dir.Path("socket.lst");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(socketPath);
    // The name must be strictly shorter than sun_path so the zero left by addr{} terminates it.
    ASSERT_LT(static_cast<size_t>(name.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const QString& path : {fifo, socketPath, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(path.toStdString());
        QByteArray data;
        try {
            ReadWholeFile(path, data, 1 << 20);
            ADD_FAILURE() << "read";
        } catch (const EFileError& e) {
            EXPECT_TRUE(e.Message().contains("not a regular file")) << e.what();
        }
    }
    ::close(s);
}

// A stale temporary is the file's own name, a dot and exactly six letters or digits, the XXXXXX
// template name included. A seventh character, a dash, the .bak and ~ backups and another file's
// temporaries are all kept, as is the file itself.
TEST(GuardedFile, StaleTemporariesOfTheFileAreRemovedAndNothingElse)
{
    TTempDir dir;
    const QString file = dir.Write("show.lst", "x");
    const QStringList stale = {"show.lst.a1B2c3", "show.lst.XXXXXX"};
    const QStringList kept = {"show.lst.bak", "show.lst.a1B2c3d", "other.lst.a1B2c3", "show.lst~", "show.lst.a1-2c3"};
    for (const QString& n : stale + kept)
        dir.Write(n, "t");
    RemoveStaleTemporaries(file);
    for (const QString& n : stale)
        EXPECT_FALSE(QFileInfo::exists(dir.Path(n))) << n.toStdString();
    for (const QString& n : kept)
        EXPECT_TRUE(QFileInfo::exists(dir.Path(n))) << n.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
}
