#pragma once

#include "controls/mirn_form.h"
#include "shell/main_window_areas.h"
#include "shell/key_delivery.h"
#include "shell/main_window_ops.h"

#include <QString>

#include <cstdint>
#include <memory>

class Canvas;
class HandOverServer;
class QKeyEvent;
class MessageTarget;
class TGlobalHotKeys;
class TMirnButton;
class TMirnCheckBox;
class TMirnEdit;
class TMirnPanel;
struct AppMessage;
struct TCopyData;
struct TToastInfo;

// The program's one visible window: a frameless skinned form whose panels the areas of the
// conversation interface drive. It receives the application messages AM_* on its own message
// target (main_window_dispatch.cpp), carries the network's news to its areas and decides on
// notifications (main_window_routing.cpp), and otherwise is a window: placement, closing and
// hiding, the compact layout, skin and title, hot keys, keys and the hand-over of a second
// start (this file).
class TfrmVelto : public TMirnForm, public TMainWindowOps
{
public:
    TfrmVelto();
    ~TfrmVelto() override;

    // The areas; each joins in FormCreate once its object exists.
    TMainWindowAreas Areas;

    // ---- controls of the form ----
    TMirnPanel *PanelMsgBox;
    TMirnButton *BtnMsgBoxOK;
    TMirnButton *BtnMsgBoxCancel;
    TMirnCheckBox *CheckMsgBox;
    TMirnPanel *PanelContainer;
    TMirnPanel *PanelLeft;
    TMirnPanel *PanelHeadLeft;
    TMirnButton *BtnMain;
    TMirnPanel *PanelContDlgs;
    TMirnPanel *PanelTopDlgs;
    TMirnEdit *EditSrch;
    TMirnButton *BtnSearch;
    TMirnPanel *PanelRight;
    TMirnPanel *PanelHeadRight;
    TMirnPanel *PanelHeadUser;
    TMirnPanel *PanelHeadBtns;
    TMirnButton *BtnMin;
    TMirnButton *BtnMax;
    TMirnButton *BtnClose;
    TMirnPanel *PanelHeadConInfo;
    TMirnPanel *PanelSignBox;
    TMirnButton *BtnSignOK;
    TMirnButton *BtnSignCancel;
    TMirnPanel *PanelContChat;
    TMirnPanel *PanelDlgInfo;
    TMirnButton *BtnInfo;
    TMirnButton *BtnMenuDelete;
    TMirnButton *BtnMenuReply;
    TMirnButton *BtnMenuFwd;
    TMirnButton *BtnMenuCancel;
    TMirnPanel *PanelEditor;
    TMirnButton *BtnAttach;
    TMirnButton *BtnSmile;
    TMirnButton *BtnSend;
    TMirnPanel *PanelViewer;
    TMirnPanel *PanelAttacher;

    bool Placed = false;
    int32_t MinHeight = 0;
    int32_t MinWidth = 0;
    bool NcActive = false;
    bool CreatedWithTaskbarBtn = false;
    bool OverlayPausedMin = false;
    uint32_t MainHotKeyId = 0;
    uint32_t ReadHotKeyId = 0;

    // ---- TMainWindowOps ----
    TWndHandle Handle() const override;
    void ApplySkin() override;
    void ApplyLanguage() override;
    void RestoreBounds() override;
    void ShowMainWindow(bool activate, bool fromStartup) override;
    bool IsShownNormal() const override;
    void RegisterHotKeys(bool registering) override;
    void HotKeyPressed(uint32_t id) override;
    void ShowAlertText(const QString &text, bool force) override;
    void CollapseSearchIfOutside(QObject *target) override;
    void AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                    const QString &contentType, const QString &errorText) override;
    void ResetLoginPage() override;
    void ValidatePhoneAnswer(bool failed) override;
    void AccountReady() override;
    void UpdateTitle() override;
    void ResetWindow(bool resetSettings) override;
    void ResetViews() override;
    bool DialogsLoaded() const override;
    void ReloadDialogs() override;
    void StartFromTheTop() override;
    void DialogsPageArrived() override;
    void DialogsPageGivenUp() override;
    void LongPollHistoryApplied() override;
    void RepaintLists() override;
    void RequestPresence() override;
    void NewMessage(int64_t msgId) override;
    void FlagsChanged(int64_t msgId, uint32_t flags) override;
    void MessageRestored(int64_t msgId) override;
    void MessagesRead(int64_t peerId, int64_t upTo, bool outgoing) override;
    void UserWentOnline(int64_t userId) override;
    void UserWentOffline(int64_t userId) override;
    void UserTyping(int64_t userId, int64_t chatId) override;
    void AppInfoArrived(int64_t appId) override;
    void VersionInfoArrived(const TVerInfo &info) override;
    void DialogCleared(int64_t peerId) override;
    void DialogChecked(int64_t peerId) override;
    void HistoryArrived(int64_t peerId) override;
    void HistoryGivenUp(int64_t peerId) override;
    void PeerInfoArrived(int64_t peerId) override;
    void MessageRefreshed(int64_t msgId) override;
    void PeersInfoArrived() override;
    void PeersInfoGivenUp(const std::vector<int64_t> &peers) override;
    void NamesArrived() override;
    void UsersArrived() override;
    void SearchResultsArrived(const TSomeIdList *list, int32_t searchTag, bool failed) override;
    void MessageSent(int64_t localId, int64_t peerId, int64_t msgId) override;
    void SendFailed(int64_t localId, int64_t peerId) override;
    void TypingAnswered() override;
    void FileDownloaded(int32_t tag, const QString &filePath, const TFileVerInfo &info,
                        bool failed) override;
    void ImageDownloaded(int32_t tag, const QString &path, int64_t msgId) override;
    void PhotoLoaded(const QString &url, int64_t photoId, Bitmap *bitmap) override;
    void MinuteJob() override;
    void FiveMinuteJob() override;
    void TenMinuteJob() override;

    // ---- the window (main_window.cpp) ----
    void FormCreate();
    void FormDestroy();
    void SavePlacement();
    void GrowForSignBox(int32_t width, int32_t height);
    void SetOverlayPaused(bool paused);
    void EnablePanels(bool signBoxShown);
    void ApplyTrayOptions();
    void UpdateTrayIcon();
    void UpdateTaskbarBadge();
    void SetUpdateMode(bool on);
    bool InUpdateMode() const { return UpdateModeTag != 0; }
    void ShowInfoNotice(const QString &title, const QString &text);
    void ApplyCompactLayout();
    // A drag of the list's splitter: Rect, in screen coordinates, snaps between the collapsed
    // list and the narrowest full one.
    void LeftSplitterDrag(QRect &rect);
    void ApplyFrameColors(bool containerOnly);
    int32_t LeftPaneMaxWidth(bool compact) const;
    void UpdateConstraints();
    // SC_CLOSE, SC_MINIMIZE and the close button's road.
    void SysCommand(uint32_t command);
    void CloseOrHide();
    // Ends the program: the window hides and the controller is asked to close.
    void Quit();
    void BtnMainClick();
    // The chat area (the message view, the strip and the composer) in screen coordinates.
    // Where the settings window opens: across the middle of the window, at the chat area's top.
    QPoint SettingsPoint() const;
    void BtnMinClick();
    void BtnMaxClick();
    void BtnCloseClick();
    // The hand-over of a second start; the message's result.
    int64_t CopyDataReceived(const TCopyData &data);

    // ---- messages (main_window_dispatch.cpp) ----
    int64_t WndProc(AppMessage &message);
    void MainMessage(const AppMessage &message);

    // ---- news for the areas (main_window_routing.cpp) ----
    void NotifyNewMessage(const TMessageVK &msg);
    void MessageQueued(int64_t localId);
    // A sticker chosen in the picker goes to the open conversation as a message of its own.
    void QueueSticker(int32_t stickerId);
    void MarkConversationRead(int64_t peerId, int64_t upTo);
    void OpenConversation(int64_t peerId);
    void ToastClicked(const TToastInfo &info);
    void MsgBoxConfirmed(int32_t kind);
    void ShowPicker(bool below);
    void HidePicker();
    void ShowAttachStrip();
    void HideAttachStrip();
    void OpenSearchResult(int64_t peerId);

    // The open conversation, 0 without one or without the header.
    int64_t OpenPeer() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void HideToTray();
    void TellTrayOnce();
    bool TrayWanted() const;
    bool TrayShown() const;
    void MarkSkipTaskbar();
    void ApplyLeftPaneWidth();
    void PaintHeadLeft(Canvas &canvas);
    void PaintHeadUser(Canvas &canvas);
    void PaintRight(Canvas &canvas);
    void CloseMsgBoxAbove(int32_t kind);
    // Users were stored: the view signs the messages whose authors it could not name yet.
    void SignUnnamedAuthors();

public:
    // A key of the window, before the widget with the focus sees it; true when it is taken.
    bool HandleShortcut(int key, uint8_t shift, bool down);

private:
    std::unique_ptr<MessageTarget> Target;
    std::unique_ptr<HandOverServer> HandOver;
    std::unique_ptr<TGlobalHotKeys> HotKeys;
    uint8_t UpdateModeTag = 0;
    bool FirstShown = false;
    // A minimize that the window started itself, so that its state change is not taken for the
    // user's.
    bool OwnMinimize = false;
    TKeyDelivery KeyDelivery;
};
