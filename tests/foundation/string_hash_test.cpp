/*
 * Fixes the hash values bit for bit, first against known vectors and then for strings and
 * integers, whose expected bytes are spelled out by hand so that the byte order is part of the
 * check.
 */
#include "foundation/string_hash.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace {

struct MurmurVector {
    const char *bytes;
    uint32_t seed;
    uint32_t expected;
};

// Published reference values of MurmurHash3_x86_32.
TEST(MurmurHash3, MatchesPublishedVectors)
{
    const MurmurVector cases[] = {
        {"", 0, 0x00000000},
        {"", 1, 0x514E28B7},
        {"", 0xffffffff, 0x81F16F39},
        {"\xff\xff\xff\xff", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"aaaa", 0x9747b28c, 0x5A97808A},
        {"Hello, world!", 0x9747b28c, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
    };
    for (const auto &c : cases) {
        // strlen sets the length, so a vector with a zero byte inside would be cut short.
        EXPECT_EQ(MurmurHash3(c.bytes, std::strlen(c.bytes), c.seed), c.expected)
            << "input \"" << c.bytes << "\" seed " << c.seed;
    }
}

TEST(StrHash, HashesUtf16CodeUnits)
{
    EXPECT_EQ(StrHash(QString()), 0u);
    EXPECT_EQ(StrHash(QStringLiteral("")), 0u);
    const uint8_t a16[] = {0x61, 0x00};
    // A UTF-16 unit is hashed as two bytes, low byte first, so 'a' is 61 00 and differs from the
    // one-byte text.
    EXPECT_EQ(StrHash(QStringLiteral("a")), MurmurHash3(a16, 2, 0));
    EXPECT_NE(StrHash(QStringLiteral("a")), MurmurHash3("a", 1, 0));
    // A character outside the BMP is two code units, four bytes.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(StrHash(smile), MurmurHash3(pair, 4, 0));
}

TEST(Comparers, EqualityAndHashing)
{
    EXPECT_FALSE(TStrEqualityComparer::Equals("Key", "key"));
    EXPECT_TRUE(TStrEqualityComparer::Equals(QString(), QStringLiteral("")));
    const uint8_t zeros[8] = {};
    EXPECT_EQ(TInt64EqualityComparer::GetHashCode(0), MurmurHash3(zeros, 8, 0));
    // Eight zero bytes don't hash to 0 because the length is mixed in at the end.
    EXPECT_NE(TInt64EqualityComparer::GetHashCode(0), 0u);
    const uint8_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TInt64EqualityComparer::GetHashCode(1), MurmurHash3(one, 8, 0));

    // One type fills both the hash and the equality slot of the map.
    std::unordered_map<QString, int, TStrEqualityComparer, TStrEqualityComparer> byText;
    byText["Key"] = 1;
    byText["key"] = 2;
    EXPECT_EQ(byText.size(), 2u);
    EXPECT_EQ(byText.at("Key"), 1);
}

} // namespace
