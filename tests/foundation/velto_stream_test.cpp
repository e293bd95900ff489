/*
 * Checks a byte stream that stores numbers in little-endian order and strings as a four-byte count
 * followed by UTF-8. Writes return the number of bytes added, and reads and writes move one shared
 * position. The tests usually write with one stream and read with a second one built from its
 * bytes, which starts at the beginning. Much of the rest covers damaged or short input: reads then
 * give zeros or empty strings instead of failing, and the position afterwards is checked as
 * closely as the value.
 */
#include "foundation/velto_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace
{

// Lets expected bytes be written as readable text; an empty text gives an empty array.
QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

TEST(VeltoStream, WritesLittleEndianAndReadsItBack)
{
    TVeltoStream out;
    EXPECT_EQ(out.WriteByte(0xAB), 1);
    EXPECT_EQ(out.WriteWord(0x1234), 2);
    EXPECT_EQ(out.WriteInt(-2), 4);
    EXPECT_EQ(out.WriteLen(0x01020304), 4);
    EXPECT_EQ(out.WriteInt64(-5000000001), 8);
    EXPECT_EQ(out.WriteDouble(55.75), 8);
    // The count is in bytes, not characters: six Cyrillic letters take two bytes each.
    EXPECT_EQ(out.WriteString(QStringLiteral("Привет")), 4 + 12);
    // One line for each write, up to the string's count: 1 + 2 + 4 + 4 + 8 + 8 + 4 = 31 bytes.
    EXPECT_EQ(out.Bytes().left(31), Hex("ab"
                                        "3412"
                                        "feffffff"
                                        "04030201"
                                        "ff0dfad5feffffff"
                                        "0000000000e04b40"
                                        "0c000000"));
    EXPECT_EQ(out.Size(), 31 + 12);

    TVeltoStream in(out.Bytes());
    // Nothing in the bytes records a type, so the reads must follow the order of the writes.
    EXPECT_EQ(in.ReadByte(), 0xAB);
    EXPECT_EQ(in.ReadWord(), 0x1234);
    EXPECT_EQ(in.ReadInt(), -2);
    EXPECT_EQ(in.ReadLen(), 0x01020304);
    EXPECT_EQ(in.ReadInt64(), -5000000001);
    EXPECT_EQ(in.ReadDouble(), 55.75);
    EXPECT_EQ(in.ReadString(), QStringLiteral("Привет"));
    EXPECT_TRUE(in.RemainIs(0));
}

TEST(VeltoStream, DoublesKeepEveryBit)
{
    const double values[] = {
        0.0, -0.0, 1e-308, 5e-324, std::numeric_limits<double>::infinity(), -37.61, 1.0 / 3.0};
    TVeltoStream out;
    for (double v : values)
        out.WriteDouble(v);
    // Kept out of the table because a NaN is checked just for being one, not bit for bit.
    out.WriteDouble(std::nan(""));
    TVeltoStream in(out.Bytes());
    for (double v : values) {
        const double got = in.ReadDouble();
        // Comparing bits tells -0.0 from 0.0, which compare equal as doubles.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(v)) << v;
    }
    EXPECT_TRUE(std::isnan(in.ReadDouble()));
}

TEST(VeltoStream, ShortDataReadsAsLowOrderBytesThenZeros)
{
    struct Case {
        const char *data;
        int width;
        uint64_t expected;
    };
    // The bytes present fill the low end of the value: "3412" read as four bytes is 0x00001234.
    const Case cases[] = {
        {"", 1, 0},
        {"", 8, 0},
        {"ff", 2, 0xff},
        {"3412", 4, 0x1234},
        {"010203", 8, 0x030201},
        {"01020304050607", 8, 0x07060504030201},
    };
    for (const Case &c : cases) {
        const QByteArray data = Hex(c.data);
        TVeltoStream in(data);
        uint64_t got = 0;
        switch (c.width) {
        case 1:
            got = in.ReadByte();
            break;
        case 2:
            got = in.ReadWord();
            break;
        case 4:
            // Going through uint32_t keeps a negative value from spreading its sign into the upper
            // half of got.
            got = static_cast<uint32_t>(in.ReadInt());
            break;
        case 8:
            got = static_cast<uint64_t>(in.ReadInt64());
            break;
        }
        EXPECT_EQ(got, c.expected) << c.data;
        // A short read stops at the end of the data instead of moving on by the full width, and a
        // further read there gives zero without moving.
        EXPECT_EQ(in.Position(), data.size()) << c.data;
        EXPECT_EQ(in.ReadInt64(), 0) << c.data;
        EXPECT_EQ(in.Position(), data.size()) << c.data;
    }
}

TEST(VeltoStream, IntTwoBytesBeforeTheEnd)
{
    TVeltoStream in(Hex("aabbccdd3412"));
    // Leaves two of the four bytes that ReadInt wants.
    in.SetPosition(4);
    EXPECT_EQ(in.ReadInt(), 0x1234);
    EXPECT_TRUE(in.RemainIs(0));
    EXPECT_EQ(in.ReadInt(), 0);
    EXPECT_EQ(in.ReadString(), QString());
    EXPECT_EQ(in.ReadDouble(), 0.0);
}

TEST(VeltoStream, StringCapIsOneMebibyte)
{
    // The pair sits on both sides of the cap: the first length is still read, the second is one
    // byte too long. Writing has no such cap.
    for (const int32_t n : {TVeltoStream::kMaxStringBytes, TVeltoStream::kMaxStringBytes + 1}) {
        // Plain ASCII, so n characters are also n bytes.
        const QString text(n, QLatin1Char('x'));
        TVeltoStream out;
        EXPECT_EQ(out.WriteString(text), 4 + n);
        out.WriteInt(77);
        TVeltoStream in(out.Bytes());
        const QString got = in.ReadString();
        if (n <= TVeltoStream::kMaxStringBytes)
            EXPECT_EQ(got, text);
        else
            EXPECT_TRUE(got.isEmpty());
        // A string over the cap comes back empty, but its bytes are still skipped. Without that,
        // the 77 behind it would be read from the middle of the text.
        EXPECT_EQ(in.Position(), 4 + n) << n;
        EXPECT_EQ(in.ReadInt(), 77) << n;
    }
}

TEST(VeltoStream, BadStringLengths)
{
    // Negative and zero counts consume only the count.
    TVeltoStream negative(Hex("ffffffff41"));
    // The count here is -1. The 0x41 after it must still be there for the next read.
    EXPECT_TRUE(negative.ReadString().isEmpty());
    EXPECT_EQ(negative.Position(), 4);
    EXPECT_EQ(negative.ReadByte(), 0x41);

    TVeltoStream zero(Hex("0000000041"));
    EXPECT_TRUE(zero.ReadString().isEmpty());
    EXPECT_TRUE(zero.RemainIs(1));

    // An absurd count skips past the end without reading anything.
    TVeltoStream absurd(Hex("ffffff7f414243"));
    EXPECT_TRUE(absurd.ReadString().isEmpty());
    // The sum is done in 64 bits because 4 + 0x7fffffff overflows a 32-bit int.
    EXPECT_EQ(absurd.Position(), 4 + int64_t(0x7fffffff));
    // The position is now far beyond the data, so the remainder is negative, not zero.
    EXPECT_FALSE(absurd.RemainIs(0));
    EXPECT_EQ(absurd.ReadInt64(), 0);
    EXPECT_TRUE(absurd.ReadString().isEmpty());

    // A count larger than the rest reads what is there; the missing bytes are zeros.
    TVeltoStream cut(Hex("0500000061c3a9"));
    const QString got = cut.ReadString();
    // The count asks for five bytes and three are there: "a" takes one and "é" two, then the two
    // missing zeros become two null characters. The result is four characters long.
    EXPECT_EQ(got, QStringLiteral("a\u00e9") + QString(2, QChar(0)));
    EXPECT_TRUE(cut.RemainIs(0));

    // Invalid UTF-8 still decodes.
    TVeltoStream invalid(Hex("03000000ff41fe"));
    const QString replaced = invalid.ReadString();
    EXPECT_TRUE(replaced.contains(QLatin1Char('A')));
    // Neither ff nor fe can occur in valid UTF-8, so the decoder puts a replacement character in,
    // while the "A" between them survives.
    EXPECT_TRUE(replaced.contains(QChar(QChar::ReplacementCharacter)));
}

TEST(VeltoStream, EmptyStringIsFourZeroBytes)
{
    TVeltoStream out;
    // A null string is written like an empty one, as a bare count of zero.
    EXPECT_EQ(out.WriteString(QString()), 4);
    EXPECT_EQ(out.Bytes(), Hex("00000000"));
    TVeltoStream in(out.Bytes());
    EXPECT_EQ(in.ReadString(), QString());
    EXPECT_TRUE(in.RemainIs(0));
}

TEST(VeltoStream, WriteBlockFrames)
{
    const QByteArray payload = Hex("aabbcc");
    struct Case {
        int32_t count;
        const void *data;
        int32_t len;
        int32_t result;
        const char *bytes;
    };
    // A count of zero or less writes the type byte and the count, 1 + 4 = 5 bytes, and ignores the
    // data. A positive count needs data and a positive length, or nothing is written and the
    // result is 0. A full block adds the length and the payload: 1 + 4 + 4 + 3 = 12.
    const Case cases[] = {
        {0, nullptr, 0, 5, "0700000000"},
        {0, payload.constData(), 3, 5, "0700000000"},
        {-1, payload.constData(), 3, 5, "07ffffffff"},
        {3, nullptr, 10, 0, ""},
        {3, payload.constData(), 0, 0, ""},
        {3, payload.constData(), -4, 0, ""},
        {2, payload.constData(), 3, 12, "070200000003000000aabbcc"},
    };
    for (const Case &c : cases) {
        TVeltoStream out;
        EXPECT_EQ(out.WriteBlock(7, c.count, c.data, c.len), c.result) << c.count << "," << c.len;
        EXPECT_EQ(out.Bytes(), Hex(c.bytes)) << c.count << "," << c.len;
    }
}

TEST(VeltoStream, RemainIsAfterSkips)
{
    TVeltoStream in(Hex("0102030405"));
    EXPECT_TRUE(in.RemainIs(5));
    in.SetPosition(5);
    EXPECT_TRUE(in.RemainIs(0));
    // A position past the end is kept as given, so the remainder is 5 - 8 = -3.
    in.SetPosition(8);
    EXPECT_FALSE(in.RemainIs(0));
    EXPECT_TRUE(in.RemainIs(-3));
    EXPECT_EQ(in.ReadByte(), 0);
    // A read out here gives zero and does not pull the position back to the end.
    EXPECT_EQ(in.Position(), 8);
    in.SetPosition(-4);
    // A negative position becomes the start of the data.
    EXPECT_EQ(in.Position(), 0);
    EXPECT_EQ(in.ReadByte(), 1);
}

TEST(VeltoStream, WritesPastTheEndFillTheGapAndLeaveTheSourceAlone)
{
    const QByteArray source = Hex("0102");
    TVeltoStream stream(source);
    stream.SetPosition(4);
    EXPECT_EQ(stream.WriteWord(0xBBAA), 2);
    // The stream held two bytes and the write began at offset 4, so offsets 2 and 3 are filled
    // with zeros.
    EXPECT_EQ(stream.Bytes(), Hex("01020000aabb"));
    stream.SetPosition(1);
    stream.WriteByte(0xFF);
    // Writing inside the data replaces bytes in place; what follows is neither moved nor cut off.
    EXPECT_EQ(stream.Bytes(), Hex("01ff0000aabb"));
    EXPECT_EQ(stream.Position(), 2);
    // QByteArray copies share their buffer until one is changed, so the stream must write to its
    // own copy and not through to the caller's.
    EXPECT_EQ(source, Hex("0102"));
}

} // namespace
