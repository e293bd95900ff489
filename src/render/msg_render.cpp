/*
 * Sets fonts, measures text, and lays out and paints rich text with links, bold and italic runs
 * and emoji, as well as date chips, popups and the text of an empty view. DrawRichText is the
 * core: it takes tokens from the Lexer one at a time, measures them and wraps or cuts them, and
 * the same walk serves for measuring and for painting. Lexer and Measurer are shared by the
 * renderer's methods, so one text has to be finished before the next begins. Measuring uses the
 * font on the canvas, which must therefore be set first. While it lives, a renderer can also serve
 * as the painter of hint texts.
 */
#include "render/msg_render.h"

#include "controls/hint_text_hook.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/message_ops.h"
#include "foundation/text_utils.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "render/emoji_man.h"
#include "render/grapheme_walk.h"
#include "render/skin_values.h"

#include <algorithm>

TMsgRender *MsgRender = nullptr;

namespace
{

// The renderer that set the hint window's hook.
TMsgRender *HintRenderer = nullptr;

// A plain function, as the hook has no object to call; it passes the work on to the renderer
// registered at the moment.
void HintText(Canvas &canvas, const QRect &rect, const QString &text, uint8_t flags, QRect *outRect)
{
    if (HintRenderer != nullptr)
        HintRenderer->DrawRichText(canvas, rect, text, flags, outRect);
}

// The kinds that put glyphs on the canvas. Spaces just move x forward, and emoji are drawn by
// their own path.
bool IsTextKind(uint8_t kind)
{
    return kind == tkWord || kind == tkOther || kind == tkLink;
}

} // namespace

// The pads are scaled here with the DPI at the time of construction. The renderer built last takes
// over the hint hook.
TMsgRender::TMsgRender() : PadLarge(ScaleByDpi(3)), PadSmall(ScaleByDpi(2))
{
    HintRenderer = this;
    HintTextPainter = &HintText;
}

TMsgRender::~TMsgRender()
{
    // Lets go of the hook only if it still belongs to this object. If A is built, then B, and A is
    // destroyed first, hints go on using B.
    if (HintRenderer == this) {
        HintRenderer = nullptr;
        HintTextPainter = nullptr;
    }
}

void TMsgRender::SetFontSize(int32_t size)
{
    // A size outside 12 to 18 is ignored and the former one stays.
    if (size >= 12 && size <= 18)
        FontSizeValue = size;
}

// The height is given in 96-DPI pixels, so 16 becomes 24 at 144 DPI. The family is kept from the
// canvas font, while underlining is switched off, so a caller that wants it must add it
// afterwards.
void TMsgRender::SetFont(Canvas &canvas, int32_t height96, bool bold, bool italic) const
{
    QFont font = canvas.font();
    // QFont does not accept a pixel size of zero or less.
    font.setPixelSize(std::max(ScaleByDpi(height96), 1));
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(false);
    canvas.setFont(font);
}

QSize TMsgRender::Extent(Canvas &canvas, const QString &text)
{
    // Selected anew on each call, because the canvas font may have changed since the last one.
    Measurer.Select(canvas);
    return Measurer.Extent(text);
}

// Splits a token that is too wide for a line between clusters, so that a letter is never parted
// from its combining marks. The caller's newLine must work on the same x and lineH that are passed
// in, since both sides change them.
void TMsgRender::BreakToken(Canvas &canvas, const QString &token, int32_t minHeight,
                            const TEdgeBox &r, int32_t &x, int32_t &lineH,
                            const std::function<void(int32_t)> &newLine,
                            const std::function<void(const QString &, QSize)> &place)
{
    ForEachCluster(token, [&](const QString &part) {
        QSize cs = Extent(canvas, part);
        cs.setHeight(std::max(cs.height(), minHeight));
        lineH = std::max(lineH, cs.height());
        // At the start of a line the cluster is placed even if it is too wide, as another line
        // would not help it. Otherwise, in a box from 0 to 100, a cluster 8 wide at x = 95 would
        // end at 103 and moves down.
        if (x > r.Left && x + cs.width() > r.Right)
            newLine(cs.height());
        place(part, cs);
        x += cs.width();
        // True keeps the walk going to the next cluster.
        return true;
    });
}

void TMsgRender::ApplyPopupFont(Canvas &canvas) const
{
    SetFont(canvas, 16, false);
    canvas.setFontColor(SkinValue(&TSkinValues::PopupText));
}

void TMsgRender::ApplyDateFont(Canvas &canvas) const
{
    SetFont(canvas, FontSizeValue, true);
    canvas.setFontColor(SkinValue(&TSkinValues::DateChipText));
}

void TMsgRender::ApplyTokenStyle(Canvas &canvas) const
{
    const QFont &current = canvas.font();
    // Skips copying and setting the font when the run already has the right style.
    if (current.bold() == Lexer.Bold && current.italic() == Lexer.Italic && !current.underline())
        return;
    QFont font = current;
    font.setBold(Lexer.Bold);
    font.setItalic(Lexer.Italic);
    font.setUnderline(false);
    canvas.setFont(font);
}

// With rfMeasure nothing is painted, but the tokens take the same path, so the measured size
// matches what is drawn later with the same font, flags and width. With rfSingleLine the text ends
// at the first line break or is cut with an ellipsis.
void TMsgRender::DrawRichText(Canvas &canvas, const QRect &rect, const QString &text, uint8_t flags,
                              QRect *outRect)
{
    const TEdgeBox r = TEdgeBox::Of(rect);
    const bool measure = flags & rfMeasure;
    const bool single = flags & rfSingleLine;
    const bool emoji = flags & rfEmoji;
    if (measure && outRect != nullptr)
        *outRect = QRect(0, 0, 0, 0);
    Lexer.SetText(text);
    Lexer.EmojiEnabled = emoji;

    int32_t x = r.Left;
    int32_t y = r.Top;
    int32_t bottom = r.Bottom;
    int32_t reserve = 0;
    int32_t maxRight = r.Left;
    int32_t lineH = 0;
    const QString ellipsis(QChar(0x2026));
    Measurer.Select(canvas);
    const int32_t textH = Measurer.Height();
    if (single) {
        // In a box 40 high, text 16 high starts at 20 - 8 = 12.
        if (flags & rfCenterV)
            y = r.Top + r.Height() / 2 - textH / 2;
        bottom = y + textH;
        // Room kept free at the right edge, so that the ellipsis still fits once a later token
        // does not.
        reserve = Measurer.Width(ellipsis);
    }
    const bool textHeightEmoji = emoji && (flags & rfEmojiTextHeight);
    QSize emojiBox(textH, textH);
    if (!textHeightEmoji)
        emojiBox = EmojiMan ? EmojiMan->GetEmojiSize(0, false) : QSize(0, 0);
    auto drawEmoji = [&](int32_t ex, int32_t ey) {
        if (!measure && EmojiMan)
            EmojiMan->DrawEmoji(
                canvas, QRect(ex, ey, std::max(r.Right - ex, 0), std::max(bottom - ey, 0)),
                Lexer.Emoji, 0, false, textHeightEmoji ? &emojiBox : nullptr, false, 255);
    };
    auto newLine = [&](int32_t cy) {
        // The widest line so far must be noted before x goes back to the left edge.
        maxRight = std::max(maxRight, x);
        x = r.Left;
        y += lineH;
        lineH = cy;
    };

    Lexer.Next();
    while (Lexer.Kind != tkEnd) {
        const uint8_t kind = Lexer.Kind;
        if (single && kind == tkLineBreak)
            break;
        // Comes before measuring, as bold and italic change the width.
        ApplyTokenStyle(canvas);
        QString token;
        QSize size = emojiBox;
        if (kind == tkEmoji) {
            // Nothing follows this emoji, so it may use the room kept for the ellipsis.
            if (single && Lexer.AtEnd())
                reserve = 0;
        } else {
            token = Lexer.TokenText();
            size = Extent(canvas, token);
            if (emoji)
                size.setHeight(std::max(size.height(), emojiBox.height()));
        }
        // Line breaks count as well, so a line with nothing else on it still takes up height.
        lineH = std::max(lineH, size.height());
        bool broken = false;
        if (x + size.width() + reserve > r.Right || kind == tkLineBreak) {
            if (single) {
                // The cut: what still fits with room for the ellipsis, then the ellipsis.
                auto fits = [&](int32_t cx) { return x + cx + reserve <= r.Right; };
                auto cut = [&]() {
                    if (!measure) {
                        // In regular style even inside a bold or italic run.
                        QFont regular = canvas.font();
                        regular.setBold(false);
                        regular.setItalic(false);
                        canvas.setFont(regular);
                        canvas.textOut(x, y, ellipsis);
                    }
                    x += reserve;
                };
                if (kind == tkEmoji) {
                    if (fits(size.width())) {
                        drawEmoji(x, y);
                        x += size.width();
                    } else {
                        cut();
                    }
                    break;
                }
                // Takes clusters as long as they and the ellipsis both fit; the first that does
                // not triggers the cut and ends the walk by returning false.
                ForEachCluster(token, [&](const QString &part) {
                    QSize cs = Extent(canvas, part);
                    if (emoji)
                        cs.setHeight(std::max(cs.height(), emojiBox.height()));
                    lineH = std::max(lineH, cs.height());
                    if (!fits(cs.width())) {
                        cut();
                        return false;
                    }
                    if (!measure && IsTextKind(kind))
                        canvas.textOut(x, y, part);
                    x += cs.width();
                    return true;
                });
                break;
            }
            // A token moves down whole if it would fit on a line of its own. With a box from 0 to
            // 100 and x = 60, a word 50 wide goes to the next line, while one 150 wide is split,
            // starting right at 60.
            if ((x > r.Left && r.Left + size.width() < r.Right) || kind == tkLineBreak) {
                newLine(size.height());
                // The space at which a line wraps is dropped, or the new line would start
                // indented.
                if (kind == tkSpace) {
                    Lexer.Next();
                    continue;
                }
            } else {
                // Spaces and emoji cannot be split and are placed as they are.
                broken = IsTextKind(kind);
            }
        }
        if (broken) {
            BreakToken(canvas, token, emoji ? emojiBox.height() : 0, r, x, lineH, newLine,
                       [&](const QString &part, QSize) {
                           if (!measure)
                               canvas.textOut(x, y, part);
                       });
        } else {
            if (!measure && IsTextKind(kind))
                canvas.textOut(x, y, token);
            else if (kind == tkEmoji)
                drawEmoji(x, y);
            if (kind != tkLineBreak)
                x += size.width();
        }
        Lexer.Next();
    }
    // Closes the last line. After a final line break x is back at the left edge, so no empty line
    // is added to the height.
    if (x > r.Left) {
        maxRight = std::max(maxRight, x);
        y += lineH;
    }
    if (measure && outRect != nullptr)
        *outRect = QRect(r.Left, r.Top, maxRight - r.Left, y - r.Top);
}

// On entry rect is the area, on return the chip centred in it. With an area 400 wide, a text of 60
// and insets of 10, the chip is 80 wide and starts at 160. The date font must already be on the
// canvas.
void TMsgRender::LayoutDateChip(QString &text, Canvas &canvas, TDateTime day, QRect &rect)
{
    text = FormatMsgDate(day, true);
    const QSize extent = Extent(canvas, text);
    const int32_t w = extent.width() + 2 * ScaledMetric(&TSkinValues::DateChipHInset);
    const int32_t h = extent.height() + 2 * ScaledMetric(&TSkinValues::DateChipVInset);
    rect = QRect(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h);
}

// Expects the font used in LayoutDateChip: the text starts at the insets and is not fitted to the
// chip again.
void TMsgRender::DrawDateChip(Canvas &canvas, const QRect &rect, const QString &text,
                              bool alpha) const
{
    const int32_t hInset = ScaledMetric(&TSkinValues::DateChipHInset);
    const int32_t vInset = ScaledMetric(&TSkinValues::DateChipVInset);
    DrawFrame(canvas, rect, &TSkinElements::DateChip, hInset, vInset);
    canvas.setBrushClear();
    if (alpha) {
        if (MirnSkin != nullptr)
            MirnSkin->DrawAlphaText(canvas, rect.adjusted(hInset, vInset, -hInset, -vInset), text,
                                    DT_NOPREFIX | DT_NOCLIP);
    } else {
        canvas.textOut(rect.x() + hInset, rect.y() + vInset, text);
    }
}

void TMsgRender::MeasurePopupText(Canvas &canvas, const QString &text, QRect &rect) const
{
    const int32_t hInset = ScaledMetric(&TSkinValues::PopupHInset);
    const int32_t vInset = ScaledMetric(&TSkinValues::PopupVInset);
    // The width to wrap at is 356 scaled pixels less the insets; the height starts at zero and
    // DT_CALCRECT fills it in.
    rect = QRect(0, 0, ScaleByDpi(356) - 2 * hInset, 0);
    canvas.drawText(text, rect, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_NOCLIP);
    // Adds the insets that DrawPopupText takes off again. This moves the corner to negative
    // coordinates, so it is set back to 0, 0 and the caller decides the final place.
    rect.adjust(-hInset, -vInset, hInset, vInset);
    rect.moveTopLeft(QPoint(0, 0));
}

void TMsgRender::DrawPopupText(Canvas &canvas, const QRect &rect, const QString &text) const
{
    const int32_t hInset = ScaledMetric(&TSkinValues::PopupHInset);
    const int32_t vInset = ScaledMetric(&TSkinValues::PopupVInset);
    DrawFrame(canvas, rect, &TSkinElements::PopupBubble, hInset, vInset);
    canvas.setBrushClear();
    // The text sits two scaled pixels above the exact inset box. Font and colour are taken from
    // the canvas, as nothing here sets them.
    const QRect box = rect.adjusted(hInset, vInset, -hInset, -vInset).translated(0, -ScaleByDpi(2));
    if (MirnSkin != nullptr)
        MirnSkin->DrawAlphaText(canvas, box, text,
                                DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_NOCLIP);
}

void TMsgRender::DrawEmptyText(Canvas &canvas, const QRect &rect, const QString &text)
{
    canvas.setBrushClear();
    // Must precede Extent, because the bubble is sized from this font.
    SetFont(canvas, FontSizeValue + 2, false);
    canvas.setFontColor(SkinValue(&TSkinValues::ServiceText));
    const int32_t hInset = ScaledMetric(&TSkinValues::ServiceHInset);
    const int32_t vInset = ScaledMetric(&TSkinValues::ServiceVInset);
    const QSize extent = Extent(canvas, text);
    const int32_t w = extent.width() + 2 * hInset;
    const int32_t h = extent.height() + 2 * vInset;
    // The bubble follows the text and is not limited to rect, so a text wider than rect sticks out
    // evenly on both sides.
    QRect box(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h);
    DrawFrame(canvas, box, &TSkinElements::ServiceBubble, hInset, vInset);
    canvas.drawText(text, box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}
