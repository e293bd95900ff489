#include "foundation/vk_constants.h"
#include "message_store_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

class ToldChanges : public MessageStoreFixture
{
protected:
    // Each case on an empty store that was told nothing.
    void StartOver() { ASSERT_TRUE(base->DropAll() && base->CreateTables()); }
};

constexpr int64_t kPeer = 5;
constexpr int64_t kChatId = 7;

// A copy of a message stored before or after the read that covers it comes out read; one that
// the read does not cover keeps its unread bit.
TEST_F(ToldChanges, ACopyTakesTheReadMarkOfItsConversationAndDirection)
{
    struct Case {
        const char *name;
        int64_t markPeer;
        bool markOutgoing;
        int64_t copyChat; // 0: a dialog with kPeer
        uint32_t copyFlags;
        bool readFirst; // the read is told before the copy is first stored
        bool read;
    } cases[] = {
        {"incoming, read told first", kPeer, false, 0, kMsgUnread, true, true},
        {"incoming, read told between two copies", kPeer, false, 0, kMsgUnread, false, true},
        {"outgoing, read told first", kPeer, true, 0, kMsgOutgoing | kMsgUnread, true, true},
        {"outgoing, read told between two copies", kPeer, true, 0, kMsgOutgoing | kMsgUnread, false,
         true},
        {"outgoing under an incoming read", kPeer, false, 0, kMsgOutgoing | kMsgUnread, true,
         false},
        {"incoming under an outgoing read", kPeer, true, 0, kMsgUnread, true, false},
        {"another conversation's read", kPeer + 1, false, 0, kMsgUnread, true, false},
        {"a chat's read", ChatPeerBase + kChatId, false, kChatId, kMsgUnread, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        const TMessageVK older = Msg(20, kPeer, 10, c.copyFlags, "hi", c.copyChat);
        if (c.readFirst) {
            base->ReadUpTo(c.markPeer, 20, c.markOutgoing);
            Put(older);
        } else {
            Put(older);
            base->ReadUpTo(c.markPeer, 25, c.markOutgoing);
            TMessageVK again = older;
            base->SaveMessage(again.Id, again);
        }
        EXPECT_EQ((flagsOf(20) & kMsgUnread) == 0, c.read);
        // Above the read, a copy stays unread.
        Put(Msg(30, kPeer, 11, c.copyFlags, "later", c.copyChat));
        EXPECT_NE(flagsOf(30) & kMsgUnread, 0);
    }
}

TEST_F(ToldChanges, AReadMarkNeverMovesBack)
{
    base->ReadUpTo(kPeer, 10, false);
    base->ReadUpTo(kPeer, 4, false);
    Put(Msg(8, kPeer, 10, kMsgUnread));
    EXPECT_EQ(flagsOf(8), 0);
    Put(Msg(11, kPeer, 11, kMsgUnread));
    EXPECT_EQ(flagsOf(11), kMsgUnread);
    // Reads told as rows are there mark them read, in the trash as well.
    EXPECT_TRUE(base->ReadUpTo(kPeer, 11, false));
    EXPECT_EQ(flagsOf(11), 0);
    EXPECT_FALSE(base->ReadUpTo(kPeer, 11, false));
}

// A flag change told outranks every copy stored after it, whether the message was stored when
// it was told or not; the last told of a bit counts, reads included.
TEST_F(ToldChanges, AToldFlagChangeOutranksEveryLaterCopy)
{
    struct Step {
        uint32_t set, cleared; // a flag change told
        int64_t readUpTo;      // or else an incoming read told
    };
    struct Case {
        const char *name;
        std::vector<Step> told;
        uint32_t copyFlags;
        uint32_t stored;
        bool hidden; // the copy came shown and was stored hidden
    } cases[] = {
        {"deleted", {{kMsgDeleted, 0, 0}}, kMsgUnread, kMsgUnread | kMsgDeleted, true},
        {"restored", {{0, kMsgDeleted, 0}}, kMsgDeleted, 0, false},
        {"important no more", {{0, kMsgImportant, 0}}, kMsgImportant, 0, false},
        {"spam", {{kMsgSpam, 0, 0}}, 0, kMsgSpam, true},
        {"deleted, then restored", {{kMsgDeleted, 0, 0}, {0, kMsgDeleted, 0}}, 0, 0, false},
        {"unread again after the read", {{0, 0, 40}, {kMsgUnread, 0, 0}}, 0, kMsgUnread, false},
        {"read after the unread again", {{kMsgUnread, 0, 0}, {0, 0, 40}}, kMsgUnread, 0, false},
    };
    for (const Case &c : cases) {
        for (const bool storedFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (storedFirst ? ", stored first" : ""));
            StartOver();
            const TMessageVK older = Msg(33, kPeer, 10, c.copyFlags, "hi");
            if (storedFirst)
                Put(older);
            for (const Step &step : c.told) {
                if (step.readUpTo != 0) {
                    base->ReadUpTo(kPeer, step.readUpTo, false);
                    continue;
                }
                base->FlagsTold(older.Id, kPeer, step.set, step.cleared);
                // As the long poll writes it to the row it finds.
                if (step.set != 0)
                    base->ChangeMessageFlags(older.Id, step.set, false);
                if (step.cleared != 0)
                    base->ChangeMessageFlags(older.Id, step.cleared, true);
            }
            base->TakeHiddenCopies();
            TMessageVK copy = older;
            base->SaveMessage(copy.Id, copy);
            EXPECT_EQ(flagsOf(33), c.stored);
            using Copies = std::map<int64_t, int64_t>;
            const Copies hidden = c.hidden ? Copies{{33, kPeer}} : Copies{};
            EXPECT_EQ(base->TakeHiddenCopies(), hidden);
            EXPECT_TRUE(base->TakeHiddenCopies().empty());
        }
    }
}

// A store that starts over holds nothing that was told of the messages it dropped.
TEST_F(ToldChanges, AStoreStartedOverForgetsWhatWasTold)
{
    base->ReadUpTo(kPeer, 10, false);
    base->FlagsTold(8, kPeer, kMsgImportant, 0);
    StartOver();
    Put(Msg(8, kPeer, 10, kMsgUnread));
    EXPECT_EQ(flagsOf(8), kMsgUnread);
}

} // namespace
