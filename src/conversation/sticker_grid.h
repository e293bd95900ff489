#pragma once

#include "client/sticker_records.h"
#include "controls/velto_viewer.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>

class TStickerMan;

// The sticker manager the picker reads packs and pictures from; null before the core exists.
TStickerMan *PickerStickers();

// One row of the sticker grid: the pack's title, or four stickers.
struct TStickerRowRec : TNodeData {
    static constexpr int32_t kEmptyCell = 1;
    uint8_t Kind = 0; // 0 header, 1 row
    std::array<TStickerInfo, 4> Cells{};
};

// The stickers of one pack, four to a row under the pack's title. A sticker is drawn as the
// placeholder until its picture arrives, and only then can it be hovered and clicked; a click
// sends it and closes the picker. Main thread only.
class TStickersUI
{
public:
    static constexpr int32_t kColumns = 4;
    static constexpr int32_t kNoPack = -2;

    // The grid is made a child of Container, which owns it.
    explicit TStickersUI(QWidget *container);
    ~TStickersUI();
    TStickersUI(const TStickersUI &) = delete;
    TStickersUI &operator=(const TStickersUI &) = delete;

    // Shows a pack (-1 the recent stickers); kNoPack hides the grid.
    void SetPack(int32_t packId);
    // The recent stickers change between shows.
    void BeforeShow();
    void AfterHide() { ResetHover(); }
    // A picture arrived: the first cell showing that sticker of the shown pack takes it.
    void StickerLoaded(int32_t packId, int32_t stickerId);
    void ApplySkin();

    int32_t CurPack() const { return CurPack_; }
    int32_t CellSize() const { return CellSize_; }
    int32_t HeaderHeight() const;
    // Where the row's first cell starts, in the grid's client coordinates.
    int32_t GridLeft() const;
    // The cell of a row under a client point that shows a sticker whose picture has arrived;
    // -1 for none.
    int32_t ColumnAt(TVirtualNode *node, QPoint pt) const;
    // A cell of a row in the grid's client coordinates.
    QRect CellRect(TVirtualNode *node, int32_t column) const;
    TVeltoViewer *Grid() const { return Grid_; }

    TVirtualNode *HotNode = nullptr;
    int32_t HotColumn = -1;
    std::function<void(int32_t stickerId)> OnStickerClick;

private:
    void FillPack();
    void DrawNode(const TVTPaintInfo &info);
    void ClickCell(QPoint pt);
    void HoverGrid(QPoint pt);
    void ResetHover();

    QPointer<TVeltoViewer> Grid_;
    int32_t CurPack_ = kNoPack;
    const int32_t CellSize_;
};
