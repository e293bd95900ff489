#include "shell/system_toasts.h"

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/user_cache.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/desktop_notifications.h"
#include "render/avatars.h"
#include "shell/toast_registration.h"

#include <QFileInfo>

#include <system_error>

TToastsTen::TToastsTen(QDBusConnection bus)
    : Notifier(std::make_unique<TDesktopNotifications>(
          std::move(bus), QStringLiteral("Torva Messenger"), VeltoWork.AppIdent))
{
    Notifier->OnAction = [this](uint32_t serverId, const QString &) { ServerAction(serverId); };
    Notifier->OnClosed = [this](uint32_t serverId, uint32_t reason) {
        ServerClosed(serverId, reason);
    };
    // A new server counts its ids from 1 again: old records would match its notifications.
    Notifier->OnServerChanged = [this] { Toasts_.clear(); };
    // Servers find the program's name and icon through its desktop entry; a moved program or a
    // deleted entry is mended here, on a worker: reading and writing the files (a first start
    // writes and flushes every icon) need not hold up the window.
    const QString exePath = GetExePath();
    try {
        EntryMender = std::thread([exePath] { CreateToastShortcut(exePath); });
    } catch (const std::system_error &) {
        CreateToastShortcut(exePath);
    }
    Notifier->Probe();
}

TToastsTen::~TToastsTen()
{
    if (EntryMender.joinable())
        EntryMender.join();
    QList<uint32_t> shown;
    for (const auto &toast : Toasts_)
        if (toast->ServerId != 0)
            shown << toast->ServerId;
    Toasts_.clear();
    if (!shown.isEmpty())
        Notifier->CloseNow(shown, kCloseAtEndMs);
}

bool TToastsTen::Ready() const
{
    return Notifier->Ready();
}

void TToastsTen::ShowInfo(const QString &title, const QString &text)
{
    if (Ready())
        ShowToast(TToastInfo::kInformation, 0, 0, title, QString(), text);
}

void TToastsTen::ShowMessage(int64_t peerId, int64_t fromId, const QString &text)
{
    if (!Ready())
        return;
    for (const auto &toast : Toasts_) {
        if (toast->Kind != TToastInfo::kMessage || toast->PeerId != peerId)
            continue;
        // Still up, or its click is being handled.
        if (toast->State != TToastNotifTen::evTimedOut)
            return;
        Forget(toast->Id);
        break;
    }
    const QString title = Exchanger ? Exchanger->GetPeerName(peerId) : QString();
    const QString name =
        IsChatPeer(peerId) && Exchanger ? Exchanger->GetPeerName(fromId) : QString();
    ShowToast(TToastInfo::kMessage, peerId, fromId, title, name, text);
}

void TToastsTen::ShowToast(uint8_t kind, int64_t peerId, int64_t fromId, const QString &title,
                           const QString &name, const QString &text)
{
    auto toast = std::make_unique<TToastNotifTen>();
    toast->Id = ++LastId;
    toast->Kind = kind;
    toast->PeerId = peerId;
    toast->FromId = fromId;
    const int32_t id = toast->Id;
    Toasts_.push_back(std::move(toast));

    TDesktopNote note;
    note.Summary = title;
    note.Body = name.isEmpty() ? text : name + QStringLiteral(": ") + text;
    note.ImagePath = ToastImagePath(kind, peerId);
    if (kind == TToastInfo::kMessage)
        note.Category = QStringLiteral("im.received");
    note.DefaultAction = QStringLiteral("Open");
    Notifier->Notify(note, [this, id](bool ok, uint32_t serverId) {
        TToastNotifTen *toast = Find(id);
        if (!ok) {
            // A record without a notification would block its conversation for good.
            if (toast)
                Forget(id);
            return;
        }
        if (!toast) {
            // Taken back before the server answered.
            Notifier->Close(serverId);
            return;
        }
        toast->ServerId = serverId;
    });
}

QString TToastsTen::ToastImagePath(uint8_t kind, int64_t peerId) const
{
    if (kind == TToastInfo::kInformation)
        return VeltoAvatars ? VeltoAvatars->GetToastImage(0) : QString();
    QString photo;
    if (Exchanger && IsChatPeer(peerId)) {
        TChatCacheItem chat;
        if (Exchanger->ChatCache->TryGet(peerId - ChatPeerBase, chat))
            photo = chat.Photo;
    } else if (Exchanger) {
        TUserCacheItem user;
        if (Exchanger->UserCache->TryGet(peerId, user, false))
            photo = user.User.Photo;
    }
    if (!photo.isEmpty()) {
        const QString cached = GetPhotoCachePath(photo);
        if (QFileInfo(cached).isFile())
            return cached;
    }
    return VeltoAvatars ? VeltoAvatars->GetToastImage(peerId) : QString();
}

void TToastsTen::RemoveForPeer(int64_t peerId)
{
    if (!Ready())
        return;
    for (const auto &toast : Toasts_) {
        if (toast->Kind == TToastInfo::kMessage && toast->PeerId == peerId) {
            Forget(toast->Id);
            return;
        }
    }
}

void TToastsTen::HideAll()
{
    if (!Ready())
        return;
    while (!Toasts_.empty())
        Forget(Toasts_.back()->Id);
}

TToastNotifTen *TToastsTen::Find(int32_t id) const
{
    for (const auto &toast : Toasts_)
        if (toast->Id == id)
            return toast.get();
    return nullptr;
}

TToastNotifTen *TToastsTen::FindByServerId(uint32_t serverId) const
{
    if (serverId == 0)
        return nullptr;
    for (const auto &toast : Toasts_)
        if (toast->ServerId == serverId)
            return toast.get();
    return nullptr;
}

void TToastsTen::Forget(int32_t id)
{
    for (auto it = Toasts_.begin(); it != Toasts_.end(); ++it) {
        if ((*it)->Id != id)
            continue;
        // Without a server id yet, the answer to Notify finds no record and closes it then.
        if ((*it)->ServerId != 0)
            Notifier->Close((*it)->ServerId);
        Toasts_.erase(it);
        return;
    }
}

void TToastsTen::ServerAction(uint32_t serverId)
{
    if (const TToastNotifTen *toast = FindByServerId(serverId))
        ToastEvent(toast->Id, TToastNotifTen::evActivated);
}

void TToastsTen::ServerClosed(uint32_t serverId, uint32_t reason)
{
    const TToastNotifTen *toast = FindByServerId(serverId);
    if (!toast)
        return;
    switch (reason) {
    case ncrExpired:
        ToastEvent(toast->Id, TToastNotifTen::evTimedOut);
        break;
    case ncrDismissed:
    case ncrUndefined:
        // An unknown cause must not leave the conversation blocked.
        ToastEvent(toast->Id, TToastNotifTen::evDismissed);
        break;
    default:
        // Closed at our own request.
        break;
    }
}

void TToastsTen::ToastEvent(int32_t id, uint8_t code)
{
    if (!Ready() || VeltoWork.Closing || code > TToastNotifTen::evTimedOut)
        return;
    TToastNotifTen *toast = Find(id);
    if (!toast)
        return;
    toast->State = code;
    if (code == TToastNotifTen::evActivated) {
        VeltoWork.ToastClick = TToastInfo();
        VeltoWork.ToastClick.Kind = toast->Kind;
        VeltoWork.ToastClick.State = TToastInfo::stClosing;
        VeltoWork.ToastClick.Reason = TToastInfo::rsClicked;
        VeltoWork.ToastClick.PeerId = toast->PeerId;
        VeltoWork.ToastClick.FromId = toast->FromId;
        SendToMainWnd(AM_TOASTCLICKED, 0);
        // The handler may have reset the session and taken every toast back.
    }
    if (code == TToastNotifTen::evActivated || code == TToastNotifTen::evDismissed)
        Forget(id);
}
