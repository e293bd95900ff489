/*
 * Measures and paints the rows of the list, and what lies over and under them: the floating date
 * chip, the button that leads to the bottom, and the background. Measuring a message stores its
 * content width in the row, and the layout used for painting builds the bubble from that width.
 * The chip's state is worked out from the top row, while its bitmap and the button's are made when
 * the overlays are painted. A background file is decoded on a worker, handed back through a queued
 * call, scaled to the view and cached, and the strip under the scroll bar is painted from the same
 * cache.
 */
#include "conversation/message_view.h"

#include "controls/own_scroll_bar.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "foundation/message_ops.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "render/avatars.h"
#include "foundation/work_record.h"
#include "store/velto_opts.h"

#include <QDir>

#include <mutex>

namespace
{

// Takes a pointer to the option's member, so one null check serves them all; until the options
// exist, each reads as off.
bool OptOn(TOptsBoolean TOptsAll::*field)
{
    return VeltoOpts != nullptr && (VeltoOpts->Opts.*field).Value;
}

TColor SkinColor(TColor TSkinValues::*field, TColor fallback)
{
    return MirnSkin != nullptr ? MirnSkin->*field : fallback;
}

// A rectangle tinted with one colour at a constant alpha.
void TintRect(Canvas &canvas, const QRect &rect, TColor color, uint8_t alpha)
{
    if (rect.isEmpty())
        return;
    // One pixel is enough, since the blend stretches it over the whole rectangle.
    QImage tint(1, 1, QImage::Format_ARGB32_Premultiplied);
    tint.fill(ToQColor(color));
    canvas.alphaBlend(rect, tint, QRect(0, 0, 1, 1), alpha, kBlendConstAlpha);
}

} // namespace

// Zero without a scroll bar of the list's own, and the sums below that add or subtract it then
// change nothing.
int32_t TViewerHelper::BarWidth() const
{
    return List_->OwnScrollWnd() != nullptr ? List_->OwnScrollWnd()->BarThickness : 0;
}

QRect TViewerHelper::WideClientRect() const
{
    return List_->ClientRect().adjusted(0, 0, BarWidth(), 0);
}

// ---- measuring ----

void TViewerHelper::MeasureRow(Canvas &canvas, TVirtualNode *node, int32_t &height)
{
    TViewerNodeRec *rec = Rec(node);
    if (rec == nullptr || rec->Kind == 0) {
        // The row has no kind yet, so its height can't be known. Clearing the mark lets the list
        // ask again later instead of keeping a wrong height.
        node->States &= ~uint32_t(vsHeightMeasured);
        return;
    }
    if (MsgRender == nullptr) {
        height = 0;
        return;
    }
    switch (rec->Kind) {
    case kRowLoadMore:
    case kRowDate:
        height = MsgRender->GetRowHeight(rec->Kind, false);
        return;
    case kRowMessage: {
        if (rec->Msg == nullptr) {
            height = 0;
            return;
        }
        const bool service = rec->Msg->Flags & kMsgHasAction;
        const int32_t cw = List_->ClientWidth();
        // Free bubbles get half the view plus 180 scaled pixels, but not more than the view. At a
        // scale of 1, a view of 600 gives 480, while one of 300 gives 300 and not 330.
        const int32_t w = (OptOn(&TOptsAll::FixedBubbles) || service)
                              ? cw
                              : std::min(cw, cw / 2 + ScaleByDpi(180));
        QRect area;
        MsgRender->GetBubbleArea(area,
                                 QRect(0, 0, w, MsgRender->GetRowHeight(kRowMessage, service)),
                                 BarWidth(), service, nullptr, false);
        QRect content;
        MsgRender->MeasureMessage(content, canvas, area, rec->Row());
        height = content.height();
        // GetRowLayout depends on this value; until a row is measured it is 0 and a free bubble
        // has no width.
        rec->ContentWidth = content.width();
        return;
    }
    default:
        height = 0;
    }
}

void TViewerHelper::GetRowLayout(const QRect &rowRect, TVirtualNode *row, QRect &bubble,
                                 QRect &avatar) const
{
    bubble = avatar = QRect();
    TViewerNodeRec *rec = Rec(row);
    if (rec == nullptr || rec->Msg == nullptr || MsgRender == nullptr)
        return;
    const uint32_t flags = rec->Msg->Flags;
    const bool service = flags & kMsgHasAction;
    const bool fixed = OptOn(&TOptsAll::FixedBubbles);
    QRect a;
    MsgRender->GetBubbleArea(a, rowRect, BarWidth(), service, &avatar, flags & kMsgOutgoing);
    if (!(flags & kMsgOutgoing)) {
        // An incoming bubble keeps its left edge and ends where its content ends. QRect's right
        // edge is inclusive, hence the - 1: left 50 and width 200 give a right edge of 249. A
        // fixed bubble may grow past its area but doesn't shrink below it.
        const int32_t right = a.left() + rec->ContentWidth;
        a.setRight(fixed ? std::max(a.right(), right - 1) : right - 1);
    } else {
        // An outgoing bubble keeps its right edge instead: right 549 and width 200 give a left
        // edge of 350.
        const int32_t left = a.right() + 1 - rec->ContentWidth;
        a.setLeft(fixed ? std::min(a.left(), left) : left);
    }
    a.setTop(rowRect.top());
    a.setBottom(rowRect.bottom());
    // Service text is centred over the row and the bar strip together. With a row of 600, a bar of
    // 10 and a bubble of 200, it starts 205 from the row's left edge.
    if (service && !fixed) {
        const QRect wide = rowRect.adjusted(0, 0, BarWidth(), 0);
        a.moveLeft(wide.left() + (wide.width() - a.width()) / 2);
    }
    bubble = a;
}

// ---- painting ----

void TViewerHelper::DrawNode(const TVTPaintInfo &info)
{
    Canvas &canvas = *info.Canvas;
    TViewerNodeRec *rec = Rec(info.Node);
    if (rec == nullptr)
        return;
    // The canvas may still carry a style from earlier drawing, so a row starts from a plain font;
    // the font is set again only when something has to change.
    QFont f = canvas.font();
    if (f.bold() || f.italic() || f.underline() || f.strikeOut()) {
        f.setBold(false);
        f.setItalic(false);
        f.setUnderline(false);
        f.setStrikeOut(false);
        canvas.setFont(f);
    }
    const QRect cell = info.CellRect;
    switch (rec->Kind) {
    case kRowLoadMore:
        if (MirnSkin != nullptr)
            MirnSkin->DrawSkinStripCell(canvas, cell, &MirnSkin->Spinner, SpinnerFrame, BarWidth());
        break;
    case kRowMessage:
        DrawMessageRow(info.Node, canvas, cell, nullptr);
        break;
    case kRowDate: {
        // While the chip stands for this row, the row keeps its height but draws nothing, or the
        // date would show twice.
        if (rec->HiddenUnderChip || MsgRender == nullptr)
            return;
        QRect r = cell.adjusted(0, 0, BarWidth(), 0);
        QString text;
        MsgRender->ApplyDateFont(canvas);
        MsgRender->LayoutDateChip(text, canvas, rec->Day, r);
        MsgRender->DrawDateChip(canvas, r, text, false);
        break;
    }
    default:
        break;
    }
    if (rec->Flash > 0)
        TintRect(canvas, cell.adjusted(BarWidth(), 0, 0, 0),
                 SkinColor(&TSkinValues::MsgFlash, clHighlight), rec->Flash);
}

// With a request the call serves text selection: the avatar and the selection tint are left out,
// and the request goes on to the renderer together with the same layout as in painting.
void TViewerHelper::DrawMessageRow(TVirtualNode *row, Canvas &canvas, const QRect &rowRect,
                                   TTextSelection *request)
{
    TViewerNodeRec *rec = Rec(row);
    if (rec == nullptr || rec->Msg == nullptr || MsgRender == nullptr)
        return;
    QRect bubble, avatar;
    GetRowLayout(rowRect, row, bubble, avatar);
    const bool service = rec->Msg->Flags & kMsgHasAction;
    if (!service && OptOn(&TOptsAll::MsgAvatars) && VeltoAvatars != nullptr && request == nullptr) {
        const TAvatarSlot *slot = rec->Avatar;
        if (slot == nullptr)
            slot = IsGroupPeer(rec->Msg->UserId)
                       ? VeltoAvatars->GetChatPlaceholder(rec->Msg->UserId)
                       : VeltoAvatars->UserPlaceholder();
        VeltoAvatars->DrawAvatar(canvas, avatar, slot, 1, 255);
    }
    // Only the row under the mouse gets the real point; the others get (-1, -1), so that they
    // don't react to it.
    const QPoint hover = row == HoverRow ? HoverPoint : QPoint(-1, -1);
    MsgRender->DrawMessage(canvas, bubble, rec->Row(), hover, request);
    if (rec->Selected && !service && request == nullptr)
        TintRect(canvas, rowRect.adjusted(BarWidth(), 0, 0, 0),
                 SkinColor(&TSkinValues::MsgSelection, clHighlight), 30);
}

void TViewerHelper::FlashRow(TVirtualNode *row)
{
    if (Rec(row) == nullptr)
        return;
    // Flash is used directly as the alpha of the tint. FlashTick takes 5 off at a time, so 160
    // fades out in 32 ticks.
    Rec(row)->Flash = 160;
    List_->InvalidateNode(row);
    if (MultiTimers != nullptr && !MultiTimers->IsEnabled(FlashTimer))
        MultiTimers->Enable(FlashTimer, true);
}

void TViewerHelper::FlashTick()
{
    // The timer rests while the rows are walked and starts again only if some row still has a
    // flash left.
    if (MultiTimers != nullptr)
        MultiTimers->Enable(FlashTimer, false);
    bool more = false;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        TViewerNodeRec *rec = Rec(n);
        if (rec->Flash == 0)
            continue;
        // The value is unsigned, so anything up to 5 goes straight to 0 instead of wrapping round.
        rec->Flash = rec->Flash > 5 ? uint8_t(rec->Flash - 5) : 0;
        List_->InvalidateNode(n);
        more = more || rec->Flash > 0;
    }
    if (more && MultiTimers != nullptr)
        MultiTimers->Enable(FlashTimer, true);
}

void TViewerHelper::PaintEmpty(Canvas &canvas)
{
    // While the first load is pending, an empty list doesn't yet mean an empty conversation, so
    // the text waits.
    if (List_->TotalCount() != 0 || OpenPeer() == 0 || FirstLoadPending || MsgRender == nullptr)
        return;
    MsgRender->DrawEmptyText(canvas, WideClientRect(), LangText(245));
}

// ---- floating date chip and the button ----

void TViewerHelper::RecalcFloatingDate()
{
    // The top row decides. A date row that is partly scrolled out goes blank and the chip takes
    // its place; one in full view draws itself and the chip hides. Over a message the chip shows
    // that message's day, unless the next row is a date row coming close. Over a loading row there
    // is no chip.
    if (!OptOn(&TOptsAll::FloatingDate) || MsgRender == nullptr)
        return;
    TVirtualNode *top = List_->GetNodeAt(0, 0);
    if (top == nullptr)
        return;
    // Another row has reached the top, so the date row blanked earlier must draw its date again.
    if (HiddenDateRow != top)
        ShowHiddenDateRow();
    TViewerNodeRec *rec = Rec(top);
    if (rec->Kind == kRowDate) {
        if (!List_->IsNodeVisible(top, true)) {
            if (!rec->HiddenUnderChip) {
                rec->HiddenUnderChip = true;
                HiddenDateRow = top;
                List_->InvalidateNode(top);
            }
            ShowDateChip(rec->Day);
            return;
        }
        if (rec->HiddenUnderChip) {
            rec->HiddenUnderChip = false;
            HiddenDateRow = nullptr;
            List_->InvalidateNode(top);
        }
        HideDateChip();
        return;
    }
    if (IsMessageRow(top)) {
        const TDateTime day = DayOf(rec->Msg->Date);
        TVirtualNode *next = List_->GetNext(top);
        // The last row stands in for its own successor; being a message, it can't push the chip
        // away.
        if (next == nullptr)
            next = top;
        const int32_t chipH =
            ChipBitmap.isNull() ? MsgRender->GetRowHeight(kRowDate, false) : ChipBitmap.height();
        // The next day's date row hides the chip before the two overlap. With a chip 24 high at a
        // scale of 1, the band covers 32 pixels: a date row starting at 30 hides the chip, one at
        // 40 doesn't.
        const QRect band(0, 0, List_->ClientWidth(), chipH + ScaleByDpi(8));
        if (Rec(next)->Kind != kRowDate || !List_->GetDisplayRect(next).intersects(band)) {
            ShowDateChip(day);
            return;
        }
    }
    HideDateChip();
}

void TViewerHelper::ShowHiddenDateRow()
{
    if (HiddenDateRow == nullptr)
        return;
    TViewerNodeRec *rec = Rec(HiddenDateRow);
    if (rec->Kind == kRowDate && rec->HiddenUnderChip) {
        rec->HiddenUnderChip = false;
        List_->InvalidateNode(HiddenDateRow);
    }
    HiddenDateRow = nullptr;
}

void TViewerHelper::ShowDateChip(TDateTime day)
{
    if (ChipShown_ && ChipDay_ == day)
        return;
    ChipShown_ = true;
    ChipDay_ = day;
    List_->Invalidate();
}

void TViewerHelper::HideDateChip()
{
    if (!ChipShown_)
        return;
    ChipShown_ = false;
    List_->Invalidate();
}

void TViewerHelper::UpdateFloatingDate()
{
    if (OptOn(&TOptsAll::FloatingDate)) {
        RecalcFloatingDate();
        return;
    }
    // Without the chip the day's row must draw its date again.
    ShowHiddenDateRow();
    HideDateChip();
}

void TViewerHelper::BuildDateChip()
{
    if (MsgRender == nullptr)
        return;
    bool rendered = false;
    // ChipRenderedDay is the key of the cached bitmap. ApplyTextSize sets it to 0 to have the chip
    // drawn anew for the same day.
    if (ChipDay_ != ChipRenderedDay) {
        ChipRenderedDay = ChipDay_;
        // The chip's size is known only after its text is laid out, so a one-pixel canvas serves
        // for measuring and the real bitmap is made to fit.
        QImage measure(1, 1, QImage::Format_ARGB32_Premultiplied);
        QString text;
        QRect chip;
        {
            Canvas canvas(measure);
            MsgRender->ApplyDateFont(canvas);
            MsgRender->LayoutDateChip(text, canvas, ChipDay_, chip);
        }
        chip.moveTo(0, 0);
        ChipBitmap =
            QImage(chip.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        ChipBitmap.fill(Qt::transparent);
        Canvas canvas(ChipBitmap);
        MsgRender->ApplyDateFont(canvas);
        MsgRender->DrawDateChip(canvas, chip, text, true);
        rendered = true;
    }
    const QRect r = WideClientRect();
    // The position changes only with a new bitmap or a new size of the view.
    if (!rendered && r == ChipClientRect)
        return;
    ChipClientRect = r;
    ChipRect =
        QRect(r.left() + r.width() / 2 - ChipBitmap.width() / 2,
              r.top() + MsgRender->GetRowHeight(kRowDate, false) / 2 - ChipBitmap.height() / 2,
              ChipBitmap.width(), ChipBitmap.height());
}

void TViewerHelper::BuildBottomButton()
{
    if (BtnRect.isEmpty() && MirnSkin != nullptr) {
        const QRect element = MirnSkin->GetSkinRect(&MirnSkin->ScrollDownButton);
        if (!element.isEmpty()) {
            BtnBitmap = QImage(element.size(), QImage::Format_ARGB32_Premultiplied);
            BtnBitmap.fill(Qt::transparent);
            Canvas canvas(BtnBitmap);
            MirnSkin->DrawSkinElement(canvas, QRect(QPoint(0, 0), element.size()),
                                      &MirnSkin->ScrollDownButton, 255);
        }
    }
    if (BtnBitmap.isNull())
        return;
    const QRect r = WideClientRect();
    if (r == BtnClientRect && !BtnRect.isEmpty())
        return;
    BtnClientRect = r;
    // QRect's bottom is inclusive, hence the + 1. In a view 500 high with a bar of 10 and a button
    // of 40, the button starts at 450 and leaves a gap as wide as the bar below it.
    BtnRect = QRect(r.left() + (r.width() - BtnBitmap.width()) / 2,
                    r.bottom() + 1 - BarWidth() - BtnBitmap.height(), BtnBitmap.width(),
                    BtnBitmap.height());
}

void TViewerHelper::PaintOverlays(Canvas &canvas, const QRect &area)
{
    if (OptOn(&TOptsAll::FloatingDate) && ChipShown_ && ChipDay_ != 0) {
        BuildDateChip();
        // Only the part of the chip inside the area being painted is drawn, and shifting it back
        // by the chip's corner finds the matching part of the bitmap: with the chip at 255, a part
        // starting at 275 is read from 20.
        const QRect part = area.intersected(ChipRect);
        if (!part.isEmpty())
            canvas.alphaBlend(part, ChipBitmap, part.translated(-ChipRect.topLeft()), 255,
                              kBlendPixelAlpha);
    }
    if (List_->IsAtBottom()) {
        BtnVisible = false;
        return;
    }
    BuildBottomButton();
    if (BtnBitmap.isNull())
        return;
    BtnVisible = true;
    const QRect part = area.intersected(BtnRect);
    if (part.isEmpty())
        return;
    if (BtnHover) {
        BtnAlpha = 255;
    } else {
        // The button grows more solid the further the bottom is: a third of the pixels hidden
        // below, held between 55 and 200. With a range of 3000, an offset of -2000 and a height of
        // 700, 300 pixels are hidden and the alpha is 100.
        const int64_t d =
            (List_->RangeY() - (std::abs(int64_t(List_->OffsetY())) + List_->ClientHeight())) / 3;
        BtnAlpha = uint8_t(std::clamp<int64_t>(d, 55, 200));
    }
    canvas.alphaBlend(part, BtnBitmap, part.translated(-BtnRect.topLeft()), BtnAlpha,
                      kBlendPixelAlpha);
}

// ---- background ----

void TViewerHelper::BackgroundChanged(uint8_t loaded)
{
    // The new number makes a read still under way out of date. Zero in loaded asks for the file to
    // be read; any other value means the picture is already in the options and only has to be
    // scaled.
    ++BgGeneration;
    BgWanted = loaded == 0;
    if (loaded != 0)
        BgDirty = true;
    else if (List_->isVisible())
        LoadBackgroundApart();
    ShowBackground();
}

void TViewerHelper::LoadBackgroundApart()
{
    // One read at a time: a request made meanwhile is served when it ends.
    if (!BgWanted || BgThread.joinable() || VeltoOpts == nullptr)
        return;
    // Cleared before the worker starts, so that a request arriving during the read sets it again
    // and isn't lost.
    BgWanted = false;
    const QString path = QDir(GetBackgroundsDir()).filePath(VeltoOpts->Opts.Background.Value);
    // The number and the path are copied here, so the worker needs neither the options nor the
    // current generation.
    const uint32_t generation = BgGeneration;
    QObject *receiver = BgWatcher.get();
    BgThread = std::thread([this, path, generation, receiver] {
        {
            std::lock_guard lock(VeltoWork.ImageLock);
            BgDecoded = ReadBackgroundFile(path);
        }
        // A queued call runs in the receiver's thread, so the list and the options are not touched
        // from the worker.
        QMetaObject::invokeMethod(
            receiver, [this, generation] { BackgroundDecoded(generation); },
            Qt::QueuedConnection);
    });
}

void TViewerHelper::BackgroundDecoded(uint32_t generation)
{
    // Joining comes first: it makes BgDecoded ready to be read here and leaves BgThread free,
    // without which LoadBackgroundApart would refuse the next read.
    BgThread.join();
    std::unique_ptr<Bitmap> picture = std::move(BgDecoded);
    // A picture that fails to decode leaves the previous one as it was.
    if (generation == BgGeneration && picture && VeltoOpts != nullptr) {
        VeltoOpts->BgBitmap = std::move(picture);
        BgDirty = true;
        ShowBackground();
    }
    if (List_->isVisible())
        LoadBackgroundApart();
}

void TViewerHelper::ShowBackground()
{
    // A picture handed over ready (the settings window's choice) needs the list to draw a
    // background as much as one read from the file: without one loaded at start it had none.
    if (VeltoOpts != nullptr && VeltoOpts->BgBitmap && !VeltoOpts->BgBitmap->empty() &&
        List_->Background.isNull()) {
        // The black pixel is there only to make Background non-null; SupplyBackground prepares the
        // picture at the view's size.
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::black);
        List_->Background = dot;
    }
    if (List_->isVisible()) {
        List_->Invalidate();
        List_->RedrawNonClient();
    }
}

void TViewerHelper::SupplyBackground(QImage &picture)
{
    if (VeltoOpts == nullptr || !VeltoOpts->BgBitmap || VeltoOpts->BgBitmap->empty())
        return;
    const QRect r = WideClientRect();
    // Scaling is costly, so it is repeated only for a new picture or a new size.
    if (!BgDirty && picture.size() == r.size() && BgCache.size() == r.size())
        return;
    BgDirty = false;
    const QImage source = VeltoOpts->BgBitmap->image();
    BgCache = QImage(r.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    BgCache.fill(Qt::black);
    // The picture covers the whole view and keeps its proportions; what sticks out on the right or
    // at the bottom is cut off. A 1600 by 900 source in a view of 610 by 800 would be only 343
    // high at full width, so it is drawn 1422 by 800.
    const double ratio = double(source.width()) / source.height();
    int32_t w = r.width();
    int32_t h = int32_t(w / ratio);
    if (h < r.height()) {
        h = r.height();
        w = int32_t(h * ratio);
    }
    {
        Canvas canvas(BgCache);
        canvas.stretchDraw(QRect(0, 0, w, h), source);
    }
    picture = BgCache;
}

void TViewerHelper::PaintUnderBar(Canvas &canvas, const QRect &barRect, uint8_t alpha)
{
    if (VeltoOpts == nullptr || !VeltoOpts->BgBitmap || VeltoOpts->BgBitmap->empty() ||
        BgCache.isNull())
        return;
    // The right end of the cached picture continues under the bar: with a cache 610 wide and a bar
    // of 10, it is read from 600. It is copied opaquely, and the track colour then goes over it at
    // the given alpha.
    const QRect source(BgCache.width() - BarWidth(), 0, barRect.width(), barRect.height());
    canvas.alphaBlend(barRect, BgCache, source, 255, kBlendConstAlpha);
    if (alpha > 0)
        TintRect(canvas, barRect,
                 MirnSkin != nullptr ? MirnSkin->ScrollLook.TrackHotColor : clBtnFace, alpha);
}

// ---- options and skin ----

void TViewerHelper::ApplyTextSize()
{
    ChipRenderedDay = 0;
    if (VeltoOpts == nullptr || MsgRender == nullptr)
        return;
    static constexpr int32_t kSizes[] = {12, 14, 16, 18};
    const int32_t v = VeltoOpts->Opts.TextSize.Value;
    // A value outside 0 to 3 leaves the renderer's font size as it is.
    if (v >= 0 && v <= 3)
        MsgRender->SetFontSize(kSizes[v]);
}

void TViewerHelper::ApplyViewOptions()
{
    ApplyTextSize();
    // Asked before the rows are made anew, since their heights may change and the old offset would
    // no longer be the bottom. The text size is already set by then, so the rows are measured with
    // it.
    const bool atBottom = List_->IsAtBottom();
    List_->BeginUpdate();
    List_->ReinitAll();
    List_->EndUpdate();
    if (atBottom)
        List_->ScrollToBottom();
}

void TViewerHelper::ApplySkin()
{
    if (MirnSkin != nullptr) {
        List_->Color = MirnSkin->ViewerBackground;
        if (List_->OwnScrollWnd() != nullptr) {
            List_->OwnScrollWnd()->Look.TrackColor = MirnSkin->ViewerBackground;
            // Both track colours match the view's own background, so the strip doesn't stand out,
            // hovered or not.
            List_->OwnScrollWnd()->Look.TrackHotColor = MirnSkin->ViewerBackground;
        }
    }
    // Needed for more than the font: it also drops the chip's bitmap, which was drawn with the
    // former skin.
    ApplyTextSize();
}
