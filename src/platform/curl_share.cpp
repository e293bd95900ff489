/*
 * Creates one libcurl share on first use and gives libcurl the locks it needs to use it from
 * several threads. The attempt is made once, so after a failure handle() keeps returning null.
 */
#include "platform/curl_share.h"

#include "platform/curl_library.h"

namespace
{

std::mutex &SlotLock(void *userptr, curl_lock_data data)
{
    // The user pointer is the share's locks_ array. The static_assert in the constructor ensures
    // that each kind of data has a mutex of its own, so the remainder never joins two kinds.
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

CurlShare::CurlShare() : CurlShare(CurlLibrary::Process()) {}

CurlShare::CurlShare(CurlLibrary &library) : library_(library)
{
    static_assert(CURL_LOCK_DATA_LAST <= kLockSlots);
}

CurlShare::~CurlShare()
{
    // A share exists only where the library was loaded.
    if (share_)
        library_.Loaded()->ShareCleanup(share_);
}

CURLSH *CurlShare::handle()
{
    std::call_once(made_, [this] {
        const CurlApi *curl = library_.Load();
        if (!curl)
            return;
        share_ = curl->ShareInit();
        if (!share_)
            return;
        curl->ShareSetopt(share_, CURLSHOPT_LOCKFUNC, &LockShare);
        curl->ShareSetopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
        curl->ShareSetopt(share_, CURLSHOPT_USERDATA, static_cast<void *>(locks_));
        curl->ShareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl->ShareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    });
    return share_;
}
