/*
 * Turns the service's answers about users, chats, communities, name forms and apps into store
 * rows, then tells the views. Readers of a single object fill a record and write it through
 * BaseSQL, and the list readers run them over an array. Except for apps, each answer handler does
 * its reading inside an AnswerTransaction and calls its view callback only after AnswerKept has
 * said yes and the block holding the transaction has closed. Peers share one id space: users keep
 * their own id, communities take the negated one, and chats go through ChatIdToPeerId.
 */
#include "client/client_vk.h"

#include "client/answer_reading.h"
#include "client/methods_vk.h"
#include "foundation/message_bus.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "store/base_sql.h"
#include "store/store_requests.h"

#include <vector>

namespace
{

// Stores a user row and reports what was written to the cache, once kept, and the avatar loader.
void storeUser(TUserVK &user)
{
    if (!BaseSQL || !BaseSQL->SetUser(user.Id, user, true))
        return;
    // The lambda holds its own copy of the record because the cache update may run after the
    // caller's record, often a local of a loop, is gone.
    BaseSQL->ToPeerCaches([user](TStorePeerCaches &caches) { caches.PutUser(user); });
    if (user.PhotoChanged)
        PostToHostWnd(AC_RELOADAVATARS, 0);
}

} // namespace

// Fills the record and writes its row in one go through storeUser. A caller can tell that nothing
// was read by an Id that is still 0 in a fresh record, as Parse_SearchDialogs does.
void TClientVK::Parse_User(const JsonValue &obj, TUserVK &user)
{
    // An object without an id leaves the record alone: the account answer reads several
    // objects into the same one.
    const int64_t id = obj.int64(u"id");
    if (id == 0)
        return;
    user.Id = id;
    user.FirstName = obj.str(u"first_name");
    user.LastName = obj.str(u"last_name");
    user.FriendStatus = uint8_t(obj.int64(u"friend_status"));
    // The bits are added to those the record already has, so a reused record keeps earlier ones,
    // and an object without the key adds none.
    if (const JsonValue *deactivated = obj.find(u"deactivated"))
        user.Flags |= DeactivatedFlag(deactivated->text());
    user.Photo = obj.str(u"photo_100");
    // A community's own answer gives its picture.
    if (user.Photo.isEmpty() && IsGroupPeer(user.Id) && obj.has(u"photo_max"))
        TMethodsVK::GetPeerInfo(user.Id);
    user.Gender = uint8_t(obj.int64(u"sex"));
    // Without a last_seen object the record keeps the LastSeen and Platform it came with.
    if (const JsonValue *seen = obj.findObject(u"last_seen")) {
        user.LastSeen = seen->int64(u"time");
        user.Platform = uint8_t(seen->int64(u"platform"));
    }
    storeUser(user);
}

// onMember, when given, runs after Parse_User has handled the object. It gets invited_by
// separately because that belongs to a chat membership, not to the user's row.
void TClientVK::Parse_Users(const JsonValue &list, const TChatMemberFn &onMember)
{
    ForEachObject(list, [&](const JsonValue &element) {
        // A fresh record for each element: Parse_User adds flags and skips absent parts, so a
        // shared one would carry one user's state into the next.
        TUserVK user;
        Parse_User(element, user);
        if (onMember)
            onMember(user, element.int64(u"invited_by"));
    });
}

// The mode says which answer the object came from. Mode 1 is a message, which names its chat in
// chat_id, while the others use id. Mode 0 is the full chat answer, the one that sets
// kChatFullInfoRead and reads the member list. Modes 1 and 3 can be merged with the stored row.
// ChatId is 0 afterwards if the object named no usable chat, and nothing is stored then.
void TClientVK::Parse_Chat(const JsonValue &obj, TChatVK &chat, uint8_t mode, bool merge)
{
    chat.ChatId = obj.int64(mode == 1 ? u"chat_id" : u"id");
    if (mode == 0)
        chat.Flags |= kChatFullInfoRead;
    // Ids out of range collapse to 0, so callers have one value to test: both -5 and MaxChatId + 1
    // end as 0.
    if (chat.ChatId < 0 || chat.ChatId > MaxChatId)
        chat.ChatId = 0;
    if (chat.ChatId == 0)
        return;
    if (obj.int64(u"kicked") != 0)
        chat.Flags |= kChatUserKicked;
    if (obj.int64(u"left") != 0)
        chat.Flags |= kChatUserLeft;
    chat.AdminId = obj.int64(u"admin_id");
    chat.Title = obj.str(u"title");
    // The first key present wins, in this order of preference: an object with photo_200 and
    // photo_50 gives photo_200.
    for (const char16_t *key : {u"photo_100", u"photo_200", u"photo_50"}) {
        if (const JsonValue *photo = obj.find(key)) {
            chat.Photo = photo->text();
            break;
        }
    }
    if (mode == 0) {
        if (const JsonValue *users = obj.findArray(u"users")) {
            TChatUsersVK members;
            Parse_Users(*users, [&members](const TUserVK &user, int64_t invitedBy) {
                // A member with a negative id carries its name in the entry itself; the others get
                // an empty string there.
                members.push_back({user.Id, invitedBy, user.Id < 0 ? user.FirstName : QString()});
            });
            chat.Users = std::move(members);
        }
    }
    if (!BaseSQL)
        return;
    // A message or a search hit describes the chat only in part. Title, photo and admin come from
    // the new object, while the flags are the stored ones, replacing any set above, and the
    // members are kept. So a stored chat with three members and kChatFullInfoRead still has both
    // after a message brings a new title.
    if ((mode == 1 || mode == 3) && merge) {
        TChatVK stored;
        if (BaseSQL->GetChat(chat.ChatId, stored)) {
            chat.Flags = stored.Flags;
            if (chat.Users.empty() && !stored.Users.empty())
                chat.Users = std::move(stored.Users);
        }
    }
    if (!BaseSQL->SetChat(chat.ChatId, chat))
        return;
    BaseSQL->ToPeerCaches([chat](TStorePeerCaches &caches) { caches.PutChat(chat, true); });
    if (chat.PhotoChanged)
        PostToHostWnd(AC_RELOADAVATARS, 0);
}

// Mode 2 without merging: the record handed to the store holds just what the answer gave, with no
// members read.
void TClientVK::Parse_Chats(const JsonValue &list)
{
    ForEachObject(list, [this](const JsonValue &element) {
        TChatVK chat;
        Parse_Chat(element, chat, 2, false);
    });
}

// A community has no row kind of its own here: it is written as a user under the negated id, so 42
// is stored as -42 with its name in FirstName. An id of 0 or below fills the record but stores
// nothing.
void TClientVK::Parse_Group(const JsonValue &obj, TGroupVK &group)
{
    group.Id = obj.int64(u"id");
    group.Name = obj.str(u"name");
    group.Photo = obj.str(u"photo_100");
    if (group.Id <= 0)
        return;
    TUserVK user;
    user.Id = -group.Id;
    user.FirstName = group.Name;
    user.Photo = group.Photo;
    storeUser(user);
}

void TClientVK::Parse_Groups(const JsonValue &list)
{
    ForEachObject(list, [this](const JsonValue &element) {
        TGroupVK group;
        Parse_Group(element, group);
    });
}

void TClientVK::Parse_Names(const JsonValue &list, int32_t methodId)
{
    if (!BaseSQL)
        return;
    // One grammatical case holds for the whole list, since it follows from the method that was
    // asked and not from the elements.
    const int32_t nameCase = NameCaseOfMethod(methodId);
    ForEachObject(list, [nameCase](const JsonValue &element) {
        if (!element.has(u"id"))
            return;
        TUserNameVK name;
        name.UserId = element.int64(u"id");
        name.NameCase = nameCase;
        name.FirstName = element.str(u"first_name");
        name.LastName = element.str(u"last_name");
        BaseSQL->SetName(name.UserId, nameCase, name);
    });
}

void TClientVK::Parse_App(const JsonValue &obj)
{
    TAppInfoVK app;
    app.AppId = obj.int64(u"id");
    app.Title = obj[u"title"].trimmedText();
    // An app without an id is neither stored nor announced.
    if (app.AppId == 0)
        return;
    if (BaseSQL)
        BaseSQL->SetApp(app.AppId, app);
    if (OnAppInfo)
        OnAppInfo(this, app.AppId);
}

// The views hear of a peer only once the store holds it: told of one it does not hold, a view
// would read nothing, or ask again at once and again.
void TClientVK::Parse_MessagesGetChat_Info(const JsonValue &response)
{
    // Ids are gathered while reading and announced after the transaction's block, since a rollback
    // would take all of the chats with it.
    std::vector<int64_t> chatIds;
    {
        AnswerTransaction transaction;
        ForEachObject(response, [&](const JsonValue &element) {
            TChatVK chat;
            Parse_Chat(element, chat, 0, false);
            chatIds.push_back(chat.ChatId);
        });
        if (!AnswerKept(transaction))
            return;
    }
    for (const int64_t chatId : chatIds) {
        if (OnPeerInfo)
            OnPeerInfo(this, ChatIdToPeerId(chatId));
    }
}

void TClientVK::Parse_MessagesGetChat_Peers(const JsonValue &response)
{
    {
        AnswerTransaction transaction;
        ForEachObject(response, [this](const JsonValue &element) {
            TChatVK chat;
            Parse_Chat(element, chat, 0, false);
        });
        if (!AnswerKept(transaction))
            return;
    }
    if (OnPeersInfo)
        OnPeersInfo(this);
}

void TClientVK::Parse_UsersGet_Info(const JsonValue &response)
{
    TUserVK last;
    {
        AnswerTransaction transaction;
        // The callback names a single peer, so the last user read stands for the answer: with
        // users 5 and 9 both are stored and the view hears of 9.
        Parse_Users(response, [&last](const TUserVK &user, int64_t) { last = user; });
        if (!AnswerKept(transaction))
            return;
    }
    if (OnPeerInfo)
        OnPeerInfo(this, last.Id);
}

void TClientVK::Parse_UsersGet_Users(const JsonValue &response)
{
    {
        AnswerTransaction transaction;
        Parse_Users(response);
        if (!AnswerKept(transaction))
            return;
    }
    if (OnUsers)
        OnUsers(this);
}

// Reads the same as Parse_UsersGet_Users; the difference is the callback, OnPeersInfo instead of
// OnUsers.
void TClientVK::Parse_UsersGet_Peers(const JsonValue &response)
{
    {
        AnswerTransaction transaction;
        Parse_Users(response);
        if (!AnswerKept(transaction))
            return;
    }
    if (OnPeersInfo)
        OnPeersInfo(this);
}

void TClientVK::Parse_GroupsGetById_Info(const JsonValue &response)
{
    TGroupVK group;
    {
        AnswerTransaction transaction;
        ForEachObject(response, [&](const JsonValue &element) {
            group = TGroupVK();
            Parse_Group(element, group);
        });
        if (!AnswerKept(transaction))
            return;
    }
    // Negated to match the id under which Parse_Group stored the row.
    if (OnPeerInfo)
        OnPeerInfo(this, -group.Id);
}

void TClientVK::Parse_GroupsGetById_Peers(const JsonValue &response)
{
    {
        AnswerTransaction transaction;
        Parse_Groups(response);
        if (!AnswerKept(transaction))
            return;
    }
    if (OnPeersInfo)
        OnPeersInfo(this);
}

void TClientVK::Parse_UsersGet_Names(const JsonValue &response, int32_t methodId)
{
    {
        AnswerTransaction transaction;
        Parse_Names(response, methodId);
        if (!AnswerKept(transaction))
            return;
    }
    if (OnNames)
        OnNames(this);
}

void TClientVK::Parse_AppsGet(const JsonValue &response)
{
    if (const JsonValue *items = response.findArray(u"items"))
        ForEachObject(*items, [this](const JsonValue &element) { Parse_App(element); });
}

// Stores each hit and collects its peer id, once even if the answer repeats it. The views get ids
// alone, with searchTag passed through unchanged.
void TClientVK::Parse_SearchDialogs(const JsonValue &response, int32_t searchTag)
{
    TSomeIdList found;
    {
        AnswerTransaction transaction;
        ForEachObject(response, [&](const JsonValue &element) {
            // A hit whose type is absent or not a string is skipped, as is one with a word not
            // handled below.
            const JsonValue *type = element.find(u"type");
            if (!type || type->type() != JsonValue::Type::String)
                return;
            const QString word = type->text();
            const auto is = [&word](const char *w) {
                return word.compare(QLatin1StringView(w), Qt::CaseInsensitive) == 0;
            };
            if (is("profile")) {
                TUserVK user;
                Parse_User(element, user);
                if (user.Id != 0)
                    found.AddUnique(user.Id);
            } else if (is("chat")) {
                TChatVK chat;
                // Merged, so that a hit does not wipe the flags and members of a chat already
                // stored.
                Parse_Chat(element, chat, 3, true);
                if (chat.ChatId != 0)
                    found.AddUnique(ChatIdToPeerId(chat.ChatId));
            } else if (is("group") || is("page")) {
                TGroupVK group;
                Parse_Group(element, group);
                if (group.Id > 0)
                    found.AddUnique(-group.Id);
            }
        });
        // The results are read from the store.
        if (!AnswerKept(transaction))
            return;
    }
    if (OnSearchResults)
        OnSearchResults(this, found, searchTag);
}
