/*
 * Pins down the SQL text made from flag masks, first for whole filters and then for each of the 32
 * bits alone. The text is compared exactly, so brackets, spaces and the rising order of bits all
 * count.
 */
#include "store/base_sql.h"

#include <gtest/gtest.h>

namespace
{

TEST(FlagsFilterSql, EveryMaskBecomesItsTermsInBitOrder)
{
    // allSet gives terms joined by AND, anySet one bracketed group joined by OR, allClear terms
    // equal to 0, in that order. For example, 0x1100 is 256 + 4096.
    struct Case {
        int32_t allSet, anySet, allClear;
        const char *sql;
    } cases[] = {
        {0, 0, 0, ""},
        {0, 2, 0, "(((flags & 2) = 2))"},
        {1, 0, 2, "((flags & 1) = 1) AND ((flags & 2) = 0)"},
        {0x30000001, 0, 0,
         "((flags & 1) = 1) AND ((flags & 268435456) = 268435456) AND ((flags & 536870912) = "
         "536870912)"},
        {0x10000001, 0, 0x60000000,
         "((flags & 1) = 1) AND ((flags & 268435456) = 268435456) AND ((flags & 536870912) = 0) "
         "AND ((flags & 1073741824) = 0)"},
        {0, 0, 544, "((flags & 32) = 0) AND ((flags & 512) = 0)"},
        {0, 0x1100, 0x260,
         "(((flags & 256) = 256) OR ((flags & 4096) = 4096)) AND ((flags & 32) = 0) AND ((flags "
         "& 64) = 0) AND ((flags & 512) = 0)"},
        {int32_t(0x80000000u), 0, 0, "((flags & 2147483648) = 2147483648)"},
        {0, int32_t(0x80000001u), 0, "(((flags & 1) = 1) OR ((flags & 2147483648) = 2147483648))"},
        {0, 0, int32_t(0x80000000u), "((flags & 2147483648) = 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(TBaseSQL::FlagsFilterSql(MakeFlagsFilter(c.allSet, c.anySet, c.allClear)),
                  QString(c.sql));
    }
}

TEST(FlagsFilterSql, EveryBitHasItsOwnTerm)
{
    for (int bit = 0; bit < 32; ++bit) {
        // Shifted as unsigned, so bit 31 prints as 2147483648 and not with a minus sign.
        const uint32_t b = uint32_t(1) << bit;
        const QString v = QString::number(b);
        EXPECT_EQ(TBaseSQL::FlagsMaskSql(b, true, true), "((flags & " + v + ") = " + v + ")");
        EXPECT_EQ(TBaseSQL::FlagsMaskSql(b, false, false), "((flags & " + v + ") = 0)");
    }
    // 32 terms have 31 joins between them.
    EXPECT_EQ(TBaseSQL::FlagsMaskSql(0xFFFFFFFFu, true, true).count(" AND "), 31);
    EXPECT_EQ(TBaseSQL::FlagsMaskSql(0xFFFFFFFFu, true, false).count(" OR "), 31);
    EXPECT_EQ(TBaseSQL::FlagsMaskSql(0, true, true), "");
}

} // namespace
