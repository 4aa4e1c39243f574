#pragma once
// The settings of the triggers that come from outside the window (section "Remote" of the settings
// file, read and written with "Setup").  Every source is off by default.

#include <QString>

#include <cstdint>

namespace vorn {

class TMemIniFile;

struct TRemoteRec {
    int32_t OscPort = 0;                            // UDP port for OSC; 0 = off, else 1 .. 65535
    QString OscHost = QStringLiteral("127.0.0.1");  // the address OSC listens on, nothing else
    QString MidiIn;                                 // name, or part of it, of the MIDI input; empty = off
    bool GlobalKeys = false;                        // trigger keys also fire while another window has the focus
};

extern TRemoteRec RemoteRec;

void ResetRemoteRec();
// A port outside 0 .. 65535 is off; an empty address is the loopback address; the texts lose the
// spaces around them.
void ValidateRemoteRec();
// Read and written by LoadSetup and SaveSetup; a missing or unreadable key keeps its default.  The
// section is written once it exists or a setting differs from its default.
void ReadRemoteSection(const TMemIniFile& ini);
void WriteRemoteSection(TMemIniFile& ini);

}  // namespace vorn
