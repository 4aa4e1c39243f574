#pragma once
// What a tile answers to on the MIDI input: a note-on (velocity above 0) or a controller that
// crosses from below 64 to 64 or above, on one channel (1 .. 16) or on any (0).  The sheet keeps it
// as text in the player's section: "note 1 60", "cc 0 20" (kind, channel, note or controller
// number).  Nothing here touches a device: the bytes come from whoever listens.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorn {

enum class TMidiKind : uint8_t { None, Note, Controller };

struct TMidiBinding {
    TMidiKind Kind = TMidiKind::None;  // None: the tile answers to no MIDI message
    uint8_t Channel = 0;               // 1 .. 16, or 0 for any channel
    uint8_t Number = 0;                // note or controller number, 0 .. 127

    bool Bound() const { return Kind != TMidiKind::None; }
    friend bool operator==(const TMidiBinding&, const TMidiBinding&) = default;
};

// "note <channel> <number>" or "cc <channel> <number>": the kind in any letter case, the numbers in
// decimal, separated by blanks.  An empty text is unbound; so is every text that does not follow
// the form (a channel above 16, a number above 127, a sign, extra words): nullopt tells the two
// apart for a caller that wants to say the text is wrong.
std::optional<TMidiBinding> ParseMidiBinding(const QString& text);
// The text the sheet keeps; empty for an unbound binding.
QString FormatMidiBinding(const TMidiBinding& binding);

// One channel message off the wire, reduced to what a binding can answer to.
struct TMidiEvent {
    TMidiKind Kind = TMidiKind::None;  // None: a message no binding answers to (note-off, clock, ...)
    uint8_t Channel = 0;               // 1 .. 16
    uint8_t Number = 0;
    uint8_t Value = 0;                 // velocity or controller value
};

// Decodes one complete message (status byte first).  A note-on with velocity 0 is a note-off and
// reads as None, as do system messages and anything short or malformed.
TMidiEvent DecodeMidiMessage(const uint8_t* bytes, size_t size);

// The binding a Learn takes from an event: the event's kind, channel and number.  Unbound for an
// event no binding answers to.
TMidiBinding LearnMidiBinding(const TMidiEvent& event);

// Follows the controllers' values so that a controller fires once when it crosses from below 64 to
// 64 or above, and again only after it went below 64.  A controller not seen yet counts as below
// 64, so a button that sends 127 fires at its first press.
class TMidiTriggerState {
public:
    // Takes one event; true when it is a trigger (a note-on, or a controller that crossed upward).
    // Every event must pass here, also those that fire nothing, so the controllers' values stay known.
    bool Take(const TMidiEvent& event);
    void Reset() { FHigh.fill(false); }

private:
    std::array<bool, 16 * 128> FHigh{};  // per channel and controller: last value was 64 or more
};

// True when a trigger event is the one the binding answers to.
bool MidiBindingMatches(const TMidiBinding& binding, const TMidiEvent& event);

}  // namespace vorn
