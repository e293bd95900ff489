#include "shell/controller.h"

#include "client/attach_man.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/long_poll.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "client/silence_cache.h"
#include "client/sticker_man.h"
#include "client/user_cache.h"
#include "conversation/change_gate.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "platform/idle_time.h"
#include "shell/service_redirect.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

#include <malloc.h>

namespace
{

constexpr int32_t kApiAuthFailed = 5;
constexpr int32_t kApiTooManyRequests = 6;
constexpr int32_t kApiCaptcha = 14;
constexpr int32_t kApiAccessDenied = 15;
constexpr int32_t kApiValidation = 17;
// The stored event position is too old for the service's catch-up.
constexpr int32_t kApiPtsTooOld = 907;
constexpr int32_t kApiPtsTooNew = 908;
constexpr int32_t kMethodGetAccInfo = 200;
constexpr uint16_t kTextRequestFailed = 270;
// The roads whose answers may stay unreadable for good, as only a wait is at stake: the list's
// page and a history page, whose waits end with what the store holds; refreshes that come again
// (online states, the mute list); and uploads, which fail where the user sees it and tries
// again. So may the account answer of a session the store holds (AccountUnreadable). Every other
// road carries a message, a mark, a name or the stored position, which an end would lose: it is
// asked for again while the session lasts.
constexpr int32_t kMayGiveUp[] = {201, 202, 208, 402, 700, 701, 800, 801, 900, 901, 1000, 1001};
// A catch-up is the one way to the changes since the stored position: its unreadable answers are
// waited out for minutes before the cache starts again from the top.
constexpr int32_t kCatchUpUnreadableSeconds = 4 * kUnreadableSeconds;

// Whether the road of tag ends, its unreadable answers waited out for waited seconds.
bool UnreadableGivenUp(int32_t tag, int32_t waited)
{
    return waited >= kUnreadableSeconds &&
           std::find(std::begin(kMayGiveUp), std::end(kMayGiveUp), tag) != std::end(kMayGiveUp);
}

// The service's errors that say nothing of the call but that it did not go through now: an
// unknown error, too many requests, flood control, an internal error, and an error member that
// could not be read. Asked again, such a call may well be taken.
constexpr int32_t kPassingApiErrors[] = {1, kApiTooManyRequests, 9, 10, kApiErrorUnreadable};

bool PassingApiError(int32_t apiError)
{
    return std::find(std::begin(kPassingApiErrors), std::end(kPassingApiErrors), apiError) !=
           std::end(kPassingApiErrors);
}

// The peers whose records a call of the list (chats 1300, communities 1301, users 1302) asked.
std::vector<int64_t> peersOfCall(const TRequestInfo &req)
{
    const QString param = req.Tag == 1300   ? QStringLiteral("chat_ids")
                          : req.Tag == 1301 ? QStringLiteral("group_ids")
                                            : QStringLiteral("user_ids");
    std::vector<int64_t> peers;
    for (QStringView text : QStringView(GetUrlParam(req.Params, param)).split(u',')) {
        const int64_t id = text.trimmed().toLongLong();
        if (id <= 0)
            continue;
        peers.push_back(req.Tag == 1300 ? ChatIdToPeerId(id) : req.Tag == 1301 ? -id : id);
    }
    return peers;
}

} // namespace

void TfrmMain::Requeue(const TRequestInfo &req, int32_t delay, int32_t transport)
{
    if (transport != kHttpsUnreadable) {
        HttpsMan->Requeue(req, delay, true);
        return;
    }
    // Counted on the request, so that the copy asked again carries on how long its answers have
    // stayed unreadable.
    TRequestInfo counted = req;
    counted.UnreadableWaited += delay;
    HttpsMan->Requeue(counted, delay, true);
}

// Lists, histories and peers are asked again while the session lasts: after 1 s, then 5 s, and
// later seconds once the attempts show the failure lasts. Something that answers, with an HTTP
// error or with what cannot be read, shows it sooner than a lost connection.
void TfrmMain::RequeueLater(const TRequestInfo &req, int32_t later, int32_t transport)
{
    const bool answered = IsHttpStatus(transport) || transport == kHttpsUnreadable;
    Requeue(req, RetryDelay(uint32_t(req.Retries), 1, 5, later, answered), transport);
}


void TfrmMain::ShowAlertText(uint16_t textId, const QString &arg)
{
    if (!VeltoWork.ShowAlert || !LangMan)
        return;
    VeltoWork.ShowAlert(
        arg.isNull() ? LangMan->GetString(textId) : LangMan->GetStringFmtS(textId, arg), false);
}

void TfrmMain::HttpsMethodDone(int32_t tag, const QByteArray &body, const THttpsError &error,
                               const TRequestInfo &req, Bitmap *preview)
{
    // An answer made for a session that has ended since, read now, would land in the next
    // account's store and start its work with nothing to go on; one made for a cache emptied
    // since would fill the new one with what the service held before, and its copies on the
    // retry clock would do so later.
    if (!HttpsMan->IsCurrent(req))
        return;
    AccData.LastError.Code = error.Code;
    NoteTlsState(req.Flags, error.SslInfo);
    int32_t transport = error.Code;
    int32_t apiError = 0;
    QString errorMsg;
    // Only the session start is retried by the reconnect timer: any other call failing before
    // the session is ready would otherwise start a second session beside the pending one.
    const bool sessionStart = tag == kMethodGetAccInfo;
    AccInfoArrived = false;
    if (transport == 0) {
        QString redirect;
        if (ClientVK &&
            ClientVK->Parse_Response(tag, body, apiError, errorMsg, redirect, req, preview)) {
            if (apiError == kApiAuthFailed || apiError == kApiValidation) {
                SendToHostWnd(AC_LOGOFF, 0);
                SendToMainWnd(AM_CONNECTIONSTATE, 0);
                if (apiError == kApiValidation)
                    AccData.ValidationUrl = redirect;
                SendToMainWnd(AM_SHOWSIGNBOX, apiError == kApiAuthFailed ? 3 : 5);
            } else if (apiError == kApiTooManyRequests) {
                WriteErrorLog(QStringLiteral("TOO MANY REQUESTS!"));
            } else if (apiError == kApiCaptcha) {
                WriteErrorLog(QStringLiteral("CAPTCHA needed!"));
            }
            if (apiError > 0)
                WriteErrorLog(QStringLiteral("Error VK: ") + QString::number(apiError) +
                              QStringLiteral(", ") + errorMsg);
            // What the store could not keep is asked for again as after a lost transfer: a
            // fetched message then never moves the stored position.
            if (!ClientVK->AnswerStored)
                transport = kHttpsNotStored;
            // A start refused for any other reason (too many requests, say) brought no account:
            // it failed like a lost transfer. So did an answer that names none.
            if (sessionStart && !AccInfoArrived && apiError != kApiAuthFailed &&
                apiError != kApiValidation && !VeltoWork.SessionReady) {
                if (apiError == 0)
                    AccountUnreadable();
                else
                    ScheduleReconnect();
            }
        } else {
            WriteErrorLog(QStringLiteral("BAD METHOD JSON RCVD"));
            // An answer that cannot be read (no JSON, or without what its call answers with)
            // ends its transfer as a failed one, also before the session is ready: what waits for
            // it (a message on its way, an upload, a phone check, a search) would otherwise wait
            // for good.
            transport = kHttpsUnreadable;
            if (!VeltoWork.SessionReady && sessionStart)
                AccountUnreadable();
        }
    } else if (!VeltoWork.SessionReady && sessionStart) {
        ScheduleReconnect();
    }
    MethodAnswered(req, transport, apiError, errorMsg);
}

void TfrmMain::MethodAnswered(const TRequestInfo &req, int32_t transport, int32_t apiError,
                              const QString &errorMsg)
{
    const bool ready = VeltoWork.SessionReady;
    const bool failed = transport != 0 || apiError != 0;
    // An answer still unreadable after about a minute will not change soon: where only a wait
    // hangs on it, the road ends as one whose answer brought nothing.
    const bool givenUp =
        transport == kHttpsUnreadable && UnreadableGivenUp(req.Tag, req.UnreadableWaited);
    if (givenUp)
        WriteErrorLog(QStringLiteral("The answers of ") + MethodNameById(req.Tag) +
                      QStringLiteral(" stay unreadable: given up"));
    // The one test of every road: the call did not get through. Its transfer failed or its
    // answer could not be read, or the service answered with an error that passes (it asks to be
    // called more slowly, as when the reads that waited for the session go out beside the
    // session's own start, or it failed inside). Wherever a call is asked again after a lost
    // transfer, it is asked again for these; any other error is the service's answer.
    const bool notThrough = (transport != 0 && !givenUp) || PassingApiError(apiError);
    const int32_t code = transport != 0 ? transport : apiError;
    const bool twice = req.Retries < 2;
    const int32_t tag = req.Tag;
    TAttachMan *attachMan = Exchanger ? Exchanger->AttachMan.get() : nullptr;
    // A change the user made that the service did not take: its text names the numbers of the
    // service's answer, and a request that could not reach the service is told as at an offline
    // start.
    const auto tellNotDone = [&](uint16_t textId) {
        if (!VeltoWork.ShowAlert || !LangMan)
            return;
        const QString answered = textId == kTextRequestFailed
                                     ? LangMan->GetStringFmtDD(textId, tag, code)
                                     : LangMan->GetStringFmtD(textId, code);
        VeltoWork.ShowAlert(ChangeFailedText(transport, req.Sent, answered), false);
    };
    switch (tag) {
    case 101:
    case 102:
    case 205:
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
    case 505:
        if (ready && notThrough && twice)
            Requeue(req, 1, transport);
        break;
    case 201:
        // A page given up or refused: the list shows what the store holds, and the long poll
        // starts. A page given up is asked again by the list.
        if (ready && notThrough)
            RequeueLater(req, 20, transport);
        else if (ready && failed)
            ClientDlgsMore(givenUp);
        break;
    case 202:
    case 208:
        if (ready && notThrough)
            RequeueLater(req, 20, transport);
        break;
    case 203:
        // Also before the session is ready, while the service is away: the message fails where
        // the user sees it and can be sent again, instead of keeping its conversation busy. And
        // when the answer itself ended the session (a revoked token): a send that is not tried
        // again must fail its conversation's queue, or the queue stays busy and sends nothing
        // more until the program starts again.
        if (failed) {
            if (notThrough && twice)
                Requeue(req, 1, transport);
            else
                ClientMessageSent(req.Data1, req.Data2, 0);
        }
        break;
    case 204:
        if (ready && failed)
            tellNotDone(265);
        break;
    case 206:
        if (ready && failed) {
            if (notThrough && twice && THttpsMan::MayRepeat(req))
                Requeue(req, 1, transport);
            else
                ClientJoin(true, code, errorMsg);
        }
        break;
    case 207:
        if ((ready && transport != 0) || apiError != 0) {
            if (ready && notThrough && twice)
                Requeue(req, 1, transport);
            else if (Exchanger)
                Exchanger->StickerMan->ResetRefreshTime();
        }
        break;
    case 1100:
        // The recommendation is posted once, after the user confirmed it: given up, it says so
        // as a refused mute does, or the user takes it for posted. Once it may have reached the
        // service it is not posted again: that would be a second post on the wall.
        if (ready && failed) {
            if (notThrough && twice && THttpsMan::MayRepeat(req))
                Requeue(req, 1, transport);
            else
                tellNotDone(kTextRequestFailed);
        }
        break;
    case 209:
    case 412:
    case 413:
        if (ready && failed)
            tellNotDone(kTextRequestFailed);
        break;
    // Every name a row, a header or a message shows: given up, the peer shows a placeholder
    // until what shows it is read again and asks anew; the list keeps those it asked until their
    // call ends, and is told.
    case 300:
    case 301:
    case 302:
    case 403:
    case 1300:
    case 1301:
    case 1302:
        if (ready && notThrough)
            RequeueLater(req, 30, transport);
        else if (failed && tag >= 1300 && frmVelto)
            frmVelto->PeersInfoGivenUp(peersOfCall(req));
        break;
    case 400:
    case 401:
        if (ready && failed) {
            const bool positionRefused = apiError == kApiPtsTooOld || apiError == kApiPtsTooNew;
            const bool catchUpUnreadable = tag == 401 && transport == kHttpsUnreadable &&
                                           req.UnreadableWaited >= kCatchUpUnreadableSeconds;
            if ((positionRefused || catchUpUnreadable) && StartAgainFromTheTop())
                break;
            // The session cannot follow the service without a server to poll and the changes
            // since the stored position: both are asked for as long as the session lasts, as is
            // a start from the top that the store could not make yet.
            RequeueLater(req, 20, transport);
        }
        break;
    case 402:
        if (ready && notThrough)
            RequeueLater(req, 15, transport);
        // The view's wait for a page given up or refused ends with what the store holds; only
        // the service's refusal ends its history too.
        else if (ready && givenUp && frmVelto)
            frmVelto->HistoryGivenUp(req.Data1);
        else if (ready && failed && frmVelto)
            frmVelto->HistoryArrived(req.Data1);
        break;
    case 406:
        // A check is asked for a conversation the store shows nothing of any more, whose row
        // has gone: only its answer lists it again by what the service still shows there. Ended
        // on a refusal, it would leave a conversation the service lists out of the list until
        // the next session, so it is asked again while the session lasts, whatever its answers
        // say.
        if (ready && failed)
            RequeueLater(req, 15, transport);
        break;
    case 408:
        // The store already shows the messages read: a mark given up would leave them unread at
        // the service, for the sender and on the user's other devices, for good. One that ends
        // with the session stays kept for the next.
        if (ready && notThrough)
            RequeueLater(req, 20, transport);
        else if (ready && Exchanger)
            Exchanger->ReadMarksAnswered(req);
        break;
    case 405:
        // A fetch is asked again while the session lasts, whatever its answers say, and holds no
        // later fetch meanwhile: the stored position waits for it, and a message the service
        // announced is there to be had. Ended within the session, its message would be lost, and
        // a sent one would show as failed though the service has it.
        if (ready && Exchanger) {
            if (failed) {
                if (Exchanger->FetchFailed(req.Data1))
                    RequeueLater(req, 15, transport);
            } else
                Exchanger->FetchDone(req.Data1);
        }
        break;
    case 407:
        if (ready && frmVelto)
            frmVelto->TypingAnswered();
        break;
    case 409:
        if (ready && failed)
            tellNotDone(266);
        break;
    case 410:
        if (ready && failed) {
            if (apiError == kApiAccessDenied)
                ShowAlertText(268, QString());
            else
                tellNotDone(267);
        }
        break;
    case 411:
        if (ready && failed && frmVelto)
            frmVelto->SearchResultsArrived(nullptr, int32_t(req.Data2), true);
        break;
    case 700:
    case 701:
    case 800:
    case 801:
    case 900:
    case 901:
    case 1000:
    case 1001:
        // Before the session is ready nothing is asked again: the attachment fails at once, and
        // the user tries it again once the service is back.
        if (failed && attachMan) {
            if (!notThrough || !ready || !THttpsMan::MayRepeat(req))
                attachMan->SetState(req.Data1, req.Data2, kAttachFailed);
            else if (attachMan->HasAttach(req.Data1, req.Data2))
                RequeueLater(req, 15, transport);
        }
        break;
    case 1200:
        if (failed) {
            if (notThrough && twice && THttpsMan::MayRepeat(req)) {
                Requeue(req, 1, transport);
            } else {
                ClientValidatePhone(true);
            }
        }
        break;
    case 10000:
    case 10001:
    case 10002:
    case 10003:
        if (!attachMan)
            break;
        if (failed) {
            attachMan->SetState(req.Data1, req.Data2, kAttachFailed);
            if (transport == kHttpsUploadBodyFailed && attachMan->HasAttach(req.Data1, req.Data2))
                ShowAlertText(269, EllipsizeMiddle(QFileInfo(req.FilePath).fileName(), 24));
        }
        // The icon the worker made goes to the strip whatever became of the upload.
        if ((req.Flags & rfMakePreview) && req.Icon)
            attachMan->SetIcon(req.Data1, req.Data2, req.Icon);
        break;
    default:
        break;
    }
}

void TfrmMain::HttpsAuthFailed(const TRequestInfo &req)
{
    const TSslInfo &ssl = AccData.LastError.SslInfo;
    if (ssl.SslError && ssl.Aborted) {
        // The user decides whether the sign-in may go on despite the certificate.
        FreeHeldRequest();
        VeltoWork.HeldRequest = THttpsMan::CloneRequest(req);
        VeltoWork.MsgBoxText = FormatSslReport(AccData.LastError);
        SendToMainWnd(AM_SHOWMSGBOX, 3);
    } else if (req.Retries < 2 && THttpsMan::MayRepeat(req)) {
        Requeue(req, RetryDelay(uint32_t(req.Retries), 1, 5, 10, false), AccData.LastError.Code);
    } else {
        if (!ssl.SslError)
            SendToMainWnd(AM_CONNECTIONSTATE, 0);
        VeltoWork.MsgBoxText = QString::number(AccData.LastError.Code);
        SendToMainWnd(AM_SHOWSIGNBOX, 2);
    }
}

void TfrmMain::CertificateAnswer(bool continueAnyway)
{
    VeltoWork.IgnoreSslErrors = continueAnyway;
    if (continueAnyway) {
        if (VeltoWork.HeldRequest && HttpsMan) {
            SendToMainWnd(AM_CONNECTIONSTATE, 2);
            HttpsMan->Requeue(*VeltoWork.HeldRequest, 0, false);
        }
    } else {
        AccData.LastError = THttpsError();
        SendToMainWnd(AM_CONNECTIONSTATE, 0);
        if (frmVelto)
            frmVelto->ResetLoginPage();
    }
    FreeHeldRequest();
}

void TfrmMain::FreeHeldRequest()
{
    VeltoWork.HeldRequest.reset();
}

// ---- clocks ----

void TfrmMain::SecondTick()
{
    if (VeltoWork.Closing)
        return;
    const int64_t idle =
        Setup.IdleTime ? Setup.IdleTime() : (DesktopIdle ? DesktopIdle->Read().value_or(0) : 0);
    VeltoWork.UserIdle = idle >= kIdleAfterMs;
    // The start's temporaries freed on worker threads (the decoders' buffers) stay in their
    // threads' heaps until asked back; once the window is up they are handed to the system.
    if (!StartHeapReturned) {
        StartHeapReturned = true;
        malloc_trim(0);
    }
    if (MinuteCount10 == 10) {
        MinuteCount10 = 0;
        TenMinuteJob();
    }
    if (MinuteCount5 == 5) {
        MinuteCount5 = 0;
        FiveMinuteJob();
    }
    if (SecondCount == 59) {
        ++MinuteCount5;
        ++MinuteCount10;
        SecondCount = 0;
        MinuteJob();
        PresenceTick();
    } else {
        ++SecondCount;
    }
}

void TfrmMain::MinuteJob()
{
    // The desktop does not announce a change of the system's zone: it is read again here.
    UpdateTimeZoneBias();
    if (frmVelto)
        frmVelto->MinuteJob();
    if (VeltoWork.SessionReady && Exchanger)
        Exchanger->StickerMan->RefreshIfOld();
}

void TfrmMain::PresenceTick()
{
    if (!VeltoWork.SessionReady || !LongPoll || !LongPoll->Running())
        return;
    if (VeltoOpts->Opts.ShowPresence.Value) {
        if (UnixNow() - VeltoWork.LastOnline >= kPresenceInterval)
            TMethodsVK::AccountSetOnline(false);
    } else if (VeltoWork.OwnOnline) {
        VeltoWork.OwnOnline = false;
        PostToMainWnd(AM_OWNSTATUSCHANGED, 0);
    }
}

void TfrmMain::FiveMinuteJob()
{
    if (frmVelto)
        frmVelto->FiveMinuteJob();
    if (VeltoWork.SessionReady && Exchanger) {
        Exchanger->FlushOnlineRequests(true);
        Exchanger->UserCache->RefreshStale();
    }
}

void TfrmMain::TenMinuteJob()
{
    if (frmVelto)
        frmVelto->TenMinuteJob();
    if (VeltoWork.SessionReady && Exchanger)
        Exchanger->SilenceCache->ResetExpired();
    if (BaseSQL)
        BaseSQL->VacuumIfIdle();
}

// What the ten-minute job starts (the update check among others) would take a program road ten
// minutes to reach. In a test installation only, TORVA_TEST_TEN_MINUTE_JOB_EVERY_S runs the job
// also at that period; the job's own rules stay as they are (the update check still asks at most
// once in four hours). The shipped ui.dll has no test block, so the variable does nothing there.
void TfrmMain::RepeatTenMinuteJobForTests()
{
    const int seconds = qEnvironmentVariableIntValue("TORVA_TEST_TEN_MINUTE_JOB_EVERY_S");
    if (seconds <= 0 || !VeltoWork.ResModule || !IsTestInstallation(*VeltoWork.ResModule))
        return;
    const int64_t timer = TimersOwned->Add(
        [this](TMultiTimers *) {
            if (!VeltoWork.Closing)
                TenMinuteJob();
        },
        uint32_t(seconds) * 1000);
    TimersOwned->Enable(timer, true);
}

void TfrmMain::ScheduleReconnect()
{
    SendToMainWnd(AM_CONNECTIONSTATE, 2);
    if (ReconnectAttempts <= 4)
        ++ReconnectAttempts;
    else if (MultiTimers->GetInterval(ReconnectTimer) != kReconnectLongInterval)
        MultiTimers->SetInterval(ReconnectTimer, kReconnectLongInterval);
    MultiTimers->Enable(ReconnectTimer, true);
}

// Garbage in place of the account answer (a proxy's page) is waited out as the reconnect waits
// out a lost service. A session the store holds need not wait for good: after about a minute it
// starts with what the store holds of the account, and the long-poll server the answer did not
// give is asked for on its own. A fresh profile holds no account to start with (no name, no
// photo, no membership): it waits for the answer however long it takes.
void TfrmMain::AccountUnreadable()
{
    const std::optional<TUserVK> user =
        UnreadableStartsWaited >= kUnreadableSeconds ? StoredOwnUser() : std::nullopt;
    if (!user) {
        ScheduleReconnect();
        UnreadableStartsWaited += int32_t(MultiTimers->GetInterval(ReconnectTimer) / 1000);
        return;
    }
    WriteErrorLog(QStringLiteral("The account answers stay unreadable: the session starts with "
                                 "the stored account"));
    AccData.User = *user;
    // The stored session was made by a sign-in that went through the join.
    AccData.GroupMember = true;
    AccData.LongPollSrv = TLongPollSrv();
    ClientAccInfo();
}

void TfrmMain::ReconnectTick()
{
    MultiTimers->Enable(ReconnectTimer, false);
    if (VeltoWork.Closing || VeltoWork.SessionReady || VeltoOpts->Opts.AccessToken.Value.isEmpty())
        return;
    StartSession();
}

void TfrmMain::ResetReconnect()
{
    ReconnectAttempts = 0;
    UnreadableStartsWaited = 0;
    if (!MultiTimers)
        return;
    MultiTimers->Enable(ReconnectTimer, false);
    MultiTimers->SetInterval(ReconnectTimer, kReconnectInterval);
}
