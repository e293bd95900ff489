/*
 * Gives each test an open store with a settable clock, a known account and one fake object that
 * stands in for both the caches and the fetch queue. SetUp replaces the clock source and
 * AccData.User, which outlive the test, so TearDown has to put them back.
 */
#pragma once

#include "fake_store_requests.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store_fixture.h"

// An opened store that reports to a fake cache and queue, with a clock the test sets and a
// signed-in account of its own.
class PeerStoreFixture : public StoreFixture
{
protected:
    static constexpr int64_t kSelf = 1;

    void SetUp() override
    {
        StoreFixture::SetUp();
        // The source gives milliseconds while now holds seconds. The lambda reads now at each
        // call, so a test moves time by changing the member.
        SetClockSource([this] { return now * 1000; });
        savedAccount_ = AccData.User;
        AccData.User = TUserVK();
        AccData.User.Id = kSelf;
        ASSERT_TRUE(reopen());
        base->PeerCaches = &fake;
        base->FetchQueue = &fake;
    }

    void TearDown() override
    {
        AccData.User = savedAccount_;
        // The lambda holds this and must not outlive the fixture.
        SetClockSource({});
        StoreFixture::TearDown();
    }

    static TUserVK User(int64_t id, const QString &first, const QString &last, uint8_t friendStatus,
                        const QString &photo = QString())
    {
        TUserVK u;
        u.Id = id;
        u.FirstName = first;
        u.LastName = last;
        u.FriendStatus = friendStatus;
        u.Photo = photo;
        return u;
    }

    static TChatVK Chat(int64_t id, const QString &title, const QString &photo = QString(),
                        TChatUsersVK members = {})
    {
        TChatVK c;
        c.ChatId = id;
        c.AdminId = 7;
        c.Flags = 1;
        c.Title = title;
        c.Photo = photo;
        c.Users = std::move(members);
        return c;
    }

    static int64_t ChatPeer(int64_t chatId) { return ChatPeerBase + chatId; }

    // Stores the record as it stands.
    void Put(TUserVK user) { ASSERT_TRUE(base->SetUser(user.Id, user, false)); }
    // Works on a copy, so fields the store fills in do not reach the caller.
    void Put(TChatVK chat) { ASSERT_TRUE(base->SetChat(chat.ChatId, chat)); }

    int64_t now = 1700000000;
    FakeStoreRequests fake;

private:
    TUserVK savedAccount_;
};
