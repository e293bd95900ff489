#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <mutex>

// The functions of libcurl that the transfers call, found in the library when it is opened.
struct CurlApi {
    decltype(&curl_global_init) GlobalInit = nullptr;
    decltype(&curl_version_info) VersionInfo = nullptr;
    decltype(&curl_free) Free = nullptr;
    decltype(&curl_easy_init) EasyInit = nullptr;
    decltype(&curl_easy_setopt) EasySetopt = nullptr;
    decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&curl_multi_init) MultiInit = nullptr;
    decltype(&curl_multi_add_handle) MultiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) MultiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) MultiPerform = nullptr;
    decltype(&curl_multi_info_read) MultiInfoRead = nullptr;
    decltype(&curl_multi_poll) MultiPoll = nullptr;
    decltype(&curl_multi_wakeup) MultiWakeup = nullptr;
    decltype(&curl_multi_cleanup) MultiCleanup = nullptr;
    decltype(&curl_share_init) ShareInit = nullptr;
    decltype(&curl_share_setopt) ShareSetopt = nullptr;
    decltype(&curl_share_cleanup) ShareCleanup = nullptr;
    decltype(&curl_slist_append) SlistAppend = nullptr;
    decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
    decltype(&curl_url) Url = nullptr;
    decltype(&curl_url_set) UrlSet = nullptr;
    decltype(&curl_url_get) UrlGet = nullptr;
    decltype(&curl_url_cleanup) UrlCleanup = nullptr;
};

// libcurl, opened the first time a transfer needs it instead of by the loader at exec: with the
// thirty-odd libraries it pulls in (HTTP/2, IDN, LDAP, SSH, Kerberos...) it would be mapped and
// relocated before the first window, and many starts never reach the network before the user
// signs in. The transfers' threads open it; the window's thread never does.
class CurlLibrary
{
public:
    explicit CurlLibrary(QByteArray fileName);
    CurlLibrary(const CurlLibrary &) = delete;
    CurlLibrary &operator=(const CurlLibrary &) = delete;

    // Opens and initialises the library on the first call, from any thread; null when it is
    // missing, lacks a function or cannot serve the program's transfers (Error says why).
    const CurlApi *Load();
    // The functions when an earlier Load succeeded, null otherwise; never opens anything.
    const CurlApi *Loaded() const;
    // Why Load failed; empty while it has not.
    QString Error() const;

    // The program's libcurl ("libcurl.so.4").
    static CurlLibrary &Process();

private:
    enum State { NotTried, Ready, Failed };

    bool Open();

    const QByteArray fileName_;
    std::once_flag once_;
    std::atomic<State> state_{NotTried};
    CurlApi api_;
    QString error_;
};
