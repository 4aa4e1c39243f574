// Ways an operator can lose a show file, tried on the real window: a sheet that was not loaded, a
// sheet changed on disk meanwhile, two boards on one sheet, legacy encodings, links, protections,
// hostile files and names.  Each case is what an operator does; the check is what must be on disk.

#include "app/SheetAutosave.h"
#include "app/uFrmMain.h"
#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/ErrorHandler.h"
#include "platform/MemIniFile.h"
#include "remote/MidiInput.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QFileInfo>
#include <QMimeData>
#include <QStringEncoder>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vorn;
using vorn::test::ReadAll;
using vorn::test::TTempDir;
using vorn::test::WriteAll;

namespace {

// A real sound file that is copied wherever a sheet must point at something playable.
const QString Wav = QStringLiteral(VORN_TEST_DATA "/audio/sweep_s44.wav");

// One board's surroundings: a temporary folder with the sheet at show/show.lst and the setup file
// next to it, configuration and state folders inside it, and collected messages. The constructor
// only prepares globals; Open() builds the window.
struct TBoard {
    TTempDir dir;
    QString sheet;
    QStringList messages;
    std::unique_ptr<TFrmMain> form;

    TBoard()
    {
        sheet = dir.Path("show/show.lst");
        QDir().mkpath(dir.Path("show"));
        // The XDG folders are set before any form exists, so the fallback copy lands inside the
        // temporary folder, at config/vorn/show.lst in the read-only case.
        qputenv("XDG_CONFIG_HOME", dir.Path("config").toUtf8());
        qputenv("XDG_STATE_HOME", dir.Path("state").toUtf8());
        SetSetupFileName(dir.Path("show/vorn.ini"));
        SetMainSheetFileName(sheet, true);
        ResetSetupRec();
        SetupRec.PlayerMax = 4;
        InitPlayerTable();
        ForgetStoredSoundLists();
        SetErrorReporter([this](const QString& m) { messages.append(m); });
    }
    // The form closes first, so its exit write happens while the temporary folder and the reporter
    // are still in place.
    ~TBoard()
    {
        form.reset();
        SetErrorReporter({});
        SetSetupFileName({});
        SetMainSheetFileName({});
        InitPlayerTable();
    }
    // Constructing the form loads the sheet; tests read PlayerTable and the load report right
    // after this call.
    TFrmMain& Open()
    {
        form = std::make_unique<TFrmMain>();
        form->Timer1.stop();
        return *form;
    }
    QString Notes() const
    {
        // Empty when no form is open or the form has no load report.
        return form && form->LoadReport ? form->LoadReport->Notes().join('\n') : QString();
    }
    QStringList Conflicts() const
    {
        // Conflict copies are found by the pattern "show (conflict *).lst" in the sheet's folder.
        return QDir(dir.Path("show")).entryList({"show (conflict *).lst"}, QDir::Files);
    }
    // processEvents() lets the writer's queued outcome arrive, so the label and the notes reflect
    // this write before the test checks them.
    void Autosave()
    {
        form->Autosave->WriteNow();
        form->Autosave->Flush();
        QCoreApplication::processEvents();
    }
};

// A sheet as the board writes it, player 0 holding `sound` under key 5, in `encoding`'s bytes.
QByteArray SheetBytes(const QString& sound, const char* encoding)
{
    // The table is cleared before the sheet is composed and cleared again afterwards, so the board
    // opened later starts empty and loads only what the returned bytes hold.
    InitPlayerTable();
    ForgetStoredSoundLists();
    PlayerTable[0].FileName = {sound};
    PlayerTable[0].FileCurr = 0;
    PlayerTable[0].Key = 5;
    const QByteArray utf8 = ComposeSoundList(QString(), QByteArray(), TakeSoundListImage());
    InitPlayerTable();
    ForgetStoredSoundLists();
    // The UTF-8 text is re-encoded, so names outside ASCII become the legacy encoding's bytes.
    return QByteArray(QStringEncoder(encoding).encode(QString::fromUtf8(utf8)));
}

void MakeFifo(const QString& path)
{
    // The pipe is created with mode 0600; opening it for reading blocks until some writer opens
    // it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

bool IsFifo(const QString& path)
{
    struct stat st {};
    // lstat looks at the path itself, so this is true only if the pipe is still there and has not
    // been replaced by a regular file or a link.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Opens a FIFO for writing after `ms` and closes it again, so a reader blocked on it wakes up: a
// test of a board that would block forever fails instead of hanging.
class TFifoWatchdog {
public:
    // The thread first waits up to ms in 10 ms steps, leaving early if stopped. It then keeps
    // opening the pipe for writing without blocking and closing it every 10 ms. Under POSIX that
    // open fails while no reader waits, so it only succeeds, and so wakes the reader, when a read
    // is pending.
    TFifoWatchdog(QString path, int ms) : FPath(std::move(path))
    {
        FThread = std::thread([this, ms] {
            for (int waited = 0; waited < ms && !FDone; waited += 10)
                ::usleep(10000);
            while (!FDone) {
                const int fd = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                ::usleep(10000);
            }
        });
    }
    ~TFifoWatchdog()
    {
        // The flag is set before the join; the thread notices it within one 10 ms sleep.
        FDone = true;
        FThread.join();
    }

private:
    QString FPath;
    // Atomic, because the test thread writes it and the watchdog thread reads it.
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

}  // namespace

// Each case gets a new TBoard, which is destroyed at the end of its iteration, so no form or
// global state carries from one case to the next.
TEST(SheetSafety, FailureCases)
{
    struct Case {
        const char* name;
        std::function<void(TBoard&)> run;
    };
    const Case cases[] = {
        {"a missing command-line sheet that appears while the board runs is left as it is",
         [](TBoard& b) {
             // The sheet does not exist when the board opens; it appears later and must survive
             // the exit unchanged, with no conflict copy.
             b.Open();
             EXPECT_TRUE(b.Notes().contains("was not found")) << b.Notes().toStdString();
             const QByteArray mounted = "[Player00]\r\nKey=9\r\n";
             WriteAll(b.sheet, mounted);
             b.form.reset();
             EXPECT_EQ(ReadAll(b.sheet), mounted);
             EXPECT_TRUE(b.Conflicts().isEmpty());
         }},
        {"a sheet that failed to load is not written at exit once it can be read",
         [](TBoard& b) {
             // The watchdog lives only for the duration of Open(), to free a load that blocks on
             // the pipe.
             MakeFifo(b.sheet);  // unreadable as a sheet: the load fails
             {
                 TFifoWatchdog watchdog(b.sheet, 5000);
                 b.Open();
             }
             EXPECT_TRUE(b.messages.isEmpty()) << "a message box would hold the start";
             EXPECT_TRUE(b.Notes().contains("not a regular file")) << b.Notes().toStdString();
             // The pipe is replaced by a regular file that could now be read; the exit must still
             // leave it byte for byte.
             QFile::remove(b.sheet);
             const QByteArray fixed = "[Player00]\r\nKey=9\r\nFileCount=0\r\n";
             WriteAll(b.sheet, fixed);
             b.form.reset();
             EXPECT_EQ(ReadAll(b.sheet), fixed);
         }},
        {"a sheet changed on disk since the load gets a conflict copy and keeps its bytes",
         [](TBoard& b) {
             // Loaded with key 5, then another writer puts key 6 on disk before the autosave runs.
             WriteAll(b.sheet, "[Player00]\r\nKey=5\r\n");
             b.Open();
             PlayerTable[1].Key = 7;
             const QByteArray theirs = "[Player00]\r\nKey=6\r\n";
             WriteAll(b.sheet, theirs);
             b.Autosave();
             EXPECT_TRUE(b.form->LbAutosave->isVisibleTo(b.form.get())) << "said in the menu bar";
             EXPECT_TRUE(b.Notes().contains("conflict")) << b.Notes().toStdString();
             b.form.reset();
             EXPECT_EQ(ReadAll(b.sheet), theirs);
             ASSERT_EQ(b.Conflicts().size(), 1) << b.Conflicts().join(", ").toStdString();
             // The conflict copy holds the board's own view: player 0 as it was loaded, and player
             // 1 with the change.
             const TMemIniFile copy(b.dir.Path("show/" + b.Conflicts()[0]));
             EXPECT_EQ(copy.ReadInteger("Player01", "Key", 0), 7);
             EXPECT_EQ(copy.ReadInteger("Player00", "Key", 0), 5);
         }},
        {"two boards on one sheet: the second is read-only and never writes (second closes last)",
         [](TBoard& b) {
             WriteAll(b.sheet, "[Player00]\r\nKey=5\r\n");
             // The first board writes before the second opens, so first is the state the second
             // must never alter.
             b.Open();
             PlayerTable[1].Key = 7;
             b.Autosave();
             const QByteArray first = ReadAll(b.sheet);
             auto second = std::make_unique<TFrmMain>();
             EXPECT_TRUE(second->windowTitle().endsWith(" (read-only)")) << second->windowTitle().toStdString();
             ASSERT_TRUE(second->LoadReport);
             EXPECT_TRUE(second->LoadReport->Notes().join(' ').contains("read-only"));
             EXPECT_TRUE(second->Autosave->ReadOnly());
             EXPECT_FALSE(second->Midi && second->Midi->Running()) << "no MIDI input on the second board";
             // PlayerTable is shared by both forms, so this change is visible to the first board
             // too; it is undone before the first closes, at the line setting player 2's key back
             // to 0.
             PlayerTable[2].Key = 8;  // the second board's change
             second->Autosave->WriteNow();
             second->Autosave->Flush();
             EXPECT_EQ(ReadAll(b.sheet), first);
             second.reset();
             EXPECT_EQ(ReadAll(b.sheet), first) << "the read-only board wrote at exit";
             PlayerTable[2].Key = 0;
             b.form.reset();
             EXPECT_EQ(TMemIniFile(b.sheet).ReadInteger("Player01", "Key", 0), 7);
             EXPECT_TRUE(b.Conflicts().isEmpty());
         }},
        {"two boards on one sheet: the first closes last and keeps its change",
         [](TBoard& b) {
             WriteAll(b.sheet, "[Player00]\r\nKey=5\r\n");
             b.Open();
             auto second = std::make_unique<TFrmMain>();
             EXPECT_TRUE(second->windowTitle().endsWith(" (read-only)"));
             // The first board's change is not written before the second closes, so a 0 on disk
             // shows the read-only board did not write.
             PlayerTable[1].Key = 7;
             second.reset();
             EXPECT_EQ(TMemIniFile(b.sheet).ReadInteger("Player01", "Key", 0), 0) << "the second board wrote";
             b.form.reset();
             EXPECT_EQ(TMemIniFile(b.sheet).ReadInteger("Player01", "Key", 0), 7);
             EXPECT_TRUE(b.Conflicts().isEmpty());
         }},
        {"a Shift-JIS sheet plays its file and round-trips byte-identical, and keeps its encoding when changed",
         [](TBoard& b) {
             // A sound path with non-ASCII folder and file names, copied from the real file so the
             // tile can play it.
             const QString sound = b.dir.Path(QStringLiteral("show/効果音/拍手.wav"));
             QDir().mkpath(QFileInfo(sound).absolutePath());
             ASSERT_TRUE(QFile::copy(Wav, sound));
             const QByteArray bytes = SheetBytes(sound, "Shift_JIS");
             ASSERT_FALSE(bytes.isEmpty());
             WriteAll(b.sheet, bytes);
             b.Open();
             EXPECT_EQ(PlayerTable[0].FileName, QStringList{sound});
             EXPECT_FALSE(b.form->TileUnavailable(0));
             // Closing without a change must give back exactly the loaded bytes.
             b.form.reset();
             EXPECT_EQ(ReadAll(b.sheet), bytes);
             b.Open();
             // After a change, the path must be written in the legacy encoding's bytes, not in
             // UTF-8.
             PlayerTable[1].Key = 7;
             b.form.reset();
             const QByteArray changed = ReadAll(b.sheet);
             EXPECT_TRUE(changed.contains(QByteArray(QStringEncoder("Shift_JIS").encode(sound)))) << "written back in Shift-JIS";
             EXPECT_EQ(TMemIniFile(b.sheet).ReadInteger("Player01", "Key", 0), 7);
         }},
        {"a Windows-1252 sheet plays its file and round-trips byte-identical, and keeps its encoding when changed",
         [](TBoard& b) {
             const QString sound = b.dir.Path(QStringLiteral("show/café.wav"));
             ASSERT_TRUE(QFile::copy(Wav, sound));
             // The same round trip, with a single accented letter in the file name.
             const QByteArray bytes = SheetBytes(sound, "windows-1252");
             WriteAll(b.sheet, bytes);
             b.Open();
             EXPECT_EQ(PlayerTable[0].FileName, QStringList{sound});
             b.form.reset();
             EXPECT_EQ(ReadAll(b.sheet), bytes);
             b.Open();
             PlayerTable[1].Key = 7;
             b.form.reset();
             EXPECT_TRUE(ReadAll(b.sheet).contains(QByteArray(QStringEncoder("windows-1252").encode(sound))));
             EXPECT_EQ(TMemIniFile(b.sheet).ReadInteger("Player01", "Key", 0), 7);
         }},
        {"a sheet reached through a symbolic link keeps its link and its target takes the change",
         [](TBoard& b) {
             const QString real = b.dir.Path("shows/real.lst");
             QDir().mkpath(b.dir.Path("shows"));
             WriteAll(real, "[Player00]\r\nKey=5\r\n");
             // The sheet path is a symbolic link; after the exit it must still be a link, and the
             // change must be in its target.
             ASSERT_TRUE(QFile::link(real, b.sheet));
             b.Open();
             PlayerTable[1].Key = 7;
             b.form.reset();
             EXPECT_TRUE(QFileInfo(b.sheet).isSymLink());
             EXPECT_EQ(TMemIniFile(real).ReadInteger("Player01", "Key", 0), 7);
         }},
        {"a sheet with two hard links stays one file",
         [](TBoard& b) {
             const QString other = b.dir.Path("show/other name.lst");
             WriteAll(b.sheet, "[Player00]\r\nKey=5\r\n");
             // A second hard link to the sheet; the change must appear under the other name too,
             // so the file was changed in place.
             ASSERT_EQ(::link(QFile::encodeName(b.sheet).constData(), QFile::encodeName(other).constData()), 0);
             b.Open();
             PlayerTable[1].Key = 7;
             b.form.reset();
             EXPECT_EQ(TMemIniFile(other).ReadInteger("Player01", "Key", 0), 7);
             // A file with "~" appended to the name keeps the content from before the change.
             EXPECT_EQ(TMemIniFile(b.sheet + "~").ReadInteger("Player00", "Key", 0), 5) << "a copy is kept";
         }},
        {"a read-only sheet is not written; the change goes to the fallback and the operator is told",
         [](TBoard& b) {
             const QByteArray bytes = "[Player00]\r\nKey=5\r\n";
             WriteAll(b.sheet, bytes);
             // The sheet's write permission is removed; the exit must leave its bytes alone, raise
             // one message, and write the change to the fallback in the configuration folder.
             ASSERT_TRUE(QFile::setPermissions(b.sheet, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
             b.Open();
             PlayerTable[1].Key = 7;
             b.form.reset();
             EXPECT_EQ(ReadAll(b.sheet), bytes);
             ASSERT_EQ(b.messages.size(), 1);
             EXPECT_TRUE(b.messages[0].contains("read-only")) << b.messages[0].toStdString();
             EXPECT_EQ(TMemIniFile(b.dir.Path("config/vorn/show.lst")).ReadInteger("Player01", "Key", 0), 7);
         }},
        {"a MIDI Learn is autosaved",
         [](TBoard& b) {
             WriteAll(b.sheet, "[Player00]\r\nKey=5\r\n");
             b.Open();
             // A binding set directly, as a Learn would, must count as a change and be written to
             // the Midi key.
             PlayerTable[0].Midi = TMidiBinding{TMidiKind::Note, 0, 60};
             EXPECT_TRUE(b.form->Autosave->Check());
             b.Autosave();
             EXPECT_FALSE(TMemIniFile(b.sheet).ReadString("Player00", "Midi", "").isEmpty());
         }},
        {"a FIFO as the sheet: the window comes up at once and the FIFO is left as it is",
         [](TBoard& b) {
             MakeFifo(b.sheet);
             // The watchdog stays alive for the whole case; an Open() faster than its 5000 ms
             // delay shows the window did not wait for a writer on the pipe.
             TFifoWatchdog watchdog(b.sheet, 5000);
             QElapsedTimer clock;
             clock.start();
             b.Open();
             EXPECT_LT(clock.elapsed(), 5000);
             b.form.reset();
             EXPECT_TRUE(IsFifo(b.sheet));
         }},
        {"a FIFO as the settings file: the board starts and the FIFO is left as it is",
         [](TBoard& b) {
             const QString ini = b.dir.Path("show/vorn.ini");
             MakeFifo(ini);
             TFifoWatchdog watchdog(ini, 5000);
             QElapsedTimer clock;
             clock.start();
             // Loading the setup from a pipe must fail with EFileError, but saving must not throw
             // and must leave the pipe in place.
             EXPECT_THROW(LoadSetup(), EFileError);
             b.Open();
             EXPECT_LT(clock.elapsed(), 5000);
             b.form.reset();
             EXPECT_NO_THROW(SaveSetup());
             EXPECT_TRUE(IsFifo(ini));
         }},
        {"a dropped name holding a line break is refused and never reaches the sheet",
         [](TBoard& b) {
             WriteAll(b.sheet, "[Player00]\r\nKey=5\r\n");
             b.Open();
             // The name embeds a line break followed by a section header and a key, which would
             // start a section of its own if written raw.
             const QString evil = b.dir.Path("show/a\r\n[Player01]\r\nKey=9\r\nx.wav");
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(evil)});
             try {
                 b.form->EditDragDrop(b.form->ZAMBOPlayer[0].Edit, &data);
                 ADD_FAILURE() << "the drop was taken";
             } catch (const std::exception& e) {
                 EXPECT_TRUE(QString::fromUtf8(e.what()).contains("line break")) << e.what();
             }
             EXPECT_TRUE(PlayerTable[0].FileName.isEmpty());
             // The name is put into the table directly, so the exit write also has to cope with a
             // line break that bypassed the drop.
             PlayerTable[0].FileName = {evil};  // had it come in another way
             PlayerTable[0].FileCurr = 0;
             b.form.reset();
             const TMemIniFile ini(b.sheet);
             EXPECT_EQ(ini.ReadInteger("Player01", "Key", 0), 0) << "a value began a section of its own";
         }},
    };
    // Failures in a case are reported under its name through SCOPED_TRACE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBoard board;
        c.run(board);
    }
}
