#pragma once

#include "foundation/message_records.h"
#include "store/base_sql.h"

#include <QString>

#include <cstdint>

// A first sync as the answer parser saves it: 500 conversations, one history answer of 100
// messages each, every answer in a transaction of its own.
constexpr int kSyncConversations = 500;
constexpr int kSyncPerConversation = 100;

// Saves and commits the answer of `conversation`, its messages numbered on from `lastId`.
inline void SaveSyncAnswer(TBaseSQL &base, int conversation, int64_t &lastId)
{
    base.StartTransaction();
    for (int m = 0; m < kSyncPerConversation; ++m) {
        TMessageVK msg;
        msg.Id = ++lastId;
        msg.UserId = 1000 + conversation;
        msg.Date = 1500000000 + conversation * kSyncPerConversation + m;
        msg.Flags = m % 3 == 0 ? uint32_t(kMsgOutgoing) : 0u;
        msg.Body = QString("Message %1 of conversation %2: see you at the usual place")
                       .arg(m)
                       .arg(conversation);
        base.SaveMessage(msg.Id, msg);
    }
    base.Commit();
}
