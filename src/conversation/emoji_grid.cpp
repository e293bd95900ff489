/*
 * Shows a scrolling emoji grid with a category bar and remembers recent picks. Rows lie in one
 * flat list: a caption per group, then its rows of cells, with group 0 for recent emojis and 1 to
 * 8 for the sets. Drawing, hovering and clicking share the same left edge and cell size, and the
 * hovered row is kept as a bare node pointer that has to be cleared when rows are deleted. A pick
 * is saved at once, but the recent rows are rebuilt in BeforeShow, so picking moves no cell under
 * the mouse.
 */
#include "conversation/emoji_grid.h"

#include "controls/event_hook.h"
#include "controls/mirn_panel.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "conversation/picker_grid.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"

#include <QMouseEvent>

#include <vector>

namespace
{

constexpr int32_t kCellSize = 46;
constexpr int32_t kCatWidth = 39;
constexpr int32_t kCaptionHeight = 16;
constexpr uint16_t kClearRecentText = 222;
constexpr uint32_t kCaptionFlags =
    DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS;

TEmojiRowRec *RowOf(TVirtualNode *node)
{
    return TVeltoViewer::GetNodeData<TEmojiRowRec>(node);
}

bool IsEmptyCell(TEmoji emoji)
{
    return (emoji.Flags & kEmojiEmptyPlace) != 0;
}

TEmoji EmptyCell()
{
    return MakeEmoji(0, 0, 0, kEmojiEmptyPlace);
}

} // namespace

TEmojiUI::TEmojiUI(QWidget *container, TMirnPanel *catBar)
    : CatBar(catBar), Grid_(NewPickerGrid(container, ScaleByDpi(kCellSize))), Recent_(kMaxRecent),
      CellSize_(ScaleByDpi(kCellSize)), CatWidth_(ScaleByDpi(kCatWidth))
{
    TVeltoViewer &g = *Grid_;
    g.NodeDataFactory = [] { return std::make_unique<TEmojiRowRec>(); };
    g.OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) { DrawNode(info); };
    g.OnScroll = [this](TVeltoViewer *, int32_t, int32_t) {
        if (const TEmojiRowRec *top = RowOf(Grid_->TopNode()))
            SelectCategory(top->Group);
    };
    g.OnMouseMove = [this](TVeltoViewer *, TShiftState, QPoint pt) { HoverGrid(pt); };
    g.OnMouseLeave = [this](TVeltoViewer *) {
        HotNode = nullptr;
        HotColumn = -1;
        Grid_->Invalidate();
    };
    g.OnMouseDown = [this](TVeltoViewer *, Qt::MouseButton button, TShiftState, QPoint pt) {
        if (button == Qt::LeftButton || button == Qt::RightButton)
            ClickCell(pt, button == Qt::RightButton);
    };
    if (CatBar) {
        CatBar->setMouseTracking(true);
        CatBar->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintCategories(canvas); };
        CatHook = new TEventHook(CatBar, [this](QEvent *event) { return CatBarEvent(event); });
    }
    if (EmojiMan) {
        EmojiMan->LoadSkinTones();
        // The grid draws from the large sheet, which arrives from a worker.
        EmojiMan->RepaintOnLargeSheet(Grid_);
    }
    // Needs the row factory set above, since it writes into each new row's record. It also loads
    // the recent list, whose count then chooses between the recent group and group 1.
    Fill();
    SelectCategory(Recent_.Count() > 0 ? 0 : 1);
    ScrollToCategory(CurCategory_);
    ApplySkin();
}

TEmojiUI::~TEmojiUI()
{
    // The hook and the handlers hold this object and must be gone before it is.
    delete CatHook;
    if (CatBar)
        CatBar->OnPaint = nullptr;
    if (Grid_)
        UnhookPickerGrid(*Grid_);
}

void TEmojiUI::ApplySkin()
{
    ApplyPickerGridSkin(*Grid_);
}

// ---- geometry ----

int32_t TEmojiUI::HeaderHeight() const
{
    // At scale 1 this is 46 - 15 - 2 = 29 pixels.
    return CellSize_ - CellSize_ / 3 - ScaleByDpi(2);
}

int32_t TEmojiUI::GridLeft() const
{
    return PickerRowLeft(*Grid_, CellSize_, kColumns);
}

QRect TEmojiUI::CategoryRect(int32_t index) const
{
    return QRect(index * CatWidth_, 0, CatWidth_, CatBar ? CatBar->height() : 0);
}

int32_t TEmojiUI::CategoryAt(QPoint pt) const
{
    for (int32_t i = 0; i < kCategories; ++i) {
        if (CategoryRect(i).contains(pt))
            return i;
    }
    return -1;
}

QRect TEmojiUI::CellRect(TVirtualNode *node, int32_t column) const
{
    const QRect row = Grid_->GetDisplayRect(node);
    return QRect(GridLeft() + column * CellSize_, row.top(), CellSize_, row.height());
}

// Empty places and the space beside the cells give -1 just as a caption does, so hover and click
// need a single test.
int32_t TEmojiUI::ColumnAt(TVirtualNode *node, QPoint pt) const
{
    const TEmojiRowRec *row = RowOf(node);
    if (!row || row->Kind != 1)
        return -1;
    for (int32_t i = 0; i < kColumns; ++i) {
        if (!IsEmptyCell(row->Cells[size_t(i)]) && CellRect(node, i).contains(pt))
            return i;
    }
    return -1;
}

// ---- rows ----

void TEmojiUI::Fill()
{
    Grid_->BeginUpdate();
    AddHeader(0);
    // The recent rows come with the first show.
    Recent_.LoadRecentEmojis();
    if (EmojiMan) {
        for (uint8_t group = 1; group <= 8; ++group) {
            TEmojiList list;
            EmojiMan->GetGroupEmojis(group, &list, true);
            AddHeader(group);
            AddRows(list, group);
        }
    }
    Grid_->EndUpdate();
}

TVirtualNode *TEmojiUI::AddHeader(int32_t group)
{
    TVirtualNode *node = Grid_->AddChild();
    RowOf(node)->Group = group;
    Grid_->SetNodeHeight(node, HeaderHeight());
    return node;
}

// Cuts the list into rows and pads the last with empty places: 20 emojis in, say, 8 columns make
// rows from 0, 8 and 16, the third with 4 empty ones. For group 0 the node after the caption is
// looked up once the old rows are deleted, as before that it could be one of them. Inserting each
// row before that same node keeps their order.
void TEmojiUI::AddRows(const TEmojiList &list, int32_t group)
{
    TVirtualNode *before = nullptr;
    if (group == 0) {
        DeleteRows(0);
        before = Grid_->GetNext(FindHeader(0));
    }
    for (int32_t first = 0; first < list.Count(); first += kColumns) {
        TVirtualNode *node =
            before ? Grid_->InsertNode(before, TAttachMode::InsertBefore) : Grid_->AddChild();
        TEmojiRowRec *row = RowOf(node);
        row->Kind = 1;
        row->Group = group;
        for (int32_t i = 0; i < kColumns; ++i)
            row->Cells[size_t(i)] = first + i < list.Count() ? list[first + i] : EmptyCell();
        Grid_->SetNodeHeight(node, CellSize_);
    }
}

// Collects first and deletes afterwards, because the walk needs a live node to step from. The
// hover is cleared as its pointer may name a deleted row. Captions stay, so FindHeader still finds
// the group.
void TEmojiUI::DeleteRows(int32_t group)
{
    std::vector<TVirtualNode *> rows;
    for (TVirtualNode *node = Grid_->GetFirst(); node; node = Grid_->GetNext(node)) {
        const TEmojiRowRec *row = RowOf(node);
        if (row->Kind == 1 && row->Group == group)
            rows.push_back(node);
    }
    if (rows.empty())
        return;
    HotNode = nullptr;
    HotColumn = -1;
    Grid_->BeginUpdate();
    for (TVirtualNode *node : rows)
        Grid_->DeleteNode(node);
    Grid_->EndUpdate();
}

void TEmojiUI::RefreshRecent()
{
    // Both values are read before the rows change. The offset is negative once scrolled: at -300,
    // a range growing from 5000 to 5046 gives -346, and the same rows stay in view. At 0 the view
    // stays at the top.
    const int32_t oldOffset = Grid_->OffsetY();
    const int64_t oldRange = Grid_->RangeY();
    Grid_->BeginUpdate();
    TEmojiList list;
    Recent_.CopyToEmojiList(list);
    AddRows(list, 0);
    Grid_->EndUpdate();
    // Rows added or removed above the view must not move what the user was looking at.
    if (oldOffset < 0)
        Grid_->SetOffsetY(int32_t(oldOffset - (Grid_->RangeY() - oldRange)));
}

bool TEmojiUI::RecentHasRows() const
{
    // Recent rows directly follow their caption, so the next node is enough to look at; without
    // any, it is the caption of group 1, whose Kind is 0.
    const TEmojiRowRec *next = RowOf(Grid_->GetNext(FindHeader(0)));
    return next && next->Kind == 1 && next->Group == 0;
}

TVirtualNode *TEmojiUI::FindHeader(int32_t group) const
{
    for (TVirtualNode *node = Grid_->GetFirst(); node; node = Grid_->GetNext(node)) {
        const TEmojiRowRec *row = RowOf(node);
        if (row->Kind == 0 && row->Group == group)
            return node;
    }
    return nullptr;
}

// ---- showing ----

void TEmojiUI::BeforeShow()
{
    Picked_ = false;
    RefreshRecent();
}

void TEmojiUI::SetVisible(bool visible)
{
    if (IsVisible() == visible)
        return;
    if (!visible)
        ResetHover();
    Grid_->setVisible(visible);
    if (CatBar)
        CatBar->setVisible(visible);
}

bool TEmojiUI::IsVisible() const
{
    // isHidden() tells the grid's own state. isVisible() would also be false while a parent is
    // hidden, and SetVisible would then skip a hide that is needed.
    return !Grid_->isHidden();
}

bool TEmojiUI::LeaveAfterPick()
{
    // The flag is used up here, so several picks in one showing post a single message and a second
    // call returns false.
    if (!Picked_)
        return false;
    Picked_ = false;
    PostToMainWnd(AM_PICKERDONE, 0);
    return true;
}

// ---- categories ----

void TEmojiUI::SelectCategory(int32_t index)
{
    // The -1 for a point outside the tabs is dropped here. Selecting does not scroll, because the
    // grid's OnScroll calls this and the view would otherwise jump to the caption.
    if (index < 0 || index >= kCategories || index == CurCategory_)
        return;
    CurCategory_ = index;
    if (CatBar)
        CatBar->update();
}

void TEmojiUI::ScrollToCategory(int32_t group)
{
    Grid_->SetTopNode(FindHeader(group));
}

void TEmojiUI::CategoryClick(QPoint pt)
{
    SelectCategory(CategoryAt(pt));
    // Clicking the selected category goes back to its caption.
    ScrollToCategory(CurCategory_);
}

bool TEmojiUI::CatBarEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        HoverCategories(static_cast<QMouseEvent *>(event)->position().toPoint());
        return false;
    case QEvent::Leave:
        // This point lies in no tab and so clears the hover.
        HoverCategories(QPoint(-1, -1));
        return false;
    // Qt sends a double click in place of the second press, so without this case a fast second
    // click would be lost.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            CategoryClick(mouse->position().toPoint());
        return true;
    }
    default:
        return false;
    }
}

void TEmojiUI::HoverCategories(QPoint pt)
{
    const int32_t hot = CategoryAt(pt);
    if (hot != HotCategory && CatBar) {
        HotCategory = hot;
        CatBar->update();
    }
}

void TEmojiUI::PaintCategories(Canvas &canvas)
{
    if (!MirnSkin || !CatBar)
        return;
    for (int32_t i = 0; i < kCategories; ++i) {
        const QRect cell = CategoryRect(i);
        if (i == HotCategory && i != CurCategory_)
            canvas.fillRect(cell, MirnSkin->EmojiTabHot);
        const TSkinRect *icon =
            i == CurCategory_ ? &MirnSkin->EmojiTabTinted[i] : &MirnSkin->EmojiTab[i];
        MirnSkin->DrawSkinElement(canvas, CenteredIn(cell, MirnSkin->GetSkinRect(icon).size()),
                                  icon, 255);
    }
    const int32_t line = ScaleByDpi(1);
    canvas.fillRect(QRect(0, CatBar->height() - line, CatBar->width(), line),
                    MirnSkin->EmojiTabFrame);
}

// ---- the grid ----

void TEmojiUI::DrawNode(const TVTPaintInfo &info)
{
    const TEmojiRowRec *row = RowOf(info.Node);
    if (!row || !MirnSkin)
        return;
    Canvas &canvas = *info.Canvas;
    QRect cell = info.CellRect;
    cell.setLeft(cell.left() + GridLeft());
    if (row->Kind == 0) {
        // The hovered caption turns into a link that clears the recent list. HoverGrid makes it
        // hot only when recent rows exist, so an empty group keeps its plain caption.
        const bool clearLink = info.Node == HotNode && row->Group == 0;
        canvas.setBrushClear();
        canvas.setFont(DefaultFontName(), ScaleByDpi(kCaptionHeight));
        if (clearLink) {
            QFont font = canvas.font();
            font.setUnderline(true);
            canvas.setFont(font);
        }
        canvas.setFontColor(MirnSkin->EmojiCaption);
        const QString text = clearLink ? LangText(kClearRecentText)
                                       : TEmojiMan::GetGroupCaption(uint8_t(row->Group));
        canvas.drawText(text, cell, kCaptionFlags);
        return;
    }
    if (!EmojiMan)
        return;
    cell.setWidth(CellSize_);
    const int32_t inset = ScaleByDpi(2);
    // The rectangle moves in the loop's step, so a skipped empty place still takes up its width.
    for (int32_t i = 0; i < kColumns; ++i, cell.translate(CellSize_, 0)) {
        const TEmoji emoji = row->Cells[size_t(i)];
        if (IsEmptyCell(emoji))
            continue;
        if (info.Node == HotNode && i == HotColumn)
            canvas.fillRect(cell.adjusted(inset, inset, -inset, -inset), MirnSkin->EmojiHot);
        EmojiMan->DrawEmoji(canvas, cell, emoji, 1, true, nullptr, false, 255);
    }
}

// Works the hover out afresh and repaints only if row or column changed. A row of cells can be hot
// with column -1, and then no cell is highlighted.
void TEmojiUI::HoverGrid(QPoint pt)
{
    TVirtualNode *oldNode = HotNode;
    const int32_t oldColumn = HotColumn;
    HotNode = nullptr;
    HotColumn = -1;
    if (Grid_->ClientRect().contains(pt)) {
        TVirtualNode *node = Grid_->GetNodeAt(pt.x(), pt.y());
        const TEmojiRowRec *row = RowOf(node);
        if (row && row->Kind == 0 && row->Group == 0 && RecentHasRows()) {
            HotNode = node;
            Grid_->setCursor(Qt::PointingHandCursor);
        } else if (row && row->Kind == 1) {
            HotNode = node;
            HotColumn = ColumnAt(node, pt);
            if (HotColumn >= 0)
                Grid_->setCursor(Qt::PointingHandCursor);
        }
    }
    // A row hovered beside its cells keeps the cursor it had.
    if (!HotNode)
        Grid_->setCursor(Qt::ArrowCursor);
    if (HotNode != oldNode || HotColumn != oldColumn)
        Grid_->Invalidate();
}

void TEmojiUI::ResetHover()
{
    HotCategory = -1;
    HotNode = nullptr;
    HotColumn = -1;
    if (Grid_)
        Grid_->setCursor(Qt::ArrowCursor);
}

void TEmojiUI::ClickCell(QPoint pt, bool rightButton)
{
    if (!Grid_->ClientRect().contains(pt))
        return;
    TVirtualNode *node = Grid_->GetNodeAt(pt.x(), pt.y());
    TEmojiRowRec *row = RowOf(node);
    if (!row)
        return;
    // A click on the recent caption removes the rows, empties the list and saves it empty; other
    // captions ignore clicks.
    if (row->Kind == 0) {
        if (row->Group == 0 && RecentHasRows()) {
            DeleteRows(0);
            Recent_.ClearRecentEmojis();
            Recent_.SaveRecentEmojis();
        }
        return;
    }
    const int32_t column = ColumnAt(node, pt);
    if (column < 0)
        return;
    TEmoji &cell = row->Cells[size_t(column)];
    if (!rightButton) {
        // A copy, because cell refers into the row's record, while this stays valid even if
        // OnEmojiClick rebuilds the rows.
        const TEmoji emoji = cell;
        Picked_ = true;
        Recent_.AddRecentEmoji(emoji, 1, 0);
        Recent_.SaveRecentEmojis();
        if (OnEmojiClick)
            OnEmojiClick(emoji);
        return;
    }
    // A right click changes the skin tone in place and picks nothing; the next left click takes
    // the changed cell. Recent cells keep the tone they were picked with.
    if (row->Group != 0 && EmojiMan && (cell.Flags & (kEmojiTonedBase | kEmojiToneVariant))) {
        cell = EmojiMan->NextSkinTone(cell, true);
        Grid_->InvalidateNode(node);
    }
}
