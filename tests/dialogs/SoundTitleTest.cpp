/*
 * Tests that GetSoundTitle gives "artist : title" from an ID3v2 tag for .mp3 names and from MP4
 * tags for .m4a names, matching the extension in any case, and gives the bare file name for any
 * other extension or for a file it cannot read. GetID3Title and GetMP4Title are checked directly
 * to return an empty string where GetSoundTitle falls back to the name. Helpers build ID3v2.3 and
 * ID3v1 tags byte by byte in front of MPEG frames cut from a fixture, so each frame combination
 * can be tested.
 */
#include "dialogs/SoundTitle.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(VORN_TEST_DATA "/audio/") + QString::fromLatin1(name);
}

// Packs 7 bits into each byte, most significant byte first, with every top bit clear; for example
// 300 becomes 00 00 02 2C.
QByteArray SyncSafe(quint32 n)
{
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i) {
        b[i] = static_cast<char>(n & 0x7F);
        n >>= 7;
    }
    return b;
}

// An ID3v2.3 text frame: encoding byte, then the text (Latin-1, or UTF-16 with a BOM).
QByteArray TextFrame(const char* id, const QString& text, bool utf16)
{
    QByteArray data;
    if (utf16) {
        // Encoding byte 1 is followed by the FF FE byte order mark, so each UTF-16 unit is written
        // low byte first.
        data.append('\x01').append("\xFF\xFE", 2);
        for (QChar c : text) {
            data.append(static_cast<char>(c.unicode() & 0xFF));
            data.append(static_cast<char>(c.unicode() >> 8));
        }
    } else {
        data.append('\x00').append(text.toLatin1());
    }
    QByteArray frame(id, 4);
    // In version 2.3 the frame size is a plain big-endian 32-bit count, not sync-safe like the tag
    // header, and it excludes the 10-byte frame header.
    const quint32 n = static_cast<quint32>(data.size());
    frame.append(static_cast<char>(n >> 24)).append(static_cast<char>(n >> 16));
    frame.append(static_cast<char>(n >> 8)).append(static_cast<char>(n));
    // Two zero flag bytes complete the 10-byte frame header.
    frame.append(2, '\0');
    return frame + data;
}

QByteArray Id3v2(const QByteArray& frames)
{
    // The 16 zero bytes of padding count toward the tag size but are not a frame.
    const QByteArray padded = frames + QByteArray(16, '\0');
    // "ID3", version 3.0, zero flags, then the sync-safe size of everything after this 10-byte
    // header.
    return QByteArray("ID3\x03\x00\x00", 6) + SyncSafe(static_cast<quint32>(padded.size())) + padded;
}

// The MPEG frames of the tagged fixture, without its ID3v2 tag.
QByteArray BareMpeg()
{
    const QByteArray all = ReadAll(Fixture("sweep_s44_cbr.mp3"));
    // Decodes the fixture's own sync-safe tag size from header bytes 6 to 9; this assumes the file
    // starts with an ID3v2 header and has no footer.
    const int size = ((all[6] & 0x7F) << 21) | ((all[7] & 0x7F) << 14) | ((all[8] & 0x7F) << 7) | (all[9] & 0x7F);
    return all.mid(10 + size);
}

QByteArray Id3v1(const char* title, const char* artist)
{
    QByteArray tag("TAG");
    // A 128-byte ID3v1 block: "TAG", a 30-byte title and a 30-byte artist, padded with zero bytes.
    tag.append(QByteArray(title).leftJustified(30, '\0')).append(QByteArray(artist).leftJustified(30, '\0'));
    return tag.leftJustified(128, '\0');
}

}  // namespace

TEST(SoundTitleTest, TagsOfTheFixtures)
{
    // With no tag, the other formats give only the file name, never the full path.
    EXPECT_EQ(GetSoundTitle(Fixture("sweep_s44_cbr.mp3")), QStringLiteral("Fixture Artist : Fixture Title"));
    EXPECT_EQ(GetSoundTitle(Fixture("sweep_s44.m4a")), QStringLiteral("Fixture Artist : Fixture Title"));
    // Tags without artist and title (only the encoder's name): the separator alone.
    EXPECT_EQ(GetSoundTitle(Fixture("sweep_m48_vbr.mp3")), QStringLiteral(" : "));
    EXPECT_EQ(GetSoundTitle(Fixture("sweep_m48.m4a")), QStringLiteral(" : "));
    // Other formats are not looked into, even though the WMA carries a title.
    EXPECT_EQ(GetSoundTitle(Fixture("sweep_s44.wma")), QStringLiteral("sweep_s44.wma"));
    EXPECT_EQ(GetSoundTitle(Fixture("sweep_m48.wav")), QStringLiteral("sweep_m48.wav"));
    EXPECT_EQ(GetID3Title(Fixture("sweep_s44_cbr.mp3")), QStringLiteral("Fixture Artist : Fixture Title"));
    EXPECT_EQ(GetMP4Title(Fixture("sweep_s44.m4a")), QStringLiteral("Fixture Artist : Fixture Title"));
}

TEST(SoundTitleTest, ExtensionCaseAndNamesWithoutExtension)
{
    TTempDir dir;
    const QByteArray tagged = ReadAll(Fixture("sweep_s44_cbr.mp3"));
    // The directories are named like sound files, so the "cue" case shows that only the last path
    // component's extension is checked.
    ASSERT_TRUE(QDir(dir.Root()).mkpath(QStringLiteral("show.mp3/sub.m4a")));
    struct TCase {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("LOUD.MP3"), QStringLiteral("Fixture Artist : Fixture Title")},
        {QStringLiteral("Mixed.Mp3"), QStringLiteral("Fixture Artist : Fixture Title")},
        {QStringLiteral("noext"), QStringLiteral("noext")},
        {QStringLiteral("show.mp3/sub.m4a/cue"), QStringLiteral("cue")},
        {QStringLiteral("tagged.wav"), QStringLiteral("tagged.wav")},
        {QStringLiteral("tagged.mp3.bak"), QStringLiteral("tagged.mp3.bak")},
    };
    for (const TCase& c : cases) {
        // The same tagged MP3 bytes are saved under every name, so the .wav and .bak cases show
        // that only the name decides, not the contents.
        const QString path = dir.Write(c.name, tagged);
        EXPECT_EQ(GetSoundTitle(path), c.expected) << c.name.toStdString();
    }
    const QString m4a = dir.Write(QStringLiteral("UPPER.M4A"), ReadAll(Fixture("sweep_s44.m4a")));
    EXPECT_EQ(GetSoundTitle(m4a), QStringLiteral("Fixture Artist : Fixture Title"));
}

TEST(SoundTitleTest, Id3v2FramesPresentOrMissing)
{
    TTempDir dir;
    const QByteArray mpeg = BareMpeg();
    struct TCase {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"both.mp3", Id3v2(TextFrame("TPE1", "A", false) + TextFrame("TIT2", "B", false)) + mpeg,
         QStringLiteral("A : B")},
        {"titleonly.mp3", Id3v2(TextFrame("TIT2", "Only Title", false)) + mpeg, QStringLiteral(" : Only Title")},
        {"artistonly.mp3", Id3v2(TextFrame("TPE1", "Only Artist", false)) + mpeg, QStringLiteral("Only Artist : ")},
        {"neither.mp3", Id3v2(TextFrame("TALB", "Album", false)) + mpeg, QStringLiteral(" : ")},
        {"utf16.mp3",
         Id3v2(TextFrame("TPE1", QStringLiteral("歌手"), true) + TextFrame("TIT2", QStringLiteral("曲名 ♪"), true)) + mpeg,
         QStringLiteral("歌手 : 曲名 ♪")},
        // No ID3v2 tag: an ID3v1 tag at the end does not count.
        {"v1only.mp3", mpeg + Id3v1("Old Title", "Old Artist"), QStringLiteral("v1only.mp3")},
        {"bare.mp3", mpeg, QStringLiteral("bare.mp3")},
        {"empty.mp3", QByteArray(), QStringLiteral("empty.mp3")},
        {"garbage.mp3", QByteArray(5000, '\x5A'), QStringLiteral("garbage.mp3")},
    };
    for (const TCase& c : cases) {
        const QString path = dir.Write(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(GetSoundTitle(path), c.expected) << c.name;
    }
    // Without a tag GetID3Title returns an empty string; the file-name fallback belongs to
    // GetSoundTitle alone.
    EXPECT_EQ(GetID3Title(dir.Path(QStringLiteral("bare.mp3"))), QString());
}

TEST(SoundTitleTest, UnreadableFilesShowTheirNames)
{
    TTempDir dir;
    const QByteArray m4a = ReadAll(Fixture("sweep_s44.m4a"));
    struct TCase {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"garbage.m4a", QByteArray(5000, '\x11')},
        {"empty.m4a", QByteArray()},
        {"cut.m4a", m4a.left(40)},
        {"mp3inside.m4a", ReadAll(Fixture("sweep_s44_cbr.mp3"))},
    };
    for (const TCase& c : cases) {
        const QString path = dir.Write(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(GetSoundTitle(path), QString::fromLatin1(c.name)) << c.name;
        EXPECT_EQ(GetMP4Title(path), QString()) << c.name;
    }
    // A file that does not exist also gives its name, whichever reader its extension picks.
    EXPECT_EQ(GetSoundTitle(dir.Path(QStringLiteral("missing.mp3"))), QStringLiteral("missing.mp3"));
    EXPECT_EQ(GetSoundTitle(dir.Path(QStringLiteral("missing.m4a"))), QStringLiteral("missing.m4a"));
}
