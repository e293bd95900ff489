#include "shell/controller.h"

#include "client/attach_man.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/long_poll.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "platform/bitmap.h"
#include "platform/message_target.h"
#include "render/avatars.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QCoreApplication>
#include <QFile>

#include <utility>

namespace
{

// The settings key naming the user whose session filled the store.
const QString kStoreOwnerKey = QStringLiteral("StoreOwner");

// The "key" parameter of a long-poll address, as the request manager wrote it into the query.
QString LongPollKeyOf(const QString &url)
{
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    if (query < 0)
        return QString();
    const QStringList items = url.mid(query + 1).split(QLatin1Char('&'));
    for (const QString &item : items) {
        if (item.startsWith(QLatin1String("key=")))
            return item.mid(4);
    }
    return QString();
}

// The list and the view may show the store before the session is ready, and neither pages on
// without it: they check again now that it runs.
void ResumePaging()
{
    PostToMainWnd(AM_CHECKLOADDIALOGS, 0);
    PostToMainWnd(AM_CHECKLOADMESSAGES, 0);
}

// Whether the store holds messages, or could not tell.
bool StoreMayHoldMessages()
{
    const int64_t failures = BaseSQL->Connection.failures();
    const bool held = BaseSQL->RowCount(QStringLiteral("messages")) > 0 ||
                      BaseSQL->RowCount(QStringLiteral("xdmsgs")) > 0;
    return held || BaseSQL->Connection.failures() != failures;
}

} // namespace

int64_t TfrmMain::WndProc(AppMessage &message)
{
    if (message.Msg == WM_CLOSE) {
        // Not quit(): that first asks every window to close, and the main window answers a close
        // by hiding or minimizing, which would refuse the end of the program.
        QCoreApplication::exit(0);
        return 0;
    }
    if (message.Msg == WM_HOTKEY) {
        if (frmVelto && !VeltoWork.Closing)
            frmVelto->HotKeyPressed(uint32_t(message.WParam));
        return 0;
    }
    if (ClassifyHostMessage(message.Msg, message.LParam) == TReceiveAction::Dispatch)
        HostMessage(message.Msg, message.WParam);
    return 0;
}

void TfrmMain::HostMessage(uint32_t msg, uint64_t wParam)
{
    switch (msg) {
    case AC_STARTSESSION:
        // Only a stored token starts a session; without one (an error page's OK) the sign-in
        // starts again rather than waiting for an answer that never comes.
        if (VeltoOpts->Opts.AccessToken.Value.isEmpty() || VeltoOpts->Opts.UserId.Value < 1) {
            SendToMainWnd(AM_SHOWSIGNBOX, 1);
            break;
        }
        CacheResetDue = true;
        StartSession();
        break;
    case AC_LOGOFF:
        LogOff();
        break;
    case AC_SWITCHACCOUNT:
        SwitchAccount(wParam == 1);
        break;
    case AC_RELOADAVATARS:
        if (VeltoAvatars)
            VeltoAvatars->StartPolling();
        break;
    // What the stored conversations lack waits while no session runs: the requests would only
    // fail, each counted as a failed start. FlushWaitingRequests sends them once it is ready.
    case AC_FETCHUSERS:
        if (Exchanger && VeltoWork.SessionReady)
            Exchanger->FlushUserRequests();
        break;
    case AC_FETCHNAMECASES:
        if (Exchanger && VeltoWork.SessionReady)
            Exchanger->FlushNameRequests();
        break;
    case AC_FETCHPREVIEWS:
        if (Exchanger && VeltoWork.SessionReady) {
            Exchanger->FlushPreviews();
            Exchanger->FlushVideoRequests();
        }
        break;
    case AC_FETCHAPPS:
        if (Exchanger && VeltoWork.SessionReady)
            Exchanger->FlushAppRequests();
        break;
    case AC_CONTINUESESSION:
        ContinueSession();
        break;
    case AC_CERTIFICATEANSWER:
        CertificateAnswer(wParam == 1);
        break;
    default:
        break;
    }
}

void TfrmMain::ApplicationInput(QObject *target)
{
    if (frmVelto && !VeltoWork.Closing)
        frmVelto->CollapseSearchIfOutside(target);
}

// The lock silences the own toast window and the sounds, which read the flag.
void TfrmMain::SessionLockChanged(bool locked)
{
    if (VeltoWork.Closing)
        return;
    VeltoWork.SessionLocked = locked;
    WriteLog(QStringLiteral("SessionLock: ") + BoolText(locked));
}

void TfrmMain::PowerChanged(bool suspended)
{
    if (VeltoWork.Closing)
        return;
    WriteLog(QStringLiteral("PowerSuspend: ") + BoolText(suspended));
}

// ---- the session ----

void TfrmMain::CheckSession(bool force)
{
    const TOptsAll &opts = VeltoOpts->Opts;
    bool drop = force;
    if (!drop && opts.Scope.Value != kSessionScope)
        drop = true;
    if (!drop && opts.ExpiresIn.Value > 0 &&
        UnixNow() >= opts.TokenTime.Value + opts.ExpiresIn.Value)
        drop = true;
    if (drop) {
        DropSession();
        SendToMainWnd(AM_SHOWSIGNBOX, 3);
    }
    if (opts.UserId.Value > 0 && !opts.AccessToken.Value.isEmpty())
        StartSession();
}

void TfrmMain::StartSession()
{
    // A session on a cache that may be another user's would show and send what is not its own:
    // the start waits and is made again with the reconnects.
    if (CacheResetDue && !ResetLocalCache()) {
        ScheduleReconnect();
        return;
    }
    VeltoWork.SessionReady = false;
    VeltoWork.SessionStart = 0;
    // The areas may ask for what the stored conversations lack before the session is ready;
    // those calls wait for it.
    HttpsMan->CallsWaitForSession = true;
    SendToMainWnd(AM_CONNECTIONSTATE, 2);
    TMethodsVK::ExecuteGetAccInfo();
}

void TfrmMain::ClientAccInfo()
{
    // An answer that names no account (a part of it the service could not make) tells nothing of
    // the stored session: the start failed like a lost one and is made again, and the session is
    // kept.
    if (AccData.User.Id == 0)
        return;
    AccInfoArrived = true;
    if (AccData.User.Id != VeltoOpts->Opts.UserId.Value) {
        CheckSession(true);
        return;
    }
    CommunityOfferOpen = !AccData.GroupMember;
    if (!AccData.GroupMember) {
        SendToMainWnd(AM_SHOWSIGNBOX, 7);
        if (frmVelto && !frmVelto->IsShownNormal())
            frmVelto->ShowMainWindow(false, false);
    }
    VeltoWork.SessionReady = true;
    VeltoWork.SessionStart = UnixNow();
    UnreadableStartsWaited = 0;
    // An answer whose server part failed told no server: the long poll could never start. A
    // non-member's is asked for as well, so that it is there when the join offer is answered.
    if (!TLongPoll::HasServer())
        TMethodsVK::MessagesGetLongPollServer();
    // The store now holds this user's session: a later reset for the same user keeps the queue.
    BaseSQL->WriteInt64(kStoreOwnerKey, AccData.User.Id);
    if (frmVelto)
        frmVelto->AccountReady();
    if (!AccData.LastError.SslInfo.SslError)
        SendToMainWnd(AM_CONNECTIONSTATE, 0);
    PostToMainWnd(AM_OWNSTATUSCHANGED, 0);
    if (VeltoAvatars)
        VeltoAvatars->StartPolling();
    DeleteDirTree(GetTempDir());
    FlushWaitingRequests();
    // The account answer may have brought its server before the session was ready: a view
    // opened then (from a notice, a start from the top) waits with its loading row for this. The
    // list's page is asked for by the server's road, or waits for the catch-up.
    PostToMainWnd(AM_CHECKLOADMESSAGES, 0);
}

// What the areas asked for while the session was not ready: the calls the request manager kept,
// in the order they were made, what the exchanger kept for its batches, and the read marks and
// conversation checks an earlier session or run left on their way.
void TfrmMain::FlushWaitingRequests()
{
    HttpsMan->SendWaiting();
    if (!Exchanger)
        return;
    Exchanger->FlushUserRequests();
    Exchanger->FlushNameRequests();
    Exchanger->FlushPreviews();
    Exchanger->FlushVideoRequests();
    Exchanger->FlushAppRequests();
    Exchanger->FlushOnlineRequests(false);
    Exchanger->SendReadMarksAgain();
    Exchanger->CheckConversationsShowingNothing();
}

void TfrmMain::ClientLongPollServer()
{
    const int64_t stored = VeltoOpts->Opts.CurPts.Value;
    const int64_t pts = AccData.LongPollSrv.Pts;
    if (stored == 0) {
        // What the store took while it held no position was made before this one, maybe before
        // changes that no catch-up from it will bring: it starts again from the top instead. So
        // it does when such a read is still on its way: its answer would land after the position
        // and miss what came between.
        if ((StoreMayHoldMessages() || HttpsMan->ReadsMessagesOnTheirWay()) &&
            !ResetLocalCache())
            WriteLog(QStringLiteral("The cache is kept though it is older than the position"));
        Exchanger->StartPositionAt(pts);
        // The list's first server page starts the long poll; when no page is asked for, nothing
        // else would.
        if (frmVelto && !frmVelto->DialogsLoaded()) {
            frmVelto->StartFromTheTop();
        } else if (!LongPoll->Running()) {
            ResumePaging();
            StartLongPoll();
        }
    } else if (stored < pts) {
        SendToMainWnd(AM_DIALOGSLOADING, 1);
        Exchanger->AskCatchUp(stored);
    } else if (!LongPoll->Running()) {
        if (frmVelto && !frmVelto->DialogsLoaded())
            frmVelto->ReloadDialogs();
        else
            ResumePaging();
        StartLongPoll();
    }
    if (VeltoWork.SessionReady)
        TMethodsVK::ExecuteGetSilence();
}

void TfrmMain::ClientDlgsMore(bool givenUp)
{
    if (frmVelto) {
        if (givenUp)
            frmVelto->DialogsPageGivenUp();
        else
            frmVelto->DialogsPageArrived();
    }
    if (!LongPoll->Running() && VeltoWork.SessionReady)
        StartLongPoll();
}

// A page of the conversation's history made before one of its messages was shown again lacks
// it: once the page is stored, the message is fetched into its place.
void TfrmMain::FetchShownAgainReached(int64_t peerId)
{
    if (!BaseSQL || !Exchanger)
        return;
    for (const auto &[msgId, heldAt] : BaseSQL->TakeShownAgainReached(peerId))
        Exchanger->AddFetchRequest(msgId, heldAt);
}

void TfrmMain::ClientLongPollHistory()
{
    if (frmVelto) {
        SendToMainWnd(AM_DIALOGSLOADING, 0);
        frmVelto->LongPollHistoryApplied();
    }
    if (!LongPoll->Running() && VeltoWork.SessionReady)
        StartLongPoll();
}

// What the store holds stays whole only with the changes since its position: without them it is
// dropped rather than kept with holes. A new server's position is taken, as the old one may be
// past its key's life by now, and its answer (with the position at 0) reloads the list from its
// top, whose first page starts the long poll.
bool TfrmMain::StartAgainFromTheTop()
{
    if (!ResetCacheAndPts())
        return false;
    // The old server's polls would bring changes onto the emptied store from the old position.
    AccData.LongPollSrv = TLongPollSrv();
    LongPoll->Stop();
    TMethodsVK::MessagesGetLongPollServer();
    return true;
}

void TfrmMain::StartLongPoll()
{
    LongPoll->Restart();
    if (VeltoWork.LongPollFailTime != 0) {
        VeltoWork.LongPollFailTime = 0;
        if (frmVelto) {
            Exchanger->UserCache->SetAllOffline();
            frmVelto->RepaintLists();
            frmVelto->RequestPresence();
        }
    }
    PresenceLost = false;
    // Without a token the service refuses the call, and the refusal would end the session.
    if (VeltoOpts->Opts.ShowPresence.Value && !VeltoOpts->Opts.AccessToken.Value.isEmpty())
        TMethodsVK::AccountSetOnline(false);
}

// Nobody sees the user online while the program cannot reach the service, and neither does he:
// from the poll that finds it gone (the reconnect spinner) his status reads as on a start without
// it. The first poll the service answers again tells his presence anew, whose answer makes him
// online.
void TfrmMain::FollowConnection(bool reached)
{
    if (!reached) {
        PresenceLost = true;
        if (VeltoWork.OwnOnline) {
            VeltoWork.OwnOnline = false;
            PostToMainWnd(AM_OWNSTATUSCHANGED, 0);
        }
        return;
    }
    if (!std::exchange(PresenceLost, false) || !VeltoWork.SessionReady)
        return;
    if (VeltoOpts->Opts.ShowPresence.Value && !VeltoOpts->Opts.AccessToken.Value.isEmpty())
        TMethodsVK::AccountSetOnline(false);
}

void TfrmMain::ContinueSession()
{
    SendToMainWnd(AM_SIGNEDIN, 0);
    CommunityOfferOpen = false;
    // Without a server the session goes on when the one asked for comes.
    if (TLongPoll::HasServer())
        ClientLongPollServer();
    else
        TMethodsVK::MessagesGetLongPollServer();
}

void TfrmMain::ClientJoin(bool failed, int32_t errorCode, const QString &errorMsg)
{
    if (!AccData.LastError.SslInfo.SslError)
        SendToMainWnd(AM_CONNECTIONSTATE, 0);
    if (!failed) {
        AccData.GroupMember = true;
        ContinueSession();
        return;
    }
    QString detail;
    if (errorCode != 0)
        detail = QString::number(errorCode) + QStringLiteral(", ");
    if (!errorMsg.isEmpty())
        detail += EllipsizeEnd(errorMsg, 22);
    if (!detail.isEmpty()) {
        detail = detail.trimmed();
        if (detail.endsWith(QLatin1Char(',')))
            detail.chop(1);
        detail = Bracketed(detail, true);
    }
    const QString text = (LangText(322) + QLatin1Char(' ') + detail).trimmed();
    if (VeltoWork.ShowAlert)
        VeltoWork.ShowAlert(text, true);
    SendToMainWnd(AM_SIGNBOXBUTTONS, 1);
}

void TfrmMain::ClientValidatePhone(bool failed)
{
    if (!AccData.LastError.SslInfo.SslError)
        SendToMainWnd(AM_CONNECTIONSTATE, 0);
    if (frmVelto)
        frmVelto->ValidatePhoneAnswer(failed);
}

void TfrmMain::ClientResetInfo()
{
    if (!AccData.ResetReq)
        return;
    // A reset that could not be made is asked for again by the next account answer.
    if (VeltoOpts->Opts.ResetCacheVer.Value < AccData.ResetVer && ResetCacheAndPts())
        VeltoOpts->SetResetCacheVer(AccData.ResetVer);
}

std::optional<int64_t> TfrmMain::StoreOwner() const
{
    return BaseSQL->ReadInt64(kStoreOwnerKey, 0);
}

std::optional<TUserVK> TfrmMain::StoredOwnUser() const
{
    const int64_t userId = VeltoOpts->Opts.UserId.Value;
    TUserVK user;
    if (userId > 0 && StoreOwner() == userId && BaseSQL->GetUser(userId, user))
        return user;
    return std::nullopt;
}

bool TfrmMain::ResetLocalCache()
{
    // Messages the user wrote and the service has not taken yet belong to the user, not to the
    // cache: a new sign-in of the same user must not destroy them. Whose they are is never
    // guessed: while the owner can't be read the store stays as it is, neither emptied as
    // another user's nor handed over as this one's. Without a signed-in user nothing is kept.
    const int64_t user = VeltoOpts->Opts.UserId.Value;
    const std::optional<int64_t> owner = user != 0 ? StoreOwner() : std::optional<int64_t>(0);
    if (!owner) {
        WriteLog(QStringLiteral("The cache is not reset: its owner could not be read"));
        return false;
    }
    const bool keepQueue = *owner != 0 && *owner == user;
    // The same user's own row outlives the reset: a later start whose account answer can't be
    // read starts from it instead of waiting as a fresh profile does.
    TUserVK ownUser;
    const bool keepOwnUser = keepQueue && BaseSQL->GetUser(user, ownUser);
    // What the service answers to the reads made before lands in no store they were made for,
    // and the copies the queue still owes come with the history: both before the views ask
    // again for the new store.
    HttpsMan->NewCacheGeneration();
    if (ClientVK)
        ClientVK->SendQueue->CacheStartedAgain();
    if (frmVelto)
        frmVelto->ResetViews();
    BaseSQL->DropAll(keepQueue);
    BaseSQL->CreateTables();
    if (!keepQueue) {
        BaseSQL->WriteInt64(kStoreOwnerKey, 0);
        Exchanger->ForgetReadMarks();
    }
    Exchanger->Clear();
    if (keepOwnUser) {
        BaseSQL->SetUser(user, ownUser, false);
        Exchanger->PutUser(ownUser);
    }
    CacheResetDue = false;
    return true;
}

bool TfrmMain::ResetCacheAndPts()
{
    if (!ResetLocalCache())
        return false;
    Exchanger->ForgetPosition();
    return true;
}

// The stored session is not this account's (or no longer valid): it ends as a log-off does, and
// what the list and the view show from the store belongs to it, so they are emptied too.
void TfrmMain::DropSession()
{
    EndSession();
    AccData = TAccData();
    VeltoOpts->Logout();
    if (frmVelto) {
        frmVelto->ResetViews();
        frmVelto->UpdateTitle();
    }
}

void TfrmMain::LogOff()
{
    WriteLog(QStringLiteral("LogOff"));
    EndSession();
}

void TfrmMain::EndSession()
{
    HttpsMan->DropQueued();
    HttpsMan->EndSession();
    // No session is on its way now: the calls made until the next sign-in go out with the
    // stored token as before, and a refusal asks for the sign-in again.
    HttpsMan->CallsWaitForSession = false;
    // The answers of the sends on their way go with the session: their messages fail and wait
    // for the user, as after a restart, instead of keeping their conversations busy.
    if (ClientVK)
        ClientVK->SendQueue->EndSession();
    // What the session owed the stored position is owed to the next one's catch-up: the
    // position stays where it is, and the chain starts empty.
    if (Exchanger)
        Exchanger->ClearFetchRequests();
    AccData.LongPollSrv.Key.clear();
    LongPoll->Stop();
    CommunityOfferOpen = false;
    AccData.LastError = THttpsError();
    SendToMainWnd(AM_CONNECTIONSTATE, 0);
    VeltoWork.MsgPeer = 0;
    SendToMainWnd(AM_SELECTDIALOG, 0);
    VeltoWork.OwnOnline = false;
    VeltoWork.LastOnline = 0;
    PresenceLost = false;
    PostToMainWnd(AM_OWNSTATUSCHANGED, 0);
    VeltoWork.SessionReady = false;
    VeltoWork.SessionStart = 0;
    ResetReconnect();
}

void TfrmMain::SwitchAccount(bool resetSettings)
{
    WriteLog(QStringLiteral("Switch account, reset settings - ") + BoolText(resetSettings));
    DropSession();
    ResetLocalCache();
    if (resetSettings)
        VeltoOpts->ResetAll();
    if (VeltoAvatars) {
        VeltoAvatars->StopPolling();
        VeltoAvatars->Reset();
    }
    BaseSQL->Vacuum();
    if (frmVelto) {
        frmVelto->ResetWindow(resetSettings);
        SendToMainWnd(AM_SHOWSIGNBOX, 1);
    }
    DeleteDirTree(GetPhotosDir());
    DeleteDirTree(GetTempDir());
}

void TfrmMain::NoteTlsState(uint32_t requestFlags, const TSslInfo &ssl)
{
    if (!ssl.SessionReused && !(requestFlags & rfFromCache))
        AccData.LastError.SslInfo = ssl;
    if (AccData.LastError.SslInfo.SslError)
        SendToMainWnd(AM_CONNECTIONSTATE, 1);
}

// ---- event handlers ----

void TfrmMain::AssignLongPollEvents()
{
    TLongPoll &poll = *LongPoll;
    poll.OnFlags = [](TLongPoll *, int64_t msgId, uint32_t flags) {
        if (frmVelto)
            frmVelto->FlagsChanged(msgId, flags);
    };
    poll.OnRestored = [](TLongPoll *, int64_t msgId) {
        if (frmVelto)
            frmVelto->MessageRestored(msgId);
    };
    poll.OnRead = [](TLongPoll *, int64_t peerId, int64_t upTo, bool outgoing) {
        if (frmVelto)
            frmVelto->MessagesRead(peerId, upTo, outgoing);
    };
    poll.OnNewMessage = [](TLongPoll *, int64_t msgId) {
        if (frmVelto)
            frmVelto->NewMessage(msgId);
    };
    poll.OnUserOnline = [](TLongPoll *, int64_t userId) {
        if (frmVelto)
            frmVelto->UserWentOnline(userId);
    };
    poll.OnUserOffline = [](TLongPoll *, int64_t userId) {
        if (frmVelto)
            frmVelto->UserWentOffline(userId);
    };
    poll.OnTyping = [](TLongPoll *, int64_t userId, int64_t chatId) {
        if (frmVelto)
            frmVelto->UserTyping(userId, chatId);
    };
}

void TfrmMain::AssignHttpsEvents()
{
    THttpsMan &man = *HttpsMan;
    man.OnAuth = [this](THttpsMan *, int32_t tag, const QByteArray &body, const THttpsError &error,
                        const TRequestInfo &req) { HttpsAuthDone(tag, body, error, req); };
    man.OnMethod = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                          const THttpsError &error, const TRequestInfo &req,
                          Bitmap *preview) { HttpsMethodDone(tag, body, error, req, preview); };
    man.OnImage = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                         const TRequestInfo &req,
                         Bitmap *bitmap) { HttpsImageDone(tag, error, req, bitmap); };
    man.OnLongPoll = [this](THttpsMan *, const QByteArray &body, const THttpsError &error,
                            const TRequestInfo &req) { HttpsLongPollDone(body, error, req); };
    man.OnFile = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                        const TRequestInfo &req) { HttpsFileDone(tag, error, req); };
}

void TfrmMain::AssignClientEvents()
{
    TClientVK &client = *ClientVK;
    client.OnOnlineState = [](TClientVK *, bool online) {
        VeltoWork.OwnOnline = online;
        PostToMainWnd(AM_OWNSTATUSCHANGED, 0);
    };
    client.OnAppInfo = [](TClientVK *, int64_t appId) {
        if (frmVelto)
            frmVelto->AppInfoArrived(appId);
    };
    client.OnValidatePhone = [this](TClientVK *, bool failed) { ClientValidatePhone(failed); };
    client.OnAccInfo = [this](TClientVK *) { ClientAccInfo(); };
    client.OnVerInfo = [](TClientVK *, const TVerInfo &info) {
        if (frmVelto)
            frmVelto->VersionInfoArrived(info);
    };
    client.OnDialogCleared = [](TClientVK *, int64_t peerId) {
        if (frmVelto)
            frmVelto->DialogCleared(peerId);
    };
    client.OnDialogChecked = [this](TClientVK *, int64_t peerId) {
        FetchShownAgainReached(peerId);
        if (frmVelto)
            frmVelto->DialogChecked(peerId);
    };
    client.OnDlgsMore = [this](TClientVK *) { ClientDlgsMore(); };
    client.OnHistory = [this](TClientVK *, int64_t peerId) {
        FetchShownAgainReached(peerId);
        if (frmVelto)
            frmVelto->HistoryArrived(peerId);
    };
    client.OnPeerInfo = [](TClientVK *, int64_t peerId) {
        if (frmVelto)
            frmVelto->PeerInfoArrived(peerId);
    };
    client.OnJoin = [this](TClientVK *, bool failed, int32_t code, const QString &text) {
        ClientJoin(failed, code, text);
    };
    client.OnLongPollHistory = [this](TClientVK *) { ClientLongPollHistory(); };
    // A non-member's server waits for the answer to the join offer, which goes on with it.
    client.OnLongPollServer = [this](TClientVK *) {
        if (!CommunityOfferOpen)
            ClientLongPollServer();
    };
    client.OnAttachSaved = [](TClientVK *, int64_t peerId, int64_t attachId, TAttachmentVK &attach,
                              bool &taken) {
        if (Exchanger)
            Exchanger->AttachMan->AttachSaved(peerId, attachId, attach, taken);
    };
    client.OnUploadServer = [](TClientVK *, int64_t peerId, int64_t attachId, const QString &url,
                               const TMediaDets *dets) {
        if (Exchanger)
            Exchanger->AttachMan->StartUpload(peerId, attachId, url, dets);
    };
    client.OnMessageSent = [this](TClientVK *, int64_t localId, int64_t peerId, int64_t msgId) {
        ClientMessageSent(localId, peerId, msgId);
    };
    // The copy of a message the service took long before: its conversation went on meanwhile, so
    // only the view learns of it.
    client.SendQueue->OnDeliveryStored = [](int64_t localId, int64_t peerId, int64_t msgId) {
        if (frmVelto)
            frmVelto->MessageSent(localId, peerId, msgId);
    };
    client.SendQueue->OnSendFailed = [](int64_t peerId, const TSomeIdList &ids) {
        if (frmVelto)
            for (const TSomeIdRec &id : ids)
                frmVelto->SendFailed(id.Id, peerId);
    };
    client.OnVideoUpdated = [](TClientVK *, int64_t msgId) {
        if (frmVelto)
            frmVelto->MessageRefreshed(msgId);
    };
    client.OnPeersInfo = [](TClientVK *) {
        if (frmVelto)
            frmVelto->PeersInfoArrived();
    };
    client.OnNames = [](TClientVK *) {
        if (frmVelto)
            frmVelto->NamesArrived();
    };
    client.OnMessageFetched = [](TClientVK *, int64_t msgId) {
        if (frmVelto)
            frmVelto->NewMessage(msgId);
    };
    client.OnOnlineInfo = [](TClientVK *) {
        if (frmVelto)
            frmVelto->RepaintLists();
    };
    client.OnResetInfo = [this](TClientVK *) { ClientResetInfo(); };
    client.OnSearchResults = [](TClientVK *, const TSomeIdList &list, int32_t searchTag) {
        if (frmVelto)
            frmVelto->SearchResultsArrived(&list, searchTag, false);
    };
    client.OnUsers = [](TClientVK *) {
        if (frmVelto)
            frmVelto->UsersArrived();
    };
}

void TfrmMain::ClientMessageSent(int64_t localId, int64_t peerId, int64_t msgId)
{
    // The queue's state lives in the store, so it moves on even while no window shows it.
    if (!ClientVK)
        return;
    if (msgId != 0) {
        ClientVK->SendQueue->MessageSent(localId, peerId);
        if (frmVelto)
            frmVelto->MessageSent(localId, peerId, msgId);
        return;
    }
    // Its echo came: the service holds the message, whose answer alone was lost.
    if (ClientVK->SendQueue->DeliverEchoed(localId, peerId))
        return;
    ClientVK->SendQueue->MessageFailed(localId, peerId);
}

void TfrmMain::HttpsAuthDone(int32_t tag, const QByteArray &body, const THttpsError &error,
                             const TRequestInfo &req)
{
    AccData.LastError.Code = error.Code;
    NoteTlsState(req.Flags, error.SslInfo);
    // A refused sign-in comes as status 401 with a body that the sign-in pages read.
    if (tag == 1 && AccData.LastError.Code == 401)
        AccData.LastError.Code = 0;
    if (AccData.LastError.Code != 0) {
        HttpsAuthFailed(req);
        return;
    }
    if (!AccData.LastError.SslInfo.SslError)
        SendToMainWnd(AM_CONNECTIONSTATE, 0);
    if (frmVelto)
        frmVelto->AuthAnswer(tag, body, req.Url, req.ContentType, req.ErrorText);
}

void TfrmMain::HttpsFileDone(int32_t tag, const THttpsError &error, const TRequestInfo &req)
{
    if (error.Code != 0 && req.Retries < 2) {
        HttpsMan->Requeue(req, 2, true);
        return;
    }
    if (frmVelto)
        frmVelto->FileDownloaded(tag, req.FilePath, req.FileInfo, error.Code != 0);
}

void TfrmMain::HttpsImageDone(int32_t tag, const THttpsError &error, const TRequestInfo &req,
                              Bitmap *bitmap)
{
    if (error.Code != 0) {
        if (!IsHttpStatus(error.Code) && req.Retries < 2)
            HttpsMan->Requeue(req, 3, true);
        else if (tag == 7 && frmVelto)
            frmVelto->PhotoLoaded(req.Url, req.Data1, nullptr);
        return;
    }
    switch (tag) {
    case 1:
        if (QFile::exists(GetPhotoCachePath(req.Url))) {
            BaseSQL->SetPhotoPending(req.Data1, nullptr, false);
            if (VeltoAvatars)
                VeltoAvatars->RequestAvatar(req.Data1);
        }
        break;
    case 2:
    case 3:
        if (frmVelto)
            frmVelto->ImageDownloaded(tag, GetPhotoCachePath(req.Url), 0);
        break;
    case 4:
        if (!frmVelto)
            break;
        if ((req.Flags & rfDecode) && bitmap) {
            Exchanger->PreviewCache->Add(req.Url, *bitmap);
            if (!req.OrigUrl.isEmpty())
                Exchanger->PreviewCache->Add(req.OrigUrl, *bitmap);
        }
        if (req.Data1 != -1)
            frmVelto->ImageDownloaded(4, req.Url, req.Data1);
        break;
    case 5:
    case 6:
        if (!frmVelto)
            break;
        if ((req.Flags & rfDecode) && bitmap)
            Exchanger->StickerMan->ImageCache.Add(req.Url, *bitmap);
        Exchanger->StickerMan->ImageLoaded(tag, int32_t(req.Data1), req.Data2);
        break;
    case 7:
        if (frmVelto)
            frmVelto->PhotoLoaded(req.Url, req.Data1, bitmap);
        break;
    default:
        break;
    }
}

void TfrmMain::HttpsLongPollDone(const QByteArray &body, const THttpsError &error,
                                 const TRequestInfo &req)
{
    // An answer to an earlier key: its poll was already replaced. Keys are compared whole, so
    // that an old key that merely starts with the current one is not taken for it.
    if (!LongPoll->PollAnswered(LongPollKeyOf(req.Url)))
        return;
    AccData.LastError.Code = error.Code;
    NoteTlsState(req.Flags, error.SslInfo);
    if (error.Code != 0) {
        SendToMainWnd(AM_CONNECTIONSTATE, 2);
    } else {
        if (!LongPoll->ParseUpdates(body))
            WriteErrorLog(QStringLiteral("BAD LONGPOLL JSON RCVD"));
        if (!AccData.LastError.SslInfo.SslError)
            SendToMainWnd(AM_CONNECTIONSTATE, 0);
    }
    FollowConnection(error.Code == 0);
    if (LongPoll->Failed)
        TMethodsVK::MessagesGetLongPollServer();
    else
        LongPoll->Schedule(error.Code != 0);
}
