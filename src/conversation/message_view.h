#pragma once

#include "controls/velto_viewer.h"
#include "foundation/message_records.h"
#include "foundation/record_lists.h"
#include "foundation/render_records.h"
#include "foundation/time_utils.h"
#include "render/msg_render.h"
#include "conversation/conversation_areas.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class Bitmap;
class QObject;
class QWidget;
class TOverlayText;
struct TAvatarSlot;
struct TConversationAreas;

// What each row of the message view carries. The row owns its message.
struct TViewerNodeRec : TNodeData {
    uint8_t Kind = 0; // kRowLoadMore, kRowMessage, kRowDate; 0 while the row is being made
    TAvatarSlot *Avatar = nullptr;
    TDateTime Day = 0; // date rows, and the day a loading row turns back into
    bool RestoreAsDate = false;
    bool HiddenUnderChip = false;
    bool Selected = false;
    // The user sent the row's failed message again: once confirmed it takes the place its new
    // time gives it, where a message sent straight away keeps its row at the bottom.
    bool SentAgain = false;
    uint8_t Flash = 0;
    int32_t ContentWidth = 0;
    int32_t Dwell = 0;
    std::unique_ptr<TMessageVK> Msg;

    TMsgRow Row() const { return {Kind, Msg.get()}; }
};

// The messages of the open conversation, oldest at the top: pages read from the store and asked
// from the service when it runs out, date rows, live updates, read marking, text and row
// selection, the commands on messages and the overlay notice. Sits on the list control and the
// message renderer; reaches the rest of the program through the message bus and the areas.
class TViewerHelper : public TViewerArea
{
public:
    static constexpr int32_t kPageSize = 30;
    static constexpr size_t kKeptRows = 240;
    static constexpr int32_t kMaxSelectedRows = 100;

    // The list goes into PanelViewer; the overlay stands over the centre of PanelRight. The open
    // conversation is read from the header area of Areas whenever it is needed, since the header
    // may join the window after the view.
    TViewerHelper(QWidget *mainWindow, QWidget *panelRight, QWidget *panelViewer,
                  const TConversationAreas &areas);
    ~TViewerHelper() override;
    TViewerHelper(const TViewerHelper &) = delete;
    TViewerHelper &operator=(const TViewerHelper &) = delete;

    // ---- TViewerArea ----
    void ApplySkin() override;
    bool AddNewMessage(std::unique_ptr<TMessageVK> &msg) override;
    bool AddQueuedMessage(std::unique_ptr<TMessageVK> &msg) override;
    bool ReplaceMessage(std::unique_ptr<TMessageVK> &msg) override;
    void ConfirmSentMessage(int64_t localId, int64_t peerId, const TMessageVK &msg) override;
    void UpdateFailedMessage(int64_t localId, int64_t peerId, const TMessageVK &msg) override;
    void UpdateMessageFlags(int64_t msgId, uint32_t flags) override;
    void MarkRead(int64_t peerId, int64_t upTo, bool outgoing) override;
    void ConversationChanged() override;
    void MsgBoxConfirmed(int32_t kind) override;
    void CheckLoadMore() override;
    void BackgroundChanged(uint8_t loaded) override;
    void ScrollByKey(uint32_t key) override;
    void ExecuteHeaderCommand(int32_t command) override;
    void ApplyViewOptions() override;
    void UpdateFloatingDate() override;
    void ReplyToLastMessage() override;
    void AvatarChanged(int64_t peerId) override;
    void RcvdUsers() override;
    void LoadMoreMessages(int64_t peerId) override;
    // The network, not the service, ended the page asked for: the view shows what the store
    // holds, and its history goes on.
    void HistoryGivenUp(int64_t peerId) override;
    // The newest message of a conversation a list page or a check brings is stored before the
    // live poll's word of it, which then finds it stored and tells nothing.
    void ShowNewerStored() override;
    void LoadConversation() override;
    void PreviewLoaded(int32_t tag, int64_t msgId) override;
    void UpdateActionTexts() override;
    void RequestMissingPreviews() override;
    void ShowOverlayText(const QString &text, bool force) override;
    void PlaceOverlay() override;
    void SetOverlayPaused(bool paused) override;
    void ResetHover() override;
    bool IsAtBottom() const override;
    void ScrollToBottom() override;

    void Reset() override;

    // ---- also for the window and the tests ----
    void HideOverlay();
    void SetOverlaySuspended(bool value);
    void SetOverlayFadeIn();
    void MarkVisibleRead(bool force);
    void DeferredLoadTick();
    void SpinnerTick();
    void FlashTick();
    bool ConfirmQueued(int64_t localId, int64_t peerId, const TMessageVK &msg);

    TVeltoViewer *List() const { return List_; }
    TOverlayText *Overlay() const { return Overlay_.get(); }
    int64_t OldestLoadedId() const { return OldestLoadedId_; }
    bool BaseEnd() const { return BaseEnd_; }
    bool ServerEnd() const { return ServerEnd_; }
    bool HistoryRequested() const { return HistoryRequested_; }
    bool IsReadTimerOn() const;
    bool IsTextSelecting() const { return TextSelecting; }
    int32_t SelectedRowCount() const;
    bool ChipShown() const { return ChipShown_; }
    TDateTime ChipDay() const { return ChipDay_; }
    bool BottomButtonVisible() const { return BtnVisible; }
    QRect BottomButtonRect() const { return BtnRect; }
    uint8_t BottomButtonAlpha() const { return BtnAlpha; }
    TVirtualNode *HoverRowNode() const { return HoverRow; }

    static TViewerNodeRec *Rec(TVirtualNode *node)
    {
        return TVeltoViewer::GetNodeData<TViewerNodeRec>(node);
    }
    static bool IsMessageRow(TVirtualNode *node);
    TVirtualNode *FindRowById(int64_t id) const;
    TVirtualNode *FindRowByLocalId(int64_t id) const;
    TVirtualNode *FindLoadingRow() const;
    TVirtualNode *FindDateRow(TDateTime day) const;
    // The local calendar day of a message date.
    static TDateTime DayOf(int64_t unixDate);

    // Milliseconds of a monotonic clock, for counting clicks; tests may replace it.
    std::function<uint64_t()> Clock;
    // The eight flags of the message menu for these ids.
    std::array<uint8_t, 8> GetMenuState(const TSomeIdList &ids) const;

private:
    // ---- rows and paging (message_view.cpp) ----
    int64_t OpenPeer() const;
    bool IsChatInactive() const;
    void TakeEvents();
    void ClearView();
    void LoadPage();
    // What the store holds of the page asked for, once its call ended; with pageGivenUp the
    // service may hold more than the store, however little it holds.
    void ShowStoredPage(int64_t peerId, bool pageGivenUp);
    void ShowLoadingRow();
    void HideLoadingRow();
    void RequestHistory();
    void LoadFromServer();
    int32_t EnsureDateRowAbove(TVirtualNode *row, int64_t date, bool force);
    void EnsureDateRowAtEnd(int64_t date);
    bool DeleteDateRow(TDateTime day);
    int32_t CountRowsOfDay(TDateTime day) const;
    void TrimTop();
    bool ScrollToFirstUnread();
    TVirtualNode *FindFirstUnread() const;
    bool HasReadIncomingAbove(TVirtualNode *row) const;
    void SaveViewPosition(int64_t peerId);
    bool RestoreViewPosition(const TSavedViewRec &entry);
    void RequestAvatars(const TMessageVK &msg);
    void SetRowMessage(TVirtualNode *row, std::unique_ptr<TMessageVK> msg);
    // Adds the message at the bottom; its row.
    TVirtualNode *AddMessageRow(std::unique_ptr<TMessageVK> msg);
    void FreeNode(TVirtualNode *node);
    // Posts the fetches the store queued while reading messages.
    static void PostFetches(bool nameCases);

    // ---- drawing (message_view_drawing.cpp) ----
    void MeasureRow(Canvas &canvas, TVirtualNode *node, int32_t &height);
    void GetRowLayout(const QRect &rowRect, TVirtualNode *row, QRect &bubble, QRect &avatar) const;
    void DrawNode(const TVTPaintInfo &info);
    void DrawMessageRow(TVirtualNode *row, Canvas &canvas, const QRect &rowRect,
                        TTextSelection *request);
    void PaintEmpty(Canvas &canvas);
    void PaintOverlays(Canvas &canvas, const QRect &area);
    void SupplyBackground(QImage &picture);
    // The file named by the option is read and decoded on a worker once the view shows; the
    // view draws without it until then and repaints when it comes.
    void LoadBackgroundApart();
    void BackgroundDecoded(uint32_t generation);
    void ShowBackground();
    void PaintUnderBar(Canvas &canvas, const QRect &barRect, uint8_t alpha);
    void RecalcFloatingDate();
    // The date row the chip stood for paints itself again.
    void ShowHiddenDateRow();
    void ShowDateChip(TDateTime day);
    void HideDateChip();
    void BuildDateChip();
    void BuildBottomButton();
    void FlashRow(TVirtualNode *row);
    void ApplyTextSize();
    int32_t BarWidth() const;
    // The client rectangle with the strip of the scroll bar on its right.
    QRect WideClientRect() const;

    // ---- input (message_view_input.cpp) ----
    bool HitTestAt(QPoint p, TVirtualNode *&row, TMsgItemInfo &info, QPoint &local);
    void HoverAt(QPoint p);
    bool HoverBottomButton(QPoint p);
    bool PressBottomButton(QPoint p);
    bool ReleaseBottomButton(QPoint p);
    bool LinkMouseDown(QPoint p);
    void LinkMouseUp(QPoint p);
    void OpenAttachment(TVirtualNode *row, const TAttachmentVK &attach);
    void CountClicks(QPoint p);
    void SelectByClicks(int32_t count, QPoint p);
    void SelectTextInRect(const QRect &rect, QPoint point);
    void SelectTextInRow(TVirtualNode *row, const QRect &rowRect, TTextSelection &request);
    void ClearTextSelection();
    bool IsSelectedTextAt(QPoint p);
    bool SelectLinkAt(QPoint p);
    void ToggleRowSelection(TVirtualNode *row);
    void ClearRowSelection();
    void CollectSelectedIds(TSomeIdList &ids) const;
    void UpdateSelectedCount();
    void MouseDown(Qt::MouseButton button, QPoint p);
    void MouseUp(Qt::MouseButton button, QPoint p);
    void MouseLeave();
    void KeyDown(int &vk, TShiftState shift);
    void StateChange(uint32_t enter, uint32_t leave);
    void GetHintText(QPoint p, QString &text, int64_t &key);
    void DropFiles(const QStringList &files);
    void ContextPopup(QPoint p);
    static bool IsTypingKey(int vk);
    void SetCursorShape(Qt::CursorShape shape);

    // ---- commands (message_view_commands.cpp) ----
    void ShowRowMenu(QPoint p);
    void ShowTextMenu(QPoint p);
    void CopyMessages(const TSomeIdList &ids, bool withHeader);
    bool CopySelectedText();
    void DeleteMessages(const TSomeIdList &ids);
    void DeleteQueuedMessages();
    void ForwardMessages(const TSomeIdList &ids);
    void ReplyWithMessages(const TSomeIdList &ids);
    void RestoreMessage(const TSomeIdList &ids);
    void ResendMessages(const TSomeIdList &ids);
    void OpenPeerWebPage();
    TVirtualNode *RowOfId(int64_t id) const;

    // ---- updates (message_view_updates.cpp) ----
    bool ReplaceQueuedMessage(int64_t localId, const TMessageVK &msg);
    // A row whose message changed moves to where its time puts it among the sent messages, as the
    // store reads them back, and stands under its day's date row. The date row it stood under,
    // of FormerDay, the day it showed, heads the next message of that day or goes.
    void PlaceByItsTime(TVirtualNode *row, TDateTime formerDay);
    // The nearest message row above Row; none when it is the top message.
    TVirtualNode *MessageRowAbove(TVirtualNode *row) const;
    // The lowest row of a sent message that Row's message does not come before; none when it
    // comes before all of them.
    TVirtualNode *SentRowBefore(TVirtualNode *row) const;
    // A message of another day than the message above it, or the top one, stands under its
    // day's date row.
    void PlaceUnderItsDay(TVirtualNode *row);
    // The date row the loading row stands in for becomes a row of its own again, for rows to be
    // moved about it; the loading row is returned, none when it stood in for nothing.
    TVirtualNode *UnfoldTopDateRow();
    // The loading row stands in again for the date row right below it.
    void FoldTopDateRow(TVirtualNode *loading);
    void ReinitKeepingBottom(TVirtualNode *row);

    QWidget *MainWindow;
    QWidget *OverlayHost;
    const TConversationAreas &Areas;
    TVeltoViewer *List_ = nullptr;
    std::unique_ptr<TOverlayText> Overlay_;
    std::unique_ptr<QObject> PanelWatcher;
    std::unique_ptr<QObject> KeyWatcher;
    // The character of the key being handled, handed on with it to the composer.
    char32_t LastKeyChar = 0;

    int64_t ShownPeer = 0; // the conversation the rows belong to
    bool BaseEnd_ = false;
    bool ServerEnd_ = false;
    bool FirstLoadPending = true;
    bool HistoryRequested_ = false;
    int64_t OldestLoadedId_ = 0;
    int64_t LastPreviewRequest = 0;
    int32_t SpinnerFrame = 0;
    int32_t SpinnerFrameCount = 1;

    // Every pointer to a row is forgotten in FreeNode when that row goes.
    TVirtualNode *HiddenDateRow = nullptr;
    TVirtualNode *HoverRow = nullptr;
    TVirtualNode *PressedRow = nullptr;
    QPoint HoverPoint{-1, -1};
    // Identities of the item under the mouse and under the left press; compared only.
    const void *HoverItem = nullptr;
    const void *PressedItem = nullptr;

    QRect ClickArea;
    uint64_t ClickPrevTick = 0;
    uint64_t ClickLastTick = 0;
    int32_t ClickCount = 0;
    bool RubberBand = false;
    bool TextSelecting = false;
    QPoint AnchorPoint{-1, -1};
    QPoint AnchorScroll{-1, -1};

    bool ChipShown_ = false;
    TDateTime ChipDay_ = 1.0;
    TDateTime ChipRenderedDay = 0;
    QRect ChipClientRect, ChipRect;
    QImage ChipBitmap;

    bool BtnVisible = false;
    bool BtnHover = false;
    bool BtnPressed = false;
    uint8_t BtnAlpha = 0;
    QRect BtnClientRect, BtnRect;
    QImage BtnBitmap;

    QImage BgCache;
    bool BgDirty = false;
    // The file is to be read when the view shows; a picture read for an older request (a newer
    // one, or one handed over ready, came meanwhile) is dropped.
    bool BgWanted = false;
    uint32_t BgGeneration = 0;
    // Sees the list show and takes the worker's report; the worker ends before it goes.
    std::unique_ptr<QObject> BgWatcher;
    std::thread BgThread;
    // Written by the worker, read after it ended.
    std::unique_ptr<Bitmap> BgDecoded;

    TSavedViewList SavedViews;
    TSomeIdList QueuedToDelete;

    int64_t SpinnerTimer = 0;
    int64_t LoadTimer = 0;
    int64_t ReadTimer = 0;
    int64_t FlashTimer = 0;
};
