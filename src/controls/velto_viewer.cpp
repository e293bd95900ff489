/*
 * Shows a scrollable list of rows, optionally split into columns, and paints it through owner
 * callbacks. Rows live in a deque of owning pointers, so a row's address stays the same when
 * others are inserted, deleted or sorted. Offsets are zero or negative and are added to content
 * positions to get client positions; scrolling, resizing and row changes go through SetOffsetXY,
 * which clamps them. Row indices, tops and heights are worked out lazily: a valid prefix is
 * extended when a position is asked for, and rows are measured as they come into view. Callbacks
 * may change the list, so a generation counter tells running loops to stop. Inside BeginUpdate and
 * EndUpdate sorting and much of the bar work wait for the outermost end.
 */
#include "controls/velto_viewer.h"

#include "controls/hint_manager.h"
#include "controls/native_scroll_bars.h"
#include "controls/own_scroll_bar.h"
#include "controls/paint_helpers.h"
#include "controls/smooth_scroll.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace
{

// Stands for "no such row" in index results; the checks against it must come before the value is
// used in arithmetic or as a subscript.
constexpr size_t kNoIndex = std::numeric_limits<size_t>::max();
// Content heights are summed in 64 bits but offsets are 32-bit, so this is the farthest a list can
// scroll, however tall its content is.
constexpr int32_t kOffsetLimit = std::numeric_limits<int32_t>::max();

// Brings an offset into the range from the last full page up to 0. With range 1000 and client 400
// the lowest offset is -600, so -700 becomes -600 and 50 becomes 0.
int32_t ClampOffset(int64_t value, int64_t range, int32_t client)
{
    // Content shorter than the client gives a positive difference; taking the minimum with 0 pins
    // such a list to offset 0 and keeps the bounds of the clamp in order.
    const int64_t lowest = std::min<int64_t>(0, int64_t(client) - range);
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::max<int64_t>(lowest, -kOffsetLimit), 0));
}

} // namespace

std::function<bool()> TVeltoViewer::SmoothScrollOption;

// Picks one of two bar implementations and points calls_ at it, so the remaining code talks to
// either through the same interface. The smooth scroller exists just with own bars, which is why
// other code must test scroller_ before using it.
TVeltoViewer::TVeltoViewer(QWidget *parent, bool ownScrollBars, int32_t barSize, int32_t barInset)
    : QWidget(parent), defaultNodeHeight_(ScaleByDpi(18))
{
    QFont f = font();
    f.setFamily(DefaultFontName());
    setFont(f);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt then leaves the background uncleared, so paintEvent has to fill the client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    autoScrollTimer_.callOnTimeout([this] { AutoScrollTick(); });
    if (ownScrollBars) {
        ownBars_ = std::make_unique<TOwnScrollWnd>(static_cast<TScrollBarOwner &>(*this));
        ownBars_->SizeOverride = barSize;
        ownBars_->InsetOverride = barInset;
        ownBars_->ApplyMetrics();
        calls_ = ownBars_.get();
        scroller_ = std::make_unique<TSmoothScroll>();
        // A positive delta moves the content up or left, that is, towards more negative offsets;
        // SetOffsetXY stops it at the ends.
        scroller_->OnScroll = [this](TSmoothScroll *, QPoint delta) {
            SetOffsetXY(offsetX_ - delta.x(), offsetY_ - delta.y());
        };
    } else {
        // Without own bars the list scrolls with the style's bars, in the same four calls.
        nativeBars_ = std::make_unique<TNativeScrollBars>(*this, *this);
        calls_ = nativeBars_.get();
    }
    // The client area has to be known before the bars are updated, because their page sizes come
    // from it.
    layoutClient();
    UpdateScrollBars();
}

TVeltoViewer::~TVeltoViewer()
{
    // A pending scroller step or bar timer must not reach a list that is going.
    if (scroller_) {
        // The callback captures this, so it is detached before the scroller is destroyed.
        scroller_->OnScroll = nullptr;
        scroller_.reset();
    }
    autoScrollTimer_.stop();
    // With no calls_ UpdateScrollBars returns at once, so nothing reaches the bars destroyed on
    // the next lines.
    calls_ = nullptr;
    ownBars_.reset();
    nativeBars_.reset();
    focusedNode_ = anchorNode_ = pressedNode_ = nullptr;
    // The rows are moved out first, so a free handler that queries the list finds it empty while
    // the records are still alive.
    std::deque<std::unique_ptr<TVirtualNode>> nodes = std::move(nodes_);
    nodes_.clear();
    for (auto &node : nodes)
        if (OnFreeNode)
            OnFreeNode(this, node.get());
}

// --- Configuration -------------------------------------------------------------------------

void TVeltoViewer::SetDefaultNodeHeight(int32_t height)
{
    // Zero and negative heights are ignored, and the old default stays.
    if (height <= 0 || height == defaultNodeHeight_)
        return;
    defaultNodeHeight_ = height;
    // Rows that nobody measured follow the default.
    for (size_t i = 0; i < nodes_.size(); ++i) {
        TVirtualNode *node = nodes_[i].get();
        if (!(node->States & vsHeightMeasured) && node->NodeHeight != height) {
            // The total is kept by differences instead of being summed again: ten unmeasured rows
            // going from 18 to 20 add 20 to it.
            totalHeight_ += height - node->NodeHeight;
            node->NodeHeight = height;
        }
    }
    // A changed height can shift the rows below it, so the tops are recomputed from the first row
    // on demand.
    topsValid_ = 0;
    // Passing the current offsets back in clamps them to the new content height; the same idiom
    // follows other changes of size in this class.
    SetOffsetXY(offsetX_, offsetY_);
    UpdateScrollBars();
    update();
}

void TVeltoViewer::SetBorder(bool on)
{
    border_ = on;
    layoutClient();
    UpdateScrollBars();
    update();
}

// Bars that are not wanted must be hidden here, since applyScrollInfo skips them and would leave
// them as they were.
void TVeltoViewer::SetScrollBars(TScrollBarsKind kind, bool alwaysVisible)
{
    scrollBars_ = kind;
    barsAlwaysVisible_ = alwaysVisible;
    if (calls_ != nullptr) {
        if (kind == TScrollBarsKind::None || kind == TScrollBarsKind::Vertical)
            calls_->ShowScrollBar(SB_HORZ, false);
        if (kind == TScrollBarsKind::None || kind == TScrollBarsKind::Horizontal)
            calls_->ShowScrollBar(SB_VERT, false);
    }
    UpdateScrollBars();
}

void TVeltoViewer::SetAcceptFiles(bool on)
{
    acceptFiles_ = on;
    setAcceptDrops(on);
}

void TVeltoViewer::SetColumns(const std::vector<TVirtualColumn> &columns)
{
    columns_ = columns;
    // The upper bound is raised to MinWidth when MaxWidth is smaller, because std::clamp needs
    // ordered bounds. With a minimum of 50 and a maximum of 0 the width becomes 50.
    for (TVirtualColumn &c : columns_)
        c.Width = std::clamp(c.Width, c.MinWidth, std::max(c.MinWidth, c.MaxWidth));
    // A focused column that no longer exists falls back to the first one, or to -1 when there are
    // no columns.
    if (focusedColumn_ >= int(columns_.size()))
        focusedColumn_ = columns_.empty() ? -1 : 0;
    SetOffsetXY(offsetX_, offsetY_);
    UpdateScrollBars();
    update();
}

// Works on a copy and hands it to SetColumns, so the width limits, the offset and the bars are
// handled in one place.
void TVeltoViewer::SetColumnWidth(int column, int32_t width)
{
    if (column < 0 || column >= int(columns_.size()))
        return;
    std::vector<TVirtualColumn> columns = columns_;
    columns[column].Width = width;
    SetColumns(columns);
}

int64_t TVeltoViewer::RangeX() const
{
    // Without columns a row is as wide as the client, so the horizontal offset clamps to 0 and
    // there is nothing to scroll sideways.
    if (columns_.empty())
        return client().width();
    int64_t sum = 0;
    for (const TVirtualColumn &c : columns_)
        sum += c.Width;
    return sum;
}

// --- Rows ----------------------------------------------------------------------------------

TVirtualNode *TVeltoViewer::createNode(size_t index)
{
    auto node = std::make_unique<TVirtualNode>();
    node->NodeHeight = defaultNodeHeight_;
    if (NodeDataFactory)
        node->data_ = NodeDataFactory();
    TVirtualNode *raw = node.get();
    // An index past the end appends.
    index = std::min(index, nodes_.size());
    if (index == nodes_.size())
        nodes_.push_back(std::move(node));
    else if (index == 0)
        nodes_.push_front(std::move(node));
    else
        nodes_.insert(nodes_.begin() + ptrdiff_t(index), std::move(node));
    // The stored index is right at once, so indexOf finds the new row without a walk; rows after
    // it are renumbered later, when needed.
    raw->index_ = index;
    totalHeight_ += raw->NodeHeight;
    structureChanged(index);
    return raw;
}

// With toAutoSort and no open update, the comparer sees the new row before AddChild or InsertNode
// has returned it. Data the comparer needs must therefore come from NodeDataFactory, or the rows
// be added and filled between BeginUpdate and EndUpdate.
void TVeltoViewer::afterNodeAdded()
{
    if (Options & toAutoSort) {
        // During an update one sort at the end replaces a sort per added row.
        if (updateCount_ > 0)
            sortPending_ = true;
        else
            SortTree();
    }
    if (updateCount_ == 0) {
        UpdateScrollBars();
        update();
    }
}

TVirtualNode *TVeltoViewer::AddChild()
{
    TVirtualNode *node = createNode(nodes_.size());
    afterNodeAdded();
    return node;
}

// The target matters just for the Before and After modes; there a null or unknown target adds
// nothing and returns null. Inserting after the row at index 4 gives index 5.
TVirtualNode *TVeltoViewer::InsertNode(TVirtualNode *target, TAttachMode mode)
{
    size_t index = nodes_.size();
    switch (mode) {
    case TAttachMode::AddChildFirst:
        index = 0;
        break;
    case TAttachMode::AddChildLast:
        break;
    case TAttachMode::InsertBefore:
    case TAttachMode::InsertAfter: {
        const size_t at = target != nullptr ? indexOf(target) : kNoIndex;
        if (at == kNoIndex)
            return nullptr;
        index = mode == TAttachMode::InsertBefore ? at : at + 1;
        break;
    }
    }
    // Rows inserted above the view keep the rows in view where they are only if the owner moves
    // the offset; the list leaves that to it, as the message view does when it loads older rows.
    TVirtualNode *node = createNode(index);
    afterNodeAdded();
    return node;
}

// Must follow each change of row order or membership. Rows before fromIndex keep their known index
// and top, later ones are renewed on demand, and the new generation tells running loops that their
// positions are stale.
void TVeltoViewer::structureChanged(size_t fromIndex)
{
    indexValid_ = std::min(indexValid_, fromIndex);
    topsValid_ = std::min(topsValid_, fromIndex);
    ++generation_;
}

void TVeltoViewer::DeleteNode(TVirtualNode *node)
{
    const size_t index = node != nullptr ? indexOf(node) : kNoIndex;
    if (index == kNoIndex)
        return;
    // The row is kept alive until the end of the method, since its height and state are still read
    // and the owner's handler needs it.
    std::unique_ptr<TVirtualNode> owned = std::move(nodes_[index]);
    nodes_.erase(nodes_.begin() + ptrdiff_t(index));
    forgetNode(node);
    totalHeight_ -= node->NodeHeight;
    structureChanged(index);
    SetOffsetXY(offsetX_, offsetY_);
    if (updateCount_ == 0)
        UpdateScrollBars();
    update();
    // Freed last, when the list, total and offset already agree, so the handler may call back into
    // the list.
    freeNode(std::move(owned));
}

void TVeltoViewer::forgetNode(TVirtualNode *node)
{
    // Deleting drops the focus silently: the owner decides what a lost focus means.
    if (node == focusedNode_)
        focusedNode_ = nullptr;
    if (node == anchorNode_)
        anchorNode_ = nullptr;
    if (node == pressedNode_)
        pressedNode_ = nullptr;
    // selectedCount_ is a running count, so a selected row has to be taken off it as it leaves.
    if (node->States & vsSelected)
        --selectedCount_;
}

void TVeltoViewer::Clear()
{
    std::deque<std::unique_ptr<TVirtualNode>> old = std::move(nodes_);
    nodes_.clear();
    focusedNode_ = anchorNode_ = pressedNode_ = nullptr;
    selectedCount_ = 0;
    totalHeight_ = 0;
    indexValid_ = topsValid_ = 0;
    ++generation_;
    // An empty list needs no sort, so one postponed by an open update is dropped.
    sortPending_ = false;
    // Runs after the total is zero; when the list was scrolled, OnScroll fires here and its
    // handler already finds no rows.
    SetOffsetXY(0, 0);
    if (updateCount_ == 0)
        UpdateScrollBars();
    update();
    // The list is empty before the first owner record is freed, so a handler that looks at the
    // list sees it as it now is.
    for (auto &node : old)
        freeNode(std::move(node));
}

// The row is destroyed when this returns, after the handler; an owner must not keep the pointer.
void TVeltoViewer::freeNode(std::unique_ptr<TVirtualNode> node)
{
    if (OnFreeNode)
        OnFreeNode(this, node.get());
}

// The row keeps its old height until it is next measured, so the layout does not jump before then;
// the repaint asked for here triggers that if the row is in view.
void TVeltoViewer::ReinitNode(TVirtualNode *node)
{
    if (node == nullptr)
        return;
    node->States &= ~(vsInitialized | vsHeightMeasured);
    update();
}

void TVeltoViewer::ReinitAll()
{
    for (auto &node : nodes_)
        node->States &= ~(vsInitialized | vsHeightMeasured);
    update();
}

TVirtualNode *TVeltoViewer::GetFirst() const
{
    return nodes_.empty() ? nullptr : nodes_.front().get();
}

TVirtualNode *TVeltoViewer::GetLast() const
{
    return nodes_.empty() ? nullptr : nodes_.back().get();
}

TVirtualNode *TVeltoViewer::GetNext(TVirtualNode *node) const
{
    const size_t index = node != nullptr ? indexOf(node) : kNoIndex;
    return index != kNoIndex && index + 1 < nodes_.size() ? nodes_[index + 1].get() : nullptr;
}

TVirtualNode *TVeltoViewer::GetPrevious(TVirtualNode *node) const
{
    const size_t index = node != nullptr ? indexOf(node) : kNoIndex;
    return index != kNoIndex && index > 0 ? nodes_[index - 1].get() : nullptr;
}

// Gives kNoIndex for null and for a row that is not in the list.
size_t TVeltoViewer::IndexOf(TVirtualNode *node) const
{
    return node != nullptr ? indexOf(node) : kNoIndex;
}

// Reads the row before looking for it, so the pointer must refer to a live row; contains is the
// test for one that may have been freed.
size_t TVeltoViewer::indexOf(TVirtualNode *node) const
{
    // A row's stored index is right when the row stands there; otherwise it lies beyond the
    // prefix whose indices are known, and the walk that finds it renews them on the way.
    if (node->index_ < nodes_.size() && nodes_[node->index_].get() == node)
        return node->index_;
    // Rows before indexValid_ have correct stored indices, so a row that failed the test above
    // cannot stand there, and the walk may skip them.
    for (size_t i = indexValid_; i < nodes_.size(); ++i) {
        nodes_[i]->index_ = i;
        indexValid_ = i + 1;
        if (nodes_[i].get() == node)
            return i;
    }
    return kNoIndex;
}

// Compares addresses without reading the row, so it can be asked about a row that a handler may
// just have deleted. The price is a walk over the list.
bool TVeltoViewer::contains(const TVirtualNode *node) const
{
    for (const auto &n : nodes_)
        if (n.get() == node)
            return true;
    return false;
}

void TVeltoViewer::BeginUpdate()
{
    ++updateCount_;
}

void TVeltoViewer::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored, and inner levels of nested updates
    // just count down.
    if (updateCount_ == 0 || --updateCount_ > 0)
        return;
    if (sortPending_) {
        sortPending_ = false;
        SortTree();
    }
    // Rows may have gone or changed height during the update, so the offset is clamped before the
    // bars are told.
    SetOffsetXY(offsetX_, offsetY_);
    UpdateScrollBars();
    update();
}

// Sorts by the owner's comparer, choosing among three ways by how many rows are out of order. For
// 1000 rows, up to 16 are inserted by binary search, 17 to 125 are merged, and from 126 on (126 *
// 8 > 1000) the whole list is sorted.
void TVeltoViewer::SortTree()
{
    // Up to this many rows out of order are placed by binary search, more are merged in.
    constexpr size_t kFewMoved = 16;
    if (!OnCompareNodes || nodes_.size() < 2)
        return;
    // The stored indices must be exact here, because the final step uses them to find each row's
    // owning pointer.
    for (size_t i = 0; i < nodes_.size(); ++i)
        nodes_[i]->index_ = i;
    indexValid_ = nodes_.size();
    const uint64_t generation = generation_;
    const int column = columns_.empty() ? -1 : 0;
    // Once the list has changed this answers false without calling the owner, so the running
    // algorithm finishes without passing on rows that may be gone.
    auto less = [&](TVirtualNode *a, TVirtualNode *b) {
        return generation_ == generation && OnCompareNodes(this, a, b, column) < 0;
    };
    // Usually a few rows changed or came at the end: the rows already in order stay, the others
    // are sorted and merged in, in one pass over the list. Among equal rows the ones kept came
    // first, so the merge keeps the order a stable sort gives.
    std::vector<TVirtualNode *> kept;
    std::vector<TVirtualNode *> moved;
    kept.reserve(nodes_.size());
    for (const auto &node : nodes_) {
        // A row smaller than the last kept one is out of order. Keys 1, 5, 3, 4, 6 keep 1, 5, 6
        // and move 3, 4.
        if (!kept.empty() && less(node.get(), kept.back()))
            moved.push_back(node.get());
        else
            kept.push_back(node.get());
    }
    if (moved.empty() || generation_ != generation)
        return;
    std::vector<TVirtualNode *> order;
    if (moved.size() * 8 > nodes_.size()) {
        order.reserve(nodes_.size());
        for (const auto &node : nodes_)
            order.push_back(node.get());
        std::stable_sort(order.begin(), order.end(), less);
    } else if (moved.size() <= kFewMoved) {
        // Each after its equals, the earlier of equal moved rows first.
        std::stable_sort(moved.begin(), moved.end(), less);
        order = std::move(kept);
        for (TVirtualNode *node : moved)
            order.insert(std::upper_bound(order.begin(), order.end(), node, less), node);
    } else {
        std::stable_sort(moved.begin(), moved.end(), less);
        order.resize(nodes_.size());
        std::merge(kept.begin(), kept.end(), moved.begin(), moved.end(), order.begin(), less);
    }
    // A comparer that changed the list leaves the order as it was.
    if (generation_ != generation)
        return;
    std::deque<std::unique_ptr<TVirtualNode>> sorted;
    // Ownership moves from the old deque to the new one; the rows stay where they are in memory,
    // so the focused, anchor and pressed pointers remain valid.
    for (TVirtualNode *node : order)
        sorted.push_back(std::move(nodes_[node->index_]));
    nodes_ = std::move(sorted);
    // The positions changed but the set of rows did not, so the total height stands and just
    // indices and tops are dropped.
    structureChanged(0);
    update();
}

// Moves one row whose key changed to its new place. The other rows must already be in order,
// because the place is found by binary search; among equals the row goes last.
void TVeltoViewer::SortNode(TVirtualNode *node)
{
    const size_t from = node != nullptr && OnCompareNodes ? indexOf(node) : kNoIndex;
    if (from == kNoIndex)
        return;
    const int column = columns_.empty() ? -1 : 0;
    // The row leaves the list during the search, so a comparer that asks for its index gets
    // kNoIndex.
    std::unique_ptr<TVirtualNode> owned = std::move(nodes_[from]);
    nodes_.erase(nodes_.begin() + ptrdiff_t(from));
    structureChanged(from);
    // Taken after the removal has raised the generation, so a later difference comes from the
    // comparer.
    const uint64_t generation = generation_;
    auto at = std::upper_bound(nodes_.begin(), nodes_.end(), node,
                               [&](TVirtualNode *a, const std::unique_ptr<TVirtualNode> &b) {
                                   return generation_ == generation &&
                                          OnCompareNodes(this, a, b.get(), column) < 0;
                               });
    // A comparer that changed the list puts the row back where it stood.
    if (generation_ != generation)
        at = nodes_.begin() + ptrdiff_t(std::min(from, nodes_.size()));
    const size_t to = size_t(at - nodes_.begin());
    nodes_.insert(at, std::move(owned));
    // Both the old and the new place disturb what follows them. A row moved from 7 to 2 leaves
    // just indices 0 and 1 known.
    structureChanged(std::min(from, to));
    if (updateCount_ == 0)
        UpdateScrollBars();
    update();
}

// --- Heights and geometry ------------------------------------------------------------------

void TVeltoViewer::initNode(TVirtualNode *node)
{
    if (node->States & vsInitialized)
        return;
    node->States |= vsInitialized;
    uint32_t initial = 0;
    if (OnInitNode)
        OnInitNode(this, node, initial);
    // Of the bits the handler returns, just vsMultiline is taken over; the row's other states
    // stay.
    node->States = (node->States & ~vsMultiline) | (initial & vsMultiline);
}

void TVeltoViewer::changeHeight(TVirtualNode *node, int32_t height)
{
    height = std::max(height, 0);
    if (height == node->NodeHeight)
        return;
    const size_t index = indexOf(node);
    if (index == kNoIndex)
        return;
    totalHeight_ += height - node->NodeHeight;
    node->NodeHeight = height;
    // The row's own top is unaffected, so it stays in the valid prefix: after a change to row 3,
    // the tops of rows 0 to 3 are still good.
    topsValid_ = std::min(topsValid_, index + 1);
}

// Initializes the row and, with variable heights, measures it once until its flag is cleared.
// Either callback may delete the row, so it is looked up by address before it is touched again.
void TVeltoViewer::ensureMeasured(TVirtualNode *node)
{
    const uint64_t generation = generation_;
    initNode(node);
    if (generation != generation_ && !contains(node))
        return;
    if (!(Options & toVariableNodeHeight) || (node->States & vsHeightMeasured))
        return;
    // Set before the handler runs: a handler that finds no data yet clears it again.
    node->States |= vsHeightMeasured;
    // The handler starts from the current height, which stands when it leaves the value alone or
    // when there is no handler.
    int32_t height = node->NodeHeight;
    if (OnMeasureItem)
        OnMeasureItem(this, MeasureCanvas(), node, height);
    if (generation != generation_ && !contains(node))
        return;
    changeHeight(node, height);
}

void TVeltoViewer::SetNodeHeight(TVirtualNode *node, int32_t height)
{
    if (node == nullptr)
        return;
    changeHeight(node, height);
    SetOffsetXY(offsetX_, offsetY_);
    if (updateCount_ == 0)
        UpdateScrollBars();
    update();
}

// Forces a fresh measurement by clearing the flag first; without toVariableNodeHeight
// ensureMeasured stops before measuring and the height stays.
void TVeltoViewer::MeasureItemHeight(TVirtualNode *node)
{
    if (node == nullptr)
        return;
    node->States &= ~vsHeightMeasured;
    ensureMeasured(node);
    if (updateCount_ == 0)
        UpdateScrollBars();
}

int32_t TVeltoViewer::GetActualNodeHeight(TVirtualNode *node)
{
    if (node == nullptr)
        return 0;
    if (Options & toVariableNodeHeight) {
        ensureMeasured(node);
        return node->NodeHeight;
    }
    initNode(node);
    return defaultNodeHeight_;
}

// Extends the prefix of known tops through the given row, each top being the previous top plus the
// previous height. It continues at topsValid_, so repeated calls do not redo earlier rows.
void TVeltoViewer::extendTops(size_t throughIndex) const
{
    if (nodes_.empty())
        return;
    throughIndex = std::min(throughIndex, nodes_.size() - 1);
    for (size_t i = topsValid_; i <= throughIndex; ++i) {
        TVirtualNode *node = nodes_[i].get();
        node->top_ = i == 0 ? 0 : nodes_[i - 1]->top_ + nodes_[i - 1]->NodeHeight;
        node->index_ = i;
        topsValid_ = i + 1;
    }
    // Indices were set along with the tops, so that prefix is known at least as far.
    indexValid_ = std::max(indexValid_, topsValid_);
}

int64_t TVeltoViewer::NodeTop(TVirtualNode *node) const
{
    // The row is looked up first because extendTops needs its index; null and unknown rows answer
    // 0, the same as the first row.
    const size_t index = node != nullptr ? indexOf(node) : kNoIndex;
    if (index == kNoIndex)
        return 0;
    extendTops(index);
    return node->top_;
}

// Finds the row at a content position by binary search over the known tops. With tops 0, 18 and
// 36, y = 20 ends at index 1. Positions above the first row or below the last give kNoIndex.
size_t TVeltoViewer::indexAtContentY(int64_t y) const
{
    if (y < 0 || y >= totalHeight_ || nodes_.empty())
        return kNoIndex;
    // Tops are computed only as far as the row that holds Y.
    while (topsValid_ < nodes_.size()) {
        const TVirtualNode *last = topsValid_ > 0 ? nodes_[topsValid_ - 1].get() : nullptr;
        if (last != nullptr && last->top_ + last->NodeHeight > y)
            break;
        // Works in blocks of up to 256 rows, so a lookup near the start of a long list leaves the
        // rest untouched.
        extendTops(std::min(nodes_.size() - 1, topsValid_ + 255));
    }
    size_t lo = 0, hi = topsValid_;
    // Keeps the answer in the range from lo up to but excluding hi; the loop above guarantees at
    // least one known top to start from.
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (nodes_[mid]->top_ <= y)
            lo = mid;
        else
            hi = mid;
    }
    // Rows of height 0 share their top with the next row; the visible one is the last of them.
    return lo;
}

TVirtualNode *TVeltoViewer::GetNodeAt(int, int y) const
{
    const size_t index = indexAtContentY(int64_t(y) - offsetY_);
    return index == kNoIndex ? nullptr : nodes_[index].get();
}

int TVeltoViewer::ColumnAt(int x) const
{
    // Columns start at the horizontal offset and exclude their right edge. With widths 100 and 50
    // at offset -30, the first covers -30 to 69 and x = 80 falls in the second.
    int64_t left = offsetX_;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (x >= left && x < left + columns_[c].Width)
            return int(c);
        left += columns_[c].Width;
    }
    return -1;
}

// The result is relative to the client area, not the widget, and spans all columns; callers that
// repaint must add the client's origin. It is empty for a null or unknown row.
QRect TVeltoViewer::GetDisplayRect(TVirtualNode *node) const
{
    if (node == nullptr || indexOf(node) == kNoIndex)
        return QRect();
    const int64_t top = NodeTop(node) + offsetY_;
    const int64_t width = std::max<int64_t>(RangeX(), client().width());
    return QRect(offsetX_, int(std::clamp<int64_t>(top, -kOffsetLimit, kOffsetLimit)),
                 int(std::min<int64_t>(width, kOffsetLimit)), node->NodeHeight);
}

TVirtualNode *TVeltoViewer::TopNode() const
{
    return GetNodeAt(0, 0);
}

void TVeltoViewer::SetTopNode(TVirtualNode *node)
{
    if (node == nullptr || indexOf(node) == kNoIndex)
        return;
    // Rows measured on the way may move the target; settle on its final place.
    for (int pass = 0; pass < 4; ++pass) {
        // Near the end of the list the clamp holds the last page, so the row may end up below the
        // top edge.
        SetOffsetY(int32_t(std::max<int64_t>(-NodeTop(node), -kOffsetLimit)));
        if (!measureVisible())
            break;
    }
}

// A row counts as entirely visible when its full width shows as well, so one wider than the client
// fails that test.
bool TVeltoViewer::IsNodeVisible(TVirtualNode *node, bool entirely) const
{
    if (node == nullptr)
        return false;
    const QRect rect = GetDisplayRect(node);
    const QRect cut = rect.intersected(ClientRect());
    if (cut.isEmpty())
        return false;
    return !entirely || (cut.width() == rect.width() && cut.height() == rect.height());
}

// The central point for scrolling: clamps, stores, then tells the bars, the hints and the owner.
// An offset that comes out unchanged has no effects at all, which is what lets callers use it
// freely as a clamp.
void TVeltoViewer::SetOffsetXY(int32_t x, int32_t y)
{
    x = ClampOffset(x, RangeX(), client().width());
    y = ClampOffset(y, RangeY(), client().height());
    if (x == offsetX_ && y == offsetY_)
        return;
    const int32_t dx = x - offsetX_;
    const int32_t dy = y - offsetY_;
    offsetX_ = x;
    offsetY_ = y;
    // While the thumb is dragged the bar leads and the list follows; writing the position back is
    // left until SB_ENDSCROLL.
    if (!(states_ & tsThumbTracking))
        UpdateScrollBars();
    if (THintManager *hints = THintManager::Application()) {
        hints->CancelHint();
        // The rows move under a still pointer: the hint to come is the one of the row that is
        // under it now, not of the row that was.
        if (hints->HintControl() == this)
            UpdateHint();
    }
    update();
    // The rows have moved under a selection drag, so the band is worked out again at the last
    // pointer position.
    if (states_ & tsDrawSelecting)
        updateRubberBand(bandMouse_);
    // Comes last, so the handler sees the new offset and may scroll again itself.
    if (OnScroll)
        OnScroll(this, dx, dy);
}

bool TVeltoViewer::IsAtBottom() const
{
    // Also true when the content is shorter than the client, since the sum then exceeds the range
    // at offset 0.
    return std::abs(int64_t(offsetY_)) + client().height() >= RangeY();
}

void TVeltoViewer::ScrollToBottom()
{
    // The rows that come into view are measured first; their new heights move the end, so the
    // offset is applied again until it holds.
    for (int pass = 0; pass < 8; ++pass) {
        // The clamp turns this into the end of lists up to about a million pixels tall; the next
        // step sets the exact end for taller ones as well. With a range of 1200000 and a client of
        // 500 that is -1199500.
        SetOffsetY(-1000000);
        if (RangeY() - client().height() >= 0)
            SetOffsetY(int32_t(std::max<int64_t>(client().height() - RangeY(), -kOffsetLimit)));
        if (!measureVisible())
            break;
    }
}

// Scrolls by the least that shows the row, and not at all if it is in view already. The row is
// measured first, because its bottom edge depends on the height.
void TVeltoViewer::ScrollIntoView(TVirtualNode *node)
{
    if (node == nullptr || indexOf(node) == kNoIndex)
        return;
    ensureMeasured(node);
    const int64_t top = NodeTop(node);
    const int64_t bottom = top + node->NodeHeight;
    int64_t offset = offsetY_;
    if (top + offset < 0)
        offset = -top;
    else if (bottom + offset > client().height())
        offset = std::max<int64_t>(client().height() - bottom, -top);
    SetOffsetY(int32_t(std::max<int64_t>(offset, -kOffsetLimit)));
}

// Measures the rows in view, walking down until the client is filled. Returns true when a height
// or the list itself changed, which tells the scrolling loops to apply their target again.
bool TVeltoViewer::measureVisible()
{
    if (nodes_.empty())
        return false;
    const int64_t before = totalHeight_;
    size_t index = indexAtContentY(-int64_t(offsetY_));
    // The first row may start above the client, so y can be negative here.
    int64_t y = index == kNoIndex ? 0 : NodeTop(nodes_[index].get()) + offsetY_;
    bool changed = false;
    while (index != kNoIndex && index < nodes_.size() && y < client().height()) {
        TVirtualNode *node = nodes_[index].get();
        const int32_t height = node->NodeHeight;
        const uint64_t generation = generation_;
        ensureMeasured(node);
        // The index may no longer fit the list, so the walk ends and the caller gets another pass.
        if (generation != generation_)
            return true;
        changed = changed || height != node->NodeHeight;
        y += node->NodeHeight;
        ++index;
    }
    // The total is compared too, because a handler may have changed the height of a row outside
    // the walk.
    if (changed || before != totalHeight_) {
        SetOffsetXY(offsetX_, offsetY_);
        if (updateCount_ == 0)
            UpdateScrollBars();
    }
    return changed;
}

// --- Bars and layout -----------------------------------------------------------------------

void TVeltoViewer::SetScrollBarCalls(TScrollBarCalls *calls)
{
    if (ownBars_)
        return;
    calls_ = calls;
    if (nativeBars_ && calls != nativeBars_.get()) {
        nativeBars_->Bar(SB_HORZ)->hide();
        nativeBars_->Bar(SB_VERT)->hide();
    }
    layoutClient();
    SetScrollBars(scrollBars_, barsAlwaysVisible_);
}

// Works out the client area: the widget less the border and less whatever strips the current bars
// take. It is const but renews cached layout and measuring flags.
void TVeltoViewer::layoutClient() const
{
    const QRect frame = rect();
    const QRect inner = border_ ? frame.adjusted(1, 1, -1, -1) : frame;
    layoutFrame_ = frame;
    if (ownBars_)
        client_ = ownBars_->CalcClientRect(frame, inner);
    else if (nativeBars_ && calls_ == nativeBars_.get())
        client_ = nativeBars_->CalcClientRect(inner);
    else
        client_ = inner;
    if (client_.width() < 0 || client_.height() < 0)
        client_.setSize(client_.size().expandedTo(QSize(0, 0)));
    // Multi-line rows wrap at the new width; rows are measured again only when it changed, since
    // owners resize lists for other reasons too (the composer does on every new line).
    if ((Options & toVariableNodeHeight) && client_.width() != lastMeasuredWidth_) {
        // The first layout just records the width; there is no earlier one the rows could have
        // been wrapped at. Later changes clear the flag of measured multi-line rows, and
        // single-line rows keep their height.
        if (lastMeasuredWidth_ >= 0)
            for (auto &node : nodes_)
                if ((node->States & (vsMultiline | vsHeightMeasured)) ==
                    (vsMultiline | vsHeightMeasured))
                    node->States &= ~vsHeightMeasured;
        lastMeasuredWidth_ = client_.width();
    }
}

// Describes one direction to the bars as a Windows-style scroll range, with the offset's sign
// turned round because bar positions are positive.
void TVeltoViewer::applyScrollInfo(int bar)
{
    const bool vertical = bar == SB_VERT;
    const bool wanted = scrollBars_ == TScrollBarsKind::Both ||
                        (vertical ? scrollBars_ == TScrollBarsKind::Vertical
                                  : scrollBars_ == TScrollBarsKind::Horizontal);
    if (!wanted)
        return;
    const int64_t range = vertical ? RangeY() : RangeX();
    const int32_t page = vertical ? client().height() : client().width();
    TScrollInfo info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | (barsAlwaysVisible_ ? SIF_DISABLENOSCROLL : 0);
    info.nMin = 0;
    info.nMax = int32_t(std::min<int64_t>(range, kOffsetLimit));
    // A Windows scroll bar ends at nMax - nPage + 1, so the extra 1 makes that range minus page.
    // With range 1000 and page 400 the last position is 600, matching the lowest offset of -600.
    info.nPage = uint32_t(std::max(page, 0)) + 1;
    info.nPos = -(vertical ? offsetY_ : offsetX_);
    calls_->SetScrollInfo(bar, info, true);
}

void TVeltoViewer::UpdateScrollBars()
{
    // updatingBars_ stops the recursion when a bar that appears or disappears calls back into the
    // list.
    if (calls_ == nullptr || updatingBars_)
        return;
    // Showing or hiding a bar changes the client area and with it the pages: a few passes settle
    // it, and the bars never flip back and forth without end.
    for (int pass = 0; pass < 3; ++pass) {
        // ScrollBarFrameChanged sets this during the two calls below; if neither does, the layout
        // has settled and the loop ends.
        relayoutPending_ = false;
        updatingBars_ = true;
        applyScrollInfo(SB_VERT);
        applyScrollInfo(SB_HORZ);
        updatingBars_ = false;
        if (!relayoutPending_)
            break;
        layoutClient();
        // The offsets are clamped directly, since SetOffsetXY would start another bar update from
        // inside this one.
        offsetX_ = ClampOffset(offsetX_, RangeX(), client().width());
        offsetY_ = ClampOffset(offsetY_, RangeY(), client().height());
    }
    clientResizedByBars();
}

void TVeltoViewer::clientResizedByBars()
{
    // The style's bars take their strips from the client area, which owners lay their rows out
    // by (the gallery's square cells): they hear of it as of a resize. Rows that change height
    // with the width may show or hide the bar again; the owner hears of that once more, but not
    // without end.
    if (!nativeBars_ || calls_ != nativeBars_.get() || reportingClient_ || updatingBars_)
        return;
    reportingClient_ = true;
    // Comparing with the last reported size keeps the owner from hearing of a client area it
    // already knows.
    for (int pass = 0; pass < 2 && client().size() != reportedClient_; ++pass) {
        reportedClient_ = client().size();
        if (OnResize)
            OnResize(this);
    }
    reportingClient_ = false;
}

// Turns a bar action into a new offset. Moving up adds because offsets are negative: from -100, a
// line of 20 up gives -80 and down gives -120; the setter limits the result at the ends.
void TVeltoViewer::ScrollBarEvent(int bar, int code)
{
    const bool vertical = bar == SB_VERT;
    const int32_t line = vertical ? VerticalIncrement : HorizontalIncrement;
    const int32_t page = vertical ? client().height() : client().width();
    const int32_t offset = vertical ? offsetY_ : offsetX_;
    auto set = [&](int64_t value) {
        const int32_t v = int32_t(std::clamp<int64_t>(value, -kOffsetLimit, 0));
        if (vertical)
            SetOffsetY(v);
        else
            SetOffsetX(v);
    };
    switch (code) {
    case SB_LINEUP:
        set(int64_t(offset) + line);
        break;
    case SB_LINEDOWN:
        set(int64_t(offset) - line);
        break;
    case SB_PAGEUP:
        set(int64_t(offset) + page);
        break;
    case SB_PAGEDOWN:
        set(int64_t(offset) - page);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        if (calls_ == nullptr)
            break;
        // The flag stays up until SB_ENDSCROLL, and SetOffsetXY leaves the bars alone meanwhile; a
        // final SB_THUMBPOSITION reads the position but does not start tracking.
        if (code == SB_THUMBTRACK)
            states_ |= tsThumbTracking;
        TScrollInfo info;
        info.fMask = SIF_TRACKPOS;
        calls_->GetScrollInfo(bar, info);
        set(-int64_t(info.nTrackPos));
        break;
    }
    case SB_ENDSCROLL:
        states_ &= ~tsThumbTracking;
        // Catches up on the bar updates held back during the drag.
        UpdateScrollBars();
        break;
    default:
        break;
    }
}

// The bars call this when their strips change. During UpdateScrollBars it just leaves a note, and
// the loop there redoes the layout once both bars are set.
void TVeltoViewer::ScrollBarFrameChanged()
{
    if (updatingBars_) {
        relayoutPending_ = true;
        return;
    }
    layoutClient();
    SetOffsetXY(offsetX_, offsetY_);
    update();
    clientResizedByBars();
}

void TVeltoViewer::RepaintScrollBars()
{
    // The own bars are drawn at the end of paintEvent, so repainting them means repainting the
    // widget.
    update();
}

QPoint TVeltoViewer::ScrollBarCursorPos() const
{
    // The position is relative to the widget, border and bar strips included, not to the client
    // area that row coordinates use.
    return mapFromGlobal(QCursor::pos());
}

bool TVeltoViewer::ScrollBarPressHeld() const
{
    // Hiding, disabling and deactivation end the press as they come (event()); a popup other
    // than the list's own window takes the mouse.
    const QWidget *popup = QApplication::activePopupWidget();
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
           (popup == nullptr || popup == window());
}

void TVeltoViewer::RedrawNonClient()
{
    update();
}

void TVeltoViewer::resizeEvent(QResizeEvent *)
{
    layoutClient();
    // The owner hears of this resize once, below, whatever the bars make of it.
    reportingClient_ = true;
    SetOffsetXY(offsetX_, offsetY_);
    UpdateScrollBars();
    reportingClient_ = false;
    update();
    // Recorded before the call, so bar changes the handler causes are compared with the size it is
    // being told about.
    reportedClient_ = client().size();
    if (OnResize)
        OnResize(this);
}

// --- Painting ------------------------------------------------------------------------------

Canvas &TVeltoViewer::MeasureCanvas()
{
    if (!measureCanvas_) {
        measureBitmap_ = std::make_unique<Bitmap>(1, 1, pf32bit);
        measureCanvas_ = std::make_unique<Canvas>(*measureBitmap_);
    }
    measureCanvas_->setFont(font());
    return *measureCanvas_;
}

// An unknown or null row gives an empty rectangle, which requests no repaint.
void TVeltoViewer::InvalidateNode(TVirtualNode *node)
{
    const QRect rect = GetDisplayRect(node);
    if (!rect.isEmpty())
        update(rect.translated(client().topLeft()).intersected(client()));
}

void TVeltoViewer::paintEvent(QPaintEvent *event)
{
    // Measuring comes before the client area and offsets are read, because new heights can move
    // the rows and show or hide a bar.
    measureVisible();
    QPainter painter(this);
    Canvas canvas(painter);
    canvas.setFont(font());
    // The dirty area is turned into client coordinates, which match the translation set below; the
    // owner's overlay and paintRows receive it in that form.
    const QRect area = event->rect().intersected(client()).translated(-client().topLeft());

    canvas.save();
    canvas.translate(client().x(), client().y());
    canvas.intersectClipRect(ClientRect());
    canvas.fillRect(area, Color);
    if ((Options & toShowBackground) && !Background.isNull()) {
        if (OnBeforeBackground)
            OnBeforeBackground(this, Background);
        // A static background stays put while the rows scroll over it; otherwise it moves with the
        // offsets.
        const QPoint at =
            (Options & toStaticBackground) ? QPoint(0, 0) : QPoint(offsetX_, offsetY_);
        painter.drawImage(at, Background);
    }
    paintRows(canvas, area);
    if (OnAfterPaint)
        OnAfterPaint(this, canvas);
    if (OnAfterPaintOverlay)
        OnAfterPaintOverlay(this, canvas, area);
    if ((states_ & tsDrawSelecting) && !NoSelectionRect) {
        const QRect band = SelectionRect();
        painter.fillRect(band, ToQColor(SelectionColor).lighter(150));
        painter.setPen(ToQColor(SelectionColor));
        // The outline of drawRect reaches one pixel past the given size, so the band is shrunk to
        // stay within itself.
        painter.drawRect(band.adjusted(0, 0, -1, -1));
    }
    // Ends the client clip and translation; the border and the bars lie outside the client area
    // and are drawn in widget coordinates.
    canvas.restore();
    if (border_) {
        painter.setPen(ToQColor(SystemColor(COLOR_BTNSHADOW)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (ownBars_)
        ownBars_->PaintBars(canvas);
}

// Paints the rows that touch the area, cell by cell: selection, then the owner's drawing, then the
// focus frame on top. It starts at the row under the area's top edge, so rows above cost nothing
// but their known tops.
void TVeltoViewer::paintRows(Canvas &canvas, const QRect &area)
{
    size_t index = indexAtContentY(int64_t(area.top()) - offsetY_);
    if (index == kNoIndex)
        return;
    const uint64_t generation = generation_;
    const int64_t rowWidth = std::max<int64_t>(RangeX(), client().width());
    const bool showSelection = !(Options & toAlwaysHideSelection);
    const bool showFocus = !(Options & toHideFocusRect) && !NoFocusRect && hasFocus();
    extendTops(index);
    int64_t y = nodes_[index]->top_ + offsetY_;
    // A list without columns is drawn as a single cell as wide as the row, reported to the owner
    // as column -1.
    const int cells = std::max<int>(1, int(columns_.size()));
    // QRect's bottom is the last line inside the rectangle, hence the + 1.
    for (; index < nodes_.size() && y < area.bottom() + 1; ++index) {
        TVirtualNode *node = nodes_[index].get();
        // Copied because the step to the next row must match what was painted, even if the handler
        // changes the row's height.
        const int32_t height = node->NodeHeight;
        int64_t left = 0;
        for (int cell = 0; cell < cells; ++cell) {
            const int32_t width = columns_.empty() ? int32_t(rowWidth) : columns_[cell].Width;
            // The cell is relative to its row, and the canvas is moved to the row, so owners draw
            // without knowing the scroll offset.
            const QRect cellRect(int(left), 0, width, height);
            left += width;
            const QRect onClient = cellRect.translated(offsetX_, int(y));
            if (!onClient.intersects(area))
                continue;
            canvas.save();
            canvas.intersectClipRect(onClient.intersected(area));
            canvas.translate(offsetX_, int(y));
            if (showSelection && (node->States & vsSelected))
                canvas.fillRect(cellRect, SelectionColor);
            if (OnDrawNode) {
                TVTPaintInfo info;
                info.Canvas = &canvas;
                info.Node = node;
                info.Column = columns_.empty() ? -1 : cell;
                info.CellRect = cellRect;
                info.ContentRect = cellRect;
                OnDrawNode(this, info);
            }
            if (showFocus && node == focusedNode_ && (columns_.empty() || cell == focusedColumn_))
                DrawFocusRect(canvas, cellRect);
            // Restored before the generation check, so an early return leaves the canvas as the
            // caller set it.
            canvas.restore();
            // A handler that changed the rows leaves the rest of this paint to the next one.
            if (generation != generation_) {
                update();
                return;
            }
        }
        y += height;
    }
}
