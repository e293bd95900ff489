/*
 * Checks how skin texts and ids become numbers and places: colour, integer and byte texts parsed
 * with a fallback, and string and element ids mapped to offsets inside two blocks, TSkinValues and
 * TSkinElements. The parser tests are tables of inputs and results. The layout tests walk the id
 * ranges and collect the offsets in a set, so two ids sharing one place show up as a failed
 * insert.
 */
#include "controls/skin_model.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

TEST(SkinValues, ColourTextsReadRedFirst)
{
    // Two hex digits fill one byte, red lowest, and bytes not given stay 0: "FF8" has FF for red
    // and a lone 8 for green, giving 0x0008FF. One bad pair spoils the whole text, as "FF 000"
    // shows.
    const struct {
        const char *text;
        TColor expected;
    } cases[] = {
        {"FF8000", 0x0080FF},   // orange: red in the low byte
        {"ff8000", 0x0080FF},   // lower case reads the same
        {"#FF8000", 0xFF00FF},  // a leading "#" breaks the pairs: the default
        {"FF", 0x0000FF},       // only red given
        {"FF8000", 0x0080FF},   //
        {"FF800012", 0x0080FF}, // characters after the sixth are ignored
        {"FF8", 0x0008FF},      // a short pair still counts
        {"", 0xFF00FF},         {"GG0000", 0xFF00FF}, {"FF 000", 0xFF00FF},
        {"000000", 0x000000},   {"0A0B0C", 0x0C0B0A},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseSkinColor(QString::fromLatin1(c.text), kSkinNoColor), c.expected) << c.text;
    EXPECT_EQ(ParseSkinColor("xyz", 0x123456), 0x123456);
}

TEST(SkinValues, IntegerTexts)
{
    // A sign may stand before the hex prefix, and a leading blank passes where a trailing one
    // doesn't. Hex fills 32 bits, so $FFFFFFFF wraps to -1 and $100000000 is too large; a decimal
    // must fit the signed range.
    const struct {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"12", 12},
        {"-3", -3},
        {"+5", 5},
        {" 7", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        // Not numbers: the default, 99.
        {"2147483648", 99},
        {"7 ", 99},
        {"", 99},
        {"abc", 99},
        {"$", 99},
        {"1.5", 99},
        {"$100000000", 99},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseSkinInteger(QString::fromLatin1(c.text), 99), c.expected) << c.text;
}

TEST(SkinValues, BytesKeepTheLowEightBits)
{
    // 300 is 0x12C, whose low byte 0x2C is 44, and -1 leaves 0xFF. The default is for texts that
    // are no number, not for numbers out of range.
    EXPECT_EQ(ParseSkinByte("300", 255), 44);
    EXPECT_EQ(ParseSkinByte("-1", 7), 255);
    EXPECT_EQ(ParseSkinByte("12", 7), 12);
    EXPECT_EQ(ParseSkinByte("twelve", 7), 7);
    EXPECT_EQ(ParseSkinByte("", 7), 7);
}

TEST(SkinValues, RgbToColorSwapsRedAndBlue)
{
    EXPECT_EQ(RgbToColor(0x597BA5), 0xA57B59);
    EXPECT_EQ(RgbToColor(0xFFFFFF), 0xFFFFFF);
    EXPECT_EQ(RgbToColor(0xFF0000), 0x0000FF);
}

TEST(SkinValues, DpiStepsByPixelsPerInch)
{
    // A step includes its upper limit: 96, 120 and 144 still belong to the lower step and one more
    // starts the next.
    const std::pair<int, int> cases[] = {{72, 0},  {96, 0},  {97, 1},  {120, 1},
                                         {121, 2}, {144, 2}, {145, 3}, {288, 3}};
    for (const auto &[ppi, step] : cases)
        EXPECT_EQ(SkinDpiStep(ppi), step) << ppi;
}

// Every string id of the file has its own place and the default its kind demands.
TEST(SkinValues, EveryStringIdHasOnePlace)
{
    std::set<int> ids;
    std::set<int> offsets;
    for (const TSkinValueDef &def : SkinValueDefs()) {
        EXPECT_TRUE(ids.insert(def.Id).second) << def.Id;
        // A toast value has no place in TSkinValues, so the offset, default and lookup checks
        // below don't apply to it.
        if (def.Offset == kToastValue) {
            EXPECT_TRUE(def.Id >= 264 && def.Id <= 281) << def.Id;
            continue;
        }
        EXPECT_TRUE(offsets.insert(def.Offset).second) << "shared place: " << def.Id;
        const size_t width = def.Kind == TSkinValueKind::Byte ? 1 : 4;
        EXPECT_LE(def.Offset + width, sizeof(TSkinValues)) << def.Id;
        EXPECT_EQ(def.Offset % width, 0u) << def.Id;
        if (def.Kind == TSkinValueKind::Color) {
            EXPECT_EQ(def.Default, kSkinNoColor) << def.Id;
        } else if (def.Kind == TSkinValueKind::Integer) {
            EXPECT_EQ(def.Default, 0) << def.Id;
        }
        // Compares addresses, so the loop has to bind def by reference; a copy would never equal
        // the table entry.
        EXPECT_EQ(FindSkinValueDef(def.Id), &def);
    }
    // 184 is the one gap in the range.
    for (int id = kFirstSkinValueId; id <= kLastSkinValueId; ++id)
        EXPECT_EQ(ids.count(id), id == 184 ? 0u : 1u) << id;
    EXPECT_EQ(FindSkinValueDef(184), nullptr);
    EXPECT_EQ(FindSkinValueDef(1), nullptr);

    const std::pair<int, int> byteDefaults[] = {{133, 1},   {134, 7},   {143, 0},
                                                {144, 0},   {303, 255}, {310, 255},
                                                {312, 255}, {266, 254}, {275, 254}};
    for (const auto &[id, value] : byteDefaults) {
        ASSERT_NE(FindSkinValueDef(id), nullptr) << id;
        EXPECT_EQ(FindSkinValueDef(id)->Kind, TSkinValueKind::Byte) << id;
        EXPECT_EQ(FindSkinValueDef(id)->Default, value) << id;
    }
}

TEST(SkinElements, EveryElementAndCopyHasItsOwnRect)
{
    std::set<std::ptrdiff_t> offsets;
    const auto claim = [&](std::ptrdiff_t offset, int id) {
        // A negative offset must stop here: -1 plus sizeof(TSkinRect) wraps to a small unsigned
        // number and would pass the upper bound below. ASSERT returns from this lambda only, so
        // the walk over the ids goes on.
        ASSERT_GE(offset, 0) << id;
        EXPECT_EQ(offset % static_cast<std::ptrdiff_t>(sizeof(TSkinRect)), 0) << id;
        EXPECT_LE(offset + sizeof(TSkinRect), sizeof(TSkinElements)) << id;
        EXPECT_TRUE(offsets.insert(offset).second) << "shared rect: " << id;
    };
    for (int id = kFirstElementId; id <= kLastElementId; ++id) {
        if (id == kToastCloseElementId) {
            EXPECT_EQ(SkinElementOffset(id), -1);
            continue;
        }
        claim(SkinElementOffset(id), id);
        // Tinted copies count from 1. Number 0 is not the plain element but an invalid copy, like
        // the number after the last.
        for (int copy = 1; copy <= GetTintCount(id); ++copy)
            claim(SkinTintedOffset(id, copy), id);
        EXPECT_EQ(SkinTintedOffset(id, GetTintCount(id) + 1), -1);
        EXPECT_EQ(SkinTintedOffset(id, 0), -1);
    }
    // Every rect of the element block is somebody's.
    EXPECT_EQ(offsets.size() * sizeof(TSkinRect), sizeof(TSkinElements));
    EXPECT_EQ(SkinElementOffset(1000), -1);
    EXPECT_EQ(SkinElementOffset(1113), -1);
}

TEST(SkinElements, TintCounts)
{
    const std::pair<int, int> cases[] = {{1066, 1}, {1073, 1}, {1084, 1}, {1074, 0}, {1083, 0},
                                         {1098, 5}, {1103, 5}, {1097, 0}, {1104, 0}, {1001, 0}};
    for (const auto &[id, count] : cases)
        EXPECT_EQ(GetTintCount(id), count) << id;
}

} // namespace
