// Composing the photo window's picture: frame, photo, spinner or failure text, info bar and
// buttons, all into the window's surface.
#include "client/exchanger.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "conversation/photo_window.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/picture_files.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"

#include <algorithm>

namespace
{

constexpr uint16_t kTextNoPicture = 381;
const QString kFontFace = QStringLiteral("Tahoma");
// DT_NOPREFIX keeps an ampersand in a conversation's name from being taken as an underline mark,
// and DT_END_ELLIPSIS shortens a name too long for its rectangle.
constexpr uint32_t kLineFormat = DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS;

// A layer of one colour at the given opacity over Rect.
void FillLayer(Canvas &canvas, const QRect &rect, TColor color, uint8_t alpha)
{
    // An empty rectangle would mean a layer bitmap without pixels, so nothing is drawn for it.
    if (rect.isEmpty())
        return;
    Bitmap layer(rect.width(), rect.height(), pf32bit);
    {
        Canvas layerCanvas(layer);
        layerCanvas.fillRect(QRect(QPoint(0, 0), rect.size()), color);
    }
    // The opacity goes into the layer's own pixels, so the blend below keeps its overall factor at
    // 255; lowering both would apply it twice.
    SetRectAlpha(layer, QRect(QPoint(0, 0), rect.size()), false, 0, alpha);
    AlphaBlendRect(canvas, rect, layer, QRect(QPoint(0, 0), rect.size()), 255, kBlendPixelAlpha);
}

// The element at its own size in the middle of Area.
void DrawCentred(Canvas &canvas, const QRect &area, const TSkinRect *element, uint8_t alpha)
{
    // An element without an area in the skin is skipped, so callers need not test for it.
    const QRect own = MirnSkin->GetSkinRect(element);
    if (!own.isEmpty())
        MirnSkin->DrawSkinElement(canvas, CenteredIn(area, own.size()), element, alpha);
}

} // namespace

// Picks the bitmap to blend: Photo itself when no scaling is needed, else a copy resized on the
// first request and kept. The copy is recognised by its size alone, so whoever replaces Photo must
// also drop Scaled; otherwise a new picture with the same fitted size would show the old pixels.
// The result refers to a member and is valid only until that member changes.
const Bitmap &TfrmPhoto::DisplayPicture(QSize fitted)
{
    if (fitted == QSize(Photo.width(), Photo.height()))
        return Photo;
    if (fitted != QSize(Scaled.width(), Scaled.height())) {
        Scaled.assign(Photo);
        ResizeBitmap(Scaled, fitted.width(), fitted.height());
    }
    return Scaled;
}

// Builds the picture from the bottom up: skin frame, photo or failure text, spinner, then the
// controls. Each layer is blended over the ones before it, so the order of the blocks is the
// stacking order.
void TfrmPhoto::Render()
{
    const QSize client = size();
    Surface.setFormatAndSize(pf32bit, client.width(), client.height());
    // Later layers are blended on, so anything left from the previous composition would show
    // through. Without a skin the window keeps this cleared surface.
    std::fill(Surface.bits(), Surface.bits() + Surface.byteCount(), uint8_t(0));
    if (MirnSkin == nullptr || Surface.empty())
        return;
    const QRect all(QPoint(0, 0), client);
    const TPhotoFrame frame = Frame();
    const bool maxed = IsMaximized();
    Canvas canvas(Surface);
    MirnSkin->DrawSkinFrame(canvas, all, &MirnSkin->PhotoCaptionPanel, frame.MX, frame.MY, 255);

    if (!Photo.empty()) {
        const QSize fitted = GetFittedSize();
        const Bitmap &picture = DisplayPicture(fitted);
        AlphaBlendRect(canvas, CenteredIn(all, fitted), picture,
                       QRect(0, 0, picture.width(), picture.height()), 255, kBlendPixelAlpha);
    } else if (!Loading) {
        // Neither a picture nor a load in progress means that the load has ended without a result,
        // so text takes the photo's place.
        canvas.setFont(kFontFace, ScaleByDpi(16));
        canvas.setFontColor(MirnSkin->PhotoCaption);
        MirnSkin->DrawAlphaText(canvas, all, LangText(kTextNoPicture),
                                DT_CENTER | DT_VCENTER | kLineFormat);
    }

    // The spinner shows only once the first 250 ms have passed without the picture.
    if (Loading && MultiTimers && MultiTimers->GetInterval(SpinnerTimer) == 70) {
        // A picture can still be on show while loading; the faint disc then sets the spinner off
        // from it.
        if (!Photo.empty())
            DrawCentred(canvas, all, &MirnSkin->PhotoRoundBack, 30);
        MirnSkin->DrawSkinStripCell(canvas, all, &MirnSkin->PhotoSpinner, SpinnerFrame, 0);
    }

    if (!ControlsShown)
        return;
    const QRect bar = PhotoInfoBarRect(client, frame, false);
    FillLayer(canvas, bar, clBlack, 150);
    canvas.save();
    // Moves the origin to the bar's corner, because DrawInfoBar derives its left margin from its
    // top offset and needs a bar that starts at 0, 0.
    canvas.translate(bar.left(), bar.top());
    DrawInfoBar(canvas, QRect(QPoint(0, 0), bar.size()));
    canvas.restore();
    const auto arrows = PhotoArrowRects(client, frame, maxed);
    // An arrow that leads nowhere is left out altogether, not drawn greyed.
    if (!Button(kBtnPrevious).Disabled)
        DrawArrow(canvas, arrows[0], &MirnSkin->PhotoPrev, Button(kBtnPrevious));
    if (!Button(kBtnNext).Disabled)
        DrawArrow(canvas, arrows[1], &MirnSkin->PhotoNext, Button(kBtnNext));
}

// Joins only the parts that are known: an undated message with a photo of 1280 by 720 gives just
// the size, without a leading comma. The size is the photo's own, not the one it is scaled to.
QString TfrmPhoto::InfoLine() const
{
    QString text;
    if (MsgDate != 0) {
        const TDateTime when = UnixSecToDateTime(MsgDate, true);
        text = FormatDateTimePattern(VeltoWork.FmtSettings.ShortDateFormat, when) +
               QStringLiteral(", ") +
               FormatDateTimePattern(VeltoWork.FmtSettings.ShortTimeFormat, when);
    }
    if (!Photo.empty()) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QString::number(Photo.width()) + QChar(0x00D7) + QString::number(Photo.height());
    }
    return text;
}

void TfrmPhoto::DrawInfoBar(Canvas &canvas, const QRect &bar)
{
    const TPhotoFrame frame = Frame();
    canvas.setFont(kFontFace, ScaleByDpi(20));
    // Each height belongs to the font set just before it, so the two setFont calls must stay
    // paired with their measurements.
    const int h1 = canvas.textExtent(QStringLiteral("Wq")).height();
    canvas.setFont(kFontFace, ScaleByDpi(14));
    const int h2 = canvas.textExtent(QStringLiteral("Wq")).height();
    // With h1 24, h2 17, a bar 64 high and no DPI scaling, t is 43, top 11, bottom 54 and left 24.
    // The second line then starts at 54 - 21 = 33, slightly inside the first line's rectangle,
    // which ends at 35.
    const int t = h1 + ScaleByDpi(2) + h2;
    const int top = bar.top() + bar.height() / 2 - t / 2;
    const int bottom = top + t;
    // Equal margins on both sides, with room for the three buttons on the right.
    const int left = 2 * top + ScaleByDpi(2);
    const int right = bar.left() + bar.width() - 3 * frame.S - left;
    // In a very narrow window the margins and buttons can take more than the bar's width; the text
    // then gets width 0, not a negative one.
    const int width = std::max(right - left, 0);

    canvas.setFontColor(MirnSkin->PhotoCaption);
    canvas.setFont(kFontFace, ScaleByDpi(20));
    const QString name = Exchanger ? Exchanger->GetPeerName(PeerId) : QString();
    MirnSkin->DrawAlphaText(canvas, QRect(left, top, width, h1), name, kLineFormat);
    const int secondTop = bottom - t / 2;
    canvas.setFont(kFontFace, ScaleByDpi(14));
    MirnSkin->DrawAlphaText(canvas, QRect(left, secondTop, width, bottom - secondTop), InfoLine(),
                            kLineFormat);

    const auto rects = PhotoBarButtonRects(size(), frame, true);
    DrawBarButton(canvas, rects[0], &MirnSkin->PhotoBtnMenu, Button(kBtnMenu));
    DrawBarButton(canvas, rects[1],
                  IsMaximized() ? &MirnSkin->PhotoBtnRestore : &MirnSkin->PhotoBtnMaximize,
                  Button(kBtnMaximize));
    DrawBarButton(canvas, rects[2], &MirnSkin->PhotoBtnClose, Button(kBtnClose));
}

void TfrmPhoto::DrawBarButton(Canvas &canvas, const QRect &rect, const TSkinRect *element,
                              const TPhotoButton &button)
{
    // Pressed is tested first because a pressed button is usually hot as well; an idle one gets no
    // background.
    if (button.Pressed)
        FillLayer(canvas, rect, MirnSkin->PhotoButtonPressed, MirnSkin->PhotoButtonPressedAlpha);
    else if (button.Hot)
        FillLayer(canvas, rect, MirnSkin->PhotoButtonHot, MirnSkin->PhotoButtonHotAlpha);
    DrawCentred(canvas, rect, element, 255);
}

// Maximized, the highlight fills the whole strip before the rectangle is shortened for the arrow.
// With an inner area 640 high and S 40, the strip runs from 40 to 640; cut to 600, its middle is
// 320, that of the whole area.
void TfrmPhoto::DrawArrow(Canvas &canvas, QRect rect, const TSkinRect *element,
                          const TPhotoButton &button)
{
    if (IsMaximized()) {
        if (button.Pressed || button.Hot)
            FillLayer(canvas, rect, clBlack, button.Pressed ? 140 : 100);
        // The strip starts under the info bar: without its last S pixels the arrow sits at the
        // middle of the whole inner area.
        rect.setHeight(rect.height() - Frame().S);
    } else {
        // Loading outranks the mouse states, so the disc stays at 30 even under a pressed button.
        const uint8_t alpha = Loading ? 30 : button.Pressed ? 140 : button.Hot ? 100 : 60;
        DrawCentred(canvas, rect, &MirnSkin->PhotoRoundBack, alpha);
    }
    DrawCentred(canvas, rect, element, 255);
}
