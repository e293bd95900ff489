/*
 * Keeps track of which user and chat pictures wait to be fetched, using two columns of each row: a
 * pending mark and the time of the last request. LoadPhotoUpdates lists the marked peers whose
 * last request is old enough, SetPhotoRequested stamps that time and so hides them for the
 * interval, and SetPhotoPending sets or clears the mark. Peers arrive under one id range but live
 * in two tables, so writes first split them into users and chats. LoadStaleUsers applies the same
 * age test to whole user rows.
 */
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "store/base_sql.h"

#include <QStringList>

namespace
{

const QString kPeerId = "peer_id";

QString Decimal(int64_t n)
{
    return QString::number(n);
}

// The ids of the peers as comma-separated lists for IN (...): users, and chats by chat id.
struct PeerLists {
    QStringList Users;
    QStringList Chats;

    void Add(int64_t peerId)
    {
        if (IsChatPeer(peerId))
            Chats << Decimal(PeerIdToChatId(peerId));
        else
            Users << Decimal(peerId);
    }
};

// A given list wins over peerId, even when it is empty; the single id counts only when list is
// null.
PeerLists SplitPeers(int64_t peerId, const std::vector<TPeerPhotoVK> *list)
{
    PeerLists lists;
    if (list) {
        for (const TPeerPhotoVK &p : *list)
            lists.Add(p.PeerId);
    } else {
        lists.Add(peerId);
    }
    return lists;
}

// "<first column> AS peer_id,photo, upd_ph" of a users or chats row.
QString PhotoColumns(const QString &peerColumn, int32_t photo, int32_t pending)
{
    // The caller's peerColumn has to end in the AS keyword, since only a space and the alias
    // follow it here.
    return peerColumn + " " + kPeerId + "," + SqlFieldName(photo) + ", " + SqlFieldName(pending);
}

QString LimitText(int32_t limit)
{
    return limit > 0 ? " LIMIT " + Decimal(limit) : QString();
}

// Runs "UPDATE <table> SET <column>=:<column> WHERE <key> IN (<ids>);" when there are ids; false
// only when the statement failed.
bool UpdatePeers(TBaseSQL &base, const QString &table, int32_t column, int32_t key,
                 const QStringList &ids, int64_t value, bool &ran)
{
    // No ids is a success that leaves ran alone, so a caller can tell "nothing to do" from "a
    // statement ran". IN () is never composed.
    if (ids.isEmpty())
        return true;
    const QString sql = "UPDATE " + table + " SET " + TBaseSQL::ColumnEquals(column) + " WHERE " +
                        SqlFieldName(key) + " IN (" + ids.join(',') + ");";
    if (base.ExecWrite(sql, [&](SqlQuery &q) { TBaseSQL::BindField(q, column, value); }) < 0)
        return false;
    ran = true;
    return true;
}

} // namespace

bool TBaseSQL::GetPeerPhoto(int64_t peerId, TPeerPhotoVK &photo)
{
    const bool chat = IsChatPeer(peerId);
    const int32_t key = chat ? fldChatId : fldUserId;
    const QString sql =
        "SELECT " +
        (chat ? PhotoColumns(SqlFieldName(fldChatId) + " as", fldChatPhoto, fldChatUpdPh)
              : PhotoColumns(SqlFieldName(fldUserId) + " as", fldUserPhoto, fldUserUpdPh)) +
        " FROM " + (chat ? "chats" : "users") + " WHERE " + ColumnEquals(key) + ";";
    bool found = false;
    if (Query.prepare(sql)) {
        BindField(Query, key, chat ? PeerIdToChatId(peerId) : peerId);
        found = Query.open() && !Query.eof();
        if (found) {
            const int64_t id = Query.int64(kPeerId);
            // A chat row holds the bare chat id, so the base is added back to give the caller a
            // peer id again.
            photo.PeerId = chat ? id + ChatPeerBase : id;
            // The users column names serve chat rows too, which needs photo and upd_ph to be named
            // alike in both tables.
            photo.Url = Query.text(SqlFieldName(fldUserPhoto));
            photo.PhotoChanged = Query.int64(SqlFieldName(fldUserUpdPh)) != 0;
        }
    }
    Query.close();
    return found;
}

bool TBaseSQL::LoadPhotoUpdates(std::vector<TPeerPhotoVK> &list, int32_t limit, int32_t interval)
{
    const QString now = Decimal(UnixNow());
    // With an interval of 60, a peer last requested at 1000 is left out at 1060 and comes back at
    // 1061.
    auto pending = [&](int32_t updPh, int32_t updRq) {
        return " WHERE " + SqlFieldName(updPh) + " > 0 AND (" + now + "-" + SqlFieldName(updRq) +
               ") > " + Decimal(interval);
    };
    // The limit closes the whole UNION ALL, so it caps users and chats together. The chat half
    // adds ChatPeerBase in SQL, which keeps the two kinds of id apart in the one result column.
    const QString sql =
        "SELECT " + PhotoColumns(SqlFieldName(fldUserId) + " AS", fldUserPhoto, fldUserUpdPh) +
        " FROM users" + pending(fldUserUpdPh, fldUserUpdRq) + " UNION ALL SELECT " +
        PhotoColumns(SqlFieldName(fldChatId) + "+" + Decimal(ChatPeerBase) + " AS", fldChatPhoto,
                     fldChatUpdPh) +
        " FROM chats" + pending(fldChatUpdPh, fldChatUpdRq) + LimitText(limit) + ";";
    const bool ran = Query.open(sql);
    for (; ran && !Query.eof(); Query.next()) {
        list.push_back({Query.int64(kPeerId), Query.text(SqlFieldName(fldUserPhoto)),
                        Query.int64(SqlFieldName(fldUserUpdPh)) != 0});
    }
    Query.close();
    return ran;
}

bool TBaseSQL::SetPhotoPending(int64_t peerId, const std::vector<TPeerPhotoVK> *list, bool pending)
{
    const PeerLists peers = SplitPeers(peerId, list);
    bool ran = false;
    // ran is read last, after both calls may have set it: the result is true only if no statement
    // failed and at least one was run. A failure for users leaves chats untouched.
    return UpdatePeers(*this, "users", fldUserUpdPh, fldUserId, peers.Users, pending, ran) &&
           UpdatePeers(*this, "chats", fldChatUpdPh, fldChatId, peers.Chats, pending, ran) && ran;
}

bool TBaseSQL::SetPhotoRequested(const std::vector<TPeerPhotoVK> &list)
{
    if (list.empty())
        return false;
    const PeerLists peers = SplitPeers(0, &list);
    // Taken once, so that users and chats of one batch carry the same request time.
    const int64_t now = UnixNow();
    bool ran = false;
    return UpdatePeers(*this, "users", fldUserUpdRq, fldUserId, peers.Users, now, ran) &&
           UpdatePeers(*this, "chats", fldChatUpdRq, fldChatId, peers.Chats, now, ran) && ran;
}

// Adds to ids the users last updated more than age seconds ago; true means the query ran, even if
// it found none.
bool TBaseSQL::LoadStaleUsers(TSomeIdList &ids, int32_t limit, int32_t age)
{
    const QString sql = "SELECT " + SqlFieldName(fldUserId) + " as " + kPeerId +
                        " FROM users WHERE (" + Decimal(UnixNow()) + "-" +
                        SqlFieldName(fldUserLastUpd) + ") > " + Decimal(age) + LimitText(limit) +
                        ";";
    const bool ran = Query.open(sql);
    for (; ran && !Query.eof(); Query.next())
        ids.Add({Query.int64(kPeerId)});
    Query.close();
    return ran;
}
