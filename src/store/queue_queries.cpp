#include "foundation/time_utils.h"
#include "store/base_sql.h"

#include <algorithm>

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

bool TBaseSQL::LoadQueuedDialogs(TDialogList *list, bool stampNow)
{
    if (!list)
        return false;
    const int64_t now = UnixNow();
    const bool ran = Query.open("SELECT * FROM dqueue;");
    for (bool row = ran && !Query.eof(); row; row = Query.next()) {
        TDialogVK dialog;
        FillItemDialog(dialog);
        if (stampNow)
            dialog.Date = now;
        if (dialog.PeerId == 0 || dialog.UserId == 0)
            continue;
        const auto same = std::find_if(list->begin(), list->end(), [&](const TDialogVK &d) {
            return d.PeerId == dialog.PeerId;
        });
        if (same != list->end())
            list->erase(same);
        list->push_back(std::move(dialog));
    }
    Query.close();
    return ran;
}

bool TBaseSQL::LoadQueue(TMsgList *list, int64_t peerId, bool atFront, bool stampNow,
                         bool ascending, bool previews, bool previewFlag)
{
    if (!list)
        return false;
    const int64_t now = UnixNow();
    bool ran = false;
    if (Query.prepare(QString("SELECT * FROM mqueue WHERE peer_id=:peer_id ORDER BY msg_id") +
                      (ascending ? ";" : " DESC;"))) {
        BindField(Query, fldMsgPeerId, peerId);
        ran = Query.open();
        for (bool row = ran && !Query.eof(); row; row = Query.next()) {
            TMessageVK msg;
            FillItemMsg(msg, previews, previewFlag);
            if (stampNow)
                msg.Date = now;
            list->insert(atFront ? list->begin() : list->end(), std::move(msg));
        }
    }
    Query.close();
    return ran;
}

bool TBaseSQL::LoadQueueIds(TSomeIdList *ids, int64_t peerId, uint32_t mask)
{
    if (!ids)
        return false;
    QString sql = "SELECT msg_id FROM mqueue WHERE peer_id=:peer_id";
    if (mask != 0) {
        const QString m = QString::number(mask);
        sql += " AND ((flags & " + m + ") = " + m + ")";
    }
    sql += " ORDER BY msg_id;";
    bool ran = false;
    if (Query.prepare(sql)) {
        BindField(Query, fldMsgPeerId, peerId);
        ran = Query.open();
        for (bool row = ran && !Query.eof(); row; row = Query.next())
            ids->AddUnique(Query.int64At(0));
    }
    Query.close();
    return ran;
}

bool TBaseSQL::NextToSend(TMsgList *list)
{
    if (!list)
        return false;
    // With MIN() the other columns of each group come from the row holding the minimum.
    const TFlagsFilter ready =
        MakeFlagsFilter(kMsgOutgoing | kMsgLocal, 0, kMsgQueueBusy | kMsgFailed);
    const bool ran = Query.open("SELECT *, MIN(msg_id) FROM mqueue WHERE " + FlagsFilterSql(ready) +
                                " GROUP BY peer_id ORDER BY msg_id;");
    for (bool row = ran && !Query.eof(); row; row = Query.next()) {
        TMessageVK msg;
        FillItemMsg(msg, false, false);
        list->push_back(std::move(msg));
    }
    Query.close();
    return ran;
}

bool TBaseSQL::FailAllQueued()
{
    // "|" and "&" share one precedence and group left to right: the failed bit is added first,
    // then the being-sent bit taken away.
    return ExecWrite("UPDATE mqueue SET flags=flags | 1073741824 &~ 536870912;") > 0;
}
