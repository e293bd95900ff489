#include "store/base_sql.h"

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "store/derived_rebuild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

TBaseSQL *BaseSQL = nullptr;

namespace
{

// Decodes to printable ASCII without a zero byte, so the key text is the same in every 8-bit
// code page.
constexpr char kDatabaseKey[] = "VG9ydmF+cHJvZmlsZS50ZGJ+QUVTLTI1Nn5rN1F4ITltWiNwVzJ2";

constexpr char kFileName[] = "profile.tdb";

// Files the engine keeps beside the database under its name; the empty one is the database.
constexpr const char *kCompanionSuffixes[] = {"-journal", "-wal", "-shm", ""};

constexpr int64_t kVacuumInterval = 3600;

// About 4 MB of log between copies into the file.
constexpr int kCheckpointPages = 1000;

const char kSettingsCreate[] = "CREATE TABLE settings (p TEXT NOT NULL UNIQUE,v TEXT);";

// Set once the file's latest rows name only messages the user can see.
const QString kLatestShownKey = "LatestShown";

const char kMessagesCreate[] =
    "CREATE TABLE %1 (msg_id BIGINT NOT NULL UNIQUE,peer_id BIGINT NOT NULL,user_id BIGINT NOT "
    "NULL,msg_dt BIGINT NOT NULL,flags INTEGER NOT NULL,body TEXT,extra BLOB,geo BLOB,attachs "
    "BLOB,fwds BLOB,UNIQUE (peer_id, msg_id));";

const char kChatsCreate[] =
    "CREATE TABLE %1 (chat_id BIGINT NOT NULL UNIQUE,admin_id BIGINT NOT NULL,flags INTEGER NOT "
    "NULL,title TEXT,photo TEXT,users BLOB, upd_ph BOOLEAN,upd_rq BIGINT NOT NULL DEFAULT 0);";

struct SchemaObject {
    const char *name;
    QString create;
};

// The tables CreateTables adds when absent, in the order they are created.
const QList<SchemaObject> &Tables()
{
    static const QList<SchemaObject> tables = {
        {"users",
         "CREATE TABLE users (user_id BIGINT NOT NULL UNIQUE,first_name TEXT,last_name TEXT,photo "
         "TEXT,friend INTEGER,flags INTEGER,gender INTEGER,last_seen BIGINT,platform "
         "INTEGER,last_upd BIGINT,upd_ph BOOLEAN,upd_rq BIGINT NOT NULL DEFAULT 0,last_act "
         "BIGINT);"},
        {"names", "CREATE TABLE names (user_id BIGINT NOT NULL,name_case INTEGER NOT "
                  "NULL,first_name TEXT,last_name TEXT,UNIQUE (user_id, name_case));"},
        {"messages", QString(kMessagesCreate).arg("messages")},
        {"chats", QString(kChatsCreate).arg("chats")},
        {"latest", "CREATE TABLE latest (peer_id BIGINT NOT NULL UNIQUE,msg_id BIGINT NOT NULL);"},
        {"apps", "CREATE TABLE apps (app_id BIGINT NOT NULL UNIQUE,app_name TEXT,last_upd BIGINT "
                 "NOT NULL);"},
        {"mqueue", QString(kMessagesCreate).arg("mqueue")},
    };
    return tables;
}

const QList<SchemaObject> &Views()
{
    static const QList<SchemaObject> views = {
        {"dialogs",
         "CREATE VIEW dialogs AS SELECT messages.msg_id, messages.peer_id, messages.user_id, "
         "messages.msg_dt, messages.flags, messages.body, messages.extra, chats.title FROM latest "
         "JOIN messages ON latest.msg_id=messages.msg_id LEFT JOIN chats ON "
         "messages.peer_id-2000000000=chats.chat_id;"},
        {"dqueue",
         "CREATE VIEW dqueue AS SELECT MAX(mqueue.msg_id) AS msg_id, mqueue.peer_id, "
         "mqueue.user_id, mqueue.msg_dt, mqueue.flags, mqueue.body, mqueue.extra, chats.title "
         "FROM mqueue LEFT JOIN chats ON mqueue.peer_id-2000000000=chats.chat_id GROUP BY "
         "mqueue.peer_id;"},
    };
    return views;
}

// Emptied at every open.
const QList<SchemaObject> &TrashTables()
{
    static const QList<SchemaObject> trash = {
        {"xdmsgs", QString(kMessagesCreate).arg("xdmsgs")},
        {"xdchats", QString(kChatsCreate).arg("xdchats")},
    };
    return trash;
}

// The engine's verdicts on the file's bytes; any other failure passes.
bool TellsOfDamage(const SqlError &e)
{
    // A schema format in the header past any the engine knows comes with no code of its own.
    return e.Code == SQLITE_CORRUPT || e.Code == SQLITE_NOTADB ||
           (e.Code == SQLITE_ERROR && e.Message == QLatin1String("unsupported file format"));
}

// Failures of the moment (memory, the disk, a lock, a file the user may not write), which tell
// nothing of the file's bytes: a later try may do what this one could not.
bool Passes(const SqlError &e)
{
    switch (e.Code) {
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_INTERRUPT:
        return true;
    default:
        return false;
    }
}

void VeltoLowerFunc(SqlFunctionCall &call)
{
    if (call.argIsNull(0))
        call.resultNull();
    else
        call.resultText(LowerCaseLocale(call.argText(0)));
}

} // namespace

TBaseSQL::TBaseSQL(const QString &folder) : Query(Connection), folder_(folder)
{
    Connection.setErrorHook([this](const SqlError &e) {
        if (TellsOfDamage(e) && damage_.Code == 0)
            damage_ = e;
        if (openError_.Code == 0)
            openError_ = e;
        LogError(e);
    });
}

TBaseSQL::~TBaseSQL()
{
    rebuild_.reset();
    Query.close();
    if (damage_.Code != 0 && Connection.isOpen())
        StartOverFromDamaged();
}

QString TBaseSQL::DatabasePath() const
{
    const QString folder = folder_.isEmpty() ? GetProfileDir() : folder_;
    return QDir(folder).filePath(kFileName);
}

void TBaseSQL::LogError(const SqlError &e)
{
    WriteLog("SQL_Error: " + QString::number(e.Code) + ", " + e.Message);
}

// A file made now holds nothing a crash could lose, so its making waits for the disk nowhere: a
// first start is spared a dozen flushes. A power cut meanwhile leaves a torn file, which the next
// start sets aside as damaged and makes anew. Every later write waits as usual.
bool TBaseSQL::MakeNewFile()
{
    return Connect(false) && InOneTransaction([this] {
               return CreateSettingsTable() && CheckVersion() && CreateTables();
           }) &&
           Connection.exec("PRAGMA synchronous = NORMAL;") && SchemaComplete();
}

bool TBaseSQL::Connect(bool synced)
{
    if (!Connection.open(DatabasePath(), QByteArray::fromBase64(kDatabaseKey)))
        return false;
    // Also for the switch to the log, which writes the new file's first page.
    if (!synced && !Connection.exec("PRAGMA synchronous = OFF;")) {
        Connection.close();
        return false;
    }
    // The engine gives its journal the file's own permissions. A file system without them (a
    // portable copy on a memory stick) still holds the profile.
    if (!QFile::setPermissions(DatabasePath(), kPrivateFile))
        WriteLog("SQL_Info: can't restrict " + QDir::toNativeSeparators(DatabasePath()) +
                 " to its owner");
    // A log on disk: a journal in memory leaves a half-written file behind when the process dies
    // inside a transaction. The page cache holds a large profile's working set decrypted; pages
    // are only taken as they are read.
    if (!Connection.useWriteAheadLog(kCheckpointPages) ||
        (!synced && !Connection.exec("PRAGMA synchronous = OFF;")) ||
        !Connection.exec("PRAGMA cache_size = -65536;") ||
        !Connection.registerFunction("VELTOLOWER", 1, VeltoLowerFunc)) {
        Connection.close();
        return false;
    }
    return true;
}

QString TBaseSQL::AsidePath() const
{
    const QString path = DatabasePath();
    for (int n = 1;; ++n) {
        const QString aside = path + ".bad" + (n > 1 ? QString::number(n) : QString());
        if (std::none_of(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
                         [&](const char *suffix) { return QFileInfo::exists(aside + suffix); }))
            return aside;
    }
}

bool TBaseSQL::SetDatabaseAside(const QString &aside)
{
    // The journal and the log first: a database moved without them would leave them to be played
    // back into the new file. Beside the kept file they have the names the engine looks for.
    const QString path = DatabasePath();
    for (const char *suffix : kCompanionSuffixes) {
        if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix)) {
            WriteLog("SQL_Error: can't move " + QDir::toNativeSeparators(path + suffix));
            return false;
        }
    }
    return true;
}

bool TBaseSQL::OpenBase()
{
    damage_ = SqlError();
    openError_ = SqlError();
    if (QFileInfo(DatabasePath()).size() == 0
            ? MakeNewFile()
            : Connect() && HeaderSound() && CreateSettingsTable() && CheckVersion() &&
                  CreateTables() && SchemaComplete())
        return true;
    // What the file's bytes make the engine refuse (a page it calls malformed, a header it does
    // not support or one the program never writes, a name of the schema taken by the wrong kind
    // of object) would stop every later start the same way: such a file is kept aside and a new
    // one started. Any other failure passes (memory, the disk, a lock, a file the user may not
    // write): the file stays as it is, whole, for the next start.
    if (damage_.Code == 0 && !SchemaNameTaken()) {
        WriteLog("SQL_Error: can't open " + QDir::toNativeSeparators(DatabasePath()) + ": " +
                 (openError_.Code != 0
                      ? QString::number(openError_.Code) + ", " + openError_.Message
                      : QStringLiteral("the schema can't be completed")));
        Connection.close();
        return false;
    }
    return StartOverFromDamaged();
}

bool TBaseSQL::HeaderSound()
{
    // The engine reads the header's list of free pages only when a write first needs a page,
    // later in the run, where damage to it would fail that write and every one after. The
    // program never makes a file that vacuums by itself, nor stamps one with an application id:
    // a field of the header's block beside the vacuum settings.
    const int64_t failures = Connection.failures();
    int64_t pages = 0;
    int64_t freePages = -1;
    int64_t autoVacuum = -1;
    int64_t applicationId = -1;
    if (Query.open("SELECT (SELECT page_count FROM pragma_page_count), (SELECT freelist_count "
                   "FROM pragma_freelist_count), (SELECT auto_vacuum FROM pragma_auto_vacuum), "
                   "(SELECT application_id FROM pragma_application_id);") &&
        !Query.eof()) {
        pages = Query.int64At(0);
        freePages = Query.int64At(1);
        autoVacuum = Query.int64At(2);
        applicationId = Query.int64At(3);
    }
    Query.close();
    // The first page's own header (its free space) is read at its first write too; the pages
    // of the schema are few, and checked whole.
    bool schemaPages = false;
    if (Query.open("PRAGMA quick_check(sqlite_master);") && !Query.eof())
        schemaPages = Query.textAt(0) == QLatin1String("ok");
    Query.close();
    // Only values that were read tell of damage; a query that failed leaves its own error.
    if (Connection.failures() != failures)
        return false;
    if (schemaPages && freePages >= 0 && freePages < std::max<int64_t>(pages, 1) &&
        autoVacuum == 0 && applicationId == 0)
        return true;
    if (damage_.Code == 0)
        damage_ = SqlError{SQLITE_CORRUPT, "the header's free pages or vacuum mode are damaged"};
    return false;
}

bool TBaseSQL::SchemaNameTaken()
{
    if (!Connection.isOpen())
        return false;
    // The engine's names do not mind case.
    QHash<QString, QString> kinds = {{"settings", "table"}};
    for (const SchemaObject &table : Tables() + TrashTables())
        kinds.insert(table.name, "table");
    for (const SchemaObject &view : Views())
        kinds.insert(view.name, "view");
    const int64_t failures = Connection.failures();
    QString taken;
    for (bool row = Query.open("SELECT type, lower(name) FROM sqlite_master;") && !Query.eof();
         row && taken.isEmpty(); row = Query.next()) {
        const auto kind = kinds.constFind(Query.textAt(1));
        if (kind != kinds.constEnd() && *kind != Query.textAt(0))
            taken = Query.textAt(1);
    }
    Query.close();
    if (taken.isEmpty() || Connection.failures() != failures)
        return false;
    damage_ = SqlError{SQLITE_CORRUPT, "the name " + taken + " is taken by another kind of object"};
    return true;
}

namespace
{

const QString kQueueColumns =
    "msg_id, peer_id, user_id, msg_dt, flags, body, extra, geo, attachs, fwds";

} // namespace

TBaseSQL::TDamagedCopy TBaseSQL::ReadDamaged(SqlError &passing)
{
    TDamagedCopy copy;
    SqlConnection damaged;
    damaged.setErrorHook([&](const SqlError &e) {
        LogError(e);
        if (passing.Code == 0 && Passes(e))
            passing = e;
    });
    if (!damaged.openDamaged(DatabasePath(), QByteArray::fromBase64(kDatabaseKey)))
        return copy;
    SqlQuery q(damaged);
    for (bool row = q.open("SELECT p, v FROM settings;") && !q.eof(); row; row = q.next())
        copy.Settings.emplace_back(q.textAt(0), q.textAt(1));
    q.close();
    for (bool row = q.open("SELECT " + kQueueColumns + " FROM mqueue;") && !q.eof(); row;
         row = q.next()) {
        // Each value as its bytes, a number as its decimal text.
        auto &values = copy.Queue.emplace_back();
        for (int i = 0; i < q.columnCount(); ++i)
            values.push_back(q.isNull(i) ? std::nullopt : std::optional<QByteArray>(q.blobAt(i)));
    }
    return copy;
}

bool TBaseSQL::StartOverFromDamaged()
{
    const SqlError reason = damage_;
    rebuild_.reset();
    Connection.close();
    lateRowsDue_.clear();
    peerCachesDue_.clear();
    const QString path = DatabasePath();
    // Everything else comes back from the service; the options, the stored session and the
    // messages still to be sent are taken along as far as they can be read. The rest stays in
    // the kept file. A read that failed for a passing reason would start the new file without
    // what it missed and lose it for good with the damaged file out of the way: the file then
    // stays as it is, and the next start tries again. The engine passes over a failure while it
    // reads a damaged schema, which then lacks tables: what the damage leaves reads the same
    // twice.
    SqlError passing;
    const TDamagedCopy copy = ReadDamaged(passing);
    const bool readTheSame = passing.Code == 0 && ReadDamaged(passing) == copy;
    if (!readTheSame && passing.Code == 0)
        passing = SqlError{SQLITE_IOERR, "it read differently twice"};
    if (passing.Code != 0) {
        WriteLog("SQL_Error: what the damaged " + QDir::toNativeSeparators(path) +
                 " still holds can't be read now (" + QString::number(passing.Code) + ", " +
                 passing.Message + "); it stays for the next start");
        return false;
    }
    const QString aside = AsidePath();
    if (!SetDatabaseAside(aside))
        return false;
    damage_ = SqlError();
    if (!StartNewFileWith(copy)) {
        // The new file would start without what the damaged one holds.
        PutDamagedFileBack(aside);
        return false;
    }
    WriteLog("SQL_Info: " + QDir::toNativeSeparators(path) + " is damaged (" +
             QString::number(reason.Code) + ", " + reason.Message + "), kept as " +
             QDir::toNativeSeparators(aside) + ", starting a new one with " +
             QString::number(copy.Settings.size()) + " settings and " +
             QString::number(copy.Queue.size()) + " queued messages of it");
    return true;
}

bool TBaseSQL::StartNewFileWith(const TDamagedCopy &copy)
{
    if (!Connect() || !CreateSettingsTable())
        return false;
    const bool settingsCopied = InOneTransaction([&] {
        for (const auto &[key, value] : copy.Settings)
            WriteSetting(key, value);
        return true;
    });
    if (!settingsCopied || !CheckVersion() || !CreateTables())
        return false;
    const QStringList names = kQueueColumns.split(", ");
    const bool queueCopied = InOneTransaction([&] {
        for (const auto &values : copy.Queue) {
            ExecWrite("INSERT OR IGNORE INTO mqueue (" + kQueueColumns +
                          ") VALUES (:msg_id, "
                          ":peer_id, :user_id, :msg_dt, :flags, :body, :extra, :geo, :attachs, "
                          ":fwds);",
                      [&](SqlQuery &q) {
                          for (qsizetype i = 0; i < names.size(); ++i) {
                              const auto &value = values[size_t(i)];
                              if (!value)
                                  q.bindNull(names[i]);
                              else if (i < 5)
                                  q.bindInt64(names[i], value->toLongLong());
                              else if (i == 5)
                                  q.bindText(names[i], QString::fromUtf8(*value));
                              else
                                  q.bindBlob(names[i], *value);
                          }
                      });
        }
        return true;
    });
    return queueCopied && SchemaComplete();
}

void TBaseSQL::PutDamagedFileBack(const QString &aside)
{
    rebuild_.reset();
    Query.close();
    Connection.close();
    lateRowsDue_.clear();
    peerCachesDue_.clear();
    const QString path = DatabasePath();
    // The new file's log first, so that it is never played back into the damaged file; the
    // damaged file before its own log: a log left at the path without its file would be played
    // back into the next new one.
    for (const char *suffix : kCompanionSuffixes)
        QFile::remove(path + suffix);
    bool back = QFile::rename(aside, path);
    for (const char *suffix : kCompanionSuffixes) {
        if (*suffix != 0 && back && QFileInfo::exists(aside + suffix))
            back = QFile::rename(aside + suffix, path + suffix);
    }
    WriteLog(back
                 ? "SQL_Error: the new file could not take what " + QDir::toNativeSeparators(path) +
                       " still holds; the damaged file is back for the next start"
                 : "SQL_Error: can't move " + QDir::toNativeSeparators(aside) + " back");
}

bool TBaseSQL::CreateSettingsTable()
{
    const int64_t failures = Connection.failures();
    if (ObjectExists("settings", "table"))
        return true;
    return Connection.failures() == failures && Connection.exec(kSettingsCreate);
}

bool TBaseSQL::CheckVersion()
{
    // A version that could not be read is not taken for a new file's.
    const std::optional<int32_t> version = ReadInteger("BaseVer", 0);
    if (!version)
        return false;
    BaseVer = *version;
    if (BaseVer == kBaseVersion)
        return true;
    // Stamped only once the old tables are gone, so a failed drop is tried again at the next
    // start instead of leaving old tables under the new version.
    if (BaseVer != 0 && !DropAll())
        return false;
    return WriteInteger("BaseVer", kBaseVersion);
}

bool TBaseSQL::CreateTables()
{
    // What a look that failed did not find may be there all the same: nothing is made after one.
    const int64_t failures = Connection.failures();
    QString script;
    for (const SchemaObject &table : Tables()) {
        if (!ObjectExists(table.name, "table"))
            script += table.create;
    }
    for (const SchemaObject &view : Views()) {
        if (!ObjectExists(view.name, "view"))
            script += view.create;
    }
    // A page of a conversation is read newest first; without this index every page sorts the
    // whole conversation. Files made without it get it at their next open.
    script +=
        "CREATE INDEX IF NOT EXISTS messages_peer_date ON messages (peer_id, msg_dt, msg_id);";
    for (const SchemaObject &trash : TrashTables()) {
        if (!ObjectExists(trash.name, "table")) {
            script += trash.create;
        } else if (RowCount(trash.name) != 0) {
            DropTable(trash.name);
            script += trash.create;
        }
    }
    // A read mark clears the unread bit of a conversation's messages up to an id; without these
    // the update visits every message of the conversation.
    script += "CREATE INDEX IF NOT EXISTS messages_peer_unread ON messages (peer_id, msg_id) "
              "WHERE (flags & 2) = 2;"
              "CREATE INDEX IF NOT EXISTS xdmsgs_peer_unread ON xdmsgs (peer_id, msg_id) "
              "WHERE (flags & 2) = 2;";
    // The latest rows of a file kept before they followed what the user can see are corrected
    // once; a mark that failed to be written only has that done again at the next open.
    const std::optional<bool> latestShown = ReadBool(kLatestShownKey, false);
    if (latestShown == std::optional<bool>(false))
        script += LatestOffHiddenSql();
    if (!latestShown || Connection.failures() != failures || !Connection.exec(script))
        return false;
    if (!*latestShown)
        WriteBool(kLatestShownKey, true);
    // The messages whose dates are out of line with their ids, which paging needs at any depth;
    // made whole or not at all, from the rows of a file that has none yet. A list kept by an
    // earlier upkeep, which took dates from saves rather than from the rows, may miss messages
    // or hold gone ones: the file's user version tells which upkeep kept it.
    int64_t upkeep = 0;
    if (Query.open("PRAGMA user_version;") && !Query.eof())
        upkeep = Query.int64At(0);
    Query.close();
    const bool lateRows = upkeep < kLateRowsUpkeep || !ObjectExists("messages_late", "table");
    // A file whose tables an older program dropped and made again lacks the triggers, and an
    // earlier file may have them in a costlier form: the conversations' order is then made anew.
    const bool dialogOrder = !DialogOrderKept();
    if (!lateRows && !dialogOrder)
        return true;
    // Made from every stored message: with a large history that is seconds, which the window
    // does not wait for.
    bool messagesStored = false;
    if (Query.open("SELECT 1 FROM messages LIMIT 1;"))
        messagesStored = !Query.eof();
    Query.close();
    if (Connection.failures() != failures)
        return false;
    if (messagesStored)
        return RebuildDerivedTables(lateRows, dialogOrder);
    return InOneTransaction([&] {
        return Connection.exec(
            (lateRows ? LateRowsSchema() +
                            "PRAGMA user_version = " + QString::number(kLateRowsUpkeep) + ";"
                      : QString()) +
            (dialogOrder ? DialogOrderSchema() : QString()) + TDerivedRebuild::ChangeLogDropped());
    });
}

bool TBaseSQL::RebuildDerivedTables(bool lateRows, bool dialogOrder)
{
    rebuild_.reset();
    // Emptied now and read by nothing until they are made: this connection's writes meanwhile
    // find a list aside to delete from, which no read trusts (the file's user version says it
    // is not kept), fire no trigger of an earlier form, and are noted for the rebuild.
    const QString interim = (lateRows ? LateRowsTable() + "PRAGMA user_version = 0;" : QString()) +
                            (dialogOrder ? DialogOrderUnkept() + DialogOrderTable() : QString()) +
                            TDerivedRebuild::ChangeLogSchema(dialogOrder);
    if (!InOneTransaction([&] { return Connection.exec(interim); }))
        return false;
    rebuild_ = std::make_unique<TDerivedRebuild>(
        DatabasePath(), QByteArray::fromBase64(kDatabaseKey), lateRows, dialogOrder, RebuildHook);
    sqlite3_busy_handler(Connection.handle(), WaitForWriteLock, this);
    return true;
}

int TBaseSQL::WaitForWriteLock(void *base, int attempts)
{
    // Tried again soon: the rebuild's steps are short, and it leaves the lock to this
    // connection once told it waits.
    constexpr int kRetryUs = 500;
    if (const auto &rebuild = static_cast<TBaseSQL *>(base)->rebuild_)
        rebuild->WindowWaits();
    if (int64_t(attempts) * kRetryUs >= int64_t(SqlConnection::kBusyWaitMs) * 1000)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(kRetryUs));
    return 1;
}

bool TBaseSQL::DerivedTablesReady() const
{
    return !lateRowsLost_ && (!rebuild_ || rebuild_->Placed());
}

bool TBaseSQL::LateRowsKept()
{
    if (lateRowsLost_)
        return false;
    if (DerivedTablesReady())
        return true;
    int64_t upkeep = 0;
    if (Query.open("PRAGMA user_version;") && !Query.eof())
        upkeep = Query.int64At(0);
    Query.close();
    return upkeep >= kLateRowsUpkeep;
}

bool TBaseSQL::SchemaComplete()
{
    for (const SchemaObject &table : Tables() + TrashTables()) {
        if (!ObjectExists(table.name, "table"))
            return false;
    }
    for (const SchemaObject &view : Views()) {
        if (!ObjectExists(view.name, "view"))
            return false;
    }
    return ObjectExists("settings", "table");
}

bool TBaseSQL::DropAll(bool keepQueue)
{
    // What it would make is about to go.
    rebuild_.reset();
    lateRowsDue_.clear();
    peerCachesDue_.clear();
    ForgetToldChanges();
    bool ok = SetListReach(kListReachOwed);
    for (const char *table :
         {"users", "names", "messages", "messages_late", "dialogs_order", "derived_changes",
          "chats", "latest", "apps", "mqueue", "xdmsgs", "xdchats"}) {
        if (keepQueue && QLatin1String(table) == QLatin1String("mqueue"))
            continue;
        ok = DropTable(table) && ok;
    }
    for (const char *view : {"dialogs", "dqueue"})
        ok = DropView(view) && ok;
    return ok;
}

bool TBaseSQL::DropTable(const QString &name)
{
    return ExecWrite("DROP TABLE IF EXISTS " + name + ";") >= 0;
}

bool TBaseSQL::DropView(const QString &name)
{
    return ExecWrite("DROP VIEW IF EXISTS " + name + ";") >= 0;
}

bool TBaseSQL::ObjectExists(const QString &name, const QString &kind)
{
    bool found = false;
    if (Query.prepare("SELECT name FROM sqlite_master WHERE type=:type AND name=:name;")) {
        Query.bindText("type", kind);
        Query.bindText("name", name);
        found = Query.open() && !Query.eof();
    }
    Query.close();
    return found;
}

int32_t TBaseSQL::RowCount(const QString &table)
{
    int32_t count = 0;
    if (Query.open("SELECT COUNT(*) AS rcount FROM " + table + ";") && !Query.eof())
        count = int32_t(Query.int64("rcount"));
    Query.close();
    return count;
}

bool TBaseSQL::StartTransaction()
{
    if (Connection.inTransaction()) {
        WriteLog("Error: New transaction open attempt while not commited previous one");
        return false;
    }
    // Every transaction of the store writes. Begun as a reader, one that read first would fail
    // at its first write whenever the rebuild of the derived tables held the write lock.
    return Connection.beginWrite();
}

bool TBaseSQL::InOneTransaction(const std::function<bool()> &work)
{
    // Inside the caller's transaction the caller's commit keeps the work or not; what failed
    // so far already tells it will not.
    if (Connection.inTransaction())
        return work() && !Connection.transactionFailed();
    // Never in autocommit instead: each statement would be kept alone.
    if (!StartTransaction())
        return false;
    bool done = false;
    try {
        done = work();
    } catch (...) {
        RollBack();
        throw;
    }
    if (done)
        return Commit();
    RollBack();
    return false;
}

bool TBaseSQL::Commit()
{
    if (!Connection.inTransaction()) {
        WriteLog("Error: Commit attempt while not in transaction");
        return false;
    }
    if (Connection.transactionFailed()) {
        RollBack();
        WriteLog("Error: a statement failed, the transaction was rolled back");
        return false;
    }
    bool noted = false;
    bool committed = false;
    // A throw on the way (memory for the report of a failed statement) leaves no transaction
    // open behind it, where every later one would fail to begin.
    try {
        FlushLateRows();
        noted = lateRowsLostPending_;
        committed = Connection.commit();
    } catch (...) {
        RollBack();
        throw;
    }
    // Rolls back whatever failed, the upkeep's own statements too.
    if (!committed) {
        RollBack();
        return false;
    }
    lateRowsLostInFile_ = lateRowsLostInFile_ || noted;
    lateRowsLostPending_ = false;
    const auto due = std::exchange(peerCachesDue_, {});
    if (PeerCaches) {
        for (const auto &put : due)
            put(*PeerCaches);
    }
    return true;
}

void TBaseSQL::RollBack()
{
    if (Connection.inTransaction())
        Connection.rollback();
    // The rows the upkeep would look at, and its note in the file, are taken back with it.
    lateRowsDue_.clear();
    peerCachesDue_.clear();
    lateRowsLostPending_ = false;
}

void TBaseSQL::Vacuum()
{
    if (!Connection.isOpen())
        return;
    // Stamped first: a VACUUM that fails is not retried within the hour.
    LastVacuum = UnixNow();
    WriteLog("SQL_Info: exec vacuum");
    Connection.exec("VACUUM;");
}

void TBaseSQL::VacuumIfIdle()
{
    if (VeltoWork.UserIdle && UnixNow() - LastVacuum > kVacuumInterval)
        Vacuum();
}
