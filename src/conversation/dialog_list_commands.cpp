#include "conversation/dialog_list.h"

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/silence_cache.h"
#include "controls/velto_viewer.h"
#include "conversation/change_gate.h"
#include "conversation/popup_menus.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"

#include <array>

namespace
{

constexpr int32_t kCmdDelete = 1;
constexpr int32_t kCmdLeave = 2;
constexpr int32_t kCmdReturn = 3;
constexpr int32_t kCmdUnmute = 4;
constexpr int32_t kCmdMuteFirst = 21;
// Seconds of the mute commands 21 to 26; -1 never ends.
constexpr std::array<int64_t, 6> kMuteSeconds = {-1, 900, 3600, 28800, 86400, 604800};

constexpr int32_t kBoxDeleteDialog = 5;
constexpr int32_t kBoxLeaveChat = 6;

constexpr uint16_t kTextAskDelete = 248;
constexpr uint16_t kTextAskLeave = 249;

uint32_t ChatFlagsOf(int64_t peerId)
{
    TChatVK chat;
    if (!IsChatPeer(peerId) || !Exchanger || !Exchanger->ChatCache ||
        !Exchanger->ChatCache->TryGet(PeerIdToChatId(peerId), chat))
        return 0;
    return uint32_t(chat.Flags);
}

} // namespace

void TDialogsHelper::ShowRowMenu(const QPoint &point)
{
    TVirtualNode *node = List_->GetNodeAt(point.x(), point.y());
    const TDialogRow *row = RowOf(node);
    if (row == nullptr || row->Kind != kDialogRowConversation)
        return;
    FlashRow(node);
    const int64_t peer = row->PeerId;
    const bool muted =
        Exchanger && Exchanger->SilenceCache && Exchanger->SilenceCache->IsSilenced(peer);
    const QPoint screen = List_->mapToGlobal(List_->ClientOrigin() + point);
    // The menu runs its own event loop: anything may change meanwhile, this helper included.
    const std::shared_ptr<bool> alive = Alive;
    const int32_t command =
        ShowDialogMenu(List_, screen, muted, IsChatPeer(peer), ChatFlagsOf(peer));
    if (*alive)
        RunRowCommand(peer, command);
}

void TDialogsHelper::RunRowCommand(int64_t peerId, int32_t command)
{
    if (command == 0 || NodeOf(peerId) == nullptr)
        return;
    const uint32_t chatFlags = ChatFlagsOf(peerId);
    const bool chat = IsChatPeer(peerId);
    auto ask = [&](uint16_t text, int32_t kind) {
        PendingPeer = peerId;
        PendingKind = kind;
        VeltoWork.MsgBoxText = LangText(text);
        VeltoWork.MsgParam = peerId;
        SendToMainWnd(AM_SHOWMSGBOX, uint64_t(kind));
    };
    if (command == kCmdDelete) {
        ask(kTextAskDelete, kBoxDeleteDialog);
    } else if (command == kCmdLeave) {
        if (chat && (chatFlags & (kChatUserLeft | kChatUserKicked)) == 0)
            ask(kTextAskLeave, kBoxLeaveChat);
    } else if (command == kCmdReturn) {
        if (!chat || (chatFlags & kChatUserLeft) == 0 || (chatFlags & kChatUserKicked) != 0)
            return;
        if (ReadyToChange())
            TMethodsVK::MessagesAddChatUser(PeerIdToChatId(peerId), AccData.User.Id);
    } else if (command == kCmdUnmute) {
        if (ReadyToChange())
            TMethodsVK::ExecuteSetSilence(peerId, 0);
    } else if (command >= kCmdMuteFirst && command < kCmdMuteFirst + int32_t(kMuteSeconds.size())) {
        if (ReadyToChange())
            TMethodsVK::ExecuteSetSilence(peerId, kMuteSeconds[size_t(command - kCmdMuteFirst)]);
    }
}

void TDialogsHelper::MsgBoxConfirmed(int32_t kind)
{
    if (kind != kBoxDeleteDialog && kind != kBoxLeaveChat)
        return;
    // The question's own conversation, whatever the shared argument holds by now.
    const int64_t peer = PendingKind == kind ? PendingPeer : 0;
    PendingPeer = 0;
    PendingKind = 0;
    if (peer == 0)
        return;
    if (!ReadyToChange())
        return;
    if (kind == kBoxLeaveChat) {
        TMethodsVK::MessagesRemoveChatUser(PeerIdToChatId(peer), AccData.User.Id);
        return;
    }
    const TDialogRow *row = FindRow(peer);
    if (row == nullptr)
        return;
    // A conversation opened from search has nothing the service could report cleared.
    if (row->MsgId == 0)
        RemoveDialog(peer);
    TMethodsVK::ExecuteDelDialog(peer);
}
