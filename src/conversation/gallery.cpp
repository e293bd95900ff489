/*
 * Lays picture files out in a list whose rows each own a vector of cells, and keeps the pictures
 * in step with the cell size. AddFiles puts accepted files into cells; a used cell queues a
 * request with the loader, whose answer reaches ThumbLoaded, is matched to a cell by file name and
 * redraws that row. Widening the list sends cells whose picture has become too small through the
 * same request again. The focused cell doubles as the chosen one, so the focus handlers decide
 * what can be chosen and reported.
 */
#include "conversation/gallery.h"

#include "controls/paint_helpers.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace
{

// Relative names are resolved against the working directory and "." and ".." are folded, so
// "a/../b.png" and "b.png" give one key. Symbolic links are not followed.
QString FileKey(const QString &fileName)
{
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

// Keeps the update bracket balanced whatever leaves AddFiles.
class TUpdateBracket
{
public:
    explicit TUpdateBracket(TVeltoViewer *viewer) : Viewer(viewer) { Viewer->BeginUpdate(); }
    ~TUpdateBracket() { Viewer->EndUpdate(); }
    TUpdateBracket(const TUpdateBracket &) = delete;
    TUpdateBracket &operator=(const TUpdateBracket &) = delete;

private:
    TVeltoViewer *Viewer;
};

} // namespace

// At least one column is kept because CellSide divides by the count. The handlers capture this
// while the container owns the viewer, so the destructor has to take them off again.
TVeltoGallery::TVeltoGallery(QWidget *container, int32_t columns, bool ownScrollBars,
                             TImageDecoder decode)
    : Columns_(std::max(columns, 1)), Decode(std::move(decode)),
      Viewer_(new TVeltoViewer(container, ownScrollBars, 0, 0))
{
    TVeltoViewer &v = *Viewer_;
    v.Options = toGridExtensions | toVariableNodeHeight | toStaticBackground |
                toDisableDrawSelection | toExtendedFocus;
    v.SetScrollBars(TScrollBarsKind::Vertical, false);
    v.NodeDataFactory = [] { return std::make_unique<TGalleryRow>(); };
    v.SetColumns(std::vector<TVirtualColumn>(size_t(Columns_)));
    v.OnInitNode = [](TVeltoViewer *, TVirtualNode *, uint32_t &states) { states |= vsMultiline; };
    v.OnMeasureItem = [this](TVeltoViewer *, Canvas &, TVirtualNode *node, int32_t &height) {
        MeasureRow(node, height);
    };
    v.OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) { DrawCell(info); };
    v.OnFocusChanging = [this](TVeltoViewer *, TVirtualNode *, TVirtualNode *node, int, int column,
                               bool &allowed) { FocusChanging(node, column, allowed); };
    v.OnFocusChanged = [this](TVeltoViewer *, TVirtualNode *node, int column) {
        FocusChanged(node, column);
    };
    v.OnResize = [this](TVeltoViewer *) { ResizeColumns(); };
    ResizeColumns();
}

TVeltoGallery::~TVeltoGallery()
{
    // First, so that no picture arrives for a cell that is gone.
    Loader_.reset();
    // The container may have deleted the viewer already, which leaves the QPointer null. Otherwise
    // the viewer outlives the gallery and must not keep handlers that point to it.
    if (!Viewer_)
        return;
    Clear();
    TVeltoViewer &v = *Viewer_;
    v.OnInitNode = nullptr;
    v.OnMeasureItem = nullptr;
    v.OnDrawNode = nullptr;
    v.OnFocusChanging = nullptr;
    v.OnFocusChanged = nullptr;
    v.OnResize = nullptr;
}

// The division drops the remainder: a client width of 320 with 3 columns gives 106 and leaves 2
// pixels over.
int32_t TVeltoGallery::CellSide() const
{
    return Viewer_ ? Viewer_->ClientWidth() / Columns_ : 0;
}

// Both size limits are inclusive. Size is tested first because IsListed walks the rows and builds
// a path key for each used cell until one matches.
bool TVeltoGallery::Acceptable(const QString &fileName) const
{
    const int64_t size = GetFileSize64(fileName);
    return size >= kMinFileSize && size <= kMaxFileSize && !IsListed(fileName);
}

void TVeltoGallery::AddFiles(const QStringList &files)
{
    if (files.isEmpty() || !Viewer_)
        return;
    TVeltoViewer &v = *Viewer_;
    const TUpdateBracket bracket(&v);
    const qsizetype count = files.size();
    qsizetype i = 0;
    while (i < count) {
        // Skipping here means that a new row starts with an accepted file, so no row is added with
        // all its cells empty.
        if (!Acceptable(files[i])) {
            ++i;
            continue;
        }
        // Tested only before a row is begun or topped up: with 3 columns, a row begun at index 198
        // still takes entry 200.
        if (i >= kMaxListIndex)
            break;
        TVirtualNode *last = v.GetLast();
        auto *lastRow = TVeltoViewer::GetNodeData<TGalleryRow>(last);
        // The last row is open for filling while its last cell is empty. Each empty cell uses up
        // one entry, accepted or not, so the loop moves on. With cells A, empty, empty and entries
        // B, A, C, B takes the second cell, the repeated A leaves the third empty, and C gets it
        // on the next pass.
        if (lastRow && !lastRow->Cells.empty() && lastRow->Cells.back().Used == 0) {
            for (TThumbInfo &cell : lastRow->Cells) {
                if (cell.Used != 0)
                    continue;
                if (i < count && Acceptable(files[i]))
                    InitCell(cell, true, files[i]);
                ++i;
            }
            v.InvalidateNode(last);
            continue;
        }
        TVirtualNode *node = v.AddChild();
        auto *row = TVeltoViewer::GetNodeData<TGalleryRow>(node);
        row->Cells.resize(size_t(Columns_));
        // The row is already in the list while its cells are filled, so Acceptable also turns down
        // a file that an earlier cell of this same row holds.
        for (int32_t j = 0; j < Columns_; ++j) {
            const bool used = i + j < count && Acceptable(files[i + j]);
            InitCell(row->Cells[size_t(j)], used, used ? files[i + j] : QString());
        }
        i += Columns_;
        // Measured only now, since MeasureRow leaves the height alone while a row has no cells.
        v.MeasureItemHeight(node);
    }
}

// FileName must be set and ThumbSide reset before QueueCell, which reads the one and writes the
// other. An unused cell also says lsLoading, so Used has to be tested before LoadState means
// anything.
void TVeltoGallery::InitCell(TThumbInfo &cell, bool used, const QString &fileName)
{
    cell.Used = used ? 1 : 0;
    cell.LoadState = TThumbInfo::lsLoading;
    cell.FileName = fileName;
    cell.Bitmap.clear();
    cell.ThumbSide = 0;
    if (used)
        QueueCell(cell);
}

// The worker thread starts with the first picture wanted, so a gallery that was never given a file
// runs none.
void TVeltoGallery::EnsureLoader()
{
    if (Loader_)
        return;
    Loader_ = std::make_unique<TImageLoader>(Decode);
    Loader_->OnLoaded = [this](TImageLoader *, TImageInfo &info) { ThumbLoaded(info); };
}

void TVeltoGallery::QueueCell(TThumbInfo &cell)
{
    EnsureLoader();
    // The floor spares narrow cells a new request at each small widening: at 100% scaling a 60
    // pixel cell asks for 96. LoadState and Bitmap stay as they are, so an earlier picture remains
    // visible until the larger one arrives.
    cell.ThumbSide = std::max(CellSide(), ScaleByDpi(96));
    Loader_->Add(cell.FileName, cell.ThumbSide);
}

// The cell is looked up by name because its row may have been cleared since the request; such a
// result is dropped. The bitmap can be moved out, as the loader clears its job right after this
// handler.
void TVeltoGallery::ThumbLoaded(TImageInfo &info)
{
    TVirtualNode *node = nullptr;
    int column = -1;
    if (!FindFile(info.FileName, node, column))
        return;
    TThumbInfo &cell = *CellAt(node, column);
    if (info.Loaded && !info.Bitmap.empty()) {
        cell.LoadState = TThumbInfo::lsLoaded;
        cell.Bitmap = std::move(info.Bitmap);
    } else if (cell.LoadState != TThumbInfo::lsLoaded) {
        // A larger copy that failed leaves the smaller one in place.
        cell.LoadState = TThumbInfo::lsFailed;
    }
    Viewer_->InvalidateNode(node);
}

bool TVeltoGallery::FindFile(const QString &fileName, TVirtualNode *&row, int &column) const
{
    row = nullptr;
    column = -1;
    if (!Viewer_)
        return false;
    const QString key = FileKey(fileName);
    for (TVirtualNode *node = Viewer_->GetFirst(); node; node = Viewer_->GetNext(node)) {
        const auto *data = TVeltoViewer::GetNodeData<TGalleryRow>(node);
        if (!data)
            continue;
        for (size_t c = 0; c < data->Cells.size(); ++c) {
            const TThumbInfo &cell = data->Cells[c];
            if (cell.Used != 0 && FileKey(cell.FileName) == key) {
                row = node;
                column = int(c);
                return true;
            }
        }
    }
    return false;
}

bool TVeltoGallery::IsListed(const QString &fileName) const
{
    TVirtualNode *row = nullptr;
    int column = -1;
    return FindFile(fileName, row, column);
}

void TVeltoGallery::SelectFile(const QString &fileName)
{
    if (!Viewer_)
        return;
    TVeltoViewer &v = *Viewer_;
    // The focus stays on its row (it can't be cleared), but no cell is framed.
    v.FocusCell(v.FocusedNode(), -1);
    v.ScrollToTop();
    TVirtualNode *row = nullptr;
    int column = -1;
    if (FindFile(fileName, row, column))
        v.FocusCell(row, column);
}

void TVeltoGallery::Clear()
{
    if (Viewer_)
        Viewer_->Clear();
}

size_t TVeltoGallery::KeptBytes() const
{
    size_t bytes = 0;
    if (!Viewer_)
        return bytes;
    for (TVirtualNode *node = Viewer_->GetFirst(); node; node = Viewer_->GetNext(node))
        if (const auto *data = TVeltoViewer::GetNodeData<TGalleryRow>(node))
            for (const TThumbInfo &cell : data->Cells)
                bytes += cell.Bitmap.byteCount();
    return bytes;
}

// The pointer leads into the row's vector and holds only until the row is removed or its Cells are
// resized. Column -1, meaning no cell, gives null.
TThumbInfo *TVeltoGallery::CellAt(TVirtualNode *node, int column) const
{
    auto *data = TVeltoViewer::GetNodeData<TGalleryRow>(node);
    if (!data || column < 0 || size_t(column) >= data->Cells.size())
        return nullptr;
    return &data->Cells[size_t(column)];
}

void TVeltoGallery::MeasureRow(TVirtualNode *node, int32_t &height)
{
    const auto *data = TVeltoViewer::GetNodeData<TGalleryRow>(node);
    if (!data || data->Cells.empty())
        return;
    height = CellSide();
}

void TVeltoGallery::ResizeColumns()
{
    if (!Viewer_)
        return;
    TVeltoViewer &v = *Viewer_;
    const int32_t side = CellSide();
    for (int32_t c = 0; c < Columns_; ++c)
        v.SetColumnWidth(c, side);
    // Rows stay square; cells that grew past their picture ask for a larger one.
    const int32_t wanted = std::max(side, ScaleByDpi(96));
    for (TVirtualNode *node = v.GetFirst(); node; node = v.GetNext(node)) {
        auto *data = TVeltoViewer::GetNodeData<TGalleryRow>(node);
        if (!data)
            continue;
        if (v.NodeHeight(node) != side)
            v.MeasureItemHeight(node);
        // At 100% scaling a cell last asked for at 96 is queued again when the side reaches 150,
        // but not when it shrinks to 80, where DrawCell scales the picture down. Failed cells are
        // not retried.
        for (TThumbInfo &cell : data->Cells)
            if (cell.Used != 0 && cell.LoadState != TThumbInfo::lsFailed && cell.ThumbSide < wanted)
                QueueCell(cell);
    }
}

void TVeltoGallery::DrawCell(const TVTPaintInfo &info)
{
    Canvas &canvas = *info.Canvas;
    canvas.fillRect(info.CellRect, clWindow);
    const TThumbInfo *cell = CellAt(info.Node, info.Column);
    if (!cell || cell->Used == 0)
        return;
    const int32_t margin = ScaleByDpi(2);
    const QRect r = info.CellRect.adjusted(margin, margin, -margin, -margin);
    if (cell->LoadState == TThumbInfo::lsLoaded && !cell->Bitmap.empty()) {
        int32_t width = cell->Bitmap.width();
        int32_t height = cell->Bitmap.height();
        FitSize(r.width(), width, height, true);
        // A fitted picture can exceed the cell: one 128 wide in a 96 wide r starts 16 pixels to
        // its left, and the clip cuts 16 from each side.
        const QRect dest(r.left() + (r.width() - width) / 2, r.top() + (r.height() - height) / 2,
                         width, height);
        canvas.save();
        canvas.intersectClipRect(r);
        canvas.stretchDraw(dest, cell->Bitmap.image());
        canvas.restore();
    } else {
        canvas.fillRect(r, BlendColors(clBtnFace, clWindow, 100));
    }
    // Drawn last so that the frame lies over the picture.
    if (Viewer_ && info.Node == Viewer_->FocusedNode() && info.Column == Viewer_->FocusedColumn()) {
        const int32_t thick = ScaleByDpi(4);
        FrameRect(canvas, r, thick, BlendColors(clWindowText, clHighlight, 100));
        FrameRect(canvas, r.adjusted(thick, thick, -thick, -thick), ScaleByDpi(1), clWindow);
    }
}

// Refusing a null node keeps the focus on a row. A negative column leaves allowed as the viewer
// set it, which SelectFile needs to take the frame away.
void TVeltoGallery::FocusChanging(TVirtualNode *node, int column, bool &allowed)
{
    if (!node) {
        allowed = false;
        return;
    }
    if (column < 0)
        return;
    const TThumbInfo *cell = CellAt(node, column);
    allowed = cell && cell->Used != 0;
}

// A cell still loading raises nothing, and ThumbLoaded does not raise OnSelect later. The handler
// gets a reference into the row, so it must copy what it needs before clearing the gallery.
void TVeltoGallery::FocusChanged(TVirtualNode *node, int column)
{
    if (Updating || !node || column < 0 || !OnSelect)
        return;
    const TThumbInfo *cell = CellAt(node, column);
    if (cell && cell->LoadState == TThumbInfo::lsLoaded)
        OnSelect(this, *cell);
}
