#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class Bitmap;
class QObject;
class TSomeIdList;
struct TMessageVK;

// The areas of the conversation interface as the main window drives them. Each object of this
// folder implements its interface here and reaches the others through TConversationAreas, the
// part of the window's areas that lies in this folder; an area the window does not hold (null)
// takes no part in any call.

// The conversation list.
class TDialogsArea
{
public:
    virtual ~TDialogsArea() = default;
    virtual void ApplySkin() = 0;
    virtual void SetLoading(bool on) = 0;
    virtual void CheckLoadMore() = 0;
    virtual void SelectDialog(int64_t peerId, bool open) = 0;
    virtual void OpenDialog(int64_t peerId) = 0;
    virtual void ReloadDialog(int64_t peerId) = 0;
    virtual void SelectNextDialog(bool backward) = 0;
    // True when it found and opened a conversation with unread messages.
    virtual bool OpenNextUnread() = 0;
    virtual void MsgBoxConfirmed(int32_t kind) = 0;
    virtual void ShowList() = 0;
    virtual void HideList() = 0;
    virtual void MarkResending(int64_t localId, int64_t peerId) = 0;
    virtual void UpdateUnreadCounters() = 0;
    virtual void Repaint() = 0;
    virtual void AvatarChanged(int64_t peerId) = 0;
    virtual void AddNewMessage(const TMessageVK &msg) = 0;
    virtual void AddQueuedMessage(const TMessageVK &msg) = 0;
    // read: the peer has already read past this message.
    virtual void ConfirmSentMessage(int64_t localId, int64_t peerId, const TMessageVK &msg,
                                    bool &read) = 0;
    virtual void UpdateFailedMessage(int64_t localId, int64_t peerId, const TMessageVK &msg) = 0;
    virtual void ReplaceMessage(const TMessageVK &msg) = 0;
    // The conversation's newest message may have changed (hidden, shown again, restored, asked
    // again): its row shows what the store holds now, added or removed as need be.
    virtual void ShowNewestOf(int64_t peerId) = 0;
    virtual void UpdateMessageFlags(int64_t msgId, uint32_t flags) = 0;
    virtual void MarkRead(int64_t peerId, int64_t upTo, bool outgoing) = 0;
    // The conversation is gone: its row goes, and it closes when it is the open one. A row that
    // goes for any other reason leaves its conversation open.
    virtual void RemoveDialog(int64_t peerId) = 0;
    virtual void LoadMoreDialogs() = 0;
    // The service's page stayed unreadable and was given up: the list shows what the store holds
    // and asks for the page again.
    virtual void PageGivenUp() = 0;
    virtual bool IsLoaded() const = 0;
    virtual void Reload() = 0;
    virtual void Reset() = 0;
    virtual void UpdateActionTexts() = 0;
    virtual void UserWentOnline(int64_t userId) = 0;
    virtual void UserWentOffline(int64_t userId) = 0;
    virtual void RequestUsers(bool force) = 0;
    // The call for these peers' records ended without them: the next read of the list asks for
    // those still nameless again.
    virtual void PeersInfoGivenUp(const std::vector<int64_t> &peers) = 0;
};

// The conversation header; it holds the open conversation.
class TDlgInfoArea
{
public:
    virtual ~TDlgInfoArea() = default;
    virtual int64_t OpenPeer() const = 0;
    // The conversation open before the last change.
    virtual int64_t PrevPeer() const = 0;
    // The open conversation is a chat the user left or was removed from.
    virtual bool IsChatInactive() const = 0;
    virtual void SetPeer(int64_t peerId, bool force) = 0;
    // How many messages the view has selected; the header shows their bar while it is not 0.
    virtual void SetSelectionCount(int32_t count) = 0;
    virtual void Repaint() = 0;
    virtual void AvatarChanged(int64_t peerId) = 0;
    virtual void SetTypingAnimation(bool start) = 0;
    virtual void ChatInfoLoaded(int64_t peerId) = 0;
    virtual void AppInfoLoaded(int64_t appId) = 0;
    virtual void UserWentOnline(int64_t userId) = 0;
    virtual void UserWentOffline(int64_t userId) = 0;
    virtual void RequestMembers(bool force) = 0;
};

// The message view. The Add and Replace operations take the record when they return true.
class TViewerArea
{
public:
    virtual ~TViewerArea() = default;
    virtual void ApplySkin() = 0;
    virtual bool AddNewMessage(std::unique_ptr<TMessageVK> &msg) = 0;
    virtual bool AddQueuedMessage(std::unique_ptr<TMessageVK> &msg) = 0;
    virtual bool ReplaceMessage(std::unique_ptr<TMessageVK> &msg) = 0;
    virtual void ConfirmSentMessage(int64_t localId, int64_t peerId, const TMessageVK &msg) = 0;
    virtual void UpdateFailedMessage(int64_t localId, int64_t peerId, const TMessageVK &msg) = 0;
    virtual void UpdateMessageFlags(int64_t msgId, uint32_t flags) = 0;
    virtual void MarkRead(int64_t peerId, int64_t upTo, bool outgoing) = 0;
    virtual void ConversationChanged() = 0;
    virtual void MsgBoxConfirmed(int32_t kind) = 0;
    virtual void CheckLoadMore() = 0;
    virtual void BackgroundChanged(uint8_t loaded) = 0;
    virtual void ScrollByKey(uint32_t key) = 0;
    virtual void ExecuteHeaderCommand(int32_t command) = 0;
    virtual void ApplyViewOptions() = 0;
    virtual void UpdateFloatingDate() = 0;
    virtual void ReplyToLastMessage() = 0;
    virtual void AvatarChanged(int64_t peerId) = 0;
    virtual void RcvdUsers() = 0;
    virtual void LoadMoreMessages(int64_t peerId) = 0;
    virtual void HistoryGivenUp(int64_t peerId) = 0;
    // An answer that tells the view nothing of them stored messages of the open conversation
    // newer than those it shows: they are shown as new ones.
    virtual void ShowNewerStored() = 0;
    virtual void LoadConversation() = 0;
    virtual void PreviewLoaded(int32_t tag, int64_t msgId) = 0;
    virtual void UpdateActionTexts() = 0;
    virtual void RequestMissingPreviews() = 0;
    virtual void ShowOverlayText(const QString &text, bool force) = 0;
    virtual void PlaceOverlay() = 0;
    virtual void SetOverlayPaused(bool paused) = 0;
    virtual void ResetHover() = 0;
    virtual bool IsAtBottom() const = 0;
    virtual void ScrollToBottom() = 0;
    // Another account: nothing of the last one stays, saved positions included.
    virtual void Reset() = 0;
};

// The composer.
class TEditorArea
{
public:
    virtual ~TEditorArea() = default;
    virtual void ApplySkin() = 0;
    // key: 0, or a key to replay, packed as the sender packed it (all 64 bits).
    virtual void FocusEditor(uint64_t key) = 0;
    virtual void InsertEmoji(uint32_t code) = 0;
    virtual void ConversationChanged() = 0;
    virtual void AllowTypingNotify() = 0;
    virtual void UpdateHeight() = 0;
};

// The strip of pending attachments.
class TAttachArea
{
public:
    virtual ~TAttachArea() = default;
    virtual void ApplySkin() = 0;
    virtual void Repaint() = 0;
    virtual void UpdateStrip() = 0;
    virtual void StartAnimation() = 0;
    virtual void StopAnimation() = 0;
    virtual void ConversationChanged() = 0;
};

// Search.
class TFinderArea
{
public:
    virtual ~TFinderArea() = default;
    virtual void ApplySkin() = 0;
    virtual void ShowList() = 0;
    virtual void HideList() = 0;
    // hash: the search tag, the text's StrHash; results of another text are dropped.
    virtual void ResultsReceived(const TSomeIdList *ids, uint32_t hash, bool local,
                                 bool failed) = 0;
    virtual void AvatarChanged(int64_t peerId) = 0;
    virtual void UserWentOnline(int64_t userId) = 0;
    virtual void UserWentOffline(int64_t userId) = 0;
    // True when a search was running and is now cancelled.
    virtual bool CancelSearch() = 0;
    virtual void StartSearch() = 0;
    virtual void UpdateLayout() = 0;
    virtual void CollapseSearchIfOutside(QObject *target) = 0;
};

// The emoji and sticker picker.
class TSmilesArea
{
public:
    virtual ~TSmilesArea() = default;
    virtual void ShowAt(const QRect &button, bool below) = 0;
    virtual void Hide() = 0;
    virtual void HideOnDeactivate() = 0;
    virtual bool IsShowing() const = 0;
    virtual uint32_t GetChosenEmoji() const = 0;
    // Negative when no sticker was chosen.
    virtual int32_t GetChosenSticker() const = 0;
    virtual void PacksChanged() = 0;
    virtual void RepaintPackTabs() = 0;
    virtual void StickerLoaded(int32_t packId, int32_t stickerId) = 0;
};

// The in-window message box.
class TMsgBoxArea
{
public:
    virtual ~TMsgBoxArea() = default;
    virtual void ApplySkin() = 0;
    virtual void Show(int32_t kind) = 0;
    virtual void Close() = 0;
    virtual void Cancel() = 0;
    virtual void AlignToChat() = 0;
};

// The connection indicator: 0 hidden, 1 no connection, 2 working.
class TConInfoArea
{
public:
    virtual ~TConInfoArea() = default;
    virtual void SetState(uint8_t state) = 0;
};

class TPhotoViewerArea
{
public:
    virtual ~TPhotoViewerArea() = default;
    virtual void FreeClosedForm() = 0;
    // Opens the photo of a message of the conversation.
    virtual void ShowPhoto(int64_t peerId, int64_t msgId, int64_t photoId) = 0;
    // The end of a picture download the viewer asked for; no bitmap when it failed.
    virtual void PhotoLoaded(const QString &url, int64_t photoId, const Bitmap *bitmap) = 0;
};

// The conversation areas the window holds; each is null until its object exists.
struct TConversationAreas {
    std::unique_ptr<TDialogsArea> Dialogs;
    std::unique_ptr<TDlgInfoArea> DlgInfo;
    std::unique_ptr<TViewerArea> Viewer;
    std::unique_ptr<TEditorArea> Editor;
    std::unique_ptr<TAttachArea> AttachHelper;
    std::unique_ptr<TFinderArea> Finder;
    std::unique_ptr<TSmilesArea> Smiles;
    std::unique_ptr<TMsgBoxArea> MsgBox;
    std::unique_ptr<TConInfoArea> ConInfo;
    std::unique_ptr<TPhotoViewerArea> PhotoViewer;
};
