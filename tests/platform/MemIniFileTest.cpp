/*
 * Exercises TMemIniFile, an INI document kept in memory from given bytes or a file path. The tests
 * cover parsing of line ends, case, spacing and comments; edits that keep foreign lines in place;
 * detected encodings written back byte for byte; integer and float conversion; hostile input; and
 * large files written in pieces. Most tests parse bytes through FromText and compare what Bytes or
 * Text produce with exact expected strings.
 */
#include "platform/MemIniFile.h"

#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QLocale>

#include <gtest/gtest.h>

using vorn::TIniEncoding;
using vorn::TMemIniFile;
using namespace vorn::test;

namespace {

// Parses the given bytes under a fixed name; the table tests below all build their documents
// through it.
TMemIniFile FromText(const QByteArray& bytes)
{
    return TMemIniFile(QStringLiteral("mem.ini"), bytes);
}

}  // namespace

// On an empty document, sections appear in first-write order and keys in write order within their
// section. Each line ends in CRLF and each section in one empty line; 1240.0 is written as 1240
// and true as 1.
TEST(MemIniFile, NewFileIsWrittenWithCrLfAndOneEmptyLineAfterEachSection)
{
    TMemIniFile ini = FromText({});
    ini.WriteInteger("Setup", "PlayerMax", 24);
    ini.WriteFloat("Setup", "Width", 1240.0);
    ini.WriteBool("Other", "isSolo", true);
    ini.WriteString("Setup", "Name", "a b");
    EXPECT_EQ(ini.Bytes(), QByteArray("[Setup]\r\nPlayerMax=24\r\nWidth=1240\r\nName=a b\r\n\r\n"
                                      "[Other]\r\nisSolo=1\r\n\r\n"));
}

// Names match case-insensitively and are trimmed of spaces, tabs and control characters such as
// \x01. A lone \n or \r also ends a line, and a line starting with ";" after spaces is a comment.
// Key=99 under the second same-named header neither overrides 7 nor adds an entry to ReadSection.
TEST(MemIniFile, ReadsAnyLineEndTrimsAndIgnoresCaseAndComments)
{
    const TMemIniFile ini = FromText("  [ Player01 ]  \n ; Key=9\r\n\tKey = 7 \x01\rFILECOUNT=2\r\nx=\r\n"
                                     "[player01]\r\nKey=99\r\n");
    EXPECT_EQ(ini.ReadInteger("PLAYER01", "key", 0), 7);
    EXPECT_EQ(ini.ReadInteger("player01", "FileCount", 0), 2);
    EXPECT_EQ(ini.ReadString("Player01", "x", "def"), "");  // present but empty is not missing
    EXPECT_TRUE(ini.ValueExists("Player01", "X"));
    EXPECT_FALSE(ini.ValueExists("Player01", "; Key"));
    EXPECT_EQ(ini.ReadSection("Player01"), QStringList({"Key", "FILECOUNT", "x"}));
    EXPECT_EQ(ini.ReadString("Nope", "Key", "def"), "def");
}

TEST(MemIniFile, StringValuesAreTrimmedOnBothSidesOfTheText)
{
    // Integers are trimmed again when parsed; strings (titles, file names) are not, so the line's own
    // trimming is all they get.
    struct TCase {
        const char* line;
        const char* expected;
    };
    // The \x01 row shows control characters are trimmed too, while the double space inside the
    // value is kept.
    const TCase cases[] = {
        {"k =  value", "value"},
        {"k=\t value", "value"},
        {"k= \x01 two  words \t ", "two  words"},
        {"k =  /music/a b.mp3  ", "/music/a b.mp3"},
        {"k=value", "value"},
        {"k = ", ""},
    };
    for (const TCase& c : cases) {
        const TMemIniFile ini = FromText(QByteArray("[S]\r\n") + c.line + "\r\n");
        EXPECT_EQ(ini.ReadString("S", "k", "def"), QString::fromLatin1(c.expected)) << c.line;
    }
}

// Parsed text is edited in place. Comments, keys this code does not write and runs of empty lines
// stay where they were, and a replaced key takes the spelling of the write call, so Key becomes
// KEY.
TEST(MemIniFile, SavingOverKeepsForeignContentInItsOrder)
{
    const QByteArray original = "; my show\r\n[Player00]\r\nKey=3\r\n; cue note\r\nMine=keep\r\n\r\n\r\n"
                                "[Extra]\r\nz=1\r\n";
    TMemIniFile ini = FromText(original);
    ini.WriteInteger("player00", "KEY", 5);       // replaced in place
    ini.WriteString("Player00", "Volume", "0.5");  // new key: end of the section, before its empty lines
    ini.WriteString("Extra", "y", "2");            // section without a trailing empty line gets one
    ini.WriteString("Player01", "Key", "0");       // new section: end of the file
    EXPECT_EQ(ini.Text(), QString("; my show\r\n[Player00]\r\nKEY=5\r\n; cue note\r\nMine=keep\r\nVolume=0.5\r\n"
                                  "\r\n\r\n[Extra]\r\nz=1\r\ny=2\r\n\r\n[Player01]\r\nKey=0\r\n\r\n"));
}

// Each encoding is detected, edited, written and parsed again. The second document must keep the
// encoding and the values and give identical bytes when written.
TEST(MemIniFile, ByteOrderMarksAreReadAndWrittenBack)
{
    const QString text = QString::fromUtf8("[S]\r\nPath=/home/ä/音.wav\r\n");
    struct Case {
        const char* name;
        QByteArray bytes;
        TIniEncoding encoding;
    };
    // Hand-built UTF-16 with its mark, one UTF-16 unit at a time in the chosen byte order; the
    // test text stays within the basic plane, so no surrogate pairs arise.
    auto utf16 = [&](bool little) {
        QByteArray b = little ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        for (QChar c : text) {
            const char lo = static_cast<char>(c.unicode() & 0xFF), hi = static_cast<char>(c.unicode() >> 8);
            b.append(little ? lo : hi).append(little ? hi : lo);
        }
        return b;
    };
    const Case cases[] = {
        {"plain UTF-8", text.toUtf8(), TIniEncoding::Utf8},
        {"UTF-8 mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8(), TIniEncoding::Utf8Bom},
        {"UTF-16LE", utf16(true), TIniEncoding::Utf16LE},
        {"UTF-16BE", utf16(false), TIniEncoding::Utf16BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemIniFile ini = FromText(c.bytes);
        EXPECT_EQ(ini.Encoding(), c.encoding);
        EXPECT_EQ(ini.ReadString("s", "path", ""), QString::fromUtf8("/home/ä/音.wav"));
        // Unchanged content writes back byte for byte (the text already ends each section properly
        // once the empty line is added).
        ini.WriteString("S", "Key", "1");
        const TMemIniFile again = FromText(ini.Bytes());
        EXPECT_EQ(again.Encoding(), c.encoding);
        EXPECT_EQ(again.ReadString("S", "Path", ""), QString::fromUtf8("/home/ä/音.wav"));
        EXPECT_EQ(again.ReadInteger("S", "Key", 0), 1);
        EXPECT_EQ(again.Bytes(), ini.Bytes());
    }
}

// ReadInteger and ReadInt64 parse the same text and return the default 77 when it is out of range
// or not a whole number. Hex is read as a bit pattern, so $FFFFFFFF gives -1 as 32-bit but
// 4294967295 as 64-bit. Decimal text beyond the range is rejected rather than wrapped.
TEST(MemIniFile, IntegersAcceptDecimalDollarHexAndZeroXHex)
{
    struct Case {
        const char* text;
        int32_t as32;  // the default 77 where the text does not convert
        int64_t as64;
    };
    const Case cases[] = {
        {"10", 10, 10},
        {"-3", -3, -3},
        {"+4", 4, 4},
        {"$1F", 31, 31},
        {"0x0B", 11, 11},
        {"0X10", 16, 16},
        {"-$10", -16, -16},
        {"$FFFFFFFF", -1, 0xFFFFFFFFll},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", 77, 2147483648ll},
        {"-2147483648", INT32_MIN, -2147483648ll},
        {"9223372036854775807", 77, INT64_MAX},
        {"-9223372036854775808", 77, INT64_MIN},
        {"9223372036854775808", 77, 77},
        {"$FFFFFFFFFFFFFFFF", 77, -1},
        {"$1FFFFFFFFFFFFFFFF", 77, 77},
        {"", 77, 77},
        {"abc", 77, 77},
        {"1.5", 77, 77},
        {"12 3", 77, 77},
        {"0x", 77, 77},
        {"$", 77, 77},
        {"--1", 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TMemIniFile ini = FromText(QByteArray("[S]\r\nv=") + c.text + "\r\n");
        EXPECT_EQ(ini.ReadInteger("S", "v", 77), c.as32);
        EXPECT_EQ(ini.ReadInt64("S", "v", 77), c.as64);
    }
    // ReadBool takes any nonzero integer as true and zero as false; text that is not an integer
    // returns the default, as w shows with both defaults.
    const TMemIniFile ini = FromText("[S]\r\nt=2\r\nf=0\r\nw=yes\r\n");
    EXPECT_TRUE(ini.ReadBool("S", "t", false));
    EXPECT_FALSE(ini.ReadBool("S", "f", true));
    EXPECT_FALSE(ini.ReadBool("S", "w", false));  // not a number: the default
    EXPECT_TRUE(ini.ReadBool("S", "w", true));
}

// FormatFloat writes at most 15 significant digits and drops a fraction of zeros: 1/3 gives
// fifteen 3s, 1240.0 gives 1240, and 0.8f shows its float rounding. ParseFloat allows surrounding
// spaces and exponents but rejects empty text, the other separator, nan, inf, overflow and hex.
TEST(MemIniFile, FloatsUseGeneralFormatAndTheLocaleSeparator)
{
    EXPECT_EQ(TMemIniFile::FormatFloat(static_cast<double>(0.8f)), "0.800000011920929");
    EXPECT_EQ(TMemIniFile::FormatFloat(1240.0), "1240");
    EXPECT_EQ(TMemIniFile::FormatFloat(900.5), "900.5");
    EXPECT_EQ(TMemIniFile::FormatFloat(1.0 / 3.0), "0.333333333333333");
    EXPECT_EQ(TMemIniFile::ParseFloat("0.800000011920929").value(), 0.800000011920929);
    EXPECT_EQ(TMemIniFile::ParseFloat(" -1.5e2 ").value(), -150.0);
    EXPECT_EQ(TMemIniFile::ParseFloat("7").value(), 7.0);
    for (const char* bad : {"", "abc", "1,5", "1.2.3", "nan", "inf", "1e999", "0x10", "1e", ".", "- 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TMemIniFile::ParseFloat(bad).has_value());
    }

    // A locale with a decimal comma writes and reads the comma, and no longer takes the point.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TMemIniFile::FormatFloat(static_cast<double>(0.8f)), "0,800000011920929");
    EXPECT_EQ(TMemIniFile::ParseFloat("0,5").value(), 0.5);
    EXPECT_FALSE(TMemIniFile::ParseFloat("0.5").has_value());
    // The previous default locale is restored so the tests that follow see the point separator
    // again.
    QLocale::setDefault(previous);
}

// Each hostile prefix is followed by a well-formed [Player05] section that must still read Key=9;
// no input may make the parser stop early or drop what follows.
TEST(MemIniFile, HostileBytesNeverLoseTheRestOfTheFile)
{
    QByteArray junk;
    // A fixed, repeatable byte sequence; the odd multiplier makes every run of 256 values cover
    // each byte once.
    for (int i = 0; i < 4096; ++i)
        junk.append(static_cast<char>((i * 7919) & 0xFF));
    const QByteArray tail = "\r\n[Player05]\r\nKey=9\r\n";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"binary junk", junk + tail},
        {"a 100 MB line", QByteArray(100 << 20, 'x') + tail},
        {"lone carriage returns", QByteArray("\r\r[Player05]\rKey=9\r\r")},
        {"invalid UTF-8", QByteArray("\xC3\x28\xFF\xFE\xED\xA0\x80=1") + tail},
        {"NUL bytes", QByteArray("a\0b=c\0", 6) + tail},
        {"unterminated header", QByteArray("[Player05\r\nKey=1") + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMemIniFile ini = FromText(c.bytes);
        EXPECT_EQ(ini.ReadInteger("Player05", "Key", 0), 9);
    }
    // Odd-length UTF-16 and a lone mark.
    QByteArray odd("\xFF\xFE", 2);
    for (char ch : QByteArray("[S]\nk=5\n"))
        odd.append(ch).append('\0');
    // The stray X leaves an odd number of bytes; the parser must still read k=5 from what precedes
    // it.
    odd.append('X');
    EXPECT_EQ(FromText(odd).ReadInteger("S", "k", 0), 5);
    // A bare big-endian mark with nothing after it parses as an empty document.
    EXPECT_EQ(FromText(QByteArray("\xFE\xFF", 2)).ReadSection("S").size(), 0);
}

// A path that does not exist loads as an empty document; UpdateFile then creates it with the same
// CRLF layout as in-memory writes.
TEST(MemIniFile, FileOnDiskRoundTripsAndMissingFileReadsEmpty)
{
    TTempDir dir;
    const QString path = dir.Path("settings.ini");
    TMemIniFile missing(path);
    EXPECT_FALSE(missing.SectionExists("Setup"));
    missing.WriteInteger("Setup", "PlayerMax", 12);
    missing.UpdateFile();
    EXPECT_EQ(ReadAll(path), QByteArray("[Setup]\r\nPlayerMax=12\r\n\r\n"));
    EXPECT_EQ(TMemIniFile(path).ReadInteger("SETUP", "playermax", 0), 12);
}

// Files without a mark are recognised as UTF-8, CP932 or Windows-1252. Each is read to the right
// text and written back unchanged, and an edit that still fits keeps the code page. Bytes
// Windows-1252 leaves unassigned decode to the Unicode code points of the same numbers, so they
// round-trip.
TEST(MemIniFile, SheetsFromWindowsAreReadInTheirCodePageAndWrittenBackInIt)
{
    struct TCase {
        const char* name;
        QByteArray bytes;
        TIniEncoding encoding;
        QString value;  // of [a] f
    };
    const TCase cases[] = {
        {"UTF-8", "[a]\r\nf=caf\xC3\xA9.wav\r\n\r\n", TIniEncoding::Utf8, QString::fromUtf8("café.wav")},
        {"Shift-JIS (CP932)", "[a]\r\nf=\x8C\xF8\x89\xCA\x89\xB9\\\x94\x8F\x8E\xE8.wav\r\n\r\n", TIniEncoding::Cp932,
         QString::fromUtf8("効果音\\拍手.wav")},
        {"Windows-1252", "[a]\r\nf=caf\xE9 \x80.wav\r\n\r\n", TIniEncoding::Cp1252, QString::fromUtf8("café €.wav")},
        {"Windows-1252's unassigned bytes", "[a]\r\nf=\x81\x8D\x8F\x90\x9D\xFF\r\n\r\n", TIniEncoding::Cp1252,
         QString::fromUtf8("\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xBF")},
        // Codes CP932 reads but writes back as other codes of the same characters (NEC's row of IBM's
        // characters): not taken as CP932, so no byte changes.
        {"CP932 that would not come back", "[a]\r\nf=\xED\xED\xED\xED\r\n\r\n", TIniEncoding::Cp1252,
         QString::fromUtf8("\xC3\xAD\xC3\xAD\xC3\xAD\xC3\xAD")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMemIniFile ini = FromText(c.bytes);
        EXPECT_EQ(ini.Encoding(), c.encoding);
        EXPECT_EQ(ini.ReadString("a", "f", {}), c.value);
        EXPECT_EQ(ini.Bytes(), c.bytes) << "read and written back byte for byte";
        ini.WriteString("a", "g", "x");
        EXPECT_TRUE(ini.FitsEncoding());
        EXPECT_EQ(FromText(ini.Bytes()).Encoding(), c.encoding) << "a change keeps the encoding";
        EXPECT_EQ(FromText(ini.Bytes()).ReadString("a", "f", {}), c.value);
    }
    // A character the code page cannot hold: the whole file as UTF-8 with a mark, nothing lost.
    TMemIniFile ini = FromText("[a]\r\nf=caf\xE9\r\n");
    // A character outside Windows-1252 makes FitsEncoding false, and Bytes then writes the whole
    // document as UTF-8 with a mark, so the earlier é is kept as well.
    ini.WriteString("a", "g", QString::fromUtf8("拍手"));
    EXPECT_FALSE(ini.FitsEncoding());
    const TMemIniFile again = FromText(ini.Bytes());
    EXPECT_EQ(again.Encoding(), TIniEncoding::Utf8Bom);
    EXPECT_EQ(again.ReadString("a", "f", {}), QString::fromUtf8("café"));
    EXPECT_EQ(again.ReadString("a", "g", {}), QString::fromUtf8("拍手"));
}

// Line breaks inside a written value, key or section name must not start new lines on disk. After
// re-parsing, only Player00 exists with its one key FileName0, and neither Player01 nor Evil
// appears.
TEST(MemIniFile, NoValueWrittenCanBeginALineOfItsOwn)
{
    TMemIniFile ini = FromText({});
    ini.WriteString("Player00", "FileName0", "a\r\n[Player01]\r\nKey=9\nb\x01.wav");
    ini.WriteString("Player00\n[Evil]", "Key\r\nx", "1");
    const TMemIniFile again = FromText(ini.Bytes());
    EXPECT_FALSE(again.SectionExists("Player01"));
    EXPECT_FALSE(again.SectionExists("Evil"));
    EXPECT_EQ(again.ReadSection("Player00"), QStringList{"FileName0"});
}

TEST(MemIniFile, RunsOfEmptyLinesSurviveAsTheyWere)
{
    // The run of 200000 bare \n lines must be kept line for line and written back with CRLF; the
    // new key j=3 goes after k=1 and before the run.
    QByteArray bytes = "[a]\r\nk=1\r\n";
    bytes += QByteArray(200000, '\n');
    bytes += "[b]\r\nk=2\r\n";
    TMemIniFile ini = FromText(bytes);
    EXPECT_EQ(ini.ReadInteger("b", "k", 0), 2);
    ini.WriteInteger("a", "j", 3);
    const QByteArray out = ini.Bytes();
    EXPECT_EQ(out.count("\r\n"), 200000 + 6);  // [a] k j, the run, [b] k, the empty line after [b]
    EXPECT_TRUE(out.startsWith("[a]\r\nk=1\r\nj=3\r\n\r\n"));
    EXPECT_EQ(FromText(out).ReadInteger("a", "j", 0), 3);
}

// 120000 lines make a text larger than one piece, so joining the pieces must not change a single
// byte. BytesHash must equal SHA-256 of exactly the bytes written.
TEST(MemIniFile, LargeFilesAreWrittenInPiecesWithTheSameBytesAndHash)
{
    // More than one piece of text (a megabyte each), with a surrogate pair on every line.
    QString text = QStringLiteral("[a]\r\n");
    // The Windows-1252 text leaves out the musical symbol, which that code page cannot hold.
    QString legacyText = text;
    for (int i = 0; i < 120000; ++i) {
        text += QStringLiteral("k%1=caf\u00E9 \U0001D11E\r\n").arg(i);
        legacyText += QStringLiteral("k%1=caf\u00E9\r\n").arg(i);
    }
    text += QStringLiteral("\r\n");
    legacyText += QStringLiteral("\r\n");
    // Same hand-made UTF-16 as above; here each surrogate pair is written as its two UTF-16 units,
    // since QString is iterated unit by unit.
    const auto utf16 = [](const QString& s, bool little) {
        QByteArray out = little ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        for (const QChar c : s) {
            const char lo = static_cast<char>(c.unicode() & 0xFF), hi = static_cast<char>(c.unicode() >> 8);
            out += little ? lo : hi;
            out += little ? hi : lo;
        }
        return out;
    };
    struct TCase {
        const char* name;
        QByteArray bytes;
        TIniEncoding encoding;
    };
    const TCase cases[] = {
        {"UTF-8", text.toUtf8(), TIniEncoding::Utf8},
        {"UTF-8 with a mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8(), TIniEncoding::Utf8Bom},
        {"UTF-16LE", utf16(text, true), TIniEncoding::Utf16LE},
        {"UTF-16BE", utf16(text, false), TIniEncoding::Utf16BE},
        {"Windows-1252", legacyText.toLatin1(), TIniEncoding::Cp1252},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TMemIniFile ini = FromText(c.bytes);
        ASSERT_EQ(ini.Encoding(), c.encoding);
        EXPECT_EQ(ini.ReadString("a", "k119999", {}), c.encoding == TIniEncoding::Cp1252
                                                          ? QStringLiteral("caf\u00E9")
                                                          : QStringLiteral("caf\u00E9 \U0001D11E"));
        const QByteArray bytes = ini.Bytes();
        EXPECT_TRUE(bytes == c.bytes) << "read and written back byte for byte";
        EXPECT_EQ(ini.BytesHash(), QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha256));
    }
    // The file that falls back to UTF-8 with a mark hashes as what it writes.
    TMemIniFile ini = FromText(legacyText.toLatin1());
    ini.WriteString("a", "g", QString::fromUtf8("拍手"));
    // After the switch to UTF-8 with a mark, the hash follows the bytes actually written, not the
    // encoding the file was read in.
    EXPECT_EQ(ini.BytesHash(), QCryptographicHash::hash(ini.Bytes(), QCryptographicHash::Sha256));
    EXPECT_TRUE(ini.Bytes().startsWith("\xEF\xBB\xBF[a]\r\n"));
}
