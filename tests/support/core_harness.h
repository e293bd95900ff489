#pragma once

#include "client/attach_man.h"
#include "client/auth_vk.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/https_transport_curl.h"
#include "client/long_poll.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "client/sticker_man.h"
#include "event_loop.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/bitmap.h"
#include "platform/message_target.h"
#include "service_double.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"
#include "test_ca.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace torva::test
{

// The client core wired as the controller wires it, against the service double: the global
// objects created in the program's order into a fresh profile folder, their events assigned to
// handlers that do what the controller's do, and a main window and a controller window that
// record what they are sent. The profile outlives Reopen, so a run can look at what an earlier
// one left. Used by the end-to-end tests and the benchmarks; main thread only.
class CoreHarness
{
public:
    static constexpr int64_t kSelf = 100;
    static constexpr char kLogin[] = "+79001234567";
    static constexpr char kPassword[] = "correct horse";
    static constexpr char kToken[] = "tok3n-e2e";

    CoreHarness()
    {
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toLocal8Bit());
        service = std::make_unique<ServiceDouble>();
        service->SetAccount({kSelf, "Anna", "Self", "", 1}, kLogin, kPassword, kToken);
        service->SetLongPollHold(std::chrono::milliseconds(300));
    }

    ~CoreHarness()
    {
        DestroyCore();
        service.reset();
        if (savedDataHome_.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }

    CoreHarness(const CoreHarness &) = delete;
    CoreHarness &operator=(const CoreHarness &) = delete;

    // Starts the double and the core on an empty profile.
    bool Start() { return QDir().mkpath(ProfileFolder()) && service->Start() && CreateCore(); }

    QString ProfileFolder() const { return home_.filePath(QStringLiteral("profile")); }

    // The program's start-up order; false when the profile could not be opened.
    bool CreateCore()
    {
        VeltoWork.Closing = false;
        VeltoWork.SessionReady = false;
        VeltoWork.LongPollFailTime = 0;
        dialogsLoaded = false;
        AccData = TAccData();
        mainWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (IsOwnMessage(m.LParam))
                toMain.emplace_back(m.Msg, m.WParam);
            return int64_t(0);
        });
        hostWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (IsOwnMessage(m.LParam))
                HandleHostMessage(m.Msg);
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd_ ? mainWnd_->handle() : 0; };
        VeltoWork.GetHostWnd = [this] { return hostWnd_ ? hostWnd_->handle() : 0; };
        // Picture sizes are chosen for the monitor the main window is on.
        VeltoWork.GetMainWndMonitor = [] { return QGuiApplication::primaryScreen(); };

        timers_ = std::make_unique<TMultiTimers>();
        MultiTimers = timers_.get();
        exchanger_ = std::make_unique<TExchanger>(*timers_);
        Exchanger = exchanger_.get();
        opts_ = std::make_unique<TVeltoOpts>();
        VeltoOpts = opts_.get();
        longPoll_ = std::make_unique<TLongPoll>(*timers_);
        LongPoll = longPoll_.get();

        VeltoWork.IgnoreSslErrors = false;
        heldRequest.reset();
        THttpsTransportSettings settings;
        settings.ConnectTo.append(service->ConnectTo());
        // A stalled answer is given up in a second rather than a minute.
        settings.Timeouts.StallSec = 1;
        settings.Timeouts.ConnectSec = 5;
        // Roots of a stranger make the double's certificate fail every check.
        const QByteArray roots =
            TrustService ? service->RootsBlock()
                         : MakeRootsBlock({{QStringLiteral("Stranger Root"),
                                            TestCa(QStringLiteral("Stranger Root")).CertPem()}});
        man_ = std::make_unique<THttpsMan>(std::make_unique<THttpsTransportCurl>(roots, settings));
        HttpsMan = man_.get();

        base_ = std::make_unique<TBaseSQL>(ProfileFolder());
        if (!base_->OpenBase())
            return false;
        base_->PeerCaches = exchanger_.get();
        base_->FetchQueue = exchanger_.get();
        BaseSQL = base_.get();
        opts_->Load();
        AccData.User.Id = opts_->Opts.UserId.Value;

        client_ = std::make_unique<TClientVK>();
        ClientVK = client_.get();
        client_->Caches = exchanger_.get();
        client_->History = longPoll_.get();
        client_->AttachMan = exchanger_->AttachMan.get();
        client_->Stickers = exchanger_->StickerMan.get();
        AssignEvents();
        man_->Start();
        return true;
    }

    // The shutdown order, the closing flag first; options still unsaved are written.
    void DestroyCore()
    {
        VeltoWork.Closing = true;
        if (opts_ && base_)
            opts_->Save();
        Free(ClientVK, client_);
        Free(BaseSQL, base_);
        Free(HttpsMan, man_);
        Free(LongPoll, longPoll_);
        Free(VeltoOpts, opts_);
        Free(Exchanger, exchanger_);
        Free(MultiTimers, timers_);
        VeltoWork.GetMainWnd = nullptr;
        VeltoWork.GetHostWnd = nullptr;
        VeltoWork.GetMainWndMonitor = nullptr;
        VeltoWork.IgnoreSslErrors = false;
        heldRequest.reset();
        mainWnd_.reset();
        hostWnd_.reset();
        VeltoWork.Closing = false;
    }

    // The global is cleared before its object goes, as the program does.
    template <class T> static void Free(T *&global, std::unique_ptr<T> &owner)
    {
        global = nullptr;
        owner.reset();
    }

    // A second run of the program on the same profile.
    bool Reopen()
    {
        DestroyCore();
        return CreateCore();
    }

    // ---- what the controller does ----

    void AssignEvents()
    {
        man_->ReadOptions = [this] {
            THttpsOptions o;
            o.AccessToken = opts_->Opts.AccessToken.Value;
            return o;
        };
        man_->OnAuth = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                              const THttpsError &error, const TRequestInfo &req) {
            if (tag != 1)
                return;
            AccData.LastError = error;
            // The worker stopped the token request at a failed certificate: it is held until
            // the user has answered the warning.
            if (error.SslInfo.SslError && error.SslInfo.Aborted) {
                heldRequest = THttpsMan::CloneRequest(req);
                ++certificateWarnings;
                return;
            }
            client_->Parse_Token(body, lastAuth);
            ++authAnswers;
            if (lastAuth.Result == 0)
                StartSession();
        };
        man_->OnMethod = [this](THttpsMan *, int32_t, const QByteArray &body,
                                const THttpsError &error, const TRequestInfo &req,
                                Bitmap *preview) { HandleMethod(body, error, req, preview); };
        man_->OnImage = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                               const TRequestInfo &req,
                               Bitmap *bitmap) { HandleImage(tag, error, req, bitmap); };
        man_->OnLongPoll = [this](THttpsMan *, const QByteArray &body, const THttpsError &error,
                                  const TRequestInfo &req) { HandleLongPoll(body, error, req); };

        client_->OnAccInfo = [this](TClientVK *) {
            VeltoWork.SessionReady = true;
            ++accInfos;
        };
        client_->OnLongPollServer = [this](TClientVK *) { HandleLongPollServer(); };
        client_->OnDlgsMore = [this](TClientVK *) {
            dialogsLoaded = true;
            ++dialogPages;
            if (longPoll_->Stopped)
                RestartLongPoll();
        };
        client_->OnHistory = [this](TClientVK *, int64_t) { ++histories; };
        client_->OnLongPollHistory = [this](TClientVK *) {
            PostToMainWnd(AM_DIALOGSLOADING, 0);
            if (longPoll_->Stopped)
                RestartLongPoll();
        };
        client_->OnMessageSent = [this](TClientVK *, int64_t guid, int64_t peerId, int64_t msgId) {
            HandleMessageSent(guid, peerId, msgId);
        };
        client_->OnUploadServer = [this](TClientVK *, int64_t peerId, int64_t attachId,
                                         const QString &url, const TMediaDets *dets) {
            exchanger_->AttachMan->StartUpload(peerId, attachId, url, dets);
        };
        client_->OnAttachSaved = [this](TClientVK *, int64_t peerId, int64_t attachId,
                                        TAttachmentVK &attach, bool &taken) {
            exchanger_->AttachMan->AttachSaved(peerId, attachId, attach, taken);
        };
        client_->OnMessageFetched = [this](TClientVK *, int64_t msgId) { ShowMessage(msgId); };
        longPoll_->OnNewMessage = [this](TLongPoll *, int64_t msgId) {
            newMessages.push_back(msgId);
            ShowMessage(msgId);
        };
    }

    void StartSession()
    {
        VeltoWork.SessionReady = false;
        SendToMainWnd(AM_CONNECTIONSTATE, 2);
        TMethodsVK::ExecuteGetAccInfo();
    }

    void SignIn() { SignInAs(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword)); }

    void SignInAs(const QString &login, const QString &password)
    {
        client_->Auth->RequestToken(login, password, QString(), QString(), QString());
    }

    // The user's answer to the certificate warning: going on accepts certificate problems from
    // now on and sends the held request again at once.
    void CertificateAnswer(bool goOn)
    {
        VeltoWork.IgnoreSslErrors = goOn;
        if (goOn && heldRequest)
            man_->Requeue(*heldRequest, 0, false);
        heldRequest.reset();
    }

    // Signing in as someone else: the session ends and every table of the profile but the
    // settings is emptied.
    void SwitchAccount(bool resetSettings)
    {
        WriteLog(QStringLiteral("Switch account, reset settings - ") +
                 (resetSettings ? QStringLiteral("True") : QStringLiteral("False")));
        LogOff();
        base_->DropAll();
        base_->CreateTables();
        exchanger_->Clear();
        if (resetSettings)
            opts_->ResetAll();
        dialogsLoaded = false;
    }

    void HandleMethod(const QByteArray &body, const THttpsError &error, const TRequestInfo &req,
                      Bitmap *preview)
    {
        AccData.LastError.Code = error.Code;
        int32_t transport = error.Code;
        if (transport != 0)
            transportErrors.push_back(transport);
        int32_t code = 0;
        if (transport == 0) {
            QString message;
            QString redirect;
            if (client_->Parse_Response(req.Tag, body, code, message, redirect, req, preview)) {
                if (code == 5 || code == 17) {
                    LogOff();
                    signBoxPage = code == 5 ? 3 : 5;
                    if (code == 17)
                        AccData.ValidationUrl = redirect;
                }
                if (code > 0)
                    serviceErrors.push_back(code);
                methodResults.emplace_back(req.Tag, code);
            } else {
                WriteErrorLog(QStringLiteral("BAD METHOD JSON RCVD"));
                ++badAnswers;
                // The answer counts as a failed transfer.
                if (VeltoWork.SessionReady)
                    transport = 500;
            }
        }
        MethodAnswered(req, transport, code);
    }

    // The follow-up of an answer by method id: retries and failures.
    void MethodAnswered(const TRequestInfo &req, int32_t transport, int32_t apiError)
    {
        if (!VeltoWork.SessionReady)
            return;
        const bool failed = transport != 0 || apiError != 0;
        const auto retryLater = [&](int32_t later) {
            man_->Requeue(
                req, RetryDelay(uint32_t(req.Retries), 1, 5, later, IsHttpStatus(transport)), true);
        };
        switch (req.Tag) {
        case 201:
        case 208:
        case 400:
        case 401:
            if (transport != 0 || (req.Tag >= 400 && apiError != 0))
                retryLater(20);
            break;
        case 203:
            if (!failed)
                break;
            if (apiError == 0 && req.Retries < 2)
                man_->Requeue(req, 1, true);
            else
                HandleMessageSent(req.Data1, req.Data2, 0);
            break;
        case 300:
        case 301:
        case 302:
            if (transport != 0)
                retryLater(30);
            break;
        case 402:
        case 406:
            if (transport != 0)
                retryLater(15);
            break;
        case 405:
            if (transport != 0)
                retryLater(15);
            else if (apiError != 0)
                exchanger_->FetchRefused(req.Data1, apiError);
            else
                exchanger_->FetchDone(req.Data1);
            break;
        case 700:
        case 701:
        case 800:
        case 801:
        case 900:
        case 901:
        case 1000:
        case 1001:
            if (apiError != 0)
                exchanger_->AttachMan->SetState(req.Data1, req.Data2, kAttachFailed);
            else if (transport != 0 && exchanger_->AttachMan->HasAttach(req.Data1, req.Data2))
                retryLater(15);
            break;
        case 10000:
        case 10001:
        case 10002:
        case 10003:
            if (failed)
                exchanger_->AttachMan->SetState(req.Data1, req.Data2, kAttachFailed);
            if ((req.Flags & rfMakePreview) && req.Icon)
                exchanger_->AttachMan->SetIcon(req.Data1, req.Data2, req.Icon);
            break;
        default:
            break;
        }
    }

    // Pictures: kept as the answers give them; a transport failure is asked again twice.
    void HandleImage(int32_t tag, const THttpsError &error, const TRequestInfo &req, Bitmap *bitmap)
    {
        images.push_back({tag, error.Code, req.Url, bitmap ? bitmap->width() : 0,
                          bitmap ? bitmap->height() : 0});
        if (error.Code != 0 && !IsHttpStatus(error.Code) && req.Retries < 2)
            man_->Requeue(req, 3, true);
    }

    void HandleLongPoll(const QByteArray &body, const THttpsError &error, const TRequestInfo &req)
    {
        const QString &key = AccData.LongPollSrv.Key;
        if (key.isEmpty() || !req.Url.contains(key)) {
            ++staleAnswers;
            return;
        }
        AccData.LastError = error;
        if (error.Code != 0) {
            PostToMainWnd(AM_CONNECTIONSTATE, 2);
        } else {
            if (!longPoll_->ParseUpdates(body))
                WriteErrorLog(QStringLiteral("BAD LONGPOLL JSON RCVD"));
            if (!error.SslInfo.SslError)
                PostToMainWnd(AM_CONNECTIONSTATE, 0);
        }
        if (longPoll_->Failed)
            TMethodsVK::MessagesGetLongPollServer();
        else
            longPoll_->Schedule(error.Code != 0);
    }

    void HandleLongPollServer()
    {
        const int64_t stored = opts_->Opts.CurPts.Value;
        const int64_t pts = AccData.LongPollSrv.Pts;
        if (stored == 0) {
            opts_->SetCurPts(pts);
            // The list's first page starts the long poll.
            if (!dialogsLoaded)
                TMethodsVK::ExecuteGetDlgsMore(0, kDialogPage, 0);
        } else if (stored < pts) {
            PostToMainWnd(AM_DIALOGSLOADING, 1);
            TMethodsVK::MessagesGetLongPollHistory(stored);
        } else if (longPoll_->Stopped) {
            if (!dialogsLoaded)
                TMethodsVK::ExecuteGetDlgsMore(0, kDialogPage, 0);
            RestartLongPoll();
        }
        if (VeltoWork.SessionReady)
            TMethodsVK::ExecuteGetSilence();
    }

    void RestartLongPoll()
    {
        longPoll_->Restart();
        if (VeltoWork.LongPollFailTime != 0) {
            VeltoWork.LongPollFailTime = 0;
            exchanger_->UserCache->SetAllOffline();
        }
    }

    // The stored token stays: signing in again replaces it.
    void LogOff()
    {
        WriteLog(QStringLiteral("LogOff"));
        man_->DropQueued(false);
        AccData.LongPollSrv.Key.clear();
        longPoll_->Stop();
        AccData.LastError = THttpsError();
        PostToMainWnd(AM_CONNECTIONSTATE, 0);
        VeltoWork.SessionReady = false;
    }

    void HandleMessageSent(int64_t guid, int64_t peerId, int64_t msgId)
    {
        if (msgId != 0) {
            client_->SendQueue->MessageSent(guid, peerId);
            sent.push_back(msgId);
        } else {
            TSomeIdList ids;
            client_->SendQueue->MessageFailed(guid, peerId, ids);
            for (int32_t i = 0; i < ids.Count(); ++i)
                failedIds.push_back(ids[i].Id);
        }
    }

    // What the main window does with a message it is told about: reads it as the views do
    // (which notes the peers it lacks) and asks the controller for them.
    void ShowMessage(int64_t msgId)
    {
        TMessageVK msg;
        base_->GetMessage(msgId, msg, true, false);
        PostToHostWnd(AC_FETCHUSERS, 0);
        PostToHostWnd(AC_FETCHNAMECASES, 0);
    }

    void HandleHostMessage(uint32_t msg)
    {
        if (!exchanger_)
            return;
        switch (msg) {
        case AC_FETCHUSERS:
            exchanger_->FlushUserRequests();
            break;
        case AC_FETCHNAMECASES:
            exchanger_->FlushNameRequests();
            break;
        case AC_FETCHPREVIEWS:
            exchanger_->FlushPreviews();
            exchanger_->FlushVideoRequests();
            break;
        case AC_FETCHAPPS:
            exchanger_->FlushAppRequests();
            break;
        default:
            break;
        }
    }

    // ---- helpers of the tests ----

    // Runs the event loop, ticking the request manager's delays ten times faster than the
    // program does, until done or the time is up.
    bool RunUntil(const std::function<bool()> &done, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        return processEventsUntil(
            [&] {
                if (clock.elapsed() - lastTick >= 100) {
                    lastTick = clock.elapsed();
                    if (man_)
                        man_->Tick();
                }
                return done();
            },
            timeoutMs);
    }

    int64_t Scalar(const QString &sql)
    {
        SqlQuery q(base_->Connection);
        return q.open(sql) && !q.eof() ? q.int64At(0) : -1;
    }

    static constexpr int32_t kDialogPage = 30;

    std::unique_ptr<ServiceDouble> service;
    // Whether the transport trusts the double's certificate; read when the core is created.
    bool TrustService = true;
    std::unique_ptr<TRequestInfo> heldRequest;
    int certificateWarnings = 0;
    TDirectAuth lastAuth;
    int authAnswers = 0;
    int accInfos = 0;
    int dialogPages = 0;
    int histories = 0;
    int badAnswers = 0;
    int staleAnswers = 0;
    int signBoxPage = 0;
    bool dialogsLoaded = false;
    std::vector<int32_t> serviceErrors;
    std::vector<std::pair<int32_t, int32_t>> methodResults; // method id, service error
    std::vector<int32_t> transportErrors;                   // of API calls and uploads
    std::vector<int64_t> newMessages;
    std::vector<int64_t> sent;
    std::vector<int64_t> failedIds;
    struct ImageAnswer {
        int32_t Tag = 0;
        int32_t Error = 0;
        QString Url;
        int32_t Width = 0;
        int32_t Height = 0;
    };
    std::vector<ImageAnswer> images;
    std::vector<std::pair<uint32_t, uint64_t>> toMain;

    std::unique_ptr<TMultiTimers> timers_;
    std::unique_ptr<TExchanger> exchanger_;
    std::unique_ptr<TVeltoOpts> opts_;
    std::unique_ptr<TLongPoll> longPoll_;
    std::unique_ptr<THttpsMan> man_;
    std::unique_ptr<TBaseSQL> base_;
    std::unique_ptr<TClientVK> client_;

private:
    QTemporaryDir home_;
    QByteArray savedDataHome_;
    std::unique_ptr<MessageTarget> mainWnd_;
    std::unique_ptr<MessageTarget> hostWnd_;
};

} // namespace torva::test
