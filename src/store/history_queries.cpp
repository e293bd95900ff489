#include "foundation/text_utils.h"
#include "store/base_sql.h"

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

QString TBaseSQL::HistoryPageSql(int64_t boundMsgId, int32_t limit, bool older, bool nearTop)
{
    QString sql = "SELECT * FROM messages WHERE peer_id=:peer_id";
    // Two ways to an older page: walk the date index down from the newest row, skipping the
    // index entries above the page, or take every row below the bound through the id index and
    // sort them. The first costs in proportion to the rows above the page, the second (a whole
    // row each) to those below, so the nearer end is taken. A newer read has no limit, and the
    // id index gives it exactly its rows.
    if (boundMsgId > 0) {
        sql += older ? (nearTop ? " AND +msg_id <= " : " AND msg_id <= ") : " AND msg_id >= ";
        sql += QString::number(boundMsgId);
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
    // Ids stand in for positions: two seeks in the id index.
    bool nearTop = true;
    if (older && boundMsgId > 0) {
        const int64_t lowest = PeerScalar(
            "SELECT MIN(msg_id) AS msg_id FROM messages WHERE peer_id=:peer_id;", peerId, "msg_id");
        const int64_t highest = PeerScalar(
            "SELECT MAX(msg_id) AS msg_id FROM messages WHERE peer_id=:peer_id;", peerId, "msg_id");
        nearTop = highest - boundMsgId <= boundMsgId - lowest;
    }
    bool ran = false;
    if (Query.prepare(HistoryPageSql(boundMsgId, limit, older, nearTop))) {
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

int32_t TBaseSQL::CountMessages(int64_t peerId, int64_t maxMsgId, int32_t limit)
{
    QString sql = kCountPeer;
    if (maxMsgId > 0)
        sql += " AND msg_id <= " + QString::number(maxMsgId);
    sql += " ORDER BY msg_dt DESC, msg_id DESC LIMIT " + QString::number(limit) + ";";
    return int32_t(PeerScalar(sql, peerId, "rcount"));
}

int32_t TBaseSQL::CountPeerMessages(int64_t peerId, bool withDeleted, bool withSpam)
{
    return int32_t(
        PeerScalar(kCountPeer + Visibility(withDeleted, withSpam) + ";", peerId, "rcount"));
}

int32_t TBaseSQL::CountUnread(int64_t peerId)
{
    return int32_t(
        PeerScalar(kCountPeer + " AND ((flags & 1) = 0) AND ((flags & 2) = 2);", peerId, "rcount"));
}

int64_t TBaseSQL::MaxMsgId(int64_t peerId, bool withDeleted, bool withSpam)
{
    return PeerScalar("SELECT MAX(msg_id) AS msg_id FROM messages WHERE peer_id=:peer_id" +
                          Visibility(withDeleted, withSpam) + ";",
                      peerId, "msg_id");
}

int64_t TBaseSQL::FirstVisibleMsgId(int64_t peerId, int64_t fromMsgId)
{
    return PeerScalar("SELECT msg_id FROM messages WHERE (peer_id=:peer_id) AND (msg_id >= " +
                          QString::number(fromMsgId) + ") AND " +
                          FlagsFilterSql(MakeFlagsFilter(0, 0, kMsgDeleted | kMsgSpam)) +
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
