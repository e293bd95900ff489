/*
 * Shows one sticker pack as a grid of rows and reports the sticker that is clicked. SetPack and
 * BeforeShow lead to FillPack, which copies the pack's sticker records into the rows and requests
 * their pictures; StickerLoaded later refreshes the copy in one cell. Drawing, hovering and
 * clicking work on these copies, while the pack's title and the pictures come from the sticker
 * manager at paint time. The hover state points at a grid node, so it has to be reset before the
 * nodes are cleared.
 */
#include "conversation/sticker_grid.h"

#include "client/exchanger.h"
#include "client/sticker_man.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "conversation/picker_grid.h"
#include "foundation/message_bus.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"

namespace
{

constexpr int32_t kCellSize = 80;
constexpr int32_t kHeaderHeight = 30;
constexpr int32_t kCaptionHeight = 16;
constexpr uint32_t kCaptionFlags =
    DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS;

// The test for hovering and clicking: the cell holds a sticker and its picture has arrived.
bool Usable(const TStickerInfo &cell)
{
    return !(cell.Flags & TStickerRowRec::kEmptyCell) && (cell.Flags & TStickerMan::kImageLoaded);
}

TStickerRowRec *RowOf(TVirtualNode *node)
{
    return TVeltoViewer::GetNodeData<TStickerRowRec>(node);
}

} // namespace

TStickerMan *PickerStickers()
{
    return Exchanger ? Exchanger->StickerMan.get() : nullptr;
}

// Grid_ is declared before CellSize_ and so initialised first; that is why the scaled size is
// computed again here instead of read from the member. The handlers capture this, which ties them
// to the object's lifetime. The grid starts hidden, in line with CurPack_ being kNoPack.
TStickersUI::TStickersUI(QWidget *container)
    : Grid_(NewPickerGrid(container, ScaleByDpi(kCellSize))), CellSize_(ScaleByDpi(kCellSize))
{
    TVeltoViewer &g = *Grid_;
    g.NodeDataFactory = [] { return std::make_unique<TStickerRowRec>(); };
    g.OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) { DrawNode(info); };
    g.OnMouseMove = [this](TVeltoViewer *, TShiftState, QPoint pt) { HoverGrid(pt); };
    g.OnMouseLeave = [this](TVeltoViewer *) {
        ResetHover();
        Grid_->Invalidate();
    };
    g.OnMouseDown = [this](TVeltoViewer *, Qt::MouseButton button, TShiftState, QPoint pt) {
        if (button == Qt::LeftButton)
            ClickCell(pt);
    };
    g.hide();
    ApplySkin();
}

TStickersUI::~TStickersUI()
{
    // The container owns the grid and may have deleted it already, in which case the QPointer is
    // null. Otherwise the grid outlives this object and has to lose the handlers that point to it.
    if (Grid_)
        UnhookPickerGrid(*Grid_);
}

void TStickersUI::ApplySkin()
{
    ApplyPickerGridSkin(*Grid_);
}

int32_t TStickersUI::HeaderHeight() const
{
    return ScaleByDpi(kHeaderHeight);
}

int32_t TStickersUI::GridLeft() const
{
    return PickerRowLeft(*Grid_, CellSize_, kColumns);
}

void TStickersUI::SetPack(int32_t packId)
{
    // Choosing the shown pack again does not refill it; changed recent stickers are picked up by
    // BeforeShow.
    if (packId == CurPack_)
        return;
    CurPack_ = packId;
    // The recent stickers have the lowest id that is shown; kNoPack lies below it.
    const bool shown = packId >= TStickerMan::kRecentPackId;
    Grid_->setVisible(shown);
    if (shown)
        FillPack();
}

void TStickersUI::BeforeShow()
{
    if (CurPack_ == TStickerMan::kRecentPackId)
        FillPack();
}

void TStickersUI::FillPack()
{
    // Has to come before Clear(), or HotNode would point to a node that is gone.
    ResetHover();
    Grid_->Clear();
    TStickerMan *stickers = PickerStickers();
    const TStickerPack *pack = stickers ? stickers->FindPack(CurPack_) : nullptr;
    if (!pack)
        return;
    Grid_->BeginUpdate();
    // The first node keeps Kind 0 and becomes the header, the only node with a height of its own.
    Grid_->SetNodeHeight(Grid_->AddChild(), HeaderHeight());
    const std::vector<TStickerInfo> &list = pack->Stickers;
    // Ten stickers give three rows, the last with two stickers and two empty cells.
    for (size_t first = 0; first < list.size(); first += kColumns) {
        TVirtualNode *node = Grid_->AddChild();
        TStickerRowRec *row = RowOf(node);
        row->Kind = 1;
        for (size_t i = 0; i < size_t(kColumns); ++i) {
            if (first + i < list.size())
                row->Cells[i] = list[first + i];
            else
                row->Cells[i] = {0, TStickerRowRec::kEmptyCell};
        }
    }
    Grid_->EndUpdate();
    // Requested once the rows stand, so that StickerLoaded finds a cell to update.
    stickers->RequestStickerImages(*pack);
}

void TStickersUI::StickerLoaded(int32_t packId, int32_t stickerId)
{
    TStickerMan *stickers = PickerStickers();
    // Pictures for a pack that is not shown need no work here: FillPack copies the current records
    // when that pack is chosen.
    TStickerPack *pack = stickers && packId == CurPack_ ? stickers->FindPack(packId) : nullptr;
    const TStickerInfo *sticker = pack ? TStickerMan::FindSticker(*pack, stickerId) : nullptr;
    if (!sticker)
        return;
    for (TVirtualNode *node = Grid_->GetFirst(); node; node = Grid_->GetNext(node)) {
        TStickerRowRec *row = RowOf(node);
        if (!row || row->Kind != 1)
            continue;
        for (TStickerInfo &cell : row->Cells) {
            // Empty cells carry the id 0, so the flag is tested before the id.
            if (!(cell.Flags & TStickerRowRec::kEmptyCell) && cell.Id == stickerId) {
                // The rows hold copies, so the manager's record with its new flags has to be
                // copied again before the cell can become usable.
                cell = *sticker;
                Grid_->InvalidateNode(node);
                return;
            }
        }
    }
}

QRect TStickersUI::CellRect(TVirtualNode *node, int32_t column) const
{
    const QRect row = Grid_->GetDisplayRect(node);
    return QRect(GridLeft() + column * CellSize_, row.top(), CellSize_, row.height());
}

int32_t TStickersUI::ColumnAt(TVirtualNode *node, QPoint pt) const
{
    const TStickerRowRec *row = RowOf(node);
    // The header has no cells to hit, and neither has a point without a row.
    if (!row || row->Kind != 1)
        return -1;
    for (int32_t i = 0; i < kColumns; ++i) {
        if (Usable(row->Cells[size_t(i)]) && CellRect(node, i).contains(pt))
            return i;
    }
    return -1;
}

void TStickersUI::DrawNode(const TVTPaintInfo &info)
{
    TStickerMan *stickers = PickerStickers();
    const TStickerPack *pack = stickers ? stickers->FindPack(CurPack_) : nullptr;
    const TStickerRowRec *row = RowOf(info.Node);
    if (!pack || !row || !MirnSkin)
        return;
    Canvas &canvas = *info.Canvas;
    QRect cell = info.CellRect;
    // Moves to the first cell's left edge, the same origin that CellRect uses, so that drawing and
    // hit testing agree.
    cell.setLeft(cell.left() + GridLeft());
    if (row->Kind == 0) {
        if (pack->Title.isEmpty())
            return;
        canvas.setBrushClear();
        canvas.setFont(DefaultFontName(), ScaleByDpi(kCaptionHeight));
        canvas.setFontColor(MirnSkin->StickerCaption);
        canvas.drawText(pack->Title, cell, kCaptionFlags);
        return;
    }
    cell.setWidth(CellSize_);
    const int32_t inset = ScaleByDpi(2);
    // The step to the next cell sits in the loop header, so the continue statements below still
    // move the rectangle.
    for (int32_t i = 0; i < kColumns; ++i, cell.translate(CellSize_, 0)) {
        const TStickerInfo &sticker = row->Cells[size_t(i)];
        if (sticker.Flags & TStickerRowRec::kEmptyCell)
            continue;
        const bool loaded = sticker.Flags & TStickerMan::kImageLoaded;
        if (info.Node == HotNode && i == HotColumn && loaded)
            canvas.fillRect(cell.adjusted(inset, inset, -inset, -inset), MirnSkin->StickerHot);
        TBitmapItem picture;
        // The loaded flag alone is not enough: when the cache does not have the picture, the
        // placeholder is drawn although the cell still reacts to the mouse.
        if (loaded &&
            stickers->ImageCache.TryGet(TStickerMan::GetStickerUrl(*pack, sticker.Id), picture)) {
            TBitmapCache::Draw(picture, canvas,
                               CenteredIn(cell, QSize(picture.Width, picture.Height)));
            continue;
        }
        const TSkinRect *placeholder = &MirnSkin->StickerPlaceholder;
        MirnSkin->DrawSkinElement(
            canvas, CenteredIn(cell, MirnSkin->GetSkinRect(placeholder).size()), placeholder, 255);
    }
}

void TStickersUI::HoverGrid(QPoint pt)
{
    TVirtualNode *oldNode = HotNode;
    const int32_t oldColumn = HotColumn;
    HotColumn = -1;
    HotNode = nullptr;
    if (Grid_->ClientRect().contains(pt)) {
        TVirtualNode *node = Grid_->GetNodeAt(pt.x(), pt.y());
        const TStickerRowRec *row = RowOf(node);
        if (row && row->Kind == 1) {
            // HotNode is set for any sticker row, even when the column stays -1 over an empty cell
            // or a placeholder; the cursor and the highlight depend on the column.
            HotNode = node;
            HotColumn = ColumnAt(node, pt);
        }
    }
    Grid_->setCursor(HotColumn >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Mouse moves within the same cell cause no repaint.
    if (HotNode != oldNode || HotColumn != oldColumn)
        Grid_->Invalidate();
}

// Does not repaint; a caller that leaves the grid visible has to invalidate it, as the mouse-leave
// handler does.
void TStickersUI::ResetHover()
{
    HotColumn = -1;
    HotNode = nullptr;
    if (Grid_)
        Grid_->setCursor(Qt::ArrowCursor);
}

void TStickersUI::ClickCell(QPoint pt)
{
    TVirtualNode *node = Grid_->GetNodeAt(pt.x(), pt.y());
    const int32_t column = ColumnAt(node, pt);
    if (column < 0)
        return;
    // A copy, so the calls below do not depend on the row still being there.
    const TStickerInfo sticker = RowOf(node)->Cells[size_t(column)];
    // Posted first and sent last: the sticker is queued before the picker closes.
    PostToMainWnd(AM_PICKERDONE, 0);
    if (TStickerMan *stickers = PickerStickers())
        stickers->AddRecent(sticker);
    if (OnStickerClick)
        OnStickerClick(sticker.Id);
}
