#pragma once

#include "foundation/message_records.h"
#include "store/base_sql.h"

#include <QString>

#include <cstdint>

// A conversation with a user of `count` messages, ids 1 to count a minute apart, every third one
// outgoing, written into the open store in one transaction.
inline void StoreConversation(int64_t peer, int64_t count)
{
    BaseSQL->StartTransaction();
    for (int64_t id = 1; id <= count; ++id) {
        TMessageVK msg;
        msg.Id = id;
        msg.UserId = peer;
        msg.Date = 1600000000 + id * 60;
        msg.Flags = (id % 3 == 0) ? uint32_t(kMsgOutgoing) : 0u;
        msg.Body = QStringLiteral("Message %1: see you at the usual place at %2 o'clock")
                       .arg(id)
                       .arg(10 + id % 12);
        BaseSQL->SaveMessage(id, msg);
    }
    BaseSQL->Commit();
}
