#include "client/https_man.h"

#include "foundation/log.h"
#include "foundation/text_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"

#include <algorithm>
#include <exception>

THttpsMan *HttpsMan = nullptr;

namespace
{

const QString kApiEndpoint = QStringLiteral("https://api.vk.com/method/");
const QString kApiVersion = QStringLiteral("5.62");
constexpr uint16_t kLongPollMode = 234;
// Calls that only read what the service holds. A read made before the session is ready can
// wait for it unseen; a call that changes something there (a message sent, an attachment's
// upload, a mark) is what the user waits on, and must go out and fail where he sees it. The
// session's own start (execute.getAccInfo, 200) reads too, but is what the others wait for.
bool readsOnly(int32_t methodId)
{
    switch (methodId) {
    case 100: // account.getCounters
    case 103: // account.getProfileInfo
    case 201: // execute.getDlgsMore
    case 202: // execute.getOnlineInfo
    case 205: // execute.getVerInfo
    case 207: // execute.getStickers
    case 208: // execute.getSilence
    case 300: // messages.getChat
    case 301: // users.get
    case 302: // groups.getById
    case 400: // messages.getLongPollServer
    case 401: // messages.getLongPollHistory
    case 402: // messages.getHistory
    case 403: // users.get
    case 404: // video.get of a stored message
    case 405: // messages.getById
    case 406: // messages.getHistory
    case 411: // messages.searchDialogs
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
    case 505: // users.get in a grammatical case
    case 600: // apps.get
    case 1300: // messages.getChat
    case 1301: // groups.getById
    case 1302: // users.get
        return true;
    default:
        return false;
    }
}

// Reads whose answers store messages beside those the long poll tells: the list's pages, the
// history pages, a conversation's check and a fetch.
bool readsMessages(int32_t methodId)
{
    return methodId == 201 || methodId == 402 || methodId == 405 || methodId == 406;
}

// Reads of the records of peers (users, communities, chats) and names, which the store takes as
// they come. Such a read asked again while its equal runs was asked because the record changed
// meanwhile, which the running one's answer may not hold yet: it is asked once more after that
// answer. Other reads keep their own order, as the catch-up its position.
bool readsRecords(int32_t methodId)
{
    switch (methodId) {
    case 300:
    case 301:
    case 302:
    case 403:
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
    case 505:
    case 1300:
    case 1301:
    case 1302:
        return true;
    default:
        return false;
    }
}

bool passesBody(TRequestKind kind)
{
    return kind == rkAuth || kind == rkMethod || kind == rkLongPoll || kind == rkUpload;
}

std::unique_ptr<TRequestInfo> newRequest(TRequestKind kind, uint8_t method, int32_t tag,
                                         const QString &url)
{
    auto req = std::make_unique<TRequestInfo>();
    req->Kind = kind;
    req->Method = method;
    req->Tag = tag;
    req->Url = url;
    return req;
}

} // namespace

THttpsMan::THttpsMan(std::unique_ptr<THttpsTransport> transport) : Transport(std::move(transport))
{
    Window = std::make_unique<MessageTarget>([this](AppMessage &message) {
        if (message.Msg == WM_REQUESTDONE && !Destroying)
            Completed(message.WParam, int32_t(message.LParam));
        return int64_t(0);
    });
    if (MultiTimers)
        TickTimer = MultiTimers->Add([this](TMultiTimers *) { Tick(); }, 1000);
    Threads.resize(kHttpsThreadCount);
    for (int32_t i = 0; i < kHttpsThreadCount; ++i) {
        Threads[i].Class = ThreadClassOfIndex(i);
        Threads[i].Thread = Transport->CreateWorker(i, Threads[i].Class, Window->handle());
    }
}

THttpsMan::~THttpsMan()
{
    Destroying = true;
    if (MultiTimers && TickTimer != 0)
        MultiTimers->Remove(TickTimer);
    // Each worker finishes or abandons its transfer here and frees the request it holds.
    Threads.clear();
    DropQueued();
    Transport.reset();
    Window.reset();
}

void THttpsMan::Start()
{
    Paused = false;
    if (MultiTimers && TickTimer != 0)
        MultiTimers->Enable(TickTimer, true);
    Dispatch();
}

bool THttpsMan::AddAuthRequest(int32_t tag, const QString &url, const QString &headers,
                               const QString &body)
{
    if (url.isEmpty())
        return false;
    auto req = newRequest(rkAuth, body.isEmpty() ? kHttpGet : kHttpPost, tag, url);
    req->Headers = headers;
    req->Params = body;
    // A sign-in post (the password, a code typed) asks for a token or spends a code: a second
    // copy could send the user another code or be refused for the code the first one used.
    req->Once = req->Method == kHttpPost;
    return Enqueue(std::move(req));
}

bool THttpsMan::AddMethodRequest(int32_t methodId, const QString &params, bool needToken,
                                 int64_t data1, int64_t data2, int32_t delayTicks)
{
    // An id outside the method table has no address to go to.
    const QString name = MethodNameById(methodId);
    if (methodId == 0 || name.isEmpty())
        return false;
    if (CallsWaitForSession && !VeltoWork.SessionReady && needToken && readsOnly(methodId)) {
        const TWaitingCall call{methodId, params, data1, data2, delayTicks};
        if (std::find(Waiting.begin(), Waiting.end(), call) != Waiting.end())
            return false;
        Waiting.push_back(call);
        return true;
    }
    auto req = newRequest(rkMethod, kHttpPost, methodId, kApiEndpoint + name);
    req->Once = MethodRepeat(methodId) == TRepeat::Once;
    req->Session = Session;
    req->CacheGeneration = CacheGeneration;
    req->Data1 = data1;
    req->Data2 = data2;
    req->Delay = delayTicks;
    req->Params = BuildMethodBody(params, needToken);
    return Enqueue(std::move(req));
}

bool THttpsMan::AddImageRequest(int32_t tag, int64_t data1, const QString &url, uint32_t flags,
                                int64_t data2)
{
    if (url.isEmpty())
        return false;
    auto req = newRequest(rkImage, kHttpGet, tag, url);
    req->Data1 = data1;
    req->Flags = flags;
    req->Data2 = data2;
    return Enqueue(std::move(req));
}

bool THttpsMan::AddLongPollRequest(const QString &server, const QString &key, int64_t ts,
                                   uint16_t wait)
{
    const QString url = QStringLiteral("https://") + server + QStringLiteral("?act=a_check&key=") +
                        key + QStringLiteral("&ts=") + QString::number(ts) +
                        QStringLiteral("&wait=") + QString::number(wait) +
                        QStringLiteral("&mode=") + QString::number(kLongPollMode) +
                        QStringLiteral("&version=1");
    auto req = newRequest(rkLongPoll, kHttpGet, 0, url);
    return Enqueue(std::move(req));
}

bool THttpsMan::HoldsRequests() const
{
    const auto isOther = [](const std::unique_ptr<TRequestInfo> &req) {
        return req->Kind != rkLongPoll;
    };
    return std::any_of(Queue.begin(), Queue.end(), isOther) ||
           std::any_of(Threads.begin(), Threads.end(), [](const TWorkerSlot &slot) {
               return slot.Busy && slot.Class != tcLongPoll;
           });
}

bool THttpsMan::ReadsMessagesOnTheirWay() const
{
    return std::any_of(Threads.begin(), Threads.end(), [this](const TWorkerSlot &slot) {
        return slot.Busy && slot.Method && readsMessages(slot.Tag) &&
               isCurrent(slot.Tag, slot.Session, slot.CacheGeneration);
    });
}

size_t THttpsMan::RunningCount() const
{
    return size_t(std::count_if(Threads.begin(), Threads.end(),
                                [](const TWorkerSlot &slot) { return slot.Busy; }));
}

bool THttpsMan::AddUploadRequest(int32_t uploadType, int64_t data1, int64_t data2,
                                 const QString &url, const QString &filePath, uint32_t flags)
{
    if (url.isEmpty())
        return false;
    auto req = newRequest(rkUpload, kHttpPost, uploadType, url);
    req->Session = Session;
    req->Data1 = data1;
    req->Data2 = data2;
    req->FilePath = filePath;
    req->Flags = flags;
    return Enqueue(std::move(req));
}

bool THttpsMan::AddFileRequest(int32_t tag, const QString &url, const QString &filePath)
{
    if (url.isEmpty())
        return false;
    auto req = newRequest(rkFile, kHttpGet, tag, url);
    req->FilePath = filePath;
    return Enqueue(std::move(req));
}

bool THttpsMan::Requeue(const TRequestInfo &req, int32_t delayTicks, bool countRetry)
{
    if (!MayRepeat(req))
        return false;
    auto copy = CloneRequest(req);
    copy->Delay = delayTicks;
    if (countRetry)
        ++copy->Retries;
    return Enqueue(std::move(copy));
}

std::unique_ptr<TRequestInfo> THttpsMan::CloneRequest(const TRequestInfo &req)
{
    auto copy = std::make_unique<TRequestInfo>(req);
    copy->ContentType.clear();
    copy->ErrorText.clear();
    copy->Flags &= ~uint32_t(rfFromCache);
    copy->DedupHash = 0;
    copy->Sent = false;
    return copy;
}

QString THttpsMan::BuildMethodBody(const QString &params, bool needToken) const
{
    QString body = params;
    if (needToken)
        body += UrlParam(QStringLiteral("access_token"), Options().AccessToken);
    body += UrlParam(QStringLiteral("v"), kApiVersion);
    body += UrlParam(QStringLiteral("https"), QStringLiteral("1"));
    if (!VeltoWork.ApiLang.isEmpty())
        body += UrlParam(QStringLiteral("lang"), VeltoWork.ApiLang);
    if (body.startsWith(QLatin1Char('&')) || body.startsWith(QLatin1Char('?')))
        body.remove(0, 1);
    return body;
}

void THttpsMan::DropQueued()
{
    DropQueuedIf([](const TRequestInfo &) { return true; });
}

void THttpsMan::DropViewCalls()
{
    DropQueuedIf(
        [](const TRequestInfo &req) { return req.Kind == rkMethod && IsViewCall(req.Tag); });
}

void THttpsMan::DropQueuedIf(const std::function<bool(const TRequestInfo &)> &drop)
{
    for (size_t i = Queue.size(); i-- > 0;) {
        const TRequestInfo &req = *Queue[i];
        if (!drop(req))
            continue;
        DedupList.Release(req);
        Queue.erase(Queue.begin() + qsizetype(i));
    }
}

void THttpsMan::EndSession()
{
    ++Session;
    Waiting.clear();
}

void THttpsMan::NewCacheGeneration()
{
    ++CacheGeneration;
    DropQueuedIf(
        [this](const TRequestInfo &req) { return req.Kind == rkMethod && !IsCurrent(req); });
    // Calls waiting for the session are reads asked for the store that is gone as well: made
    // when they go out, they would carry the new generation and fill the new store with
    // messages far below what it holds.
    Waiting.clear();
}

bool THttpsMan::IsCurrent(const TRequestInfo &req) const
{
    return isCurrent(req.Tag, req.Session, req.CacheGeneration);
}

bool THttpsMan::isCurrent(int32_t tag, uint64_t session, uint64_t generation) const
{
    return session == Session && (!readsOnly(tag) || generation == CacheGeneration);
}

void THttpsMan::SendWaiting()
{
    const std::vector<TWaitingCall> waiting = std::move(Waiting);
    Waiting.clear();
    for (const TWaitingCall &call : waiting)
        AddMethodRequest(call.MethodId, call.Params, true, call.Data1, call.Data2, call.Delay);
}

void THttpsMan::ClearCookies()
{
    Transport->ClearCookies();
}

void THttpsMan::SetCookie(const QString &cookieText, const QString &url)
{
    Transport->SetCookie(cookieText, url);
}

void THttpsMan::FlushSslSessions()
{
    Transport->FlushSslSessions();
}

void THttpsMan::Tick()
{
    if (Queue.empty() || Paused)
        return;
    if (TickDelays(Queue))
        Dispatch();
}

bool THttpsMan::Enqueue(std::unique_ptr<TRequestInfo> req)
{
    if (!req)
        return false;
    // A negative delay would never count down to 0 and keep its duplicate entry forever.
    if (req->Delay < 0)
        req->Delay = 0;
    if (!DedupList.Admit(*req, req->Kind == rkMethod && readsRecords(req->Tag)))
        return false;
    Queue.push_back(std::move(req));
    Dispatch();
    return true;
}

void THttpsMan::Dispatch()
{
    if (Queue.empty() || Paused || Destroying)
        return;
    for (;;) {
        TIdleClasses idle{};
        for (const TWorkerSlot &slot : Threads) {
            if (!slot.Busy)
                idle[slot.Class] = true;
        }
        const int32_t at = PickRequest(Queue, idle);
        if (at < 0)
            return;
        const int32_t worker = FindThread(*Queue[at]);
        if (worker < 0)
            return;
        std::unique_ptr<TRequestInfo> req = std::move(Queue[at]);
        Queue.erase(Queue.begin() + at);
        HandOver(worker, std::move(req));
    }
}

int32_t THttpsMan::FindThread(const TRequestInfo &req) const
{
    const TThreadClass wanted = ThreadClassFor(req);
    for (size_t i = 0; i < Threads.size(); ++i) {
        if (!Threads[i].Busy && Threads[i].Class == wanted)
            return int32_t(i);
    }
    return -1;
}

void THttpsMan::HandOver(int32_t index, std::unique_ptr<TRequestInfo> req)
{
    TWorkerSlot &slot = Threads[index];
    const THttpsOptions options = Options();
    THttpsJob job;
    job.Request = std::move(req);
    job.Logging = options.WriteLog;
    job.IgnoreSslErrors = VeltoWork.IgnoreSslErrors;
    job.Proxy = options.Proxy;
    DedupList.Running(*job.Request);
    slot.Method = job.Request->Kind == rkMethod;
    slot.Tag = job.Request->Tag;
    slot.Session = job.Request->Session;
    slot.CacheGeneration = job.Request->CacheGeneration;
    slot.Busy = true;
    slot.Thread->Run(std::move(job));
}

void THttpsMan::Completed(uint64_t index, int32_t code)
{
    if (index >= Threads.size())
        return;
    TWorkerSlot &slot = Threads[index];
    if (!slot.Busy || slot.Delivering)
        return;
    slot.Delivering = true;
    std::unique_ptr<TRequestInfo> req = slot.Thread->TakeRequest();
    if (req) {
        // Before the event, so that its handler may queue the same request again.
        const bool askedAgain = DedupList.Release(*req);
        try {
            Deliver(int32_t(index), *req, code);
        } catch (const std::exception &e) {
            WriteErrorLog(QStringLiteral("HttpsMan: completion handler failed: ") +
                          QString::fromLocal8Bit(e.what()));
        } catch (...) {
            WriteErrorLog(QStringLiteral("HttpsMan: completion handler failed"));
        }
        // After the event, so that the newer answer is the one that stays; a copy the handler
        // queued already asks it.
        if (askedAgain && !Destroying && IsCurrent(*req)) {
            auto again = CloneRequest(*req);
            again->Delay = 0;
            again->Retries = 0;
            Enqueue(std::move(again));
        }
    }
    slot.Thread->FreeBitmap();
    req.reset();
    slot.Delivering = false;
    slot.Busy = false;
    Dispatch();
}

void THttpsMan::Deliver(int32_t index, TRequestInfo &req, int32_t code)
{
    TWorkerSlot &slot = Threads[index];
    const THttpsError error{code, slot.Thread->SslInfo()};
    const QByteArray body = passesBody(req.Kind) ? slot.Thread->Body() : QByteArray();
    if (Options().WriteLog)
        LogResult(index, req, error, body);

    switch (req.Kind) {
    case rkAuth:
        if (OnAuth)
            OnAuth(this, req.Tag, body, error, req);
        break;
    case rkMethod:
        if (OnMethod)
            OnMethod(this, req.Tag, body, error, req, nullptr);
        break;
    case rkImage:
        if (slot.Class == tcCache && code == kHttpsNotInCache) {
            req.Flags &= ~uint32_t(rfCacheFirst);
            Requeue(req, 0, false);
        } else if (OnImage) {
            OnImage(this, req.Tag, error, req, slot.Thread->GetBitmap());
        }
        break;
    case rkLongPoll:
        if (OnLongPoll)
            OnLongPoll(this, body, error, req);
        break;
    case rkUpload:
        if (OnMethod)
            OnMethod(this, req.Tag, body, error, req, slot.Thread->GetBitmap());
        break;
    case rkFile:
        if (OnFile)
            OnFile(this, req.Tag, error, req);
        break;
    }
}

void THttpsMan::LogResult(int32_t index, const TRequestInfo &req, const THttpsError &error,
                          const QByteArray &body) const
{
    const QString n = QString::number(index);
    const int32_t code = error.Code;
    if (Threads[index].Class != tcCache) {
        QString chain = error.SslInfo.Chain;
        chain.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        WriteErrorLog(QStringLiteral("HT[R,") + n + QStringLiteral("]: ErrCode = ") +
                      QString::number(code) + QStringLiteral(" (") +
                      Transport->ErrorDescription(code) + QStringLiteral("), SslError: ") +
                      BoolText(error.SslInfo.SslError) + QStringLiteral(", SslBadHost: ") +
                      BoolText(error.SslInfo.SslBadHost) + QStringLiteral(", Chain: ") + chain);
    }
    // The log file is UTF-8, so the answer's bytes reach it unchanged.
    const QString text = QString::fromUtf8(body);
    const QString tag = QStringLiteral("[") + QString::number(req.Tag) + QStringLiteral("]");
    switch (req.Kind) {
    case rkAuth:
        if (code == 0 || code == 401)
            WriteErrorLog(QStringLiteral("Auth[R,") + n + QStringLiteral("]: ") + tag +
                          QStringLiteral(" Result: ") + MaskSecrets(text, true));
        break;
    case rkMethod:
        // Any method's error may name a sign-in check page.
        if (code == 0)
            WriteErrorLog(QStringLiteral("Method[R,") + n + QStringLiteral("]: [") +
                          MethodNameById(req.Tag) + QStringLiteral("] Result: ") +
                          MaskSecrets(text, true));
        break;
    case rkImage:
        if (code == 0)
            WriteErrorLog(QStringLiteral("Image[R,") + n + QStringLiteral("]: ") + tag +
                          QStringLiteral(" ID=") + QString::number(req.Data1) +
                          ((req.Flags & rfFromCache) ? QStringLiteral(" SKIPPED") : QString()) +
                          QStringLiteral(" url=") + MaskSecrets(req.Url, false));
        break;
    case rkLongPoll:
        if (code == 0)
            WriteErrorLog(QStringLiteral("LPoll[R,") + n + QStringLiteral("]: ") + text);
        break;
    case rkUpload:
        if (code == 0)
            WriteErrorLog(QStringLiteral("Upload[R,") + n + QStringLiteral("]: ") + tag +
                          QStringLiteral(" peerID=") + QString::number(req.Data1) +
                          QStringLiteral(" uniqID=") + QString::number(req.Data2) +
                          QStringLiteral(" Result: ") + MaskSecrets(text, true));
        break;
    case rkFile:
        if (code == 0)
            WriteErrorLog(QStringLiteral("File[R,") + n + QStringLiteral("]: ") + tag +
                          QStringLiteral(" FilePath=") + req.FilePath + QStringLiteral(" url=") +
                          MaskSecrets(req.Url, false));
        break;
    }
}

THttpsOptions THttpsMan::Options() const
{
    return ReadOptions ? ReadOptions() : THttpsOptions{};
}
