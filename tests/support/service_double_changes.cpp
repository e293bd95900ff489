/*
 * Changes the stored messages, chats, users and mutes on a test's behalf, as though another device
 * or the other side had acted, and hands out copies of that state for checking. A change to
 * messages, chats or mutes is followed by a long poll update in the form of a JSON array that
 * begins with a numeric code. The public methods lock mutex_ for their whole run, so the update is
 * queued together with the change. PeerOfLocked and ReadUpToLocked take no lock, because their
 * callers already hold it.
 */
#include "service_double.h"

#include "service_json.h"

#include <algorithm>

namespace torva::test
{
using namespace service_json;

namespace
{

// The long poll's flag bits of a message.
constexpr int kLpUnread = 1;
// Codes 2 and 3 carry such a bit as their third element: 2 sets it on the message, 3 clears it.
constexpr int kLpImportant = 8;
constexpr int kLpDeleted = 128;

// The numbers 6, 15 and 9 become [6,15,9]. At least one element is needed, since the first one
// writes the opening bracket.
std::string Update(std::initializer_list<int64_t> elements)
{
    std::string text;
    for (const int64_t element : elements)
        text += (text.empty() ? "[" : ",") + std::to_string(element);
    return text + "]";
}

} // namespace

// Doubles as the check that an id exists: 0 means it doesn't, and any other answer makes id - 1 a
// valid index. Deleted messages still give their peer, which restoring needs.
int64_t ServiceDouble::PeerOfLocked(int64_t id) const
{
    return id > 0 && id <= int64_t(messages_.size()) ? messages_[size_t(id - 1)].PeerId : 0;
}

void ServiceDouble::ReadElsewhere(int64_t peerId, int64_t upToId)
{
    std::lock_guard lock(mutex_);
    ReadUpToLocked(peerId, upToId, false);
}

// The counterpart of ReadElsewhere: here the other side has read what the account sent.
void ServiceDouble::ReadByPeer(int64_t peerId, int64_t upToId)
{
    std::lock_guard lock(mutex_);
    ReadUpToLocked(peerId, upToId, true);
}

// A conversation's read mark is a position: every message of that direction up to it is read.
void ServiceDouble::ReadUpToLocked(int64_t peerId, int64_t upToId, bool outgoing)
{
    // All stored messages are scanned, so upToId need not belong to this conversation; it is just
    // an upper bound.
    for (ServiceMessage &m : messages_) {
        if (m.PeerId == peerId && m.Out == outgoing && m.Id <= upToId)
            m.Unread = false;
    }
    // Code 6 is for incoming and 7 for outgoing messages. The update goes out even if nothing was
    // unread.
    PushChangeLocked(Update({outgoing ? 7 : 6, peerId, upToId}));
}

void ServiceDouble::DeleteElsewhere(int64_t id, bool asCodeZero)
{
    std::lock_guard lock(mutex_);
    const int64_t peer = PeerOfLocked(id);
    if (peer == 0)
        return;
    HideMessage(id);
    // Deleting message 5 of peer 15 is told either as [0,5] or as [2,5,128,15]. The stored state
    // is the same in both cases.
    PushChangeLocked(asCodeZero ? Update({0, id}) : Update({2, id, kLpDeleted, peer}));
}

void ServiceDouble::RestoreElsewhere(int64_t id)
{
    std::lock_guard lock(mutex_);
    const int64_t peer = PeerOfLocked(id);
    if (peer == 0)
        return;
    // Harmless for a message that isn't deleted, since ShowMessage adds no second entry.
    ShowMessage(id);
    PushChangeLocked(Update({3, id, kLpDeleted, peer}));
}

void ServiceDouble::MarkImportantElsewhere(int64_t id, bool important)
{
    std::lock_guard lock(mutex_);
    const int64_t peer = PeerOfLocked(id);
    if (peer == 0)
        return;
    messages_[size_t(id - 1)].Important = important;
    PushChangeLocked(Update({important ? 2 : 3, id, kLpImportant, peer}));
}

void ServiceDouble::MarkUnreadElsewhere(int64_t id)
{
    std::lock_guard lock(mutex_);
    const int64_t peer = PeerOfLocked(id);
    if (peer == 0)
        return;
    // Only this one message changes; its neighbours stay as they are, unlike with the read mark.
    messages_[size_t(id - 1)].Unread = true;
    PushChangeLocked(Update({2, id, kLpUnread, peer}));
}

void ServiceDouble::RenameChat(int64_t chatId, const std::string &title, int64_t byUserId)
{
    std::lock_guard lock(mutex_);
    const auto chat = chats_.find(chatId);
    if (chat == chats_.end())
        return;
    chat->second.Title = title;
    ServiceMessage notice;
    // Messages know a chat by its peer id, which is the chat id moved up by kChatBase; chats_ and
    // the update with code 51 use the bare chat id.
    notice.PeerId = kChatBase + chatId;
    notice.FromId = byUserId;
    // A change by the account itself makes an outgoing notice that is already read; one by anybody
    // else is incoming and unread.
    notice.Unread = byUserId != self_.Id;
    notice.Out = byUserId == self_.Id;
    notice.Action = "chat_title_update";
    notice.ActionText = title;
    const int64_t id = StoreMessage(std::move(notice));
    // The notice was moved away, so the event is made from the stored copy, found by its new id.
    PushEventLocked(EventOf(messages_[size_t(id - 1)]));
    PushChangeLocked(Update({51, chatId, 0}));
}

void ServiceDouble::RenameUser(int64_t userId, const std::string &firstName,
                               const std::string &lastName)
{
    std::lock_guard lock(mutex_);
    const auto user = users_.find(userId);
    if (user == users_.end())
        return;
    // Unlike RenameChat, this queues no update and leaves no notice.
    user->second.FirstName = firstName;
    user->second.LastName = lastName;
}

void ServiceDouble::MuteElsewhere(int64_t peerId, int64_t disabledUntil, bool sound)
{
    std::lock_guard lock(mutex_);
    // disabledUntil is stored as given, an end time and not a duration as in SetSilence. A 0 keeps
    // an entry here instead of erasing it, though MutedUntil answers 0 in both cases.
    mutes_[peerId] = {disabledUntil, sound};
    // Written by hand because Update takes integers only and this one carries an object.
    PushChangeLocked("[114," + BuildJson([&](Writer &w) {
                         w.StartObject();
                         w.Key("peer_id");
                         w.Int64(peerId);
                         w.Key("sound");
                         w.Int(sound ? 1 : 0);
                         w.Key("disabled_until");
                         w.Int64(disabledUntil);
                         w.EndObject();
                     }) + "]");
}

void ServiceDouble::SetCatchUpLimit(int messages)
{
    std::lock_guard lock(mutex_);
    // Zero and negative limits become 1.
    catchUpLimit_ = std::max(1, messages);
}

std::vector<ServiceMessage> ServiceDouble::AllMessages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<int64_t> ServiceDouble::Peers() const
{
    std::lock_guard lock(mutex_);
    // The set drops duplicates and sorts the peers. Deleted messages count too, so an emptied
    // conversation is still listed.
    std::set<int64_t> peers;
    for (const ServiceMessage &m : messages_)
        peers.insert(m.PeerId);
    return {peers.begin(), peers.end()};
}

ServiceChat ServiceDouble::Chat(int64_t chatId) const
{
    std::lock_guard lock(mutex_);
    const auto found = chats_.find(chatId);
    // An unknown id gives a default-made chat, not a failure; User does the same.
    return found != chats_.end() ? found->second : ServiceChat{};
}

ServiceUser ServiceDouble::User(int64_t userId) const
{
    std::lock_guard lock(mutex_);
    const auto found = users_.find(userId);
    return found != users_.end() ? found->second : ServiceUser{};
}

} // namespace torva::test
