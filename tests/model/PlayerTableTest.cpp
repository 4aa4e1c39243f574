/*
 * Tests the rules for a single player record. Validation brings key, volume and the start/end
 * range back within bounds, and copy and compare take every field into account. The name of the
 * current file is derived from the file list. WithFiles builds records with a given number of
 * files, because the range rules depend on the file count.
 */
#include "model/PlayerTable.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorn;

namespace {

TZAMBOPlayerRec WithFiles(int count)
{
    TZAMBOPlayerRec r;
    for (int i = 0; i < count; ++i)
        r.FileName << QStringLiteral("/s/%1.wav").arg(i);
    // FileCurr points at the first file, or is -1 when there is none.
    r.FileCurr = count > 0 ? 0 : -1;
    return r;
}

}  // namespace

TEST(PlayerRec, ValidationPutsEveryFieldWithinItsRules)
{
    struct Case {
        const char* name;
        int files;
        int32_t key;
        float volume;
        TMediaTime start, end;
        int32_t wantKey;
        float wantVolume;
        TMediaTime wantStart, wantEnd;
    };
    // Volume outside 0..1, or NaN, becomes 0.8, and a key outside 0..101 becomes 0. A negative
    // start or end becomes -1, and a reversed range is swapped (50000000..30000000 becomes
    // 30000000..50000000). Any file count other than one clears the range.
    const Case cases[] = {
        {"volume above 1 returns to the default", 1, 5, 1.5f, -1, -1, 5, 0.8f, -1, -1},
        {"negative volume returns to the default", 1, 5, -0.1f, -1, -1, 5, 0.8f, -1, -1},
        {"NaN volume returns to the default", 1, 5, std::nanf(""), -1, -1, 5, 0.8f, -1, -1},
        {"volume bounds stay", 1, 0, 0.0f, -1, -1, 0, 0.0f, -1, -1},
        {"volume 1 stays", 1, 101, 1.0f, -1, -1, 101, 1.0f, -1, -1},
        {"key 102", 1, 102, 0.5f, -1, -1, 0, 0.5f, -1, -1},
        {"key -1", 1, -1, 0.5f, -1, -1, 0, 0.5f, -1, -1},
        {"reversed range is swapped", 1, 0, 0.8f, 50000000, 30000000, 0, 0.8f, 30000000, 50000000},
        {"open-ended range stays", 1, 0, 0.8f, 50000000, -1, 0, 0.8f, 50000000, -1},
        {"negative start is unset", 1, 0, 0.8f, -7, 20, 0, 0.8f, -1, 20},
        {"negative end is unset", 1, 0, 0.8f, 20, -9, 0, 0.8f, 20, -1},
        {"two files have no range", 2, 0, 0.8f, 10, 20, 0, 0.8f, -1, -1},
        {"no file has no range", 0, 0, 0.8f, 10, 20, 0, 0.8f, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerTable[7] = WithFiles(c.files);
        TZAMBOPlayerRec& r = PlayerTable[7];
        r.Key = c.key;
        r.Volume = c.volume;
        r.PosStart = c.start;
        r.PosEnd = c.end;
        // Validation works on a table entry by index, so each case is first written into entry 7.
        ValidatePlayerRec(7);
        EXPECT_EQ(r.Key, c.wantKey);
        EXPECT_EQ(r.Volume, c.wantVolume);
        EXPECT_EQ(r.PosStart, c.wantStart);
        EXPECT_EQ(r.PosEnd, c.wantEnd);
    }
    ValidatePlayerRec(-1);  // out of the table: ignored, no crash
    ValidatePlayerRec(64);
}

TEST(PlayerRec, CopyAndCompareCoverEveryField)
{
    TZAMBOPlayerRec a = WithFiles(3);
    a.Key = 12;
    a.Volume = 0.3f;
    a.isFadeIn = a.isSolo = true;
    a.FadeIning = 4;
    a.PosStart = 5;
    a.Color = 0x80FF0000;
    TZAMBOPlayerRec b;
    CopyPlayerRec(a, b);
    EXPECT_TRUE(SamePlayerRec(a, b));
    b.FileName[0] = "/other.wav";  // the copy owns its own list
    EXPECT_EQ(a.FileName[0], "/s/0.wav");

    using Mutate = void (*)(TZAMBOPlayerRec&);
    // Each change alters one field of a fresh copy; if SamePlayerRec missed a field, that case
    // would still compare equal. The volume step is the smallest float step toward 1, so the
    // comparison must be exact. The colour change flips only the lowest bit.
    const std::pair<const char*, Mutate> changes[] = {
        {"Key", [](TZAMBOPlayerRec& r) { r.Key++; }},
        {"file order", [](TZAMBOPlayerRec& r) { r.FileName.swapItemsAt(0, 1); }},
        {"FileCurr", [](TZAMBOPlayerRec& r) { r.FileCurr = 2; }},
        {"Volume", [](TZAMBOPlayerRec& r) { r.Volume = std::nextafter(r.Volume, 1.0f); }},
        {"isFadeIn", [](TZAMBOPlayerRec& r) { r.isFadeIn = !r.isFadeIn; }},
        {"isFadeOut", [](TZAMBOPlayerRec& r) { r.isFadeOut = !r.isFadeOut; }},
        {"FadeIning", [](TZAMBOPlayerRec& r) { r.FadeIning++; }},
        {"FadeOuting", [](TZAMBOPlayerRec& r) { r.FadeOuting++; }},
        {"isSolo", [](TZAMBOPlayerRec& r) { r.isSolo = !r.isSolo; }},
        {"isRepeat", [](TZAMBOPlayerRec& r) { r.isRepeat = !r.isRepeat; }},
        {"isStartFromTop", [](TZAMBOPlayerRec& r) { r.isStartFromTop = !r.isStartFromTop; }},
        {"PosStart", [](TZAMBOPlayerRec& r) { r.PosStart++; }},
        {"PosEnd", [](TZAMBOPlayerRec& r) { r.PosEnd++; }},
        {"Color", [](TZAMBOPlayerRec& r) { r.Color ^= 1; }},
        {"MIDI kind", [](TZAMBOPlayerRec& r) { r.Midi.Kind = TMidiKind::Note; }},
        {"MIDI channel", [](TZAMBOPlayerRec& r) { r.Midi.Channel = 3; }},
        {"MIDI number", [](TZAMBOPlayerRec& r) { r.Midi.Number = 60; }},
    };
    for (const auto& [name, mutate] : changes) {
        SCOPED_TRACE(name);
        TZAMBOPlayerRec c;
        CopyPlayerRec(a, c);
        mutate(c);
        EXPECT_FALSE(SamePlayerRec(a, c));
    }

    ResetPlayerRec(b);
    // ResetPlayerRec returns a record to its default-constructed state.
    EXPECT_TRUE(SamePlayerRec(b, TZAMBOPlayerRec{}));
}

TEST(PlayerRec, CurrentFileNameIsTheNamePartOfTheCurrentFile)
{
    InitPlayerTable();
    PlayerTable[3].FileName = {"/home/a/Sounds/bell.wav", "/x/y/z.mp3", "plain.wav"};
    struct Case {
        int curr;
        const char* want;
    };
    // The name part is everything after the last slash, and a path with no slash is its own name.
    // A FileCurr of -1, or one past the end of the list, gives an empty string.
    for (const Case& c : {Case{0, "bell.wav"}, Case{1, "z.mp3"}, Case{2, "plain.wav"}, Case{-1, ""}, Case{9, ""}}) {
        PlayerTable[3].FileCurr = c.curr;
        EXPECT_EQ(CurrentFileName(3), c.want) << c.curr;
    }
    EXPECT_EQ(CurrentFileName(4), "");   // no files
    EXPECT_EQ(CurrentFileName(64), "");  // outside the table
}
