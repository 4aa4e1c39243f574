#include "RemoteRec.h"

#include "platform/MemIniFile.h"

namespace vorn {

TRemoteRec RemoteRec;

namespace {

const QString Section = QStringLiteral("Remote");

}  // namespace

void ResetRemoteRec()
{
    RemoteRec = TRemoteRec{};
}

void ValidateRemoteRec()
{
    TRemoteRec& r = RemoteRec;
    // A port that cannot exist turns OSC off rather than listening somewhere the user did not ask for.
    if (r.OscPort < 0 || r.OscPort > 65535)
        r.OscPort = 0;
    r.OscHost = r.OscHost.trimmed();
    if (r.OscHost.isEmpty())
        r.OscHost = TRemoteRec{}.OscHost;
    r.MidiIn = r.MidiIn.trimmed();
}

void ReadRemoteSection(const TMemIniFile& ini)
{
    ResetRemoteRec();
    TRemoteRec& r = RemoteRec;
    r.OscPort = ini.ReadInteger(Section, QStringLiteral("OscPort"), r.OscPort);
    r.OscHost = ini.ReadString(Section, QStringLiteral("OscHost"), r.OscHost);
    r.MidiIn = ini.ReadString(Section, QStringLiteral("MidiIn"), r.MidiIn);
    r.GlobalKeys = ini.ReadInteger(Section, QStringLiteral("GlobalKeys"), r.GlobalKeys ? 1 : 0) != 0;
    ValidateRemoteRec();
}

void WriteRemoteSection(TMemIniFile& ini)
{
    ValidateRemoteRec();
    const TRemoteRec& r = RemoteRec;
    // A board that never used a remote trigger keeps a settings file without the section; once it is
    // there it is kept up to date, also back at the defaults.
    const TRemoteRec defaults;
    if (!ini.SectionExists(Section) && r.OscPort == defaults.OscPort && r.OscHost == defaults.OscHost &&
        r.MidiIn == defaults.MidiIn && r.GlobalKeys == defaults.GlobalKeys)
        return;
    ini.WriteInteger(Section, QStringLiteral("OscPort"), r.OscPort);
    ini.WriteString(Section, QStringLiteral("OscHost"), r.OscHost);
    ini.WriteString(Section, QStringLiteral("MidiIn"), r.MidiIn);
    ini.WriteInteger(Section, QStringLiteral("GlobalKeys"), r.GlobalKeys ? 1 : 0);
}

}  // namespace vorn
