#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class Canvas;

// Where a hint of Size goes. Passed is the rectangle the hint machinery proposes (its right and
// bottom edges take part in the tests as they were proposed); Cursor, when known, the mouse's
// hot spot, and CursorHeight how far below it the hint starts. The hint stays on Monitor and
// never covers the cursor: it moves left of the cursor at the right edge and above it at the
// bottom edge. Returns the window's rectangle, cut to the monitor's size.
QRect PlaceHint(const QRect &passed, std::optional<QPoint> cursor, int32_t cursorHeight,
                const QRect &monitor);

// The monitor a hint at Point belongs on: the screen under it, else the nearest screen, else
// the primary one; empty without any screen.
QRect HintMonitor(QPoint point);

// Whether a hint fades in: only when the previous one is more than 250 ms old and the text is
// short, so that moving from control to control does not flicker.
bool ShouldAnimateHint(int64_t now, int64_t lastActivation, const QString &text);

// The application's hint window: a flat box in the tooltip colours whose text may hold emoji and
// bold or italic markers, wrapped at 400 px, placed just below the cursor on the cursor's
// monitor. Text goes through the renderer's painter while it exists, else it is plain.
class TVeltoHintWindow : public QWidget
{
public:
    TVeltoHintWindow();

    // The window's size for a text, at (0, 0).
    QRect CalcHintRect(const QString &hint);
    // Shows the window for a text; Rect's size comes from CalcHintRect.
    void ActivateHint(const QRect &rect, const QString &hint);
    // How far below the hot spot the hint starts: the cursor's picture can't be read here, so
    // its usual height.
    static int32_t MeasureCursorHeight();

    const QString &Caption() const { return caption_; }
    int64_t LastActivation() const { return lastActivation_; }
    void PaintTo(Canvas &canvas);

    // Test seam: where the cursor is; empty when it can't be read.
    static std::optional<QPoint> (*CursorPosition)();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString caption_;
    int64_t lastActivation_ = -1'000'000;
};
