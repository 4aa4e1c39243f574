#include "MemIniFile.h"

#include "AtomicFile.h"
#include "Errors.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <iterator>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorn {

namespace {

// Windows-1252's bytes 0x80 .. 0x9F; the five it leaves unassigned map to the C1 control of the same
// number, as Windows itself decodes them, so every byte string survives a round trip.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString DecodeCp1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return text;
}

std::optional<QByteArray> EncodeCp1252(const QString& text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out[i] = static_cast<char>(u);
            continue;
        }
        const char16_t* hit = std::find(std::begin(Cp1252High), std::end(Cp1252High), u);
        if (hit == std::end(Cp1252High))
            return std::nullopt;
        out[i] = static_cast<char>(0x80 + (hit - std::begin(Cp1252High)));
    }
    return out;
}

// Converts between glibc's CP932 (Microsoft's Shift-JIS, as Japanese Windows writes it) and UTF-8,
// strictly: nullopt at the first byte or character the other side cannot hold.
std::optional<QByteArray> Iconv(const char* to, const char* from, const QByteArray& in)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out;
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = out.data() + done;
        size_t dstLeft = static_cast<size_t>(out.size()) - done;
        const size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = static_cast<size_t>(dst - out.data());
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ or EINVAL (a sequence cut short at the end)
        break;
    }
    ::iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(done));
    return out;
}

// Spaces and control characters around lines, names and values are ignored.
QString TrimControl(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    if (b == 0 && e == s.size())
        return s;
    return s.mid(b, e - b);
}

bool IsBlank(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

QString DecimalSeparator()
{
    return QLocale().decimalPoint();  // the system locale unless the program set another
}

std::optional<uint64_t> ParseDigits(QStringView digits, int base, uint64_t limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    uint64_t v = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        int d;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else
            return std::nullopt;
        if (v > (limit - d) / base)
            return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// Integer text: optional sign, then decimal digits, or hexadecimal digits after "$" or "0x".
// Hexadecimal may use the whole unsigned range of the type (it is a bit pattern); decimal must fit.
template <typename T>
std::optional<T> ParseIntegerText(const QString& text)
{
    using U = std::make_unsigned_t<T>;
    const QString trimmed = TrimControl(text);
    QStringView s(trimmed);
    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(u'$')) {
        base = 16;
        s = s.mid(1);
    } else if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        s = s.mid(2);
    }
    const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
    const uint64_t limit = base == 16 ? static_cast<uint64_t>(std::numeric_limits<U>::max())
                                      : (negative ? maxPositive + 1 : maxPositive);
    const auto v = ParseDigits(s, base, limit);
    if (!v)
        return std::nullopt;
    const U bits = static_cast<U>(*v);
    const U result = negative ? static_cast<U>(U(0) - bits) : bits;
    return static_cast<T>(result);
}

// The number of UTF-16 units Text() gives for these sections, counted without composing it.
template <class TSections>
qsizetype TextSize(const TSections& sections)
{
    qsizetype size = 0;
    for (const auto& sec : sections) {
        if (sec.hasHeader)
            size += sec.headerRaw.size() + 2;
        for (const auto& l : sec.lines)
            size += (l.raw.size() + 2) * l.count;
        if (sec.hasHeader && (sec.lines.empty() || !IsBlank(sec.lines.back().raw)))
            size += 2;
    }
    return size;
}

}  // namespace

TMemIniFile::TMemIniFile(const QString& fileName) : FFileName(fileName)
{
    QByteArray bytes;
    ReadWholeFile(fileName, bytes, MaxFileSize);
    Parse(bytes);
}

TMemIniFile::TMemIniFile(const QString& fileName, const QByteArray& bytes) : FFileName(fileName)
{
    Parse(bytes);
}

void TMemIniFile::Parse(const QByteArray& bytes)
{
    FSections.clear();
    FSectionIndex.clear();
    FSections.push_back(TSection{});  // lines before the first header

    QString text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        FEncoding = TIniEncoding::Utf8Bom;
        text = QString::fromUtf8(bytes.constData() + 3, n - 3);
    } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        FEncoding = little ? TIniEncoding::Utf16LE : TIniEncoding::Utf16BE;
        const qsizetype units = (n - 2) / 2;  // a trailing odd byte is dropped
        text.resize(units);
        QChar* out = text.data();
        for (qsizetype i = 0; i < units; ++i) {
            const unsigned char lo = b[2 + 2 * i + (little ? 0 : 1)];
            const unsigned char hi = b[2 + 2 * i + (little ? 1 : 0)];
            out[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
        }
    } else {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8(bytes);
        FEncoding = TIniEncoding::Utf8;
        if (utf8.hasError()) {
            // Not UTF-8: a sheet from a Windows system, read in the code page it was written in.
            // CP932 only where its bytes come back unchanged: some characters have two codes in it
            // (NEC's and IBM's rows), and a file that would be rewritten with the other code is read
            // as Windows-1252, which keeps every byte.
            const auto fromCp932 = Iconv("UTF-8", "CP932", bytes);
            if (fromCp932 && Iconv("CP932", "UTF-8", *fromCp932) == bytes) {
                FEncoding = TIniEncoding::Cp932;
                text = QString::fromUtf8(*fromCp932);
            } else {
                FEncoding = TIniEncoding::Cp1252;
                text = DecodeCp1252(bytes);
            }
        }
    }

    qsizetype start = 0;
    const qsizetype len = text.size();
    const QChar* p = text.constData();
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = p[i].unicode();
        if (c == u'\r' || c == u'\n') {
            std::vector<TLine>& lines = FSections.back().lines;
            if (i == start && !lines.empty() && lines.back().raw.isEmpty())
                ++lines.back().count;  // what AddLine does with it, without a string per line
            else
                AddLine(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < len && p[i + 1].unicode() == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < len)
        AddLine(text.mid(start));
}

void TMemIniFile::AddLine(const QString& line)
{
    const QString t = TrimControl(line);
    if (t.size() >= 2 && t.front() == u'[' && t.back() == u']') {
        TSection sec;
        sec.name = TrimControl(t.mid(1, t.size() - 2));
        sec.hasHeader = true;
        sec.headerRaw = line;
        FSections.push_back(std::move(sec));
        const QString lower = FSections.back().name.toLower();
        if (!FSectionIndex.contains(lower))
            FSectionIndex.insert(lower, FSections.size() - 1);
        return;
    }
    TSection& sec = FSections.back();
    if (line.isEmpty() && !sec.lines.empty() && sec.lines.back().raw.isEmpty()) {
        ++sec.lines.back().count;
        return;
    }
    TLine l;
    l.raw = line;
    if (!t.isEmpty() && t.front() != u';') {
        const qsizetype eq = t.indexOf(u'=');
        if (eq > 0) {
            l.key = TrimControl(t.left(eq));
            if (!l.key.isEmpty()) {
                l.isKey = true;
                l.value = TrimControl(t.mid(eq + 1));
                const QString lower = l.key.toLower();
                if (!sec.keyIndex.contains(lower))
                    sec.keyIndex.insert(lower, sec.lines.size());
            }
        }
    }
    sec.lines.push_back(std::move(l));
}

bool TMemIniFile::SectionExists(const QString& section) const
{
    return FSectionIndex.contains(TrimControl(section).toLower());
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindLine(section, key) != nullptr;
}

QStringList TMemIniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    const auto it = FSectionIndex.constFind(TrimControl(section).toLower());
    if (it == FSectionIndex.cend())
        return keys;
    const TSection& sec = FSections[*it];
    for (size_t i = 0; i < sec.lines.size(); ++i) {
        const TLine& l = sec.lines[i];
        if (l.isKey && sec.keyIndex.value(l.key.toLower()) == i)
            keys.push_back(l.key);
    }
    return keys;
}

const TMemIniFile::TLine* TMemIniFile::FindLine(const QString& section, const QString& key) const
{
    const auto it = FSectionIndex.constFind(TrimControl(section).toLower());
    if (it == FSectionIndex.cend())
        return nullptr;
    const TSection& sec = FSections[*it];
    const auto k = sec.keyIndex.constFind(TrimControl(key).toLower());
    if (k == sec.keyIndex.cend())
        return nullptr;
    return &sec.lines[*k];
}

QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const TLine* l = FindLine(section, key);
    return l ? l->value : def;
}

int32_t TMemIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const
{
    const TLine* l = FindLine(section, key);
    if (!l)
        return def;
    return ParseInt32(l->value).value_or(def);
}

int64_t TMemIniFile::ReadInt64(const QString& section, const QString& key, int64_t def) const
{
    const TLine* l = FindLine(section, key);
    if (!l)
        return def;
    return ParseInt64(l->value).value_or(def);
}

double TMemIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const TLine* l = FindLine(section, key);
    if (!l)
        return def;
    return ParseFloat(l->value).value_or(def);
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

TMemIniFile::TSection& TMemIniFile::SectionForWrite(const QString& section)
{
    const QString name = TrimControl(section);
    const QString lower = name.toLower();
    const auto it = FSectionIndex.constFind(lower);
    if (it != FSectionIndex.cend())
        return FSections[*it];
    TSection sec;
    sec.name = name;
    sec.hasHeader = true;
    sec.headerRaw = QLatin1Char('[') + name + QLatin1Char(']');
    FSections.push_back(std::move(sec));
    FSectionIndex.insert(lower, FSections.size() - 1);
    return FSections.back();
}

namespace {

// A value or name written must stay on its line: a line break in it would begin a line (or a section)
// of its own.  Control characters are replaced; the text is otherwise kept.
QString OneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 && c.unicode() != u'\t')
            c = QChar(0xFFFD);
    return out;
}

}  // namespace

void TMemIniFile::WriteString(const QString& section, const QString& rawKey, const QString& rawValue)
{
    TSection& sec = SectionForWrite(OneLine(section));
    const QString key = OneLine(rawKey);
    const QString value = OneLine(rawValue);
    const QString name = TrimControl(key);
    const QString lower = name.toLower();
    TLine line;
    line.key = name;
    line.value = TrimControl(value);
    line.isKey = true;
    line.raw = name + QLatin1Char('=') + value;
    const auto it = sec.keyIndex.constFind(lower);
    if (it != sec.keyIndex.cend()) {
        sec.lines[*it] = std::move(line);
        return;
    }
    // A new key goes after the last non-empty line of its section, so the section keeps its
    // trailing empty line.  Only empty lines move, so no key index changes.
    size_t pos = sec.lines.size();
    while (pos > 0 && IsBlank(sec.lines[pos - 1].raw))
        --pos;
    sec.lines.insert(sec.lines.begin() + static_cast<std::ptrdiff_t>(pos), std::move(line));
    sec.keyIndex.insert(lower, pos);
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteInt64(const QString& section, const QString& key, int64_t value)
{
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, FormatFloat(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::EachTextPiece(const std::function<void(const QString&)>& piece) const
{
    // Pieces, not one string: a file of millions of lines would otherwise be held whole in UTF-16
    // beside its encoded bytes.  A piece ends only after a line end, so no surrogate pair is split.
    constexpr qsizetype PieceSize = 1 << 20;
    QString out;
    const QLatin1StringView eol("\r\n");
    const auto flush = [&] {
        if (out.size() >= PieceSize) {
            piece(out);
            out.clear();
        }
    };
    for (const TSection& sec : FSections) {
        if (sec.hasHeader) {
            out += sec.headerRaw;
            out += eol;
            flush();
        }
        for (const TLine& l : sec.lines) {
            for (qint64 k = 0; k < l.count; ++k) {
                out += l.raw;
                out += eol;
                flush();
            }
        }
        if (sec.hasHeader && (sec.lines.empty() || !IsBlank(sec.lines.back().raw)))
            out += eol;
    }
    if (!out.isEmpty())
        piece(out);
}

QString TMemIniFile::Text() const
{
    QString text;
    text.reserve(TextSize(FSections));
    EachTextPiece([&](const QString& piece) { text += piece; });
    return text;
}

bool TMemIniFile::FitsEncoding() const
{
    const QString text = Text();
    if (FEncoding == TIniEncoding::Cp932)
        return Iconv("CP932", "UTF-8", text.toUtf8()).has_value();
    if (FEncoding == TIniEncoding::Cp1252)
        return EncodeCp1252(text).has_value();
    return true;
}

void TMemIniFile::EachBytesPiece(const std::function<void(QByteArrayView)>& piece) const
{
    switch (FEncoding) {
    case TIniEncoding::Cp932:
    case TIniEncoding::Cp1252: {
        // Whether the code page holds every character is known only at the end: composed whole.
        const QString text = Text();
        const auto legacy = FEncoding == TIniEncoding::Cp932 ? Iconv("CP932", "UTF-8", text.toUtf8()) : EncodeCp1252(text);
        if (legacy) {
            piece(*legacy);
            return;
        }
        // A character the code page cannot hold: the whole file as UTF-8 with a mark, which every
        // reader of ours takes as UTF-8, rather than a '?' in a path.
        piece(QByteArrayView("\xEF\xBB\xBF", 3));
        piece(text.toUtf8());
        return;
    }
    case TIniEncoding::Utf8:
    case TIniEncoding::Utf8Bom:
        if (FEncoding == TIniEncoding::Utf8Bom)
            piece(QByteArrayView("\xEF\xBB\xBF", 3));
        EachTextPiece([&](const QString& text) { piece(text.toUtf8()); });
        return;
    case TIniEncoding::Utf16LE:
    case TIniEncoding::Utf16BE: {
        const bool little = FEncoding == TIniEncoding::Utf16LE;
        piece(little ? QByteArrayView("\xFF\xFE", 2) : QByteArrayView("\xFE\xFF", 2));
        EachTextPiece([&](const QString& text) {
            QByteArray out;
            out.resize(text.size() * 2);
            char* o = out.data();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t u = text.at(i).unicode();
                o[2 * i + (little ? 0 : 1)] = static_cast<char>(u & 0xFF);
                o[2 * i + (little ? 1 : 0)] = static_cast<char>(u >> 8);
            }
            piece(out);
        });
        return;
    }
    }
}

QByteArray TMemIniFile::Bytes() const
{
    // Reserved at once: a large file grown step by step holds its old and new copy at each step.
    // Exact for text in one byte per unit, a lower bound otherwise.
    QByteArray out;
    const bool utf16 = FEncoding == TIniEncoding::Utf16LE || FEncoding == TIniEncoding::Utf16BE;
    out.reserve(utf16 ? 2 + 2 * TextSize(FSections) : 3 + TextSize(FSections));
    EachBytesPiece([&](QByteArrayView piece) { out += piece; });
    return out;
}

QByteArray TMemIniFile::BytesHash() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    EachBytesPiece([&](QByteArrayView piece) { hash.addData(piece); });
    return hash.result();
}

void TMemIniFile::UpdateFile() const
{
    WriteFileAtomically(FFileName, Bytes());
}

std::optional<int64_t> TMemIniFile::ParseInt64(const QString& text)
{
    return ParseIntegerText<int64_t>(text);
}

std::optional<int32_t> TMemIniFile::ParseInt32(const QString& text)
{
    return ParseIntegerText<int32_t>(text);
}

std::optional<double> TMemIniFile::ParseFloat(const QString& text)
{
    // Decimal text with the locale's decimal separator and an optional exponent; no group
    // separators, no infinities, no NaN.  std::from_chars does not depend on the C locale.
    const QString sep = DecimalSeparator();
    QString t = TrimControl(text);
    if (t.isEmpty() || t.size() > 400)
        return std::nullopt;
    if (sep != QLatin1String(".")) {
        if (t.contains(u'.'))
            return std::nullopt;
        t.replace(sep, QStringLiteral("."));
    }
    std::string s;
    s.reserve(t.size());
    for (QChar c : t) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        s.push_back(static_cast<char>(c.unicode()));
    }
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const size_t mantissa = i;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
    }
    if (i != s.size())
        return std::nullopt;
    double v = 0;
    const char* first = s.data() + mantissa;
    const auto res = std::from_chars(first, s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return s[0] == '-' ? -v : v;
}

QString TMemIniFile::FormatFloat(double value)
{
    // General format, at most 15 significant digits: 0.8f widened prints 0.800000011920929, 1240.0
    // prints 1240.  std::to_chars does not depend on the C locale.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    QString s = QString::fromLatin1(buf, res.ptr - buf);
    const QString sep = DecimalSeparator();
    if (sep != QLatin1String("."))
        s.replace(u'.', sep);
    return s;
}

}  // namespace vorn
