#pragma once

#include "client/https_transport.h"
#include "client/request_scheduler.h"
#include "platform/message_target.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Bitmap;
class THttpsMan;

// The options the manager reads: at every hand-over, and the token when an API call is queued.
struct THttpsOptions {
    bool WriteLog = false;
    QString AccessToken;
    TProxySettings Proxy;
};

// The request, the body and the bitmap are valid only during the call.
using TOnAuthEvent = std::function<void(THttpsMan *sender, int32_t tag, const QByteArray &body,
                                        const THttpsError &error, const TRequestInfo &req)>;
using TOnMethodEvent =
    std::function<void(THttpsMan *sender, int32_t tag, const QByteArray &body,
                       const THttpsError &error, const TRequestInfo &req, Bitmap *preview)>;
using TOnImageEvent = std::function<void(THttpsMan *sender, int32_t tag, const THttpsError &error,
                                         const TRequestInfo &req, Bitmap *bitmap)>;
using TOnLongPollEvent = std::function<void(THttpsMan *sender, const QByteArray &body,
                                            const THttpsError &error, const TRequestInfo &req)>;
using TOnFileEvent = std::function<void(THttpsMan *sender, int32_t tag, const THttpsError &error,
                                        const TRequestInfo &req)>;

// The one HTTPS request manager: queues requests, refuses duplicates, holds delayed ones back,
// hands each to a worker of its class and raises one event per completion. Main thread only.
// Requests are accepted from creation but none runs before Start.
class THttpsMan
{
public:
    explicit THttpsMan(std::unique_ptr<THttpsTransport> transport);
    ~THttpsMan();
    THttpsMan(const THttpsMan &) = delete;
    THttpsMan &operator=(const THttpsMan &) = delete;

    void Start();
    const THttpsTransport &GetTransport() const { return *Transport; }

    // Each returns false when the request was refused: nothing to send, or an equal request is
    // already queued or running.
    bool AddAuthRequest(int32_t tag, const QString &url, const QString &headers,
                        const QString &body);
    // params: the call's own pairs as UrlParam writes them.
    bool AddMethodRequest(int32_t methodId, const QString &params, bool needToken, int64_t data1,
                          int64_t data2, int32_t delayTicks);
    bool AddImageRequest(int32_t tag, int64_t data1, const QString &url, uint32_t flags,
                         int64_t data2);
    bool AddLongPollRequest(const QString &server, const QString &key, int64_t ts, uint16_t wait);
    bool AddUploadRequest(int32_t uploadType, int64_t data1, int64_t data2, const QString &url,
                          const QString &filePath, uint32_t flags);
    bool AddFileRequest(int32_t tag, const QString &url, const QString &filePath);
    // Queues a copy of a finished request; the handlers' way of retrying. Refused when MayRepeat
    // is false.
    bool Requeue(const TRequestInfo &req, int32_t delayTicks, bool countRetry);
    // False for a request that must not be made twice (TRequestInfo::Once) once it was sent: the
    // server may have carried it out, so its handler fails it where the user sees it instead.
    static bool MayRepeat(const TRequestInfo &req) { return !(req.Once && req.Sent); }

    // Every field copied except the answer's content type and error text, the cache mark and the
    // sent mark; a copy therefore goes to the final address that the first attempt reached.
    static std::unique_ptr<TRequestInfo> CloneRequest(const TRequestInfo &req);
    QString BuildMethodBody(const QString &params, bool needToken) const;

    // Removes every queued request, those waiting on the retry clock too. Running ones are not
    // touched.
    void DropQueued();
    // Removes the queued calls made for the conversation's view alone (IsViewCall), when the
    // view is cleared; every other request stays. Running ones are not touched.
    void DropViewCalls();
    // The signed-in session ended (a sign-out, another account). API calls and uploads are
    // stamped with the session they are made in (TRequestInfo::Session), so that the answers of
    // those still running can be told from the next session's. The calls waiting for a ready
    // session are forgotten: they were the ended session's.
    void EndSession();
    // The local cache was emptied: the reads made for it are forgotten as the calls of an ended
    // session are, those still queued dropped, and the answers of those on their way told apart
    // by IsCurrent.
    void NewCacheGeneration();
    // Whether the answer of an API call or upload still belongs: made in the present session
    // and, for a read that fills the cache, for the present cache. Every other answer is dropped
    // before it is read.
    bool IsCurrent(const TRequestInfo &req) const;
    // Set by the program: while no session is ready (VeltoWork.SessionReady), API calls that
    // only read and need the token wait here instead of going out, since they could only fail
    // and nothing would ask them again. The session's own start goes out regardless, as do
    // calls without the token and every call that changes something at the service: a message
    // sent or an attachment's upload step fails where the user sees it and can try again.
    // SendWaiting sends what waited once the session is ready, each call once and in the order
    // it came, with the token of then.
    bool CallsWaitForSession = false;
    void SendWaiting();
    size_t WaitingCount() const { return Waiting.size(); }
    uint64_t CurrentSession() const { return Session; }
    uint64_t CurrentCacheGeneration() const { return CacheGeneration; }

    void ClearCookies();
    void SetCookie(const QString &cookieText, const QString &url);
    void FlushSslSessions();

    // One tick of the 1000 ms delay timer.
    void Tick();

    bool IsPaused() const { return Paused; }
    size_t QueuedCount() const { return Queue.size(); }
    // A request other than the long poll is queued, held back or running: the program still
    // has something on its way to the service.
    bool HoldsRequests() const;
    // Whether a read of messages for the present store is on its way: its answer was made, or
    // will be, before one that comes meanwhile, and may lack what that one already counts.
    bool ReadsMessagesOnTheirWay() const;
    // Requests handed to a worker whose completion was not delivered yet, the long poll's too.
    size_t RunningCount() const;
    TargetHandle WindowHandle() const { return Window ? Window->handle() : 0; }

    TOnAuthEvent OnAuth;
    TOnFileEvent OnFile;
    TOnImageEvent OnImage;
    TOnLongPollEvent OnLongPoll;
    TOnMethodEvent OnMethod;
    // Until assigned, requests run with default options.
    std::function<THttpsOptions()> ReadOptions;

private:
    struct TWorkerSlot {
        std::unique_ptr<THttpsWorker> Thread;
        TThreadClass Class = tcGeneral;
        bool Busy = false;
        // Between taking the request and releasing the worker: a handler that runs a nested
        // event loop must not see this worker's completion twice.
        bool Delivering = false;
        // What the running request is, for the session and the store it was made for; the
        // worker holds the request itself.
        bool Method = false;
        int32_t Tag = 0;
        uint64_t Session = 0;
        uint64_t CacheGeneration = 0;
    };
    // Whether a call of tag made for session and generation still belongs to the present ones.
    bool isCurrent(int32_t tag, uint64_t session, uint64_t generation) const;

    bool Enqueue(std::unique_ptr<TRequestInfo> req);
    // Every queued request that drop picks leaves the queue and the duplicate filter.
    void DropQueuedIf(const std::function<bool(const TRequestInfo &)> &drop);
    void Dispatch();
    int32_t FindThread(const TRequestInfo &req) const;
    void HandOver(int32_t index, std::unique_ptr<TRequestInfo> req);
    void Completed(uint64_t index, int32_t code);
    void Deliver(int32_t index, TRequestInfo &req, int32_t code);
    void LogResult(int32_t index, const TRequestInfo &req, const THttpsError &error,
                   const QByteArray &body) const;
    THttpsOptions Options() const;

    std::unique_ptr<THttpsTransport> Transport;
    TDedupFilter DedupList;
    TRequestQueue Queue;
    bool Paused = true;
    bool Destroying = false;
    std::vector<TWorkerSlot> Threads;
    int64_t TickTimer = 0;
    std::unique_ptr<MessageTarget> Window;
    uint64_t Session = 0;
    uint64_t CacheGeneration = 0;

    struct TWaitingCall {
        int32_t MethodId = 0;
        QString Params;
        int64_t Data1 = 0;
        int64_t Data2 = 0;
        int32_t Delay = 0;
        bool operator==(const TWaitingCall &) const = default;
    };
    std::vector<TWaitingCall> Waiting;
};

extern THttpsMan *HttpsMan;
