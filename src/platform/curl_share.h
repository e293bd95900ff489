#pragma once

#include <mutex>

class CurlLibrary;
typedef void CURLSH;

// What the transfers of the program share: cached TLS sessions and resolved host names. Never
// cookies: those belong to the sign-in requests alone. To forget every session a new share takes
// over; transfers under way keep theirs until they end, so hold it by shared_ptr.
class CurlShare
{
public:
    // On the program's libcurl, or on another for tests.
    CurlShare();
    explicit CurlShare(CurlLibrary &library);
    ~CurlShare();
    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    // Made by the first transfer that asks, on its thread, so that the share costs the start
    // nothing; null when the library cannot be used.
    CURLSH *handle();

private:
    static constexpr int kLockSlots = 8;

    CurlLibrary &library_;
    std::once_flag made_;
    CURLSH *share_ = nullptr;
    std::mutex locks_[kLockSlots];
};
