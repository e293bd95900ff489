#pragma once

#include "controls/scroll_bar_calls.h"
#include "platform/canvas.h"
#include "platform/colors.h"
#include "platform/key_codes.h"

#include <QEvent>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TNativeScrollBars;
class TOwnScrollWnd;
class TSmoothScroll;
class TVeltoViewer;

// What an owner keeps on a row. Owners derive their record from it; the list frees it with the
// row, after OnFreeNode.
struct TNodeData {
    virtual ~TNodeData() = default;
};

// Row states an owner may read; vsMultiline is the one it may set in OnInitNode.
enum TVirtualNodeState : uint32_t {
    vsInitialized = 1,
    vsHeightMeasured = 2,
    vsMultiline = 4,
    vsSelected = 8,
};

// One row. Its address stays the same from its creation to its deletion, through sorts, inserts
// and deletions of other rows, so that owners may keep pointers to it.
class TVirtualNode
{
public:
    uint32_t States = 0;
    int32_t NodeHeight = 0;

    TNodeData *Data() const { return data_.get(); }
    template <class T> T *GetData() const { return dynamic_cast<T *>(data_.get()); }

private:
    friend class TVeltoViewer;
    std::unique_ptr<TNodeData> data_;
    size_t index_ = 0;
    int64_t top_ = 0;
};

enum TTreeOption : uint32_t {
    toAutoScroll = 1 << 0,            // scroll while a selection rectangle is dragged at an edge
    toAutoSort = 1 << 1,              // keep rows in OnCompareNodes order
    toVariableNodeHeight = 1 << 2,    // measure rows with OnMeasureItem
    toGridExtensions = 1 << 3,        // Left and Right move between the cells of a row
    toExtendedFocus = 1 << 4,         // a click focuses the cell under the mouse
    toHideFocusRect = 1 << 5,         // no dotted focus rectangle
    toShowBackground = 1 << 6,        // draw the Background picture
    toStaticBackground = 1 << 7,      // the picture stays put while the rows scroll
    toAlwaysHideSelection = 1 << 8,   // selected rows get no highlight
    toMultiSelect = 1 << 9,           // several rows, and the selection rectangle
    toDisableDrawSelection = 1 << 10, // no selection rectangle
};

// States of the list an owner may be told about.
enum TTreeState : uint32_t {
    tsLeftButtonDown = 1,
    tsDrawSelPending = 2,
    tsDrawSelecting = 4,
    tsThumbTracking = 8,
};

enum class TAttachMode { InsertBefore, InsertAfter, AddChildFirst, AddChildLast };
enum class TScrollBarsKind { None, Horizontal, Vertical, Both };
enum TMouseButton { mbLeft = 0, mbRight = 1 };

// A column of the cells-per-row mode; a list without columns has one cell as wide as the list.
struct TVirtualColumn {
    int32_t Width = 100;
    int32_t MinWidth = 0;
    int32_t MaxWidth = 16000;
    bool AllowFocus = true;
};

// What OnDrawNode paints: the canvas is moved to the row's top-left corner (horizontal offset
// applied), so the rectangles are row-local.
struct TVTPaintInfo {
    ::Canvas *Canvas = nullptr;
    TVirtualNode *Node = nullptr;
    int32_t Column = -1; // -1 without columns
    QRect CellRect;
    QRect ContentRect;
};

// The list under every list of the program: rows of owner data measured and painted by the
// owner, variable heights, offsets that may scroll past nothing but the content and the bottom
// space, focus and multi-selection by keyboard and mouse, a selection rectangle, smooth wheel
// scrolling, touch panning, dropped files, per-row hints and its own overlay scroll bars, all
// painted in one paint event. Every owner callback may call back into the list: the list has
// finished its own change before it raises an event and keeps no iterator across one.
class TVeltoViewer : public QWidget, public TScrollBarOwner
{
public:
    // With own scroll bars BarSize and BarInset are 96-DPI pixels; 0 and 0 take the skin's.
    TVeltoViewer(QWidget *parent, bool ownScrollBars, int32_t barSize = 0, int32_t barInset = 0);
    ~TVeltoViewer() override;

    // Whether the smooth scroller may take wheel input; empty while the options do not exist.
    static std::function<bool()> SmoothScrollOption;

    // --- Configuration ---
    uint32_t Options = 0;
    TColor Color = clWindow;
    TColor SelectionColor = clHighlight;
    QImage Background;
    int32_t BottomSpace = 0;
    int32_t VerticalIncrement = 20;
    int32_t HorizontalIncrement = 20;
    uint32_t AutoScrollDelay = 1000;
    uint32_t AutoScrollInterval = 1;
    bool ShowHint = false;
    bool ScrollOnlyKeys = false;
    TShiftState ForcedShiftState = 0;
    bool NoScrollOnClickFocus = false;
    bool NoFocusRect = false;
    bool NoSelectionRect = false;
    // Owners make each row's record; without a factory rows carry none.
    std::function<std::unique_ptr<TNodeData>()> NodeDataFactory;

    int32_t DefaultNodeHeight() const { return defaultNodeHeight_; }
    void SetDefaultNodeHeight(int32_t height);
    // A one-pixel frame around everything, inside which the bars and the client lie.
    void SetBorder(bool on);
    void SetScrollBars(TScrollBarsKind kind, bool alwaysVisible);
    void SetAcceptFiles(bool on);
    bool AcceptFiles() const { return acceptFiles_; }

    // Cells-per-row mode. Column widths add up to the horizontal range.
    void SetColumns(const std::vector<TVirtualColumn> &columns);
    const std::vector<TVirtualColumn> &Columns() const { return columns_; }
    void SetColumnWidth(int column, int32_t width);

    // --- Rows ---
    TVirtualNode *AddChild();
    // Before or after Target, or first or last row (Target ignored).
    TVirtualNode *InsertNode(TVirtualNode *target, TAttachMode mode);
    void DeleteNode(TVirtualNode *node);
    void Clear();
    // Runs OnInitNode again on the next use and measures the row again.
    void ReinitNode(TVirtualNode *node);
    void ReinitAll();
    size_t TotalCount() const { return nodes_.size(); }
    TVirtualNode *GetFirst() const;
    TVirtualNode *GetLast() const;
    TVirtualNode *GetNext(TVirtualNode *node) const;
    TVirtualNode *GetPrevious(TVirtualNode *node) const;
    // Position of a row in the list's order.
    size_t IndexOf(TVirtualNode *node) const;
    template <class T> static T *GetNodeData(TVirtualNode *node)
    {
        return node != nullptr ? node->GetData<T>() : nullptr;
    }

    // Counted update bracket: no repaint, no scrolling into view and no sort until the last end.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    void SortTree();
    // Moves one row to its place in OnCompareNodes order, the other rows being in order: for an
    // owner that knows which row changed, at the cost of a binary search.
    void SortNode(TVirtualNode *node);

    // --- Heights and geometry (client coordinates) ---
    int32_t NodeHeight(TVirtualNode *node) const { return node ? node->NodeHeight : 0; }
    void SetNodeHeight(TVirtualNode *node, int32_t height);
    // Measures the row now (OnMeasureItem with variable heights).
    void MeasureItemHeight(TVirtualNode *node);
    int32_t GetActualNodeHeight(TVirtualNode *node);
    // Unscrolled top of a row in the content.
    int64_t NodeTop(TVirtualNode *node) const;
    TVirtualNode *GetNodeAt(int x, int y) const;
    // The column under a client x; -1 without columns or beside them.
    int ColumnAt(int x) const;
    QRect GetDisplayRect(TVirtualNode *node) const;
    TVirtualNode *TopNode() const;
    void SetTopNode(TVirtualNode *node);
    bool IsNodeVisible(TVirtualNode *node, bool entirely) const;

    // Client area: its size, and where it lies in the widget.
    QRect ClientRect() const { return QRect(QPoint(0, 0), client().size()); }
    QPoint ClientOrigin() const { return client().topLeft(); }
    int32_t ClientWidth() const { return client().width(); }
    int32_t ClientHeight() const { return client().height(); }

    int32_t OffsetX() const { return offsetX_; }
    int32_t OffsetY() const { return offsetY_; }
    void SetOffsetX(int32_t x) { SetOffsetXY(x, offsetY_); }
    void SetOffsetY(int32_t y) { SetOffsetXY(offsetX_, y); }
    // Clamped to [client − range, 0] on each axis.
    void SetOffsetXY(int32_t x, int32_t y);
    int64_t RangeX() const;
    // Heights of every row plus the bottom space.
    int64_t RangeY() const { return totalHeight_ + BottomSpace; }

    bool IsAtBottom() const;
    void ScrollToBottom();
    void ScrollToTop() { SetOffsetY(0); }
    // Brings a row into view with as little movement as possible.
    void ScrollIntoView(TVirtualNode *node);

    // --- Focus and selection ---
    TVirtualNode *FocusedNode() const { return focusedNode_; }
    int FocusedColumn() const { return focusedColumn_; }
    // Asks OnFocusChanging; false when vetoed.
    bool SetFocusedNode(TVirtualNode *node);
    bool SetFocusedColumn(int column);
    // Row and column at once; column -1 frames no cell of the row.
    bool FocusCell(TVirtualNode *node, int column);
    bool Selected(TVirtualNode *node) const { return node && (node->States & vsSelected); }
    void SetSelected(TVirtualNode *node, bool selected);
    void ClearSelection();
    size_t SelectedCount() const { return selectedCount_; }
    // Focuses a row when none is: the row at the bottom edge for a scroll-only list scrolled to
    // its end, else the row at the top edge. A Tab key released in the list runs it.
    void EnsureFocusedNode();

    // --- Painting ---
    void InvalidateNode(TVirtualNode *node);
    void Invalidate() { update(); }
    // The bar strips and the border.
    void RedrawNonClient();
    // A canvas over a 1×1 picture with the list's font, for measuring outside painting.
    Canvas &MeasureCanvas();

    // --- Input the owners replay ---
    // Handles a key as the list's own key handler does; forced modifiers are added.
    // True when the list used the key.
    bool HandleKey(int vk, TShiftState shift);
    uint32_t TreeStates() const { return states_; }
    // The selection rectangle in client coordinates while it is dragged.
    QRect SelectionRect() const;
    // One auto-scroll step of the selection rectangle; its timer runs it.
    void AutoScrollTick();
    const QTimer &AutoScrollTimer() const { return autoScrollTimer_; }

    // --- Bars ---
    TOwnScrollWnd *OwnScrollWnd() const { return ownBars_.get(); }
    // The style's bars of a list made without own bars.
    TNativeScrollBars *NativeScrollBars() const { return nativeBars_.get(); }
    TSmoothScroll *SmoothScroller() const { return scroller_.get(); }
    // Bars drawn by someone else in place of the style's bars of a list without own bars; null:
    // no bars at all.
    void SetScrollBarCalls(TScrollBarCalls *calls);
    // Recomputes ranges and pages and stores them in the bars.
    void UpdateScrollBars();
    // What the bars, own or not, tell the list.
    void ScrollBarEvent(int bar, int code) override;
    void ScrollBarFrameChanged() override;
    void RepaintScrollBars() override;
    QPoint ScrollBarCursorPos() const override;
    bool ScrollBarPressHeld() const override;

    // --- Hints ---
    int64_t HintKey = -1;
    int64_t LastHintKey = -1;
    void UpdateHint();

    // --- Events ---
    std::function<void(TVeltoViewer *, TVirtualNode *, uint32_t &initialStates)> OnInitNode;
    std::function<void(TVeltoViewer *, TVirtualNode *)> OnFreeNode;
    std::function<void(TVeltoViewer *, Canvas &, TVirtualNode *, int32_t &height)> OnMeasureItem;
    std::function<void(TVeltoViewer *, const TVTPaintInfo &)> OnDrawNode;
    std::function<void(TVeltoViewer *, QImage &picture)> OnBeforeBackground;
    std::function<void(TVeltoViewer *, Canvas &)> OnAfterPaint;
    std::function<void(TVeltoViewer *, Canvas &, const QRect &area)> OnAfterPaintOverlay;
    std::function<void(TVeltoViewer *, TVirtualNode *oldNode, TVirtualNode *newNode, int oldColumn,
                       int newColumn, bool &allowed)>
        OnFocusChanging;
    std::function<void(TVeltoViewer *, TVirtualNode *, int column)> OnFocusChanged;
    std::function<int(TVeltoViewer *, TVirtualNode *, TVirtualNode *, int column)> OnCompareNodes;
    std::function<void(TVeltoViewer *, int32_t dx, int32_t dy)> OnScroll;
    std::function<void(TVeltoViewer *)> OnResize;
    std::function<void(TVeltoViewer *, Qt::MouseButton, TShiftState, QPoint)> OnMouseDown;
    std::function<void(TVeltoViewer *, Qt::MouseButton, TShiftState, QPoint)> OnMouseUp;
    std::function<void(TVeltoViewer *, TShiftState, QPoint)> OnMouseMove;
    std::function<void(TVeltoViewer *)> OnMouseLeave;
    std::function<void(TVeltoViewer *, TVirtualNode *, int column)> OnNodeClick;
    std::function<void(TVeltoViewer *, int &vk, TShiftState)> OnKeyDown;
    std::function<void(TVeltoViewer *, QPoint, bool &handled)> OnContextPopup;
    std::function<void(TVeltoViewer *, TVirtualNode *)> OnAddToSelection;
    std::function<void(TVeltoViewer *, TVirtualNode *)> OnRemoveFromSelection;
    std::function<void(TVeltoViewer *, uint32_t enter, uint32_t leave)> OnStateChange;
    std::function<void(TVeltoViewer *, const QRect &rect, QPoint mouse)> OnRubberBand;
    std::function<void(TVeltoViewer *, const QStringList &files)> OnDropFiles;
    std::function<void(TVeltoViewer *, QPoint, QString &text, int64_t &hintKey)> OnGetHintText;
    std::function<void(TVeltoViewer *, QPoint, TMouseButton)> OnNonClientMouseDown;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    TVirtualNode *createNode(size_t index);
    void initNode(TVirtualNode *node);
    // Height from OnMeasureItem when the row is not measured yet; the row is initialised first.
    void ensureMeasured(TVirtualNode *node);
    void changeHeight(TVirtualNode *node, int32_t height);
    void freeNode(std::unique_ptr<TVirtualNode> node);
    // Clears every pointer the list keeps to a row that leaves it.
    void forgetNode(TVirtualNode *node);
    // Without touching Node: whether it is still a row (after a handler changed the rows).
    bool contains(const TVirtualNode *node) const;
    // Initialises and measures the rows in view; true when a height changed or a handler changed
    // the rows.
    bool measureVisible();
    void structureChanged(size_t fromIndex);
    // Row tops are computed lazily from the first changed row on, as far as a caller needs them.
    void extendTops(size_t throughIndex) const;
    size_t indexOf(TVirtualNode *node) const;
    size_t indexAtContentY(int64_t y) const;
    void afterNodeAdded();
    // Asks OnFocusChanging, then scrolls the row into view unless a bracket is open or the
    // left button focused it with NoScrollOnClickFocus.
    bool changeFocus(TVirtualNode *node, int column);
    void selectRange(TVirtualNode *from, TVirtualNode *to);
    void setSelectedQuiet(TVirtualNode *node, bool selected, bool notify);

    // The client area of the widget's present size. A hidden widget hears of its new size only
    // when it is shown, and owners lay lists out and scroll them before that.
    const QRect &client() const
    {
        if (rect() != layoutFrame_)
            layoutClient();
        return client_;
    }
    void layoutClient() const;
    // Tells the owner of a client size the style's bars changed, as a resize does.
    void clientResizedByBars();
    void applyScrollInfo(int bar);
    void paintRows(Canvas &canvas, const QRect &area);
    TShiftState withForced(TShiftState shift) const { return shift | ForcedShiftState; }
    QPoint toClient(QPoint widgetPt) const { return widgetPt - client().topLeft(); }
    // Inside the rows' area: not on a bar, nor in the border or the corner beside the bars.
    bool inClientArea(QPoint widgetPt) const;
    // Ends a press on a bar as its release would.
    void EndBarPress();
    void touchEvent(QEvent::Type type, QPointF at);

    void pressLeft(QMouseEvent *event);
    void updateRubberBand(QPoint clientPt);
    void startAutoScrollIfNeeded(QPoint clientPt);
    void wheelWithoutScroller(int delta, bool horizontal, bool ctrl);
    void moveFocusBy(TVirtualNode *target, TShiftState shift);

    std::deque<std::unique_ptr<TVirtualNode>> nodes_;
    // Indices are right for positions before indexValid_; tops for positions before topsValid_.
    mutable size_t indexValid_ = 0;
    mutable size_t topsValid_ = 0;
    int64_t totalHeight_ = 0;
    int32_t defaultNodeHeight_;

    std::vector<TVirtualColumn> columns_;
    int updateCount_ = 0;
    bool sortPending_ = false;
    int32_t offsetX_ = 0;
    int32_t offsetY_ = 0;
    mutable QRect client_;
    mutable QRect layoutFrame_;
    bool border_ = false;
    TScrollBarsKind scrollBars_ = TScrollBarsKind::Vertical;
    bool barsAlwaysVisible_ = false;
    bool acceptFiles_ = false;
    mutable int32_t lastMeasuredWidth_ = -1;

    TVirtualNode *focusedNode_ = nullptr;
    int focusedColumn_ = -1;
    bool inFocusChanging_ = false;
    TVirtualNode *anchorNode_ = nullptr;
    size_t selectedCount_ = 0;
    // Counts changes of the row order, so that a loop can tell a handler changed the rows.
    uint64_t generation_ = 0;
    bool updatingBars_ = false;
    bool relayoutPending_ = false;
    uint32_t states_ = 0;

    // Selection rectangle: the press in content coordinates, the mouse in client coordinates.
    QPoint bandAnchor_;
    QPoint bandMouse_;
    QTimer autoScrollTimer_;
    TVirtualNode *pressedNode_ = nullptr;
    bool barPressed_ = false;
    int wheelRemainder_ = 0;
    QPointF lastPanPoint_;
    QPointF touchStart_;
    bool touchPanning_ = false;

    std::unique_ptr<TOwnScrollWnd> ownBars_;
    std::unique_ptr<TNativeScrollBars> nativeBars_;
    // The client size the owner last heard of through OnResize, and whether it is hearing now.
    QSize reportedClient_;
    bool reportingClient_ = false;
    std::unique_ptr<TSmoothScroll> scroller_;
    TScrollBarCalls *calls_ = nullptr;
    std::unique_ptr<Bitmap> measureBitmap_;
    std::unique_ptr<Canvas> measureCanvas_;
};
