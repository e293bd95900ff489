#pragma once

#include "controls/velto_viewer.h"
#include "foundation/message_records.h"
#include "conversation/conversation_areas.h"

#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QWidget;

// A row of the conversation list: the record the list keeps on its node.
struct TDialogRow;

// The list of conversations in the left pane: one row per peer with its latest message, newest
// first. It pages from the store (asking the service when the store runs out), keeps rows current
// as messages arrive, are read, sent or fail, counts unread messages for the tray and the
// taskbar, and opens a conversation when its row is chosen. Main thread only.
//
// Rows are found by peer through an index, so that updates on thousands of rows cost the same as
// on a few; the unread totals are recounted once per batch of row changes.
class TDialogsHelper : public TDialogsArea
{
public:
    static constexpr int32_t kPageSize = 30;
    static constexpr uint8_t kFlashStart = 160;

    // OpenPeer reads the conversation open in the header (0 for none).
    TDialogsHelper(QWidget *panelContDlgs, std::function<int64_t()> openPeer);
    ~TDialogsHelper() override;
    TDialogsHelper(const TDialogsHelper &) = delete;
    TDialogsHelper &operator=(const TDialogsHelper &) = delete;

    // Whether the mouse pointer rests inside the list; tests replace it.
    std::function<bool()> PointerInside;

    // ---- TDialogsArea ----
    void ApplySkin() override;
    void SetLoading(bool on) override;
    void CheckLoadMore() override;
    void SelectDialog(int64_t peerId, bool scroll) override;
    void OpenDialog(int64_t peerId) override;
    void ReloadDialog(int64_t peerId) override;
    void SelectNextDialog(bool backward) override;
    bool OpenNextUnread() override;
    void MsgBoxConfirmed(int32_t kind) override;
    void ShowList() override;
    void HideList() override;
    void MarkResending(int64_t localId, int64_t peerId) override;
    void UpdateUnreadCounters() override;
    void Repaint() override;
    void AvatarChanged(int64_t peerId) override;
    void AddNewMessage(const TMessageVK &msg) override;
    void AddQueuedMessage(const TMessageVK &msg) override;
    void ConfirmSentMessage(int64_t localId, int64_t peerId, const TMessageVK &msg,
                            bool &read) override;
    void UpdateFailedMessage(int64_t localId, int64_t peerId, const TMessageVK &msg) override;
    void ReplaceMessage(const TMessageVK &msg) override;
    void ShowNewestOf(int64_t peerId) override;
    void UpdateMessageFlags(int64_t msgId, uint32_t flags) override;
    void MarkRead(int64_t peerId, int64_t upTo, bool outgoing) override;
    void RemoveDialog(int64_t peerId) override;
    void LoadMoreDialogs() override;
    void PageGivenUp() override;
    bool IsLoaded() const override { return Loaded; }
    void Reload() override;
    void Reset() override;
    void PeersInfoGivenUp(const std::vector<int64_t> &peers) override;
    void UpdateActionTexts() override;
    void UserWentOnline(int64_t userId) override;
    void UserWentOffline(int64_t userId) override;
    void RequestUsers(bool onlyNonFriends) override;

    // The row menu at a point in list coordinates.
    void ShowRowMenu(const QPoint &point);

    // ---- what tests and the benchmark read ----
    TVeltoViewer *List() const { return List_; }
    TDialogRow *FindRow(int64_t peerId) const;
    // The row record of a node; null for a node of another list or without a record.
    static TDialogRow *RowOf(TVirtualNode *node);
    // The loading (1) or total (2) row at the end; null when there is none.
    TVirtualNode *EndRow() const;
    size_t ConversationCount() const { return Index.size(); }
    int64_t Cursor() const { return Cursor_; }
    bool EndOfBase() const { return EndOfBase_; }
    bool NoMore() const { return NoMore_; }
    bool ServerLoading() const { return ServerLoading_; }
    int32_t SpinnerFrame() const { return SpinnerFrame_; }
    int32_t SpinnerFrames() const { return SpinnerFrames_; }
    // One step of each timer, as the timers run them.
    void SpinnerTick();
    void FlashTick();
    void FlashRow(TVirtualNode *node);

private:
    // ---- list events (dialog_list.cpp) ----
    void HookEvents();
    void FocusChanged(TVirtualNode *node);
    void MouseDown(Qt::MouseButton button, const QPoint &point);
    void NonClientMouseDown(const QPoint &point, bool right);
    int CompareRows(TVirtualNode *a, TVirtualNode *b) const;

    // ---- paging ----
    // Empties the list, keeping what the session asked for.
    void ClearRows();
    // Shows the store's next page; the service's page asked for came (or was refused) when
    // pageCame, so that a store that ends there ends the list.
    void ReadOn(bool pageCame);
    void LoadPage();
    void RequestMore();
    void ReadAgainOnceTheTopCame();
    // How far the store holds the service's list; nothing when it could not be looked at.
    std::optional<int64_t> StoredReach() const;
    // The conversations the store holds at or below the cursor that the list reads on to; none
    // while the cursor stands at the reach, below which the store holds only scattered ones.
    // Nothing when the store could not be looked at.
    std::optional<int32_t> StoredToReadOn() const;
    void ShowLoadingRow();
    void HideLoadingRow();
    void SelectStartPeer();
    // Keeps the end row last and the total row only where it says something.
    void DropSmallTotalRow();

    // ---- rows (dialog_list_updates.cpp) ----
    TVirtualNode *NodeOf(int64_t peerId) const;
    TVirtualNode *AddNode(int64_t peerId);
    void DeleteRow(TVirtualNode *node);
    bool UpdateRow(const TMessageVK &msg);
    void AddRow(const TMessageVK &msg);
    void FillRow(const TMessageVK &msg, TDialogRow &row, bool focused);
    // Copies what the store fills into a row, keeping the row's own read marks and highlight.
    static void CopyStoredDialog(const TDialogVK &stored, TDialogRow &row);
    void AssignAvatars(TDialogRow &row);
    // True when the count changed; the totals follow at the end of the bracket.
    bool RecountRow(TDialogRow &row);
    void SetUnread(TDialogRow &row, int32_t count);
    // Stores the totals and tells the window when one of them changed.
    void PublishCounters();
    void RefreshPeerIfStale(int64_t peerId);
    // Asks the service for the users and communities of the page whose names the caches lack,
    // each once while its call is on its way: a page whose users did not come leaves their rows
    // nameless.
    void AskForNamelessPeers(const std::vector<TDialogVK> &page);
    void ScrollToTopIfQuiet();
    TVirtualNode *LocalRow(int64_t localId, int64_t peerId) const;
    bool IsFocused(const TDialogRow &row) const;

    // ---- commands (dialog_list_commands.cpp) ----
    void RunRowCommand(int64_t peerId, int32_t command);

    // ---- update brackets: the sort, the repaint and the unread totals once per batch ----
    void BeginRows();
    void EndRows();

    TVeltoViewer *List_ = nullptr;
    QPointer<QWidget> Panel;
    std::function<int64_t()> OpenPeer;
    std::unordered_map<int64_t, TVirtualNode *> Index;
    // The rows with unread messages and the sum of their counts, kept as counts change, so that
    // the totals cost the unread rows, not the list.
    std::unordered_set<int64_t> UnreadPeers;
    // Those of them muted when their count last changed or the mutes last changed.
    std::unordered_set<int64_t> MutedUnreadPeers;
    // The peers whose records are on their way, so that the list read again meanwhile does not
    // ask again. A call given up, or one of an ended session, never answers: its peers are asked
    // again at the next read of the list.
    std::unordered_set<int64_t> PeersAsked;
    uint64_t PeersAskedSession = 0;
    int64_t UnreadSum = 0;
    // The conversation whose row OpenDialog added, the store listing nothing of it then.
    int64_t OpenedWithoutRow = 0;
    int64_t Cursor_ = 0;
    int64_t SpinnerTimer = 0;
    int64_t FlashTimer = 0;
    int32_t SpinnerFrame_ = 0;
    int32_t SpinnerFrames_ = 0;
    int32_t Brackets = 0;
    bool CountsDirty = false;
    bool EndOfBase_ = false;
    bool NoMore_ = false;
    bool Loaded = false;
    bool ServerLoading_ = false;
    // Rows were read while the store owed the service's top, since the list last read from it.
    bool ReadWhileTopOwed = false;
    bool Flashing = false;
    // The conversation a delete (5) or leave (6) question is about, kept here because the work
    // record's argument is shared with every other sender.
    int64_t PendingPeer = 0;
    int32_t PendingKind = 0;
    // Cleared when the helper goes, so that a menu returning late does nothing.
    std::shared_ptr<bool> Alive;
};

struct TDialogRow : TNodeData, TDialogVK {
};
