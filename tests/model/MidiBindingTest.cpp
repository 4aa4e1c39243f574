// The MIDI binding of a tile: its text in the sheet, the messages off the wire, and which of them
// fire a bound tile.

#include "model/MidiBinding.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vorn;

namespace {

// Passes the vector's data and its length, so each case can give a message of any length,
// including an empty one.
TMidiEvent Decode(std::vector<uint8_t> bytes)
{
    return DecodeMidiMessage(bytes.data(), bytes.size());
}

}  // namespace

TEST(MidiBinding, TextIsReadStrictlyAndWrittenBackTheSame)
{
    struct Case {
        const char* text;
        bool valid;
        TMidiKind kind;
        int channel;
        int number;
        const char* written;  // FormatMidiBinding of what was read
    };
    // Channel runs 0 to 16 and number 0 to 127, in plain decimal. Fields are split by any
    // whitespace, and the keyword is case-insensitive. Signs, hex, full-width digits, commas, and
    // extra or missing fields are refused. Only blank text reads as unbound.
    const Case cases[] = {
        {"", true, TMidiKind::None, 0, 0, ""},
        {"   ", true, TMidiKind::None, 0, 0, ""},
        {"note 1 60", true, TMidiKind::Note, 1, 60, "note 1 60"},
        {"cc 0 20", true, TMidiKind::Controller, 0, 20, "cc 0 20"},
        {"NOTE 16 127", true, TMidiKind::Note, 16, 127, "note 16 127"},
        {"  Cc\t10   0 ", true, TMidiKind::Controller, 10, 0, "cc 10 0"},
        {"note 01 060", true, TMidiKind::Note, 1, 60, "note 1 60"},
        {"note 17 60", false, TMidiKind::None, 0, 0, ""},
        {"note 1 128", false, TMidiKind::None, 0, 0, ""},
        {"note -1 60", false, TMidiKind::None, 0, 0, ""},
        {"note +1 60", false, TMidiKind::None, 0, 0, ""},
        {"note 1", false, TMidiKind::None, 0, 0, ""},
        {"note 1 60 7", false, TMidiKind::None, 0, 0, ""},
        {"pc 1 60", false, TMidiKind::None, 0, 0, ""},
        {"note x 60", false, TMidiKind::None, 0, 0, ""},
        {"note 1 6O", false, TMidiKind::None, 0, 0, ""},
        {"note 1 1000", false, TMidiKind::None, 0, 0, ""},
        {"note 1 99999999999999999999", false, TMidiKind::None, 0, 0, ""},
        {"note 1 0x3C", false, TMidiKind::None, 0, 0, ""},
        {"note 1 ６０", false, TMidiKind::None, 0, 0, ""},  // full-width digits
        {"note,1,60", false, TMidiKind::None, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto b = ParseMidiBinding(QString::fromUtf8(c.text));
        ASSERT_EQ(b.has_value(), c.valid);
        // A refused text yields no value, so it is checked as the default binding: kind None,
        // zeros, formatted as an empty string.
        const TMidiBinding got = b.value_or(TMidiBinding{});
        EXPECT_EQ(got.Kind, c.kind);
        EXPECT_EQ(got.Channel, c.channel);
        EXPECT_EQ(got.Number, c.number);
        EXPECT_EQ(FormatMidiBinding(got), QString::fromUtf8(c.written));
        if (c.valid) {
            // Formatting a valid binding and reading it back gives the same binding. A normalised
            // form such as "note 1 60", read from "note 01 060", round-trips unchanged.
            EXPECT_EQ(ParseMidiBinding(FormatMidiBinding(got)), b);
        }
    }
}

TEST(MidiBinding, OnlyNoteOnsAndControllersAreDecoded)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        TMidiKind kind;
        int channel;
        int number;
        int value;
    };
    // The channel is the low four bits of the status byte plus one: 0x9F gives 16 and 0xB3 gives
    // 4. Only a three-byte note-on with velocity above zero, or a three-byte controller, decodes.
    // A wrong length, a data byte with its top bit set, or any other status gives None.
    const Case cases[] = {
        {"note-on ch1", {0x90, 60, 100}, TMidiKind::Note, 1, 60, 100},
        {"note-on ch16", {0x9F, 0, 1}, TMidiKind::Note, 16, 0, 1},
        {"note-on velocity 0 is a note-off", {0x90, 60, 0}, TMidiKind::None, 0, 0, 0},
        {"note-off", {0x80, 60, 64}, TMidiKind::None, 0, 0, 0},
        {"controller", {0xB3, 20, 127}, TMidiKind::Controller, 4, 20, 127},
        {"controller at 0", {0xB0, 7, 0}, TMidiKind::Controller, 1, 7, 0},
        {"program change", {0xC0, 5}, TMidiKind::None, 0, 0, 0},
        {"pitch bend", {0xE0, 0, 64}, TMidiKind::None, 0, 0, 0},
        {"poly pressure", {0xA0, 60, 64}, TMidiKind::None, 0, 0, 0},
        {"clock", {0xF8}, TMidiKind::None, 0, 0, 0},
        {"sysex", {0xF0, 0x7E, 0x7F, 0xF7}, TMidiKind::None, 0, 0, 0},
        {"short note-on", {0x90, 60}, TMidiKind::None, 0, 0, 0},
        {"long note-on", {0x90, 60, 1, 2}, TMidiKind::None, 0, 0, 0},
        {"data byte first", {0x10, 60, 100}, TMidiKind::None, 0, 0, 0},
        {"status byte as data", {0x90, 0x90, 100}, TMidiKind::None, 0, 0, 0},
        {"empty", {}, TMidiKind::None, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMidiEvent e = Decode(c.bytes);
        EXPECT_EQ(e.Kind, c.kind);
        if (c.kind == TMidiKind::None)
            continue;
        EXPECT_EQ(e.Channel, c.channel);
        EXPECT_EQ(e.Number, c.number);
        EXPECT_EQ(e.Value, c.value);
    }
    // A null pointer decodes to None even when the length is nonzero.
    EXPECT_EQ(DecodeMidiMessage(nullptr, 3).Kind, TMidiKind::None);
}

TEST(MidiBinding, ABindingMatchesItsKindNumberAndChannel)
{
    const TMidiBinding note1{TMidiKind::Note, 1, 60};
    // Channel 0 in a binding means any channel, as the cases with channels 1 and 16 show.
    const TMidiBinding noteAny{TMidiKind::Note, 0, 60};
    const TMidiBinding cc5{TMidiKind::Controller, 5, 60};
    struct Case {
        const char* name;
        TMidiBinding binding;
        TMidiEvent event;
        bool match;
    };
    // The kind must agree as well as the number: a note binding ignores a controller of the same
    // number. An unbound binding matches nothing, not even a note 0 on channel 0.
    const Case cases[] = {
        {"same note, same channel", note1, {TMidiKind::Note, 1, 60, 90}, true},
        {"same note, other channel", note1, {TMidiKind::Note, 2, 60, 90}, false},
        {"other note", note1, {TMidiKind::Note, 1, 61, 90}, false},
        {"any channel, channel 1", noteAny, {TMidiKind::Note, 1, 60, 1}, true},
        {"any channel, channel 16", noteAny, {TMidiKind::Note, 16, 60, 1}, true},
        {"note binding, controller of that number", noteAny, {TMidiKind::Controller, 1, 60, 127}, false},
        {"controller binding", cc5, {TMidiKind::Controller, 5, 60, 127}, true},
        {"controller binding, a note of that number", cc5, {TMidiKind::Note, 5, 60, 127}, false},
        {"controller binding, other channel", cc5, {TMidiKind::Controller, 6, 60, 127}, false},
        {"unbound", TMidiBinding{}, {TMidiKind::None, 0, 0, 0}, false},
        {"unbound, note 0 on channel 0", TMidiBinding{}, {TMidiKind::Note, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MidiBindingMatches(c.binding, c.event), c.match);
    }
    // Learn takes the event's own channel; the binding it makes matches that event.
    const TMidiEvent e{TMidiKind::Controller, 9, 33, 70};
    // Learning copies the kind, channel and number from the event and drops its value. An empty
    // event yields an unbound binding.
    EXPECT_EQ(LearnMidiBinding(e), (TMidiBinding{TMidiKind::Controller, 9, 33}));
    EXPECT_TRUE(MidiBindingMatches(LearnMidiBinding(e), e));
    EXPECT_FALSE(LearnMidiBinding(TMidiEvent{}).Bound());
}

TEST(MidiBinding, AControllerFiresOnceEachTimeItCrossesUpwardPast64)
{
    // Sequences of values of controller 20 on channel 1, and which of them fire.
    struct Case {
        const char* name;
        std::vector<uint8_t> values;
        std::vector<bool> fires;
    };
    // A controller fires when its value is 64 or more and its last value was below 64. A
    // controller not yet seen counts as below, so a first value of 64 or more fires.
    const Case cases[] = {
        {"63 to 64 fires", {63, 64}, {false, true}},
        {"staying high does not fire again", {10, 100, 64, 127, 90}, {false, true, false, false, false}},
        {"down below 64 and up again fires again", {0, 127, 63, 64, 0, 127}, {false, true, false, true, false, true}},
        {"first value high counts as a crossing", {127, 127}, {true, false}},
        {"first value 64 counts as a crossing", {64}, {true}},
        {"never reaching 64 fires nothing", {0, 30, 63, 1}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh state, so no case inherits stored values from another.
        TMidiTriggerState state;
        ASSERT_EQ(c.values.size(), c.fires.size());
        for (size_t k = 0; k < c.values.size(); ++k)
            EXPECT_EQ(state.Take(TMidiEvent{TMidiKind::Controller, 1, 20, c.values[k]}), c.fires[k]) << "step " << k;
    }

    // Each channel and controller keeps its own value.
    TMidiTriggerState state;
    // Channel 1 controller 20, channel 2 controller 20 and channel 1 controller 21 are three
    // separate entries, and each fires on its first high value. The repeat of the first entry does
    // not fire.
    EXPECT_TRUE(state.Take({TMidiKind::Controller, 1, 20, 127}));
    EXPECT_TRUE(state.Take({TMidiKind::Controller, 2, 20, 127}));
    EXPECT_TRUE(state.Take({TMidiKind::Controller, 1, 21, 127}));
    EXPECT_FALSE(state.Take({TMidiKind::Controller, 1, 20, 127}));
    // Channel 16 and controller 127 are the tops of their ranges and still get their own entry.
    EXPECT_TRUE(state.Take({TMidiKind::Controller, 16, 127, 64}));
    // Every note-on is a trigger; a note-off (decoded as None) is not.
    EXPECT_TRUE(state.Take({TMidiKind::Note, 1, 60, 1}));
    EXPECT_TRUE(state.Take({TMidiKind::Note, 1, 60, 1}));
    EXPECT_FALSE(state.Take(TMidiEvent{}));
    // Reset forgets every stored value, so controller 20 at 127 fires again.
    state.Reset();
    EXPECT_TRUE(state.Take({TMidiKind::Controller, 1, 20, 127}));
}
