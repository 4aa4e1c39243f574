#pragma once
// In-memory INI file: the whole file is read at construction, edited in memory and written back by
// UpdateFile().  What the sheet and settings files rely on:
//  - lines end with CR LF when written; CR LF, LF and a lone CR all end a line when read;
//  - section and key names match without regard to case; names and values are trimmed of spaces and
//    control characters; lines beginning with ';' are comments;
//  - a file saved over keeps every line the program did not write, in its order; a key written anew
//    goes to the end of its section, a new section to the end of the file, and every section is
//    followed by one empty line;
//  - a file with a UTF-8, UTF-16LE or UTF-16BE byte-order mark is written back in that encoding; a
//    file without a mark is UTF-8 when it is valid UTF-8, else the legacy code page of the Windows
//    systems such sheets come from: Shift-JIS (CP932) when it decodes as that, else Windows-1252
//    (whose five unassigned bytes are kept as U+0081 .. U+009D, so any byte string round-trips); it
//    is written back in that code page, and only when a character written since cannot be held
//    there, as UTF-8 with a mark (which the reader honours); a new file is UTF-8 without a mark;
//  - the file is replaced atomically (temporary file in the same folder, flushed, renamed);
//  - no value or name written can begin a line of its own: control characters in them (a line
//    break) are written as U+FFFD.
// Reading never fails on content: unreadable text simply yields the caller's default.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <QHash>
#include <vector>

namespace vorn {

enum class TIniEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Cp932, Cp1252 };

class TMemIniFile {
public:
    // Reads the file when it exists; a missing file reads as empty.  Throws EFileError when the file
    // exists but cannot be read, or is larger than MaxFileSize.
    explicit TMemIniFile(const QString& fileName);
    // Parses text that is already in memory (the file name is where UpdateFile writes).
    TMemIniFile(const QString& fileName, const QByteArray& bytes);

    static constexpr qint64 MaxFileSize = 512ll * 1024 * 1024;

    const QString& FileName() const { return FFileName; }
    TIniEncoding Encoding() const { return FEncoding; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // The key names of a section, in file order (first occurrence of each).
    QStringList ReadSection(const QString& section) const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    int64_t ReadInt64(const QString& section, const QString& key, int64_t def) const;
    double ReadFloat(const QString& section, const QString& key, double def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteInt64(const QString& section, const QString& key, int64_t value);
    void WriteFloat(const QString& section, const QString& key, double value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // The whole text as it would be written (without the byte-order mark), lines joined by CR LF.
    QString Text() const;
    // The bytes UpdateFile writes: the mark of the file's encoding followed by the encoded text.
    QByteArray Bytes() const;
    // SHA-256 of Bytes(), worked out piece by piece: a large file is not composed into memory for it.
    QByteArray BytesHash() const;
    // False when the text holds a character the file's legacy code page cannot hold: Bytes() is then
    // UTF-8 with a mark.
    bool FitsEncoding() const;
    // Writes the file atomically; throws EFileError with the system's reason on failure, leaving the
    // previous file untouched.
    void UpdateFile() const;

    // Number conversions used by the Read functions, exposed for other readers of the same text.
    static std::optional<int64_t> ParseInt64(const QString& text);
    static std::optional<int32_t> ParseInt32(const QString& text);
    static std::optional<double> ParseFloat(const QString& text);
    static QString FormatFloat(double value);

private:
    struct TLine {
        QString raw;    // the line as read or written, without its line end
        QString key;    // trimmed key name when the line is a key line, else empty
        QString value;  // trimmed value of a key line
        bool isKey = false;
        // Empty lines in a row are kept as one entry with their number, so a file of millions of
        // them costs a few bytes, not a line record each.
        qint64 count = 1;
    };
    struct TSection {
        QString name;              // trimmed name; empty for the lines before the first header
        bool hasHeader = false;
        QString headerRaw;
        std::vector<TLine> lines;  // the lines after the header
        QHash<QString, size_t> keyIndex;  // lower-cased key -> first line with it
    };

    void Parse(const QByteArray& bytes);
    // The text of Text() in pieces of about a megabyte (a line is never split), in order.
    void EachTextPiece(const std::function<void(const QString&)>& piece) const;
    // The bytes of Bytes() in pieces, in order.
    void EachBytesPiece(const std::function<void(QByteArrayView)>& piece) const;
    void AddLine(const QString& line);
    const TLine* FindLine(const QString& section, const QString& key) const;
    TSection& SectionForWrite(const QString& section);

    QString FFileName;
    TIniEncoding FEncoding = TIniEncoding::Utf8;
    std::vector<TSection> FSections;
    QHash<QString, size_t> FSectionIndex;  // lower-cased name -> first section with it
};

}  // namespace vorn
