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
#include "controls/mirn_edit.h"
#include "event_loop.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/text_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/bitmap.h"
#include "platform/json_tree.h"
#include "platform/message_target.h"
#include "platform/sound_player.h"
#include "service_double.h"
#include "shell/controller.h"
#include "shell/login_page.h"
#include "shell/main_window.h"
#include "shell/sign_in_pages.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"
#include "test_ca.h"
#include "test_main_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace torva::test
{

// The program's controller against the service double: a fresh profile folder, the transport
// pointed at the double, and the program's main window, recorded. The handlers of the request
// manager are wrapped so that tests can see every answer before the controller acts on it. The
// profile outlives Reopen, so a run can look at what an earlier one left. Used by the end-to-end
// tests and the benchmarks; main thread only.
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
    bool Start() { return service->Start() && CreateCore(); }

    // Where the program itself looks for the profile, so that its picture and temporary folders
    // lie inside it too.
    QString ProfileFolder() const { return home_.filePath(QStringLiteral("data/Torva/Profile")); }

    TControllerSetup RunSetup()
    {
        TControllerSetup setup;
        setup.ProfileDir = ProfileFolder();
        // Roots of a stranger make the double's certificate fail every check.
        setup.RootsBlock =
            TrustService ? service->RootsBlock()
                         : MakeRootsBlock({{QStringLiteral("Stranger Root"),
                                            TestCa(QStringLiteral("Stranger Root")).CertPem()}});
        setup.Transport.ConnectTo.append(service->ConnectTo());
        setup.Transport.Timeouts.StallSec = stallSec;
        setup.Transport.Timeouts.ConnectSec = 5;
        setup.Transport.CallHold = callHold;
        setup.IdleTime = idleTime;
        setup.Startup = startup;
        setup.CreateSoundSink = soundSink;
        if (desktopBus) {
            setup.SystemBus = *desktopBus;
            setup.SessionBus = *desktopBus;
        }
        if (!withWindow)
            return setup;
        setup.CreateMainWindow = [this]() -> std::unique_ptr<TMainWindowOps> {
            std::unique_ptr<TestMainWindow> window = makeWindow();
            window_ = window.get();
            return window;
        };
        return setup;
    }

    // A run of the program; false when its start-up failed.
    bool CreateCore()
    {
        controller_ = std::make_unique<TfrmMain>(RunSetup());
        if (!controller_->FormCreate()) {
            fatalText = controller_->FatalText();
            controller_.reset();
            return false;
        }
        WatchAnswers();
        return true;
    }

    // The program's end: the controller frees everything; the window's records go with it.
    void DestroyCore()
    {
        controller_.reset();
        window_ = nullptr;
    }

    // A second run of the program on the same profile.
    bool Reopen()
    {
        DestroyCore();
        return CreateCore();
    }

    // The user types a name and password into the login page of the program's window, whichever
    // window a test made, and presses its button.
    void SignIn() { SignInAs(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword)); }

    void SignInAs(const QString &login, const QString &password)
    {
        auto *window = dynamic_cast<TfrmVelto *>(frmVelto);
        ASSERT_TRUE(window && window->Areas.AuthHelper) << "no window with sign-in pages";
        auto &pages = static_cast<TAuthHelper &>(*window->Areas.AuthHelper);
        if (!pages.LoginPage)
            pages.ShowLoginPage();
        pages.LoginPage->EditLogin->SetText(login);
        pages.LoginPage->EditPass->SetText(password);
        pages.LoginPage->BtnLoginClick();
    }

    // The user's answer to the certificate warning.
    void CertificateAnswer(bool goOn) { controller_->CertificateAnswer(goOn); }

    // Signing in as someone else, from the settings.
    void SwitchAccount(bool resetSettings) { controller_->SwitchAccount(resetSettings); }

    // How often the user was asked about a failed certificate.
    int CertificateWarnings() const
    {
        return window_ ? int(std::count(window_->toMain.begin(), window_->toMain.end(),
                                        std::pair<uint32_t, uint64_t>(AM_SHOWMSGBOX, 3)))
                       : 0;
    }

    TestMainWindow &Window() { return *window_; }
    TfrmMain &Controller() { return *controller_; }

    // ---- helpers of the tests ----

    // Runs the event loop, ticking the request manager's delays ten times faster than the
    // program does, until done or the time is up. It sleeps between events, so that the time the
    // main thread spends is the program's own work; the short wake-up notices conditions that
    // other threads change, such as the double's records.
    bool RunUntil(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        return Run(done, timeoutMs, true);
    }

    // As RunUntil, but only the program's own one-second tick counts the request manager's
    // delays down: a request asked again after a second stays queued unless that tick falls due.
    bool RunWithoutTicks(const std::function<bool()> &done, int timeoutMs = 10000)
    {
        return Run(done, timeoutMs, false);
    }

    bool Run(const std::function<bool()> &done, int timeoutMs, bool ticks)
    {
        QElapsedTimer clock;
        clock.start();
        QTimer wake;
        wake.start(10);
        qint64 lastTick = 0;
        while (!done()) {
            if (clock.elapsed() >= timeoutMs)
                return false;
            if (ticks && clock.elapsed() - lastTick >= 100) {
                lastTick = clock.elapsed();
                if (HttpsMan)
                    HttpsMan->Tick();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Until the program has nothing on its way to the service but its long poll: every request
    // it queued or sent, on either worker, was answered and handled, and so were those that the
    // answers asked for. Requests held back on the retry clock go out too: the clock runs on by
    // up to retrySeconds while something waits, a second each tenth of a second. Work that a
    // posted message or a timer already due starts counts as well: the program is taken to have
    // asked for everything only when two looks in a row, with the event loop run between them,
    // find nothing held and nothing posted waiting. The checks that nothing more was asked stand
    // on it. False when something is still held or on its way.
    bool AllAnswered(int retrySeconds = 30, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        int ticked = 0;
        int quietLooks = 0;
        return Run(
            [&] {
                if (HttpsMan->HoldsRequests()) {
                    quietLooks = 0;
                    if (ticked < retrySeconds && clock.elapsed() - lastTick >= 100) {
                        lastTick = clock.elapsed();
                        ++ticked;
                        HttpsMan->Tick();
                    }
                    return false;
                }
                const int left = int(std::max<qint64>(0, timeoutMs - clock.elapsed()));
                const bool quiet =
                    nothingWasWaiting(MultiTimers, left) && !HttpsMan->HoldsRequests();
                quietLooks = quiet ? quietLooks + 1 : 0;
                return quietLooks >= 2;
            },
            timeoutMs, false);
    }

    // What the message view does once the messages of the open conversation have been on the
    // screen long enough: they are read in the store, and their marks go out.
    void ReadInTheView(int64_t peerId, const std::vector<int64_t> &ids)
    {
        for (int64_t id : ids)
            Exchanger->AddReadRequest(id);
        VeltoWork.MsgPeer = peerId;
        VeltoWork.MsgParam = ids.back();
        SendToMainWnd(AM_MARKREAD, 0);
        Exchanger->FlushReadRequests(peerId);
    }

    // The request manager's clock moves on by this many seconds, whatever the time: the
    // requests it holds back until then go out.
    void TickRequests(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            HttpsMan->Tick();
    }

    // How many answers to calls of a method reached the controller, whatever they said.
    size_t AnswersTo(const char *method) const
    {
        const auto of = [&](int32_t methodId) {
            return MethodNameById(methodId) == QLatin1String(method);
        };
        size_t answers = size_t(std::count_if(failedTransfers.begin(), failedTransfers.end(), of));
        for (const auto &[methodId, error] : methodResults)
            answers += of(methodId) ? 1 : 0;
        return answers;
    }

    int64_t Scalar(const QString &sql)
    {
        SqlQuery q(BaseSQL->Connection);
        return q.open(sql) && !q.eof() ? q.int64At(0) : -1;
    }

    std::unique_ptr<ServiceDouble> service;
    // What the next run is given: the user's idle time and whether it was an autostart.
    std::function<int64_t()> idleTime = [] { return int64_t(0); };
    bool startup = false;
    // The bus that stands in for the login manager's and the desktop session's; none when empty.
    std::optional<QDBusConnection> desktopBus;
    // Where the next run plays its sounds; the desktop's sound server when empty.
    std::function<std::unique_ptr<TSoundSink>()> soundSink;
    // False: the run has no main window, as the program has none yet.
    bool withWindow = true;
    // The main window of the next run.
    std::function<std::unique_ptr<TestMainWindow>()> makeWindow = [] {
        return std::make_unique<TestMainWindow>();
    };
    // How long an answer may stall before the transfer is given up: seconds rather than a minute,
    // yet longer than the double holds a poll, unless a test holds answers back; read when the
    // core is created.
    int32_t stallSec = 8;
    // How long each worker keeps an API call; read when the core is created.
    std::chrono::milliseconds callHold = kServiceCallHold;
    // Whether the transport trusts the double's certificate; read when the core is created.
    bool TrustService = true;
    QString fatalText;
    // Every answer as it reached the controller.
    int badAnswers = 0;
    int staleAnswers = 0;
    std::vector<int32_t> serviceErrors;
    std::vector<std::pair<int32_t, int32_t>> methodResults; // method id, service error
    std::vector<int32_t> transportErrors;                   // of API calls and uploads
    std::vector<int32_t> failedTransfers;                   // their method ids or upload types
    struct ImageAnswer {
        int32_t Tag = 0;
        int32_t Error = 0;
        QString Url;
        int32_t Width = 0;
        int32_t Height = 0;
    };
    std::vector<ImageAnswer> images;

    // The controller's objects during a run.

private:
    // Sees each answer on its way to the controller's handler.
    void WatchAnswers()
    {
        auto onMethod = HttpsMan->OnMethod;
        HttpsMan->OnMethod = [this, onMethod](THttpsMan *sender, int32_t tag,
                                              const QByteArray &body, const THttpsError &error,
                                              const TRequestInfo &req, Bitmap *preview) {
            if (error.Code != 0) {
                transportErrors.push_back(error.Code);
                failedTransfers.push_back(req.Tag);
            } else {
                const std::optional<JsonValue> answer = ParseJson(body);
                if (!answer || !answer->isObject() || answer->size() == 0) {
                    ++badAnswers;
                } else {
                    const JsonValue *e = answer->find(u"error");
                    const int32_t code = e ? e->int32(u"error_code") : 0;
                    if (e)
                        serviceErrors.push_back(code);
                    methodResults.emplace_back(req.Tag, code);
                }
            }
            onMethod(sender, tag, body, error, req, preview);
        };
        auto onImage = HttpsMan->OnImage;
        HttpsMan->OnImage = [this, onImage](THttpsMan *sender, int32_t tag,
                                            const THttpsError &error, const TRequestInfo &req,
                                            Bitmap *bitmap) {
            images.push_back({tag, error.Code, req.Url, bitmap ? bitmap->width() : 0,
                              bitmap ? bitmap->height() : 0});
            onImage(sender, tag, error, req, bitmap);
        };
        auto onLongPoll = HttpsMan->OnLongPoll;
        HttpsMan->OnLongPoll = [this, onLongPoll](THttpsMan *sender, const QByteArray &body,
                                                  const THttpsError &error,
                                                  const TRequestInfo &req) {
            const QString key = AccData.LongPollSrv.Key;
            if (key.isEmpty() || !req.Url.contains(QStringLiteral("key=") + key + u'&'))
                ++staleAnswers;
            onLongPoll(sender, body, error, req);
        };
    }

    QTemporaryDir home_;
    QByteArray savedDataHome_;
    std::unique_ptr<TfrmMain> controller_;
    TestMainWindow *window_ = nullptr;
};

} // namespace torva::test
