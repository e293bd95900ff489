#pragma once

#include "client/https_transport_curl.h"
#include "foundation/service_records.h"
#include "foundation/work_record.h"
#include "shell/main_window_ops.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class MessageTarget;
class QObject;
class TClientVK;
class TExchanger;
class THttpsMan;
class TLangMan;
class QTranslator;
class TLongPoll;
class TMsgRender;
class TMultiTimers;
class TBaseSQL;
class TSkinMan;
class TIdleTime;
class TSessionWatch;
class TSoundMan;
class TSoundSink;
class TVeltoAvatars;
class TVeltoOpts;
class TWebpDecoder;
class Bitmap;
struct AppMessage;
struct TVerInfo;

// The request that ends the program through the controller: the main window's quit and the
// updater post it, and the quit signals raise it.
inline constexpr uint32_t WM_CLOSE = 0x0010;

// Where the controller finds what it loads. Empty fields mean the program's own: the UI folder
// beside the program, the decoding library in Libs/tools, the profile folder and the trusted
// roots of ui.dll. Tests point them at folders and a service of their own.
struct TControllerSetup {
    QString UiDir;
    QString DecoderPath;
    QString ProfileDir;
    QByteArray RootsBlock;
    THttpsTransportSettings Transport;
    // Started by the desktop's autostart: the window may stay hidden.
    bool Startup = false;
    // Creates the visible main window; while there is none the controller runs the session
    // without it.
    std::function<std::unique_ptr<TMainWindowOps>()> CreateMainWindow;
    // Milliseconds since the user's last input; the desktop's own when empty.
    std::function<int64_t()> IdleTime;
    // The buses of the login manager and of the desktop session, which tell of the screen lock,
    // sleep and shutdown. Without them the lock state stays unknown, which counts as unlocked.
    std::optional<QDBusConnection> SystemBus;
    std::optional<QDBusConnection> SessionBus;
    // Where the notification sound is played; the desktop's sound server when empty.
    std::function<std::unique_ptr<TSoundSink>()> CreateSoundSink;
    // Told the name of each start-up step as it ends, for measuring the start.
    std::function<void(const char *step)> OnStep;
};

// The hidden controller: creates every process-wide object in a fixed order and frees them in
// reverse, runs the session, receives the controller messages (AC_*) on its message target and
// turns the network objects' events into calls on the main window. One instance; main thread
// only. controller_session.cpp holds the session and the event handlers, controller_retries.cpp
// what follows a failed request and the periodic jobs.
class TfrmMain
{
public:
    static constexpr uint32_t kReconnectInterval = 3000;
    static constexpr uint32_t kReconnectLongInterval = 15000;
    static constexpr uint32_t kTickInterval = 1000;
    static constexpr int64_t kIdleAfterMs = 20000;
    static constexpr int64_t kPresenceInterval = 600;

    explicit TfrmMain(TControllerSetup setup = {});
    // FormDestroy, when FormCreate ran.
    ~TfrmMain();
    TfrmMain(const TfrmMain &) = delete;
    TfrmMain &operator=(const TfrmMain &) = delete;

    // Creates everything and starts the session or asks for a sign-in. False after a fatal
    // step: FatalText says which, and what was created is already freed again.
    bool FormCreate();
    void FormDestroy();
    const QString &FatalText() const { return FatalText_; }
    TWndHandle Handle() const;

    // ---- messages and session (controller_session.cpp) ----
    int64_t WndProc(AppMessage &message);
    void HostMessage(uint32_t msg, uint64_t wParam);
    void CheckSession(bool force);
    void StartSession();
    void ContinueSession();
    void StartLongPoll();
    void DropSession();
    void LogOff();
    void SwitchAccount(bool resetSettings);
    // False, with nothing dropped, when whose the store is could not be read.
    bool ResetLocalCache();
    bool ResetCacheAndPts();
    void NoteTlsState(uint32_t requestFlags, const TSslInfo &ssl);
    // Input events and focus changes of the whole application: the search's collapse.
    void ApplicationInput(QObject *target);
    void SessionLockChanged(bool locked);
    void PowerChanged(bool suspended);
    // The desktop session or the system is about to end; the program may be killed soon after.
    void SessionEnding();

    void ClientAccInfo();
    void ClientLongPollServer();
    void ClientLongPollHistory();
    // The list's page came, or was given up for its unreadable answers (givenUp) or refused.
    void ClientDlgsMore(bool givenUp = false);
    // A history page of the conversation was stored.
    void FetchShownAgainReached(int64_t peerId);
    // The stored position cannot be caught up from: the cache starts again, its unsent queue
    // kept, from a new server's position, and the list reloads from its top. False, with nothing
    // changed, when the store could not be reset.
    bool StartAgainFromTheTop();
    // The session start was answered with no account, or with nothing that could be read.
    void AccountUnreadable();
    void ClientJoin(bool failed, int32_t errorCode, const QString &errorMsg);
    void ClientResetInfo();
    void ClientValidatePhone(bool failed);
    void ClientMessageSent(int64_t localId, int64_t peerId, int64_t msgId);
    void HttpsAuthDone(int32_t tag, const QByteArray &body, const THttpsError &error,
                       const TRequestInfo &req);
    void HttpsFileDone(int32_t tag, const THttpsError &error, const TRequestInfo &req);
    void HttpsImageDone(int32_t tag, const THttpsError &error, const TRequestInfo &req,
                        Bitmap *bitmap);
    void HttpsLongPollDone(const QByteArray &body, const THttpsError &error,
                           const TRequestInfo &req);

    // ---- failures, retries and jobs (controller_retries.cpp) ----
    void HttpsMethodDone(int32_t tag, const QByteArray &body, const THttpsError &error,
                         const TRequestInfo &req, Bitmap *preview);
    // transport: the transfer's code (0, an HTTP status or a transport error); apiError: the
    // service's error code of an answer that was read.
    void MethodAnswered(const TRequestInfo &req, int32_t transport, int32_t apiError,
                        const QString &errorMsg);
    void CertificateAnswer(bool continueAnyway);
    void FreeHeldRequest();
    void SecondTick();
    void ReconnectTick();
    void ScheduleReconnect();
    void ResetReconnect();
    void MinuteJob();
    void FiveMinuteJob();
    void TenMinuteJob();
    // A test installation may have the ten-minute job run more often (see the .cpp).
    void RepeatTenMinuteJobForTests();
    void PresenceTick();
    // The own status follows whether the long poll reaches the service.
    void FollowConnection(bool reached);

    int32_t MinuteCount10 = 0;
    int32_t MinuteCount5 = 0;
    int32_t ReconnectAttempts = 0;
    // Seconds the reconnect waited after account answers that named no account or could not be
    // read.
    int32_t UnreadableStartsWaited = 0;
    int32_t SecondCount = 0;
    bool StartHeapReturned = false;
    // The service was lost in the session: its return tells the presence again.
    bool PresenceLost = false;
    int64_t ReconnectTimer = 0;
    int64_t TickTimer = 0;

private:
    bool Fatal(const char *text);
    void Step(const char *name);
    void SaveOptions();
    void WatchSession();
    bool LoadResourceLibrary();
    bool LoadSkin();
    bool LoadLanguage();
    void LoadToolkitTranslation();
    void LoadOwnUser();
    void CreateMainWindow();
    void ShowStoredDialogs();
    void FlushWaitingRequests();
    void CreateNetwork();
    void AssignLongPollEvents();
    void AssignHttpsEvents();
    void AssignClientEvents();
    void PublishLookups();
    void ClearLookups();
    // What a log-off and a dropped session share: the session's requests are dropped, its sends
    // fail, the long poll stops and the window shows no conversation.
    void EndSession();
    void HttpsAuthFailed(const TRequestInfo &req);
    void ShowAlertText(uint16_t textId, const QString &arg);
    // transport: the code the request failed with; the delay waited after an unreadable answer is
    // counted on the copy.
    void Requeue(const TRequestInfo &req, int32_t delay, int32_t transport);
    void RequeueLater(const TRequestInfo &req, int32_t later, int32_t transport);
    // The signed-in user's own row, when an earlier session of his filled the store.
    std::optional<TUserVK> StoredOwnUser() const;
    // The user whose queued messages the store keeps across a reset of the cache (0: none);
    // nothing when the read failed.
    std::optional<int64_t> StoreOwner() const;

    TControllerSetup Setup;
    QString FatalText_;
    bool Created = false;
    std::unique_ptr<MessageTarget> Target;
    std::unique_ptr<QObject> InputFilter;
    std::unique_ptr<TSessionWatch> SessionWatch;
    std::unique_ptr<TIdleTime> DesktopIdle;
    std::unique_ptr<TMainWindowOps> MainWindow;
    std::unique_ptr<TMultiTimers> TimersOwned;
    std::unique_ptr<TExchanger> ExchangerOwned;
    std::unique_ptr<TVeltoOpts> OptsOwned;
    std::unique_ptr<TSoundMan> SoundOwned;
    std::unique_ptr<TMsgRender> RenderOwned;
    std::unique_ptr<TLongPoll> LongPollOwned;
    std::unique_ptr<THttpsMan> HttpsOwned;
    std::unique_ptr<TBaseSQL> BaseOwned;
    std::unique_ptr<TSkinMan> SkinOwned;
    std::unique_ptr<TLangMan> LangOwned;
    // The toolkit's own texts in the interface language; none for English.
    std::unique_ptr<QTranslator> ToolkitTranslation;
    std::unique_ptr<TVeltoAvatars> AvatarsOwned;
    std::unique_ptr<TClientVK> ClientOwned;
    // The account answer of the session start being handled was read.
    bool AccInfoArrived = false;
    // A sign-in asked for the cache to be reset and it could not be yet: the session starts
    // only once it is.
    bool CacheResetDue = false;
    // The account is no member of the program's community and the user has not answered the
    // offer to join yet.
    bool CommunityOfferOpen = false;
};

// The visible main window while it exists; null before and after, and while the program has
// none.
extern TMainWindowOps *frmVelto;

// The program's one controller while it exists.
extern TfrmMain *frmMain;
