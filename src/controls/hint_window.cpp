/*
 * Measures, places, fades in and paints the hint window. CalcHintRect gives the size for a text;
 * ActivateHint takes that size, finds the monitor with HintMonitor, lets PlaceHint choose the
 * position and shows the window, whose paint event ends in PaintTo. Measuring and painting share
 * SetHintFont and DrawHintText, and their margins must agree, or the text would wrap differently
 * from its measured size or be cut off.
 */
#include "controls/hint_window.h"

#include "controls/hint_text_hook.h"
#include "foundation/text_utils.h"
#include "foundation/ticks.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include <climits>

namespace
{

// Rich-text painter flags: measure only, recognise emoji, emoji at text height.
constexpr uint8_t kMeasureOnly = 4;
constexpr uint8_t kEmoji = 8;
constexpr uint8_t kEmojiAtTextHeight = 16;

constexpr int64_t kAnimationGapMs = 250;
constexpr int kShortText = 100;
constexpr int kAnimationMs = 100;

std::optional<QPoint> SystemCursorPosition()
{
    return QCursor::pos();
}

// Starts from the font the application uses for tool tips, with a fixed pixel size and no bold or
// italic.
void SetHintFont(Canvas &canvas)
{
    QFont font = QApplication::font("QTipLabel");
    font.setPixelSize(ScaleByDpi(12));
    font.setBold(false);
    font.setItalic(false);
    canvas.setFont(font);
    canvas.setFontColor(SystemColor(COLOR_INFOTEXT));
}

// The renderer's painter when it exists; plain wrapped text without the style markers else.
// Either draws on the hint's own colour, never on a box behind each word.
void DrawHintText(Canvas &canvas, QRect rect, const QString &text, uint8_t flags, QRect *out)
{
    canvas.setBrushClear();
    if (HintTextPainter != nullptr) {
        HintTextPainter(canvas, rect, text, flags, out);
        return;
    }
    const QString plain = StripMarkers(text);
    uint32_t format = DT_WORDBREAK | DT_NOPREFIX;
    // With DT_CALCRECT the text is measured into the local rectangle, which then goes back to the
    // caller through out.
    if (flags & kMeasureOnly)
        format |= DT_CALCRECT;
    canvas.drawText(plain, rect, format);
    if (out != nullptr)
        *out = rect;
}

} // namespace

std::optional<QPoint> (*TVeltoHintWindow::CursorPosition)() = &SystemCursorPosition;

// Works from the proposed place to the final one in steps whose order matters: the cover test must
// see the edges already moved. For a 200 x 30 hint, a cursor height of 18 and a 1920 x 1080
// monitor at the origin, a cursor at (100, 1070) first gives top 1088, then 1050 to fit the
// monitor; that covers the cursor, so the hint ends at (100, 1040).
QRect PlaceHint(const QRect &passed, std::optional<QPoint> cursor, int32_t cursorHeight,
                const QRect &monitor)
{
    // Edges as the hint machinery proposed them; right and bottom are exclusive.
    int left = passed.x(), top = passed.y();
    const int right = passed.x() + passed.width();
    const int bottom = passed.y() + passed.height();
    QPoint p(left, top);
    if (cursor) {
        p = *cursor;
        left = p.x();
        top = p.y() + cursorHeight;
    }
    // The size is cut first, so that pulling the hint up from the bottom edge can't push it past
    // the top edge.
    const int width = std::min(passed.width(), monitor.width());
    const int height = std::min(passed.height(), monitor.height());
    const int monitorRight = monitor.x() + monitor.width();
    const int monitorBottom = monitor.y() + monitor.height();
    if (top + height > monitorBottom)
        top = monitorBottom - height;
    // The hint flips to the left of the hot spot instead of just sliding back: with the cursor at
    // x 1900, a 200 wide hint on a 1920 wide monitor starts at 1700.
    if (left + width > monitorRight)
        left = p.x() - width;
    if (left < monitor.x())
        left = monitor.x();
    if (bottom < monitor.y())
        top = monitor.y();
    // A hint that would cover the cursor goes above it. Without a cursor there is nothing to
    // cover, and the proposed place stands.
    if (cursor && p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom)
        top = p.y() - height;
    return QRect(left, top, width, height);
}

QRect HintMonitor(QPoint point)
{
    if (QScreen *screen = QGuiApplication::screenAt(point))
        return screen->geometry();
    // Below the lowest screen or between screens: the nearest one.
    QScreen *nearest = nullptr;
    int64_t best = INT64_MAX;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // The distance along one axis is 0 while the point lies within the screen's span. QRect's
        // right and bottom are the last pixels inside, so for a screen 1080 high at y 0 a point at
        // y 1090 is 11 away.
        const int64_t dx = std::max({g.left() - point.x(), 0, point.x() - g.right()});
        const int64_t dy = std::max({g.top() - point.y(), 0, point.y() - g.bottom()});
        // Squared distances are enough for comparing, and 64 bits keep the squares from
        // overflowing. On a tie the screen listed first wins.
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            nearest = screen;
        }
    }
    if (nearest != nullptr)
        return nearest->geometry();
    QScreen *primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? primary->geometry() : QRect();
}

bool ShouldAnimateHint(int64_t now, int64_t lastActivation, const QString &text)
{
    // Both limits are exclusive: a gap of exactly 250 ms or a text of 100 characters shows at
    // once.
    return now - lastActivation > kAnimationGapMs && text.size() < kShortText;
}

TVeltoHintWindow::TVeltoHintWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Showing a hint must not take the activation from the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt then doesn't clear the background before painting, so PaintTo has to fill the whole
    // window.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int32_t TVeltoHintWindow::MeasureCursorHeight()
{
    return ScaleByDpi(18);
}

QRect TVeltoHintWindow::CalcHintRect(const QString &hint)
{
    // The bitmap merely gives the canvas something to measure on; its size doesn't limit the text.
    Bitmap picture(1, 1, pf32bit);
    Canvas canvas(picture);
    SetHintFont(canvas);
    QRect bounds(0, 0, ScaleByDpi(400), 0);
    QRect out(0, 0, 0, 0);
    DrawHintText(canvas, bounds, hint, kMeasureOnly | kEmoji | kEmojiAtTextHeight, &out);
    // Room of 6 pixels on either side of the text and 5 in height, before scaling. At 96 pixels
    // per inch a text of 100 x 14 gives a window of 112 x 19.
    const int width = std::max(out.x() + out.width(), 0) + 2 * ScaleByDpi(6);
    const int height = std::max(out.y() + out.height(), 0) + ScaleByDpi(5);
    return QRect(0, 0, width, height);
}

void TVeltoHintWindow::ActivateHint(const QRect &rect, const QString &hint)
{
    caption_ = hint;
    const std::optional<QPoint> cursor = CursorPosition();
    // The monitor is chosen by the point where the hint would start, not by the cursor itself.
    // Near a screen's bottom edge that point can lie off the screen, and HintMonitor then looks
    // for the nearest one.
    const QPoint at =
        cursor ? QPoint(cursor->x(), cursor->y() + MeasureCursorHeight()) : rect.topLeft();
    const QRect placed = PlaceHint(rect, cursor, MeasureCursorHeight(), HintMonitor(at));
    setGeometry(placed);
    const int64_t now = GetTicks64();
    const bool animated = ShouldAnimateHint(now, lastActivation_, hint) &&
                          QApplication::isEffectEnabled(Qt::UI_FadeTooltip);
    if (animated) {
        // The window is made transparent before it is shown, so it doesn't flash. The animation
        // has no start value and therefore runs from this opacity.
        setWindowOpacity(0);
        auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(kAnimationMs);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setWindowOpacity(1);
    }
    show();
    // A window that is already visible gets no repaint from show, so a new text needs this
    // request.
    update();
    lastActivation_ = now;
}

void TVeltoHintWindow::PaintTo(Canvas &canvas)
{
    QRect r(QPoint(0, 0), size());
    SetHintFont(canvas);
    canvas.fillRect(r, SystemColor(COLOR_INFOBK));
    const int frame = ScaleByDpi(1);
    const TColor frameColor = SystemColor(COLOR_INFOTEXT);
    canvas.fillRect(QRect(r.x(), r.y(), r.width(), frame), frameColor);
    // QRect's bottom is the last row inside, hence the + 1: with a height of 19 and a frame of 2
    // the strip covers rows 17 and 18.
    canvas.fillRect(QRect(r.x(), r.bottom() - frame + 1, r.width(), frame), frameColor);
    canvas.fillRect(QRect(r.x(), r.y(), frame, r.height()), frameColor);
    canvas.fillRect(QRect(r.right() - frame + 1, r.y(), frame, r.height()), frameColor);
    // Moves the left edge alone and leaves the right one, so the text has at least its measured
    // width and wraps as it did in CalcHintRect.
    r.setLeft(r.left() + ScaleByDpi(6));
    r.setTop(r.top() + ScaleByDpi(1) + 1);
    DrawHintText(canvas, r, caption_, kEmoji | kEmojiAtTextHeight, nullptr);
}

void TVeltoHintWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Canvas canvas(painter);
    PaintTo(canvas);
}
