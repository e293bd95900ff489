#pragma once

#include "controls/velto_viewer.h"
#include "foundation/text_lexer.h"
#include "render/recent_emoji.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>

class TEventHook;
class TMirnPanel;

// One row of the emoji grid: a group's caption, or seven emoji of one group.
struct TEmojiRowRec : TNodeData {
    uint8_t Kind = 0;  // 0 header, 1 row
    int32_t Group = 0; // 0 recent, 1..8 the catalogue's groups
    std::array<TEmoji, 7> Cells{};
};

// The emoji view of the picker: a bar of nine categories over a grid of the recently used emoji
// and the catalogue's eight groups, seven to a row, each under its caption. A left click picks
// an emoji and leaves the picker open; a right click steps a toned emoji to its next tone and
// remembers it; a click on the recent caption empties the recent list. Main thread only.
class TEmojiUI
{
public:
    static constexpr int32_t kColumns = 7;
    static constexpr int32_t kCategories = 9;
    static constexpr int32_t kMaxRecent = 42;

    // The grid is made a child of Container, which owns it; CatBar is the picker's bar.
    TEmojiUI(QWidget *container, TMirnPanel *catBar);
    ~TEmojiUI();
    TEmojiUI(const TEmojiUI &) = delete;
    TEmojiUI &operator=(const TEmojiUI &) = delete;

    // The recent rows are brought up to date each time the picker opens, not on each pick.
    void BeforeShow();
    void AfterHide() { ResetHover(); }
    void SetVisible(bool visible);
    bool IsVisible() const;
    void ApplySkin();
    // The mouse left the picker: true, once, when an emoji was picked since it opened, which
    // then asks for the picker to close.
    bool LeaveAfterPick();

    // Geometry, in the bar's or the grid's client coordinates.
    int32_t CellSize() const { return CellSize_; }
    int32_t CatWidth() const { return CatWidth_; }
    int32_t HeaderHeight() const;
    int32_t GridLeft() const;
    QRect CategoryRect(int32_t index) const;
    int32_t CategoryAt(QPoint pt) const;
    QRect CellRect(TVirtualNode *node, int32_t column) const;
    // The non-empty cell of a row under the point; -1 for none.
    int32_t ColumnAt(TVirtualNode *node, QPoint pt) const;

    void SelectCategory(int32_t index);
    void ScrollToCategory(int32_t group);
    TVirtualNode *FindHeader(int32_t group) const;
    void ClickCell(QPoint pt, bool rightButton);
    void CategoryClick(QPoint pt);

    int32_t CurCategory() const { return CurCategory_; }
    bool Picked() const { return Picked_; }
    TVeltoViewer *Grid() const { return Grid_; }
    TRecentEmojiList &Recent() { return Recent_; }

    int32_t HotCategory = -1;
    TVirtualNode *HotNode = nullptr;
    int32_t HotColumn = -1;
    std::function<void(TEmoji emoji)> OnEmojiClick;

private:
    void Fill();
    TVirtualNode *AddHeader(int32_t group);
    void AddRows(const TEmojiList &list, int32_t group);
    void DeleteRows(int32_t group);
    void RefreshRecent();
    bool RecentHasRows() const;
    void PaintCategories(Canvas &canvas);
    void DrawNode(const TVTPaintInfo &info);
    bool CatBarEvent(QEvent *event);
    void HoverCategories(QPoint pt);
    void HoverGrid(QPoint pt);
    void ResetHover();

    QPointer<TMirnPanel> CatBar;
    QPointer<TEventHook> CatHook;
    QPointer<TVeltoViewer> Grid_;
    TRecentEmojiList Recent_;
    int32_t CurCategory_ = 0;
    bool Picked_ = false;
    const int32_t CellSize_;
    const int32_t CatWidth_;
};
