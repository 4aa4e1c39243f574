/*
 * Tests loading and saving the sheet that holds one [PlayerNN] section per player in the shared
 * PlayerTable. Loading resets all players and reads each section by strict value rules. It keeps
 * only sound files that exist, relocating moved ones under the sheet's folder, and it remembers
 * what it read. Saving validates the table and then writes either a fresh file or the loaded text
 * with its foreign content kept. The fixture resets the table and the stored sheet state, then
 * writes three small sound files for each test.
 */
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/Errors.h"
#include "platform/MemIniFile.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace vorn;
using namespace vorn::test;

namespace {

class SoundListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayerTable();
        // Called together with InitPlayerTable, so that neither the table nor what an earlier load
        // stored carries over between tests.
        ForgetStoredSoundLists();
        // Loading drops listed paths that are missing or are folders, so each sound is written as
        // a real file.
        a = dir.Write("a.wav", "RIFF");
        b = dir.Write("b.wav", "RIFF");
        c = dir.Write("c.wav", "RIFF");
    }
    // Loads a sheet whose only content is the given lines in section Player00.
    const TZAMBOPlayerRec& LoadPlayer0(const QString& lines)
    {
        // Sections and lines end in CRLF, as the saver writes them.
        const QString path = dir.Write("p.lst", ("[Player00]\r\n" + lines + "\r\n").toUtf8());
        LoadSoundList(path);
        return PlayerTable[0];
    }

    TTempDir dir;
    QString a, b, c;
};

}  // namespace

TEST_F(SoundListTest, ValuesAreReadByTheirRules)
{
    struct Case {
        const char* lines;
        int32_t key;
        float volume;
        bool solo;
        TAlphaColor color;
        TMediaTime start;
    };
    // An empty section gives the defaults: key 0, volume 0.8, no solo, colour FFFFFFFF, start -1.
    // Key takes decimal, 0x hex or $ hex; out-of-range or unreadable values fall back to 0. A
    // nonzero isSolo number is true, but a word is not. Color is bare hex: six digits give alpha
    // 00, nine keep the low 32 bits, and a $ prefix or junk leaves the default. Start is read only
    // with one existing file, and only as an integer.
    const Case cases[] = {
        {"", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Key=0x0B", 11, 0.8f, false, 0xFFFFFFFF, -1},
        {"Key=$0C", 12, 0.8f, false, 0xFFFFFFFF, -1},
        {"Key=150", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Key=abc", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Volume=0.25", 0, 0.25f, false, 0xFFFFFFFF, -1},
        {"Volume=1.5", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Volume=abc", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"isSolo=2", 0, 0.8f, true, 0xFFFFFFFF, -1},
        {"isSolo=yes", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"isSolo=0", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Color=80FF0000", 0, 0.8f, false, 0x80FF0000, -1},
        {"Color=ff8000", 0, 0.8f, false, 0x00FF8000, -1},
        {"Color=1FFFF0000", 0, 0.8f, false, 0xFFFF0000, -1},  // low 32 bits of a 64-bit value
        {"Color=xyz", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Color=$FF000000", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"Color=", 0, 0.8f, false, 0xFFFFFFFF, -1},
        {"FileCount=1\r\nFileName0=A\r\nStart=50000000", 0, 0.8f, false, 0xFFFFFFFF, 50000000},
        {"FileCount=1\r\nFileName0=A\r\nStart=5e7", 0, 0.8f, false, 0xFFFFFFFF, -1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.lines);
        // Each "=A" in the lines becomes "=" plus the path of file a, so the Start cases have one
        // existing file.
        const TZAMBOPlayerRec& r = LoadPlayer0(QString::fromUtf8(cs.lines).replace("=A", "=" + a));
        EXPECT_EQ(r.Key, cs.key);
        EXPECT_EQ(r.Volume, cs.volume);
        EXPECT_EQ(r.isSolo, cs.solo);
        EXPECT_EQ(r.Color, cs.color);
        EXPECT_EQ(r.PosStart, cs.start);
        // isStartFromTop is not in the sheet and is expected to be true after every load.
        EXPECT_EQ(r.isStartFromTop, true);
    }
}

TEST_F(SoundListTest, MissingFilesAreLeftOutOfThePlayerButKeptInTheSheet)
{
    const QString gone = dir.Path("gone.wav");
    const TZAMBOPlayerRec& r =
        LoadPlayer0("FileCount=3\r\nFileName0=" + a + "\r\nFileName1=" + gone + "\r\nFileName2=" + b);
    // Only the existing files reach the player, in their listed order, and the first one is
    // current.
    EXPECT_EQ(r.FileName, QStringList({a, b}));
    EXPECT_EQ(r.FileCurr, 0);

    // Saved unchanged (as at every exit): the missing path is still there, in its place.
    const QString out = dir.Path("out.lst");
    SaveSoundList(out);
    const TMemIniFile saved(out);
    EXPECT_EQ(saved.ReadInteger("Player00", "FileCount", 0), 3);
    EXPECT_EQ(saved.ReadString("Player00", "FileName1", ""), gone);
    EXPECT_EQ(saved.ReadString("Player00", "FileName2", ""), b);

    // Once the sound drive is back, loading that file gives all three again.
    dir.Write("gone.wav", "RIFF");
    LoadSoundList(out);
    EXPECT_EQ(PlayerTable[0].FileName, QStringList({a, gone, b}));

    // A list the user changed is written as it now is.
    QFile::remove(gone);
    LoadSoundList(out);
    PlayerTable[0].FileName = {c};
    SaveSoundList(out);
    EXPECT_EQ(TMemIniFile(out).ReadInteger("Player00", "FileCount", 0), 1);
    EXPECT_EQ(TMemIniFile(out).ReadString("Player00", "FileName0", ""), c);
}

TEST_F(SoundListTest, AllMissingLeavesNoFileAndNoRange)
{
    const TZAMBOPlayerRec& r =
        LoadPlayer0("FileCount=1\r\nFileName0=" + dir.Path("none.wav") + "\r\nStart=10\r\nEnd=20");
    // With no existing file, FileCurr is -1 and the range is dropped, since a range needs exactly
    // one file.
    EXPECT_TRUE(r.FileName.isEmpty());
    EXPECT_EQ(r.FileCurr, -1);
    EXPECT_EQ(r.PosStart, -1);
    EXPECT_EQ(r.PosEnd, -1);
}

TEST_F(SoundListTest, FileNamesFollowTheCountAndSkipGapsAndOddSpellings)
{
    struct Case {
        const char* name;
        QString lines;
        QStringList want;
    };
    // Keys run from FileName0 to FileCount-1, matched by exact name and taken in number order.
    // Absent numbers are skipped, and FileName01 is a different key. A negative count reads
    // nothing, a $-hex count is accepted, and a folder path is refused.
    const Case cases[] = {
        {"gap at 1", "FileCount=3\r\nFileName0=" + a + "\r\nFileName2=" + c, {a, c}},
        {"entries past the count are ignored", "FileCount=1\r\nFileName0=" + a + "\r\nFileName1=" + b, {a}},
        {"order by number, not by line", "FileCount=2\r\nFileName1=" + b + "\r\nFileName0=" + a, {a, b}},
        {"leading zeros are other keys", "FileCount=2\r\nFileName01=" + b + "\r\nFileName0=" + a, {a}},
        {"negative count", "FileCount=-5\r\nFileName0=" + a, {}},
        {"hexadecimal count", "FileCount=$2\r\nFileName0=" + a + "\r\nFileName1=" + b, {a, b}},
        {"folder is no sound", "FileCount=1\r\nFileName0=" + dir.Root(), {}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(LoadPlayer0(cs.lines).FileName, cs.want);
    }
}

TEST_F(SoundListTest, AHugeClaimedCountLoadsInTimeOfTheFile)
{
    QElapsedTimer t;
    t.start();
    // Only two of the two billion claimed names are present; both load, in number order.
    const TZAMBOPlayerRec& r = LoadPlayer0("FileCount=2000000000\r\nFileName0=" + a + "\r\nFileName7=" + b);
    EXPECT_EQ(r.FileName, QStringList({a, b}));
    // Walking two billion keys would take minutes; this is a guard against a hang, not a timing.
    EXPECT_LT(t.elapsed(), 20000);
}

TEST_F(SoundListTest, ANewFileHoldsAllSectionsInOrderWithExactText)
{
    // Player 1 has two files and player 2 has one, so only player 2 keeps its start when the save
    // validates the table.
    PlayerTable[1].FileName = {a, b};
    PlayerTable[1].FileCurr = 0;
    PlayerTable[1].PosStart = 10;  // cleared by validation: two files have no range
    PlayerTable[1].Key = 71;
    PlayerTable[1].isSolo = true;
    PlayerTable[1].Color = 0x80FF0000;
    PlayerTable[2].FileName = {c};
    PlayerTable[2].FileCurr = 0;
    PlayerTable[2].PosStart = 50000000;
    const QString out = dir.Path("new.lst");
    SaveSoundList(out);
    const QString text = QString::fromUtf8(ReadAll(out));
    // A reset player's section lists every key in a fixed order, followed by a blank line. Volume
    // is the float 0.8 widened to double and written with 15 significant digits. Color is eight
    // upper-case hex digits.
    const QString reset = "Key=0\r\nFileCount=0\r\nVolume=0.800000011920929\r\nisFadeIn=0\r\nisFadeOut=0\r\n"
                          "isSolo=0\r\nisRepeat=0\r\nStart=-1\r\nEnd=-1\r\nColor=FFFFFFFF\r\n\r\n";
    QString want = "[Player00]\r\n" + reset + "[Player01]\r\nKey=71\r\nFileCount=2\r\nFileName0=" + a +
                   "\r\nFileName1=" + b +
                   "\r\nVolume=0.800000011920929\r\nisFadeIn=0\r\nisFadeOut=0\r\nisSolo=1\r\nisRepeat=0\r\n"
                   "Start=-1\r\nEnd=-1\r\nColor=80FF0000\r\n\r\n" +
                   "[Player02]\r\nKey=0\r\nFileCount=1\r\nFileName0=" + c +
                   "\r\nVolume=0.800000011920929\r\nisFadeIn=0\r\nisFadeOut=0\r\nisSolo=0\r\nisRepeat=0\r\n"
                   "Start=50000000\r\nEnd=-1\r\nColor=FFFFFFFF\r\n\r\n";
    // Sections run from Player00 to Player63 with two-digit numbers, and unused ones are written
    // as reset.
    for (int i = 3; i < 64; ++i)
        want += QStringLiteral("[Player%1]\r\n").arg(i, 2, 10, QLatin1Char('0')) + reset;
    EXPECT_EQ(text, want);
    EXPECT_EQ(PlayerTable[1].PosStart, -1);  // validation changed the table too

    // Reading the new file back restores the saved values, including player 2's one-file range.
    LoadSoundList(out);
    EXPECT_EQ(PlayerTable[2].PosStart, 50000000);
    EXPECT_EQ(PlayerTable[2].PosEnd, -1);
    EXPECT_EQ(PlayerTable[1].FileName, QStringList({a, b}));
    EXPECT_EQ(PlayerTable[1].Color, 0x80FF0000u);
}

TEST_F(SoundListTest, SavingOverKeepsForeignContentAndStaleFileNames)
{
    const QString path = dir.Write("show.lst", ("; written by hand\r\n[Player00]\r\nNote=keep me\r\nFileCount=5\r\n"
                                                "FileName0=" + a + "\r\nFileName1=" + b + "\r\nFileName2=" + c +
                                                "\r\nFileName3=" + a + "\r\nFileName4=" + b +
                                                "\r\n\r\n[Lighting]\r\nCue=12\r\n\r\n")
                                                   .toUtf8());
    // Loading keeps the file's text. A later save over it can then keep the comment, the unknown
    // Note key and the [Lighting] section.
    LoadSoundList(path);
    ASSERT_EQ(PlayerTable[0].FileName.size(), 5);
    PlayerTable[0].FileName = {c, a};
    // Saving over rewrites FileCount and the names the list now has, but leaves higher-numbered
    // names such as FileName4 in the text. The lower count keeps those stale names from being
    // read.
    SaveSoundList(path);
    const TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Player00", "Note", ""), "keep me");
    EXPECT_EQ(ini.ReadInteger("Player00", "FileCount", 0), 2);
    EXPECT_EQ(ini.ReadString("Player00", "FileName4", ""), b);  // stale key left, ignored on load
    EXPECT_EQ(ini.ReadString("Lighting", "Cue", ""), "12");
    const QString text = ini.Text();
    EXPECT_TRUE(text.startsWith("; written by hand\r\n[Player00]\r\nNote=keep me\r\nFileCount=2\r\n"));
    EXPECT_LT(text.indexOf("[Lighting]"), text.indexOf("[Player01]"));  // new sections go to the end
    LoadSoundList(path);
    EXPECT_EQ(PlayerTable[0].FileName, QStringList({c, a}));
}

TEST_F(SoundListTest, MissingFileGivesResetPlayersAndAFailedSaveRaises)
{
    PlayerTable[5].Key = 9;
    // Loading a sheet that does not exist still resets every player, so player 5 loses its key 9.
    // Saving into a folder that does not exist raises EFileError.
    LoadSoundList(dir.Path("none.lst"));
    EXPECT_EQ(PlayerTable[5].Key, 0);
    EXPECT_THROW(SaveSoundList(dir.Path("no/folder/x.lst")), EFileError);
}

TEST_F(SoundListTest, SectionsMissingFromTheFileStayReset)
{
    const QString path =
        dir.Write("s.lst", ("[Player16]\r\nKey=3\r\n[Player18]\r\nKey=4\r\nFileCount=1\r\nFileName0=" + b).toUtf8());
    // Player 17 is not in the file, so the reset before reading clears its earlier key 50.
    PlayerTable[17].Key = 50;
    LoadSoundList(path);
    EXPECT_EQ(PlayerTable[16].Key, 3);
    EXPECT_EQ(PlayerTable[17].Key, 0);
    EXPECT_EQ(PlayerTable[18].Key, 4);
    EXPECT_EQ(PlayerTable[18].FileName, QStringList({b}));
}

TEST_F(SoundListTest, AMissingFilesSectionIsWrittenBackAsItWasLoaded)
{
    // A one-file cue whose sound drive is not mounted: the player has no file (and so no range), but
    // saving the unchanged sheet gives back the section byte for byte, range included.
    const QString gone = dir.Path("drive/gone.wav");
    const QString section = "[Player00]\r\nKey=5\r\nFileCount=1\r\nFileName0=" + gone +
                            "\r\nVolume=0.5\r\nisFadeIn=1\r\nisFadeOut=0\r\nisSolo=0\r\nisRepeat=1\r\n"
                            "Start=10000000\r\nEnd=30000000\r\nColor=FF336699\r\n\r\n";
    const QString path = dir.Write("show.lst", section.toUtf8());
    LoadSoundList(path);
    // The player has no file, so validation drops the range. SoundListKept still reports that the
    // section's text was kept, and the note records the stored path with no found path.
    ASSERT_TRUE(PlayerTable[0].FileName.isEmpty());
    EXPECT_EQ(PlayerTable[0].PosStart, -1);
    EXPECT_TRUE(SoundListKept(0));
    ASSERT_EQ(SoundListNotes(0).size(), 1);
    EXPECT_EQ(SoundListNotes(0)[0].Stored, gone);
    EXPECT_TRUE(SoundListNotes(0)[0].Found.isEmpty());

    // Each save writes the kept section again unchanged. A second save would show any rewrite made
    // by the first.
    for (int save = 0; save < 2; ++save) {  // and again at the next exit
        SaveSoundList(path);
        EXPECT_TRUE(QString::fromUtf8(ReadAll(path)).startsWith(section)) << "save " << save;
    }
    // ComposeSoundList builds bytes from the taken image, and those bytes must equal what the save
    // put on disk.
    EXPECT_EQ(ComposeSoundList(path, TakeSoundListImage()), ReadAll(path)) << "the composed bytes are the saved bytes";

    // Once the drive is back, the cue plays its range again.
    dir.Write("drive/gone.wav", "RIFF");
    // With the file present, the load reads the one-file range from the kept section again.
    LoadSoundList(path);
    EXPECT_EQ(PlayerTable[0].FileName, QStringList{gone});
    EXPECT_EQ(PlayerTable[0].PosStart, 10000000);
    EXPECT_EQ(PlayerTable[0].PosEnd, 30000000);
}

TEST_F(SoundListTest, AChangedListOrRangeIsWrittenAsItNowIs)
{
    const QString gone = dir.Path("gone.wav");
    struct Case {
        const char* name;
        QString lines;                                     // section Player00 as loaded
        std::function<void(TZAMBOPlayerRec&)> change;      // what the operator does
        QStringList files;                                 // written FileName0..
        TMediaTime start, end;                             // written Start, End
    };
    // With nothing changed, the sheet's range is kept. A new list is written with the player's
    // cleared range. A changed range is written as set, since the player holds one found file. An
    // unchanged two-file list is written without a range. A reversed range is put in order even
    // though its file is missing.
    const Case cases[] = {
        {"unchanged missing file keeps its range",
         "FileCount=1\r\nFileName0=" + gone + "\r\nStart=7\r\nEnd=9",
         [](TZAMBOPlayerRec&) {},
         {gone},
         7,
         9},
        {"a file dropped in its place: list and range as they are now",
         "FileCount=1\r\nFileName0=" + gone + "\r\nStart=7\r\nEnd=9",
         [&](TZAMBOPlayerRec& r) {
             r.FileName = {a};
             r.FileCurr = 0;
         },
         {a},
         -1,
         -1},
        {"list kept, range changed: the new range",
         "FileCount=2\r\nFileName0=" + a + "\r\nFileName1=" + gone + "\r\nStart=7\r\nEnd=9",
         [](TZAMBOPlayerRec& r) {
             r.PosStart = 3;
             r.PosEnd = 4;
         },
         {a, gone},
         3,
         4},
        {"list and range kept: the sheet's two files have no range",
         "FileCount=2\r\nFileName0=" + a + "\r\nFileName1=" + gone + "\r\nStart=7\r\nEnd=9",
         [](TZAMBOPlayerRec&) {},
         {a, gone},
         -1,
         -1},
        {"a reversed range of a missing file is put in order",
         "FileCount=1\r\nFileName0=" + gone + "\r\nStart=9\r\nEnd=7",
         [](TZAMBOPlayerRec&) {},
         {gone},
         7,
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadPlayer0(c.lines);
        c.change(PlayerTable[0]);
        const QString out = dir.Path("out.lst");
        // The output is removed each round, so every case writes a fresh file instead of saving
        // over the previous case.
        QFile::remove(out);
        SaveSoundList(out);
        const TMemIniFile ini(out);
        ASSERT_EQ(ini.ReadInteger("Player00", "FileCount", -1), c.files.size());
        for (qsizetype j = 0; j < c.files.size(); ++j)
            EXPECT_EQ(ini.ReadString("Player00", QStringLiteral("FileName%1").arg(j), ""), c.files[j]);
        EXPECT_EQ(ini.ReadInt64("Player00", "Start", 0), c.start);
        EXPECT_EQ(ini.ReadInt64("Player00", "End", 0), c.end);
    }
}

TEST(SoundListRelocation, TheLongestTrailingPartUnderTheSheetFolderWins)
{
    TTempDir root;
    const QString sheet = root.Path("sheet");
    // The longest trailing part of the stored path that names a file under the sheet folder is
    // chosen. both.wav exists at two depths, and the longer part wins.
    for (const char* file : {"sheet/show/sfx/bell.wav", "sheet/sfx/horn.wav", "sheet/gong.wav",
                             "sheet/show/sfx/both.wav", "sheet/both.wav", "outside.wav"})
        root.Write(QString::fromUtf8(file), "RIFF");
    // Makes a folder named folder.wav, which must not count as a sound.
    QDir(root.Root()).mkpath("sheet/sfx/folder.wav");
    struct Case {
        const char* stored;
        const char* found;  // under the sheet folder; "" for none
    };
    // Backslash separators are split like slashes, and a relative path is tried as it stands. A
    // part that climbs out with .. finds nothing, even though outside.wav exists beside the sheet
    // folder.
    const Case cases[] = {
        {"/home/a/show/sfx/bell.wav", "show/sfx/bell.wav"},
        {"/home/a/show/sfx/horn.wav", "sfx/horn.wav"},
        {"/home/a/show/sfx/gong.wav", "gong.wav"},
        {"/home/a/show/sfx/both.wav", "show/sfx/both.wav"},  // the longer part, not the name alone
        {"C:\\Shows\\sfx\\horn.wav", "sfx/horn.wav"},        // written on another system
        {"show/sfx/bell.wav", "show/sfx/bell.wav"},           // a relative path
        {"/home/a/none.wav", ""},
        {"/home/a/sfx/folder.wav", ""},                        // a folder is no sound
        {"/x/../outside.wav", ""},                             // never out of the folder
        {"/x/sub/../../outside.wav", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const QString want = *c.found ? sheet + "/" + QString::fromUtf8(c.found) : QString();
        EXPECT_EQ(RelocateSoundFile(QString::fromUtf8(c.stored), sheet), want) << c.stored;
    }
    // Without a sheet folder, nothing is relocated.
    EXPECT_EQ(RelocateSoundFile("/home/a/show/sfx/bell.wav", QString()), QString()) << "no sheet folder";

}

TEST_F(SoundListTest, AMovedShowFolderPlaysAndIsSavedWithTheFoundPaths)
{
    // The show was made in /media/old/show; the sheet and its sounds now live in this folder.
    const QString bell = dir.Write("sfx/bell.wav", "RIFF");
    const QString old = "/media/old/show/sfx/bell.wav";
    const QString gone = "/media/old/show/sfx/gone.wav";
    const QString path = dir.Write("show.lst", ("[Player02]\r\nFileCount=3\r\nFileName0=" + old +
                                                "\r\nFileName1=" + gone + "\r\nFileName2=" + a + "\r\n")
                                                   .toUtf8());
    LoadSoundList(path);
    // The old path is replaced by the file found under this folder, and the missing one is left
    // out. File a, present at its own stored path, is used unchanged.
    EXPECT_EQ(PlayerTable[2].FileName, QStringList({bell, a}));
    const QList<TSoundFileNote> notes = SoundListNotes(2);
    // Notes cover only the files not found at their stored path: one relocated and one missing.
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].Stored, old);
    EXPECT_EQ(notes[0].Found, bell);
    EXPECT_EQ(notes[1].Stored, gone);
    EXPECT_TRUE(notes[1].Found.isEmpty());

    SaveSoundList(path);
    const TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Player02", "FileName0", ""), bell) << "the found path is kept";
    EXPECT_EQ(ini.ReadString("Player02", "FileName1", ""), gone) << "the missing one as the sheet had it";
    EXPECT_EQ(ini.ReadString("Player02", "FileName2", ""), a);
    EXPECT_EQ(SoundListNotes(2).size(), 2) << "saving does not forget what the load found";
}

TEST_F(SoundListTest, MidiBindingsAreTheLastKeyOfTheirSectionAndSurviveSaveAndLoad)
{
    // Good and bad values side by side: a bad one leaves its tile unbound and the rest loads.
    const QString path = dir.Write("midi.lst", QByteArray("[Player00]\r\nKey=5\r\nMidi=note 1 60\r\nColor=FF336699\r\n"
                                                "[Player01]\r\nMidi=cc 0 20\r\n"
                                                "[Player02]\r\nKey=7\r\nMidi=note 17 60\r\n"
                                                "[Player03]\r\nMidi=\r\n"
                                                "[Player04]\r\nMidi=\xff\xfe garbage\r\n"));
    // Player 2's channel 17 and player 4's unreadable bytes are refused and leave those tiles
    // unbound, while their other keys, such as Key=7, still load. An empty Midi= is unbound, and
    // player 5, absent from the file, is unbound too.
    LoadSoundList(path);
    EXPECT_EQ(PlayerTable[0].Midi, (TMidiBinding{TMidiKind::Note, 1, 60}));
    EXPECT_EQ(PlayerTable[0].Key, 5);
    EXPECT_EQ(PlayerTable[0].Color, 0xFF336699u);
    EXPECT_EQ(PlayerTable[1].Midi, (TMidiBinding{TMidiKind::Controller, 0, 20}));
    EXPECT_FALSE(PlayerTable[2].Midi.Bound());
    EXPECT_EQ(PlayerTable[2].Key, 7);
    EXPECT_FALSE(PlayerTable[3].Midi.Bound());
    EXPECT_FALSE(PlayerTable[4].Midi.Bound());
    EXPECT_FALSE(PlayerTable[5].Midi.Bound());

    // A new file: the key follows Color in a bound player's section and is absent elsewhere.
    PlayerTable[1].Midi = TMidiBinding{TMidiKind::Note, 16, 127};
    const QString out = dir.Path("new.lst");
    SaveSoundList(out);
    const QString text = QString::fromUtf8(ReadAll(out));
    EXPECT_TRUE(text.contains("Color=FF336699\r\nMidi=note 1 60\r\n\r\n[Player01]")) << text.toStdString();
    EXPECT_TRUE(text.contains("Color=FFFFFFFF\r\nMidi=note 16 127\r\n\r\n[Player02]"));
    EXPECT_EQ(text.count("Midi="), 2);
    // The table is reset before loading, so the bindings checked come from the file and not from
    // memory.
    InitPlayerTable();
    LoadSoundList(out);
    EXPECT_EQ(PlayerTable[0].Midi, (TMidiBinding{TMidiKind::Note, 1, 60}));
    EXPECT_EQ(PlayerTable[1].Midi, (TMidiBinding{TMidiKind::Note, 16, 127}));

    // Saving over the first file: a binding cleared since is emptied, not left to come back.
    LoadSoundList(path);
    PlayerTable[0].Midi = TMidiBinding{};
    SaveSoundList(path);
    const TMemIniFile ini(path);
    // The default "x" would come back if the key were gone. The empty string shows the key is
    // still written, with no value.
    EXPECT_EQ(ini.ReadString("Player00", "Midi", "x"), "");
    EXPECT_EQ(ini.ReadString("Player01", "Midi", ""), "cc 0 20");
    LoadSoundList(path);
    EXPECT_FALSE(PlayerTable[0].Midi.Bound());
    EXPECT_TRUE(PlayerTable[1].Midi.Bound());
}
