/*
 * Plain rectangle arithmetic; growing ends in fitting, so both results lie inside the work area.
 */
#include "shell/window_geometry.h"

#include <algorithm>

QRect FitToWorkArea(const QRect &window, const QRect &workArea)
{
    QRect r(window.topLeft(), window.size().boundedTo(workArea.size()));
    // The size is cut first, since std::clamp needs an upper bound not below the lower.
    r.moveLeft(
        std::clamp(r.left(), workArea.left(), workArea.left() + workArea.width() - r.width()));
    r.moveTop(std::clamp(r.top(), workArea.top(), workArea.top() + workArea.height() - r.height()));
    return r;
}

QRect GrowWithinWorkArea(const QRect &window, int dW, int dH, const QRect &workArea)
{
    // In a work area 1000 wide from 0, a window at 700, 300 wide, grown by 200 goes to 600, then
    // back to 500.
    const int left = std::max(workArea.left(), window.left() - dW / 2);
    const int top = std::max(workArea.top(), window.top() - dH / 2);
    const int width = std::min(window.width() + dW, workArea.width());
    const int height = std::min(window.height() + dH, workArea.height());
    return FitToWorkArea(QRect(left, top, width, height), workArea);
}
