/*
 * Keeps the program-wide settings in two globals and moves them to and from the settings file.
 * LoadSetup resets both records, reads the "Setup", "Audio" and "Remote" sections, and clamps the
 * values. It then remembers in LoadedSetupBytes what a save of exactly those settings would write.
 * SaveSetup composes the current settings over the bytes the guarded file last read, and tells the
 * write whether they differ from that remembered result. SetSetupFileName drops both the guarded
 * file and the remembered bytes, so the next LoadSetup starts fresh.
 */
#include "SetupRec.h"

#include "dialogs/RemoteRec.h"
#include "model/FileLocations.h"
#include "model/SoundList.h"
#include "platform/GuardedFile.h"
#include "platform/MemIniFile.h"

#include <QFileInfo>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vorn {

TSetupRec SetupRec;
TAudioSetupRec AudioSetupRec;

namespace {

const QString Section = QStringLiteral("Setup");
const QString AudioSection = QStringLiteral("Audio");
// Empty selects the default path next to the program's data; set only by SetSetupFileName.
QString OverriddenFileName;

// The settings file as the board read it: written back only over what was read (GuardedFile.h).
std::unique_ptr<TGuardedFile>& SetupFile()
{
    static std::unique_ptr<TGuardedFile> file;
    return file;
}
// What a save of the settings as loaded writes: anything else is a change of the board's own.
QByteArray LoadedSetupBytes;

TGuardedFile& CurrentSetupFile()
{
    auto& file = SetupFile();
    // The guard is rebuilt whenever the resolved settings path differs from the one it was made
    // for, so it never guards a file under a stale name.
    if (!file || file->Path() != QFileInfo(SetupFileName()).absoluteFilePath())
        file = std::make_unique<TGuardedFile>(SetupFileName());
    return *file;
}

QByteArray ComposeSetup(const QString& fileName, const QByteArray& base)
{
    // Composing clamps SetupRec and AudioSetupRec in place, so both LoadSetup and SaveSetup leave
    // the records valid.
    ValidateSetupRec();
    TMemIniFile ini(fileName, base);
    ini.WriteInteger(Section, QStringLiteral("PlayerMax"), SetupRec.PlayerMax);
    ini.WriteInteger(Section, QStringLiteral("FadeCount"), SetupRec.FadeCount);
    ini.WriteInteger(Section, QStringLiteral("StopStyle"), SetupRec.StopStyle);
    ini.WriteFloat(Section, QStringLiteral("Width"), SetupRec.Width);
    ini.WriteFloat(Section, QStringLiteral("Height"), SetupRec.Height);
    TAudioSetupRec& a = AudioSetupRec;
    a.BufferFrames = ValidBufferFrames(a.BufferFrames);
    const TAudioSetupRec defaults;
    // An "Audio" section already in the base is rewritten even when back at the defaults, so a
    // device choice that was reset is stored.
    if (ini.SectionExists(AudioSection) || a.OutputDevice != defaults.OutputDevice ||
        a.PreviewDevice != defaults.PreviewDevice || a.BufferFrames != defaults.BufferFrames) {
        ini.WriteString(AudioSection, QStringLiteral("OutputDevice"), a.OutputDevice);
        ini.WriteString(AudioSection, QStringLiteral("PreviewDevice"), a.PreviewDevice);
        ini.WriteInteger(AudioSection, QStringLiteral("BufferFrames"), a.BufferFrames);
    }
    WriteRemoteSection(ini);
    return ini.Bytes();
}

QSizeF PrimaryScreenSize()
{
    // Without a GUI application there is no screen to ask; the empty size makes ValidateSetupRec
    // skip the upper bound.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QSizeF(screen->size()) : QSizeF();
}

TScreenSizeProvider& ScreenSizeProvider()
{
    static TScreenSizeProvider provider = PrimaryScreenSize;
    return provider;
}

}  // namespace

void SetScreenSizeProvider(TScreenSizeProvider provider)
{
    // A null provider restores the primary-screen default instead of leaving an empty function to
    // be called.
    ScreenSizeProvider() = provider ? std::move(provider) : TScreenSizeProvider(PrimaryScreenSize);
}

QString SetupFileName()
{
    return OverriddenFileName.isEmpty() ? DataFilePath(QStringLiteral(".ini")) : OverriddenFileName;
}

void SetSetupFileName(const QString& fileName)
{
    OverriddenFileName = fileName;
    SetupFile().reset();
    LoadedSetupBytes.clear();
}

void ResetSetupRec()
{
    SetupRec = TSetupRec{};
    AudioSetupRec = TAudioSetupRec{};
}

int32_t ValidBufferFrames(int32_t frames)
{
    int32_t best = 64;
    // The strict < keeps the smaller candidate on a tie. Examples: 96 gives 64; 3000 gives 2048
    // (952 away, against 1096 for 4096). The 64-bit difference cannot overflow even for INT32_MIN.
    for (int32_t p = 64; p <= 4096; p *= 2) {
        const int64_t distance = std::abs(static_cast<int64_t>(frames) - p);
        if (distance < std::abs(static_cast<int64_t>(frames) - best))
            best = p;
    }
    return best;
}

void ValidateSetupRec()
{
    TSetupRec& r = SetupRec;
    r.PlayerMax = std::clamp(r.PlayerMax, 1, 64);
    r.FadeCount = std::clamp(r.FadeCount, 1, 1000);
    r.StopStyle = std::clamp(r.StopStyle, 0, 1);
    // Example: on a 1920x1080 screen a Width of 3000 becomes 1920 and a Height of 300 becomes 400.
    const QSizeF screen = ScreenSizeProvider()();
    const bool known = screen.width() > 0 && screen.height() > 0;
    // Compared in double precision; the upper bound comes after the lower one, so it wins.  A NaN
    // size (only from a hand-edited file) is treated as too small.
    double w = r.Width;
    double h = r.Height;
    if (!(w >= 640.0))
        w = 640.0;
    if (known && w > screen.width())
        w = screen.width();
    if (!(h >= 400.0))
        h = 400.0;
    if (known && h > screen.height())
        h = screen.height();
    r.Width = static_cast<float>(w);
    r.Height = static_cast<float>(h);
}

void LoadSetup()
{
    ResetSetupRec();
    TGuardedFile& file = CurrentSetupFile();
    QByteArray bytes;
    try {
        file.Load(bytes, MaxSheetFileSize);
    } catch (...) {
        // What a save of the defaults would write: the file is not written over unless they change.
        ValidateSetupRec();
        // Composed over an empty base, the remembered bytes are the defaults alone, so an
        // unchanged save of a file that failed to load is not a change.
        LoadedSetupBytes = ComposeSetup(file.Path(), QByteArray());
        throw;
    }
    const TMemIniFile ini(file.Path(), bytes);
    TSetupRec& r = SetupRec;
    r.PlayerMax = ini.ReadInteger(Section, QStringLiteral("PlayerMax"), r.PlayerMax);
    r.FadeCount = ini.ReadInteger(Section, QStringLiteral("FadeCount"), r.FadeCount);
    r.StopStyle = ini.ReadInteger(Section, QStringLiteral("StopStyle"), r.StopStyle);
    r.Width = static_cast<float>(ini.ReadFloat(Section, QStringLiteral("Width"), r.Width));
    r.Height = static_cast<float>(ini.ReadFloat(Section, QStringLiteral("Height"), r.Height));
    ValidateSetupRec();
    TAudioSetupRec& a = AudioSetupRec;
    a.OutputDevice = ini.ReadString(AudioSection, QStringLiteral("OutputDevice"), a.OutputDevice);
    a.PreviewDevice = ini.ReadString(AudioSection, QStringLiteral("PreviewDevice"), a.PreviewDevice);
    // A stored size that is not a power of two is moved to the nearest valid one, not rejected.
    a.BufferFrames = ValidBufferFrames(ini.ReadInteger(AudioSection, QStringLiteral("BufferFrames"), a.BufferFrames));
    ReadRemoteSection(ini);
    // Composed from the bytes just read, so clamping or normalizing the file's own values does not
    // count as a change at the next save.
    LoadedSetupBytes = ComposeSetup(file.Path(), bytes);
}

QString SaveSetup()
{
    TGuardedFile& file = CurrentSetupFile();
    const QByteArray bytes = ComposeSetup(file.Path(), file.Base());
    // The flag tells the guarded write whether these bytes differ from the ones the loaded
    // settings would produce.
    return GuardedWriteNotice(file.Path(), file.Write(bytes, bytes != LoadedSetupBytes, FallbackFolders()));
}

}  // namespace vorn
