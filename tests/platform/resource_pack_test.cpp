#include "platform/resource_pack.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <functional>

namespace
{

QByteArray SamplePack()
{
    ResourcePackWriter writer;
    writer.addString(1, "en");
    writer.addString(2, "English");
    writer.addString(203, "1=minute|2=minutes");
    writer.addString(7, "");
    writer.addString(300, "Привет 😀");
    writer.addDataBlock(1001, QByteArray("\x00\x01\x02zzz", 6));
    writer.addDataBlock(2101, QByteArray(5000, 'x'));
    writer.addDataBlock(5, QByteArray());
    return writer.toBytes();
}

// Writes a new checksum, so that a test reaches the checks behind it.
void Reseal(QByteArray &bytes)
{
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData() + 16),
              uInt(bytes.size() - 16));
    qToLittleEndian<uint32_t>(uint32_t(crc), bytes.data() + 12);
}

void PutU32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    qToLittleEndian<uint32_t>(value, bytes.data() + at);
}

TEST(ResourcePack, RoundTripsStringsAndBlocks)
{
    ResourcePack pack;
    QString error;
    ASSERT_TRUE(pack.loadFromBytes(SamplePack(), &error)) << error.toStdString();
    EXPECT_TRUE(pack.isLoaded());
    EXPECT_EQ(pack.string(1), "en");
    EXPECT_EQ(pack.string(203), "1=minute|2=minutes");
    EXPECT_EQ(pack.string(300), QString::fromUtf8("Привет 😀"));
    EXPECT_TRUE(pack.hasString(7));
    EXPECT_EQ(pack.string(7), "");
    EXPECT_FALSE(pack.hasString(8));
    EXPECT_EQ(pack.string(8), QString());

    EXPECT_EQ(pack.dataBlock(1001), QByteArray("\x00\x01\x02zzz", 6));
    EXPECT_EQ(pack.dataView(2101).size(), 5000);
    EXPECT_TRUE(pack.hasDataBlock(5));
    EXPECT_TRUE(pack.dataBlock(5).isEmpty());
    EXPECT_FALSE(pack.hasDataBlock(1));
    EXPECT_TRUE(pack.dataBlock(1).isEmpty());
    // Strings and data blocks are separate name spaces.
    EXPECT_FALSE(pack.hasString(1001));
}

TEST(ResourcePack, RefusesCorruptPacksWhole)
{
    const QByteArray good = SamplePack();
    // The first entry of the table sits at 16; the writer orders entries by type, then id.
    struct Case {
        const char *what;
        std::function<void(QByteArray &)> spoil;
    };
    const Case cases[] = {
        {"empty", [](QByteArray &b) { b.clear(); }},
        {"bad magic", [](QByteArray &b) { b[0] = 'X'; }},
        {"other version", [](QByteArray &b) { b[4] = 2; }},
        {"reserved set", [](QByteArray &b) { b[6] = 1; }},
        {"flipped data byte", [](QByteArray &b) { b[b.size() - 1] ^= 1; }},
        {"truncated data", [](QByteArray &b) { b.chop(1); }},
        {"count beyond file", [](QByteArray &b) { PutU32(b, 8, 0x0FFFFFFF), Reseal(b); }},
        {"count at max", [](QByteArray &b) { PutU32(b, 8, 0xFFFFFFFF), Reseal(b); }},
        {"offset past end",
         [](QByteArray &b) { PutU32(b, 16 + 8, uint32_t(b.size())), Reseal(b); }},
        {"size past end", [](QByteArray &b) { PutU32(b, 16 + 12, 0xFFFFFFFF), Reseal(b); }},
        {"offset inside table", [](QByteArray &b) { PutU32(b, 16 + 8, 16), Reseal(b); }},
        {"duplicate entry",
         [](QByteArray &b) {
             // Make the second string entry (id 2) claim id 1.
             PutU32(b, 32 + 4, 1);
             Reseal(b);
         }},
        {"invalid utf-8",
         [](QByteArray &b) {
             const qsizetype at = qFromLittleEndian<uint32_t>(b.constData() + 16 + 8);
             b[at] = char(0xC3);
             b[at + 1] = char(0x28);
             Reseal(b);
         }},
    };
    for (const Case &c : cases) {
        QByteArray bytes = good;
        c.spoil(bytes);
        ResourcePack pack;
        QString error;
        EXPECT_FALSE(pack.loadFromBytes(bytes, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_FALSE(pack.isLoaded()) << c.what;
        EXPECT_EQ(pack.string(1), QString()) << c.what;
    }
    // Every truncation is refused, not only the one above.
    for (qsizetype len = 0; len < good.size(); ++len) {
        ResourcePack pack;
        ASSERT_FALSE(pack.loadFromBytes(good.left(len))) << "length " << len;
    }
}

TEST(ResourcePack, FailedLoadForgetsThePreviousPack)
{
    ResourcePack pack;
    ASSERT_TRUE(pack.loadFromBytes(SamplePack()));
    EXPECT_FALSE(pack.loadFromBytes(QByteArray("TRPK")));
    EXPECT_EQ(pack.string(1), QString());
    EXPECT_FALSE(pack.hasDataBlock(1001));
}

TEST(ResourcePack, LoadsAndSavesFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ResourcePackWriter writer;
    writer.addString(1, "ru");
    writer.addString(1, "en"); // replaces
    QString error;
    ASSERT_TRUE(writer.save(dir.filePath("English.uil"), &error)) << error.toStdString();

    ResourcePack pack;
    ASSERT_TRUE(pack.load(dir.filePath("English.uil"), &error)) << error.toStdString();
    EXPECT_EQ(pack.string(1), "en");

    EXPECT_FALSE(pack.load(dir.filePath("missing.uil"), &error));
    EXPECT_TRUE(error.contains("missing.uil"));
    EXPECT_FALSE(writer.save(dir.filePath("no/such/folder/x.uil"), &error));
}

// Bytes just over the large-block size, varied so that a misplaced read shows.
static QByteArray LargeBlockBytes()
{
    QByteArray bytes(ResourcePack::kLargeBlock + 1, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    return bytes;
}

// The large blocks stay in the file and come back only as they were loaded: a file changed or
// removed afterwards yields no block rather than bytes nobody checked.
TEST(ResourcePack, KeepsLargeBlocksInTheFileAndChecksThemWhenRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("ui.dll");
    const QByteArray sheet = LargeBlockBytes();
    const QByteArray small("\x01\x02\x03", 3);
    ResourcePackWriter writer;
    writer.addString(1, "en");
    writer.addDataBlock(1001, small);
    writer.addDataBlock(4101, sheet);
    ASSERT_TRUE(writer.save(path));

    ResourcePack pack;
    ASSERT_TRUE(pack.load(path));
    EXPECT_EQ(pack.heldBytes(), small.size());
    EXPECT_EQ(pack.string(1), "en");
    EXPECT_EQ(pack.dataBlock(1001), small);
    EXPECT_EQ(pack.dataBlock(4101), sheet);
    EXPECT_EQ(pack.heldBytes(), small.size());

    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a byte of the block changed in place",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             const QByteArray bytes = file.readAll();
             const qsizetype at = bytes.indexOf(sheet);
             ASSERT_GE(at, 0);
             ASSERT_TRUE(file.seek(at + 100));
             ASSERT_EQ(file.write("\xff", 1), 1);
         }},
        {"the file cut short", [&] { ASSERT_TRUE(QFile::resize(path, 1000)); }},
        {"the file removed", [&] { ASSERT_TRUE(QFile::remove(path)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writer.save(path));
        ResourcePack changed;
        ASSERT_TRUE(changed.load(path));
        // The file as loaded passes its check; what changes afterwards is caught block by block.
        ASSERT_TRUE(changed.checksumMatches());
        c.change();
        EXPECT_TRUE(changed.dataBlock(4101).isEmpty());
        EXPECT_TRUE(changed.dataView(4101).isEmpty());
        EXPECT_EQ(changed.dataBlock(1001), small);
    }

    // A view reads the block for good: it stays valid when the file changes later.
    ASSERT_TRUE(writer.save(path));
    ResourcePack viewed;
    ASSERT_TRUE(viewed.load(path));
    const QByteArrayView view = viewed.dataView(4101);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(view, QByteArrayView(sheet));
    EXPECT_EQ(viewed.dataView(4101).data(), view.data());
}

// Loading reads the large blocks of a file not at all: the file's checksum is completed from them
// on a worker. A damage anywhere then withholds everything of the file, the small blocks and the
// strings held since the load too; a layout that cannot be read in part is read and checked
// whole.
TEST(ResourcePack, GivesOutNothingOfAFileWhoseChecksumFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("ui.dll");
    const QByteArray first = LargeBlockBytes();
    const QByteArray second(ResourcePack::kLargeBlock + 100, 's');
    const QByteArray small("\x01\x02\x03", 3);
    // As large as a logo of the shipped file.
    QByteArray logo(1277, '\0');
    for (qsizetype i = 0; i < logo.size(); ++i)
        logo[i] = char(i * 7);
    ResourcePackWriter writer;
    writer.addString(1, "en");
    writer.addDataBlock(1001, small);
    writer.addDataBlock(4101, first);
    writer.addDataBlock(4201, second);
    writer.addDataBlock(9001, logo); // after the large blocks
    const QByteArray good = writer.toBytes();
    // The table is ordered by type, then id: the string, then blocks 1001, 4101, 4201, 9001.
    const auto offsetOf = [&](const QByteArray &block) {
        return qsizetype(qFromLittleEndian<uint32_t>(good.constData() + 16 +
                                                     (&block == &first ? 2 : 3) * 16 + 8));
    };

    struct Case {
        const char *what;
        std::function<void(QByteArray &)> change;
        bool loads, given;
    };
    const Case cases[] = {
        {"as written", [](QByteArray &) {}, true, true},
        {"a byte of the second large block", [&](QByteArray &b) { b[offsetOf(second) + 7] = 't'; },
         true, false},
        {"a byte of a small block after them", [](QByteArray &b) { b[b.size() - 600] ^= 1; },
         true, false},
        {"a byte of the small block before them", [&](QByteArray &b) { b[b.indexOf(small)] = 9; },
         true, false},
        {"a byte of a string", [&](QByteArray &b) { b[b.indexOf("en")] = 'E'; }, true, false},
        {"a small block inside a large one, resealed",
         [&](QByteArray &b) {
             // The entry of block 9001, the last of the table, points into block 4101.
             PutU32(b, 16 + 4 * 16 + 8, uint32_t(offsetOf(first) + 3));
             Reseal(b);
         },
         true, true},
        {"a small block inside a large one, not resealed",
         [&](QByteArray &b) { PutU32(b, 16 + 4 * 16 + 8, uint32_t(offsetOf(first) + 3)); }, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = good;
        c.change(bytes);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();

        ResourcePack pack;
        ASSERT_EQ(pack.load(path), c.loads);
        if (!c.loads)
            continue;
        EXPECT_EQ(pack.heldBytes(), small.size() + logo.size());
        EXPECT_TRUE(pack.hasDataBlock(9001));
        // Small blocks first: they are in memory since the load, and must wait for the check.
        const QByteArray nine = bytes.mid(qFromLittleEndian<uint32_t>(bytes.constData() + 88),
                                          logo.size());
        EXPECT_EQ(pack.dataBlock(9001), c.given ? nine : QByteArray());
        EXPECT_EQ(pack.dataView(9001), QByteArrayView(c.given ? nine : QByteArray()));
        EXPECT_EQ(pack.dataBlock(1001), c.given ? small : QByteArray());
        EXPECT_EQ(pack.string(1), c.given ? QStringLiteral("en") : QString());
        EXPECT_EQ(pack.checksumMatches(), c.given);
        EXPECT_EQ(pack.dataView(4201).isEmpty(), !c.given);
        EXPECT_EQ(pack.dataBlock(4101).isEmpty(), !c.given);
        if (c.given) {
            EXPECT_EQ(pack.dataBlock(4101), first);
            EXPECT_EQ(pack.dataView(4201), QByteArrayView(second));
        }
    }
}

} // namespace
