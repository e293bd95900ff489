#include "platform/page_cipher.h"
#include "platform/page_cipher_vfs.h"
#include "platform/sqlite_access.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QByteArray kKey = "test key: K9#rT!pq";
const QByteArray kHeaderText("SQLite format 3\0", 16);

// ---- an independent reading of the stored format, with OpenSSL alone ----

QByteArray ReferenceKey(const QByteArray &keyText)
{
    QByteArray utf16le;
    for (char c : keyText) {
        utf16le.append(c);
        utf16le.append('\0');
    }
    unsigned char sha[20];
    unsigned char md5[16];
    unsigned int len = 0;
    EVP_Digest(utf16le.constData(), size_t(utf16le.size()), sha, &len, EVP_sha1(), nullptr);
    EVP_Digest(utf16le.constData(), size_t(utf16le.size()), md5, &len, EVP_md5(), nullptr);
    return QByteArray(reinterpret_cast<char *>(sha), 20) +
           QByteArray(reinterpret_cast<char *>(md5), 12);
}

QByteArray ReferenceCbc(const QByteArray &key, const QByteArray &data, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                      reinterpret_cast<const unsigned char *>(key.constData()), iv,
                      encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(data.size(), '\0');
    int len = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                     reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Clear pages of a stored file, decrypted page by page from zero vectors.
QList<QByteArray> ReferenceDecrypt(const QByteArray &file, const QByteArray &keyText, int pageSize)
{
    const QByteArray key = ReferenceKey(keyText);
    QList<QByteArray> pages;
    for (qsizetype at = 0; at + pageSize <= file.size(); at += pageSize) {
        const QByteArray stored = file.mid(at, pageSize);
        if (at == 0)
            pages.append(stored.left(16) + ReferenceCbc(key, stored.mid(16), false));
        else
            pages.append(ReferenceCbc(key, stored, false));
    }
    return pages;
}

int HeaderPageSizeOf(const QByteArray &clearPage1)
{
    const int raw = (uint8_t(clearPage1[16]) << 8) | uint8_t(clearPage1[17]);
    return raw == 1 ? 65536 : raw;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int64_t Scalar(SqlConnection &db, const QString &sql)
{
    SqlQuery q(db);
    if (!q.open(sql) || q.eof())
        return -1;
    return q.int64At(0);
}

QString Text(SqlConnection &db, const QString &sql)
{
    SqlQuery q(db);
    if (!q.open(sql) || q.eof())
        return "<no row>";
    return q.textAt(0);
}

// Rows whose text shows up in clear pages and must never show up in the file.
void FillNeedles(SqlConnection &db, int rows)
{
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"));
    ASSERT_TRUE(db.begin());
    for (int i = 0; i < rows; ++i) {
        SqlQuery q(db);
        q.prepare("INSERT INTO t (id, body) VALUES (:id, :body);");
        q.bindInt64("id", i);
        q.bindText("body", QString("needle-%1-").arg(i).repeated(4));
        ASSERT_TRUE(q.execute());
    }
    ASSERT_TRUE(db.commit());
}

class PageCipherVfs : public ::testing::Test
{
protected:
    QString path(const QString &name = "t.db") const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(PageCipherVfs, StoredFileIsCiphertextAfterItsClearHeader)
{
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        FillNeedles(db, 200);
    }
    const QByteArray file = ReadAll(path());
    ASSERT_GE(file.size(), 4096 * 3);
    EXPECT_EQ(file.left(16), kHeaderText);
    EXPECT_FALSE(file.contains("needle"));
    EXPECT_FALSE(file.contains("CREATE TABLE"));

    const QList<QByteArray> pages = ReferenceDecrypt(file, kKey, 4096);
    const QByteArray &page1 = pages[0];
    EXPECT_EQ(HeaderPageSizeOf(page1), 4096);
    EXPECT_EQ(page1.mid(21, 3), QByteArray("\x40\x20\x20", 3)); // payload fractions
    EXPECT_EQ(page1.mid(20, 1), QByteArray(1, '\0'));           // no reserved bytes
    EXPECT_TRUE(page1.contains("CREATE TABLE t"));
    int leaves = 0;
    for (int i = 1; i < pages.size(); ++i) {
        if (pages[i][0] == char(0x0D) && pages[i].contains("needle-"))
            ++leaves;
    }
    EXPECT_GT(leaves, 1);
}

TEST_F(PageCipherVfs, EqualClearPagesAreStoredAlike)
{
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        ASSERT_TRUE(db.exec("CREATE TABLE a (x TEXT); CREATE TABLE b (x TEXT);"
                            "INSERT INTO a VALUES ('same'); INSERT INTO b VALUES ('same');"));
    }
    const QByteArray file = ReadAll(path());
    const QList<QByteArray> pages = ReferenceDecrypt(file, kKey, 4096);
    ASSERT_EQ(pages.size(), 3);
    ASSERT_EQ(pages[1], pages[2]);
    EXPECT_EQ(file.mid(4096, 4096), file.mid(8192, 4096));
}

TEST(PageCipher, OneChangedByteChangesThePageFromItsBlockOn)
{
    const PageKey key = DerivePageKey(kKey);
    PageCipher cipher(key);
    constexpr size_t kPage = 1024;
    QByteArray clear(kPage, '\0');
    for (size_t i = 0; i < kPage; ++i)
        clear[i] = char(i * 7);

    struct Case {
        uint32_t pageNo;
        size_t changed;
        size_t firstChangedBlock; // in bytes; kPage when nothing may change
    };
    const Case cases[] = {
        {2, 0, 0},       {2, 15, 0},    {2, 16, 16}, {2, 700, 688},
        {2, 1023, 1008}, {1, 5, kPage}, {1, 16, 16}, {1, 40, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.pageNo << " byte " << c.changed);
        QByteArray changed = clear;
        changed[qsizetype(c.changed)] = char(changed[qsizetype(c.changed)] ^ 0x01);
        QByteArray a(kPage, '\0');
        QByteArray b(kPage, '\0');
        ASSERT_TRUE(cipher.encryptPage(c.pageNo, reinterpret_cast<const uint8_t *>(clear.data()),
                                       reinterpret_cast<uint8_t *>(a.data()), kPage));
        ASSERT_TRUE(cipher.encryptPage(c.pageNo, reinterpret_cast<const uint8_t *>(changed.data()),
                                       reinterpret_cast<uint8_t *>(b.data()), kPage));
        for (size_t block = 0; block < kPage; block += 16) {
            if (c.pageNo == 1 && block == 0) {
                EXPECT_EQ(b.left(16), changed.left(16)); // the header stays clear
                continue;
            }
            const bool differs = a.mid(qsizetype(block), 16) != b.mid(qsizetype(block), 16);
            EXPECT_EQ(differs, block >= c.firstChangedBlock) << "block at " << block;
        }

        // And the page decrypts back.
        QByteArray back(kPage, '\0');
        ASSERT_TRUE(cipher.decryptPage(c.pageNo, reinterpret_cast<const uint8_t *>(b.data()),
                                       reinterpret_cast<uint8_t *>(back.data()), kPage));
        EXPECT_EQ(back, changed);
    }
}

TEST_F(PageCipherVfs, EveryPageSizeStoresAndReopens)
{
    for (int pageSize : {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}) {
        SCOPED_TRACE(pageSize);
        const QString file = path(QString("p%1.db").arg(pageSize));
        {
            SqlConnection db;
            ASSERT_TRUE(db.open(file, kKey));
            ASSERT_TRUE(db.exec(QString("PRAGMA page_size = %1;").arg(pageSize)));
            FillNeedles(db, 300);
        }
        const QByteArray bytes = ReadAll(file);
        ASSERT_EQ(bytes.size() % pageSize, 0);
        EXPECT_EQ(bytes.left(16), kHeaderText);
        EXPECT_FALSE(bytes.contains("needle"));
        const QList<QByteArray> pages = ReferenceDecrypt(bytes, kKey, pageSize);
        EXPECT_EQ(HeaderPageSizeOf(pages[0]), pageSize);

        // The engine first reads the header at its default page size.
        SqlConnection db;
        ASSERT_TRUE(db.open(file, kKey));
        EXPECT_EQ(Scalar(db, "PRAGMA page_size;"), pageSize);
        EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t;"), 300);
        EXPECT_EQ(Text(db, "SELECT body FROM t WHERE id = 299;"),
                  QString("needle-299-").repeated(4));
        EXPECT_EQ(Text(db, "PRAGMA integrity_check;"), "ok");
    }
}

TEST_F(PageCipherVfs, WrongKeyCannotReadAndLeavesTheFileAlone)
{
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        FillNeedles(db, 20);
    }
    const QByteArray before = ReadAll(path());
    for (const QByteArray &other : {QByteArray("test key: K9#rT!pQ"), QByteArray("x")}) {
        SqlConnection db;
        EXPECT_FALSE(db.open(path(), other));
        EXPECT_EQ(db.lastError().Code, SQLITE_NOTADB);
        EXPECT_FALSE(db.isOpen());
    }
    {
        // A plain engine sees no database either.
        SqlConnection db;
        EXPECT_FALSE(db.open(path(), QByteArray()));
        EXPECT_EQ(db.lastError().Code, SQLITE_NOTADB);
    }
    EXPECT_EQ(ReadAll(path()), before);

    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t;"), 20);
}

TEST_F(PageCipherVfs, JournalHoldsNoClearPages)
{
    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE;"));
    FillNeedles(db, 200);
    ASSERT_TRUE(db.begin());
    ASSERT_TRUE(db.exec("UPDATE t SET body = 'gone';"));
    const QByteArray journal = ReadAll(path() + "-journal");
    ASSERT_GT(journal.size(), 4096); // the original pages are in it
    EXPECT_FALSE(journal.contains("needle"));
    // The engine's journal magic would stand at the start of a clear journal.
    EXPECT_FALSE(journal.contains(QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8)));
    ASSERT_TRUE(db.rollback());
    EXPECT_FALSE(QFile::exists(path() + "-journal"));
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t WHERE body LIKE 'needle-%';"), 200);
}

TEST_F(PageCipherVfs, NoPathAroundTheCipher)
{
    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    FillNeedles(db, 50);

    // Copies and attached files would be written without a key.
    EXPECT_FALSE(db.exec(QString("VACUUM INTO '%1';").arg(path("copy.db"))));
    EXPECT_FALSE(QFile::exists(path("copy.db")) && ReadAll(path("copy.db")).contains("needle"));
    EXPECT_FALSE(db.exec(QString("ATTACH '%1' AS other;").arg(path("other.db"))));
    // The database file is never mapped into memory past the cipher.
    ASSERT_TRUE(db.exec("PRAGMA mmap_size = 1048576;"));
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t WHERE body LIKE 'needle-%';"), 50);

    EXPECT_EQ(Scalar(db, "PRAGMA temp_store;"), 2);
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t;"), 50);
}

// The log and its index stay on disk between checkpoints: neither may hold a clear page.
TEST_F(PageCipherVfs, WriteAheadLogHoldsNoClearPages)
{
    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    ASSERT_EQ(Text(db, "PRAGMA journal_mode;"), "wal");
    FillNeedles(db, 300);
    // Frames of one page written again inside a transaction, and a log started over.
    ASSERT_TRUE(db.exec("BEGIN; UPDATE t SET body = body || 'x'; UPDATE t SET body = body || 'y';"
                        "COMMIT;"));
    const QByteArray log = ReadAll(path() + "-wal");
    ASSERT_GT(log.size(), 32 * 1024);
    EXPECT_FALSE(log.contains("needle"));
    EXPECT_FALSE(ReadAll(path() + "-shm").contains("needle"));
    EXPECT_FALSE(ReadAll(path()).contains("needle"));

    // A second connection reads the committed rows from the log.
    SqlConnection reader;
    ASSERT_TRUE(reader.open(path(), kKey));
    EXPECT_EQ(Scalar(reader, "SELECT COUNT(*) FROM t WHERE body LIKE 'needle-%xy';"), 300);

    ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(RESTART);"));
    ASSERT_TRUE(db.exec("UPDATE t SET body = 'after restart' WHERE id < 10;"));
    EXPECT_FALSE(ReadAll(path() + "-wal").contains("after restart"));
    EXPECT_EQ(Text(reader, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(Scalar(reader, "SELECT COUNT(*) FROM t WHERE body = 'after restart';"), 10);
    reader.close();
    db.close();
    // The last connection copies the log into the file and removes it.
    EXPECT_FALSE(QFile::exists(path() + "-wal"));
    SqlConnection reopened;
    ASSERT_TRUE(reopened.open(path(), kKey));
    EXPECT_EQ(Scalar(reopened, "SELECT COUNT(*) FROM t WHERE body LIKE 'needle-%xy';"), 290);
}

// The checkpoint thread starts the write-out of the database and its log through the engine's
// own descriptors, which only the default VFS knows.
TEST_F(PageCipherVfs, StartsTheWriteOutOfTheFileAndItsLog)
{
    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    FillNeedles(db, 100);
    const std::pair<const char *, int> files[] = {{"database", SQLITE_FCNTL_FILE_POINTER},
                                                  {"log", SQLITE_FCNTL_JOURNAL_POINTER}};
    for (const auto &[name, which] : files) {
        SCOPED_TRACE(name);
        sqlite3_file *file = nullptr;
        ASSERT_EQ(sqlite3_file_control(db.handle(), "main", which, &file), SQLITE_OK);
        ASSERT_TRUE(file && file->pMethods);
        EXPECT_EQ(file->pMethods->xFileControl(file, kStartWriteOutFileControl, nullptr),
                  SQLITE_OK);
    }
}

// A connection learns the log's frame size whenever it meets a log it has not seen the start
// of: here its handle was opened while the log was empty, and another connection wrote it.
TEST_F(PageCipherVfs, ASecondConnectionCopiesALogItFoundEmpty)
{
    {
        SqlConnection setup;
        ASSERT_TRUE(setup.open(path(), kKey));
        ASSERT_TRUE(setup.exec("PRAGMA journal_mode = WAL;"));
        ASSERT_TRUE(setup.exec("CREATE TABLE s (x);"));
    }
    ASSERT_FALSE(QFile::exists(path() + "-wal"));
    SqlConnection writer, other;
    ASSERT_TRUE(writer.open(path(), kKey));
    ASSERT_TRUE(other.open(path(), kKey));
    ASSERT_TRUE(writer.exec("PRAGMA wal_autocheckpoint = 0;"));
    ASSERT_TRUE(other.exec("PRAGMA wal_autocheckpoint = 0;"));
    ASSERT_EQ(ReadAll(path() + "-wal").size(), 0);

    FillNeedles(writer, 400);
    int logFrames = 0, copied = 0;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(other.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                        &logFrames, &copied),
              SQLITE_OK);
    EXPECT_GT(copied, 0);
    EXPECT_EQ(copied, logFrames);
    EXPECT_EQ(Scalar(other, "SELECT COUNT(*) FROM t;"), 400);
    writer.close();
    other.close();

    SqlConnection reopened;
    ASSERT_TRUE(reopened.open(path(), kKey));
    EXPECT_EQ(Text(reopened, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(Scalar(reopened, "SELECT COUNT(*) FROM t WHERE body LIKE 'needle-%';"), 400);
}

TEST_F(PageCipherVfs, VacuumKeepsTheStoredFormat)
{
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        FillNeedles(db, 600);
        ASSERT_TRUE(db.exec("DELETE FROM t WHERE id % 3 <> 0;"));
    }
    const qint64 before = ReadAll(path()).size();
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        ASSERT_TRUE(db.exec("VACUUM;"));
    }
    const QByteArray file = ReadAll(path());
    EXPECT_LT(file.size(), before);
    EXPECT_EQ(file.left(16), kHeaderText);
    EXPECT_FALSE(file.contains("needle"));
    const QList<QByteArray> pages = ReferenceDecrypt(file, kKey, 4096);
    EXPECT_EQ(HeaderPageSizeOf(pages[0]), 4096);
    EXPECT_TRUE(pages[0].contains("CREATE TABLE t"));

    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t;"), 200);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check;"), "ok");
}

TEST_F(PageCipherVfs, PageSizeChangeIsRefusedWhole)
{
    SqlConnection db;
    ASSERT_TRUE(db.open(path(), kKey));
    FillNeedles(db, 300);
    ASSERT_TRUE(db.exec("PRAGMA page_size = 65536;"));
    EXPECT_FALSE(db.exec("VACUUM;"));
    db.close();
    ASSERT_TRUE(db.open(path(), kKey));
    EXPECT_EQ(Scalar(db, "PRAGMA page_size;"), 4096);
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t;"), 300);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check;"), "ok");
}

// ---- the VFS's own file interface ----

class VfsFile
{
public:
    VfsFile(const QString &path, const QByteArray &key, int flags)
    {
        vfs_ = sqlite3_vfs_find(PageCipherVfsName());
        const QByteArray param = key.toHex();
        const char *params[] = {"cipher_key", param.constData()};
        name_ = sqlite3_create_filename(path.toUtf8().constData(), "", "", 1, params);
        file_ = static_cast<sqlite3_file *>(sqlite3_malloc(vfs_->szOsFile));
        int out = 0;
        rc_ = vfs_->xOpen(vfs_, name_, file_, flags, &out);
    }
    ~VfsFile()
    {
        if (file_->pMethods)
            file_->pMethods->xClose(file_);
        sqlite3_free(file_);
        sqlite3_free_filename(name_);
    }
    int openResult() const { return rc_; }
    int read(QByteArray &out, int amount, int64_t offset)
    {
        out.resize(amount);
        return file_->pMethods->xRead(file_, out.data(), amount, offset);
    }
    int write(const QByteArray &data, int64_t offset)
    {
        return file_->pMethods->xWrite(file_, data.constData(), int(data.size()), offset);
    }
    int64_t size()
    {
        sqlite3_int64 size = -1;
        file_->pMethods->xFileSize(file_, &size);
        return size;
    }
    int truncate(int64_t size) { return file_->pMethods->xTruncate(file_, size); }

private:
    sqlite3_vfs *vfs_ = nullptr;
    sqlite3_filename name_ = nullptr;
    sqlite3_file *file_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

constexpr int kMainDb = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;

TEST_F(PageCipherVfs, ReadsAnyByteRangeAsTheEngineWroteIt)
{
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        ASSERT_TRUE(db.exec("PRAGMA page_size = 1024;"));
        FillNeedles(db, 100);
    }
    const QByteArray stored = ReadAll(path());
    QByteArray clear;
    for (const QByteArray &page : ReferenceDecrypt(stored, kKey, 1024))
        clear += page;

    VfsFile file(path(), kKey, kMainDb);
    ASSERT_EQ(file.openResult(), SQLITE_OK);
    struct Range {
        int64_t offset;
        int amount;
    };
    // The header as the pager reads it, the change counter alone, spans that start or end
    // inside a block, cross a page boundary, and several whole pages at once.
    const Range ranges[] = {{0, 100}, {24, 16},   {0, 16},    {3, 10},      {16, 2},
                            {17, 31}, {1000, 50}, {2040, 20}, {1024, 3072}, {0, 4096}};
    for (const Range &r : ranges) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.amount);
        QByteArray got;
        ASSERT_EQ(file.read(got, r.amount, r.offset), SQLITE_OK);
        EXPECT_EQ(got, clear.mid(r.offset, r.amount));
    }

    // Past the end: short read, the missing bytes zero.
    QByteArray tail;
    EXPECT_EQ(file.read(tail, 2048, stored.size() - 1024), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(tail.left(1024), clear.right(1024));
    EXPECT_EQ(tail.mid(1024), QByteArray(1024, '\0'));
}

TEST_F(PageCipherVfs, RefusesWritesOfPartPages)
{
    {
        SqlConnection db;
        ASSERT_TRUE(db.open(path(), kKey));
        FillNeedles(db, 10);
    }
    const QByteArray before = ReadAll(path());
    VfsFile file(path(), kKey, kMainDb);
    ASSERT_EQ(file.openResult(), SQLITE_OK);
    EXPECT_EQ(file.write(QByteArray(100, 'x'), 4096), SQLITE_IOERR_WRITE);
    EXPECT_EQ(file.write(QByteArray(4096, 'x'), 100), SQLITE_IOERR_WRITE);
    EXPECT_EQ(file.write(QByteArray(2048, 'x'), 4096), SQLITE_IOERR_WRITE);
    // Page 1 whose header names no valid page size.
    EXPECT_EQ(file.write(QByteArray(4096, 'x'), 0), SQLITE_IOERR_WRITE);
    EXPECT_EQ(ReadAll(path()), before);
}

TEST_F(PageCipherVfs, RefusesKeylessFiles)
{
    VfsFile keyless(path(), QByteArray(), kMainDb);
    EXPECT_EQ(keyless.openResult(), SQLITE_CANTOPEN);
    VfsFile wal(path(), QByteArray(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL);
    EXPECT_EQ(wal.openResult(), SQLITE_CANTOPEN);
    EXPECT_FALSE(QFile::exists(path()));
}

constexpr int kWalFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL;

// The header the engine starts a log with, its page size big-endian at byte 8.
QByteArray LogHeader(int pageSize)
{
    QByteArray header(32, '\0');
    header[3] = char(0x82);
    header[10] = char(pageSize >> 8);
    return header;
}

// The log is stored longer than the engine sees it (a nonce per frame); every span the engine
// may read or write must map onto the same bytes.
TEST_F(PageCipherVfs, LogReadsAnyByteRangeAsTheEngineWroteIt)
{
    constexpr int kPage = 1024;
    constexpr int kFrame = 24 + kPage;
    const QByteArray header = LogHeader(kPage);
    QByteArray clear = header;
    for (int frame = 0; frame < 3; ++frame) {
        QByteArray bytes(kFrame, '\0');
        for (int i = 0; i < kFrame; ++i)
            bytes[i] = char('a' + (frame * 7 + i) % 26);
        clear += bytes;
    }
    const QString file = path() + "-wal";
    // The log takes the access rights of its database file.
    QFile(path()).open(QIODevice::WriteOnly);
    {
        VfsFile log(file, kKey, kWalFlags);
        ASSERT_EQ(log.openResult(), SQLITE_OK);
        ASSERT_EQ(log.write(header, 0), SQLITE_OK);
        // As the engine writes: each frame's header, then its page; the last page in two parts.
        for (int frame = 0; frame < 3; ++frame) {
            const int at = 32 + frame * kFrame;
            ASSERT_EQ(log.write(clear.mid(at, 24), at), SQLITE_OK);
            if (frame < 2) {
                ASSERT_EQ(log.write(clear.mid(at + 24, kPage), at + 24), SQLITE_OK);
            } else {
                ASSERT_EQ(log.write(clear.mid(at + 24, 100), at + 24), SQLITE_OK);
                ASSERT_EQ(log.write(clear.mid(at + 124, kPage - 100), at + 124), SQLITE_OK);
            }
        }
        // A page written again in place.
        QByteArray again = clear.mid(32 + 24, kPage);
        again.replace(0, 10, QByteArray(10, 'Z'));
        clear.replace(32 + 24, kPage, again);
        ASSERT_EQ(log.write(again, 32 + 24), SQLITE_OK);
    }
    const QByteArray stored = ReadAll(file);
    EXPECT_EQ(stored.size(), clear.size() + 3 * 16);
    EXPECT_FALSE(stored.contains(clear.mid(32 + kFrame + 24, 40)));
    EXPECT_TRUE(stored.contains(clear.mid(32 + kFrame, 24))); // frame headers stay clear

    VfsFile log(file, kKey, kWalFlags);
    ASSERT_EQ(log.openResult(), SQLITE_OK);
    struct Range {
        int64_t offset;
        int amount;
    };
    // The header, whole frames as recovery reads them, pages as readers and checkpoints read
    // them, spans inside a page and spans that cross a frame's header.
    const Range ranges[] = {{0, 32},
                            {32, kFrame},
                            {32 + kFrame, 2 * kFrame},
                            {32 + 24, kPage},
                            {32 + kFrame + 24 + 5, 300},
                            {32 + kFrame - 10, 50},
                            {0, 32 + 3 * kFrame}};
    for (const Range &r : ranges) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.amount);
        QByteArray got;
        ASSERT_EQ(log.read(got, r.amount, r.offset), SQLITE_OK);
        EXPECT_EQ(got, clear.mid(r.offset, r.amount));
    }
    QByteArray tail;
    EXPECT_EQ(log.read(tail, 2 * kFrame, 32 + 2 * kFrame), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(tail.left(kFrame), clear.right(kFrame));
    EXPECT_EQ(tail.mid(kFrame), QByteArray(kFrame, '\0'));
    EXPECT_EQ(log.size(), clear.size());
    ASSERT_EQ(log.truncate(32 + kFrame + 24), SQLITE_OK);
    EXPECT_EQ(log.size(), 32 + kFrame + 24);
    EXPECT_EQ(ReadAll(file).size(), 32 + kFrame + 16 + 24);
}

// ---- a process killed in the middle of a transaction ----

// Runs in the forked child: commits `committed` rows, reports the file size, then keeps
// writing one transaction that spills pages into the file until it is killed.
[[noreturn]] void ChildWriter(const QString &file, int committed, int reportFd)
{
    SqlConnection db;
    if (!db.open(file, kKey) || !db.exec("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 8;"))
        _exit(2);
    if (!db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"))
        _exit(3);
    db.begin();
    for (int i = 0; i < committed; ++i)
        db.exec(QString("INSERT INTO t (id, body) VALUES (%1, '%2');")
                    .arg(i)
                    .arg(QString("committed-%1").arg(i).repeated(10)));
    if (!db.commit())
        _exit(4);
    db.begin();
    for (int i = committed;; ++i) {
        db.exec(QString("UPDATE t SET body = 'changed' WHERE id = %1;").arg(i % committed));
        db.exec(QString("INSERT INTO t (id, body) VALUES (%1, '%2');")
                    .arg(i)
                    .arg(QString("pending-%1").arg(i).repeated(10)));
        if (i == committed * 3) {
            const char ready = 'r';
            if (write(reportFd, &ready, 1) != 1)
                _exit(5);
        }
    }
}

TEST_F(PageCipherVfs, KilledWriterLosesOnlyItsOpenTransaction)
{
    const QString file = path();
    constexpr int kCommitted = 2000;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        ChildWriter(file, kCommitted, fds[1]);
    }
    close(fds[1]);
    char ready = 0;
    const ssize_t got = read(fds[0], &ready, 1);
    close(fds[0]);
    // Let it write on for a moment so that the kill lands in the middle of page writes.
    usleep(20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 1) << "child exit status " << WEXITSTATUS(status);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The open transaction had reached the file: its journal is hot.
    ASSERT_TRUE(QFile::exists(file + "-journal"));

    SqlConnection db;
    ASSERT_TRUE(db.open(file, kKey));
    EXPECT_EQ(Text(db, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t;"), kCommitted);
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t WHERE body LIKE 'committed-%';"), kCommitted);
    EXPECT_EQ(Scalar(db, "SELECT MAX(id) FROM t;"), kCommitted - 1);
    db.close();
    EXPECT_FALSE(QFile::exists(file + "-journal"));
}

// ---- a process killed at random moments while it commits ----

// Commits numbered transactions of a few rows each in the profile's journal mode, with the
// checkpoints on their own thread, and reports each number once its commit returned. With
// secondConnection, another connection, opened before the first commit, copies the log as well
// after every few commits.
[[noreturn]] void CommittingChild(const QString &file, int reportFd, bool secondConnection)
{
    SqlConnection db;
    if (!db.open(file, kKey) || !db.useWriteAheadLog(50) || !db.exec("PRAGMA cache_size = 8;"))
        _exit(2);
    std::mutex mutex;
    std::condition_variable committed;
    int64_t commits = 0;
    SqlConnection other;
    if (secondConnection) {
        if (!other.open(file, kKey) || !other.exec("PRAGMA wal_autocheckpoint = 0;"))
            _exit(8);
        std::thread([&] {
            int64_t seen = 0;
            for (;;) {
                {
                    std::unique_lock lock(mutex);
                    committed.wait(lock, [&] { return commits >= seen + 3; });
                    seen = commits;
                }
                const int rc = sqlite3_wal_checkpoint_v2(other.handle(), nullptr,
                                                         SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                                         nullptr);
                if (rc != SQLITE_OK && rc != SQLITE_BUSY)
                    _exit(9);
            }
        }).detach();
    }
    if (!db.exec("CREATE TABLE IF NOT EXISTS t (n INTEGER, k INTEGER, body TEXT,"
                 " PRIMARY KEY (n, k));"))
        _exit(3);
    int64_t n = Scalar(db, "SELECT COALESCE(MAX(n), 0) FROM t;");
    for (;;) {
        ++n;
        if (!db.begin())
            _exit(4);
        for (int k = 0; k < 20; ++k) {
            SqlQuery q(db);
            q.prepare("INSERT INTO t (n, k, body) VALUES (:n, :k, :body);");
            q.bindInt64("n", n);
            q.bindInt64("k", k);
            q.bindText("body", QString("row %1 of %2 ").arg(k).arg(n).repeated(8));
            if (!q.execute())
                _exit(5);
        }
        // Old rows go, so that freed pages are reused and checkpoints rewrite them.
        db.exec(QString("DELETE FROM t WHERE n = %1;").arg(n - 40));
        if (!db.commit())
            _exit(6);
        {
            std::lock_guard lock(mutex);
            ++commits;
        }
        committed.notify_one();
        if (write(reportFd, &n, sizeof(n)) != sizeof(n))
            _exit(7);
    }
}

TEST_F(PageCipherVfs, ProcessKilledAtRandomMomentsLosesNoCommittedTransaction)
{
    const QString file = path();
    std::srand(unsigned(time(nullptr)));
    for (int round = 0; round < 30; ++round) {
        // Every other round a second connection copies the log too, as a tool or a worker
        // opened beside the program would.
        const bool secondConnection = round % 2 == 1;
        SCOPED_TRACE(testing::Message() << round << (secondConnection ? " two connections" : ""));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            CommittingChild(file, fds[1], secondConnection);
        }
        close(fds[1]);
        // Once it commits, at a random moment within the next few dozen transactions.
        int64_t first = 0;
        const bool started = read(fds[0], &first, sizeof(first)) == sizeof(first);
        usleep(useconds_t(std::rand() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(started && WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
        int64_t lastReported = first;
        int64_t n = 0;
        while (read(fds[0], &n, sizeof(n)) == sizeof(n))
            lastReported = n;
        close(fds[0]);

        SqlConnection db;
        ASSERT_TRUE(db.open(file, kKey));
        ASSERT_EQ(Text(db, "PRAGMA integrity_check;"), "ok");
        // Every reported commit is there whole, and no transaction is there in part.
        EXPECT_GE(Scalar(db, "SELECT MAX(n) FROM t;"), lastReported);
        EXPECT_EQ(
            Scalar(db, "SELECT COUNT(*) FROM t WHERE n = " + QString::number(lastReported) + ";"),
            20);
        EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM (SELECT n FROM t GROUP BY n"
                             " HAVING COUNT(*) <> 20);"),
                  0);
    }
}

} // namespace
