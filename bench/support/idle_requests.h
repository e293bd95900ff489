#pragma once

#include "store/store_requests.h"

// Takes every request of the store and does nothing with it, like an exchanger with nothing to
// fetch.
class IdleRequests : public TStoreFetchQueue, public TStorePeerCaches
{
public:
    bool IsPreviewCached(const QString &) const override { return true; }
    void AddPreview(int64_t, int64_t, const QString &, bool) override {}
    void AddVideoRequest(int64_t, int64_t, int64_t, const QString &) override {}
    void AddUserRequest(int64_t) override {}
    void AddNameRequest(int64_t, int32_t) override {}
    void PutUser(const TUserVK &) override {}
    void PutChat(const TChatVK &, bool) override {}
};
