#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class Canvas;
class QPaintDevice;

// Integer text extents as the renderer lays text out: one font-metrics object per style (face,
// pixel size, bold, italic, device resolution) and the widths of whole tokens remembered, since
// the same words come back on every measure and paint pass. Main thread only.
class TTextMeasurer
{
public:
    // Picks the metrics of the canvas's current font on its device.
    void Select(const Canvas &canvas);
    // Width of the whole string and the font's height (ascent plus descent).
    QSize Extent(const QString &text);
    int32_t Width(const QString &text);
    int32_t Height() const { return Current->Height; }
    void Clear();
    size_t CachedWidths() const { return Entries; }

    // The cache is emptied when it grows beyond this many widths.
    static constexpr size_t kMaxEntries = 50000;

private:
    struct TSlot {
        QString Family;
        int32_t PixelSize = 0;
        bool Bold = false;
        bool Italic = false;
        int32_t Dpi = 0;
        QFontMetrics Metrics;
        int32_t Height = 0;
        QHash<QString, int32_t> Widths;
    };

    std::vector<std::unique_ptr<TSlot>> Slots;
    TSlot *Current = nullptr;
    // The font and device Current was selected for.
    QFont LastFont;
    const QPaintDevice *LastDevice = nullptr;
    size_t Entries = 0;
};
