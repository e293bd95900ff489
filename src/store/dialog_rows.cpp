#include "foundation/vk_constants.h"
#include "store/base_sql.h"
#include "store/message_blobs.h"
#include "store/row_columns.h"
#include "store/store_requests.h"

namespace
{

constexpr int32_t kAccusative = 3;

const QString kUnknownName = QStringView(kUnknownSenderName).toString();

// Newest conversation first; the bound is inclusive. Rows without peer or author are left out
// here, so that a page and the count agree: a page shortened after the query would read as the
// end of the store while older conversations remain.
QString DialogsText(const QString &columns, int64_t maxMsgId, int32_t limit)
{
    QString sql = "SELECT " + columns + " FROM dialogs WHERE peer_id<>0 AND user_id<>0";
    if (maxMsgId > 0)
        sql += " AND msg_id <= " + QString::number(maxMsgId);
    return sql + " ORDER BY msg_dt DESC, msg_id DESC LIMIT " + QString::number(limit) + ";";
}

} // namespace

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
        PeerCaches->PutChat(chat, false);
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
    const TLatestVK fresh{peerId, msgId};
    TLatestVK stored;
    QString sql;
    if (GetLatest(peerId, stored)) {
        TSqlFields fields;
        DiffLatest(fresh, stored, fields);
        if (!InSqlFields(fldLatestMsgId, fields) || msgId < stored.MsgId)
            return false;
        sql = UpdateText("latest", fields, {fldLatestPeerId});
    } else {
        sql = InsertText("latest", {fldLatestMsgId, fldLatestPeerId});
    }
    return ExecWrite(sql, [&](SqlQuery &q) {
               BindField(q, fldLatestPeerId, peerId);
               BindField(q, fldLatestMsgId, msgId);
           }) > 0;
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
                     "messages GROUP BY peer_id ORDER BY msg_id DESC;") > 0;
}

int32_t TBaseSQL::CountDialogs(int64_t maxMsgId, int32_t limit)
{
    int32_t count = 0;
    if (Query.open(DialogsText("COUNT(*) AS rcount", maxMsgId, limit)) && !Query.eof())
        count = int32_t(Query.int64("rcount"));
    Query.close();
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
    const bool ran = Query.open(DialogsText("*", maxMsgId, limit));
    for (bool row = ran && !Query.eof(); row; row = Query.next()) {
        TDialogVK dialog;
        FillItemDialog(dialog);
        list->push_back(std::move(dialog));
    }
    Query.close();
    return ran;
}
