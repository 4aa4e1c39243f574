/*
 * Checks the key-name table in both languages. The English and Japanese sources must agree on
 * every key code, and sample rows must carry the expected code and texts. Codes and texts must be
 * unique apart from the repeated backslash row. A second test checks that the table built at start
 * follows the system locale.
 */
#include "model/KeyTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace vorn;

TEST(KeyTable, SourceTablesShareCodesAndDifferInTheLocalisedTexts)
{
    const auto& en = KeyTableSource(false);
    const auto& ja = KeyTableSource(true);
    for (int i = 0; i < KeyTableSize; ++i)
        EXPECT_EQ(en[i].code, ja[i].code) << i;

    struct Case {
        int index;
        int code;
        const char* en;
        const char* ja;
    };
    // The samples run across the table: index 0 is the unbound key, then digits, letters, numpad
    // keys, function keys and modifiers. Indexes 98 and 101 share code 92.
    const Case cases[] = {
        {0, 0, "None", "なし"},
        {1, 48, "0", "0"},
        {11, 65, "A", "A"},
        {36, 90, "Z", "Z"},
        {46, 32, "Space", "スペース"},
        {51, 37, "←", "←"},
        {55, 96, "0(Num)", "0(テンキー)"},
        {65, 106, "*(Num)", "＊(テンキー)"},
        {71, 112, "F1", "F1"},
        {82, 123, "F12", "F12"},
        {83, 145, "Scroll Lock", "Scroll Lock"},
        {84, 160, "L-Shift", "左 Shift"},
        {89, 165, "R-Alt", "右 Alt"},
        {90, 58, ":", ":"},
        {96, 64, "@", "@"},
        {98, 92, "\\", "\\"},
        {100, 94, "^", "^"},
        {101, 92, "\\", "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(en[c.index].code, c.code);
        EXPECT_EQ(en[c.index].text, QString::fromUtf8(c.en));
        EXPECT_EQ(ja[c.index].text, QString::fromUtf8(c.ja));
    }

    // Every index but 98/101 has its own code, so one key press fires one index (and those two).
    std::set<int> codes;
    // Index 0 (code 0, "None") is left out of the code check. Index 101 is skipped in both checks
    // because it repeats the code and text of 98.
    for (int i = 1; i < KeyTableSize; ++i) {
        if (i != 101) {
            EXPECT_TRUE(codes.insert(en[i].code).second) << "duplicate code at " << i;
        }
    }
    std::set<QString> texts;
    for (int i = 0; i < KeyTableSize; ++i) {
        if (i != 101) {
            EXPECT_TRUE(texts.insert(en[i].text).second) << "duplicate text at " << i;
        }
    }
}

// Run twice by CTest: as is (English unless the machine is Japanese) and with LANG=ja_JP.UTF-8.
TEST(Language, InterfaceLanguageFollowsTheSystemLocale)
{
    // With VORN_EXPECT_JAPANESE set, Japanese is expected. Without it, a machine whose LANG starts
    // with "ja" would show Japanese in the plain run, so that run is skipped.
    const char* expect = std::getenv("VORN_EXPECT_JAPANESE");
    if (!expect) {
        const char* lang = std::getenv("LANG");
        if (lang && QString::fromLatin1(lang).startsWith("ja"))
            GTEST_SKIP() << "this machine's locale is Japanese; covered by the explicit run";
    }
    const bool japanese = expect != nullptr;
    EXPECT_EQ(IsJapaneseUI(), japanese);
    // KeyTable is read only after InitKeyTable has filled it for the detected language.
    InitKeyTable();
    EXPECT_EQ(KeyTable[46].text, japanese ? QStringLiteral("スペース") : QStringLiteral("Space"));
    EXPECT_EQ(KeyTable[0].text, japanese ? QStringLiteral("なし") : QStringLiteral("None"));
}
