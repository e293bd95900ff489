/*
 * Remembers in memory the reads and flag changes told for messages, so that a copy arriving later
 * with older flags can be corrected. ReadUpTo and FlagsTold record them, and TakeToldChanges
 * applies them to a message. Messages shown again are tracked apart, until they are stored or the
 * history reaches them.
 */
#include "foundation/message_ops.h"
#include "foundation/vk_constants.h"
#include "store/base_sql.h"

#include <algorithm>
#include <utility>

bool TBaseSQL::ReadUpTo(int64_t peerId, int64_t upToId, bool outgoing)
{
    if (peerId == 0 || upToId <= 0)
        return false;
    TReadMarks &marks = readMarks_[peerId];
    int64_t &mark = outgoing ? marks.Out : marks.In;
    // The mark only rises: after 120, a read up to 100 leaves it at 120.
    mark = std::max(mark, upToId);
    // Only incoming messages are marked unread again, so only their read takes that back. The
    // conversation's own index keeps a read from walking every change told this run.
    if (const auto marked = toldUnread_.find(peerId); !outgoing && marked != toldUnread_.end()) {
        std::set<int64_t> &ids = marked->second;
        // The bound includes upToId: with 5, 8 and 12 marked unread, a read up to 8 settles 5 and
        // 8 and leaves 12.
        const auto end = ids.upper_bound(upToId);
        for (auto id = ids.begin(); id != end; ++id) {
            TToldFlags &told = toldFlags_[*id];
            told.Set &= ~uint32_t(kMsgUnread);
            told.Cleared |= kMsgUnread;
        }
        ids.erase(ids.begin(), end);
    }
    // Both tables are changed before the results are combined, since a short-circuited "or" would
    // skip the history after a change in the trash.
    const bool inTrash =
        ChangePeerFlags(peerId, upToId, kMsgUnread, true, kTableTrash, true, outgoing);
    const bool inHistory =
        ChangePeerFlags(peerId, upToId, kMsgUnread, true, kTableMessages, true, outgoing);
    return inTrash || inHistory;
}

void TBaseSQL::FlagsTold(int64_t msgId, int64_t peerId, uint32_t set, uint32_t cleared)
{
    if (msgId <= 0 || (set | cleared) == 0)
        return;
    TToldFlags &told = toldFlags_[msgId];
    if (peerId != 0)
        told.PeerId = peerId;
    // The later telling wins: a bit set earlier and cleared now moves from Set to Cleared, and the
    // reverse.
    told.Set = (told.Set & ~cleared) | set;
    told.Cleared = (told.Cleared & ~set) | cleared;
    if (told.PeerId == 0)
        return;
    // The accumulated Set is tested, not the argument, so an unread mark told before the peer was
    // known is indexed once a later call names the peer.
    if (told.Set & kMsgUnread)
        toldUnread_[told.PeerId].insert(msgId);
    else if (const auto marked = toldUnread_.find(told.PeerId); marked != toldUnread_.end())
        marked->second.erase(msgId);
}

void TBaseSQL::TakeToldChanges(int64_t msgId, TMessageVK &msg)
{
    // Taken before the flags change, so that only a message these changes hide is noted in
    // hiddenCopies_.
    const bool cameShown = !IsDeletedOrSpam(msg.Flags);
    if ((msg.Flags & kMsgUnread) && !readMarks_.empty()) {
        const auto marks = readMarks_.find(MakePeerId(msg.ChatId, msg.UserId));
        if (marks != readMarks_.end() &&
            msgId <= ((msg.Flags & kMsgOutgoing) ? marks->second.Out : marks->second.In))
            msg.Flags &= ~uint32_t(kMsgUnread);
    }
    // After the marks: a message marked unread again was read before.
    if (!toldFlags_.empty()) {
        const auto told = toldFlags_.find(msgId);
        if (told != toldFlags_.end())
            msg.Flags = (msg.Flags & ~told->second.Cleared) | told->second.Set;
    }
    if (cameShown && IsDeletedOrSpam(msg.Flags))
        hiddenCopies_[msgId] = MakePeerId(msg.ChatId, msg.UserId);
}

std::map<int64_t, int64_t> TBaseSQL::TakeHiddenCopies()
{
    return std::exchange(hiddenCopies_, {});
}

void TBaseSQL::ShownAgainOwed(int64_t peerId, int64_t msgId, int64_t heldAt)
{
    // Told again later, it is owed from the first telling: the position waits for that.
    if (peerId != 0 && msgId > 0)
        shownAgainOwed_[peerId].emplace(msgId, heldAt);
}

std::vector<std::pair<int64_t, int64_t>> TBaseSQL::TakeShownAgainReached(int64_t peerId)
{
    std::vector<std::pair<int64_t, int64_t>> reached;
    const auto owed = shownAgainOwed_.find(peerId);
    if (owed == shownAgainOwed_.end())
        return reached;
    std::map<int64_t, int64_t> &messages = owed->second;
    for (auto message = messages.begin(); message != messages.end();) {
        // A message already stored is no longer owed and is dropped without being returned. One
        // not stored is returned once the history reaches it, and otherwise stays owed for a later
        // call.
        const bool stored = MessageExists(message->first, kTableMessages);
        if (!stored && !HistoryReaches(peerId, message->first)) {
            ++message;
            continue;
        }
        if (!stored)
            reached.push_back(*message);
        message = messages.erase(message);
    }
    if (messages.empty())
        shownAgainOwed_.erase(owed);
    return reached;
}

bool TBaseSQL::HistoryReaches(int64_t peerId, int64_t msgId)
{
    // A count that failed reads as not reached, so the message stays owed.
    return msgId > 1 && CountMessages(peerId, msgId - 1, 1).value_or(0) > 0;
}

void TBaseSQL::ForgetToldChanges()
{
    // toldUnread_ is an index into toldFlags_, so the two must be emptied together.
    readMarks_.clear();
    toldFlags_.clear();
    toldUnread_.clear();
    shownAgainOwed_.clear();
    hiddenCopies_.clear();
}
