#include "shell/controller.h"

#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/long_poll.h"
#include "controls/hint_manager.h"
#include "controls/skin_manager.h"
#include "controls/velto_viewer.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/timers.h"
#include "platform/idle_time.h"
#include "platform/message_target.h"
#include "platform/monitor_info.h"
#include "platform/named_lock.h"
#include "platform/resource_pack.h"
#include "platform/row_threads.h"
#include "platform/session_watch.h"
#include "platform/webp_decoder.h"
#include "render/avatars.h"
#include "render/emoji_man.h"
#include "render/msg_render.h"
#include "shell/service_redirect.h"
#include "shell/sound_man.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QSessionManager>
#include <QTranslator>
#include <QWidget>

#include <random>

TMainWindowOps *frmVelto = nullptr;
TfrmMain *frmMain = nullptr;

namespace
{

// The global is cleared before its object goes, so that nothing reaches a half-destroyed one.
template <class T> void Free(T *&global, std::unique_ptr<T> &owner)
{
    global = nullptr;
    owner.reset();
}

template <class T> T *Own(T *&global, std::unique_ptr<T> &owner, std::unique_ptr<T> made)
{
    owner = std::move(made);
    global = owner.get();
    return global;
}

// Mouse buttons, keys and focus changes anywhere in the application reach the controller before
// their widget.
class TInputFilter : public QObject
{
public:
    explicit TInputFilter(TfrmMain &owner) : Owner(owner) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Input also passes the window's handle on its way to its control, a focus change
        // reaches the style too, and what a control does not take goes on to its parents, each
        // step seen here: only the control the input was meant for tells where it went.
        if (!watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            if (watched == PressTarget(static_cast<QMouseEvent *>(event)))
                Owner.ApplicationInput(watched);
            break;
        case QEvent::KeyPress:
            if (watched == KeyTarget())
                Owner.ApplicationInput(watched);
            break;
        case QEvent::FocusIn:
            // A popup of the control (its context menu) hands the focus back: the control was
            // the active one all along.
            if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
                Owner.ApplicationInput(watched);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static QWidget *PressTarget(const QMouseEvent *press)
    {
        if (QWidget *grabber = QWidget::mouseGrabber())
            return grabber;
        return QApplication::widgetAt(press->globalPosition().toPoint());
    }

    static QWidget *KeyTarget()
    {
        if (QWidget *grabber = QWidget::keyboardGrabber())
            return grabber;
        return QApplication::focusWidget() ? QApplication::focusWidget()
                                           : QApplication::activeWindow();
    }

    TfrmMain &Owner;
};

} // namespace

TfrmMain::TfrmMain(TControllerSetup setup) : Setup(std::move(setup)) {}

TfrmMain::~TfrmMain()
{
    if (Created)
        FormDestroy();
}

TWndHandle TfrmMain::Handle() const
{
    return Target ? Target->handle() : 0;
}

bool TfrmMain::Fatal(const char *text)
{
    FatalText_ = QString::fromLatin1(text);
    VeltoWork.Closing = true;
    FormDestroy();
    return false;
}

void TfrmMain::Step(const char *name)
{
    if (Setup.OnStep)
        Setup.OnStep(name);
}

bool TfrmMain::FormCreate()
{
    Created = true;
    frmMain = this;
    FatalText_.clear();
    // A controller created after an earlier one starts from the same clean state as a new run.
    VeltoWork.Closing = false;
    VeltoWork.SessionReady = false;
    VeltoWork.SessionStart = 0;
    VeltoWork.LongPollFailTime = 0;
    VeltoWork.OwnOnline = false;
    VeltoWork.LastOnline = 0;
    VeltoWork.IgnoreSslErrors = false;
    AccData = TAccData();

    Target = std::make_unique<MessageTarget>([this](AppMessage &m) { return WndProc(m); });
    std::random_device seed;
    std::mt19937 random(seed());
    VeltoWork.MsgCookie = DrawMsgCookie(random);
    VeltoWork.FmtSettings = LocaleFormatSettings();
    InitWorkFormatSettings();
    WatchSession();
    DesktopIdle = std::make_unique<TIdleTime>(Setup.SessionBus);
    DesktopIdle->OnUnavailable = [] {
        WriteLog(
            QStringLiteral("Idle time: the desktop tells none; the user never counts as away"));
    };
    Step("message target");

    WebpDecoder = std::make_unique<TWebpDecoder>();
    const QString decoderPath =
        Setup.DecoderPath.isEmpty() ? TWebpDecoder::LibraryPath() : Setup.DecoderPath;
    if (!WebpDecoder->LoadDecoderFrom(decoderPath))
        return Fatal("Oops! Can't load imgdec.dll!");
    Step("imgdec.dll");
    if (!LoadResourceLibrary())
        return Fatal("Oops! Can't load ui.dll!");
    Step("ui.dll");

    Own(MultiTimers, TimersOwned, std::make_unique<TMultiTimers>());
    Own(Exchanger, ExchangerOwned, std::make_unique<TExchanger>(*TimersOwned));
    Step("timers, exchanger");
    CreateEmojiMan();
    Step("emoji catalogue");
    Own(VeltoOpts, OptsOwned, std::make_unique<TVeltoOpts>());
    Own(SoundMan, SoundOwned,
        std::make_unique<TSoundMan>(Setup.UiDir.isEmpty() ? QString()
                                                          : Setup.UiDir + QStringLiteral("/SN"),
                                    Setup.CreateSoundSink ? Setup.CreateSoundSink() : nullptr));
    Own(MsgRender, RenderOwned, std::make_unique<TMsgRender>());
    Own(LongPoll, LongPollOwned, std::make_unique<TLongPoll>(*TimersOwned));
    AssignLongPollEvents();
    CreateNetwork();
    AssignHttpsEvents();
    Step("options, long poll, request manager");

    const QString profileDir = Setup.ProfileDir.isEmpty() ? GetProfileDir() : Setup.ProfileDir;
    QDir().mkpath(profileDir);
    Own(BaseSQL, BaseOwned, std::make_unique<TBaseSQL>(profileDir));
    if (!BaseOwned->OpenBase())
        return Fatal("Oops! Can't load profile!");
    BaseOwned->PeerCaches = ExchangerOwned.get();
    BaseOwned->FetchQueue = ExchangerOwned.get();
    Step("profile database");
    // Options taken for their defaults would be written over the user's at the next save.
    if (!OptsOwned->Load())
        return Fatal("Oops! Can't load profile!");
    OptsOwned->OnFlushSslSessions = [] {
        if (HttpsMan)
            HttpsMan->FlushSslSessions();
    };
    WriteLog(VersionText(false, true));
    PublishLookups();
    Step("options loaded");

    if (!LoadSkin())
        return Fatal("Oops! Can't find skin file!");
    Step("skin");
    if (!LoadLanguage())
        return Fatal("Oops! Can't find language file!");
    Step("language");
    // The default pictures are drawn from the skin, so the skin comes first.
    Own(VeltoAvatars, AvatarsOwned, std::make_unique<TVeltoAvatars>(*TimersOwned));
    Step("avatars");

    ReconnectTimer =
        TimersOwned->Add([this](TMultiTimers *) { ReconnectTick(); }, kReconnectInterval);
    TickTimer = TimersOwned->Add([this](TMultiTimers *) { SecondTick(); }, kTickInterval);
    TimersOwned->Enable(TickTimer, true);
    RepeatTenMinuteJobForTests();
    LoadOwnUser();

    Own(ClientVK, ClientOwned, std::make_unique<TClientVK>());
    ClientOwned->Caches = ExchangerOwned.get();
    ClientOwned->History = LongPollOwned.get();
    ClientOwned->AttachMan = ExchangerOwned->AttachMan.get();
    ClientOwned->Stickers = ExchangerOwned->StickerMan.get();
    AssignClientEvents();
    Step("timers, own user, client");

    // The checksum of ui.dll is completed on a worker while the steps above run; nothing of a
    // damaged file may show.
    if (!VeltoWork.ResModule->checksumMatches()) {
        WriteErrorLog(QStringLiteral("ui.dll: resource pack checksum mismatch"));
        return Fatal("Oops! Can't load ui.dll!");
    }
    Step("ui.dll checked");
    CreateMainWindow();
    Step("main window");
    HttpsOwned->Start();
    Step("request manager started");
    InputFilter = std::make_unique<TInputFilter>(*this);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(InputFilter.get());

    if (OptsOwned->Opts.UserId.Value >= 1) {
        CheckSession(false);
        ShowStoredDialogs();
    } else {
        PostToMainWnd(AM_SHOWSIGNBOX, 1);
    }
    Step("session");
    return true;
}

void TfrmMain::SaveOptions()
{
    if (OptsOwned && BaseOwned && BaseOwned->Connection.isOpen())
        OptsOwned->Save();
}

// The program goes on: a shutdown may still be cancelled, and nothing would tell it so.
void TfrmMain::SessionEnding()
{
    SaveOptions();
}

void TfrmMain::WatchSession()
{
    VeltoWork.SessionLocked = false;
    if (!Setup.SystemBus || !Setup.SessionBus)
        return;
    SessionWatch = std::make_unique<TSessionWatch>(*Setup.SystemBus, *Setup.SessionBus);
    SessionWatch->OnLockChanged = [this](bool locked) { SessionLockChanged(locked); };
    SessionWatch->OnPowerChanged = [this](bool suspended) { PowerChanged(suspended); };
    SessionWatch->OnSessionEnding = [this] { SessionEnding(); };
    SessionWatch->Start();
    // A session manager of the desktop asks for the program's data before the session ends.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::commitDataRequest, SessionWatch.get(),
                         [this](QSessionManager &) { SessionEnding(); });
}

bool TfrmMain::LoadResourceLibrary()
{
    auto pack = std::make_shared<ResourcePack>();
    const QString uiDir = Setup.UiDir.isEmpty() ? GetUIDir() : Setup.UiDir;
    QString error;
    if (!pack->load(uiDir + QStringLiteral("/ui.dll"), &error)) {
        WriteErrorLog(QStringLiteral("ui.dll: ") + error);
        return false;
    }
    VeltoWork.ResModule = std::move(pack);
    return true;
}

void TfrmMain::CreateNetwork()
{
    if (Setup.Transport.ConnectTo.isEmpty())
        Setup.Transport.ConnectTo = ResolveServiceRedirect(*VeltoWork.ResModule);
    std::unique_ptr<THttpsTransport> transport;
    if (Setup.RootsBlock.isEmpty())
        transport = CreateHttpsTransport(Setup.Transport);
    else
        transport = std::make_unique<THttpsTransportCurl>(Setup.RootsBlock, Setup.Transport);
    Own(HttpsMan, HttpsOwned, std::make_unique<THttpsMan>(std::move(transport)));
    HttpsOwned->ReadOptions = [] {
        THttpsOptions options;
        if (!VeltoOpts)
            return options;
        const TOptsAll &opts = VeltoOpts->Opts;
        options.WriteLog = opts.WriteLog.Value;
        options.AccessToken = opts.AccessToken.Value;
        options.Proxy = {opts.Proxy.Host, opts.Proxy.Port, opts.Proxy.Type, opts.Proxy.User,
                         opts.Proxy.Pass};
        return options;
    };
}

bool TfrmMain::LoadSkin()
{
    const QString uiDir = Setup.UiDir.isEmpty() ? GetUIDir() : Setup.UiDir;
    Own(SkinMan, SkinOwned, std::make_unique<TSkinMan>(uiDir));
    if (!SkinOwned->FindSkins())
        return false;
    return SkinOwned->LoadSkin(OptsOwned->Opts.Skin.Value) || SkinOwned->LoadSkin(QString());
}

bool TfrmMain::LoadLanguage()
{
    const QString uiDir = Setup.UiDir.isEmpty() ? GetUIDir() : Setup.UiDir;
    Own(LangMan, LangOwned, std::make_unique<TLangMan>(uiDir));
    if (!LangOwned->ScanLanguages())
        return false;
    if (!LangOwned->LoadLanguage(OptsOwned->Opts.Lang.Value) && !LangOwned->LoadLanguage(QString()))
        return false;
    LoadToolkitTranslation();
    return true;
}

void TfrmMain::LoadToolkitTranslation()
{
    // The toolkit's own windows (the file chooser and its boxes, an edit's menu) speak the
    // interface language where the system holds their translation, and English where it does not.
    ToolkitTranslation.reset();
    auto translation = std::make_unique<QTranslator>();
    if (!translation->load(QStringLiteral("qtbase_") + VeltoWork.UILang,
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        WriteLog(QStringLiteral("No toolkit translation for ") + VeltoWork.UILang);
        return;
    }
    QCoreApplication::installTranslator(translation.get());
    ToolkitTranslation = std::move(translation);
}

void TfrmMain::LoadOwnUser()
{
    TUserVK user;
    const int64_t userId = OptsOwned->Opts.UserId.Value;
    if (userId != 0 && BaseOwned->GetUser(userId, user)) {
        AccData.User = user;
        AvatarsOwned->RequestAvatar(user.Id);
    } else {
        AccData.User = TUserVK();
    }
}

// The conversations open at once and are brought up to date in the background: a resumed
// session shows what the store holds before the service has answered, or while it can't be
// reached. An empty store waits for the session, which asks the service.
void TfrmMain::ShowStoredDialogs()
{
    const TOptsAll &opts = OptsOwned->Opts;
    if (!frmVelto || opts.UserId.Value < 1 || opts.AccessToken.Value.isEmpty() ||
        frmVelto->DialogsLoaded())
        return;
    // A store that could not be looked at waits for the session like an empty one.
    const std::optional<int32_t> stored = BaseOwned->CountDialogs(0, 1);
    if (stored && *stored != 0)
        frmVelto->ReloadDialogs();
}

void TfrmMain::CreateMainWindow()
{
    if (!Setup.CreateMainWindow)
        return;
    MainWindow = Setup.CreateMainWindow();
    frmVelto = MainWindow.get();
    if (!frmVelto)
        return;
    frmVelto->ApplySkin();
    frmVelto->ApplyLanguage();
    frmVelto->RestoreBounds();
    // An autostart shows the window only where it can sit minimised on the taskbar.
    const TOptsAll &opts = OptsOwned->Opts;
    if (!Setup.Startup || (opts.TaskbarBtn.Value && opts.CloseMinimize.Value))
        frmVelto->ShowMainWindow(false, true);
    frmVelto->RegisterHotKeys(true);
    PostToMainWnd(AM_BACKGROUNDCHANGED, 0);
}

void TfrmMain::PublishLookups()
{
    VeltoWork.GetHostWnd = [this] { return Handle(); };
    VeltoWork.GetMainWnd = [] { return frmVelto ? frmVelto->Handle() : TWndHandle(0); };
    VeltoWork.IsMainWndForeground = [] {
        return frmVelto && frmVelto->IsShownNormal() && VeltoWork.MainWndActive;
    };
    VeltoWork.GetMainWndMonitor = []() -> QScreen * {
        const auto *window = dynamic_cast<const QWidget *>(frmVelto);
        return window ? MonitorOfWindow(window) : nullptr;
    };
    VeltoWork.ShowAlert = [](const QString &text, bool force) {
        if (frmVelto && !VeltoWork.Closing)
            frmVelto->ShowAlertText(text, force);
    };
    // Read at every wheel turn, so that the settings' switch takes effect at once.
    TVeltoViewer::SmoothScrollOption = [] {
        return VeltoOpts && VeltoOpts->Opts.SmoothScroll.Value;
    };
}

void TfrmMain::ClearLookups()
{
    VeltoWork.GetHostWnd = nullptr;
    VeltoWork.GetMainWnd = nullptr;
    VeltoWork.IsMainWndForeground = nullptr;
    VeltoWork.GetMainWndMonitor = nullptr;
    VeltoWork.ShowAlert = nullptr;
    TVeltoViewer::SmoothScrollOption = nullptr;
}

void TfrmMain::FormDestroy()
{
    if (!Created)
        return;
    Created = false;
    VeltoWork.Closing = true;
    if (InputFilter && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(InputFilter.get());
    InputFilter.reset();
    Free(frmVelto, MainWindow);
    THintManager::FreeApplication();
    Free(ClientVK, ClientOwned);
    if (TimersOwned) {
        if (ReconnectTimer != 0)
            TimersOwned->Remove(ReconnectTimer);
        if (TickTimer != 0)
            TimersOwned->Remove(TickTimer);
    }
    ReconnectTimer = 0;
    TickTimer = 0;
    Free(HttpsMan, HttpsOwned);
    Free(LongPoll, LongPollOwned);
    Free(VeltoAvatars, AvatarsOwned);
    AccData.OwnAvatar = nullptr;
    Free(MsgRender, RenderOwned);
    Free(SoundMan, SoundOwned);
    Free(LangMan, LangOwned);
    Free(SkinMan, SkinOwned);
    // Changes of the last moments are still waiting for the save timer.
    SaveOptions();
    Free(BaseSQL, BaseOwned);
    Free(VeltoOpts, OptsOwned);
    FreeEmojiMan();
    Free(Exchanger, ExchangerOwned);
    Free(MultiTimers, TimersOwned);
    WebpDecoder.reset();
    // Every thread that resamples pictures has ended with its owner above.
    StopRowThreads();
    FreeHeldRequest();
    VeltoWork.ResModule.reset();
    ClearLookups();
    SessionWatch.reset();
    DesktopIdle.reset();
    Target.reset();
    VeltoWork.FolderMutex.reset();
    if (frmMain == this)
        frmMain = nullptr;
}
