/*
 * Translates between a tile's MIDI binding, the sheet text that stores it and raw three-byte
 * channel messages. Text goes through ParseMidiBinding and comes back out of FormatMidiBinding in
 * the same form. Wire bytes become a TMidiEvent in DecodeMidiMessage. LearnMidiBinding can copy
 * that event into a binding; otherwise it passes through TMidiTriggerState::Take to decide whether
 * it fires, and MidiBindingMatches finds the binding it belongs to. The only state kept is the
 * trigger state's flag per channel and controller.
 */
#include "MidiBinding.h"

#include <QStringList>

namespace vorn {

namespace {

// Decimal digits only, within 0 .. max.
std::optional<int> SmallNumber(const QString& text, int max)
{
    // Three digits at most, so "0127" fails and the value never exceeds 999 before the range
    // check.
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<TMidiBinding> ParseMidiBinding(const QString& text)
{
    // simplified() collapses any run of blanks, so "  cc  0   20 " splits into exactly three
    // words.
    const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    // A blank text is a valid, unbound binding, not a parse failure.
    if (words.isEmpty())
        return TMidiBinding{};
    if (words.size() != 3)
        return std::nullopt;
    TMidiBinding b;
    if (words[0].compare(QLatin1String("note"), Qt::CaseInsensitive) == 0)
        b.Kind = TMidiKind::Note;
    else if (words[0].compare(QLatin1String("cc"), Qt::CaseInsensitive) == 0)
        b.Kind = TMidiKind::Controller;
    else
        return std::nullopt;
    // Channel 0 passes as "any channel"; "note 17 60" fails here on the channel.
    const auto channel = SmallNumber(words[1], 16);
    const auto number = SmallNumber(words[2], 127);
    if (!channel || !number)
        return std::nullopt;
    b.Channel = static_cast<uint8_t>(*channel);
    b.Number = static_cast<uint8_t>(*number);
    return b;
}

QString FormatMidiBinding(const TMidiBinding& binding)
{
    switch (binding.Kind) {
    case TMidiKind::Note:
        return QStringLiteral("note %1 %2").arg(binding.Channel).arg(binding.Number);
    case TMidiKind::Controller:
        return QStringLiteral("cc %1 %2").arg(binding.Channel).arg(binding.Number);
    case TMidiKind::None:
        break;
    }
    return {};
}

TMidiEvent DecodeMidiMessage(const uint8_t* bytes, size_t size)
{
    TMidiEvent e;
    // Only three-byte messages are taken, so two-byte channel messages also read as None.
    if (!bytes || size != 3)
        return e;
    const uint8_t status = bytes[0];
    // A status byte has its high bit set and data bytes have it clear; anything else is malformed.
    if ((status & 0x80) == 0 || (bytes[1] & 0x80) != 0 || (bytes[2] & 0x80) != 0)
        return e;
    const uint8_t type = status & 0xF0;
    if (type == 0x90 && bytes[2] > 0)
        e.Kind = TMidiKind::Note;
    else if (type == 0xB0)
        e.Kind = TMidiKind::Controller;
    else
        return e;
    // The wire channel 0 .. 15 becomes 1 .. 16, so status 0xB3 is a controller on channel 4.
    e.Channel = static_cast<uint8_t>((status & 0x0F) + 1);
    e.Number = bytes[1];
    e.Value = bytes[2];
    return e;
}

TMidiBinding LearnMidiBinding(const TMidiEvent& event)
{
    if (event.Kind == TMidiKind::None)
        return {};
    return TMidiBinding{event.Kind, event.Channel, event.Number};
}

bool TMidiTriggerState::Take(const TMidiEvent& event)
{
    switch (event.Kind) {
    case TMidiKind::Note:
        return true;
    case TMidiKind::Controller: {
        // Events built by hand rather than decoded could be out of range; they fire nothing
        // instead of indexing past FHigh.
        if (event.Channel < 1 || event.Channel > 16 || event.Number > 127)
            return false;
        // Channel 2, controller 7 lands at slot 1 * 128 + 7 = 135.
        bool& high = FHigh[static_cast<size_t>(event.Channel - 1) * 128 + event.Number];
        const bool wasHigh = high;
        high = event.Value >= 64;
        // Values 0, 100, 127, 30, 64 fire at 100 and at 64 only.
        return high && !wasHigh;
    }
    case TMidiKind::None:
        break;
    }
    return false;
}

bool MidiBindingMatches(const TMidiBinding& binding, const TMidiEvent& event)
{
    // The value is not looked at, so only events for which Take returned true should be passed.
    return binding.Bound() && binding.Kind == event.Kind && binding.Number == event.Number &&
           (binding.Channel == 0 || binding.Channel == event.Channel);
}

}  // namespace vorn
