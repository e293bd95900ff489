#include "foundation/log.h"
#include "foundation/text_utils.h"
#include "store/base_sql.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace
{

const QString kCountPeer = "SELECT COUNT(*) AS rcount FROM messages WHERE peer_id=:peer_id";

QString Visibility(bool withDeleted, bool withSpam)
{
    QString sql;
    if (!withDeleted)
        sql += " AND ((flags & 32) = 0)";
    if (!withSpam)
        sql += " AND ((flags & 512) = 0)";
    return sql;
}

// Beyond this many rows aside below the bound a page is read by one of the plain plans.
constexpr int32_t kLateRowsLimit = 1000;

// Puts aside what a message just stored (:peer_id, :msg_id, :msg_dt) puts out of line: the
// message itself when a message with a greater id has an earlier date, and the messages below it
// with later dates. The rows not aside have dates in the order of their ids, so the first of them
// below the message with a date not after it, and every one under that, stay in line.
const QStringList &LateRowsUpkeep()
{
    static const QString notAside = " AND NOT EXISTS (SELECT 1 FROM messages_late AS l WHERE "
                                    "l.peer_id=m.peer_id AND l.msg_id=m.msg_id)";
    static const QStringList statements = {
        "INSERT OR IGNORE INTO messages_late (peer_id, msg_id) SELECT :peer_id, :msg_id WHERE "
        "(SELECT m.msg_dt FROM messages AS m WHERE m.peer_id=:peer_id AND m.msg_id>:msg_id" +
            notAside +
            " ORDER BY m.msg_id LIMIT 1) < :msg_dt OR EXISTS (SELECT 1 FROM messages_late AS l "
            "CROSS JOIN messages AS m ON m.msg_id=l.msg_id AND m.peer_id=l.peer_id WHERE "
            "l.peer_id=:peer_id AND l.msg_id>:msg_id AND +m.msg_dt<:msg_dt);",
        "INSERT OR IGNORE INTO messages_late (peer_id, msg_id) SELECT k.peer_id, k.msg_id FROM "
        "messages AS k WHERE k.peer_id=:peer_id AND k.msg_id<:msg_id AND +k.msg_dt>:msg_dt AND "
        "k.msg_id>IFNULL((SELECT m.msg_id FROM messages AS m WHERE m.peer_id=:peer_id AND "
        "m.msg_id<:msg_id AND +m.msg_dt<=:msg_dt" +
            notAside + " ORDER BY m.msg_id DESC LIMIT 1), -9223372036854775808);"};
    return statements;
}

} // namespace

int64_t TBaseSQL::PeerScalar(const QString &sql, int64_t peerId, const QString &column)
{
    int64_t value = 0;
    if (Query.prepare(sql)) {
        BindField(Query, fldMsgPeerId, peerId);
        if (Query.open() && !Query.eof() && Query.columnCount() > 0)
            value = Query.int64(column);
    }
    Query.close();
    return value;
}

std::optional<int64_t> TBaseSQL::PeerValue(const QString &sql, int64_t peerId,
                                           const QString &column)
{
    const int64_t failures = Connection.failures();
    const int64_t value = PeerScalar(sql, peerId, column);
    if (Connection.failures() != failures)
        return std::nullopt;
    return value;
}

namespace
{

// The first column of the first row of a query bound to a conversation, and to a message id
// when one is given; 0 for no row or NULL.
int64_t ConversationScalar(SqlConnection &connection, const QString &sql, int64_t peerId,
                           std::optional<int64_t> msgId = std::nullopt)
{
    SqlQuery q(connection);
    if (!q.prepare(sql))
        return 0;
    q.bindInt64("peer_id", peerId);
    if (msgId)
        q.bindInt64("msg_id", *msgId);
    return q.open() && !q.eof() ? q.int64At(0) : 0;
}

// Whether the messages of a conversation added with ids from lowId to highId leave every row in
// line without any put aside; false also when that can't be told cheaply.
bool AddedRowsInLine(SqlConnection &connection, int64_t peerId, int64_t lowId, int64_t highId)
{
    // With nothing aside from the lowest added message up, the added messages need nothing
    // aside when every row from the nearest one in line below them to the nearest one above
    // them is dated in the order of its id: the rows above those are in line, and the rows in
    // line below are dated no later than that nearest one.
    SqlQuery q(connection);
    if (!q.prepare("SELECT 1 FROM messages_late WHERE peer_id=:peer_id AND msg_id>=:low LIMIT 1;"))
        return false;
    q.bindInt64("peer_id", peerId);
    q.bindInt64("low", lowId);
    if (!q.open() || !q.eof())
        return false;
    // Walked here rather than compared by a window in the query: a window sorts into a
    // temporary table, which costs more than the few rows a commit adds to a conversation.
    if (!q.prepare(
            "SELECT msg_dt FROM messages WHERE peer_id=:peer_id AND msg_id BETWEEN IFNULL((SELECT "
            "m.msg_id FROM messages AS m WHERE m.peer_id=:peer_id AND m.msg_id<:low AND NOT "
            "EXISTS (SELECT 1 FROM messages_late AS l WHERE l.peer_id=m.peer_id AND "
            "l.msg_id=m.msg_id) ORDER BY m.msg_id DESC LIMIT 1), :low) AND IFNULL((SELECT msg_id "
            "FROM messages WHERE peer_id=:peer_id AND msg_id>:high ORDER BY msg_id LIMIT 1), "
            ":high) ORDER BY msg_id;"))
        return false;
    q.bindInt64("peer_id", peerId);
    q.bindInt64("low", lowId);
    q.bindInt64("high", highId);
    if (!q.open())
        return false;
    std::optional<int64_t> previous;
    for (bool row = !q.eof(); row; row = q.next()) {
        const int64_t date = q.int64At(0);
        if (previous && *previous > date)
            return false;
        previous = date;
    }
    return true;
}

// Puts aside what one added message puts out of line, when anything.
void KeepLateRowsOf(SqlConnection &connection, int64_t peerId, int64_t msgId, int64_t date)
{
    // The usual new message has both the greatest id and the latest date of its conversation
    // and changes nothing aside; telling so takes two index seeks.
    const int64_t greatestId = ConversationScalar(
        connection, "SELECT MAX(msg_id) FROM messages WHERE peer_id=:peer_id;", peerId);
    const int64_t latestDate = ConversationScalar(
        connection, "SELECT MAX(msg_dt) FROM messages WHERE peer_id=:peer_id;", peerId);
    if (msgId >= greatestId && date >= latestDate)
        return;
    // Nor does one dated between its neighbours by id, history filled in below for one, in a
    // conversation with nothing aside, where every other message is in line.
    if (ConversationScalar(connection,
                           "SELECT 1 FROM messages_late WHERE peer_id=:peer_id LIMIT 1;",
                           peerId) == 0) {
        // 0 below: no message, or one dated 0, neither after the new one.
        const bool inLineBelow =
            ConversationScalar(connection,
                               "SELECT msg_dt FROM messages WHERE peer_id=:peer_id AND "
                               "msg_id<:msg_id ORDER BY msg_id DESC LIMIT 1;",
                               peerId, msgId) <= date;
        const bool inLineAbove =
            msgId >= greatestId ||
            ConversationScalar(connection,
                               "SELECT msg_dt FROM messages WHERE peer_id=:peer_id AND "
                               "msg_id>:msg_id ORDER BY msg_id LIMIT 1;",
                               peerId, msgId) >= date;
        if (inLineBelow && inLineAbove)
            return;
    }
    for (const QString &sql : LateRowsUpkeep()) {
        SqlQuery q(connection);
        if (q.prepare(sql)) {
            q.bindInt64("peer_id", peerId);
            q.bindInt64("msg_id", msgId);
            q.bindInt64("msg_dt", date);
            q.execute();
        }
    }
}

} // namespace

QString TBaseSQL::LateRowsSelect()
{
    return "SELECT peer_id, msg_id FROM (SELECT peer_id, msg_id, msg_dt, MIN(msg_dt) OVER "
           "(PARTITION BY peer_id ORDER BY msg_id DESC ROWS BETWEEN UNBOUNDED PRECEDING AND 1 "
           "PRECEDING) AS later_dt FROM messages) WHERE later_dt < msg_dt";
}

QString TBaseSQL::LateRowsTable()
{
    return "DROP TABLE IF EXISTS messages_late;"
           "CREATE TABLE messages_late (peer_id BIGINT NOT NULL, msg_id BIGINT NOT NULL, "
           "PRIMARY KEY (peer_id, msg_id)) WITHOUT ROWID;";
}

QString TBaseSQL::LateRowsSchema(const QString &rows)
{
    return LateRowsTable() + "INSERT INTO messages_late (peer_id, msg_id) " + rows + ";";
}

void TBaseSQL::KeepLateRows(int64_t peerId, int64_t msgId, int64_t date)
{
    lateRowsDue_.push_back({peerId, msgId, date});
    if (!Connection.inTransaction())
        FlushLateRows();
}

void TBaseSQL::ForgetLateRows(int64_t peerId, int64_t msgId)
{
    std::erase_if(lateRowsDue_, [&](const TLateRow &due) {
        return msgId != 0 ? due.MsgId == msgId : due.PeerId == peerId;
    });
}

void TBaseSQL::FlushLateRows()
{
    if (!lateRowsDue_.empty()) {
        // While the list is being made anew from the rows, the rows of this connection's
        // commits are brought into it by the rebuild.
        if (!LateRowsKept()) {
            lateRowsDue_.clear();
        } else {
            const int64_t failures = Connection.failures();
            KeepLateRowsOn(Connection, std::exchange(lateRowsDue_, {}));
            // Inside a transaction the failure takes the messages back with it: the list
            // misses none of them.
            if (Connection.failures() != failures && !Connection.inTransaction()) {
                WriteLog("Error: the list of late messages is made anew at the next start");
                lateRowsLost_ = true;
            }
        }
    }
    // Tried again at each flush until it takes: until then the next open would trust the list.
    // Inside a transaction it takes only with the commit.
    if (lateRowsLost_ && !lateRowsLostInFile_ && Connection.exec("PRAGMA user_version = 0;")) {
        if (Connection.inTransaction())
            lateRowsLostPending_ = true;
        else
            lateRowsLostInFile_ = true;
    }
}

void TBaseSQL::KeepLateRowsOn(SqlConnection &connection, std::vector<TLateRow> added)
{
    // Greatest id first within a conversation.
    std::sort(added.begin(), added.end(), [](const TLateRow &a, const TLateRow &b) {
        return a.PeerId != b.PeerId ? a.PeerId < b.PeerId : a.MsgId > b.MsgId;
    });
    for (auto first = added.begin(); first != added.end();) {
        auto last = first;
        while (last != added.end() && last->PeerId == first->PeerId)
            ++last;
        if (last - first == 1 ||
            !AddedRowsInLine(connection, first->PeerId, (last - 1)->MsgId, first->MsgId)) {
            // One by one from the greatest id down: each message then meets above it only
            // messages already put in line or aside.
            for (auto it = first; it != last; ++it)
                KeepLateRowsOf(connection, it->PeerId, it->MsgId, it->Date);
        }
        first = last;
    }
}

bool TBaseSQL::CatchUpLateRows(SqlConnection &connection, const QString &changes)
{
    // A message stored again is judged anew, as if it came now; one that went leaves.
    if (!connection.exec("DELETE FROM messages_late WHERE (peer_id, msg_id) IN (SELECT peer_id, "
                         "msg_id FROM " +
                         changes + " WHERE msg_id IS NOT NULL);"))
        return false;
    std::vector<TLateRow> stored;
    SqlQuery q(connection);
    if (!q.open("SELECT DISTINCT m.peer_id, m.msg_id, m.msg_dt FROM " + changes +
                " AS c JOIN messages AS m ON m.msg_id=c.msg_id AND m.peer_id=c.peer_id;"))
        return false;
    for (bool row = !q.eof(); row; row = q.next())
        stored.push_back({q.int64At(0), q.int64At(1), q.int64At(2)});
    q.close();
    // A failed look would leave a message out of the list for good once it is kept.
    const int64_t failures = connection.failures();
    KeepLateRowsOn(connection, std::move(stored));
    return connection.failures() == failures;
}

QString TBaseSQL::HistoryPageSql(int64_t boundMsgId, int32_t limit, bool older, THistoryPlan plan)
{
    const QString bound = QString::number(boundMsgId);
    if (older && boundMsgId > 0 && limit > 0 && plan == THistoryPlan::InLineRows) {
        // The rows not aside are in line: the newest of them below the bound by id are the
        // newest by date as well. With the rows aside below the bound they hold the page.
        const QString limitText = QString::number(limit);
        return "SELECT * FROM messages WHERE +peer_id=:peer_id AND msg_id IN (SELECT msg_id FROM "
               "(SELECT msg_id FROM messages AS m WHERE peer_id=:peer_id AND msg_id <= " +
               bound +
               " AND NOT EXISTS (SELECT 1 FROM messages_late AS l WHERE l.peer_id=:peer_id AND "
               "l.msg_id=m.msg_id) ORDER BY msg_id DESC LIMIT " +
               limitText +
               ") UNION ALL SELECT msg_id FROM messages_late WHERE peer_id=:peer_id AND msg_id "
               "<= " +
               bound + ") ORDER BY msg_dt DESC, msg_id DESC LIMIT " + limitText + ";";
    }
    QString sql = "SELECT * FROM messages WHERE peer_id=:peer_id";
    // Without the rows aside, two ways to an older page: walk the date index down from the
    // newest row, skipping the index entries above the page, or take every row below the bound
    // through the id index and sort them. The first costs in proportion to the rows above the
    // page, the second (a whole row each) to those below, so the nearer end is taken. A newer
    // read has no limit, and the id index gives it exactly its rows.
    if (boundMsgId > 0) {
        sql += older ? (plan == THistoryPlan::FromNewest ? " AND +msg_id <= " : " AND msg_id <= ")
                     : " AND msg_id >= ";
        sql += bound;
    }
    sql += " ORDER BY msg_dt DESC, msg_id DESC";
    if (limit != 0)
        sql += " LIMIT " + QString::number(limit);
    return sql + ";";
}

bool TBaseSQL::LoadMessages(TMsgList *list, int64_t peerId, int64_t boundMsgId, int32_t limit,
                            bool older, bool previews, bool previewFlag)
{
    if (!list)
        return false;
    FlushLateRows();
    THistoryPlan plan = THistoryPlan::FromNewest;
    if (older && boundMsgId > 0) {
        if (limit > 0 && DerivedTablesReady() &&
            PeerScalar("SELECT COUNT(*) AS rcount FROM (SELECT 1 FROM messages_late "
                       "WHERE peer_id=:peer_id AND msg_id <= " +
                           QString::number(boundMsgId) + " LIMIT " +
                           QString::number(kLateRowsLimit + 1) + ");",
                       peerId, "rcount") <= kLateRowsLimit) {
            plan = THistoryPlan::InLineRows;
        } else {
            // Ids stand in for positions: two seeks in the id index.
            const int64_t lowest =
                PeerScalar("SELECT MIN(msg_id) AS msg_id FROM messages WHERE peer_id=:peer_id;",
                           peerId, "msg_id");
            const int64_t highest =
                PeerScalar("SELECT MAX(msg_id) AS msg_id FROM messages WHERE peer_id=:peer_id;",
                           peerId, "msg_id");
            if (highest - boundMsgId > boundMsgId - lowest)
                plan = THistoryPlan::FromOldest;
        }
    }
    bool ran = false;
    if (Query.prepare(HistoryPageSql(boundMsgId, limit, older, plan))) {
        BindField(Query, fldMsgPeerId, peerId);
        ran = Query.open();
        for (bool row = ran && !Query.eof(); row; row = Query.next()) {
            TMessageVK msg;
            FillItemMsg(msg, previews, previewFlag);
            list->push_back(std::move(msg));
        }
    }
    Query.close();
    return ran;
}

std::optional<int32_t> TBaseSQL::CountMessages(int64_t peerId, int64_t maxMsgId, int32_t limit)
{
    QString sql = kCountPeer;
    if (maxMsgId > 0)
        sql += " AND msg_id <= " + QString::number(maxMsgId);
    sql += " ORDER BY msg_dt DESC, msg_id DESC LIMIT " + QString::number(limit) + ";";
    return PeerValue(sql, peerId, "rcount");
}

int32_t TBaseSQL::CountPeerMessages(int64_t peerId, bool withDeleted, bool withSpam)
{
    return int32_t(
        PeerScalar(kCountPeer + Visibility(withDeleted, withSpam) + ";", peerId, "rcount"));
}

bool TBaseSQL::PeerHasMessages(int64_t peerId, bool withDeleted, bool withSpam)
{
    return PeerScalar("SELECT 1 AS found FROM messages WHERE peer_id=:peer_id" +
                          Visibility(withDeleted, withSpam) + " LIMIT 1;",
                      peerId, "found") != 0;
}

std::optional<int32_t> TBaseSQL::CountUnread(int64_t peerId)
{
    // A deleted or spam message is one the user cannot see, nor read: the service counts none.
    return PeerValue(kCountPeer + " AND ((flags & 1) = 0) AND ((flags & 2) = 2) AND " +
                         ShownSql("flags") + ";",
                     peerId, "rcount");
}

int64_t TBaseSQL::MaxMsgId(int64_t peerId, bool withDeleted, bool withSpam)
{
    return PeerScalar("SELECT MAX(msg_id) AS msg_id FROM messages WHERE peer_id=:peer_id" +
                          Visibility(withDeleted, withSpam) + ";",
                      peerId, "msg_id");
}

std::optional<int64_t> TBaseSQL::FirstVisibleMsgId(int64_t peerId, int64_t fromMsgId)
{
    return PeerValue("SELECT msg_id FROM messages WHERE (peer_id=:peer_id) AND (msg_id >= " +
                         QString::number(fromMsgId) + ") AND " + ShownSql("flags") +
                         " ORDER BY msg_id ASC LIMIT 1;",
                     peerId, "msg_id");
}

int64_t TBaseSQL::NeighbourMsgId(int64_t peerId, int64_t fromMsgId, bool older,
                                 const TFlagsFilter &filter, TMsgTableKind kind)
{
    // An empty filter leaves the statement invalid; it fails and is logged like any other.
    return PeerScalar("SELECT msg_id,flags FROM " + GetMsgTableName(kind) +
                          " WHERE (peer_id=:peer_id) AND (msg_id" + (older ? " < " : " > ") +
                          QString::number(fromMsgId) + ") AND " + FlagsFilterSql(filter) +
                          " ORDER BY msg_id" + (older ? " DESC" : " ASC") + " LIMIT 1;",
                      peerId, "msg_id");
}
