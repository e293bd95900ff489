/*
 * Reads and writes the stored rows of users, inflected names, chats and apps, and builds display
 * texts from them. The setters share one path: read the stored row, work out the columns to write,
 * then compose an UPDATE of those or an INSERT and bind the values by field id. Reading a user or
 * chat row also hands the record to the peer caches. Lookups use the shared Query unless they are
 * given another one, so code that runs while Query stands on a row must pass its own or call the
 * Private variants. Chats can also move to a trash table and back.
 */
#include "foundation/message_ops.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "store/message_blobs.h"
#include "store/row_columns.h"
#include "store/store_requests.h"

#include <QStringList>

namespace
{

const QString kUsers = "users";
const QString kNames = "names";
const QString kChats = "chats";
const QString kTrashChats = "xdchats";
const QString kApps = "apps";
const QString kMessages = "messages";

constexpr int32_t kAccusative = 3;

// Runs "SELECT * FROM <table> WHERE <key>=:<key> [AND ...];" on q and hands the row to read when
// there is one; q is closed again on every path.
bool ReadByKey(SqlQuery &q, const QString &table,
               std::initializer_list<std::pair<int32_t, int64_t>> key,
               const std::function<void()> &read)
{
    QStringList conditions;
    for (const auto &k : key)
        conditions << TBaseSQL::ColumnEquals(k.first);
    bool found = false;
    if (q.prepare("SELECT * FROM " + table + " WHERE " + conditions.join(" AND ") + ";")) {
        for (const auto &[id, value] : key)
            TBaseSQL::BindField(q, id, value);
        // read runs while q still stands on the row, so it may fetch columns from q but must not
        // start another statement on it.
        found = q.open() && !q.eof();
        if (found)
            read();
    }
    q.close();
    return found;
}

// Binds just the listed fields, in whatever order they come. The list must therefore name every
// parameter of the statement, the key included.
void BindUser(SqlQuery &q, const TSqlFields &fields, const TUserVK &u)
{
    for (int32_t id : fields) {
        switch (id) {
        case fldUserId:
            TBaseSQL::BindField(q, id, u.Id);
            break;
        case fldUserFirstName:
            TBaseSQL::BindField(q, id, u.FirstName);
            break;
        case fldUserLastName:
            TBaseSQL::BindField(q, id, u.LastName);
            break;
        case fldUserPhoto:
            TBaseSQL::BindField(q, id, u.Photo);
            break;
        case fldUserFriend:
            TBaseSQL::BindField(q, id, u.FriendStatus);
            break;
        case fldUserFlags:
            TBaseSQL::BindField(q, id, u.Flags);
            break;
        case fldUserGender:
            TBaseSQL::BindField(q, id, u.Gender);
            break;
        case fldUserLastSeen:
            TBaseSQL::BindField(q, id, u.LastSeen);
            break;
        case fldUserPlatform:
            TBaseSQL::BindField(q, id, u.Platform);
            break;
        case fldUserLastUpd:
            TBaseSQL::BindField(q, id, u.LastUpdate);
            break;
        case fldUserUpdPh:
            TBaseSQL::BindField(q, id, u.PhotoChanged);
            break;
        case fldUserLastAct:
            TBaseSQL::BindField(q, id, u.LastActivity);
            break;
        }
    }
}

void BindChat(SqlQuery &q, const TSqlFields &fields, const TChatVK &c)
{
    for (int32_t id : fields) {
        switch (id) {
        case fldChatId:
            TBaseSQL::BindField(q, id, c.ChatId);
            break;
        case fldChatAdminId:
            TBaseSQL::BindField(q, id, c.AdminId);
            break;
        case fldChatFlags:
            TBaseSQL::BindField(q, id, c.Flags);
            break;
        case fldChatTitle:
            TBaseSQL::BindField(q, id, c.Title);
            break;
        case fldChatPhoto:
            TBaseSQL::BindField(q, id, c.Photo);
            break;
        case fldChatUsers:
            // Members are kept in the chat row itself, as one blob that ReadChatRow decodes again.
            TBaseSQL::BindField(q, id, EncodeChatUsers(c.Users));
            break;
        case fldChatUpdPh:
            TBaseSQL::BindField(q, id, c.PhotoChanged);
            break;
        }
    }
}

} // namespace

void TBaseSQL::ReadUserRow(SqlQuery &q, TUserVK &user)
{
    ReadRowColumn(q, fldUserId, user.Id);
    ReadRowColumn(q, fldUserFirstName, user.FirstName);
    ReadRowColumn(q, fldUserLastName, user.LastName);
    ReadRowColumn(q, fldUserPhoto, user.Photo);
    ReadRowColumn(q, fldUserFriend, user.FriendStatus);
    ReadRowColumn(q, fldUserFlags, user.Flags);
    ReadRowColumn(q, fldUserGender, user.Gender);
    ReadRowColumn(q, fldUserLastSeen, user.LastSeen);
    ReadRowColumn(q, fldUserPlatform, user.Platform);
    ReadRowColumn(q, fldUserLastUpd, user.LastUpdate);
    ReadRowColumn(q, fldUserUpdPh, user.PhotoChanged);
    ReadRowColumn(q, fldUserLastAct, user.LastActivity);
    // The lambda captures a copy of the record, so it does not depend on the caller's object.
    // Every successful GetUser passes here, which makes a plain lookup refresh the cache as well.
    ToPeerCaches([user](TStorePeerCaches &caches) { caches.PutUser(user); });
}

void TBaseSQL::ReadChatRow(TChatVK &chat)
{
    ReadRowColumn(Query, fldChatId, chat.ChatId);
    ReadRowColumn(Query, fldChatAdminId, chat.AdminId);
    ReadRowColumn(Query, fldChatFlags, chat.Flags);
    ReadRowColumn(Query, fldChatTitle, chat.Title);
    ReadRowColumn(Query, fldChatPhoto, chat.Photo);
    QByteArray members;
    ReadRowColumn(Query, fldChatUsers, members);
    chat.Users = DecodeChatUsers(members);
    // Reading the members' rows puts them into the user cache, where the chat's views look them
    // up; one private query serves them all, the shared one being open on the chat.
    SqlQuery own(Connection);
    for (const TChatUserVK &member : chat.Users) {
        // The account's own row is not looked up here. A member without a stored row is simply not
        // cached; it stays in chat.Users.
        if (member.UserId == AccData.User.Id)
            continue;
        TUserVK scratch;
        GetUser(member.UserId, scratch, &own);
    }
    ReadRowColumn(Query, fldChatUpdPh, chat.PhotoChanged);
    ToPeerCaches([chat](TStorePeerCaches &caches) { caches.PutChat(chat, true); });
}

bool TBaseSQL::GetUser(int64_t userId, TUserVK &user, SqlQuery *query)
{
    // Without a query of the caller's the shared one is used and closed afterwards, which would
    // end a result the caller is still stepping through.
    SqlQuery &q = query ? *query : Query;
    return ReadByKey(q, kUsers, {{fldUserId, userId}}, [&] { ReadUserRow(q, user); });
}

bool TBaseSQL::GetUserPrivate(int64_t userId, TUserVK &user)
{
    SqlQuery own(Connection);
    return GetUser(userId, user, &own);
}

// The row is looked up by userId but written with user.Id, so the two must be equal. query serves
// the lookup only. Returns true only when a row was written; user may come back changed in its
// update time, last activity and picture mark.
bool TBaseSQL::SetUser(int64_t userId, TUserVK &user, bool stampNow, SqlQuery *query)
{
    // Stamped before the comparison below, so that the new time takes part in it.
    if (stampNow)
        user.LastUpdate = UnixNow();
    TUserVK stored;
    stored.Id = userId;
    const bool found = GetUser(userId, stored, query);
    // Answers that carry no activity must not erase the one learnt from messages.
    if (found && stored.LastActivity > 0 && user.LastActivity < 1)
        user.LastActivity = stored.LastActivity;

    TSqlFields fields;
    DiffUser(user, stored, fields);
    // This holds for an absent user too: if nothing differs from an empty record with that id, no
    // row is inserted.
    if (fields.empty())
        return false;
    // A new picture address marks the row as pending, which is what LoadPhotoUpdates selects by.
    if (InSqlFields(fldUserPhoto, fields)) {
        user.PhotoChanged = true;
        AddSqlField(fldUserUpdPh, fields);
    }
    QString sql;
    if (found) {
        // The text is composed before the key joins the list: SET then names only the changed
        // columns, and the key is added just to be bound for the WHERE. An insert needs it the
        // other way round, with the key among the columns.
        sql = UpdateText(kUsers, fields, {fldUserId});
        AddSqlField(fldUserId, fields);
    } else {
        // The friend status is written for a new user even when it equals the default and the
        // comparison left it out.
        AddSqlField(fldUserFriend, fields);
        AddSqlField(fldUserId, fields);
        sql = InsertText(kUsers, fields);
    }
    return ExecWrite(sql, [&](SqlQuery &q) { BindUser(q, fields, user); }) > 0;
}

// Moves a user's last activity forward, never back: with 200 stored, a time of 150 or 200 changes
// nothing and gives false. Chats, negative ids and users without a row are refused, and a time of
// 0 stands for now.
bool TBaseSQL::SetLastActivity(int64_t userId, int64_t time)
{
    if (IsChatPeer(userId) || userId < 0)
        return false;
    if (time == 0)
        time = UnixNow();
    SqlQuery own(Connection);
    TUserVK user;
    if (!GetUser(userId, user, &own) || user.LastActivity >= time)
        return false;
    user.LastActivity = time;
    // No stamp here: activity learnt from a message does not make the rest of the row fresh, and
    // LoadStaleUsers goes by that stamp.
    if (!SetUser(userId, user, false, &own))
        return false;
    // Both lookups above put the row with the old activity into the caches, so the new one has to
    // follow after the write.
    ToPeerCaches([user](TStorePeerCaches &caches) { caches.PutUser(user); });
    return true;
}

// Takes each user's activity from the newest incoming message of their conversation. With incoming
// messages at 100 and 250 and an outgoing one at 300, the user gets 250. The id range in the
// condition leaves out chats and negative peers.
bool TBaseSQL::RefreshLastActivity()
{
    const QString peer = SqlFieldName(fldMsgPeerId);
    const QString date = SqlFieldName(fldMsgDate);
    const QString flags = SqlFieldName(fldMsgFlags);
    const QString sql = "SELECT " + peer + ", MAX(" + date + ") AS " + date + " FROM " + kMessages +
                        " WHERE (" + peer + " > 0) AND (" + peer + " < " +
                        QString::number(ChatPeerBase) + ") AND ((" + flags + " & " +
                        QString::number(kMsgOutgoing) + ") = 0 ) GROUP BY " + peer + ";";
    // The results are collected and the query closed first, so that no read is still open on
    // messages when the writes begin.
    std::vector<std::pair<int64_t, int64_t>> latest;
    const bool ran = Query.open(sql);
    if (ran) {
        for (; !Query.eof(); Query.next()) {
            const int64_t peerId = Query.int64(peer);
            const int64_t time = Query.int64(date);
            // A zero time must not get through, because SetLastActivity would take it as the
            // current time.
            if (peerId != 0 && time != 0)
                latest.emplace_back(peerId, time);
        }
    }
    Query.close();
    if (!ran)
        return false;
    return InOneTransaction([&] {
        // The single results are ignored: a user who is unknown or already up to date is normal
        // and must not undo the others.
        for (const auto &[peerId, time] : latest)
            SetLastActivity(peerId, time);
        return true;
    });
}

QString TBaseSQL::GetAuthorName(int64_t userId, uint32_t flags, int64_t &authorId)
{
    QString name = QStringView(kUnknownSenderName).toString();
    // Set before the lookup, so that the caller knows whom to fetch when the name is unknown. For
    // an outgoing message the author is the account's own user, whatever userId says.
    authorId = (flags & kMsgOutgoing) ? AccData.User.Id : userId;
    TUserVK user;
    // FillItemMsg calls this while Query stands on the message row, hence the private query.
    if (GetUserPrivate(authorId, user))
        name = user.FirstName + ' ' + user.LastName;
    return name;
}

bool TBaseSQL::GetName(int64_t userId, int32_t nameCase, TUserNameVK &name, SqlQuery *query)
{
    SqlQuery &q = query ? *query : Query;
    // One user can have several rows here, one for each grammatical case, so both values make up
    // the key.
    return ReadByKey(q, kNames, {{fldNameUserId, userId}, {fldNameCase, nameCase}}, [&] {
        ReadRowColumn(q, fldNameUserId, name.UserId);
        ReadRowColumn(q, fldNameCase, name.NameCase);
        ReadRowColumn(q, fldNameFirstName, name.FirstName);
        ReadRowColumn(q, fldNameLastName, name.LastName);
    });
}

bool TBaseSQL::GetNamePrivate(int64_t userId, int32_t nameCase, TUserNameVK &name)
{
    SqlQuery own(Connection);
    return GetName(userId, nameCase, name, &own);
}

// The lookup goes by the two arguments, while the values bound come from name, so name.UserId and
// name.NameCase must match them.
bool TBaseSQL::SetName(int64_t userId, int32_t nameCase, TUserNameVK &name)
{
    TUserNameVK stored;
    const bool found = GetName(userId, nameCase, stored);
    TSqlFields fields;
    QString sql;
    if (found) {
        DiffName(name, stored, fields);
        if (fields.empty())
            return false;
        sql = UpdateText(kNames, fields, {fldNameUserId, fldNameCase});
    } else {
        // Unlike SetUser, a new row is inserted without a comparison, so even empty names are
        // stored. fields lists only the name columns, because the two keys are bound
        // unconditionally below.
        fields = {fldNameFirstName, fldNameLastName};
        sql = InsertText(kNames, {fldNameFirstName, fldNameLastName, fldNameUserId, fldNameCase});
    }
    return ExecWrite(sql, [&](SqlQuery &q) {
               BindField(q, fldNameUserId, name.UserId);
               BindField(q, fldNameCase, name.NameCase);
               if (InSqlFields(fldNameFirstName, fields))
                   BindField(q, fldNameFirstName, name.FirstName);
               if (InSqlFields(fldNameLastName, fields))
                   BindField(q, fldNameLastName, name.LastName);
           }) > 0;
}

// Gives the unknown-sender text as a whole when either person is missing, which FillItemMsg
// compares against to decide on a name request. Both lookups are private since the message row is
// still open on Query.
QString TBaseSQL::GetActionText(int64_t userId, const TChatActionVK &action, bool highlight)
{
    const QString unknown = QStringView(kUnknownSenderName).toString();
    TUserNameVK member;
    // Only a positive member id is looked up; with any other, member stays empty and is passed on
    // as it is.
    if (action.MemberId > 0 && !GetNamePrivate(action.MemberId, kAccusative, member))
        return unknown;
    TUserVK actor;
    if (!GetUserPrivate(userId, actor))
        return unknown;
    return FormatChatAction(actor, member, action, highlight);
}

bool TBaseSQL::GetChat(int64_t chatId, TChatVK &chat)
{
    return ReadByKey(Query, kChats, {{fldChatId, chatId}}, [&] { ReadChatRow(chat); });
}

// chat.ChatId must equal chatId, as the first is written and the second looked up. The lookup runs
// through ReadChatRow, so it also loads the stored members into the user cache.
bool TBaseSQL::SetChat(int64_t chatId, TChatVK &chat)
{
    TChatVK stored;
    stored.ChatId = chatId;
    const bool found = GetChat(chatId, stored);
    TSqlFields fields;
    if (found) {
        DiffChat(chat, stored, fields);
        if (fields.empty())
            return false;
    } else {
        // A new chat gets these four columns whatever they hold. As the picture is among them,
        // each new chat is also marked as pending below.
        fields = {fldChatAdminId, fldChatFlags, fldChatTitle, fldChatPhoto};
        if (!chat.Users.empty())
            AddSqlField(fldChatUsers, fields);
    }
    if (InSqlFields(fldChatPhoto, fields)) {
        chat.PhotoChanged = true;
        AddSqlField(fldChatUpdPh, fields);
    }
    QString sql;
    if (found) {
        sql = UpdateText(kChats, fields, {fldChatId});
        AddSqlField(fldChatId, fields);
    } else {
        AddSqlField(fldChatId, fields);
        sql = InsertText(kChats, fields);
    }
    return ExecWrite(sql, [&](SqlQuery &q) { BindChat(q, fields, chat); }) > 0;
}

bool TBaseSQL::DeleteChat(int64_t chatId, bool fromTrash)
{
    // True means that the statement did not fail; deleting a chat that is not there counts as
    // success.
    return ExecWrite("DELETE FROM " + (fromTrash ? kTrashChats : kChats) + " WHERE " +
                         ColumnEquals(fldChatId) + ";",
                     [&](SqlQuery &q) { BindField(q, fldChatId, chatId); }) >= 0;
}

bool TBaseSQL::TrashChat(int64_t chatId)
{
    // An older copy of the chat goes first, so that the trash holds the latest one alone.
    DeleteChat(chatId, true);
    // SELECT * matches columns by position, so both tables must keep the same columns in the same
    // order.
    const int64_t copied = ExecWrite("INSERT INTO " + kTrashChats + " SELECT * FROM " + kChats +
                                         " WHERE " + ColumnEquals(fldChatId) + ";",
                                     [&](SqlQuery &q) { BindField(q, fldChatId, chatId); });
    // The chat leaves its table only once a copy is in the trash; if the copy fails it stays where
    // it was.
    if (copied > 0)
        DeleteChat(chatId, false);
    return copied > 0;
}

bool TBaseSQL::RestoreChat(int64_t chatId)
{
    // A chat stored again since it went to the trash stays as stored.
    const int64_t copied = ExecWrite("INSERT OR IGNORE INTO " + kChats + " SELECT * FROM " +
                                         kTrashChats + " WHERE " + ColumnEquals(fldChatId) + ";",
                                     [&](SqlQuery &q) { BindField(q, fldChatId, chatId); });
    // When the insert was ignored, copied is 0: the trash keeps its copy and the result is false.
    if (copied > 0)
        DeleteChat(chatId, true);
    return copied > 0;
}

bool TBaseSQL::GetApp(int64_t appId, TAppInfoVK &app)
{
    return ReadByKey(Query, kApps, {{fldAppId, appId}}, [&] {
        ReadRowColumn(Query, fldAppId, app.AppId);
        ReadRowColumn(Query, fldAppName, app.Title);
        ReadRowColumn(Query, fldAppLastUpd, app.Time);
    });
}

bool TBaseSQL::SetApp(int64_t appId, TAppInfoVK &app)
{
    // Stamped ahead of the comparison, and left in the caller's record even if nothing is written.
    app.Time = UnixNow();
    TAppInfoVK stored;
    stored.AppId = appId;
    const bool found = GetApp(appId, stored);
    TSqlFields fields;
    QString sql;
    if (found) {
        DiffApp(app, stored, fields);
        if (fields.empty())
            return false;
        sql = UpdateText(kApps, fields, {fldAppId});
    } else {
        fields = {fldAppName, fldAppLastUpd, fldAppId};
        sql = InsertText(kApps, fields);
    }
    // The key is bound on both paths: the update has it in the WHERE, the insert among its
    // columns. The other two are bound only if listed, as an update may name just one of them.
    return ExecWrite(sql, [&](SqlQuery &q) {
               BindField(q, fldAppId, app.AppId);
               if (InSqlFields(fldAppName, fields))
                   BindField(q, fldAppName, app.Title);
               if (InSqlFields(fldAppLastUpd, fields))
                   BindField(q, fldAppLastUpd, app.Time);
           }) > 0;
}
