/*
 * Lays out a container's children by successively cutting strips off its padded rectangle. A pass
 * starts from a setter of TAlignable, which looks up the host among the parent's children, or from
 * an event the host filters on the container or a child. AlignControls then collects the children
 * taking part, sorts them by group, places each one and corrects the remaining rectangle by the
 * size the control really took. The flag aligning_ keeps the moves made by a pass from starting
 * another.
 */
#include "controls/align_controls.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

QSize TSizeConstraints::apply(QSize size) const
{
    // Minimum before maximum, so that the maximum has the last word: with a minimum of 100 and a
    // maximum of 80, a width of 50 becomes 100 and then 80.
    if (MinWidth > 0 && size.width() < MinWidth)
        size.setWidth(MinWidth);
    if (MinHeight > 0 && size.height() < MinHeight)
        size.setHeight(MinHeight);
    if (MaxWidth > 0 && size.width() > MaxWidth)
        size.setWidth(MaxWidth);
    if (MaxHeight > 0 && size.height() > MaxHeight)
        size.setHeight(MaxHeight);
    return size;
}

void TAlignable::SetAlign(TAlign align)
{
    Align = align;
    RealignParent();
}

void TAlignable::SetAlignWithMargins(bool on)
{
    AlignWithMargins = on;
    RealignParent();
}

void TAlignable::SetMargins(const TMargins &margins)
{
    Margins = margins;
    RealignParent();
}

void TAlignable::SetConstraints(const TSizeConstraints &constraints)
{
    Constraints = constraints;
    // Setting the current geometry again cuts or grows it to the new limits.
    SetBounds(self_->geometry());
}

void TAlignable::SetBounds(const QRect &bounds)
{
    self_->setGeometry(QRect(bounds.topLeft(), Constraints.apply(bounds.size())));
    // Needed even though the host sees moves and resizes: raising a maximum may leave the geometry
    // unchanged and so send no event, yet the control could now be given more room.
    RealignParent();
}

void TAlignable::RealignParent()
{
    // Without a parent or a host the control simply stays where it is.
    if (TAlignHost *host = TAlignHost::Of(self_->parentWidget()))
        host->AlignControls();
}

TAlignHost::TAlignHost(QWidget *container) : QObject(container), container_(container)
{
    container->installEventFilter(this);
    // Children that existed before the host sent their ChildAdded too early for it, so they are
    // hooked here.
    for (QObject *child : container->children())
        if (child->isWidgetType())
            child->installEventFilter(this);
}

TAlignHost *TAlignHost::Of(const QWidget *container)
{
    if (container == nullptr)
        return nullptr;
    // The host is no Q_OBJECT class, so findChild would take any child for it.
    for (QObject *child : container->children())
        if (auto *host = dynamic_cast<TAlignHost *>(child))
            return host;
    return nullptr;
}

void TAlignHost::SetPadding(const TMargins &padding)
{
    Padding = padding;
    AlignControls();
}

// Only observes: false is returned on every path, so the events go on to their receivers.
bool TAlignHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == container_) {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // The child may still be under construction here, so it is only hooked; its
            // ShowToParent event brings the first pass.
            if (QObject *child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType())
                child->installEventFilter(this);
            break;
        case QEvent::ChildRemoved:
        case QEvent::Resize:
            AlignControls();
            break;
        default:
            break;
        }
        return false;
    }
    // A child moved to another parent keeps this filter, hence the check of its parent before a
    // pass.
    switch (event->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
    case QEvent::Resize:
        // Moves and resizes made by the pass itself arrive here too, and are not a reason to
        // place everything again.
        if (!aligning_ && static_cast<QWidget *>(watched)->parentWidget() == container_)
            AlignControls();
        break;
    default:
        break;
    }
    return false;
}

namespace
{

struct TAlignedChild {
    QWidget *Widget;
    TAlignable *Control;
};

// The rectangle the control occupies in the layout: at 10,10 with size 100x20 and margins of 3 it
// is 7,7 with size 106x26.
QRect OuterBounds(const TAlignedChild &child)
{
    const QRect g = child.Widget->geometry();
    if (!child.Control->AlignWithMargins)
        return g;
    const TMargins &m = child.Control->Margins;
    return g.adjusted(-m.Left, -m.Top, m.Right, m.Bottom);
}

// Whether C1 goes before C2 in its alignment group. A control that ties with one already listed
// goes after it, except at the bottom and right, where the later control in z-order wins the
// outer place.
bool InsertBefore(TAlign align, const TAlignedChild &c1, const TAlignedChild &c2,
                  const std::function<bool(QWidget *, QWidget *)> &custom)
{
    const QRect a = OuterBounds(c1);
    const QRect b = OuterBounds(c2);
    switch (align) {
    case alTop:
        return a.top() < b.top();
    case alBottom:
        return a.top() + a.height() >= b.top() + b.height();
    case alLeft:
        return a.left() < b.left();
    case alRight:
        return a.left() + a.width() >= b.left() + b.width();
    case alCustom:
        return custom && custom(c1.Widget, c2.Widget);
    default:
        return false;
    }
}

} // namespace

void TAlignHost::AlignControls()
{
    // The geometry set below, and callbacks using the setters of TAlignable, lead back here during
    // a pass.
    if (aligning_)
        return;
    aligning_ = true;
    std::vector<TAlignedChild> children;
    for (QObject *object : container_->children())
        if (object->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(object);
            // isHidden rather than isVisible: a child keeps its place while merely its container
            // is not on screen.
            if (widget->isWindow() || widget->isHidden())
                continue;
            if (auto *control = dynamic_cast<TAlignable *>(widget);
                control != nullptr && control->Align != alNone)
                children.push_back({widget, control});
        }

    QRect rest = Padding.shrink(container_->rect());
    // The order decides who gets the corners. In 200x100, a top control 20 high takes the full
    // width, a left one 50 wide then gets 80 of height, and the client control 150x80.
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient, alCustom}) {
        std::vector<TAlignedChild> group;
        for (const TAlignedChild &child : children) {
            if (child.Control->Align != align)
                continue;
            // Inserts before the first listed control that this one precedes, or at the end when
            // there is none.
            auto at = std::find_if(group.begin(), group.end(), [&](const TAlignedChild &listed) {
                return InsertBefore(align, child, listed, OnAlignInsertBefore);
            });
            group.insert(at, child);
        }
        for (const TAlignedChild &child : group) {
            const QRect outer = OuterBounds(child);
            int width = rest.width();
            // Left, right and custom controls keep their own width, the others fill the rest; once
            // strips have overdrawn the rest below zero, they keep their own too.
            if (width < 0 || align == alLeft || align == alRight || align == alCustom)
                width = outer.width();
            int height = rest.height();
            if (height < 0 || align == alTop || align == alBottom || align == alCustom)
                height = outer.height();
            int left = rest.left();
            int top = rest.top();
            switch (align) {
            case alTop:
                rest.setTop(rest.top() + height);
                break;
            case alBottom:
                rest.setBottom(rest.bottom() - height);
                // QRect's bottom is the last row inside it: for rows 0 to 99 and a height of 20,
                // bottom becomes 79 and the strip starts at 80.
                top = rest.bottom() + 1;
                break;
            case alLeft:
                rest.setLeft(rest.left() + width);
                break;
            case alRight:
                rest.setRight(rest.right() - width);
                left = rest.right() + 1;
                break;
            case alCustom:
                left = outer.left();
                top = outer.top();
                if (OnAlignPosition)
                    OnAlignPosition(child.Widget, left, top, width, height, rest);
                break;
            default:
                break;
            }
            QRect bounds(left, top, width, height);
            if (child.Control->AlignWithMargins) {
                const TMargins &m = child.Control->Margins;
                bounds.adjust(m.Left, m.Top, -m.Right, -m.Bottom);
            }
            // Margins can exceed the strip: 4 high less 3 and 3 gives -2, which is raised to 0
            // before the limits apply.
            bounds.setSize(child.Control->Constraints.apply(bounds.size().expandedTo({0, 0})));
            child.Widget->setGeometry(bounds);

            // A control held by its constraints gives back, or takes, the difference.
            const QRect placed = OuterBounds(child);
            // Measured from the geometry the widget ended up with. A top control allotted 20 but
            // limited to 10 gives a dh of 10, and the top of the rest moves back up by that much.
            const int dw = width - placed.width();
            const int dh = height - placed.height();
            switch (align) {
            case alTop:
                rest.setTop(rest.top() - dh);
                break;
            case alBottom:
                rest.setBottom(rest.bottom() + dh);
                break;
            case alLeft:
                rest.setLeft(rest.left() - dw);
                break;
            case alRight:
                rest.setRight(rest.right() + dw);
                break;
            case alClient:
                rest.setRight(rest.right() + dw);
                rest.setBottom(rest.bottom() + dh);
                break;
            default:
                break;
            }
        }
    }
    // Cleared before the callback, so that a handler of OnAligned can start a new pass.
    aligning_ = false;
    if (OnAligned)
        OnAligned();
}
