#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// Controls place themselves in their container by alignment: the container hands out its client
// area (less its padding) to the top, bottom, left and right aligned children in that order, each
// taking a strip off the remaining rectangle, then gives what is left to the client-aligned ones;
// custom-aligned children are placed by the container's callback. Children that are hidden take
// nothing. Qt layouts are not used: their size hints would fight the positions owners set.

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

struct TMargins {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    QRect shrink(const QRect &rect) const { return rect.adjusted(Left, Top, -Right, -Bottom); }
};

// Size limits of a control; 0 means none. The maximum wins over the minimum.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;

    QSize apply(QSize size) const;
};

// What a control needs to take part in its container's alignment. Controls that are not
// TAlignable are left where their owner put them.
class TAlignable
{
public:
    explicit TAlignable(QWidget *self) : self_(self) {}
    virtual ~TAlignable() = default;
    TAlignable(const TAlignable &) = delete;
    TAlignable &operator=(const TAlignable &) = delete;

    TAlign Align = alNone;
    // Margins keep the control that far from its neighbours and the container's edges; they
    // count only with AlignWithMargins.
    bool AlignWithMargins = false;
    TMargins Margins{3, 3, 3, 3};
    TSizeConstraints Constraints;

    // Setters that let the container place the control again.
    void SetAlign(TAlign align);
    void SetAlignWithMargins(bool on);
    void SetMargins(const TMargins &margins);
    void SetConstraints(const TSizeConstraints &constraints);
    // Moves and sizes the control with its constraints applied, then lets the container realign.
    void SetBounds(const QRect &bounds);
    // Asks the container to place its children again.
    void RealignParent();

private:
    QWidget *self_;
};

// The alignment of one container's children. Created as a child object of the container; it
// follows the container's resizes and its children's showing, hiding, moves and resizes.
class TAlignHost : public QObject
{
public:
    explicit TAlignHost(QWidget *container);

    // The host of a container, or nullptr.
    static TAlignHost *Of(const QWidget *container);

    // Space kept free inside the container's edges.
    TMargins Padding;
    // Custom alignment: where a custom-aligned child goes. Left, Top, Width and Height come in
    // as the child's current bounds (with margins) and leave as its new ones.
    std::function<void(QWidget *control, int &left, int &top, int &width, int &height,
                       const QRect &alignRect)>
        OnAlignPosition;
    // Custom alignment: the order of two custom-aligned children; true puts C1 before C2.
    // Without it they keep their z-order.
    std::function<bool(QWidget *c1, QWidget *c2)> OnAlignInsertBefore;
    // Raised after every alignment pass.
    std::function<void()> OnAligned;

    void SetPadding(const TMargins &padding);
    void AlignControls();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *container_;
    bool aligning_ = false;
};
