#pragma once

#include "peer_store_fixture.h"

#include <vector>

// The peer store with quick ways to put message rows in place and read back what a list holds.
class MessageStoreFixture : public PeerStoreFixture
{
protected:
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

    using PeerStoreFixture::Put;
    // Stores the message as it stands in the table of kind.
    void Put(TMessageVK m, uint8_t kind = 0) { ASSERT_TRUE(base->SaveMessage(m.Id, m, kind)); }

    int64_t flagsOf(int64_t msgId, const QString &table = "messages")
    {
        return scalar(QString("SELECT flags FROM %1 WHERE msg_id=%2;").arg(table).arg(msgId));
    }

    static std::vector<int64_t> Ids(const TBaseSQL::TMsgList &list)
    {
        std::vector<int64_t> ids;
        for (const TMessageVK &m : list)
            ids.push_back(m.Id);
        return ids;
    }

    static std::vector<int64_t> Peers(const TBaseSQL::TDialogList &list)
    {
        std::vector<int64_t> peers;
        for (const TDialogVK &d : list)
            peers.push_back(d.PeerId);
        return peers;
    }
};
