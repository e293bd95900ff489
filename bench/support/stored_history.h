#pragma once

#include "foundation/message_records.h"
#include "store/base_sql.h"

#include <QString>

#include <cstdint>

// A profile's history as a start finds it: `peers` users, each with a conversation, and
// `messages` messages spread over them half a minute apart, every third one outgoing, with the
// conversations' latest messages made. Written into the open transaction of `base`.
inline void StoreHistory(TBaseSQL &base, int messages, int peers)
{
    for (int k = 0; k < peers; ++k) {
        TUserVK user;
        user.Id = 1000 + k;
        user.FirstName = QStringLiteral("First") + QString::number(k);
        user.LastName = QStringLiteral("Last") + QString::number(k);
        base.SetUser(user.Id, user, false);
    }
    for (int i = 1; i <= messages; ++i) {
        TMessageVK m;
        m.Id = i;
        m.UserId = 1000 + i % peers;
        m.Date = 1600000000 + int64_t(i) * 30;
        m.Flags = i % 3 == 0 ? uint32_t(kMsgOutgoing) : 0u;
        m.Body = QStringLiteral("Message %1: see you at the usual place at %2 o'clock")
                     .arg(i)
                     .arg(10 + i % 12);
        base.SaveMessage(m.Id, m);
    }
    base.RebuildLatest();
}
