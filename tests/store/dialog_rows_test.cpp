#include "foundation/vk_constants.h"
#include "message_store_fixture.h"

#include <gtest/gtest.h>

namespace
{

using DialogRows = MessageStoreFixture;

TEST_F(DialogRows, TheLatestMessageOnlyMovesForward)
{
    TLatestVK latest;
    EXPECT_TRUE(base->SetLatest(5, 100));
    EXPECT_FALSE(base->SetLatest(5, 90));
    EXPECT_FALSE(base->SetLatest(5, 100));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.PeerId, 5);
    EXPECT_EQ(latest.MsgId, 100);
    EXPECT_TRUE(base->SetLatest(5, 101));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 101);

    EXPECT_TRUE(base->DeleteLatest(5));
    EXPECT_FALSE(base->GetLatest(5, latest));
    EXPECT_TRUE(base->DeleteLatest(5));
}

TEST_F(DialogRows, ALatestRowWithoutItsMessageHidesTheConversationUntilRebuilt)
{
    EXPECT_FALSE(base->RebuildLatest());
    Put(Msg(1, 5, 10, 0, "old"));
    Put(Msg(2, 5, 20, 0, "new"));
    Put(Msg(3, 6, 15, 0, "other"));
    ASSERT_TRUE(base->SetLatest(6, 3));
    ASSERT_TRUE(base->SetLatest(5, 2));
    ASSERT_TRUE(base->DeleteMessage(2));

    TDialogVK dialog;
    EXPECT_FALSE(base->GetDialog(5, dialog));
    EXPECT_EQ(base->CountDialogs(0, 30), 1);

    EXPECT_TRUE(base->RebuildLatest());
    ASSERT_TRUE(base->GetDialog(5, dialog));
    EXPECT_EQ(dialog.MsgId, 1);
    EXPECT_EQ(dialog.Body, "old");
    EXPECT_EQ(dialog.Kind, kDialogRowConversation);
    EXPECT_EQ(base->CountDialogs(0, 30), 2);

    ASSERT_TRUE(base->DeletePeerMessages(5));
    ASSERT_TRUE(base->DeletePeerMessages(6));
    EXPECT_FALSE(base->RebuildLatest());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM latest;"), 0);
    EXPECT_FALSE(base->ClearLatest());
}

TEST_F(DialogRows, PagesComeNewestFirstWithAnInclusiveBound)
{
    // 31 conversations; two share a date and then go by message id.
    for (int64_t peer = 1; peer <= 31; ++peer) {
        const int64_t id = 1000 + peer;
        Put(Msg(id, 100 + peer, peer == 31 ? 30 : peer, 0, QString::number(peer)));
        ASSERT_TRUE(base->SetLatest(100 + peer, id));
    }
    EXPECT_EQ(base->CountDialogs(0, 30), 31);
    EXPECT_EQ(base->CountDialogs(1010, 30), 10);
    EXPECT_EQ(base->CountDialogs(0, 0), 0);

    TBaseSQL::TDialogList page;
    ASSERT_TRUE(base->LoadDialogs(&page, 0, 30));
    ASSERT_EQ(page.size(), 30u);
    EXPECT_EQ(page[0].PeerId, 131);
    EXPECT_EQ(page[1].PeerId, 130);
    EXPECT_EQ(page[29].PeerId, 102);
    EXPECT_EQ(page[0].UserId, 131);
    EXPECT_EQ(page[0].Date, 30);
    EXPECT_EQ(page[0].MsgId, 1031);

    TBaseSQL::TDialogList next;
    ASSERT_TRUE(base->LoadDialogs(&next, page.back().MsgId, 30));
    EXPECT_EQ(Peers(next), (std::vector<int64_t>{102, 101}));

    EXPECT_FALSE(base->LoadDialogs(nullptr, 0, 30));
}

TEST_F(DialogRows, RowsWithoutAUserAreNeitherCountedNorListedSoPagesStayFull)
{
    // The conversation without an author is the newest: cutting it after the query would leave
    // a short page that reads as the end of the store.
    for (int64_t peer = 1; peer <= 30; ++peer) {
        Put(Msg(peer, 100 + peer, peer, 0, "", 0));
        ASSERT_TRUE(base->SetLatest(100 + peer, peer));
    }
    Put(Msg(50, 0, 99, 0, "", 4));
    ASSERT_TRUE(base->SetLatest(ChatPeerBase + 4, 50));
    EXPECT_EQ(base->CountDialogs(0, 30), 30);
    TBaseSQL::TDialogList list;
    ASSERT_TRUE(base->LoadDialogs(&list, 0, 30));
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().PeerId, 130);
    EXPECT_EQ(base->CountDialogs(50, 30), 30);
}

TEST_F(DialogRows, ChatTitlesAndPartnersReachTheCaches)
{
    Put(User(5, "Ann", "Lee", 0));
    Put(Chat(3, "Team"));
    TMessageVK inChat = Msg(1, 5, 10, kMsgHasAction, "", 3);
    inChat.Action = TChatActionVK{kActionInviteUser, 42, "", ""};
    Put(inChat);
    Put(Msg(2, 5, 11, 0, "", 4)); // a chat without a stored row
    ASSERT_TRUE(base->SetLatest(ChatPeerBase + 3, 1));
    ASSERT_TRUE(base->SetLatest(ChatPeerBase + 4, 2));

    fake.Chats.clear();
    fake.Users.clear();
    TBaseSQL::TDialogList list;
    ASSERT_TRUE(base->LoadDialogs(&list, 0, 30));
    ASSERT_EQ(list.size(), 2u);
    ASSERT_EQ(fake.Chats.size(), 2u);
    EXPECT_EQ(fake.Chats[0].Rec.ChatId, 4);
    EXPECT_EQ(fake.Chats[0].Rec.Title, "");
    EXPECT_EQ(fake.Chats[1].Rec.ChatId, 3);
    EXPECT_EQ(fake.Chats[1].Rec.Title, "Team");
    EXPECT_FALSE(fake.Chats[0].Overwrite);
    EXPECT_FALSE(fake.Chats[1].Overwrite);

    // The partner was read into the user cache; the unknown member is asked for by name.
    ASSERT_FALSE(fake.Users.empty());
    EXPECT_EQ(fake.Users.back().Id, 5);
    EXPECT_EQ(list[1].ActionText, QStringView(kUnknownSenderName).toString());
    EXPECT_EQ(list[1].Action->MemberId, 42);
    EXPECT_EQ(fake.NameRequests, (std::vector<FakeStoreRequests::Name>{{42, 3}}));
    EXPECT_TRUE(fake.UserRequests.empty());
}

} // namespace
