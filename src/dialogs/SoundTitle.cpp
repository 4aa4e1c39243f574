#include "SoundTitle.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

namespace vorn {

namespace {

const QString TitleSeparator = QStringLiteral(" : ");

QString FromTagLib(const TagLib::String& s)
{
    return QString::fromUtf8(s.toCString(true));
}

QString FrameText(const TagLib::ID3v2::Tag& tag, const char* frameId)
{
    const TagLib::ID3v2::FrameList& frames = tag.frameList(frameId);
    if (frames.isEmpty())
        return {};
    return FromTagLib(frames.front()->toString());
}

QString ItemText(const TagLib::MP4::Tag& tag, const TagLib::String& name)
{
    if (!tag.contains(name))
        return {};
    return FromTagLib(tag.item(name).toStringList().toString(", "));
}

// The extension of the file name part, dot included, in lower case; empty when there is none.  A dot
// in a folder name is no extension.
QString LowerExtension(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

}  // namespace

QString GetID3Title(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // Only the tag is wanted: the audio properties are not read.
    TagLib::MPEG::File file(path.constData(), false);
    if (!file.isOpen() || !file.hasID3v2Tag())
        return {};
    const TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    if (!tag)
        return {};
    return FrameText(*tag, "TPE1") + TitleSeparator + FrameText(*tag, "TIT2");
}

QString GetMP4Title(const QString& fileName)
{
    try {
        const QByteArray path = QFile::encodeName(fileName);
        TagLib::MP4::File file(path.constData(), false);
        if (!file.isOpen() || !file.isValid())
            return {};
        const TagLib::MP4::Tag* tag = file.tag();
        // The item names begin with the byte A9; a UTF-8 literal "©" would be two bytes.
        const TagLib::String artist("\xA9" "ART", TagLib::String::Latin1);
        const TagLib::String title("\xA9" "nam", TagLib::String::Latin1);
        const QString a = tag ? ItemText(*tag, artist) : QString();
        const QString t = tag ? ItemText(*tag, title) : QString();
        return a + TitleSeparator + t;
    } catch (...) {
        return {};
    }
}

QString GetSoundTitle(const QString& fileName)
{
    QString result;
    const QString ext = LowerExtension(fileName);
    if (ext == QLatin1String(".mp3"))
        result = GetID3Title(fileName);
    else if (ext == QLatin1String(".m4a"))
        result = GetMP4Title(fileName);
    if (result.isEmpty())
        result = QFileInfo(fileName).fileName();
    return result;
}

}  // namespace vorn
