#include "store/base_sql.h"

#include "foundation/paths.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "platform/sqlite_access.h"
#include "store_fixture.h"
#include "support/sqlite_faults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <sys/stat.h>

namespace
{

using torva::test::NthCall;
using torva::test::SqliteAllocationFaults;
using torva::test::SqliteFileFaults;

const QStringList kTables = {"settings", "users", "names",  "messages", "chats",
                             "latest",   "apps",  "mqueue", "xdmsgs",   "xdchats"};
const QStringList kViews = {"dialogs", "dqueue"};

class BaseSql : public StoreFixture
{
protected:
    static int modeOf(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                       : -1;
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    void expectFullSchema()
    {
        for (const QString &t : kTables)
            EXPECT_TRUE(base->ObjectExists(t, "table")) << t.toStdString();
        for (const QString &v : kViews)
            EXPECT_TRUE(base->ObjectExists(v, "view")) << v.toStdString();
    }
};

TEST_F(BaseSql, NewProfileGetsTheWholeSchemaStampedWithItsVersion)
{
    ASSERT_TRUE(reopen());
    EXPECT_EQ(base->BaseVer, 0);
    EXPECT_EQ(base->ReadInteger("BaseVer", 0), 23);
    expectFullSchema();
    EXPECT_EQ(text("PRAGMA journal_mode;"), "wal");
    // Made in one transaction, which is never waited for: every page is in the log once.
    // Writes from here on wait for the disk as in any profile.
    EXPECT_EQ(text("PRAGMA synchronous;"), "1");
    {
        SqlQuery q(base->Connection);
        ASSERT_TRUE(q.open("PRAGMA wal_checkpoint(PASSIVE);") && !q.eof());
        EXPECT_LE(q.int64At(1), scalar("PRAGMA page_count;"));
    }

    const QByteArray file = [&] {
        base.reset();
        QFile f(dbPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_EQ(file.left(16), QByteArray("SQLite format 3\0", 16));
    EXPECT_FALSE(file.contains("CREATE TABLE"));

    ASSERT_TRUE(reopen());
    EXPECT_EQ(base->BaseVer, 23);
}

TEST_F(BaseSql, OtherVersionsLoseEveryTableButSettings)
{
    for (int version : {1, 22, 24}) {
        SCOPED_TRACE(version);
        QFile::remove(dbPath());
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(base->WriteString("Lang", "ru"));
        ASSERT_GE(base->ExecWrite("INSERT INTO users (user_id, first_name) VALUES (1, 'A');"), 1);
        // An old layout of a table, which the new version must not keep.
        ASSERT_TRUE(base->DropTable("names"));
        ASSERT_TRUE(base->Connection.exec("CREATE TABLE names (user_id BIGINT);"));
        ASSERT_TRUE(base->WriteInteger("BaseVer", version));

        ASSERT_TRUE(reopen());
        EXPECT_EQ(base->BaseVer, version);
        EXPECT_EQ(base->ReadInteger("BaseVer", 0), 23);
        EXPECT_EQ(base->ReadString("Lang", ""), "ru");
        EXPECT_EQ(base->RowCount("users"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('names');"), 4);
        expectFullSchema();
    }
}

TEST_F(BaseSql, VersionIsStampedOnlyAfterTheOldTablesAreGone)
{
    ASSERT_TRUE(reopen());
    ASSERT_GE(base->ExecWrite("INSERT INTO users (user_id) VALUES (1), (2);"), 2);
    ASSERT_TRUE(base->WriteInteger("BaseVer", 22));

    // A statement still reading users keeps the table from being dropped.
    SqlQuery reader(base->Connection);
    ASSERT_TRUE(reader.open("SELECT user_id FROM users;"));
    ASSERT_FALSE(reader.eof());
    EXPECT_FALSE(base->CheckVersion());
    EXPECT_EQ(base->ReadInteger("BaseVer", 0), 22);
    EXPECT_GE(logLines("SQL_Error: 6, "), 1); // SQLITE_LOCKED
    reader.close();

    EXPECT_TRUE(base->CheckVersion());
    EXPECT_EQ(base->ReadInteger("BaseVer", 0), 23);
    EXPECT_FALSE(base->ObjectExists("users", "table"));
    EXPECT_TRUE(base->CreateTables());
    expectFullSchema();
}

TEST_F(BaseSql, ReplacesAFileThatIsNoDatabaseUnderItsKey)
{
    struct Case {
        const char *name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"other key",
         [&] {
             SqlConnection other;
             ASSERT_TRUE(other.open(dbPath(), "another key"));
             ASSERT_TRUE(other.exec("CREATE TABLE mine (x); INSERT INTO mine VALUES (1);"));
         }},
        {"plain database",
         [&] {
             SqlConnection plain;
             ASSERT_TRUE(plain.open(dbPath(), QByteArray()));
             ASSERT_TRUE(plain.exec("CREATE TABLE mine (x);"));
         }},
        {"not a database",
         [&] {
             QFile f(dbPath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(5000, 'z'));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        base.reset();
        QFile::remove(dbPath());
        c.make();
        // A journal of the old file must not be played back into the new one.
        {
            QFile journal(dbPath() + "-journal");
            ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
            journal.write(QByteArray(2048, 'j'));
        }
        // What an earlier run set aside stays as it is.
        for (const QString &older : {dbPath() + ".bad", dbPath() + ".bad2-wal"}) {
            QFile file(older);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("older");
        }
        const QByteArray original = readFile(dbPath());
        const qsizetype before = logLines("(26, file is not a database), kept as");

        ASSERT_TRUE(reopen());
        EXPECT_EQ(logLines("(26, file is not a database), kept as"), before + 1);
        EXPECT_FALSE(base->ObjectExists("mine", "table"));
        EXPECT_EQ(base->ReadInteger("BaseVer", 0), 23);
        expectFullSchema();
        EXPECT_FALSE(QFile::exists(dbPath() + "-journal"));
        EXPECT_EQ(readFile(dbPath() + ".bad"), "older");
        EXPECT_EQ(readFile(dbPath() + ".bad2-wal"), "older");
        EXPECT_EQ(readFile(dbPath() + ".bad3"), original);
        base.reset();
        for (const QString &kept : QDir(folder()).entryList({"profile.tdb.bad*"}))
            ASSERT_TRUE(QFile::remove(QDir(folder()).filePath(kept)));
    }
}

// A store the engine calls damaged, at open or while it runs, is kept aside under a name of its
// own and a new one started, with what can still be read of the settings and the outgoing queue
// (everything else comes back from the service), so that the user can sign in and sync.
TEST_F(BaseSql, ADamagedFileIsKeptAsideAndANewOneStarted)
{
    struct Case {
        const char *name;
        // Offset of the flipped byte: from the file's start, from the end of the schema's last
        // page (its newest entries), or in the messages table's root.
        bool inMessages;
        int64_t offset;
        bool readable; // the settings and the queue can still be read
    } cases[] = {
        {"a flipped header", false, 20, false},
        {"a flipped schema page", false, -400, true},
        {"a flipped message page", true, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        base.reset();
        for (const QString &name : QDir(folder()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(QDir(folder()).filePath(name)));
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(base->WriteString("Lang", "de"));
        TMessageVK queued;
        queued.Id = 5000000001;
        queued.UserId = 7;
        queued.Date = 1700000000;
        queued.Flags = 3;
        queued.Body = "still to be sent";
        ASSERT_TRUE(base->SaveMessage(queued.Id, queued, TBaseSQL::kTableQueue));
        base->StartTransaction();
        for (int64_t id = 1; id <= 3000; ++id) {
            TMessageVK m = queued;
            m.Id = id;
            m.Body = QString("message %1 ").arg(id).repeated(6);
            ASSERT_TRUE(base->SaveMessage(id, m));
        }
        ASSERT_TRUE(base->Commit());
        const int64_t pageSize = scalar("PRAGMA page_size;");
        const int64_t root = scalar("SELECT rootpage FROM sqlite_master WHERE name='messages';");
        const int64_t schemaEnd = scalar("SELECT MAX(pageno) FROM dbstat WHERE name IN "
                                         "('sqlite_schema', 'sqlite_master') AND pagetype='leaf';");
        base.reset();

        QByteArray bytes = readFile(dbPath());
        const qsizetype at =
            qsizetype(c.inMessages ? (root - 1) * pageSize + c.offset
                                   : (c.offset >= 0 ? c.offset : schemaEnd * pageSize + c.offset));
        bytes[at] = char(bytes.at(at) ^ 0x5A);
        {
            QFile file(dbPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const qsizetype before = logLines("is damaged (");
        ASSERT_TRUE(reopen());
        // The messages are read at the latest when a conversation is opened.
        TBaseSQL::TMsgList page;
        base->LoadMessages(&page, 7, 0, 30, true, false, false);
        base.reset();
        EXPECT_EQ(logLines("is damaged ("), before + 1);

        ASSERT_TRUE(reopen());
        EXPECT_EQ(readFile(dbPath() + ".bad"), bytes);
        EXPECT_EQ(text("PRAGMA integrity_check;"), "ok");
        expectFullSchema();
        EXPECT_EQ(base->RowCount("messages"), 0);
        EXPECT_EQ(base->ReadString("Lang", ""), c.readable ? "de" : "");
        TMessageVK back;
        EXPECT_EQ(base->GetMessage(queued.Id, back, false, false, TBaseSQL::kTableQueue),
                  c.readable);
        if (c.readable) {
            EXPECT_EQ(back.Body, queued.Body);
            EXPECT_EQ(back.Flags, queued.Flags);
        }
        EXPECT_EQ(base->ReadInteger("BaseVer", 0), 23);
    }
}

TEST_F(BaseSql, OnlyTheUserMayReadTheFileAndItsLog)
{
    base.reset();
    QFile::remove(dbPath());
    {
        // A file left readable by an earlier version is closed to others too.
        QFile loose(dbPath());
        ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
        ASSERT_TRUE(loose.setPermissions(loose.permissions() | QFile::ReadOther));
    }
    ASSERT_TRUE(reopen());
    EXPECT_EQ(modeOf(dbPath()), 0600);
    base->StartTransaction();
    ASSERT_TRUE(base->WriteString("Lang", "de"));
    EXPECT_TRUE(base->Commit());
    // The log and its index hold pages of the profile too.
    for (const char *suffix : {"-wal", "-shm"}) {
        ASSERT_TRUE(QFile::exists(dbPath() + suffix)) << suffix;
        EXPECT_EQ(modeOf(dbPath() + suffix), 0600) << suffix;
    }
}

TEST_F(BaseSql, KeepsTheFileWhenItIsBusyOrUnreadable)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(base->WriteString("Lang", "de"));
    // Readers of a log do not wait for its writer: only a connection that keeps the file to
    // itself makes it busy.
    ASSERT_TRUE(base->Connection.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"));

    // The log names the file and the engine's reason.
    const QString cantOpen = "SQL_Error: can't open " + dbPath() + ": ";
    TBaseSQL second(folder());
    EXPECT_FALSE(second.OpenBase());
    EXPECT_EQ(second.Connection.lastError().Code, 5); // SQLITE_BUSY
    EXPECT_EQ(logLines(cantOpen + "5, database is locked"), 1);
    ASSERT_TRUE(base->Connection.rollback());
    EXPECT_EQ(base->ReadString("Lang", ""), "de");

    base.reset();
    ASSERT_TRUE(QFile::remove(dbPath()));
    ASSERT_TRUE(QDir().mkdir(dbPath()));
    EXPECT_FALSE(reopen());
    EXPECT_TRUE(QFileInfo(dbPath()).isDir());
    EXPECT_EQ(logLines(cantOpen + "14, unable to open database file"), 1);
    EXPECT_TRUE(QDir(folder()).entryList({"profile.tdb.bad*"}).isEmpty());
}

// Whatever a file's bytes make the engine refuse at open would refuse every later start too: the
// file is kept aside and a new one started, never an open that fails for good. Every bit of the
// first page's header past its clear text is flipped in turn; a flip the engine does not notice
// must leave the stored data as it was.
TEST_F(BaseSql, AnyHeaderFlipEndsInAWorkingStore)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(base->WriteString("Lang", "de"));
    base->StartTransaction();
    for (int64_t id = 1; id <= 200; ++id) {
        TMessageVK m;
        m.Id = id;
        m.UserId = 7;
        m.Date = 1700000000 + id;
        m.Body = QString("message %1").arg(id);
        ASSERT_TRUE(base->SaveMessage(id, m));
    }
    ASSERT_TRUE(base->Commit());
    base.reset();
    const QByteArray good = readFile(dbPath());
    ASSERT_GT(good.size(), 128);

    int keptAside = 0;
    for (int at = 16; at < 128; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit);
            base.reset();
            for (const QString &name : QDir(folder()).entryList(QDir::Files))
                ASSERT_TRUE(QFile::remove(QDir(folder()).filePath(name)));
            QByteArray bytes = good;
            bytes[at] = char(bytes.at(at) ^ (1 << bit));
            {
                QFile file(dbPath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }
            ASSERT_TRUE(reopen());
            expectFullSchema();
            ASSERT_TRUE(base->WriteString("Skin", "dark"));
            EXPECT_EQ(base->ReadString("Skin", ""), "dark");
            if (QFile::exists(dbPath() + ".bad")) {
                ++keptAside;
                EXPECT_EQ(readFile(dbPath() + ".bad"), bytes);
                EXPECT_EQ(base->RowCount("messages"), 0);
            } else {
                EXPECT_EQ(base->ReadString("Lang", ""), "de");
                EXPECT_EQ(base->RowCount("messages"), 200);
            }
            EXPECT_EQ(text("PRAGMA integrity_check;"), "ok");
        }
    }
    // Most flips break the header's block beyond use.
    EXPECT_GT(keptAside, 112 * 8 / 2);
}

// A schema whose tables can't be made (a table where a view goes) is the file's own damage too.
TEST_F(BaseSql, AFileWhoseSchemaCannotBeCompletedIsKeptAside)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(base->WriteString("Lang", "de"));
    ASSERT_TRUE(base->DropView("dialogs"));
    ASSERT_TRUE(base->Connection.exec("CREATE TABLE dialogs (x);"));
    ASSERT_TRUE(reopen());
    expectFullSchema();
    EXPECT_EQ(base->ReadString("Lang", ""), "de");
    EXPECT_TRUE(QFile::exists(dbPath() + ".bad"));
}

// A healthy store whose open meets one passing failure: one of the engine's allocations, one read
// or write of its files, or a log or log index that the user may read but not write (a profile
// restored from a backup). The open either works or fails with the failure's own error; the file
// is never taken for damaged and set aside, and every message is found by the open that worked or
// else by the next one.
class BaseSqlPassingError : public BaseSql
{
protected:
    static constexpr int64_t kMessages = 40;
    static constexpr int64_t kQueued = 5000000001;

    struct Sweep {
        // The n whose open set the file aside, and those after which a message was missing.
        std::vector<int64_t> keptAside, lost;
    };

    // Keeps the files of a small store as they are while it is open (the newest pages still in
    // its log, beside the log's index), or as it left them when it closed.
    void makeHealthyStore(bool whileOpen)
    {
        backup_.clear();
        base.reset();
        for (const QString &name : QDir(folder()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(QDir(folder()).filePath(name)));
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(base->WriteString("Lang", "de"));
        base->StartTransaction();
        for (int64_t id = 1; id <= kMessages; ++id) {
            TMessageVK m;
            m.Id = id;
            m.UserId = 7 + id % 3;
            m.Date = 1700000000 + id;
            m.Body = QString("message %1").arg(id);
            ASSERT_TRUE(base->SaveMessage(id, m));
        }
        TMessageVK queued;
        queued.Id = kQueued;
        queued.UserId = 7;
        queued.Date = 1700000100;
        queued.Body = "still to be sent";
        ASSERT_TRUE(base->SaveMessage(kQueued, queued, TBaseSQL::kTableQueue));
        ASSERT_TRUE(base->Commit());
        ASSERT_TRUE(base->DerivedTablesReady());
        if (!whileOpen)
            base.reset();
        const QDir dir(folder());
        for (const QString &name : dir.entryList(QDir::Files))
            backup_[name] = readFile(dir.filePath(name));
        ASSERT_EQ(backup_.contains("profile.tdb-wal"), whileOpen);
        base.reset();
    }

    void restoreBackup() { ASSERT_TRUE(putFiles(backup_)); }

    bool setAside() const { return !QDir(folder()).entryList({"profile.tdb.bad*"}).isEmpty(); }

    bool storeIsWhole()
    {
        return !setAside() && base->RowCount("messages") == kMessages &&
               base->ReadString("Lang", "") == "de" &&
               base->MessageExists(kQueued, TBaseSQL::kTableQueue);
    }

    // Opens the store with the n-th call failing, for n = 1, 2, ... until an open meets no
    // failure.
    Sweep sweep(NthCall &call, const QString &errorCode)
    {
        Sweep found;
        for (int64_t n = 1;; ++n) {
            restoreBackup();
            if (testing::Test::HasFatalFailure())
                return found;
            // Each open's lines alone.
            QFile::remove(GetLogFileName());
            base = std::make_unique<TBaseSQL>(folder());
            call.armAt(n);
            const bool opened = base->OpenBase();
            const bool hit = call.hit();
            call.armAt(0);
            if (!hit) {
                EXPECT_TRUE(opened) << n;
                base.reset();
                return found;
            }
            if (setAside())
                found.keptAside.push_back(n);
            // A failed open says why in the engine's words.
            if (!opened && !setAside()) {
                EXPECT_EQ(logLines("can't open " + dbPath() + ": " + errorCode), 1) << n;
            }
            if (!(opened || reopen()) || !storeIsWhole())
                found.lost.push_back(n);
            base.reset();
        }
    }

    QMap<QString, QByteArray> backup_;
};

TEST_F(BaseSqlPassingError, NoFailedAllocationSetsTheStoreAside)
{
    ASSERT_NO_FATAL_FAILURE(makeHealthyStore(false));
    SqliteAllocationFaults faults;
    const Sweep found = sweep(faults.Allocation, "7, ");
    EXPECT_EQ(found.keptAside, std::vector<int64_t>{}) << found.keptAside.size() << " set aside";
    EXPECT_EQ(found.lost, std::vector<int64_t>{}) << found.lost.size() << " lost messages";
}

TEST_F(BaseSqlPassingError, NoFailedReadOrWriteSetsTheStoreAside)
{
    // Also with the newest pages still in the log, which the open then reads back.
    for (const bool whileOpen : {false, true}) {
        SCOPED_TRACE(whileOpen ? "copied while open" : "closed");
        ASSERT_NO_FATAL_FAILURE(makeHealthyStore(whileOpen));
        SqliteFileFaults faults;
        const Sweep found = sweep(faults.Access, "10, ");
        EXPECT_EQ(found.keptAside, std::vector<int64_t>{})
            << found.keptAside.size() << " set aside";
        EXPECT_EQ(found.lost, std::vector<int64_t>{}) << found.lost.size() << " lost messages";
    }
}

// The engine finds out at the first write, at open or later in the run.
TEST_F(BaseSqlPassingError, ALogTheUserCannotWriteKeepsTheStore)
{
    ASSERT_NO_FATAL_FAILURE(makeHealthyStore(true));
    SqliteFileFaults faults;
    for (std::atomic<bool> *readOnly : {&faults.LogReadOnly, &faults.IndexReadOnly}) {
        SCOPED_TRACE(readOnly == &faults.LogReadOnly ? "log" : "index");
        ASSERT_NO_FATAL_FAILURE(restoreBackup());
        *readOnly = true;
        {
            TBaseSQL store(folder());
            if (store.OpenBase()) {
                EXPECT_FALSE(store.WriteString("Skin", "dark"));
            }
            EXPECT_EQ(store.Connection.lastError().Code, SQLITE_READONLY);
        }
        EXPECT_FALSE(setAside());
        *readOnly = false;
        ASSERT_TRUE(reopen());
        EXPECT_TRUE(storeIsWhole());
        base.reset();
    }
}

// A damaged store whose start-over meets one passing failure: one of the engine's allocations, or
// one read or write of its files. The start-over either sets the damaged file aside with a new one
// that holds every setting and every queued message of it, or leaves the damaged file in its place
// for the next start, which then takes them along: never a new file without them while the damaged
// one is out of the way.
using TStartOverFaults = torva::test::SweepShare;

class DamagedStartOver : public BaseSql, public testing::WithParamInterface<TStartOverFaults>
{
protected:
    static constexpr int64_t kQueued = 5000000001;

    // A store whose schema's newest page has a flipped byte, which its open finds; its settings
    // and its queue can still be read.
    QByteArray makeDamagedFile()
    {
        base.reset();
        for (const QString &name : QDir(folder()).entryList(QDir::Files))
            QFile::remove(QDir(folder()).filePath(name));
        if (!reopen())
            return {};
        base->WriteString("Lang", "de");
        base->WriteString("AccessToken", "token of the session");
        base->WriteString("CurGuid", "5000000002");
        TMessageVK message = queued();
        base->SaveMessage(kQueued, message, TBaseSQL::kTableQueue);
        const int64_t pageSize = scalar("PRAGMA page_size;");
        const int64_t schemaEnd = scalar("SELECT MAX(pageno) FROM dbstat WHERE name IN "
                                         "('sqlite_schema', 'sqlite_master') AND pagetype='leaf';");
        base.reset();
        QByteArray bytes = readFile(dbPath());
        const qsizetype at = qsizetype(schemaEnd * pageSize - 400);
        bytes[at] = char(bytes.at(at) ^ 0x5A);
        return bytes;
    }

    static TMessageVK queued()
    {
        TMessageVK m;
        m.Id = kQueued;
        m.UserId = 7;
        m.Date = 1700000000;
        m.Flags = 3;
        m.Body = "still to be sent";
        return m;
    }

    bool keptWhole()
    {
        TMessageVK back;
        return base->ReadString("Lang", "") == "de" &&
               base->ReadString("AccessToken", "") == "token of the session" &&
               base->ReadString("CurGuid", "") == "5000000002" &&
               base->GetMessage(kQueued, back, false, false, TBaseSQL::kTableQueue) &&
               back.Body == queued().Body;
    }

    bool setAside() const { return QFile::exists(dbPath() + ".bad"); }
};

TEST_P(DamagedStartOver, NoPassingFailureCostsTheSettingsOrTheQueue)
{
    const QByteArray damaged = makeDamagedFile();
    ASSERT_FALSE(damaged.isEmpty());
    const TStartOverFaults &p = GetParam();
    std::vector<int64_t> lost;
    int64_t runs = 0;
    const auto sweep = [&](NthCall &call) {
        for (int64_t n = p.First;; n += p.Step) {
            ++runs;
            ASSERT_TRUE(putFiles({{"profile.tdb", damaged}}));
            call.armAt(n);
            {
                // Damage found while it runs is dealt with as it closes.
                TBaseSQL store(folder());
                store.OpenBase();
            }
            const bool hit = call.hit();
            call.armAt(0);
            const bool aside = setAside();
            // A damaged file left as it was starts over at the next start as in the run without
            // a failure, which is checked as such.
            const bool untouched =
                !aside && readFile(dbPath()) == damaged && QFileInfo(dbPath() + "-wal").size() == 0;
            if (!untouched && (!reopen() || !keptWhole()))
                lost.push_back(n);
            base.reset();
            if (!hit) {
                EXPECT_TRUE(aside) << "the run without a failure";
                return;
            }
        }
    };
    if (p.allocations()) {
        SqliteAllocationFaults faults;
        sweep(faults.Allocation);
    } else {
        SqliteFileFaults faults;
        sweep(faults.Access);
    }
    EXPECT_EQ(lost, std::vector<int64_t>{})
        << lost.size() << " of " << runs << " runs lost a setting or the queued message";
}

std::vector<TStartOverFaults> StartOverCases()
{
    constexpr int64_t kShares = 16;
    std::vector<TStartOverFaults> cases;
    for (int64_t first = 1; first <= kShares; ++first)
        cases.push_back({"allocation", first, kShares});
    cases.push_back({"read or write", 1, 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachCall, DamagedStartOver, testing::ValuesIn(StartOverCases()),
                         [](const testing::TestParamInfo<TStartOverFaults> &info) {
                             return info.param.name();
                         });

TEST_F(BaseSql, TrashTablesAreEmptiedAtOpen)
{
    ASSERT_TRUE(reopen());
    ASSERT_GE(base->ExecWrite("INSERT INTO xdmsgs (msg_id, peer_id, user_id, msg_dt, flags) "
                              "VALUES (1, 2, 3, 4, 5);"),
              1);
    // An index on the empty xdchats shows whether that table was rebuilt.
    ASSERT_TRUE(base->Connection.exec("CREATE INDEX probe ON xdchats (title);"));
    ASSERT_TRUE(reopen());
    EXPECT_EQ(base->RowCount("xdmsgs"), 0);
    EXPECT_TRUE(base->ObjectExists("probe", "index"));
    expectFullSchema();
}

TEST_F(BaseSql, DropAllKeepsOnlySettings)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(base->WriteString("Skin", "dark"));
    EXPECT_TRUE(base->DropAll());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master;"), 2); // settings and its unique index
    EXPECT_TRUE(base->CreateTables());
    expectFullSchema();
    EXPECT_EQ(base->ReadString("Skin", ""), "dark");
}

TEST_F(BaseSql, OneTransactionAtATime)
{
    ASSERT_TRUE(reopen());
    base->StartTransaction();
    ASSERT_TRUE(base->WriteString("a", "1"));
    base->StartTransaction();
    EXPECT_EQ(logLines("Error: New transaction open attempt while not commited previous one"), 1);
    ASSERT_TRUE(base->WriteString("b", "2"));
    // Both writes belong to the first transaction.
    ASSERT_TRUE(base->Connection.rollback());
    EXPECT_EQ(base->ReadString("a", "-"), "-");
    EXPECT_EQ(base->ReadString("b", "-"), "-");

    EXPECT_FALSE(base->Commit());
    EXPECT_EQ(logLines("Error: Commit attempt while not in transaction"), 1);

    base->StartTransaction();
    ASSERT_TRUE(base->WriteString("c", "3"));
    EXPECT_TRUE(base->Commit());
    EXPECT_FALSE(base->Connection.inTransaction());
    EXPECT_EQ(base->ReadString("c", "-"), "3");
}

TEST_F(BaseSql, FailedCommitRollsBack)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(base->Connection.exec(
        "PRAGMA foreign_keys = ON; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    base->StartTransaction();
    ASSERT_TRUE(base->WriteString("kept", "no"));
    ASSERT_GE(base->ExecWrite("INSERT INTO child VALUES (7);"), 1);
    const qsizetype errors = logLines("SQL_Error: 19, ");
    EXPECT_FALSE(base->Commit());
    EXPECT_EQ(logLines("SQL_Error: 19, "), errors + 1);
    EXPECT_FALSE(base->Connection.inTransaction());
    EXPECT_EQ(base->ReadString("kept", "-"), "-");
    EXPECT_EQ(base->RowCount("child"), 0);
}

// A look that failed inside a transaction is no answer: whatever the transaction wrote before
// and after it is taken back, by each road that commits, and the next transaction is whole again.
TEST_F(BaseSql, AFailedStatementFailsItsWholeTransaction)
{
    ASSERT_TRUE(reopen());
    struct Failure {
        const char *name;
        std::function<void(TBaseSQL &)> fail;
    };
    const Failure failures[] = {
        {"prepare", [](TBaseSQL &b) { EXPECT_EQ(b.ExecWrite("UPDATE nosuch SET x = 1;"), -1); }},
        {"bind",
         [](TBaseSQL &b) {
             EXPECT_EQ(b.ExecWrite("DELETE FROM users WHERE user_id=:user_id;",
                                   [](SqlQuery &q) { q.bindInt64("nosuch", 1); }),
                       -1);
         }},
        {"constraint",
         [](TBaseSQL &b) {
             EXPECT_EQ(b.ExecWrite("INSERT INTO settings (p, v) VALUES ('before', 'again');"), -1);
         }},
        {"read", [](TBaseSQL &b) { EXPECT_EQ(b.RowCount("nosuch"), 0); }},
    };
    struct Road {
        const char *name;
        std::function<bool(TBaseSQL &, const std::function<void()> &)> run;
    };
    const Road roads[] = {
        {"StartTransaction and Commit",
         [](TBaseSQL &b, const std::function<void()> &work) {
             EXPECT_TRUE(b.StartTransaction());
             work();
             return b.Commit();
         }},
        {"InOneTransaction",
         [](TBaseSQL &b, const std::function<void()> &work) {
             return b.InOneTransaction([&] {
                 work();
                 return true;
             });
         }},
        {"InOneTransaction inside the caller's",
         [](TBaseSQL &b, const std::function<void()> &work) {
             EXPECT_TRUE(b.StartTransaction());
             const bool inner = b.InOneTransaction([&] {
                 work();
                 return true;
             });
             EXPECT_FALSE(inner);
             return b.Commit() || inner;
         }},
    };
    for (const Road &road : roads) {
        for (const Failure &failure : failures) {
            SCOPED_TRACE(std::string(road.name) + ", " + failure.name);
            const bool kept = road.run(*base, [&] {
                ASSERT_TRUE(base->WriteString("before", "1"));
                failure.fail(*base);
                ASSERT_TRUE(base->WriteString("after", "1"));
            });
            EXPECT_FALSE(kept);
            EXPECT_FALSE(base->Connection.inTransaction());
            EXPECT_EQ(base->ReadString("before", "-"), "-");
            EXPECT_EQ(base->ReadString("after", "-"), "-");
            EXPECT_TRUE(base->InOneTransaction([&] { return base->WriteString("next", "1"); }));
            EXPECT_EQ(base->ReadString("next", "-"), "1");
            ASSERT_TRUE(base->WriteString("next", ""));
        }
    }
}

TEST_F(BaseSql, ErrorsAreLoggedOnceAndGiveTheDefault)
{
    ASSERT_TRUE(reopen());
    EXPECT_EQ(base->RowCount("nosuch"), 0);
    EXPECT_EQ(logLines("SQL_Error: 1, no such table: nosuch"), 1);
    EXPECT_EQ(base->ExecWrite("UPDATE nosuch SET x = 1;"), -1);
    EXPECT_EQ(logLines("SQL_Error: 1, no such table: nosuch"), 2);
    EXPECT_EQ(base->RowCount("users"), 0);
}

TEST_F(BaseSql, VeltoLowerKeepsNullEmptyAndLength)
{
    ASSERT_TRUE(reopen());
    SqlQuery q(base->Connection);
    ASSERT_TRUE(q.open("SELECT VELTOLOWER(NULL), VELTOLOWER(''), VELTOLOWER('ÀBC Ünï'), "
                       "length(VELTOLOWER('İSTANBUL')), VELTOLOWER(42), "
                       "VELTOLOWER('ПРИВЕТ') = VELTOLOWER('привет');"));
    EXPECT_TRUE(q.isNull(0));
    EXPECT_FALSE(q.isNull(1));
    EXPECT_EQ(q.textAt(1), "");
    EXPECT_EQ(q.textAt(2), "àbc ünï");
    EXPECT_EQ(q.int64At(3), 8);
    EXPECT_EQ(q.textAt(4), "42");
    EXPECT_EQ(q.int64At(5), 1);
    q.close();

    // Every statement of the store's connection sees it, as the case-insensitive conditions do.
    ASSERT_GE(base->ExecWrite("INSERT INTO chats (chat_id, admin_id, flags, title) "
                              "VALUES (1, 1, 0, 'Ёлка Party');"),
              1);
    SqlQuery find(base->Connection);
    ASSERT_TRUE(find.prepare("SELECT chat_id FROM chats WHERE " +
                             TBaseSQL::ColumnEquals(fldChatTitle, true) + ";"));
    TBaseSQL::BindField(find, fldChatTitle, QString("ёлка party"));
    ASSERT_TRUE(find.open());
    EXPECT_FALSE(find.eof());
}

class BaseSqlVacuum : public BaseSql
{
protected:
    void SetUp() override
    {
        BaseSql::SetUp();
        SetClockSource([this] { return nowSecs * 1000; });
    }
    void TearDown() override
    {
        SetClockSource({});
        VeltoWork.UserIdle = false;
        BaseSql::TearDown();
    }
    int64_t nowSecs = 1700000000;
};

TEST_F(BaseSqlVacuum, OnlyWhileIdleAndAtMostHourly)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(base->Connection.exec("CREATE TABLE filler (x);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                      "FROM n WHERE i < 2000) INSERT INTO filler "
                                      "SELECT randomblob(200) FROM n;"
                                      "DELETE FROM filler;"));
    const int64_t pages = scalar("PRAGMA page_count;");

    struct Step {
        bool idle;
        int64_t at;
        bool vacuums;
    };
    const Step steps[] = {
        {false, 1700000000, false}, // active user
        {true, 1700000000, true},   // first idle call after start
        {true, 1700003600, false},  // within the hour
        {true, 1700003601, true},   {false, 1700010000, false},
    };
    int64_t last = 0;
    int runs = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        VeltoWork.UserIdle = s.idle;
        nowSecs = s.at;
        base->VacuumIfIdle();
        if (s.vacuums) {
            last = s.at;
            ++runs;
        }
        EXPECT_EQ(base->LastVacuum, last);
        EXPECT_EQ(logLines("SQL_Info: exec vacuum"), runs);
    }
    EXPECT_LT(scalar("PRAGMA page_count;"), pages);
    EXPECT_EQ(text("PRAGMA integrity_check;"), "ok");
}

} // namespace
