#pragma once

#include "foundation/message_ops.h"
#include "foundation/service_records.h"

#include <cstdint>

// Reading rows tells the rest of the client what it met: the peer caches get every user and chat
// row read, and the exchanger collects what the display still lacks (authors, names in a case,
// pictures, video details) to fetch it in batches. The store only knows these two faces of them.

class TStoreFetchQueue : public TMsgMediaQueue
{
public:
    virtual void AddUserRequest(int64_t userId) = 0;
    virtual void AddNameRequest(int64_t userId, int32_t nameCase) = 0;
};

class TStorePeerCaches
{
public:
    virtual ~TStorePeerCaches() = default;
    // Keeps the online, application and typing state of a cached user.
    virtual void PutUser(const TUserVK &user) = 0;
    virtual void PutChat(const TChatVK &chat, bool overwrite) = 0;
};
