#pragma once

#include "foundation/text_lexer.h"

#include <QString>

#include <cstdint>
#include <vector>

// The emoji the client knows, each with the cell of its picture in the sprite sheets. Stored
// recent-emoji lists keep cells, and the sheets are drawn to these cells at build time, so the
// assignment never changes.

inline constexpr int32_t kEmojiSheetColumns = 48;
inline constexpr int32_t kEmojiSheetRows = 46;
inline constexpr int32_t kEmojiPickerSections = 8;
// The longest key, in UTF-16 code units.
inline constexpr int32_t kEmojiMaxKeyLength = 11;

// The five skin-tone modifiers U+1F3FB..U+1F3FF, lightest first.
inline constexpr char32_t kFirstToneModifier = 0x1F3FB;
inline constexpr int32_t kToneModifierCount = 5;

struct TEmojiTableEntry {
    QString Key;
    TEmoji Emoji;
};

// Every entry, the picker's eight sections first in cell order, then those never listed in the
// picker. Built once on first use.
const std::vector<TEmojiTableEntry> &BuiltInEmojiTable();

inline int32_t EmojiCellIndex(TEmoji emoji)
{
    return emoji.Row * kEmojiSheetColumns + emoji.Col;
}
