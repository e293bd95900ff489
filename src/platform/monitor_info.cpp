/*
 * Picks the monitor for a window from plain rectangles: first by the largest shared area, then, if
 * no monitor shares any, by the smallest gap. MonitorOfWindow gathers the screens' geometries in
 * list order, so the index that MonitorOfRect returns also fits the screen list.
 */
#include "platform/monitor_info.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <limits>

namespace
{

// How far apart two rectangles lie, squared; 0 when they touch or overlap.
int64_t GapSquared(const QRect &a, const QRect &b)
{
    // Widening first keeps the subtraction from overflowing int. A right edge at 1919 and a left
    // edge at 2000 give a dx of 81.
    const int64_t dx =
        std::max<int64_t>({0, int64_t(b.left()) - a.right(), int64_t(a.left()) - b.right()});
    const int64_t dy =
        std::max<int64_t>({0, int64_t(b.top()) - a.bottom(), int64_t(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

} // namespace

int32_t MonitorPixelWidth(const QScreen *screen)
{
    return screen ? int32_t(screen->geometry().width()) : 0;
}

int MonitorOfRect(const QList<QRect> &monitors, const QRect &window)
{
    int best = -1;
    int64_t bestArea = 0;
    for (int i = 0; i < monitors.size(); ++i) {
        const QRect common = monitors[i].intersected(window);
        const int64_t area = common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
        // The strict comparison keeps the earlier monitor when two hold equal parts.
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    if (best >= 0)
        return best;
    int64_t bestGap = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < monitors.size(); ++i) {
        const int64_t gap = GapSquared(monitors[i], window);
        if (gap < bestGap) {
            best = i;
            bestGap = gap;
        }
    }
    return best;
}

QScreen *MonitorOfWindow(const QWidget *window)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<QRect> monitors;
    for (const QScreen *screen : screens)
        monitors << screen->geometry();
    const QWidget *top = window ? window->window() : nullptr;
    // Without a window the empty rectangle shares no area, so the monitor nearest the origin is
    // chosen.
    const QRect frame = top ? top->frameGeometry() : QRect();
    const int index = MonitorOfRect(monitors, frame);
    if (index < 0)
        return nullptr;
    return screens[index];
}
