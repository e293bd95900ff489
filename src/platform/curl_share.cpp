#include "platform/curl_share.h"

#include <curl/curl.h>

namespace
{

std::mutex &SlotLock(void *userptr, curl_lock_data data)
{
    auto *locks = static_cast<std::mutex *>(userptr);
    return locks[static_cast<int>(data) % 8];
}

void LockShare(CURL *, curl_lock_data data, curl_lock_access, void *userptr)
{
    SlotLock(userptr, data).lock();
}

void UnlockShare(CURL *, curl_lock_data data, void *userptr)
{
    SlotLock(userptr, data).unlock();
}

} // namespace

void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlShare::CurlShare()
{
    static_assert(CURL_LOCK_DATA_LAST <= kLockSlots);
    CurlGlobalInit();
    share_ = curl_share_init();
    if (!share_)
        return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void *>(locks_));
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlShare::~CurlShare()
{
    if (share_)
        curl_share_cleanup(share_);
}
