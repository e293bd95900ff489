#include "foundation/message_ops.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "store/base_sql.h"
#include "store/message_blobs.h"
#include "store/row_columns.h"
#include "store/store_requests.h"

namespace
{

constexpr int32_t kAccusative = 3;

const QString kUnknownName = QStringView(kUnknownSenderName).toString();

// The flag condition of a set (no bit of mask yet) or a clear (every bit of it).
QString MaskCondition(uint32_t mask, bool clear)
{
    const QString m = QString::number(mask);
    return " AND ((flags & " + m + ") = " + (clear ? m : QStringLiteral("0")) + ")";
}

QString FlagsAssignment(const QString &table, uint32_t mask, bool clear)
{
    return "UPDATE " + table + " SET flags=flags" + (clear ? " &~ " : " | ") +
           QString::number(mask);
}

} // namespace

void TBaseSQL::FillItemMsg(TMessageVK &msg, bool previews, bool previewFlag)
{
    ReadRowColumn(Query, fldMsgId, msg.Id);
    int64_t peerId = 0;
    ReadRowColumn(Query, fldMsgPeerId, peerId);
    if (IsChatPeer(peerId))
        msg.ChatId = PeerIdToChatId(peerId);
    // The sender's name depends on the direction, so the flags come first.
    ReadRowColumn(Query, fldMsgFlags, msg.Flags);
    ReadRowColumn(Query, fldMsgUserId, msg.UserId);
    if (msg.UserId != 0) {
        int64_t authorId = 0;
        msg.SenderName = GetAuthorName(msg.UserId, msg.Flags, authorId);
        if (msg.SenderName == kUnknownName && FetchQueue)
            FetchQueue->AddUserRequest(authorId);
    }
    ReadRowColumn(Query, fldMsgDate, msg.Date);
    ReadRowColumn(Query, fldMsgBody, msg.Body);

    QByteArray bytes;
    ReadRowColumn(Query, fldMsgExtra, bytes);
    msg.Action = DecodeAction(bytes);
    if (msg.Action) {
        msg.ActionText = GetActionText(msg.UserId, *msg.Action, true);
        if (msg.ActionText == kUnknownName && msg.Action->MemberId != 0 && FetchQueue)
            FetchQueue->AddNameRequest(msg.Action->MemberId, kAccusative);
    }

    const TBlobPreviews blobPreviews{msg.Id, previews, previewFlag, FetchQueue};
    bytes.clear();
    ReadRowColumn(Query, fldMsgGeo, bytes);
    msg.Geo = DecodeGeo(bytes, blobPreviews);
    bytes.clear();
    ReadRowColumn(Query, fldMsgAttachs, bytes);
    msg.Attachments = DecodeAttachments(bytes, blobPreviews);
    bytes.clear();
    ReadRowColumn(Query, fldMsgFwds, bytes);
    msg.Forwards = DecodeForwards(bytes, blobPreviews,
                                  [this](int64_t userId, uint32_t flags, int64_t &authorId) {
                                      return GetAuthorName(userId, flags, authorId);
                                  });
}

bool TBaseSQL::GetMessage(int64_t msgId, TMessageVK &msg, bool previews, bool previewFlag,
                          TMsgTableKind kind)
{
    bool found = false;
    if (Query.prepare("SELECT * FROM " + GetMsgTableName(kind) + " WHERE msg_id=:msg_id;")) {
        BindField(Query, fldMsgId, msgId);
        found = Query.open() && !Query.eof();
        if (found)
            FillItemMsg(msg, previews, previewFlag);
    }
    Query.close();
    return found;
}

bool TBaseSQL::MessageExists(int64_t msgId, TMsgTableKind kind)
{
    bool found = false;
    if (Query.prepare("SELECT msg_id FROM " + GetMsgTableName(kind) + " WHERE msg_id=:msg_id;")) {
        BindField(Query, fldMsgId, msgId);
        found = Query.open() && !Query.eof();
    }
    Query.close();
    return found;
}

namespace
{

// The parameters of the statement are the columns in that order, as the composed texts name them.
void BindMessageFields(SqlQuery &q, const TSqlFields &columns, int64_t msgId, const TMessageVK &msg)
{
    for (int position = 0; position < int(columns.size()); ++position) {
        switch (columns[size_t(position)]) {
        case fldMsgId:
            q.bindInt64At(position, msgId);
            break;
        case fldMsgPeerId:
            q.bindInt64At(position, MakePeerId(msg.ChatId, msg.UserId));
            break;
        case fldMsgUserId:
            q.bindInt64At(position, msg.UserId);
            break;
        case fldMsgDate:
            q.bindInt64At(position, msg.Date);
            break;
        case fldMsgFlags:
            q.bindInt64At(position, int64_t(msg.Flags));
            break;
        case fldMsgBody:
            q.bindTextAt(position, msg.Body);
            break;
        case fldMsgExtra:
            q.bindBlobAt(position, EncodeAction(msg.Action));
            break;
        case fldMsgGeo:
            q.bindBlobAt(position, EncodeGeo(msg.Geo));
            break;
        case fldMsgAttachs:
            q.bindBlobAt(position, EncodeAttachments(msg.Attachments));
            break;
        case fldMsgFwds:
            q.bindBlobAt(position, EncodeForwards(msg.Forwards));
            break;
        default:
            break;
        }
    }
}

} // namespace

bool TBaseSQL::SaveMessage(int64_t msgId, TMessageVK &msg, TMsgTableKind kind)
{
    if (kind == kTableMessages)
        TakeToldChanges(msgId, msg);
    const QString table = GetMsgTableName(kind);
    // Most messages saved are new: the row is offered first, and a stored one is read only when
    // the offer is declined. Every column it sets is bound, so only the id can decline it.
    TSqlFields fields = {fldMsgPeerId, fldMsgUserId, fldMsgDate, fldMsgFlags, fldMsgBody};
    uint32_t present = 0;
    const auto addOptional = [&](bool has, int32_t id) {
        present = present << 1 | (has ? 1 : 0);
        if (has)
            fields.push_back(id);
    };
    addOptional(msg.Flags & kMsgHasAction, fldMsgExtra);
    addOptional(msg.Flags & kMsgHasGeo, fldMsgGeo);
    addOptional(!msg.Attachments.empty(), fldMsgAttachs);
    addOptional(!msg.Forwards.empty(), fldMsgFwds);
    fields.push_back(fldMsgId);
    // Looked up by table and optional columns: composing the text by its names costs as much
    // as a good part of the insert.
    thread_local QHash<uint32_t, QString> offers;
    const uint32_t offerKey = uint32_t(kind) << 4 | present;
    auto offer = offers.constFind(offerKey);
    if (offer == offers.cend())
        offer =
            offers.insert(offerKey, InsertText(table, fields, QStringLiteral("INSERT OR IGNORE")));
    const int64_t added =
        ExecWrite(*offer, [&](SqlQuery &q) { BindMessageFields(q, fields, msgId, msg); });
    if (added < 0)
        return false;
    if (added > 0) {
        if (kind == kTableMessages)
            KeepLateRows(MakePeerId(msg.ChatId, msg.UserId), msgId, msg.Date);
        return true;
    }

    TMessageVK stored;
    if (!GetMessage(msgId, stored, false, false, kind))
        return false;
    // A later copy keeps the stored title, and does not make a read incoming message unread;
    // only a change told of it since, taken last, does.
    if ((stored.Flags & kMsgHasTitle) && !(msg.Flags & kMsgHasTitle))
        msg.Flags |= kMsgHasTitle;
    if (!(stored.Flags & (kMsgOutgoing | kMsgUnread)))
        msg.Flags &= ~uint32_t(kMsgUnread);
    if (kind == kTableMessages)
        TakeToldChanges(msgId, msg);
    return SaveStoredMessage(msgId, msg, stored, kind);
}

bool TBaseSQL::SaveStoredMessage(int64_t msgId, TMessageVK &msg, const TMessageVK &stored,
                                 TMsgTableKind kind)
{
    TSqlFields fields;
    DiffMsg(msg, stored, fields);
    if (fields.empty())
        return false;
    const QString update = UpdateText(GetMsgTableName(kind), fields, {fldMsgId});
    fields.push_back(fldMsgId);
    const int64_t written =
        ExecWrite(update, [&](SqlQuery &q) { BindMessageFields(q, fields, msgId, msg); });
    if (written > 0 && kind == kTableMessages &&
        IsDeletedOrSpam(msg.Flags) != IsDeletedOrSpam(stored.Flags))
        LatestFollowsShown(MakePeerId(msg.ChatId, msg.UserId), msgId,
                           !IsDeletedOrSpam(msg.Flags));
    return written > 0;
}

bool TBaseSQL::DeleteMessage(int64_t msgId, TMsgTableKind kind)
{
    // A row aside after its message went would count against the rows aside for good.
    if (kind == kTableMessages) {
        ForgetLateRows(0, msgId);
        ExecWrite("DELETE FROM messages_late WHERE msg_id=:msg_id;",
                  [&](SqlQuery &q) { BindField(q, fldMsgId, msgId); });
    }
    return ExecWrite("DELETE FROM " + GetMsgTableName(kind) + " WHERE msg_id=:msg_id;",
                     [&](SqlQuery &q) { BindField(q, fldMsgId, msgId); }) >= 0;
}

bool TBaseSQL::DeletePeerMessages(int64_t peerId, TMsgTableKind kind)
{
    if (kind == kTableMessages) {
        ForgetLateRows(peerId, 0);
        ExecWrite("DELETE FROM messages_late WHERE peer_id=:peer_id;",
                  [&](SqlQuery &q) { BindField(q, fldMsgPeerId, peerId); });
    }
    return ExecWrite("DELETE FROM " + GetMsgTableName(kind) + " WHERE peer_id=:peer_id;",
                     [&](SqlQuery &q) { BindField(q, fldMsgPeerId, peerId); }) >= 0;
}

bool TBaseSQL::ChangeMessageFlags(int64_t msgId, uint32_t mask, bool clear, TMsgTableKind kind)
{
    // An empty mask would count every row as changed while changing none.
    if (mask == 0)
        return false;
    const QString sql = FlagsAssignment(GetMsgTableName(kind), mask, clear) +
                        " WHERE msg_id=:msg_id" + MaskCondition(mask, clear) + ";";
    if (ExecWrite(sql, [&](SqlQuery &q) { BindField(q, fldMsgId, msgId); }) <= 0)
        return false;
    if (kind == kTableMessages && IsDeletedOrSpam(mask)) {
        int64_t peerId = 0;
        uint32_t flags = 0;
        if (Query.prepare("SELECT peer_id, flags FROM messages WHERE msg_id=:msg_id;")) {
            BindField(Query, fldMsgId, msgId);
            if (Query.open() && !Query.eof()) {
                peerId = Query.int64("peer_id");
                flags = uint32_t(Query.int64("flags"));
            }
        }
        Query.close();
        LatestFollowsShown(peerId, msgId, !IsDeletedOrSpam(flags));
    }
    return true;
}

bool TBaseSQL::ChangePeerFlags(int64_t peerId, int64_t maxMsgId, uint32_t mask, bool clear,
                               TMsgTableKind kind, bool byDirection, bool outgoing)
{
    if (mask == 0)
        return false;
    QString sql = FlagsAssignment(GetMsgTableName(kind), mask, clear) + " WHERE peer_id=:peer_id";
    if (maxMsgId != 0)
        sql += " AND msg_id <= " + QString::number(maxMsgId);
    sql += MaskCondition(mask, clear);
    if (byDirection)
        sql += outgoing ? " AND ((flags & 1) = 1)" : " AND ((flags & 1) = 0)";
    sql += ";";
    if (ExecWrite(sql, [&](SqlQuery &q) { BindField(q, fldMsgPeerId, peerId); }) <= 0)
        return false;
    if (kind == kTableMessages && IsDeletedOrSpam(mask))
        LatestFollowsShown(peerId, 0, clear);
    return true;
}

bool TBaseSQL::TrashPeerMessages(int64_t peerId)
{
    // All or nothing: a conversation must never end up half in the trash and half gone.
    return InOneTransaction([&] {
        // A copy of one of its messages that the trash still keeps under another conversation
        // is older than the row that goes there now.
        const int64_t copied = ExecWrite(
            "INSERT OR REPLACE INTO xdmsgs SELECT * FROM messages WHERE peer_id=:peer_id;",
            [&](SqlQuery &q) { BindField(q, fldMsgPeerId, peerId); });
        // With nothing to move the trash stays as it was, also inside the caller's transaction.
        if (copied <= 0)
            return false;
        // The trash holds the conversation as it was dropped last.
        ExecWrite("DELETE FROM xdmsgs WHERE peer_id=:peer_id AND msg_id NOT IN (SELECT msg_id "
                  "FROM messages WHERE peer_id=:peer_id);",
                  [&](SqlQuery &q) { BindField(q, fldMsgPeerId, peerId); });
        DeletePeerMessages(peerId, 0);
        DeleteLatest(peerId);
        return true;
    });
}

bool TBaseSQL::RestoreMessage(int64_t peerId, int64_t msgId)
{
    // A message stored again since its conversation went to the trash stays as stored; the
    // copy in the trash is not a failure of the transaction the restore runs in.
    const int64_t copied =
        ExecWrite("INSERT OR IGNORE INTO messages SELECT * FROM xdmsgs WHERE msg_id=:msg_id;",
                  [&](SqlQuery &q) { BindField(q, fldMsgId, msgId); });
    if (copied <= 0)
        return false;
    // The row as it comes back, whatever conversation the caller named.
    bool found = false;
    int64_t storedPeer = 0, date = 0;
    if (Query.prepare("SELECT peer_id, msg_dt FROM messages WHERE msg_id=:msg_id;")) {
        BindField(Query, fldMsgId, msgId);
        found = Query.open() && !Query.eof();
        storedPeer = found ? Query.int64("peer_id") : 0;
        date = found ? Query.int64("msg_dt") : 0;
    }
    Query.close();
    if (found)
        KeepLateRows(storedPeer, msgId, date);
    DeleteMessage(msgId, 1);
    SetLatest(peerId, msgId);
    return true;
}
