#pragma once
// The 102 trigger keys and the interface language.  KeyTable is filled once at module start in the
// interface language and is read-only afterwards.

#include "PlayerTable.h"

#include <QString>

#include <array>
#include <cstdint>

namespace vorn {

struct TZAMBOKey {
    uint8_t code = 0;  // index into the 256-entry keyboard state
    QString text;      // display text in the interface language
};

extern std::array<TZAMBOKey, KeyTableSize> KeyTable;

// True exactly when the system locale's language is Japanese (LANG=ja_JP.UTF-8 and the like).
bool IsJapaneseUI();

// Module start: copies the source table of the interface language into KeyTable.
void InitKeyTable();

// The two constant source tables (same codes, texts in English or Japanese).
const std::array<TZAMBOKey, KeyTableSize>& KeyTableSource(bool japanese);

}  // namespace vorn
