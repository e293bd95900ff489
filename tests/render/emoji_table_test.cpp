/*
 * Checks the built-in emoji table as one fixed data set: exact totals, distinct keys, the cell
 * each entry points at, the spelling of keys and the link between a base emoji and its skin tones.
 * The tests only read the table, so they pass no state to one another. Cells 0 to 2166 belong to
 * the eight picker sections and 2167 to 2175 to unlisted keys, so adding or removing an entry
 * shifts the numbers in several tests at once.
 */
#include "render/emoji_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{

const std::vector<TEmojiTableEntry> &Table()
{
    return BuiltInEmojiTable();
}

// Splits a key into whole code points. QString stores UTF-16, where U+1F600 takes two units, so
// indexing the key directly would cut such characters in half.
std::vector<char32_t> CodePoints(const QString &key)
{
    std::vector<char32_t> cps;
    for (char32_t cp : key.toUcs4())
        cps.push_back(cp);
    return cps;
}

// Lists the signs after which a key may keep U+FE0F; KeysAreInNormalForm rejects that selector
// after anything else.
bool IsJoinedSign(char32_t cp)
{
    return cp == 0x2640 || cp == 0x2642 || cp == 0x2695 || cp == 0x2708 || cp == 0x2696 ||
           cp == 0x2764;
}

TEST(EmojiTable, CountsBySectionFlagsAndKeyLength)
{
    std::map<int, int> bySection, byFlags, byLength;
    for (const TEmojiTableEntry &e : Table()) {
        ++bySection[e.Emoji.Group];
        ++byFlags[e.Emoji.Flags];
        // Key.size() counts UTF-16 units, not characters: U+1F600 adds to length 2, and a flag
        // made of two regional indicators to length 4.
        ++byLength[int(e.Key.size())];
    }
    EXPECT_EQ(Table().size(), 2364u);
    EXPECT_EQ(bySection, (std::map<int, int>{{1, 896},
                                             {2, 159},
                                             {3, 86},
                                             {4, 205},
                                             {5, 119},
                                             {6, 178},
                                             {7, 271},
                                             {8, 253},
                                             {255, 197}}));
    // These counts depend on each other: 178 toned bases with five variants each give the 890
    // entries with flag 4.
    EXPECT_EQ(byFlags, (std::map<int, int>{{0, 1296}, {2, 178}, {4, 890}}));
    EXPECT_EQ(byLength, (std::map<int, int>{{1, 166},
                                            {2, 933},
                                            {3, 30},
                                            {4, 639},
                                            {5, 102},
                                            {6, 10},
                                            {7, 460},
                                            {8, 13},
                                            {11, 11}}));
}

TEST(EmojiTable, KeysAndValuesAreDistinct)
{
    std::set<QString> keys;
    std::set<uint32_t> values;
    for (const TEmojiTableEntry &e : Table()) {
        EXPECT_TRUE(keys.insert(e.Key).second) << e.Key.toStdString();
        EXPECT_TRUE(values.insert(e.Emoji.Packed()).second) << e.Key.toStdString();
    }
}

TEST(EmojiTable, PickerCellsRunWithoutGapsInSectionOrder)
{
    // Running sums of the section counts: section 1 has 896 entries, so section 2 starts at 896,
    // and its 159 entries put section 3 at 1055. The ninth number is the end of section 8.
    const int firstCell[9] = {0, 896, 1055, 1141, 1346, 1465, 1643, 1914, 2167};
    std::map<int, int> ownerSection;
    for (const TEmojiTableEntry &e : Table()) {
        if (e.Emoji.Group == kEmojiUnlisted)
            continue;
        // The group limits are asserts because the group later indexes firstCell, where section 8
        // reads the last element.
        ASSERT_GE(e.Emoji.Group, 1);
        ASSERT_LE(e.Emoji.Group, 8);
        ASSERT_LT(e.Emoji.Col, kEmojiSheetColumns);
        const int cell = EmojiCellIndex(e.Emoji);
        EXPECT_TRUE(ownerSection.emplace(cell, e.Emoji.Group).second) << "cell " << cell;
    }
    // 2167 different cells with lowest 0 and highest 2166 leave no room for a gap.
    ASSERT_EQ(ownerSection.size(), 2167u);
    EXPECT_EQ(ownerSection.begin()->first, 0);
    EXPECT_EQ(ownerSection.rbegin()->first, 2166);
    for (const auto &[cell, section] : ownerSection) {
        EXPECT_GE(cell, firstCell[section - 1]) << cell;
        EXPECT_LT(cell, firstCell[section]) << cell;
    }
}

TEST(EmojiTable, UnlistedKeysShareAPickerCellOrOwnTheNineAfterThem)
{
    std::map<int, const TEmojiTableEntry *> picker;
    for (const TEmojiTableEntry &e : Table())
        if (e.Emoji.Group != kEmojiUnlisted)
            picker[EmojiCellIndex(e.Emoji)] = &e;
    std::set<int> ownCells;
    int shared = 0;
    for (const TEmojiTableEntry &e : Table()) {
        if (e.Emoji.Group != kEmojiUnlisted)
            continue;
        const int cell = EmojiCellIndex(e.Emoji);
        // Cells from 2167 on lie past the picker. Nine distinct ones, none above 2175, fill that
        // range exactly; with the 188 shared keys they make up the 197 unlisted entries.
        if (cell >= 2167) {
            EXPECT_LE(cell, 2175);
            EXPECT_TRUE(ownCells.insert(cell).second);
            continue;
        }
        ++shared;
        auto owner = picker.find(cell);
        ASSERT_NE(owner, picker.end()) << e.Key.toStdString();
        // A shared toned key shares the toned cells of its picker key.
        EXPECT_EQ(owner->second->Emoji.Flags, e.Emoji.Flags) << e.Key.toStdString();
    }
    EXPECT_EQ(shared, 188);
    EXPECT_EQ(ownCells.size(), 9u);
    const std::map<QString, int> expected = {{QString::fromUcs4(U"\U0001F5E8"), 2167},
                                             {QString::fromUcs4(U"\u2695"), 2168},
                                             {QString::fromUcs4(U"\U0001F3FB"), 2171},
                                             {QString::fromUcs4(U"\U0001F3FF"), 2175}};
    for (const TEmojiTableEntry &e : Table()) {
        if (auto it = expected.find(e.Key); it != expected.end()) {
            EXPECT_EQ(EmojiCellIndex(e.Emoji), it->second) << e.Key.toStdString();
        }
    }
}

TEST(EmojiTable, KeysAreInNormalForm)
{
    int joined = 0, flags = 0, keycaps = 0;
    for (const TEmojiTableEntry &e : Table()) {
        const std::vector<char32_t> cps = CodePoints(e.Key);
        for (size_t i = 0; i < cps.size(); ++i) {
            EXPECT_NE(cps[i], 0xFE0Eu) << e.Key.toStdString();
            if (cps[i] == 0xFE0F) {
                // The i > 0 test comes first, so a key that starts with U+FE0F fails here without
                // a read before the vector.
                EXPECT_TRUE(i > 0 && IsJoinedSign(cps[i - 1])) << e.Key.toStdString();
            }
            if (cps[i] == 0x20E3) {
                EXPECT_EQ(i, 1u);
                ++keycaps;
            }
        }
        if (e.Key.contains(QChar(0x200D)))
            ++joined;
        if (cps.size() == 2 && cps[0] >= 0x1F1E6 && cps[0] <= 0x1F1FF && cps[1] >= 0x1F1E6 &&
            cps[1] <= 0x1F1FF) {
            ++flags;
            EXPECT_EQ(e.Emoji.Group, 8) << e.Key.toStdString();
        }
    }
    EXPECT_EQ(joined, 598);
    EXPECT_EQ(flags, 247);
    EXPECT_EQ(keycaps, 12);
}

TEST(EmojiTable, EveryTonedBaseHasItsFiveVariantsInTheNextCells)
{
    std::map<QString, TEmoji> byKey;
    for (const TEmojiTableEntry &e : Table())
        byKey[e.Key] = e.Emoji;
    int variantsSeen = 0;
    for (const TEmojiTableEntry &e : Table()) {
        if (e.Emoji.Flags != kEmojiTonedBase)
            continue;
        const std::vector<char32_t> base = CodePoints(e.Key);
        for (int tone = 0; tone < kToneModifierCount; ++tone) {
            std::vector<char32_t> cps = base;
            // The tone goes right after the first code point, ahead of any joiner and the rest of
            // a longer key. Inserting into a fresh copy of the base keeps earlier tones out.
            cps.insert(cps.begin() + 1, kFirstToneModifier + tone);
            const QString key = QString::fromUcs4(cps.data(), qsizetype(cps.size()));
            auto it = byKey.find(key);
            ASSERT_NE(it, byKey.end()) << key.toStdString();
            EXPECT_EQ(it->second.Flags, kEmojiToneVariant);
            EXPECT_EQ(it->second.Group, e.Emoji.Group);
            // U+1F450 sits at cell 96, so its variant with U+1F3FD, tone 2, must be at 96 + 1 + 2
            // = 99.
            EXPECT_EQ(EmojiCellIndex(it->second), EmojiCellIndex(e.Emoji) + 1 + tone);
            ++variantsSeen;
        }
    }
    EXPECT_EQ(variantsSeen, 890);
}

TEST(EmojiTable, KnownEntriesHoldTheirCells)
{
    struct Case {
        const char32_t *key;
        // A cell of -1 means that only group and flags are checked.
        int cell;
        uint8_t group, flags;
    };
    const Case cases[] = {
        {U"\U0001F600", 0, 1, 0},
        {U"\U0001F450", 96, 1, kEmojiTonedBase},
        {U"\U0001F450\U0001F3FD", 99, 1, kEmojiToneVariant},
        {U"\U0001F436", 896, 2, 0},
        {U"\U0001F38C", 2166, 8, 0},
        {U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", -1, 1, 0},
        {U"\u0023\u20E3", -1, 7, 0},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromUcs4(c.key);
        bool found = false;
        for (const TEmojiTableEntry &e : Table()) {
            if (e.Key != key)
                continue;
            found = true;
            if (c.cell >= 0) {
                EXPECT_EQ(EmojiCellIndex(e.Emoji), c.cell) << key.toStdString();
            }
            EXPECT_EQ(e.Emoji.Group, c.group) << key.toStdString();
            EXPECT_EQ(e.Emoji.Flags, c.flags) << key.toStdString();
        }
        // Without this a key absent from the table would pass, since the loop would have checked
        // nothing.
        EXPECT_TRUE(found) << key.toStdString();
    }
}

} // namespace
