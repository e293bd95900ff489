#pragma once

#include <mutex>

typedef void CURLSH;

// What the transfers of the program share: cached TLS sessions and resolved host names. Never
// cookies: those belong to the sign-in requests alone. To forget every session a new share takes
// over; transfers under way keep theirs until they end, so hold it by shared_ptr.
class CurlShare
{
public:
    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    CURLSH *handle() const { return share_; }

private:
    static constexpr int kLockSlots = 8;

    CURLSH *share_;
    std::mutex locks_[kLockSlots];
};

// Initialises the library once per process; every user of curl calls it first.
void CurlGlobalInit();
