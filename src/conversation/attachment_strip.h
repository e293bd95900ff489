#pragma once

#include "conversation/conversation_areas.h"

#include <QPoint>
#include <QRect>

#include <cstdint>
#include <vector>

class Canvas;
class QWidget;
class TMirnPanel;
class TVeltoViewer;
struct TPeerAttaches;

// Cells of the strip: -1 the forwarded messages, 0 to n-1 the attachments, -2 none.
inline constexpr int32_t kNoCell = -2;
inline constexpr int32_t kForwardsCell = -1;

struct TStripCell {
    int32_t Index = kNoCell;
    QRect Rect; // in row coordinates
};

int32_t StripCellWidth();
// The cells of an entry from the row's left edge, in order.
std::vector<TStripCell> StripCells(const TPeerAttaches &entry);
// The cell under a row-local point; kNoCell beside every cell.
int32_t StripCellAt(const TPeerAttaches *entry, const QPoint &rowPoint);

// How one frame of the strip looks besides the entry itself.
struct TStripLook {
    int32_t HoverCell = kNoCell;
    int32_t AnimFrame = 0;
    QRect ProgressBox; // spinner and bar of an uploading cell, at the origin
};
void DrawStripCells(Canvas &canvas, const TPeerAttaches &entry, const TStripLook &look);

// The one-row strip below the composer that shows what goes with the open conversation's next
// message: a cell for the forwarded messages and one per attachment with its upload state. A
// click removes an item; the menu offers remove, and retry for a failed upload; dropped files are
// attached. It reaches the window only by application messages.
class TAttachHelper : public TAttachArea
{
public:
    TAttachHelper(TMirnPanel *panelAttacher, const TConversationAreas &areas);
    ~TAttachHelper() override;
    TAttachHelper(const TAttachHelper &) = delete;
    TAttachHelper &operator=(const TAttachHelper &) = delete;

    // ---- TAttachArea ----
    void ApplySkin() override;
    void Repaint() override;
    void UpdateStrip() override;
    void StartAnimation() override;
    void StopAnimation() override;
    void ConversationChanged() override;

    TVeltoViewer *List() const { return List_; }
    int32_t HoverCell() const { return Look.HoverCell; }
    int32_t AnimFrame() const { return Look.AnimFrame; }
    bool Animating() const;
    // One spinner step; the 70 ms timer runs it.
    void AnimTick();
    // The menu of a cell at a point of the list's client area.
    void StripContextPopup(const QPoint &clientPoint);

private:
    int64_t OpenPeer() const;
    const TPeerAttaches *Entry() const;
    int32_t CellAt(const QPoint &clientPoint) const;
    void UpdateColumnWidth();
    void RemoveCell(int32_t cell);
    void StripMouseMove(const QPoint &clientPoint);
    void StripMouseLeave();
    void StripMouseDown(Qt::MouseButton button, const QPoint &clientPoint);
    void StripMouseUp(Qt::MouseButton button, const QPoint &clientPoint);
    void StripDropFiles(const QStringList &files);

    TMirnPanel *PanelAttacher;
    const TConversationAreas &Areas;
    TVeltoViewer *List_ = nullptr;
    int32_t PressedCell = kNoCell;
    int32_t AnimFrameCount = 0;
    int64_t AnimTimer = 0;
    TStripLook Look;
};
