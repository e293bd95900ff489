#include "platform/curl_library.h"

#include "platform/late_library.h"

namespace
{

// The redirect and protocol limits are set by name (CURLOPT_PROTOCOLS_STR), which older
// libraries ignore: their transfers could be redirected onto plain connections.
constexpr unsigned kOldestVersion = 0x075500;

// The certificate check works on the library's OpenSSL context: a library on another TLS stack
// would never call it and accept every server.
constexpr char kTlsStack[] = "OpenSSL/3";

} // namespace

// libcurl brings GnuTLS along for its rtmp support, which our https-only transfers never use.
// GnuTLS starts itself when it is loaded (0.8 MB resident and the system's priority file read)
// unless the program answers this hook with 1. A user of GnuTLS still starts it explicitly with
// gnutls_global_init; the program exports the hook so that the library finds it.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip()
{
    return 1;
}

CurlLibrary::CurlLibrary(QByteArray fileName) : fileName_(std::move(fileName)) {}

CurlLibrary &CurlLibrary::Process()
{
    // Never destroyed: shares and transfers ending late at exit still find it.
    static CurlLibrary *library = new CurlLibrary("libcurl.so.4");
    return *library;
}

const CurlApi *CurlLibrary::Load()
{
    std::call_once(once_, [this] { state_ = Open() ? Ready : Failed; });
    return Loaded();
}

const CurlApi *CurlLibrary::Loaded() const
{
    return state_ == Ready ? &api_ : nullptr;
}

QString CurlLibrary::Error() const
{
    return state_ == Failed ? error_ : QString();
}

bool CurlLibrary::Open()
{
    const QString name = QString::fromLocal8Bit(fileName_);
    // The library stays open once it serves: the handles and the state it keeps live as long as
    // the process.
    LateLibrary library(fileName_);
    library.Find(api_.GlobalInit, "curl_global_init");
    library.Find(api_.VersionInfo, "curl_version_info");
    library.Find(api_.Free, "curl_free");
    library.Find(api_.EasyInit, "curl_easy_init");
    library.Find(api_.EasySetopt, "curl_easy_setopt");
    library.Find(api_.EasyGetinfo, "curl_easy_getinfo");
    library.Find(api_.EasyStrerror, "curl_easy_strerror");
    library.Find(api_.EasyCleanup, "curl_easy_cleanup");
    library.Find(api_.MultiInit, "curl_multi_init");
    library.Find(api_.MultiAddHandle, "curl_multi_add_handle");
    library.Find(api_.MultiRemoveHandle, "curl_multi_remove_handle");
    library.Find(api_.MultiPerform, "curl_multi_perform");
    library.Find(api_.MultiInfoRead, "curl_multi_info_read");
    library.Find(api_.MultiPoll, "curl_multi_poll");
    library.Find(api_.MultiWakeup, "curl_multi_wakeup");
    library.Find(api_.MultiCleanup, "curl_multi_cleanup");
    library.Find(api_.ShareInit, "curl_share_init");
    library.Find(api_.ShareSetopt, "curl_share_setopt");
    library.Find(api_.ShareCleanup, "curl_share_cleanup");
    library.Find(api_.SlistAppend, "curl_slist_append");
    library.Find(api_.SlistFreeAll, "curl_slist_free_all");
    library.Find(api_.Url, "curl_url");
    library.Find(api_.UrlSet, "curl_url_set");
    library.Find(api_.UrlGet, "curl_url_get");
    library.Find(api_.UrlCleanup, "curl_url_cleanup");
    error_ = library.Error();
    if (error_.isEmpty()) {
        const curl_version_info_data *info = api_.VersionInfo(CURLVERSION_NOW);
        const QByteArray tls = info && info->ssl_version ? info->ssl_version : "no TLS";
        if (!info || info->version_num < kOldestVersion)
            error_ = QStringLiteral("%1 is libcurl %2, older than 7.85.0")
                         .arg(name, QLatin1String(info ? info->version : "of unknown version"));
        else if (!tls.startsWith(kTlsStack))
            error_ = QStringLiteral("%1 uses %2, not %3")
                         .arg(name, QLatin1String(tls), QLatin1String(kTlsStack));
    }
    if (error_.isEmpty()) {
        const CURLcode init = api_.GlobalInit(CURL_GLOBAL_DEFAULT);
        if (init != CURLE_OK)
            error_ = QStringLiteral("%1 did not initialise: %2")
                         .arg(name, QString::fromUtf8(api_.EasyStrerror(init)));
    }
    if (error_.isEmpty()) {
        library.Keep();
        return true;
    }
    // A library that cannot be used is given back; none of its functions is kept.
    api_ = CurlApi();
    return false;
}
