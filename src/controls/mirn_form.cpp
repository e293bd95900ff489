/*
 * Runs a frameless top-level window that keeps itself on its screen. The constructor turns the
 * frame style and icons into window flags, adds a resize band for the sizeable styles and
 * subscribes to screen changes. Such a change ends in KeepInWorkArea, which moves the window by
 * the shift that ClampToWorkArea finds.
 */
#include "controls/mirn_form.h"

#include "controls/mirn_size_box.h"
#include "platform/dpi_scale.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

TMirnForm::TMirnForm(QWidget *parent, TFormBorderStyle frameStyle, TBorderIcons frameIcons)
    : QWidget(parent), FrameInset(ScaleByDpi(1)), FrameIcons(frameIcons), FrameStyle(frameStyle),
      alignHost_(new TAlignHost(this))
{
    setWindowFlags(GetFormStyleBits(Qt::Window));
    if (IsSizeable()) {
        auto *sizeBox = new TMirnSizeBox(this);
        sizeBox->show();
        sizeBox->raise();
        sizeBox->SetAlign(alClient);
        SizeBox = sizeBox;
    }
    FollowScreens();
}

bool TMirnForm::IsSizeable() const
{
    return FrameStyle == bsSizeable || FrameStyle == bsSizeToolWin;
}

Qt::WindowFlags TMirnForm::GetFormStyleBits(Qt::WindowFlags flags) const
{
    flags |= Qt::FramelessWindowHint;
    const bool systemMenu = (FrameIcons & biSystemMenu) != 0;
    flags.setFlag(Qt::WindowSystemMenuHint, systemMenu);
    // Both buttons depend on the system menu: icons 3 (1 + 2) give the menu and minimizing, while
    // 6 (2 + 4) gives none of the three hints.
    flags.setFlag(Qt::WindowMinimizeButtonHint, systemMenu && (FrameIcons & biMinimize) != 0);
    flags.setFlag(Qt::WindowMaximizeButtonHint, systemMenu && (FrameIcons & biMaximize) != 0);
    return flags;
}

bool TMirnForm::IsMouseOver() const
{
    // A test of position only: it is also true where another window covers this one.
    return frameGeometry().contains(QCursor::pos());
}

void TMirnForm::BringSizeBoxToFront()
{
    if (!SizeBox.isNull())
        SizeBox->raise();
}

void TMirnForm::KeepInWorkArea()
{
    if (!isVisible())
        return;
    QScreen *monitor = screen();
    if (monitor == nullptr)
        return;
    const QRect frame = frameGeometry();
    const QRect placed = ClampToWorkArea(frame, monitor->availableGeometry());
    if (placed.topLeft() != frame.topLeft())
        move(pos() + (placed.topLeft() - frame.topLeft()));
}

void TMirnForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Whatever maximized a window of fixed size (a window manager's menu, a double click on a
    // task bar entry), it goes back to its own size.
    if (event->type() == QEvent::WindowStateChange && isMaximized() && !IsSizeable())
        showNormal();
}

void TMirnForm::FollowScreens()
{
    const auto follow = [this](QScreen *monitor) {
        connect(monitor, &QScreen::availableGeometryChanged, this, [this] { KeepInWorkArea(); });
        connect(monitor, &QScreen::geometryChanged, this, [this] { KeepInWorkArea(); });
    };
    for (QScreen *monitor : QGuiApplication::screens())
        follow(monitor);
    // The lambda copies follow, which is a local of this function. Connections to a screen end
    // when that screen or the form is destroyed, so removal needs no disconnecting.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen *monitor) {
        follow(monitor);
        KeepInWorkArea();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { KeepInWorkArea(); });
}

QRect ClampToWorkArea(const QRect &frame, const QRect &workArea)
{
    QRect r = frame;
    // left + width is one past the last pixel; QRect::right() would be one less. On a 1920x1040
    // area at the origin, a 400x300 frame at (1800, 900) moves to (1520, 740).
    const int workRight = workArea.left() + workArea.width();
    const int workBottom = workArea.top() + workArea.height();
    if (r.left() + r.width() > workRight)
        r.moveLeft(workRight - r.width());
    if (r.top() + r.height() > workBottom)
        r.moveTop(workBottom - r.height());
    if (r.left() < workArea.left())
        r.moveLeft(workArea.left());
    if (r.top() < workArea.top())
        r.moveTop(workArea.top());
    return r;
}
