/*
 * Holds the trigger keys as constant source entries, each a keyboard code with an English and a
 * Japanese display text. Build turns the entries into TZAMBOKey values for one language.
 * KeyTableSource builds both tables on its first call and keeps them for the run. InitKeyTable
 * copies the table of the interface language into the global KeyTable, which holds zero codes and
 * empty texts until that call.
 */
#include "KeyTable.h"

#include <QLocale>

namespace vorn {

namespace {

// Index: code, English text, Japanese text.
struct TKeySource {
    // Becomes TZAMBOKey::code, the index into the keyboard state; both languages share it.
    uint8_t code;
    // UTF-8 text; Build decodes it with QString::fromUtf8, so the arrows and Japanese texts
    // survive.
    const char* en;
    const char* ja;
};

// Entries 90..101 carry the character codes of their texts; the keyboard layer sets those codes for
// the keys that type the characters, never for the keys that share the numbers as virtual-key codes.
constexpr TKeySource Source[KeyTableSize] = {
    {0, "None", "なし"},  // 0
    {48, "0", "0"},  // 1
    {49, "1", "1"},  // 2
    {50, "2", "2"},  // 3
    {51, "3", "3"},  // 4
    {52, "4", "4"},  // 5
    {53, "5", "5"},  // 6
    {54, "6", "6"},  // 7
    {55, "7", "7"},  // 8
    {56, "8", "8"},  // 9
    {57, "9", "9"},  // 10
    {65, "A", "A"},  // 11
    {66, "B", "B"},  // 12
    {67, "C", "C"},  // 13
    {68, "D", "D"},  // 14
    {69, "E", "E"},  // 15
    {70, "F", "F"},  // 16
    {71, "G", "G"},  // 17
    {72, "H", "H"},  // 18
    {73, "I", "I"},  // 19
    {74, "J", "J"},  // 20
    {75, "K", "K"},  // 21
    {76, "L", "L"},  // 22
    {77, "M", "M"},  // 23
    {78, "N", "N"},  // 24
    {79, "O", "O"},  // 25
    {80, "P", "P"},  // 26
    {81, "Q", "Q"},  // 27
    {82, "R", "R"},  // 28
    {83, "S", "S"},  // 29
    {84, "T", "T"},  // 30
    {85, "U", "U"},  // 31
    {86, "V", "V"},  // 32
    {87, "W", "W"},  // 33
    {88, "X", "X"},  // 34
    {89, "Y", "Y"},  // 35
    {90, "Z", "Z"},  // 36
    {8, "Backspace", "Backspace"},  // 37
    {9, "Tab", "Tab"},  // 38
    {12, "Clear", "Clear"},  // 39
    {13, "Enter", "Enter"},  // 40
    {16, "Shift", "Shift"},  // 41
    {17, "Ctrl", "Ctrl"},  // 42
    {18, "Alt", "Alt"},  // 43
    {19, "Pause", "Pause"},  // 44
    {27, "Esc", "Esc"},  // 45
    {32, "Space", "スペース"},  // 46
    {33, "PageUp", "PageUp"},  // 47
    {34, "PageDown", "PageDown"},  // 48
    {35, "End", "End"},  // 49
    {36, "Home", "Home"},  // 50
    {37, "←", "←"},  // 51
    {38, "↑", "↑"},  // 52
    {39, "→", "→"},  // 53
    {40, "↓", "↓"},  // 54
    {96, "0(Num)", "0(テンキー)"},  // 55
    {97, "1(Num)", "1(テンキー)"},  // 56
    {98, "2(Num)", "2(テンキー)"},  // 57
    {99, "3(Num)", "3(テンキー)"},  // 58
    {100, "4(Num)", "4(テンキー)"},  // 59
    {101, "5(Num)", "5(テンキー)"},  // 60
    {102, "6(Num)", "6(テンキー)"},  // 61
    {103, "7(Num)", "7(テンキー)"},  // 62
    {104, "8(Num)", "8(テンキー)"},  // 63
    {105, "9(Num)", "9(テンキー)"},  // 64
    {106, "*(Num)", "＊(テンキー)"},  // 65
    {107, "+(Num)", "+(テンキー)"},  // 66
    {108, ",(Num)", ",(テンキー)"},  // 67
    {109, "-(Num)", "-(テンキー)"},  // 68
    {110, ".(Num)", ".(テンキー)"},  // 69
    {111, "/(Num)", "/(テンキー)"},  // 70
    {112, "F1", "F1"},  // 71
    {113, "F2", "F2"},  // 72
    {114, "F3", "F3"},  // 73
    {115, "F4", "F4"},  // 74
    {116, "F5", "F5"},  // 75
    {117, "F6", "F6"},  // 76
    {118, "F7", "F7"},  // 77
    {119, "F8", "F8"},  // 78
    {120, "F9", "F9"},  // 79
    {121, "F10", "F10"},  // 80
    {122, "F11", "F11"},  // 81
    {123, "F12", "F12"},  // 82
    {145, "Scroll Lock", "Scroll Lock"},  // 83
    {160, "L-Shift", "左 Shift"},  // 84
    {161, "R-Shift", "右 Shift"},  // 85
    {162, "L-Ctrl", "左 Ctrl"},  // 86
    {163, "R-Ctrl", "右 Ctrl"},  // 87
    {164, "L-Alt", "左 Alt"},  // 88
    {165, "R-Alt", "右 Alt"},  // 89
    {58, ":", ":"},  // 90
    {59, ";", ";"},  // 91
    {44, ",", ","},  // 92
    {45, "-", "-"},  // 93
    {46, ".", "."},  // 94
    {47, "/", "/"},  // 95
    {64, "@", "@"},  // 96
    {91, "[", "["},  // 97
    {92, "\\", "\\"},  // 98
    {93, "]", "]"},  // 99
    {94, "^", "^"},  // 100
    {92, "\\", "\\"},  // 101
};

// Entry i of the result keeps entry i of Source, so an index means the same key in either
// language; only the text differs.
std::array<TZAMBOKey, KeyTableSize> Build(bool japanese)
{
    std::array<TZAMBOKey, KeyTableSize> t;
    for (int i = 0; i < KeyTableSize; ++i)
        t[i] = TZAMBOKey{Source[i].code, QString::fromUtf8(japanese ? Source[i].ja : Source[i].en)};
    return t;
}

}  // namespace

// Default-constructed: every code is 0 and every text is empty until InitKeyTable runs.
std::array<TZAMBOKey, KeyTableSize> KeyTable;

bool IsJapaneseUI()
{
    // Only the language is compared, not the country, so any Japanese locale counts.
    return QLocale::system().language() == QLocale::Japanese;
}

void InitKeyTable()
{
    // KeyTable receives a copy, so later calls of KeyTableSource do not change it.
    KeyTable = KeyTableSource(IsJapaneseUI());
}

const std::array<TZAMBOKey, KeyTableSize>& KeyTableSource(bool japanese)
{
    // Function-local statics are built once, on the first call, safely even when several threads
    // make that call; both lines run then, so the first call builds both languages even if it asks
    // for only one.
    static const auto en = Build(false);
    static const auto ja = Build(true);
    return japanese ? ja : en;
}

}  // namespace vorn
