/*
 * Paints a labelled overview of a loaded skin and saves it as a PNG. The entries are collected
 * first, then measured at each DPI step to lay out the blocks, and only then is the page allocated
 * and painted, because its size follows from the layout. Measuring and drawing must tell stretched
 * frames, strips and plain pictures apart in the same way, since one reserves the rectangle that
 * the other fills. Painting changes the global screen DPI for each step and puts it back
 * afterwards.
 */
#include "contact_sheet.h"

#include "controls/skin.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/png_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace
{

constexpr int kPad = 6;
constexpr int kLabelHeight = 18;
constexpr int kPageWidth = 2200;
constexpr TColor kLight = 0xF7F2EE; // EEF2F7 as RRGGBB
constexpr TColor kDark = 0x40342B;  // 2B3440
constexpr TColor kPage = 0xFFFFFF;
// This colour and kLabel are written blue first too: D3DCE6 and 1F2D3D as RRGGBB.
constexpr TColor kBlockFrame = 0xE6DCD3;
constexpr TColor kLabel = 0x3D2D1F;

// Element points into the source's element list and Rect is handed out by MirnSkin, so an entry is
// usable only while both are alive and unchanged.
struct Entry {
    QString Label;
    const ElementSource *Element = nullptr;
    const TSkinRect *Rect = nullptr;
};

// How large an entry is shown at a step: frames stretched well beyond their picture, strips as a
// grid of their frames, everything else at its own size.
QSize shownSize(const SkinSource &source, const Entry &entry, int step)
{
    const QSize picture = entry.Rect->Rects[step].size();
    if (picture.isEmpty())
        return {0, 0};
    const ElementSource &element = *entry.Element;
    if (element.HInsetId != 0) {
        const QSize insets = ElementInsets(source, element, step);
        // The inset terms keep a stretched middle of at least 40 by 16 pixels between the corners.
        // A 20×20 picture with insets of 6 is shown at 60×40.
        return QSize(std::max(picture.width() * 3, insets.width() * 2 + 40),
                     std::max(picture.height() * 2, insets.height() * 2 + 16));
    }
    if (element.Frames > 0) {
        // Frames are squares as high as the strip, at most six to a row with 2 pixels after each.
        // Eight frames of 16 pixels need two rows, 108×36 in all.
        const int side = picture.height();
        const int columns = std::min(element.Frames, 6);
        const int rows = (element.Frames + columns - 1) / columns;
        return QSize(columns * (side + 2), rows * (side + 2));
    }
    return picture;
}

// The step reaches only ElementInsets; the skin's own calls are not given one. The caller must
// therefore set the screen DPI to the same step first.
void drawShown(const SkinSource &source, Canvas &canvas, const Entry &entry, int step,
               const QRect &at)
{
    const ElementSource &element = *entry.Element;
    if (element.HInsetId != 0) {
        const QSize insets = ElementInsets(source, element, step);
        MirnSkin->DrawSkinFrame(canvas, at, entry.Rect, insets.width(), insets.height(), 255);
        return;
    }
    if (element.Frames > 0) {
        const QRect strip = MirnSkin->GetSkinRect(entry.Rect);
        const int side = strip.height();
        const int columns = std::min(element.Frames, 6);
        for (int k = 0; k < element.Frames; ++k) {
            const QRect cell(strip.left() + k * side, strip.top(), side, side);
            // Frame 7 with a side of 16 lands in column 1 of row 1, 18 pixels right and down from
            // the corner.
            const QRect dest(at.left() + (k % columns) * (side + 2),
                             at.top() + (k / columns) * (side + 2), side, side);
            MirnSkin->DrawSkinElement(canvas, dest, entry.Rect, 255, &cell);
        }
        return;
    }
    MirnSkin->DrawSkinElement(canvas, at, entry.Rect, 255);
}

std::vector<Entry> entries(const SkinSource &source)
{
    // Sorting pointers leaves the source in its own order and lets the entries refer to its
    // elements directly.
    std::vector<const ElementSource *> ordered;
    for (const ElementSource &element : source.Elements)
        ordered.push_back(&element);
    std::sort(ordered.begin(), ordered.end(),
              [](const ElementSource *a, const ElementSource *b) { return a->Id < b->Id; });
    std::vector<Entry> list;
    for (const ElementSource *element : ordered) {
        const QString file = QFileInfo(element->File).completeBaseName();
        list.push_back({QStringLiteral("%1 %2").arg(element->Id).arg(file), element,
                        MirnSkin->ElementRect(element->Id)});
        // Tinted copies are numbered from 1, and an element with a count of 0 adds none.
        for (int copy = 1; copy <= GetTintCount(element->Id); ++copy)
            list.push_back({QStringLiteral("%1 tint %2").arg(element->Id).arg(copy), element,
                            MirnSkin->TintedRect(element->Id, copy)});
    }
    return list;
}

} // namespace

bool WriteContactSheet(const SkinSource &source, const QString &path, QString &error)
{
    if (MirnSkin == nullptr) {
        error = QStringLiteral("no skin is loaded");
        return false;
    }
    const std::vector<Entry> list = entries(source);

    // Lay the blocks out in rows across the page: each block is a label over four pairs of
    // cells, light and dark, one pair per DPI step.
    struct Block {
        QRect Box;
        std::array<QSize, kSkinDpiSteps> Shown;
    };
    // Stays parallel to list: blocks[i] is the place of list[i], which the painting loop relies
    // on.
    std::vector<Block> blocks;
    int x = kPad;
    // The first row starts below the heading, which is drawn at height 10.
    int y = 40;
    int rowHeight = 0;
    int pageWidth = kPageWidth;
    for (const Entry &entry : list) {
        Block block;
        int width = 0;
        int height = 0;
        for (int step = 0; step < kSkinDpiSteps; ++step) {
            block.Shown[step] = shownSize(source, entry, step);
            // Two cells with a margin each, and a gap after the pair.
            width += 2 * (block.Shown[step].width() + 2 * kPad) + kPad;
            height = std::max(height, block.Shown[step].height());
        }
        // Pictures 16, 20, 24 and 32 wide take 62 + 70 + 78 + 94 = 304 pixels, and the left margin
        // makes it 310. The minimum of 150 gives the label of a tiny element some room.
        width = std::max(width + kPad, 150);
        height += kLabelHeight + 3 * kPad;
        pageWidth = std::max(pageWidth, width + 2 * kPad);
        // A block that is already first in its row is not wrapped, or one wider than the page
        // would leave an empty row above it. Such a block widens the page instead, while other
        // rows still break at kPageWidth.
        if (x + width > kPageWidth && x > kPad) {
            x = kPad;
            y += rowHeight + kPad;
            rowHeight = 0;
        }
        block.Box = QRect(x, y, width, height);
        blocks.push_back(block);
        x += width + kPad;
        rowHeight = std::max(rowHeight, height);
    }
    const int pageHeight = y + rowHeight + kPad;

    Bitmap page(pageWidth, pageHeight, pf32bit);
    if (page.empty()) {
        error = QStringLiteral("no memory for the contact sheet");
        return false;
    }
    // The screen DPI is global, so it is saved here and restored once the painting is done.
    const int32_t savedPpi = ScreenPixelsPerInch();
    {
        // The canvas lives only in this block, so it is gone before the page is encoded.
        Canvas canvas(page);
        canvas.fillRect(QRect(0, 0, pageWidth, pageHeight), kPage);
        canvas.setFont(QStringLiteral("DejaVu Sans"), 15, true);
        canvas.setFontColor(kLabel);
        canvas.textOut(kPad, 10,
                       QStringLiteral("%1: every element at 96, 120, 144 and 192 DPI, over light "
                                      "and dark; frames stretched, strips frame by frame")
                           .arg(source.Name));
        canvas.setFont(QStringLiteral("DejaVu Sans"), 11);
        for (size_t i = 0; i < list.size(); ++i) {
            const Block &block = blocks[i];
            canvas.fillRect(block.Box, kBlockFrame);
            canvas.fillRect(block.Box.adjusted(1, 1, -1, -1), kPage);
            canvas.textOut(block.Box.left() + kPad, block.Box.top() + 3, list[i].Label);
            int cellX = block.Box.left() + kPad;
            const int cellY = block.Box.top() + kLabelHeight + kPad;
            const int cellHeight = block.Box.height() - kLabelHeight - 2 * kPad;
            for (int step = 0; step < kSkinDpiSteps; ++step) {
                SetScreenPixelsPerInch(SkinStepPixelsPerInch(step));
                const QSize shown = block.Shown[step];
                for (TColor background : {kLight, kDark}) {
                    const QRect cell(cellX, cellY, shown.width() + 2 * kPad, cellHeight);
                    canvas.fillRect(cell, background);
                    drawShown(source, canvas, list[i], step,
                              QRect(QPoint(cellX + kPad, cellY + kPad), shown));
                    cellX += cell.width();
                }
                cellX += kPad;
            }
        }
    }
    SetScreenPixelsPerInch(savedPpi);

    PngImage png;
    if (!png.assign(page)) {
        error = QStringLiteral("can't encode the contact sheet");
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png.save()) < 0) {
        error = QStringLiteral("can't write %1").arg(path);
        return false;
    }
    return true;
}
