/*
 * Exercises how a message store writes, reads, changes, trashes and restores message rows. Tests
 * put users and messages in through the fixture, call the store through base, then check the
 * result with raw SQL or by reading the record back. The optional last argument of many calls
 * picks the table: 0 is messages, 1 is the trash table xdmsgs, and 3 is rejected. Steps within a
 * test build on each other, since rows and the requests recorded in fake accumulate, so reordering
 * them changes the expected counts.
 */
#include "foundation/vk_constants.h"
#include "message_store_fixture.h"

#include <gtest/gtest.h>

namespace
{

using MessageRows = MessageStoreFixture;

// The placeholder stands in for SenderName and ActionText alike when the person is not stored.
const QString kUnknown = QStringView(kUnknownSenderName).toString();

// The owner is fixed at 5, so two photos made here differ only by id.
TAttachmentVK Photo(int64_t id)
{
    TAttachmentVK att = NewAttachment(kAttachPhoto);
    att.As<TAttachPhoto>()->Id = id;
    att.As<TAttachPhoto>()->OwnerId = 5;
    return att;
}

TEST_F(MessageRows, NewMessagesStoreOnlyThePartsTheirFlagsAnnounce)
{
    // Reading resolves names from stored users, so this row must exist before the "Ann Lee" checks
    // below.
    Put(User(5, "Ann", "Lee", 0));
    TMessageVK plain = Msg(100, 5, 1000, kMsgUnread, "hello");
    // Flags without the action and location bits: those parts are not stored.
    plain.Action = TChatActionVK{kActionTitleUpdate, 0, "t", ""};
    plain.Geo = TGeoDataVK{1.5, 2.5, "c", "k", "p"};
    Put(plain);
    // The tests are joined with AND, so the result is 1 only if all four columns are NULL.
    EXPECT_EQ(scalar("SELECT extra IS NULL AND geo IS NULL AND attachs IS NULL AND fwds IS NULL "
                     "FROM messages WHERE msg_id=100;"),
              1);
    // Without a chat id, the peer is the user id itself.
    EXPECT_EQ(scalar("SELECT peer_id FROM messages WHERE msg_id=100;"), 5);

    TMessageVK full = Msg(101, 5, 1001, kMsgHasAction | kMsgHasGeo | kMsgAttachPhoto, "x", 9);
    full.Action = TChatActionVK{kActionTitleUpdate, 0, "New title", ""};
    full.Geo = TGeoDataVK{1.5, 2.5, "c", "k", "p"};
    full.Attachments = {Photo(77)};
    full.Forwards = {Msg(50, 5, 900, 0, "quoted")};
    Put(full);
    // A chat message is filed under ChatPeerBase plus the chat id, while the author, 5, is kept
    // separately and is still read back as UserId.
    EXPECT_EQ(scalar("SELECT peer_id FROM messages WHERE msg_id=101;"), ChatPeerBase + 9);

    TMessageVK back;
    ASSERT_TRUE(base->GetMessage(101, back, false, false));
    EXPECT_EQ(back.Id, 101);
    EXPECT_EQ(back.ChatId, 9);
    EXPECT_EQ(back.UserId, 5);
    EXPECT_EQ(back.Date, 1001);
    EXPECT_EQ(back.Flags, full.Flags);
    EXPECT_EQ(back.Body, "x");
    EXPECT_EQ(back.SenderName, "Ann Lee");
    EXPECT_EQ(back.Action, full.Action);
    EXPECT_NE(back.ActionText, kUnknown);
    EXPECT_EQ(back.Geo, full.Geo);
    EXPECT_EQ(back.Attachments, full.Attachments);
    ASSERT_EQ(back.Forwards.size(), 1u);
    EXPECT_EQ(back.Forwards[0].Body, "quoted");
    // Names are resolved inside forwarded messages too, from the same user row.
    EXPECT_EQ(back.Forwards[0].SenderName, "Ann Lee");

    // Bit 31 survives the trip as an unsigned value.
    Put(Msg(102, 5, 1002, 0x80000000u));
    // A signed 32-bit conversion would give -2147483648 here.
    EXPECT_EQ(flagsOf(102), 2147483648LL);
    ASSERT_TRUE(base->GetMessage(102, back, false, false));
    EXPECT_EQ(back.Flags, 0x80000000u);
}

TEST_F(MessageRows, ReadingKeepsTheChatIdOfDialogsAndAsksForUnknownAuthors)
{
    Put(Msg(1, 5, 10, 0, "a"));
    Put(Msg(2, 6, 11, kMsgOutgoing, "b"));

    TMessageVK m;
    // The row belongs to a dialog and carries no chat, so the read must leave the caller's 77 in
    // place.
    m.ChatId = 77;
    ASSERT_TRUE(base->GetMessage(1, m, false, false));
    EXPECT_EQ(m.ChatId, 77);
    EXPECT_EQ(m.SenderName, kUnknown);
    TMessageVK again;
    ASSERT_TRUE(base->GetMessage(1, again, false, false));
    // Each read of a message by an unknown author asks again; two reads give two requests for user
    // 5.
    EXPECT_EQ(fake.UserRequests, (std::vector<int64_t>{5, 5}));

    // An outgoing message is named after the account.
    Put(User(kSelf, "Me", "Myself", 0));
    TMessageVK own;
    ASSERT_TRUE(base->GetMessage(2, own, false, false));
    // Row 2 has user 6, who is not stored, so this name can only come from the account's own row.
    EXPECT_EQ(own.SenderName, "Me Myself");
    EXPECT_EQ(fake.UserRequests.size(), 2u);

    EXPECT_FALSE(base->GetMessage(3, own, false, false));
    EXPECT_TRUE(base->MessageExists(2));
    EXPECT_FALSE(base->MessageExists(2, 2));
}

TEST_F(MessageRows, AnActionWhoseMemberIsUnknownQueuesTheMembersAccusative)
{
    Put(User(5, "Ann", "Lee", 0));
    TMessageVK invite = Msg(1, 5, 10, kMsgHasAction, "", 3);
    // Author 5 is stored but member 42 is not, so the placeholder in ActionText is due to the
    // member alone.
    invite.Action = TChatActionVK{kActionInviteUser, 42, "", ""};
    Put(invite);
    TMessageVK back;
    ASSERT_TRUE(base->GetMessage(1, back, false, false));
    EXPECT_EQ(back.ActionText, kUnknown);
    EXPECT_EQ(fake.NameRequests, (std::vector<FakeStoreRequests::Name>{{42, 3}}));
}

TEST_F(MessageRows, StoredMessagesChangeOnlyInFlagsAndParts)
{
    // Each case stores a row with the first flags, then saves the same id with the second. In
    // "title flag kept with a change", the unread bit goes, the important bit arrives and the
    // title bit survives although the new flags lack it.
    struct Case {
        const char *name;
        uint32_t stored, saved;
        bool written;
        uint32_t after;  // flags in the table afterwards
        uint32_t caller; // flags left in the caller's record
    } cases[] = {
        {"incoming read", kMsgUnread, 0, true, 0, 0},
        {"read stays read", 0, kMsgUnread, false, 0, 0},
        {"outgoing may be unread again", kMsgOutgoing, kMsgOutgoing | kMsgUnread, true,
         kMsgOutgoing | kMsgUnread, kMsgOutgoing | kMsgUnread},
        {"title flag kept", kMsgHasTitle, 0, false, kMsgHasTitle, kMsgHasTitle},
        {"title flag kept with a change", kMsgHasTitle | kMsgUnread, kMsgImportant, true,
         kMsgHasTitle | kMsgImportant, kMsgHasTitle | kMsgImportant},
        {"same flags", kMsgImportant, kMsgImportant, false, kMsgImportant, kMsgImportant},
    };
    int64_t id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(Msg(id, 5, 10, c.stored, "body"));
        TMessageVK fresh = Msg(id, 5, 10, c.saved, "body");
        EXPECT_EQ(base->SaveMessage(id, fresh), c.written);
        EXPECT_EQ(flagsOf(id), c.after);
        // The record passed in is updated to the flags that were kept, so an incoming message
        // already read comes back with 0 even if saved as unread.
        EXPECT_EQ(fresh.Flags, c.caller);
        ++id;
    }

    // Body, date, author and action of a stored row are never rewritten.
    TMessageVK changed = Msg(1, 6, 99, 0, "other body");
    changed.Action = TChatActionVK{kActionTitleUpdate, 0, "t", ""};
    // Row 1 already has flags 0 after the first case, so nothing that may change differs and no
    // write is reported.
    EXPECT_FALSE(base->SaveMessage(1, changed));
    changed.Attachments = {Photo(3)};
    EXPECT_TRUE(base->SaveMessage(1, changed));
    EXPECT_EQ(text("SELECT body FROM messages WHERE msg_id=1;"), "body");
    // Packs two columns into one number: 5 * 1000 + 10 = 5010. A rewritten row would give 6099.
    EXPECT_EQ(scalar("SELECT user_id * 1000 + msg_dt FROM messages WHERE msg_id=1;"), 5010);
    EXPECT_EQ(scalar("SELECT extra IS NULL FROM messages WHERE msg_id=1;"), 1);
    TMessageVK back;
    ASSERT_TRUE(base->GetMessage(1, back, false, false));
    EXPECT_EQ(back.Attachments, changed.Attachments);
}

TEST_F(MessageRows, FlagChangesTouchOnlyRowsThatChange)
{
    Put(Msg(1, 5, 10, kMsgUnread));
    // The third argument is false to set bits and true to clear them. Setting a bit that is
    // already set reports no change.
    EXPECT_FALSE(base->ChangeMessageFlags(1, kMsgUnread, false, 0));
    EXPECT_TRUE(base->ChangeMessageFlags(1, kMsgImportant, false, 0));
    EXPECT_EQ(flagsOf(1), kMsgUnread | kMsgImportant);
    // A clear needs every bit of the mask.
    EXPECT_FALSE(base->ChangeMessageFlags(1, kMsgUnread | kMsgDeleted, true, 0));
    EXPECT_TRUE(base->ChangeMessageFlags(1, kMsgUnread, true, 0));
    EXPECT_FALSE(base->ChangeMessageFlags(1, kMsgUnread, true, 0));
    EXPECT_EQ(flagsOf(1), kMsgImportant);
    EXPECT_TRUE(base->ChangeMessageFlags(1, 0x80000000u, false, 0));
    EXPECT_TRUE(base->ChangeMessageFlags(1, 0x80000000u, true, 0));
    EXPECT_EQ(flagsOf(1), kMsgImportant);
    EXPECT_FALSE(base->ChangeMessageFlags(1, 0, false, 0));
    // No row has id 9, which gives the same false as an unchanged row.
    EXPECT_FALSE(base->ChangeMessageFlags(9, kMsgImportant, false, 0));
}

TEST_F(MessageRows, PeerFlagChangesHonourTheBoundAndTheDirection)
{
    Put(Msg(1, 5, 10, kMsgUnread));
    Put(Msg(2, 5, 11, kMsgUnread | kMsgOutgoing));
    Put(Msg(3, 5, 12, kMsgUnread));
    Put(Msg(4, 5, 13, kMsgUnread));
    // A row of another peer, there to show that changes to peer 5 do not spill over.
    Put(Msg(5, 6, 13, kMsgUnread));

    // Incoming read up to 3.
    EXPECT_TRUE(base->ChangePeerFlags(5, 3, kMsgUnread, true, 0, true, false));
    // The bound is inclusive: 1 and 3 lose the bit, 2 is skipped as outgoing, and 4 lies past the
    // bound.
    EXPECT_EQ(flagsOf(1), 0);
    EXPECT_EQ(flagsOf(2), kMsgUnread | kMsgOutgoing);
    EXPECT_EQ(flagsOf(3), 0);
    EXPECT_EQ(flagsOf(4), kMsgUnread);
    EXPECT_FALSE(base->ChangePeerFlags(5, 3, kMsgUnread, true, 0, true, false));

    // No bound: every message of the conversation, either direction.
    EXPECT_TRUE(base->ChangePeerFlags(5, 0, kMsgImportant, false, 0, false, false));
    // Rows 1 to 4 gain the bit, including outgoing row 2.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE (flags & 4) = 4;"), 4);
    EXPECT_EQ(flagsOf(5), kMsgUnread);
}

TEST_F(MessageRows, ReadMarksFindTheUnreadMessagesThroughAnIndex)
{
    for (const char *table : {"messages", "xdmsgs"}) {
        SqlQuery q(base->Connection);
        // EXPLAIN QUERY PLAN returns the plan without running the update, so no rows are needed
        // and none change.
        ASSERT_TRUE(q.open(QStringLiteral("EXPLAIN QUERY PLAN UPDATE %1 SET flags=flags &~ 2 "
                                          "WHERE peer_id=5 AND msg_id <= 100 "
                                          "AND ((flags & 2) = 2) AND ((flags & 1) = 0);")
                               .arg(QLatin1StringView(table))));
        QString plan;
        // The last column of each plan row holds the readable text that names the index.
        for (; !q.eof(); q.next())
            plan += q.textAt(q.columnCount() - 1) + "\n";
        EXPECT_TRUE(plan.contains(QStringLiteral("%1_peer_unread").arg(QLatin1StringView(table))))
            << plan.toStdString();
    }
}

TEST_F(MessageRows, TrashTakesAConversationOutAndRestoreBringsMessagesBack)
{
    Put(Msg(1, 5, 10, 0));
    Put(Msg(2, 5, 11, 0));
    Put(Msg(3, 6, 12, 0));
    ASSERT_TRUE(base->SetLatest(5, 2));
    ASSERT_TRUE(base->SetLatest(6, 3));
    // An earlier trash copy of the conversation does not block the move.
    Put(Msg(1, 5, 10, 0), 1);

    EXPECT_TRUE(base->TrashPeerMessages(5));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE peer_id=5;"), 0);
    // Two rows, not three: the copy of message 1 already in the trash does not end up beside the
    // moved one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM xdmsgs WHERE peer_id=5;"), 2);
    TLatestVK latest;
    EXPECT_FALSE(base->GetLatest(5, latest));

    // Nothing to move: the latest row stays, and so does the trash already there.
    Put(Msg(7, 6, 9, 0), 1);
    // Empties the live conversation but leaves its latest row, which the checks below rely on.
    ASSERT_TRUE(base->DeletePeerMessages(6));
    EXPECT_FALSE(base->TrashPeerMessages(6));
    EXPECT_TRUE(base->GetLatest(6, latest));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM xdmsgs WHERE peer_id=6;"), 1);

    EXPECT_TRUE(base->RestoreMessage(5, 1));
    EXPECT_TRUE(base->MessageExists(1));
    EXPECT_FALSE(base->MessageExists(1, 1));
    // The trash call removed the latest row, so restoring has to create it again.
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 1);
    // Dropped again, the conversation keeps in the trash the message not restored yet.
    EXPECT_TRUE(base->TrashPeerMessages(5));
    // Message 2 never left the trash, and message 1 has just joined it again.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM xdmsgs WHERE peer_id=5;"), 2);
    EXPECT_TRUE(base->RestoreMessage(5, 1));
    EXPECT_TRUE(base->RestoreMessage(5, 2));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 2);
    // The first restore took the row out of the trash, so a second finds nothing.
    EXPECT_FALSE(base->RestoreMessage(5, 2));

    // Deleting an absent message counts as success, so true does not prove that a row existed.
    EXPECT_TRUE(base->DeleteMessage(12345));
    EXPECT_TRUE(base->DeleteMessage(2));
    EXPECT_FALSE(base->MessageExists(2));
}

TEST_F(MessageRows, AnUnknownTableKindFailsEveryOperationWithALoggedError)
{
    // The live row exists, so the failures below come from the table kind and not from a missing
    // message.
    Put(Msg(1, 5, 10, 0));
    const qsizetype before = logLines("SQL_Error: ");
    TMessageVK m = Msg(1, 5, 10, kMsgImportant);
    EXPECT_FALSE(base->SaveMessage(1, m, 3));
    EXPECT_FALSE(base->GetMessage(1, m, false, false, 3));
    EXPECT_FALSE(base->MessageExists(1, 3));
    EXPECT_FALSE(base->DeleteMessage(1, 3));
    EXPECT_FALSE(base->DeletePeerMessages(5, 3));
    EXPECT_FALSE(base->ChangeMessageFlags(1, kMsgImportant, false, 3));
    EXPECT_FALSE(base->ChangePeerFlags(5, 0, kMsgImportant, false, 3, false, false));
    // Seven calls, at least one logged error each; the baseline count leaves out earlier lines.
    EXPECT_GE(logLines("SQL_Error: ") - before, 7);
    // Three of the calls tried to set kMsgImportant, and none may fall back to the live table.
    EXPECT_EQ(flagsOf(1), 0);
}

} // namespace
