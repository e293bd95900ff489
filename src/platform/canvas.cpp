/*
 * Draws through a QPainter that is either owned, over a bitmap or picture, or borrowed from the
 * caller. Font, colours and brush stay in the Canvas and reach the painter at the draw that uses
 * them. When the device is a picture, image_ points at it, and gradientFill, pixel and setPixel go
 * to its bytes directly, so they apply the painter's transform and clip themselves. Text is
 * measured with metrics of the painter's device, so layout and drawing agree. Without an active
 * painter nothing is drawn, though text can still be measured.
 */
#include "platform/canvas.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QRegion>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// "&x" shows x, "&&" shows "&": the convention of menu and button captions.
QString stripPrefixes(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // The character after an "&" is taken unseen, which turns "&&" into one "&", and an
            // "&" at the very end is dropped: "A&&B&" gives "A&B".
            ++i;
            if (i >= text.size())
                break;
        }
        result += text[i];
    }
    return result;
}

// The width is the measured advance, except where drawText sets it past the rect to force an
// ellipsis.
struct TextLine {
    QString text;
    int width = 0;
};

// The lines of a text as drawText shows them within a width, each with its width in whole
// pixels; widest takes the widest line.
std::vector<TextLine> layoutLines(const QString &shown, uint32_t format, int width,
                                  const QFont &font, QPaintDevice *device,
                                  const QFontMetrics &metrics, int &widest)
{
    std::vector<TextLine> lines;
    widest = 0;
    auto add = [&](const QString &line) {
        const int advance = metrics.horizontalAdvance(line);
        lines.push_back({line, advance});
        widest = std::max(widest, advance);
    };
    // Wins over DT_WORDBREAK, and line breaks inside the text don't split it.
    if (format & DT_SINGLELINE) {
        add(shown);
        return lines;
    }
    const QFontMetricsF exact(font, device);
    // A negative right bearing is an overhang and widens the room; a positive one adds nothing. A
    // width of 100 with a bearing of -1.5 gives 102.
    const qreal room = width + 0.5 + std::max(-exact.minRightBearing(), 0.0);
    QString normalized = shown;
    // Pairs go first, or each "\r\n" would turn into two line breaks.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &paragraph : normalized.split(QLatin1Char('\n'))) {
        // An empty paragraph still adds a line, so blank lines keep their height.
        if (!(format & DT_WORDBREAK) || paragraph.isEmpty()) {
            add(paragraph);
            continue;
        }
        QTextLayout layout(paragraph, font, device);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        // Drops the spaces at the break, which would otherwise count in the width and shift
        // centred or right-aligned lines.
        const auto textOf = [&](const QTextLine &line) {
            QString part = paragraph.mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            return part;
        };
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The toolkit breaks a line where its last letter's overhang past its advance (an
            // "r", an "f") would pass the width, and where fractions of a pixel that the widths
            // measured here round away would: a text measured as wide as the box would lose its
            // last word to a line the box may have no room for. The line is given room for
            // both, and laid out again in the box's width where what it took measures wider.
            line.setLineWidth(room);
            QString part = textOf(line);
            // Has to be settled before the next createLine(), which starts where this line ends.
            if (metrics.horizontalAdvance(part) > width) {
                line.setLineWidth(width);
                part = textOf(line);
            }
            add(part);
        }
        layout.endLayout();
    }
    return lines;
}

// True for formats that keep a pixel as one 32-bit word with alpha, or an unused byte, on top. A
// little-endian machine stores it as blue, green, red, alpha, the order in which gradientFill,
// pixel and setPixel address the bytes.
bool holdsRawWords(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_ARGB32 ||
           format == QImage::Format_RGB32;
}

} // namespace

Canvas::Canvas(Bitmap &bitmap)
{
    if (bitmap.pixelFormat() != pf24bit && bitmap.pixelFormat() != pf32bit)
        return;
    // Lies over the bitmap's own memory, so the bitmap must outlive the canvas and keep its size
    // and format meanwhile.
    wrapped_ = bitmap.image();
    if (wrapped_.isNull())
        return;
    image_ = &wrapped_;
    ownPainter_ = std::make_unique<QPainter>(&wrapped_);
    painter_ = ownPainter_.get();
    initPainter();
}

Canvas::Canvas(QImage &image)
{
    if (image.isNull())
        return;
    image_ = &image;
    ownPainter_ = std::make_unique<QPainter>(&image);
    painter_ = ownPainter_.get();
    initPainter();
}

Canvas::Canvas(QPainter &painter) : painter_(&painter)
{
    // The device type makes the cast valid. For a widget or other device image_ stays null, which
    // turns pixel access off and sends gradientFill through the painter.
    if (painter.device() != nullptr && painter.device()->devType() == QInternal::Image)
        image_ = static_cast<QImage *>(painter.device());
    font_ = painter.font();
}

Canvas::~Canvas()
{
    // Members are destroyed in reverse order, so wrapped_ goes before ownPainter_; the painter has
    // to let go of the image while it still exists. A borrowed painter stays active for its owner.
    if (ownPainter_)
        ownPainter_->end();
}

void Canvas::initPainter()
{
    if (!painter_->isActive())
        return;
    painter_->setRenderHint(QPainter::TextAntialiasing);
    font_ = painter_->font();
}

void Canvas::setFont(const QString &face, int pixelHeight, bool bold, bool italic)
{
    QFont font(face);
    // QFont refuses pixel sizes below 1.
    font.setPixelSize(std::max(pixelHeight, 1));
    font.setBold(bold);
    font.setItalic(italic);
    font_ = font;
}

void Canvas::fillRect(const QRect &rect)
{
    if (!brushClear_)
        fillRect(rect, brushColor_);
}

void Canvas::fillRect(const QRect &rect, TColor color)
{
    if (isValid() && !rect.isEmpty())
        painter_->fillRect(rect, ToQColor(color));
}

QSize Canvas::textExtent(const QString &text) const
{
    const QFontMetrics metrics(font_, painter_ != nullptr ? painter_->device() : nullptr);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void Canvas::textOut(int x, int y, const QString &text)
{
    if (!isValid())
        return;
    const QFontMetrics metrics(font_, painter_->device());
    if (!brushClear_)
        fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()));
    painter_->setFont(font_);
    painter_->setPen(ToQColor(fontColor_));
    // The caller gives the top of the line, but QPainter places text by its baseline, hence the
    // ascent.
    painter_->drawText(QPoint(x, y + metrics.ascent()), text);
}

int Canvas::drawText(const QString &text, QRect &rect, uint32_t format)
{
    const QString shown = (format & DT_NOPREFIX) ? text : stripPrefixes(text);
    QPaintDevice *device = painter_ != nullptr ? painter_->device() : nullptr;
    const QFontMetrics metrics(font_, device);
    const int lineHeight = metrics.height();

    // An empty or inverted rect still offers a width of 1, so a caller may measure with a rect it
    // has not sized yet.
    const int offered = std::max(rect.width(), 1);
    int needed = 0;
    std::vector<TextLine> lines =
        layoutLines(shown, format, offered, font_, device, metrics, needed);
    // Comes before the validity check so that measuring needs no painter. Only the right and
    // bottom edges move: three lines of 15 pixels make a height of 45.
    if (format & DT_CALCRECT) {
        rect.setWidth(needed);
        rect.setHeight(static_cast<int>(lines.size()) * lineHeight);
        return rect.height();
    }
    // Counts all lines, including those that the clip or the ellipsis hides below.
    const int height = static_cast<int>(lines.size()) * lineHeight;
    if (!isValid() || lines.empty())
        return height;

    int top = rect.top();
    // A line of 14 pixels centred in a rect of 20 starts 3 below its top; a line higher than the
    // rect starts above it.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect.top() + (rect.height() - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect.top() + rect.height() - lineHeight;
    }

    // With DT_END_ELLIPSIS the last line that fits takes whatever does not, elided.
    size_t visible = lines.size();
    if ((format & DT_END_ELLIPSIS) && !(format & DT_NOCLIP) && lines.size() > 1) {
        // At least one line is kept, however low the rect is; 50 pixels at 16 per line hold 3.
        const size_t fitting = rect.height() >= lineHeight
                                   ? static_cast<size_t>(rect.height() / lineHeight)
                                   : size_t{1};
        if (fitting < lines.size()) {
            QString rest;
            // Joins the last fitting line with all that follow: when 3 of 5 fit, i runs from 2 to
            // 4 and the third line takes the text of the last three.
            for (size_t i = fitting - 1; i < lines.size(); ++i)
                rest += (i + 1 == fitting ? QString() : QStringLiteral(" ")) + lines[i].text;
            lines[fitting - 1].text = rest;
            // The joined text is not measured. One pixel more than the rect makes the loop below
            // pass it to elidedText, which returns it whole if it fits after all.
            lines[fitting - 1].width = rect.width() + 1;
            visible = fitting;
        }
    }

    // Keeps the clip, font and pen set here from leaking into the caller's painter.
    painter_->save();
    if (!(format & DT_NOCLIP))
        painter_->setClipRect(rect, Qt::IntersectClip);
    painter_->setFont(font_);
    painter_->setPen(ToQColor(fontColor_));
    for (size_t i = 0; i < visible; ++i) {
        TextLine line = lines[i];
        if ((format & DT_END_ELLIPSIS) && line.width > rect.width()) {
            line.text = metrics.elidedText(line.text, Qt::ElideRight, std::max(rect.width(), 0));
            line.width = metrics.horizontalAdvance(line.text);
        }
        int left = rect.left();
        // DT_CENTER wins over DT_RIGHT. A line of 60 in a rect of 100 starts 20 from the left; one
        // wider than the rect sticks out on both sides.
        if (format & DT_CENTER)
            left = rect.left() + (rect.width() - line.width) / 2;
        else if (format & DT_RIGHT)
            left = rect.left() + rect.width() - line.width;
        const int lineTop = top + static_cast<int>(i) * lineHeight;
        if (!brushClear_)
            painter_->fillRect(QRect(left, lineTop, line.width, lineHeight), ToQColor(brushColor_));
        painter_->drawText(QPoint(left, lineTop + metrics.ascent()), line.text);
    }
    painter_->restore();
    return height;
}

void Canvas::alphaBlend(const QRect &dest, const QImage &source, const QRect &srcRect,
                        uint8_t constAlpha, uint8_t alphaFormat)
{
    if (!isValid() || dest.isEmpty() || srcRect.isEmpty() || source.isNull() || constAlpha == 0)
        return;
    QImage drawn = source;
    // The new QImage borrows the source's bytes without owning them, which works because source
    // outlives the draw call.
    if (alphaFormat != kBlendPixelAlpha && source.hasAlphaChannel() &&
        source.format() == QImage::Format_ARGB32_Premultiplied) {
        // The same bytes with the alpha byte ignored.
        drawn = QImage(source.constBits(), source.width(), source.height(), source.bytesPerLine(),
                       QImage::Format_RGB32);
    } else if (alphaFormat != kBlendPixelAlpha && source.hasAlphaChannel()) {
        drawn = source.convertToFormat(QImage::Format_RGB32);
    }
    painter_->save();
    painter_->setOpacity(constAlpha / 255.0);
    // Stretched pixels are repeated rather than mixed, unlike in stretchDraw.
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_->drawImage(QRectF(dest), drawn, QRectF(srcRect));
    painter_->restore();
}

void Canvas::stretchDraw(const QRect &dest, const QImage &source)
{
    if (!isValid() || dest.isEmpty() || source.isNull())
        return;
    painter_->save();
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_->drawImage(QRectF(dest), source, QRectF(source.rect()));
    painter_->restore();
}

void Canvas::gradientFill(const QRect &rect, QRgb from, QRgb to, bool vertical)
{
    if (!isValid() || rect.isEmpty())
        return;
    // Without a picture to write to, the painter draws the gradient. Source mode replaces what is
    // there, alpha included, instead of blending over it.
    if (image_ == nullptr) {
        QLinearGradient gradient(rect.topLeft(), vertical ? rect.bottomLeft() : rect.topRight());
        gradient.setColorAt(0, QColor::fromRgba(from));
        gradient.setColorAt(1, QColor::fromRgba(to));
        painter_->save();
        painter_->setCompositionMode(QPainter::CompositionMode_Source);
        painter_->fillRect(rect, gradient);
        painter_->restore();
        return;
    }
    // Direct writes bypass the painter, so the mapping to picture pixels and the limits of the
    // picture and of the clip's bounding rectangle are worked out here.
    const QTransform &transform = painter_->deviceTransform();
    QRect area = transform.mapRect(rect).intersected(image_->rect());
    if (painter_->hasClipping())
        area = area.intersected(transform.mapRect(painter_->clipBoundingRect()).toAlignedRect());
    if (area.isEmpty())
        return;
    // Steps count from the whole rect, not the clipped area, so a partial repaint gets the same
    // colours in the same places. As the area is not empty, span is at least 1.
    const QRect full = transform.mapRect(rect);
    const int span = vertical ? full.height() : full.width();
    const int c1[4] = {qBlue(from), qGreen(from), qRed(from), qAlpha(from)};
    const int c2[4] = {qBlue(to), qGreen(to), qRed(to), qAlpha(to)};
    const QImage::Format format = image_->format();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uchar *row = image_->scanLine(y);
        for (int x = area.left(); x <= area.right(); ++x) {
            const int step = vertical ? y - full.top() : x - full.left();
            uint8_t v[4];
            // The step ends at span - 1, so the first row or column is exactly "from" and the last
            // stops just short of "to": 0 to 255 over 4 pixels gives 0, 63, 127, 191.
            for (int c = 0; c < 4; ++c)
                v[c] = static_cast<uint8_t>((c1[c] * (span - step) + c2[c] * step) / span);
            if (holdsRawWords(format)) {
                // The channels of v are already in memory order. Nothing is premultiplied, so
                // colours for a premultiplied picture must come that way.
                std::memcpy(row + 4 * x, v, 4);
                // Qt expects the unused byte of RGB32 to be 255.
                if (format == QImage::Format_RGB32)
                    row[4 * x + 3] = 255;
            } else if (format == QImage::Format_BGR888) {
                std::memcpy(row + 3 * x, v, 3);
            } else {
                image_->setPixel(x, y, qRgba(v[2], v[1], v[0], v[3]));
            }
        }
    }
}

void Canvas::excludeClipRect(const QRect &rect)
{
    if (!isValid())
        return;
    QRegion current;
    // QPainter can replace or intersect a clip but not subtract from it, so the remaining region
    // is computed and set as a whole.
    if (painter_->hasClipping()) {
        current = painter_->clipRegion();
    } else {
        // With no clip yet, the base is the whole device in canvas coordinates, which
        // setClipRegion takes: after translate(10, 0) a device 100 wide spans x from -10 to 89.
        const QPaintDevice *device = painter_->device();
        const QRect deviceRect(0, 0, device->width(), device->height());
        // Not the device transform: a child widget's painter is redirected into its window's
        // picture, and that offset is not part of the widget's own coordinates.
        current = QRegion(painter_->combinedTransform().inverted().mapRect(deviceRect));
    }
    painter_->setClipRegion(current.subtracted(QRegion(rect)));
}

void Canvas::intersectClipRect(const QRect &rect)
{
    if (isValid())
        painter_->setClipRect(rect, Qt::IntersectClip);
}

// Covers the painter's state, such as clip and origin. The canvas's own font, colours and brush
// are not part of it and stay as last set after restore(). Calls must pair up.
void Canvas::save()
{
    if (isValid())
        painter_->save();
}

void Canvas::restore()
{
    if (isValid())
        painter_->restore();
}

void Canvas::translate(int dx, int dy)
{
    if (isValid())
        painter_->translate(dx, dy);
}

// Does not check the painter, so callers test isValid() first.
QPoint Canvas::toDevice(int x, int y) const
{
    return painter_->deviceTransform().map(QPoint(x, y));
}

std::optional<TColor> Canvas::pixel(int x, int y) const
{
    if (!isValid() || image_ == nullptr)
        return std::nullopt;
    const QPoint p = toDevice(x, y);
    if (!image_->rect().contains(p))
        return std::nullopt;
    const QImage::Format format = image_->format();
    const uchar *row = image_->constScanLine(p.y());
    if (holdsRawWords(format)) {
        const uchar *px = row + 4 * p.x();
        return RGBColor(px[2], px[1], px[0]);
    }
    if (format == QImage::Format_BGR888) {
        const uchar *px = row + 3 * p.x();
        return RGBColor(px[2], px[1], px[0]);
    }
    // Other formats go through QImage's own decoding, slower but independent of the byte layout.
    const QRgb c = image_->pixel(p);
    return RGBColor(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                    static_cast<uint8_t>(qBlue(c)));
}

void Canvas::setPixel(int x, int y, TColor color)
{
    if (!isValid() || image_ == nullptr)
        return;
    // Tested before the mapping, as clipRegion() is in canvas coordinates like x and y.
    if (painter_->hasClipping() && !painter_->clipRegion().contains(QPoint(x, y)))
        return;
    const QPoint p = toDevice(x, y);
    if (!image_->rect().contains(p))
        return;
    const TColor c = ColorToRGB(color);
    const QImage::Format format = image_->format();
    uchar *row = image_->scanLine(p.y());
    if (holdsRawWords(format)) {
        uchar *px = row + 4 * p.x();
        px[0] = ColorBlue(c);
        px[1] = ColorGreen(c);
        px[2] = ColorRed(c);
        // At full alpha the premultiplied and the plain colour are the same, so one write suits
        // all three 32-bit formats.
        px[3] = 255;
    } else if (format == QImage::Format_BGR888) {
        uchar *px = row + 3 * p.x();
        px[0] = ColorBlue(c);
        px[1] = ColorGreen(c);
        px[2] = ColorRed(c);
    } else {
        image_->setPixel(p, qRgb(ColorRed(c), ColorGreen(c), ColorBlue(c)));
    }
}

void AlphaBlendRect(Canvas &dest, const QRect &destRect, const Bitmap &source, const QRect &srcRect,
                    uint8_t constAlpha, uint8_t alphaFormat)
{
    if (source.pixelFormat() != pf24bit && source.pixelFormat() != pf32bit)
        return;
    // The temporary picture lies over the bitmap's pixels until the call returns, so the bitmap
    // must not be resized by another thread meanwhile.
    dest.alphaBlend(destRect, source.image(), srcRect, constAlpha, alphaFormat);
}
