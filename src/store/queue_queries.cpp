/*
 * Keeps the message queue in the mqueue table and its conversations in dqueue: loading rows,
 * picking what goes out next, deleting a copy and marking rows failed. Readers gather rows in a
 * local container and touch the caller's only when the query ran and Connection.failures() did not
 * move, so a false return changes nothing there. The list loaders share the member Query and close
 * it before returning, while the id readers open a query of their own. A row that FailAllQueued or
 * FailPeerQueued marks as failed is no longer picked by NextToSend.
 */
#include "foundation/vk_constants.h"
#include "store/base_sql.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

bool TBaseSQL::PeerQueueBusy(int64_t peerId)
{
    const TFlagsFilter busy = MakeFlagsFilter(kMsgOutgoing | kMsgLocal | kMsgQueueBusy, 0, 0);
    return PeerScalar("SELECT COUNT(*) AS rcount FROM mqueue WHERE peer_id=:peer_id AND " +
                          FlagsFilterSql(busy) + ";",
                      peerId, "rcount") > 0;
}

bool TBaseSQL::GetQueuedDialog(int64_t peerId, TDialogVK &dialog)
{
    return GetViewDialog("dqueue", peerId, dialog);
}

bool TBaseSQL::LoadQueuedDialogs(TDialogList *list)
{
    if (!list)
        return false;
    // The counter is taken before the query opens, because the loop ends the same way after the
    // last row and after a failed step; only a changed count tells them apart.
    const int64_t failures = Connection.failures();
    TDialogList queued;
    const bool ran = Query.open("SELECT * FROM dqueue;");
    for (bool row = ran && !Query.eof(); row; row = Query.next()) {
        TDialogVK dialog;
        FillItemDialog(dialog);
        // A row without a peer or a user is passed over and does not make the load fail.
        if (dialog.PeerId != 0 && dialog.UserId != 0)
            queued.push_back(std::move(dialog));
    }
    Query.close();
    // A step that failed is no end of the rows: the list stays as it was.
    if (!ran || Connection.failures() != failures)
        return false;
    // A queued dialog replaces the entry with the same PeerId and moves to the end: a list of
    // peers 1, 2, 3 with 2 queued becomes 1, 3, 2. The search has to come before the move, since
    // it reads dialog.PeerId.
    for (TDialogVK &dialog : queued) {
        const auto same = std::find_if(list->begin(), list->end(), [&](const TDialogVK &d) {
            return d.PeerId == dialog.PeerId;
        });
        if (same != list->end())
            list->erase(same);
        list->push_back(std::move(dialog));
    }
    return true;
}

bool TBaseSQL::LoadQueue(TMsgList *list, int64_t peerId, bool atFront, bool ascending,
                         bool previews, bool previewFlag)
{
    if (!list)
        return false;
    const int64_t failures = Connection.failures();
    TMsgList queued;
    bool ran = false;
    // The sort order and atFront combine: ids 5, 6, 7 read ascending land as 7, 6, 5 before the
    // old entries, and read descending they land there as 5, 6, 7. At the end of the list they
    // keep the order read.
    if (Query.prepare(QString("SELECT * FROM mqueue WHERE peer_id=:peer_id ORDER BY msg_id") +
                      (ascending ? ";" : " DESC;"))) {
        BindField(Query, fldMsgPeerId, peerId);
        ran = Query.open();
        for (bool row = ran && !Query.eof(); row; row = Query.next()) {
            TMessageVK msg;
            FillItemMsg(msg, previews, previewFlag);
            queued.push_back(std::move(msg));
        }
    }
    Query.close();
    if (!ran || Connection.failures() != failures)
        return false;
    // At the front each row goes before the one read before it, as if inserted one by one.
    if (atFront)
        list->insert(list->begin(), std::make_move_iterator(queued.rbegin()),
                     std::make_move_iterator(queued.rend()));
    else
        list->insert(list->end(), std::make_move_iterator(queued.begin()),
                     std::make_move_iterator(queued.end()));
    return true;
}

namespace
{

// Gives the ids as an SQL list, so 3 and 7 become "(3,7)". Callers handle an empty set themselves
// and do not ask for an empty list.
QString idList(const std::set<int64_t> &ids)
{
    QStringList texts;
    for (const int64_t id : ids)
        texts << QString::number(id);
    return "(" + texts.join(QLatin1Char(',')) + ")";
}

// The queued rows the mask picks, as (peer, id) in that order, of one conversation or of all;
// false when they could not be read whole.
bool readQueueIds(TBaseSQL &base, std::optional<int64_t> peerId, uint32_t mask,
                  std::vector<std::pair<int64_t, int64_t>> &read)
{
    QStringList where;
    if (peerId)
        where << QStringLiteral("peer_id=:peer_id");
    // A zero mask adds no condition, so rows are taken whatever their flags.
    if (mask != 0)
        where << TBaseSQL::FlagsMaskSql(mask, true, true);
    const QString sql = "SELECT peer_id, msg_id FROM mqueue" +
                        (where.isEmpty() ? QString() : " WHERE " + where.join(" AND ")) +
                        " ORDER BY peer_id, msg_id;";
    const int64_t failures = base.Connection.failures();
    SqlQuery query(base.Connection);
    bool ran = false;
    if (query.prepare(sql)) {
        if (peerId)
            TBaseSQL::BindField(query, fldMsgPeerId, *peerId);
        ran = query.open();
        // Rows read before a failure stay in the vector, so a caller must drop it when the result
        // is false.
        for (bool row = ran && !query.eof(); row; row = query.next())
            read.emplace_back(query.int64At(0), query.int64At(1));
    }
    query.close();
    return ran && base.Connection.failures() == failures;
}

} // namespace

bool TBaseSQL::LoadQueueIds(TSomeIdList *ids, int64_t peerId, uint32_t mask)
{
    std::vector<std::pair<int64_t, int64_t>> read;
    if (!ids || !readQueueIds(*this, peerId, mask, read))
        return false;
    // Ids already in the caller's list stay, and a queued id found among them is not added twice.
    for (const auto &[peer, id] : read)
        ids->AddUnique(id);
    return true;
}

bool TBaseSQL::LoadQueueIdsByPeer(std::map<int64_t, TSomeIdList> *ids, uint32_t mask)
{
    std::vector<std::pair<int64_t, int64_t>> read;
    if (!ids || !readQueueIds(*this, std::nullopt, mask, read))
        return false;
    for (const auto &[peerId, id] : read)
        (*ids)[peerId].AddUnique(id);
    return true;
}

bool TBaseSQL::NextToSend(TMsgList *list, const std::set<int64_t> &held)
{
    if (!list)
        return false;
    // With MIN() the other columns of each group come from the row holding the minimum.
    const TFlagsFilter ready =
        MakeFlagsFilter(kMsgOutgoing | kMsgLocal, 0, kMsgQueueBusy | kMsgFailed);
    // Held ids are left out before the grouping, so they do not block their conversation: with 10
    // held and 11 ready, the row returned is 11. A conversation with no ready row left gives none.
    const QString notHeld = held.empty() ? QString() : " AND msg_id NOT IN " + idList(held);
    const int64_t failures = Connection.failures();
    TMsgList next;
    const bool ran = Query.open("SELECT *, MIN(msg_id) FROM mqueue WHERE " + FlagsFilterSql(ready) +
                                notHeld + " GROUP BY peer_id ORDER BY msg_id;");
    for (bool row = ran && !Query.eof(); row; row = Query.next()) {
        TMessageVK msg;
        FillItemMsg(msg, false, false);
        next.push_back(std::move(msg));
    }
    Query.close();
    // Cut short, the messages of the conversations not read would wait for no one.
    if (!ran || Connection.failures() != failures)
        return false;
    list->insert(list->end(), std::make_move_iterator(next.begin()),
                 std::make_move_iterator(next.end()));
    return true;
}

bool TBaseSQL::DeleteQueuedCopy(int64_t randomId, int64_t peerId)
{
    // The queued copy has the id randomId + LocalMsgIdBase. The bound is checked by subtraction
    // because the sum itself could overflow; the largest randomId accepted gives exactly the
    // int64_t maximum. Outside the range there is no such row, which counts as success, just as a
    // delete that matches nothing does.
    if (randomId <= 0 || randomId > std::numeric_limits<int64_t>::max() - LocalMsgIdBase)
        return true;
    return ExecWrite("DELETE FROM mqueue WHERE msg_id=:msg_id AND peer_id=:peer_id;",
                     [&](SqlQuery &q) {
                         BindField(q, fldMsgId, randomId + LocalMsgIdBase);
                         BindField(q, fldMsgPeerId, peerId);
                     }) >= 0;
}

namespace
{

// The rows the condition picks fail and lose the being-sent bit; the spared ones only lose the
// bit.
bool failQueued(TBaseSQL &base, const QString &where, const std::function<void(SqlQuery &)> &bind,
                const std::set<int64_t> &spared)
{
    // "|" and "&" share one precedence and group left to right: the failed bit is added first,
    // then the being-sent bit taken away.
    const QString fail = QStringLiteral("UPDATE mqueue SET flags=flags | 1073741824 &~ 536870912");
    // For example, flags 536870915 become 1610612739 with the failed bit and then 1073741827
    // without the being-sent bit; the low bits, here 3, are kept.
    if (spared.empty())
        return base.ExecWrite(fail + where + ";", bind) > 0;
    const QString ids = idList(spared);
    // The id condition needs its own WHERE when the caller gave none, and an AND otherwise. NOT IN
    // and IN split the same rows in two, so no row gets both updates, and bind serves both since
    // the parameters are the same.
    const QString also = where.isEmpty() ? QStringLiteral(" WHERE ") : where + " AND ";
    const int64_t failed = base.ExecWrite(fail + also + "msg_id NOT IN " + ids + ";", bind);
    const int64_t freed = base.ExecWrite(
        "UPDATE mqueue SET flags=flags &~ 536870912" + also + "msg_id IN " + ids + ";", bind);
    return failed > 0 || freed > 0;
}

} // namespace

bool TBaseSQL::FailAllQueued(const std::set<int64_t> &spared)
{
    return failQueued(*this, QString(), {}, spared);
}

bool TBaseSQL::FailPeerQueued(int64_t peerId, const std::set<int64_t> &spared)
{
    return failQueued(
        *this, QStringLiteral(" WHERE peer_id=:peer_id"),
        [&](SqlQuery &q) { BindField(q, fldMsgPeerId, peerId); }, spared);
}
