#pragma once

#include "controls/mirn_control.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class TMirnSplitter;

// Edges of a sizing loop, as the sizing callback receives them.
enum TSizingEdge : int32_t {
    WMSZ_LEFT = 1,
    WMSZ_RIGHT = 2,
    WMSZ_TOP = 3,
    WMSZ_TOPLEFT = 4,
    WMSZ_TOPRIGHT = 5,
    WMSZ_BOTTOM = 6,
    WMSZ_BOTTOMLEFT = 7,
    WMSZ_BOTTOMRIGHT = 8,
};

// The container of every area of every window: per-side borders, a paint callback, hints that
// depend on the point under the mouse, moving the whole window by dragging, and an attached
// splitter whose drag resizes the panel within its constraints.
class TMirnCustomPanel : public TMirnControl
{
public:
    explicit TMirnCustomPanel(QWidget *parent = nullptr);

    // Border thicknesses in pixels (0 or less: none) and their common colour.
    int32_t BorderBottom = 0;
    TColor BorderColor = clBlack;
    int32_t BorderLeft = 0;
    int32_t BorderRight = 0;
    int32_t BorderTop = 0;
    // A press with any button moves the whole window, unless it is maximized.
    bool DragMove = false;
    // Raised by BringToFront (true) and SendToBack (false) before the order changes.
    std::function<void(TMirnCustomPanel *sender, bool topMost)> OnZOrder;
    // Raised after the background and borders are painted.
    std::function<void(TMirnCustomPanel *sender, Canvas &canvas)> OnPaint;
    // Gives the hint and its id for a point in client coordinates.
    std::function<void(TMirnCustomPanel *sender, QPoint pt, QString &text, int64_t &hintId)>
        OnGetHint;
    // Raised after every size change, before the attached splitter follows.
    TNotifyEvent OnResize;
    // Sees every proposal of a splitter drag, in screen coordinates, after the constraints.
    std::function<void(TMirnCustomPanel *sender, int32_t edge, QRect &rect)> OnSizing;
    bool NoBorders = false;
    int64_t HintId = 0;
    // The id of the hint text assigned now; the first report of -1 therefore assigns nothing.
    int64_t LastHintId = -1;
    // The attached splitter, owned by the control given to AttachSplitter.
    QPointer<TMirnSplitter> Splitter;

    // Replaces the attached splitter by a new one on an edge of the panel: Size is the thickness
    // of a vertical splitter (a horizontal one keeps its own height and takes the panel's width),
    // Offset pushes it outward from the edge.
    void AttachSplitter(QWidget *owner, bool vertical, bool leading, int32_t size, int32_t offset);
    void SetMaxHeight(int32_t value);
    void SetMaxWidth(int32_t value);
    void SetMinHeight(int32_t value);
    void SetPanelWidth(int32_t value);
    // Asks OnGetHint for the point under the mouse and assigns a hint whose id changed.
    void UpdateHint();

    void BringToFront();
    void SendToBack();

    // The panel's side of a sizing loop: entering lowers the splitter, every proposal is clamped
    // by the constraints and then OnSizing, leaving raises the splitter again.
    void EnterSizeMove();
    void Sizing(int32_t edge, QRect &rect);
    void ExitSizeMove();

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void SetConstraint(int32_t TSizeConstraints::*field, int32_t value);
    void UpdateSplitter();
};

class TMirnPanel : public TMirnCustomPanel
{
public:
    using TMirnCustomPanel::TMirnCustomPanel;
};

// An invisible grip centred on one edge of a panel, pushed outward by Offset; dragging it sizes
// the panel through the panel's sizing loop.
class TMirnSplitter : public TMirnControl
{
public:
    explicit TMirnSplitter(QWidget *parent = nullptr);

    bool Leading = false;
    int32_t Offset = 0;
    QPointer<TMirnCustomPanel> Panel;
    bool Vertical = false;

    void SetLeading(bool value);
    void SetOffset(int32_t value);
    void SetPanel(TMirnCustomPanel *value);
    // Changes the cursor; the place follows at the next UpdatePosition.
    void SetVertical(bool value);
    void UpdatePosition();

    // The edge the splitter sizes.
    int32_t SizingEdge() const;

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool sizing_ = false;
    QPoint pressGlobal_;
    QRect startRect_;
};
