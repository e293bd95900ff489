#include "foundation/vk_constants.h"
#include "store/base_sql.h"
#include "store/message_blobs.h"
#include "store/row_columns.h"
#include "store/store_requests.h"

namespace
{

constexpr int32_t kAccusative = 3;

const QString kUnknownName = QStringView(kUnknownSenderName).toString();
const QString kListReach = "ListReach";
const QString kListEndReached = "ListEndReached";

// Whether a row (id, date) would put the rows not aside out of line: the nearest of them below it
// is dated after it, or the nearest above it before it.
QString AsideTest(const QString &id, const QString &date)
{
    return "(IFNULL((SELECT o.msg_dt FROM dialogs_order AS o WHERE o.aside=0 AND o.msg_id<" + id +
           " ORDER BY o.msg_id DESC LIMIT 1)>" + date +
           ", 0) OR IFNULL((SELECT o.msg_dt FROM dialogs_order AS o WHERE o.aside=0 AND o.msg_id>" +
           id + " ORDER BY o.msg_id LIMIT 1)<" + date + ", 0))";
}

// The row of the conversation named by a latest row (l) whose message (m) is listed.
QString OrderRowFrom(const QString &latestPeer, const QString &id, const QString &date)
{
    return "INSERT OR REPLACE INTO dialogs_order (peer_id, msg_id, msg_dt, aside) SELECT " +
           latestPeer + ", " + id + ", " + date + ", " + AsideTest(id, date);
}

// How the trigger on a stored message starts; a file whose trigger starts otherwise is given the
// conversations' order anew.
QString MessageTriggerHead()
{
    return "CREATE TRIGGER dialogs_order_message AFTER INSERT ON messages WHEN NEW.peer_id<>0 AND "
           "NEW.user_id<>0 AND EXISTS (SELECT 1 FROM latest WHERE msg_id=NEW.msg_id)";
}

const QStringList kDialogOrderTriggers = {"dialogs_order_add",       "dialogs_order_move",
                                          "dialogs_order_drop",      "dialogs_order_message",
                                          "dialogs_order_unmessage", "dialogs_order_remessage"};
const QStringList kDialogOrderObjects =
    QStringList{"dialogs_order", "dialogs_order_line", "latest_msg"} + kDialogOrderTriggers;

// The newest message the user can see of the conversation of a latest row, as a subquery.
const QString kNewestShown = "(SELECT m.msg_id FROM messages AS m WHERE m.peer_id=latest.peer_id "
                             "AND " +
                             TBaseSQL::ShownSql("m.flags") + " ORDER BY m.msg_id DESC LIMIT 1)";

// Whether the message a latest row names is one the user cannot see.
const QString kNamesHidden = "EXISTS (SELECT 1 FROM messages AS m WHERE m.msg_id=latest.msg_id "
                             "AND NOT " +
                             TBaseSQL::ShownSql("m.flags") + ")";

// Moves the latest rows of the condition off hidden messages to the newest one left and forward
// to a newer one shown, then drops those left with none: the conversation is listed again when a
// message of it is stored or shown.
QStringList LatestFollowsShownSql(const QString &rows)
{
    return {"UPDATE latest SET msg_id=" + kNewestShown + " WHERE " + rows + " AND " +
                kNewestShown + " IS NOT NULL AND (" + kNamesHidden + " OR " + kNewestShown +
                ">msg_id);",
            "DELETE FROM latest WHERE " + rows + " AND " + kNamesHidden + ";"};
}

// The condition of a page's or a count's bound on the message id; none for 0.
QString BoundSql(int64_t maxMsgId)
{
    return maxMsgId > 0 ? " AND msg_id <= " + QString::number(maxMsgId) : QString();
}

} // namespace

// Newest conversation first; the bound is inclusive. Rows without peer or author are left out
// here, so that a page and the count agree: a page shortened after the query would read as the
// end of the store while older conversations remain.
//
// The rows of dialogs_order not aside are dated in the order of their ids, so the newest of them
// at or below the bound are the first by id; with every row aside at or below the bound they
// hold the page. Only the page's rows and those aside are read, at any depth.
QString TBaseSQL::DialogsPageSql(int64_t maxMsgId, int32_t limit)
{
    const QString bound = maxMsgId > 0 ? " AND msg_id <= " + QString::number(maxMsgId) : QString();
    const QString limitText = QString::number(limit);
    return "SELECT * FROM dialogs WHERE peer_id<>0 AND user_id<>0 AND msg_id IN (SELECT msg_id "
           "FROM (SELECT msg_id FROM dialogs_order WHERE aside=0" +
           bound + " ORDER BY msg_id DESC LIMIT " + limitText +
           ") UNION ALL SELECT msg_id FROM dialogs_order WHERE aside=1" + bound +
           ") ORDER BY msg_dt DESC, msg_id DESC LIMIT " + limitText + ";";
}

QString TBaseSQL::ShownSql(const QString &flags)
{
    return "((" + flags + " & " + QString::number(kMsgDeleted | kMsgSpam) + ")=0)";
}

QString TBaseSQL::LatestOffHiddenSql()
{
    // An earlier form kept the rows by triggers, which every change of flags paid for.
    return "DROP TRIGGER IF EXISTS latest_hidden; DROP TRIGGER IF EXISTS latest_shown;" +
           LatestFollowsShownSql(kNamesHidden).join(QString());
}

QString TBaseSQL::DialogOrderUnkept()
{
    QString sql;
    for (const QString &trigger : kDialogOrderTriggers)
        sql += "DROP TRIGGER IF EXISTS " + trigger + ";";
    return sql;
}

QString TBaseSQL::DialogOrderSelect()
{
    // As the triggers keep the rows when they come in the order of their ids: a row is aside
    // when the row in line below it is dated after it, and the rows in line are dated in order,
    // so that one is dated as the latest of every row below. Judged against the rows above
    // instead, one row dated in the past would put every row below it aside, and no later
    // change would bring them back.
    return "SELECT peer_id, msg_id, msg_dt, IFNULL(earlier_dt>msg_dt, 0) FROM (SELECT l.peer_id, "
           "m.msg_id, m.msg_dt, MAX(m.msg_dt) OVER (ORDER BY m.msg_id ROWS BETWEEN UNBOUNDED "
           "PRECEDING AND 1 PRECEDING) AS earlier_dt FROM latest AS l JOIN messages AS m ON "
           "m.msg_id=l.msg_id WHERE m.peer_id<>0 AND m.user_id<>0)";
}

QString TBaseSQL::DialogOrderTable()
{
    return "DROP TABLE IF EXISTS dialogs_order;"
           "CREATE TABLE dialogs_order (peer_id INTEGER PRIMARY KEY, msg_id BIGINT NOT NULL, "
           "msg_dt BIGINT NOT NULL, aside INTEGER NOT NULL);"
           "CREATE INDEX dialogs_order_line ON dialogs_order (aside, msg_id, msg_dt);"
           "CREATE INDEX IF NOT EXISTS latest_msg ON latest (msg_id);";
}

QString TBaseSQL::DialogOrderTriggers()
{
    const QString listed = " AND m.peer_id<>0 AND m.user_id<>0";
    return "CREATE TRIGGER dialogs_order_add AFTER INSERT ON latest BEGIN " +
           OrderRowFrom("NEW.peer_id", "m.msg_id", "m.msg_dt") +
           " FROM messages AS m WHERE m.msg_id=NEW.msg_id" + listed +
           "; END;"
           "CREATE TRIGGER dialogs_order_move AFTER UPDATE ON latest BEGIN DELETE FROM "
           "dialogs_order WHERE peer_id=OLD.peer_id; " +
           OrderRowFrom("NEW.peer_id", "m.msg_id", "m.msg_dt") +
           " FROM messages AS m WHERE m.msg_id=NEW.msg_id" + listed +
           "; END;"
           "CREATE TRIGGER dialogs_order_drop AFTER DELETE ON latest BEGIN DELETE FROM "
           "dialogs_order WHERE peer_id=OLD.peer_id; END;" +
           // Most messages stored are not the latest of their conversation (that row comes
           // after them): only the one that is pays for the insert, which reads the table it
           // writes and so goes through a temporary copy.
           MessageTriggerHead() + " BEGIN " +
           OrderRowFrom("l.peer_id", "NEW.msg_id", "NEW.msg_dt") +
           " FROM latest AS l WHERE l.msg_id=NEW.msg_id; END;"
           "CREATE TRIGGER dialogs_order_unmessage AFTER DELETE ON messages BEGIN DELETE FROM "
           "dialogs_order WHERE aside IN (0, 1) AND msg_id=OLD.msg_id; END;"
           "CREATE TRIGGER dialogs_order_remessage AFTER UPDATE OF msg_id, peer_id, user_id, "
           "msg_dt ON messages BEGIN DELETE FROM dialogs_order WHERE aside IN (0, 1) AND "
           "msg_id=OLD.msg_id; " +
           OrderRowFrom("l.peer_id", "NEW.msg_id", "NEW.msg_dt") +
           " FROM latest AS l WHERE l.msg_id=NEW.msg_id AND NEW.peer_id<>0 AND NEW.user_id<>0; "
           "END;";
}

QString TBaseSQL::DialogOrderSchema(const QString &rows)
{
    return DialogOrderUnkept() + DialogOrderTable() +
           "INSERT INTO dialogs_order (peer_id, msg_id, msg_dt, aside) " + rows + ";" +
           DialogOrderTriggers();
}

bool TBaseSQL::CatchUpDialogOrder(SqlConnection &connection, const QString &changes)
{
    // A message names the conversation whose latest row points at it, and the one whose row
    // in the list still does.
    if (!connection.exec(
            "CREATE TEMP TABLE IF NOT EXISTS order_peers (peer_id INTEGER PRIMARY KEY);"
            "DELETE FROM temp.order_peers;"
            "INSERT OR IGNORE INTO temp.order_peers SELECT peer_id FROM " +
            changes +
            " WHERE msg_id IS NULL;"
            "INSERT OR IGNORE INTO temp.order_peers SELECT l.peer_id FROM " +
            changes +
            " AS c JOIN latest AS l ON l.msg_id=c.msg_id;"
            "INSERT OR IGNORE INTO temp.order_peers SELECT o.peer_id FROM " +
            changes +
            " AS c JOIN dialogs_order AS o ON o.aside IN (0, 1) AND o.msg_id=c.msg_id;"
            "DELETE FROM dialogs_order WHERE peer_id IN (SELECT peer_id FROM temp.order_peers);"))
        return false;
    // One row at a time in the order of their ids, as the triggers place rows: each is judged
    // against the rows placed before it.
    std::vector<int64_t> peers;
    {
        SqlQuery q(connection);
        if (!q.open("SELECT l.peer_id FROM temp.order_peers AS p JOIN latest AS l ON "
                    "l.peer_id=p.peer_id JOIN messages AS m ON m.msg_id=l.msg_id ORDER BY "
                    "m.msg_id;"))
            return false;
        for (bool row = !q.eof(); row; row = q.next())
            peers.push_back(q.int64At(0));
    }
    const QString place = OrderRowFrom("l.peer_id", "m.msg_id", "m.msg_dt") +
                          " FROM latest AS l JOIN messages AS m ON m.msg_id=l.msg_id WHERE "
                          "l.peer_id=:peer_id AND m.peer_id<>0 AND m.user_id<>0;";
    for (const int64_t peerId : peers) {
        SqlQuery q(connection);
        if (!q.prepare(place))
            return false;
        q.bindInt64("peer_id", peerId);
        if (!q.execute())
            return false;
    }
    return true;
}

bool TBaseSQL::DialogOrderKept()
{
    int64_t found = 0;
    if (Query.open("SELECT COUNT(*) AS rcount FROM sqlite_master WHERE name IN ('" +
                   kDialogOrderObjects.join("','") + "');") &&
        !Query.eof())
        found = Query.int64("rcount");
    Query.close();
    if (found != kDialogOrderObjects.size())
        return false;
    bool current = false;
    if (Query.open("SELECT sql FROM sqlite_master WHERE name='dialogs_order_message';") &&
        !Query.eof())
        current = Query.text("sql").startsWith(MessageTriggerHead() + " BEGIN ");
    Query.close();
    return current;
}

void TBaseSQL::FillItemDialog(TDialogVK &dialog)
{
    dialog.Kind = kDialogRowConversation;
    ReadRowColumn(Query, fldViewMsgId, dialog.MsgId);
    ReadRowColumn(Query, fldViewPeerId, dialog.PeerId);
    ReadRowColumn(Query, fldViewUserId, dialog.UserId);
    ReadRowColumn(Query, fldViewDate, dialog.Date);
    ReadRowColumn(Query, fldViewFlags, dialog.Flags);
    ReadRowColumn(Query, fldViewBody, dialog.Body);

    const QString titleColumn = SqlFieldName(fldViewTitle);
    if (IsChatPeer(dialog.PeerId) && Query.hasField(titleColumn) && PeerCaches) {
        TChatVK chat;
        chat.ChatId = PeerIdToChatId(dialog.PeerId);
        chat.Title = Query.text(titleColumn);
        ToPeerCaches([chat](TStorePeerCaches &caches) { caches.PutChat(chat, false); });
    }

    QByteArray extra;
    ReadRowColumn(Query, fldViewExtra, extra);
    dialog.Action = DecodeAction(extra);
    if (dialog.Action) {
        dialog.ActionText = GetActionText(dialog.UserId, *dialog.Action, true);
        if (dialog.ActionText == kUnknownName && dialog.Action->MemberId != 0 && FetchQueue)
            FetchQueue->AddNameRequest(dialog.Action->MemberId, kAccusative);
    }

    // Only to bring the partner into the user cache.
    TUserVK scratch;
    GetUserPrivate(dialog.UserId, scratch);
}

void TBaseSQL::FillItemLatest(TLatestVK &latest)
{
    ReadRowColumn(Query, fldLatestPeerId, latest.PeerId);
    ReadRowColumn(Query, fldLatestMsgId, latest.MsgId);
}

bool TBaseSQL::GetLatest(int64_t peerId, TLatestVK &latest)
{
    bool found = false;
    if (Query.prepare("SELECT * FROM latest WHERE peer_id=:peer_id;")) {
        BindField(Query, fldLatestPeerId, peerId);
        found = Query.open() && !Query.eof();
        if (found)
            FillItemLatest(latest);
    }
    Query.close();
    return found;
}

bool TBaseSQL::SetLatest(int64_t peerId, int64_t msgId)
{
    TLatestVK stored;
    QString sql;
    if (GetLatest(peerId, stored)) {
        TSqlFields fields;
        DiffLatest({peerId, msgId}, stored, fields);
        if (!InSqlFields(fldLatestMsgId, fields) || msgId < stored.MsgId)
            return false;
        sql = "UPDATE latest SET msg_id=:msg_id WHERE peer_id=:peer_id";
    } else {
        sql = "INSERT INTO latest (msg_id, peer_id) SELECT :msg_id, :peer_id WHERE 1";
    }
    // Never to a hidden message; checked by the write itself, which costs no statement more.
    static const QString shown = " AND NOT EXISTS (SELECT 1 FROM messages AS m WHERE "
                                 "m.msg_id=:msg_id AND NOT " +
                                 ShownSql("m.flags") + ");";
    return ExecWrite(sql + shown, [&](SqlQuery &q) {
               BindField(q, fldLatestPeerId, peerId);
               BindField(q, fldLatestMsgId, msgId);
           }) > 0;
}

bool TBaseSQL::LatestFollowsShown(int64_t peerId, int64_t msgId, bool shown)
{
    if (peerId == 0)
        return false;
    const auto peer = [&](SqlQuery &q) { BindField(q, fldLatestPeerId, peerId); };
    const auto peerAndMessage = [&](SqlQuery &q) {
        BindField(q, fldLatestPeerId, peerId);
        BindField(q, fldLatestMsgId, msgId);
    };
    // A conversation without a row gets one only when a message of it is shown again: its row
    // may have been dropped on purpose.
    if (msgId == 0) {
        static const QStringList follows = LatestFollowsShownSql("peer_id=:peer_id");
        static const QString added =
            "INSERT INTO latest (peer_id, msg_id) SELECT :peer_id, msg_id FROM messages WHERE "
            "peer_id=:peer_id AND " +
            ShownSql("flags") +
            " AND NOT EXISTS (SELECT 1 FROM latest WHERE peer_id=:peer_id) ORDER BY msg_id DESC "
            "LIMIT 1;";
        return ExecWrite(follows[0], peer) >= 0 && ExecWrite(follows[1], peer) >= 0 &&
               (!shown || ExecWrite(added, peer) >= 0);
    }
    // Most messages hidden or shown are not their conversation's newest: a row moves back only
    // when it names the message, and forward only to it.
    if (shown) {
        return ExecWrite("UPDATE latest SET msg_id=:msg_id WHERE peer_id=:peer_id AND "
                         "msg_id<:msg_id;",
                         peerAndMessage) >= 0 &&
               ExecWrite("INSERT INTO latest (peer_id, msg_id) SELECT :peer_id, :msg_id WHERE NOT "
                         "EXISTS (SELECT 1 FROM latest WHERE peer_id=:peer_id);",
                         peerAndMessage) >= 0;
    }
    static const QString movedBack = "UPDATE latest SET msg_id=" + kNewestShown +
                                     " WHERE peer_id=:peer_id AND msg_id=:msg_id AND " +
                                     kNewestShown + " IS NOT NULL;";
    return ExecWrite(movedBack, peerAndMessage) >= 0 &&
           ExecWrite("DELETE FROM latest WHERE peer_id=:peer_id AND msg_id=:msg_id;",
                     peerAndMessage) >= 0;
}

bool TBaseSQL::DeleteLatest(int64_t peerId)
{
    return ExecWrite("DELETE FROM latest WHERE peer_id=:peer_id;",
                     [&](SqlQuery &q) { BindField(q, fldLatestPeerId, peerId); }) >= 0;
}

bool TBaseSQL::ClearLatest()
{
    return ExecWrite("DELETE FROM latest;") > 0;
}

bool TBaseSQL::RebuildLatest()
{
    ClearLatest();
    return ExecWrite("INSERT INTO latest SELECT peer_id AS peer_id, MAX(msg_id) AS msg_id FROM "
                     "messages WHERE " +
                     ShownSql("flags") + " GROUP BY peer_id ORDER BY msg_id DESC;") > 0;
}

std::optional<int32_t> TBaseSQL::CountDialogs(int64_t maxMsgId, int32_t limit)
{
    // The limit applies to the one row of the count.
    const QString sql =
        DerivedTablesReady()
            ? "SELECT COUNT(*) AS rcount FROM dialogs_order WHERE 1" + BoundSql(maxMsgId)
            : "SELECT COUNT(*) AS rcount FROM dialogs WHERE peer_id<>0 AND user_id<>0" +
                  BoundSql(maxMsgId);
    const int64_t failures = Connection.failures();
    const bool ran = Query.open(sql + " LIMIT " + QString::number(limit) + ";");
    const int32_t count = ran && !Query.eof() ? int32_t(Query.int64("rcount")) : 0;
    Query.close();
    if (!ran || Connection.failures() != failures)
        return std::nullopt;
    return count;
}

bool TBaseSQL::GetViewDialog(const QString &view, int64_t peerId, TDialogVK &dialog)
{
    bool found = false;
    if (Query.prepare("SELECT * FROM " + view + " WHERE peer_id=:peer_id;")) {
        BindField(Query, fldMsgPeerId, peerId);
        found = Query.open() && !Query.eof();
        if (found)
            FillItemDialog(dialog);
    }
    Query.close();
    return found;
}

bool TBaseSQL::GetDialog(int64_t peerId, TDialogVK &dialog)
{
    return GetViewDialog("dialogs", peerId, dialog);
}

bool TBaseSQL::LoadDialogs(TDialogList *list, int64_t maxMsgId, int32_t limit)
{
    if (!list)
        return false;
    // Until the rows in order are made anew, a page is a sort of the joined rows.
    const bool ran = Query.open(
        DerivedTablesReady()
            ? DialogsPageSql(maxMsgId, limit)
            : "SELECT * FROM dialogs WHERE peer_id<>0 AND user_id<>0" + BoundSql(maxMsgId) +
                  " ORDER BY msg_dt DESC, msg_id DESC LIMIT " + QString::number(limit) + ";");
    for (bool row = ran && !Query.eof(); row; row = Query.next()) {
        TDialogVK dialog;
        FillItemDialog(dialog);
        list->push_back(std::move(dialog));
    }
    Query.close();
    return ran;
}

std::optional<int64_t> TBaseSQL::ListReach()
{
    return ReadInt64(kListReach, kListReachWhole);
}

bool TBaseSQL::SetListReach(int64_t reach)
{
    return WriteInt64(kListReach, reach) && WriteInt64(kListEndReached, 0);
}

std::optional<bool> TBaseSQL::ListEndReached()
{
    const std::optional<int64_t> reached = ReadInt64(kListEndReached, 0);
    if (!reached)
        return std::nullopt;
    return *reached != 0;
}

bool TBaseSQL::LoadPeersShowingNothing(TSomeIdList &ids)
{
    // Each session's start pays for this: the conversations are walked by the index, one step
    // a conversation, and only those without a row are looked into, instead of every message.
    const bool ran = Query.open(
        "WITH RECURSIVE peers(id) AS (SELECT MIN(peer_id) FROM messages UNION ALL SELECT "
        "(SELECT MIN(peer_id) FROM messages WHERE peer_id>peers.id) FROM peers WHERE peers.id "
        "IS NOT NULL) SELECT id AS peer_id FROM peers WHERE id IS NOT NULL AND id<>0 AND id NOT "
        "IN (SELECT peer_id FROM latest) AND NOT EXISTS (SELECT 1 FROM messages WHERE "
        "peer_id=peers.id AND " +
        ShownSql("flags") + ");");
    for (; ran && !Query.eof(); Query.next())
        ids.Add({Query.int64(QStringLiteral("peer_id"))});
    Query.close();
    return ran;
}

bool TBaseSQL::ExtendListReach(int64_t startMsgId, int64_t lowestMsgId, bool endReached)
{
    const std::optional<int64_t> reach = ListReach();
    if (!reach)
        return false;
    // A page asked from below the reach, past scattered conversations, leaves a gap above it:
    // what lies below it is no end of the stored list.
    const bool within = *reach == kListReachWhole || startMsgId == 0 ||
                        (*reach > 0 && startMsgId >= *reach);
    if (!within)
        return WriteInt64(kListEndReached, 0);
    int64_t extended = kListReachWhole;
    if (*reach != kListReachWhole && lowestMsgId > 0)
        extended = *reach > 0 ? std::min(*reach, lowestMsgId) : lowestMsgId;
    // A full page tells nothing of what lies below it.
    return (extended == *reach || WriteInt64(kListReach, extended)) &&
           WriteInt64(kListEndReached, endReached ? 1 : 0);
}
