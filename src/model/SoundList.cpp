#include "SoundList.h"

#include "KeyTable.h"
#include "PlayerTable.h"
#include "platform/Errors.h"
#include "platform/MemIniFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace vorn {

namespace {

// What the last load or save saw for each slot: the list and range as the table held them, and the
// paths and range the file holds for it (missing files included).  A slot whose list still equals
// `loaded` is written with `stored`, and while its range also still equals the loaded one, with the
// file's range: validation clears the range of a player whose file is missing, and a start without
// the sound drive must not erase the sheet's cues.
struct TStoredList {
    QStringList loaded;
    QStringList stored;
    TMediaTime loadedStart = -1;
    TMediaTime loadedEnd = -1;
    TMediaTime storedStart = -1;
    TMediaTime storedEnd = -1;
};
std::array<TStoredList, PlayerTableSize> StoredLists;
std::array<QList<TSoundFileNote>, PlayerTableSize> Notes;

QString SectionName(int index)
{
    return QStringLiteral("Player%1").arg(index, 2, 10, QLatin1Char('0'));
}

bool SoundFileExists(const QString& path)
{
    // A NUL can never be part of a real path (the file system would see a shorter one).
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// The "FileName<j>" paths of a section for 0 <= j < count, in index order.  The section's own keys
// are walked rather than the claimed count, so a huge or hostile count costs nothing.
QStringList ReadFileNames(const TMemIniFile& ini, const QString& section, int32_t count)
{
    std::vector<std::pair<int32_t, QString>> found;
    if (count <= 0)
        return {};
    const QLatin1StringView prefix("filename");
    for (const QString& key : ini.ReadSection(section)) {
        if (key.size() <= prefix.size() || !key.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QStringView digits = QStringView(key).mid(prefix.size());
        // The number is written in decimal without leading zeros; other spellings are other keys.
        if (digits.size() > 1 && digits.front() == u'0')
            continue;
        if (digits.size() > 10)
            continue;
        bool allDigits = true;
        for (QChar c : digits)
            allDigits = allDigits && c >= u'0' && c <= u'9';
        if (!allDigits)
            continue;
        const qint64 j = digits.toLongLong();
        if (j >= count)
            continue;
        found.emplace_back(static_cast<int32_t>(j), ini.ReadString(section, key, QString()));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    names.reserve(static_cast<qsizetype>(found.size()));
    for (auto& f : found)
        names.push_back(std::move(f.second));
    return names;
}

// The range rules of a player record applied to a range for a list of `count` files.
void ValidateRange(qsizetype count, TMediaTime& start, TMediaTime& end)
{
    if (count != 1) {
        start = -1;
        end = -1;
        return;
    }
    if (start < 0)
        start = -1;
    if (end < 0)
        end = -1;
    if (start != -1 && end != -1 && end < start)
        std::swap(start, end);
}

QString SheetFolder(const TMemIniFile& ini)
{
    return ini.FileName().isEmpty() ? QString() : QFileInfo(ini.FileName()).absolutePath();
}

TAlphaColor ReadColor(const TMemIniFile& ini, const QString& section)
{
    const QString text = ini.ReadString(section, QStringLiteral("Color"), QString());
    // The text is read as "$" + text: bare hexadecimal digits, no prefix of its own, no sign.
    if (text.isEmpty() || text.front() == u'-' || text.front() == u'+' || text.front() == u'$' ||
        text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return 0xFFFFFFFF;
    const auto v = TMemIniFile::ParseInt64(QLatin1Char('$') + text);
    return v ? static_cast<TAlphaColor>(static_cast<uint64_t>(*v) & 0xFFFFFFFFu) : 0xFFFFFFFF;
}

}  // namespace

namespace {

bool HasControlCharacter(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

}  // namespace

void RefuseControlCharacterNames(const QStringList& files)
{
    for (const QString& f : files) {
        if (!HasControlCharacter(f))
            continue;
        QString shown;
        for (QChar c : f)
            shown += c.unicode() < 0x20 || c.unicode() == 0x7F ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
        throw EFileError(IsJapaneseUI()
                             ? QStringLiteral("改行などの制御文字を含むファイル名はシートに保存できないため、受け付けません: %1").arg(shown)
                             : QStringLiteral("A file name holding a line break or another control character cannot be "
                                              "stored in the sheet and was not taken: %1")
                                   .arg(shown));
    }
}

void ForgetStoredSoundLists()
{
    for (auto& s : StoredLists)
        s = TStoredList{};
    for (auto& n : Notes)
        n.clear();
}

QList<TSoundFileNote> SoundListNotes(int index)
{
    return index >= 0 && index < PlayerTableSize ? Notes[index] : QList<TSoundFileNote>();
}

bool SoundListKept(int index)
{
    return index >= 0 && index < PlayerTableSize && PlayerTable[index].FileName == StoredLists[index].loaded;
}

namespace {

// Looks for missing sound files under one folder for one load.  Each folder is listed at most once
// (one readdir, the names kept in memory), so a sheet of thousands of missing files under a folder
// of thousands of files costs hash lookups, not a stat per candidate; and the whole search stops
// after RelocateBudgetMs or RelocateMaxFolders listings (the files not found by then are reported
// missing, as any other), so no sheet holds the window back.
class TRelocator {
public:
    explicit TRelocator(const QString& sheetFolder) : FRoot(QDir::cleanPath(sheetFolder)) { FClock.start(); }

    QString Find(const QString& storedPath)
    {
        if (FRoot.isEmpty() || storedPath.isEmpty() || storedPath.contains(QChar(0)))
            return {};
        // A sheet written on another system may separate its names with backslashes.
        const QStringList names = QString(storedPath).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
        // Only the names after the last "." or ".." can form a part that stays inside the folder.
        qsizetype first = 0;
        for (qsizetype k = 0; k < names.size(); ++k)
            if (names[k] == QLatin1String(".") || names[k] == QLatin1String(".."))
                first = k + 1;
        first = std::max(first, names.size() - MaxRelocateDepth);
        for (qsizetype k = first; k < names.size(); ++k) {
            if (FClock.elapsed() > RelocateBudgetMs)
                return {};
            QString folder = FRoot;
            bool found = true;
            for (qsizetype n = k; found && n < names.size(); ++n) {
                const TEntry* e = Entry(folder, names[n]);
                const bool last = n + 1 == names.size();
                found = e && (last ? !e->isDir : e->isDir);
                folder += QLatin1Char('/') + names[n];
            }
            if (found)
                return folder;
        }
        return {};
    }

private:
    struct TEntry {
        bool isDir = false;
    };
    using TListing = QHash<QString, TEntry>;

    const TEntry* Entry(const QString& folder, const QString& name)
    {
        auto it = FListings.find(folder);
        if (it == FListings.end()) {
            if (FListings.size() >= RelocateMaxFolders)
                return nullptr;
            it = FListings.insert(folder, List(folder));
        }
        const auto e = it->constFind(name);
        return e == it->cend() ? nullptr : &*e;
    }

    static TListing List(const QString& folder)
    {
        TListing listing;
        const QByteArray path = QFile::encodeName(folder);
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return listing;
        while (const dirent* d = ::readdir(dir)) {
            const QString name = QFile::decodeName(d->d_name);
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            bool isDir = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
                // A link counts as what it leads to, as a path through it would.
                struct stat st {};
                if (::stat((path + '/' + d->d_name).constData(), &st) != 0)
                    continue;
                isDir = S_ISDIR(st.st_mode);
            }
            listing.insert(name, TEntry{isDir});
        }
        ::closedir(dir);
        return listing;
    }

    QString FRoot;
    QHash<QString, TListing> FListings;
    QElapsedTimer FClock;
};

}  // namespace

QString RelocateSoundFile(const QString& storedPath, const QString& sheetFolder)
{
    return TRelocator(sheetFolder).Find(storedPath);
}

void LoadSoundList(const QString& fileName)
{
    LoadSoundList(TMemIniFile(fileName));
}

void LoadSoundList(const TMemIniFile& ini)
{
    TRelocator relocator(SheetFolder(ini));
    for (int i = 0; i < PlayerTableSize; ++i) {
        TZAMBOPlayerRec& rec = PlayerTable[i];
        ResetPlayerRec(rec);
        const QString sec = SectionName(i);
        rec.Key = ini.ReadInteger(sec, QStringLiteral("Key"), rec.Key);
        const int32_t count = ini.ReadInteger(sec, QStringLiteral("FileCount"), 0);
        const QStringList all = ReadFileNames(ini, sec, count);
        QStringList stored;
        QList<TSoundFileNote> notes;
        for (const QString& path : all) {
            if (path.isEmpty())
                continue;
            if (SoundFileExists(path)) {
                stored.push_back(path);
                rec.FileName.push_back(path);
                continue;
            }
            const QString found = relocator.Find(path);
            notes.push_back(TSoundFileNote{path, found});
            stored.push_back(found.isEmpty() ? path : found);
            if (!found.isEmpty())
                rec.FileName.push_back(found);
        }
        if (!rec.FileName.isEmpty())
            rec.FileCurr = 0;
        rec.Volume = static_cast<float>(ini.ReadFloat(sec, QStringLiteral("Volume"), 0.8));
        rec.isFadeIn = ini.ReadBool(sec, QStringLiteral("isFadeIn"), false);
        rec.isFadeOut = ini.ReadBool(sec, QStringLiteral("isFadeOut"), false);
        rec.isSolo = ini.ReadBool(sec, QStringLiteral("isSolo"), false);
        rec.isRepeat = ini.ReadBool(sec, QStringLiteral("isRepeat"), false);
        rec.PosStart = ini.ReadInt64(sec, QStringLiteral("Start"), -1);
        rec.PosEnd = ini.ReadInt64(sec, QStringLiteral("End"), -1);
        rec.Color = ReadColor(ini, sec);
        // A value that is not a binding leaves the tile unbound; the sheet loads on.
        rec.Midi = ParseMidiBinding(ini.ReadString(sec, QStringLiteral("Midi"), QString())).value_or(TMidiBinding{});
        TMediaTime storedStart = rec.PosStart;
        TMediaTime storedEnd = rec.PosEnd;
        ValidateRange(stored.size(), storedStart, storedEnd);
        ValidatePlayerRec(i);
        StoredLists[i] = TStoredList{rec.FileName, stored, rec.PosStart, rec.PosEnd, storedStart, storedEnd};
        Notes[i] = std::move(notes);
    }
}

static_assert(std::tuple_size_v<decltype(TSoundListImage::Players)> == PlayerTableSize);

TSoundListImage TakeSoundListImage()
{
    TSoundListImage image;
    std::array<TStoredList, PlayerTableSize> written;
    for (int i = 0; i < PlayerTableSize; ++i) {
        ValidatePlayerRec(i);
        const TZAMBOPlayerRec& rec = PlayerTable[i];
        const TStoredList& kept = StoredLists[i];
        const bool listKept = rec.FileName == kept.loaded;
        // The file's range goes back with its list, unless the range itself was changed since.
        const bool rangeKept = listKept && rec.PosStart == kept.loadedStart && rec.PosEnd == kept.loadedEnd;
        TSoundListImage::TPlayer& p = image.Players[i];
        p.Key = rec.Key;
        p.FileName = listKept ? kept.stored : rec.FileName;
        p.Volume = rec.Volume;
        p.isFadeIn = rec.isFadeIn;
        p.isFadeOut = rec.isFadeOut;
        p.isSolo = rec.isSolo;
        p.isRepeat = rec.isRepeat;
        p.Start = rangeKept ? kept.storedStart : rec.PosStart;
        p.End = rangeKept ? kept.storedEnd : rec.PosEnd;
        p.Color = rec.Color;
        p.Midi = rec.Midi;
        written[i] = TStoredList{rec.FileName, p.FileName, rec.PosStart, rec.PosEnd, p.Start, p.End};
    }
    StoredLists = std::move(written);
    return image;
}

namespace {

void ComposeInto(TMemIniFile& ini, const TSoundListImage& image)
{
    for (int i = 0; i < PlayerTableSize; ++i) {
        const TSoundListImage::TPlayer& p = image.Players[i];
        const QString sec = SectionName(i);
        ini.WriteInteger(sec, QStringLiteral("Key"), p.Key);
        ini.WriteInteger(sec, QStringLiteral("FileCount"), static_cast<int32_t>(p.FileName.size()));
        // A name holding a line break never gets this far (it is refused where it comes in); the
        // ini layer makes sure even such a value cannot begin a line of its own.
        for (qsizetype j = 0; j < p.FileName.size(); ++j)
            ini.WriteString(sec, QStringLiteral("FileName%1").arg(j), p.FileName.at(j));
        ini.WriteFloat(sec, QStringLiteral("Volume"), static_cast<double>(p.Volume));
        ini.WriteBool(sec, QStringLiteral("isFadeIn"), p.isFadeIn);
        ini.WriteBool(sec, QStringLiteral("isFadeOut"), p.isFadeOut);
        ini.WriteBool(sec, QStringLiteral("isSolo"), p.isSolo);
        ini.WriteBool(sec, QStringLiteral("isRepeat"), p.isRepeat);
        ini.WriteInt64(sec, QStringLiteral("Start"), p.Start);
        ini.WriteInt64(sec, QStringLiteral("End"), p.End);
        ini.WriteString(sec, QStringLiteral("Color"), QStringLiteral("%1").arg(p.Color, 8, 16, QLatin1Char('0')).toUpper());
        // Written last and only where there is something to say, so a sheet without MIDI bindings
        // reads as it always did; a binding cleared since the file was read is emptied, not left.
        if (p.Midi.Bound() || ini.ValueExists(sec, QStringLiteral("Midi")))
            ini.WriteString(sec, QStringLiteral("Midi"), FormatMidiBinding(p.Midi));
    }
}

TMemIniFile ComposeSoundListIni(const QString& fileName, const TSoundListImage& image)
{
    TMemIniFile ini(fileName);
    ComposeInto(ini, image);
    return ini;
}

}  // namespace

void SaveSoundList(const QString& fileName)
{
    ComposeSoundListIni(fileName, TakeSoundListImage()).UpdateFile();
}

QByteArray ComposeSoundList(const QString& fileName, const TSoundListImage& image)
{
    return ComposeSoundListIni(fileName, image).Bytes();
}

QByteArray ComposeSoundList(const QString& fileName, const QByteArray& base, const TSoundListImage& image)
{
    TMemIniFile ini(fileName, base);
    ComposeInto(ini, image);
    return ini.Bytes();
}

void ComposeSoundList(TMemIniFile& ini, const TSoundListImage& image)
{
    ComposeInto(ini, image);
}

}  // namespace vorn
