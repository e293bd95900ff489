#pragma once

#include "fake_store_requests.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "store_fixture.h"

// An opened store reporting to a fake cache and queue, signed in as user kSelf, with a clock the
// test sets and quick ways to put message rows in place.
class MessageStoreFixture : public StoreFixture
{
protected:
    static constexpr int64_t kSelf = 1;

    void SetUp() override
    {
        StoreFixture::SetUp();
        SetClockSource([this] { return now * 1000; });
        savedAccount_ = AccData.User;
        AccData.User = TUserVK();
        AccData.User.Id = kSelf;
        AccData.User.FirstName = "Me";
        AccData.User.LastName = "Myself";
        ASSERT_TRUE(reopen());
        base->PeerCaches = &fake;
        base->FetchQueue = &fake;
    }

    void TearDown() override
    {
        AccData.User = savedAccount_;
        SetClockSource({});
        StoreFixture::TearDown();
    }

    static TMessageVK Msg(int64_t id, int64_t userId, int64_t date, uint32_t flags,
                          const QString &body = QString(), int64_t chatId = 0)
    {
        TMessageVK m;
        m.Id = id;
        m.UserId = userId;
        m.ChatId = chatId;
        m.Date = date;
        m.Flags = flags;
        m.Body = body;
        return m;
    }

    // Stores the message as it stands in the table of kind.
    void Put(TMessageVK m, uint8_t kind = 0) { ASSERT_TRUE(base->SaveMessage(m.Id, m, kind)); }

    void PutUser(int64_t id, const QString &first, const QString &last)
    {
        ASSERT_TRUE(base->Connection.exec(
            QString("INSERT INTO users (user_id, first_name, last_name) VALUES (%1, '%2', '%3');")
                .arg(id)
                .arg(first, last)));
    }

    void PutChatTitle(int64_t chatId, const QString &title)
    {
        ASSERT_TRUE(base->Connection.exec(
            QString("INSERT INTO chats (chat_id, admin_id, flags, title) VALUES (%1, 7, 0, '%2');")
                .arg(chatId)
                .arg(title)));
    }

    int64_t flagsOf(int64_t msgId, const QString &table = "messages")
    {
        return scalar(QString("SELECT flags FROM %1 WHERE msg_id=%2;").arg(table).arg(msgId));
    }

    int64_t now = 1700000000;
    FakeStoreRequests fake;

private:
    TUserVK savedAccount_;
};
