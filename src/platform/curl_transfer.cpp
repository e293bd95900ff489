/*
 * Runs one HTTP or HTTPS request on the calling thread through libcurl and collects the answer.
 * Perform turns the request into options of an easy handle, drives it with a multi handle until it
 * ends, then reads the outcome back. Meanwhile libcurl calls the On... functions, which reach the
 * request, the response and the abort flag through one TransferState. Abort may come from another
 * thread: it raises the flag and wakes the poll, and mutex_ guards the multi handle that both use.
 */
#include "platform/curl_transfer.h"

#include "platform/curl_library.h"
#include "platform/curl_share.h"
#include "platform/tls_check.h"

#include <cstring>
#include <sys/socket.h>

namespace
{

// Lives on the stack of Perform and is the user pointer of the callbacks, so it must outlast the
// easy handle. It owns nothing its pointers name.
struct TransferState {
    const CurlApi *Curl = nullptr;
    const CurlRequest *Request = nullptr;
    CurlResponse *Response = nullptr;
    const std::atomic<bool> *Aborted = nullptr;
    bool Overflow = false;
    CURL *Easy = nullptr;
    // The redirect target that MayFollow refused.
    QString RefusedUrl;
};

size_t OnWrite(char *data, size_t size, size_t count, void *userdata)
{
    auto *state = static_cast<TransferState *>(userdata);
    const size_t bytes = size * count;
    QByteArray &body = state->Response->Body;
    // The limit itself is still allowed: with a maximum of 100 and 90 bytes held, 10 more fit and
    // 11 do not. Returning 0 makes libcurl fail with a write error, which Perform tells from
    // others by Overflow.
    if (int64_t(body.size()) + int64_t(bytes) > state->Request->MaxBodySize) {
        state->Overflow = true;
        return 0;
    }
    body.append(data, qsizetype(bytes));
    return bytes;
}

size_t OnHeader(char *data, size_t size, size_t count, void *userdata)
{
    auto *state = static_cast<TransferState *>(userdata);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(bytes)).trimmed();
    // Each answer, including those of redirects, begins with its status line; the last wins.
    if (line.startsWith("HTTP/")) {
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is "Not Found". A
        // line that ends after the code clears the reason of an earlier answer.
        const qsizetype codeAt = line.indexOf(' ');
        const qsizetype reasonAt = codeAt < 0 ? -1 : line.indexOf(' ', codeAt + 1);
        state->Response->Reason = reasonAt < 0 ? QByteArray() : line.mid(reasonAt + 1);
    }
    return bytes;
}

size_t OnRead(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *state = static_cast<TransferState *>(userdata);
    // A result of 0 tells libcurl that the body has ended; a negative one stops the transfer.
    const int64_t read = state->Request->ReadBody(buffer, int64_t(size * count));
    if (read < 0)
        return CURL_READFUNC_ABORT;
    return size_t(read);
}

int OnSeek(void *userdata, curl_off_t offset, int origin)
{
    auto *state = static_cast<TransferState *>(userdata);
    // libcurl rewinds the body when it must send it again. CANTSEEK lets it look for another way,
    // whereas FAIL ends the transfer.
    if (origin != SEEK_SET || !state->Request->SeekBody)
        return CURL_SEEKFUNC_CANTSEEK;
    return state->Request->SeekBody(int64_t(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int OnProgress(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto *state = static_cast<TransferState *>(userdata);
    // A result other than 0 makes libcurl end the transfer as aborted. OnSent receives the running
    // total, not the increase, and may see the same total again.
    if (*state->Aborted)
        return 1;
    if (state->Request->OnSent && uploaded > 0)
        state->Request->OnSent(int64_t(uploaded));
    return 0;
}

QByteArray HostOfUrl(const CurlApi &curl, const char *url)
{
    QByteArray host;
    // The text stays null when the address cannot be parsed, and the host is then empty. Both
    // release functions accept null, so one path serves success and failure.
    CURLU *parts = curl.Url();
    char *text = nullptr;
    if (parts && url && curl.UrlSet(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl.UrlGet(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK)
        host = text;
    curl.Free(text);
    curl.UrlCleanup(parts);
    return host;
}

// Whether the transfer may go where it is about to go: the first address always, a redirect's
// only when MayFollow accepts it. The effective address is the one being followed.
bool MayGoOn(TransferState *state)
{
    long redirects = 0;
    state->Curl->EasyGetinfo(state->Easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects == 0)
        return true;
    char *url = nullptr;
    state->Curl->EasyGetinfo(state->Easy, CURLINFO_EFFECTIVE_URL, &url);
    const QString target = QString::fromUtf8(url ? url : "");
    if (state->Request->MayFollow(target))
        return true;
    // The refusal makes the transfer fail; Perform later recognises it by this address and reports
    // the redirect as the answer.
    state->RefusedUrl = target;
    return false;
}

// Before a new connection is opened: a refused address is never even connected to.
curl_socket_t OnOpenSocket(void *userdata, curlsocktype, curl_sockaddr *address)
{
    // MayGoOn calls MayFollow without testing it, so this callback is installed only for a request
    // that has one.
    if (!MayGoOn(static_cast<TransferState *>(userdata)))
        return CURL_SOCKET_BAD;
    return socket(address->family, address->socktype, address->protocol);
}

// Before each request goes out, also over a connection kept from an earlier one.
int OnPrerequest(void *userdata, char *, char *, int, int)
{
    auto *state = static_cast<TransferState *>(userdata);
    if (state->Request->MayFollow && !MayGoOn(state))
        return CURL_PREREQFUNC_ABORT;
    // From here on the server may receive the request, whatever becomes of its answer.
    state->Response->RequestSent = true;
    return CURL_PREREQFUNC_OK;
}

CURLcode OnSslContext(CURL *easy, void *sslCtx, void *userdata)
{
    auto *state = static_cast<TransferState *>(userdata);
    // Called for each connection, after a redirect too: the current address is the one this
    // connection serves.
    char *url = nullptr;
    // An error returned here stops the connection before its TLS handshake.
    state->Curl->EasyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return state->Request->Tls->PrepareContext(static_cast<SSL_CTX *>(sslCtx),
                                               HostOfUrl(*state->Curl, url))
               ? CURLE_OK
               : CURLE_SSL_CONNECT_ERROR;
}

// set(option, value) sets an option of the transfer's handle.
void SetProxy(const auto &set, const CurlProxy &proxy)
{
    // An empty proxy also keeps the environment's proxy variables out.
    set(CURLOPT_NOPROXY, "");
    // No proxy is marked by -1 because CURLPROXY_HTTP is 0.
    long type = -1;
    switch (proxy.Type) {
    case CurlProxy::Http:
        type = CURLPROXY_HTTP;
        break;
    case CurlProxy::Socks4:
        type = CURLPROXY_SOCKS4;
        break;
    case CurlProxy::Socks4a:
        type = CURLPROXY_SOCKS4A;
        break;
    case CurlProxy::Socks5:
        // With this type, as with SOCKS4A, the proxy resolves the host name; with plain SOCKS4 it
        // is resolved locally.
        type = CURLPROXY_SOCKS5_HOSTNAME;
        break;
    case CurlProxy::None:
        break;
    }
    if (type < 0 || proxy.Host.isEmpty()) {
        set(CURLOPT_PROXY, "");
        return;
    }
    QByteArray host = proxy.Host.toUtf8();
    // An IPv6 address needs brackets, or its colons could be taken for the start of a port: "::1"
    // becomes "[::1]".
    if (host.contains(':') && !host.startsWith('['))
        host = '[' + host + ']';
    set(CURLOPT_PROXY, host.constData());
    set(CURLOPT_PROXYPORT, long(proxy.Port));
    set(CURLOPT_PROXYTYPE, type);
    // libcurl copies these strings, so the temporary byte arrays may go once each call returns.
    if (!proxy.User.isEmpty()) {
        set(CURLOPT_PROXYUSERNAME, proxy.User.toUtf8().constData());
        set(CURLOPT_PROXYPASSWORD, proxy.Pass.toUtf8().constData());
        if (proxy.Type == CurlProxy::Http)
            set(CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
}

curl_slist *ToList(const CurlApi &curl, const QList<QByteArray> &lines)
{
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        // A failed append returns null and leaves the list so far intact, so the head is replaced
        // only on success and can still be freed.
        curl_slist *next = curl.SlistAppend(list, line.constData());
        if (!next)
            break;
        list = next;
    }
    return list;
}

} // namespace

CurlTransfer::CurlTransfer() : CurlTransfer(CurlLibrary::Process()) {}

CurlTransfer::CurlTransfer(CurlLibrary &library) : library_(library) {}

CurlTransfer::~CurlTransfer() = default;

QString CurlTransfer::Describe(int32_t code)
{
    // Uses the library only if it is already loaded, so describing a code never opens it.
    // Otherwise the reason for the failed load, or the bare number, has to do.
    const CurlLibrary &library = CurlLibrary::Process();
    if (const CurlApi *curl = library.Loaded())
        return QString::fromUtf8(curl->EasyStrerror(static_cast<CURLcode>(code)));
    const QString error = library.Error();
    return error.isEmpty() ? QStringLiteral("libcurl error %1").arg(code) : error;
}

void CurlTransfer::Abort()
{
    std::lock_guard lock(mutex_);
    aborted_ = true;
    // A wake-up sent just before the poll begins still ends that poll. Loaded() is not null here,
    // as multi_ is set only after a successful Load.
    if (multi_)
        library_.Loaded()->MultiWakeup(multi_);
}

// Blocks until the transfer ends. The request must stay unchanged meanwhile, because libcurl and
// the callbacks read from it directly.
CurlResponse CurlTransfer::Perform(const CurlRequest &request)
{
    CurlResponse response;
    const CurlApi *loaded = library_.Load();
    if (!loaded) {
        response.Code = CURLE_FAILED_INIT;
        response.Error = library_.Error();
        return response;
    }
    const CurlApi &curl = *loaded;
    TransferState state;
    state.Curl = &curl;
    state.Request = &request;
    state.Response = &response;
    state.Aborted = &aborted_;

    CURL *easy = curl.EasyInit();
    CURLM *multi = curl.MultiInit();
    state.Easy = easy;
    if (!easy || !multi) {
        curl.EasyCleanup(easy);
        curl.MultiCleanup(multi);
        response.Code = CURLE_FAILED_INIT;
        response.Error = QString::fromUtf8(curl.EasyStrerror(CURLE_FAILED_INIT));
        return response;
    }
    // EasySetopt takes variable arguments and cannot convert them: a numeric option must be passed
    // as long, or as curl_off_t for the _LARGE ones. Hence the casts and the L suffixes below.
    const auto set = [&](CURLoption option, auto value) { curl.EasySetopt(easy, option, value); };
    // libcurl writes here until the easy handle is cleaned up, so the buffer must outlive it.
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.Url.toUtf8();

    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must not take a request that began encrypted onto a plain connection.
    const bool secure = request.Url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, long(request.MaxRedirects));
    set(CURLOPT_PREREQFUNCTION, &OnPrerequest);
    set(CURLOPT_PREREQDATA, &state);
    if (request.MayFollow) {
        set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
        set(CURLOPT_OPENSOCKETDATA, &state);
    }
    set(CURLOPT_CONNECTTIMEOUT, long(request.ConnectTimeoutSec));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, long(request.StallTimeoutSec));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_USERAGENT, request.UserAgent.constData());
    set(CURLOPT_WRITEFUNCTION, &OnWrite);
    set(CURLOPT_WRITEDATA, &state);
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, &state);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &state);

    QList<QByteArray> headerLines = request.Headers;
    // Sends the body at once instead of waiting for a "100 Continue".
    headerLines.append("Expect:");
    curl_slist *headers = ToList(curl, headerLines);
    set(CURLOPT_HTTPHEADER, headers);

    if (request.Post) {
        set(CURLOPT_POST, 1L);
        // A streamed body states its length in BodySize and is fetched through OnRead. A body in
        // memory is not copied by libcurl; its explicit size lets it contain zero bytes.
        if (request.ReadBody) {
            set(CURLOPT_READFUNCTION, &OnRead);
            set(CURLOPT_READDATA, &state);
            set(CURLOPT_SEEKFUNCTION, &OnSeek);
            set(CURLOPT_SEEKDATA, &state);
            set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.BodySize));
        } else {
            set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
            set(CURLOPT_POSTFIELDS, request.Body.constData());
        }
    }

    SetProxy(set, request.Proxy);
    curl_slist *connectTo = nullptr;
    if (!request.ConnectTo.isEmpty()) {
        QList<QByteArray> lines;
        for (const QString &line : request.ConnectTo)
            lines.append(line.toUtf8());
        connectTo = ToList(curl, lines);
        set(CURLOPT_CONNECT_TO, connectTo);
    }
    if (request.Share) {
        // Without a share the transfer still runs, only with no sessions or host names in common
        // with others.
        if (CURLSH *share = request.Share->handle())
            set(CURLOPT_SHARE, share);
    }

    // Certificates are judged by our own check against our own roots; the library neither
    // loads the system's store nor decides by itself.
    set(CURLOPT_CAINFO, static_cast<char *>(nullptr));
    set(CURLOPT_CAPATH, static_cast<char *>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
    // Without a certificate check only plain HTTP remains: this replaces the protocols set above,
    // so an https address or redirect fails.
    if (request.Tls) {
        set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        set(CURLOPT_SSL_CTX_DATA, &state);
    } else {
        set(CURLOPT_PROTOCOLS_STR, "http");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http");
    }

    if (request.Cookies) {
        set(CURLOPT_COOKIEFILE, "");
        for (const QByteArray &line : request.CookieLines)
            set(CURLOPT_COOKIELIST, line.constData());
    }

    CURLcode result = CURLE_OK;
    {
        // The handle is published before the flag is tested. An Abort that came earlier is seen by
        // the test, and a later one finds the handle to wake.
        std::lock_guard lock(mutex_);
        multi_ = multi;
    }
    if (aborted_) {
        result = CURLE_ABORTED_BY_CALLBACK;
    } else {
        curl.MultiAddHandle(multi, easy);
        int running = 1;
        bool done = false;
        while (!done) {
            if (curl.MultiPerform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            // The result must be taken before the easy handle is removed, since its message does
            // not survive that.
            while (CURLMsg *message = curl.MultiInfoRead(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0)
                break;
            if (aborted_) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Waits at most a second, less when a socket is ready or Abort wakes it; the next
            // round runs the transfer and looks at the flag again.
            curl.MultiPoll(multi, nullptr, 0, 1000, nullptr);
        }
        curl.MultiRemoveHandle(multi, easy);
    }
    {
        // Withdrawn before the clean-up below, so Abort either wakes a live handle or finds null.
        std::lock_guard lock(mutex_);
        multi_ = nullptr;
    }
    // An abort wins even over a transfer that had just finished.
    if (aborted_)
        result = CURLE_ABORTED_BY_CALLBACK;
    // A refused redirect is the answer: its status stands, and its target is reported.
    const bool refused = !aborted_ && !state.RefusedUrl.isEmpty();
    // For a refused 302, for example, the caller gets CURLE_OK, status 302 and the refused address
    // as FinalUrl.
    if (refused)
        result = CURLE_OK;
    if (state.Overflow && result == CURLE_WRITE_ERROR)
        result = CURLE_FILESIZE_EXCEEDED;

    response.Code = result;
    // The buffer holds the more exact message. For an abort or an oversized body it could speak of
    // a failed callback or write instead, so those two use the general text of their code.
    if (result != CURLE_OK)
        response.Error =
            errorText[0] && result != CURLE_ABORTED_BY_CALLBACK && result != CURLE_FILESIZE_EXCEEDED
                ? QString::fromUtf8(errorText)
                : QString::fromUtf8(curl.EasyStrerror(result));
    // The status stays 0 when no answer arrived. Strings that EasyGetinfo returns belong to the
    // handle and are copied before it is cleaned up.
    long status = 0;
    curl.EasyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.Status = int32_t(status);
    long connectStatus = 0;
    curl.EasyGetinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    response.ConnectStatus = int32_t(connectStatus);
    char *contentType = nullptr;
    if (curl.EasyGetinfo(easy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.ContentType = contentType;
    char *finalUrl = nullptr;
    if (refused)
        response.FinalUrl = state.RefusedUrl;
    else if (curl.EasyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
        response.FinalUrl = QString::fromUtf8(finalUrl);
    long redirects = 0;
    curl.EasyGetinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    response.Redirects = int32_t(redirects);
    if (request.Cookies) {
        curl_slist *cookies = nullptr;
        // This list holds every cookie the handle knows at the end, those it was given as well as
        // new ones. Unlike the strings above, it belongs to the caller and must be freed.
        if (curl.EasyGetinfo(easy, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
            for (curl_slist *item = cookies; item; item = item->next)
                response.CookieLines.append(QByteArray(item->data));
        }
        curl.SlistFreeAll(cookies);
    }

    // The two lists go last, because the easy handle keeps pointers to them rather than copies.
    curl.EasyCleanup(easy);
    curl.MultiCleanup(multi);
    curl.SlistFreeAll(headers);
    curl.SlistFreeAll(connectTo);
    return response;
}
