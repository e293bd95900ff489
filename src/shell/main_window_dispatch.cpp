/*
 * Turns numbered messages into calls on the window and its areas. WndProc settles the hand-over
 * and the window commands itself and passes on to MainMessage just what ClassifyMainWndMessage
 * marks for dispatch. Small arguments travel in WParam, while peers, message ids and clicked
 * notifications are read from the shared VeltoWork record, so a sender has to fill that record
 * before its message is handled. Areas may be null, and a case that needs several of them tests
 * for them together, so it is carried out with all of them or skipped.
 */
#include "shell/main_window.h"

#include "client/attach_man.h"
#include "client/auth_vk.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "controls/mirn_panel.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/vk_constants.h"
#include "render/avatars.h"

// Of all the messages the hand-over alone can give a result other than 0; anything MainMessage
// handles answers 0, whatever came of it.
int64_t TfrmVelto::WndProc(AppMessage &message)
{
    // Once closing has begun nothing is taken, not even a second start's hand-over, so no handler
    // runs against areas that are being released.
    if (VeltoWork.Closing)
        return 0;
    // A second start's hand-over lies outside the application range: it is taken first.
    if (message.Msg == WM_COPYDATA) {
        // The pointer form of any_cast gives null instead of throwing when the payload holds
        // another type; such a message is answered with 0.
        const auto *data = std::any_cast<TCopyData>(&message.Payload);
        return data ? CopyDataReceived(*data) : 0;
    }
    // The close button and the hot keys go the way of the desktop's own window commands.
    if (message.Msg == WM_SYSCOMMAND) {
        SysCommand(uint32_t(message.WParam));
        return 0;
    }
    // A new AM_ message needs two things to work: this classification must answer Dispatch for it,
    // and MainMessage must have a case for it.
    if (ClassifyMainWndMessage(message.Msg, message.LParam) == TReceiveAction::Dispatch)
        MainMessage(message);
    return 0;
}

// Expects a message that WndProc has already let through. Each case reads WParam in its own way:
// whole, as a signed 32-bit number, as a low byte or as two packed halves.
void TfrmVelto::MainMessage(const AppMessage &message)
{
    TMainWindowAreas &a = Areas;
    const uint64_t w = message.WParam;
    // Through uint32_t the upper half is dropped and the sign restored: a WParam of 0xFFFFFFFF
    // arrives as -1.
    const auto low32 = int32_t(uint32_t(w));
    // Just the low byte counts: 2 is true, but 0x100 is false.
    const bool flag = (w & 0xFF) != 0;
    switch (message.Msg) {
    case AM_SAVEPLACEMENT:
        SavePlacement();
        break;
    case AM_SHOWSIGNBOX:
        if (a.AuthHelper && a.SignBox) {
            // The sign-in pages lie over the same panel as the sign box, so they close before it
            // shows. The buttons are switched back on because AM_SIGNBOXACTION hides them.
            a.AuthHelper->ClosePages();
            a.SignBox->ShowButtons(true);
            a.SignBox->Show(low32);
        }
        break;
    case AM_SIGNEDIN:
        if (a.AuthHelper && a.SignBox) {
            a.AuthHelper->ClosePages();
            a.SignBox->Hide();
        }
        break;
    case AM_SIGNBOXACTION:
        if (a.AuthHelper && a.SignBox) {
            // The buttons go before either action starts; AM_SHOWSIGNBOX is what brings them back,
            // including after a refused validation address.
            a.SignBox->ShowButtons(false);
            if (low32 == 1) {
                a.AuthHelper->ShowLoginPage();
            } else if (low32 == 2) {
                SendToMainWnd(AM_CONNECTIONSTATE, 2);
                // A validation address off the service's hosts is refused without a request:
                // the sign box must not wait for an answer that never comes.
                const bool requested = ClientVK && ClientVK->Auth &&
                                       ClientVK->Auth->OpenValidationPage(AccData.ValidationUrl);
                if (!requested) {
                    SendToMainWnd(AM_CONNECTIONSTATE, 0);
                    // The text is set before the message is sent, since AM_SHOWSIGNBOX itself
                    // carries just the page number.
                    VeltoWork.MsgBoxText = QStringLiteral("703");
                    SendToMainWnd(AM_SHOWSIGNBOX, 2);
                }
            }
        }
        break;
    case AM_SHOWMSGBOX:
        // The box is part of this window, so a hidden or minimized window has to be brought up
        // first or the question would go unseen.
        if (!isVisible() || isMinimized())
            ShowMainWindow(true, false);
        if (a.MsgBox)
            a.MsgBox->Show(low32);
        break;
    case AM_CLOSEMSGBOX:
        if (a.MsgBox)
            a.MsgBox->Close();
        break;
    case AM_MSGBOXCONFIRMED:
        MsgBoxConfirmed(low32);
        break;
    // WParam must be the one sent with AM_MSGBOXSHOWN. A box shown with 1 disables PanelRight;
    // closing it with 0 would enable PanelContainer and leave PanelRight disabled.
    case AM_MSGBOXCLOSED:
        (w == 1 ? PanelRight : PanelContainer)->setEnabled(true);
        break;
    case AM_MSGBOXSHOWN:
        // The forward-target box leaves the conversation list usable.
        (w == 1 ? PanelRight : PanelContainer)->setEnabled(false);
        break;
    case AM_OWNSTATUSCHANGED:
        PanelHeadUser->update();
        break;
    case AM_CONNECTIONSTATE:
        if (a.ConInfo)
            a.ConInfo->SetState(uint8_t(w & 0xFF));
        break;
    case AM_SIGNBOXVISIBLE:
        EnablePanels(flag);
        SetOverlayPaused(flag);
        break;
    case AM_AVATARCHANGED: {
        // Taken once from the shared record, so that all the calls below speak of the same peer.
        const int64_t peer = VeltoWork.MsgPeer;
        if (!IsChatPeer(peer) && peer == AccData.User.Id) {
            // The stored avatar is looked up anew before the header repaints, otherwise the old
            // picture would be drawn again.
            AccData.OwnAvatar = VeltoAvatars ? VeltoAvatars->FindAvatar(peer) : nullptr;
            PanelHeadUser->update();
        }
        if (a.Dialogs && a.DlgInfo && a.Viewer && a.Finder && a.Toasts) {
            a.Dialogs->AvatarChanged(peer);
            a.DlgInfo->AvatarChanged(peer);
            a.Viewer->AvatarChanged(peer);
            a.Finder->AvatarChanged(peer);
            a.Toasts->AvatarChanged(peer);
        }
        break;
    }
    case AM_DIALOGSLOADING:
        if (a.Dialogs)
            a.Dialogs->SetLoading(flag);
        break;
    case AM_CHECKLOADDIALOGS:
        if (a.Dialogs)
            a.Dialogs->CheckLoadMore();
        break;
    case AM_SELECTDIALOG:
        if (a.Dialogs)
            a.Dialogs->SelectDialog(VeltoWork.MsgPeer, true);
        break;
    case AM_OPENCONVERSATION:
        OpenConversation(VeltoWork.MsgPeer);
        break;
    case AM_RELOADDIALOG:
        if (a.Dialogs)
            a.Dialogs->ReloadDialog(VeltoWork.MsgPeer);
        break;
    case AM_REFRESHHEADER:
        if (a.DlgInfo)
            a.DlgInfo->SetPeer(a.DlgInfo->OpenPeer(), flag);
        break;
    case AM_SIZEBOXTOFRONT:
        BringSizeBoxToFront();
        break;
    case AM_CHECKLOADMESSAGES:
        if (a.Viewer)
            a.Viewer->CheckLoadMore();
        break;
    case AM_BACKGROUNDCHANGED:
        if (a.Viewer)
            a.Viewer->BackgroundChanged(uint8_t(w & 0xFF));
        break;
    case AM_DEFAULTAVATARSCHANGED:
        if (a.DlgInfo && a.Dialogs)
            RepaintLists();
        break;
    case AM_SIGNBOXRESIZE:
        // Width is in the low 16 bits and height in the next 16: 0x01F40190 gives 0x190 = 400 wide
        // and 0x01F4 = 500 high. Neither can exceed 65535.
        if (a.AuthHelper && a.SignBox)
            GrowForSignBox(int32_t(w & 0xFFFF), int32_t((w >> 16) & 0xFFFF));
        break;
    case AM_TYPINGANIMATION:
        if (a.DlgInfo)
            a.DlgInfo->SetTypingAnimation(flag);
        break;
    case AM_FOCUSEDITOR:
        // The whole value: a replayed key carries its modifiers and its character above the
        // virtual key.
        if (a.Editor)
            a.Editor->FocusEditor(w);
        break;
    case AM_VIEWERKEY:
        if (a.Viewer)
            a.Viewer->ScrollByKey(uint32_t(w));
        break;
    case AM_MESSAGEQUEUED:
        // Here MsgPeer holds the local id of the queued message, not a conversation.
        MessageQueued(VeltoWork.MsgPeer);
        break;
    case AM_SHOWPICKER:
        ShowPicker(flag);
        break;
    case AM_HIDEPICKER:
    case AM_PICKERDONE:
        HidePicker();
        break;
    case AM_EMOJIPICKED:
        // The message says only that a choice was made; the choice itself is fetched from the
        // picker, so both areas are needed.
        if (a.Smiles && a.Editor)
            a.Editor->InsertEmoji(a.Smiles->GetChosenEmoji());
        break;
    case AM_STICKERPICKED:
        if (a.Smiles)
            QueueSticker(a.Smiles->GetChosenSticker());
        break;
    case AM_HEADERCOMMAND:
        if (a.Viewer)
            a.Viewer->ExecuteHeaderCommand(low32);
        break;
    case AM_SHOWATTACHER:
        ShowAttachStrip();
        break;
    case AM_HIDEATTACHER:
        HideAttachStrip();
        break;
    case AM_ATTACHMENTSCHANGED:
        if (a.AttachHelper)
            a.AttachHelper->Repaint();
        break;
    case AM_ATTACHMENTREMOVED:
        if (a.AttachHelper)
            a.AttachHelper->UpdateStrip();
        break;
    case AM_UPLOADPROGRESS:
        // The record travels as the message's own value and goes with it, read or not.
        if (const auto *progress = std::any_cast<TUploadProgress>(&message.Payload)) {
            if (Exchanger && Exchanger->AttachMan)
                Exchanger->AttachMan->SetProgress(progress->PeerId, progress->AttachId,
                                                  progress->Percent);
        }
        break;
    case AM_SEARCHSTARTED:
        if (a.Finder && a.Dialogs) {
            // In both directions the incoming list shows before the outgoing one hides, so there
            // is no moment between the calls with neither list visible.
            a.Finder->ShowList();
            a.Dialogs->HideList();
        }
        break;
    case AM_SEARCHENDED:
        if (a.Finder && a.Dialogs) {
            a.Dialogs->ShowList();
            a.Finder->HideList();
        }
        break;
    case AM_SEARCHRESULTCHOSEN:
        OpenSearchResult(VeltoWork.MsgPeer);
        break;
    case AM_UNREADCHANGED:
        UpdateTrayIcon();
        break;
    case AM_TOASTCLOSED:
        if (a.Toasts)
            a.Toasts->PurgeClosed();
        break;
    case AM_TOASTCLICKED:
        // The shared record is passed by reference: a new click stored in it while the handler
        // runs would change what the handler sees.
        ToastClicked(VeltoWork.ToastClick);
        break;
    case AM_SHOWMAINWINDOW:
        ShowMainWindow(true, false);
        break;
    case AM_PLAYSOUND:
        if (a.Sound)
            a.Sound->Play(uint8_t(w & 0xFF));
        break;
    case AM_PAUSEOVERLAY:
        // Stricter than the flag used elsewhere: 0 resumes, 1 pauses, and another value such as 2
        // changes nothing.
        if (low32 == 0 || low32 == 1)
            SetOverlayPaused(low32 == 1);
        break;
    case AM_MARKREAD:
        MarkConversationRead(VeltoWork.MsgPeer, VeltoWork.MsgParam);
        break;
    case AM_SETTINGSCLOSED:
        // Areas keeps the owner object; FreeForm concerns just its window, so the settings can be
        // opened again later.
        if (a.Settings)
            a.Settings->FreeForm();
        break;
    case AM_TRAYOPTIONSCHANGED:
        ApplyTrayOptions();
        break;
    case AM_VIEWOPTIONSCHANGED:
        if (a.Viewer)
            a.Viewer->ApplyViewOptions();
        break;
    case AM_FLOATINGDATECHANGED:
        if (a.Viewer)
            a.Viewer->UpdateFloatingDate();
        break;
    case AM_MESSAGERESENT:
        // MsgParam goes first and MsgPeer second, the reverse of AM_MARKREAD.
        if (a.Dialogs)
            a.Dialogs->MarkResending(VeltoWork.MsgParam, VeltoWork.MsgPeer);
        break;
    case AM_UPDATEREADY:
        // A repeated message while update mode is on does nothing, so the notice is not shown
        // twice. The mode is set even when the notice cannot be shown for want of Toasts or
        // LangMan.
        if (!InUpdateMode()) {
            SetUpdateMode(true);
            if (a.Toasts && LangMan)
                ShowInfoNotice(QStringLiteral("Torva Messenger"), LangMan->GetString(348));
        }
        break;
    case AM_SIGNBOXBUTTONS:
        if (a.SignBox)
            a.SignBox->SetButtonsEnabled(flag);
        break;
    case AM_STICKERPACKSCHANGED:
        if (a.Smiles)
            a.Smiles->PacksChanged();
        break;
    case AM_PACKICONLOADED:
        if (a.Smiles)
            a.Smiles->RepaintPackTabs();
        break;
    case AM_STICKERLOADED:
        // Both 64-bit fields carry 32-bit values here and are cut to their low halves.
        if (a.Smiles)
            a.Smiles->StickerLoaded(int32_t(uint32_t(VeltoWork.MsgParam)),
                                    int32_t(uint32_t(VeltoWork.MsgPeer)));
        break;
    case AM_MUTECHANGED:
        if (a.DlgInfo && a.Dialogs) {
            RepaintLists();
            a.Dialogs->UpdateUnreadCounters();
        }
        break;
    case AM_HOTKEYSCHANGED:
        RegisterHotKeys(true);
        break;
    case AM_REPLYLAST:
        if (a.Viewer)
            a.Viewer->ReplyToLastMessage();
        break;
    case AM_PHOTOVIEWERCLOSED:
        if (a.PhotoViewer)
            a.PhotoViewer->FreeClosedForm();
        break;
    // A dispatched message without a case is dropped silently.
    default:
        break;
    }
}
