/*
 * Lays out and paints a two-panel page from Params and turns a click into one web request. Params
 * is set first; Refresh then derives HasMessage and LinkOnly from its status, fits the controls
 * and works out the head's height. The same measuring pass gives that height and the places of the
 * painted texts, so both wrap alike. The link is painted, not a widget, so its hover and clicks
 * are worked out from the body's mouse events. A request first makes the page busy, and one that
 * can't be started ends in OnAddressRefused.
 */
#include "shell/validation_page.h"

#include "client/client_vk.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "foundation/picture_files.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "render/msg_render.h"
#include "shell/sign_in_frame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>

namespace
{

// Read through MirnSkin at each call, so a changed skin shows at the next paint. MirnSkin must be
// set before any page is measured or painted.
const TSpecialVK &Look()
{
    return MirnSkin->Special;
}

// Where the measured texts of the head go, from the top of the content area.
struct ContentRects {
    QRect Message;
    QRect Row1;
    QRect Row2;
    int32_t Height = 0;
};

// The height is far more than a text needs, so only the width limits it. A column narrower than
// its two insets gives width 0, not a negative one: 20 wide with inset 12 would be -4.
QRect Bottomless(const QRect &column, int32_t inset, int32_t top)
{
    return QRect(column.left() + inset, top, std::max(column.width() - 2 * inset, 0), 0xFFFF);
}

// Stacks the texts by measuring each below the one before. At 96 DPI without a message, two rows
// 16 px high start at 12 and 40 and the height is 68. The gaps count even for a row that measures
// nothing. It leaves the 12 px font set on the canvas, which PaintHead relies on after its bold
// title.
ContentRects MeasureTexts(Canvas &canvas, const QRect &column, const TValidateParams &params,
                          bool hasMessage)
{
    ContentRects rects;
    const uint8_t measure = TMsgRender::rfMeasure;
    canvas.setFont(Look().FontName, ScaleByDpi(12));
    int32_t start = 0;
    if (hasMessage) {
        rects.Message = DrawMarkedText(canvas, Bottomless(column, ScaleByDpi(20), ScaleByDpi(20)),
                                       params.Message, 12, measure);
        rects.Message.setHeight(rects.Message.height() + 1);
        start = rects.Message.top() + rects.Message.height();
    }
    rects.Row1 = DrawMarkedText(canvas, Bottomless(column, ScaleByDpi(12), start + ScaleByDpi(12)),
                                params.Row1, 12, measure);
    start = rects.Row1.top() + rects.Row1.height();
    rects.Row2 = DrawMarkedText(canvas, Bottomless(column, ScaleByDpi(12), start + ScaleByDpi(12)),
                                params.Row2, 12, measure);
    rects.Height = rects.Row2.top() + rects.Row2.height() + ScaleByDpi(12);
    return rects;
}

} // namespace

// The header declares the body before the field and the button, so it exists when they are created
// as its children.
TfrmValid::TfrmValid(QWidget *parent)
    : TMirnPanel(parent), PanelValidHead(new TMirnPanel(this)),
      PanelValidBody(new TMirnPanel(this)), EditNums(new TMirnEdit(PanelValidBody)),
      BtnConfirm(new TMirnButton(PanelValidBody))
{
    resize(ScaleByDpi(460), ScaleByDpi(360));
    PanelValidHead->SetAlign(alTop);
    PanelValidBody->SetAlign(alClient);
    EditNums->SetAlign(alCustom);
    EditNums->resize(ScaleByDpi(85), ScaleByDpi(27));
    EditNums->InnerEdit()->setMaxLength(64);
    BtnConfirm->SetAlign(alCustom);
    BtnConfirm->resize(ScaleByDpi(40), ScaleByDpi(30));
    BtnConfirm->SetKind(9);
    BtnConfirm->SetDefault(true);
    BtnConfirm->OnClick = [this](QObject *) { BtnConfirmClick(); };
    setTabOrder(EditNums->InnerEdit(), BtnConfirm);
    // Without tracking, Qt reports moves only while a button is held, and the link would not light
    // up under the pointer.
    PanelValidBody->setMouseTracking(true);
    PanelValidBody->installEventFilter(this);
    // Places the field after the painted prefix, measured in the font PaintBody draws it with: at
    // 96 DPI a prefix 30 px wide puts the field 12 + 30 + 4 = 46 px into the column. The button's
    // top is read off the field, so the field has to be placed first, except on a link-only page,
    // where the button takes the top.
    PanelValidBody->AlignHost()->OnAlignPosition = [this](QWidget *control, int &left, int &top,
                                                          int &, int &, const QRect &alignRect) {
        const QRect column = ColumnOf(PanelValidBody->width(), 0, 0);
        if (control == EditNums) {
            left = column.left() + ScaleByDpi(12) +
                   QFontMetrics(SignInFont(14, false)).horizontalAdvance(Params.Prefix) +
                   ScaleByDpi(4);
            top = alignRect.top();
        } else {
            left = column.left() + ScaleByDpi(12);
            top = LinkOnly ? alignRect.top() : EditNums->y() + EditNums->height() + ScaleByDpi(14);
        }
    };
    PanelValidHead->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintHead(canvas); };
    PanelValidBody->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintBody(canvas); };
    // The head height depends on the width its texts wrap in.
    PanelValidHead->OnResize = [this](QObject *) {
        if (PanelValidHead->width() != lastHeadWidth_)
            UpdateHeadHeight();
    };
}

// Too small a width means the default, not the minimum: 9 or 0 gives 75, while 500 is cut to 400.
int32_t TfrmValid::FieldWidthOf(int32_t asked)
{
    if (asked < kMinFieldWidth)
        return kDefaultFieldWidth;
    return std::min(asked, kMaxFieldWidth);
}

// At 96 DPI a panel 800 wide has an inset of 400 - 309 = 91 and a column of 618; one 460 wide is
// all column.
QRect TfrmValid::ColumnOf(int32_t panelWidth, int32_t top, int32_t height)
{
    const int32_t max = ScaleByDpi(kMaxColumnWidth);
    const int32_t inset = panelWidth > max ? panelWidth / 2 - max / 2 : 0;
    return QRect(inset, top, panelWidth - 2 * inset, height);
}

void TfrmValid::ApplySkin()
{
    SetColor(Look().ValidColor1);
    PanelValidHead->SetColor(Look().ValidColor1);
    PanelValidBody->SetColor(Look().ValidColor1);
    // FitEdit adds the field's padding and margins to its width, so it runs after the style, which
    // may change them.
    EditNums->SetEditStyle(kEditLookCode);
    FitEdit();
    // The validation band is lower than the login band: the logo is drawn at 94 %.
    Bitmap logo;
    // A logo that can't be loaded leaves Logo as it was, and PaintHead draws none while it is
    // null.
    if (logo.assign(LoadSignInLogo())) {
        ResizeBitmap(logo, logo.width() * 94 / 100, logo.height() * 94 / 100);
        Logo = logo.toImage();
    }
}

void TfrmValid::LoadTexts()
{
    BtnConfirm->SetCaption(LangText(195));
    FitButton();
    TitleText = LangText(194);
    LinkText = LangText(188);
}

// The order matters: the caption chosen by ApplyKind sets the button's width, and HasMessage
// decides whether the head's height counts the message.
void TfrmValid::Refresh()
{
    HasMessage = Params.Status > 0;
    ApplyKind();
    FitEdit();
    FitButton();
    UpdateHeadHeight();
    PanelValidHead->update();
    PanelValidBody->update();
}

// Status 2 has a message and no field, so the button takes over the link's text and its action.
void TfrmValid::ApplyKind()
{
    LinkOnly = Params.Status == 2;
    BtnConfirm->SetCaption(LangText(LinkOnly ? 188 : 195));
    EditNums->setVisible(!LinkOnly);
}

void TfrmValid::FitEdit()
{
    const TMargins padding = EditNums->Padding();
    const TMargins margins = EditNums->InnerEdit()->Margins;
    EditNums->resize(ScaleByDpi(FieldWidthOf(Params.FieldWidth)) + padding.Left + padding.Right +
                         margins.Left + margins.Right,
                     EditNums->height());
    PanelValidBody->AlignHost()->AlignControls();
}

void TfrmValid::FitButton()
{
    BtnConfirm->resize(BtnConfirm->GetTextWidth() + 2 * ScaleByDpi(16), BtnConfirm->height());
    PanelValidBody->AlignHost()->AlignControls();
}

// Disabling the button also switches the link off, since HitLink asks the button. The hover is
// cleared here because it would otherwise stay until the next mouse event.
void TfrmValid::SetBusy(bool busy)
{
    BtnConfirm->setEnabled(!busy);
    EditNums->setEnabled(!busy);
    if (busy) {
        LinkHot = false;
        PanelValidBody->unsetCursor();
    }
    PanelValidBody->update();
}

// Height in the upper 16 bits, width in the lower; each is clamped so that neither spills into the
// other. A page 460 wide and 360 high gives 360 * 65536 + 460.
uint32_t TfrmValid::WantedSize() const
{
    return (uint32_t(std::clamp(PanelValidHead->height() + PanelValidBody->height(), 0, 0xFFFF))
            << 16) |
           uint32_t(std::clamp(width(), 0, 0xFFFF));
}

int32_t TfrmValid::MeasureContent(Canvas *canvas) const
{
    const QRect column = ColumnOf(PanelValidHead->width(), 0, 0);
    if (canvas)
        return MeasureTexts(*canvas, column, Params, HasMessage).Height;
    // Measuring needs a canvas for its font but draws nothing, so one pixel is enough outside a
    // paint.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    Canvas own(scratch);
    return MeasureTexts(own, column, Params, HasMessage).Height;
}

void TfrmValid::UpdateHeadHeight()
{
    // Noted before SetBounds, whose resize may come back here through OnResize. Only a changed
    // width measures again, so setting the height alone can't loop.
    lastHeadWidth_ = PanelValidHead->width();
    const int32_t height = ScaleByDpi(Look().ValidBandHeight1) +
                           ScaleByDpi(Look().ValidBandHeight2) + MeasureContent(nullptr);
    PanelValidHead->SetBounds(QRect(0, 0, width(), height));
    PanelValidHead->update();
}

void TfrmValid::PaintHead(Canvas &canvas)
{
    // Texts are drawn over what is there, never on a box of their own.
    canvas.setBrushClear();
    const TSpecialVK &look = Look();
    const int32_t w = PanelValidHead->width();
    const int32_t band1 = ScaleByDpi(look.ValidBandHeight1);
    const int32_t band2 = ScaleByDpi(look.ValidBandHeight2);
    const QRect column = ColumnOf(w, 0, PanelValidHead->height());
    canvas.fillRect(QRect(0, 0, w, band1), look.ValidColor2);
    if (!Logo.isNull())
        canvas.alphaBlend(QRect(column.left() + ScaleByDpi(9), (band1 - Logo.height()) / 2,
                                Logo.width(), Logo.height()),
                          Logo, Logo.rect(), 255, kBlendPixelAlpha);

    const QRect title(column.left(), band1, column.width(), band2);
    canvas.fillRect(title, look.ValidColor3);
    canvas.fillRect(QRect(title.left(), title.bottom(), title.width(), 1), look.ValidColor4);
    canvas.setFont(look.FontName, ScaleByDpi(12), true);
    canvas.setFontColor(look.ValidColor5);
    QRect titleText(title.left() + ScaleByDpi(12), title.top() - 1, title.width() - ScaleByDpi(12),
                    title.height());
    canvas.drawText(TitleText, titleText,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);

    const int32_t contentTop = band1 + band2;
    canvas.fillRect(
        QRect(column.left(), contentTop, column.width(), PanelValidHead->height() - contentTop),
        look.PageBackground2);
    const int32_t lines = PanelValidHead->height() - band1;
    // The side lines lie just outside the column. When the column fills the panel they fall off
    // its edges and don't show.
    canvas.fillRect(QRect(column.left() - 1, band1, 1, lines), look.ValidColor6);
    canvas.fillRect(QRect(column.right() + 1, band1, 1, lines), look.ValidColor6);

    canvas.save();
    // MeasureTexts counts from the top of the content area, so the origin is moved there.
    canvas.translate(0, contentTop);
    const ContentRects rects = MeasureTexts(canvas, column, Params, HasMessage);
    if (HasMessage) {
        QRect box =
            rects.Message.adjusted(-ScaleByDpi(8), -ScaleByDpi(8), ScaleByDpi(8), ScaleByDpi(8));
        // The box reaches to 12 px from the column's right edge however short the message is.
        // Filled twice, the second time one pixel smaller, it keeps a one-pixel border.
        box.setRight(column.right() - ScaleByDpi(12));
        canvas.fillRect(box, look.ValidColor9);
        canvas.fillRect(box.adjusted(1, 1, -1, -1), look.ValidColor8);
        canvas.setFontColor(look.ValidColor10);
        DrawMarkedText(canvas, rects.Message, Params.Message, 12, 0);
    }
    canvas.setFontColor(look.ValidColor11);
    DrawMarkedText(canvas, rects.Row1, Params.Row1, 12, 0);
    DrawMarkedText(canvas, rects.Row2, Params.Row2, 12, 0);
    canvas.restore();
}

// Measured in the font of the link at rest, so the area that reacts does not change while the link
// is hot.
QRect TfrmValid::LinkRect() const
{
    const QFontMetrics metrics(SignInFont(12, false));
    const int32_t w = metrics.horizontalAdvance(LinkText);
    const int32_t h = metrics.height();
    return QRect(BtnConfirm->x() + BtnConfirm->width() + ScaleByDpi(12),
                 BtnConfirm->y() + (BtnConfirm->height() - h) / 2, w, h);
}

void TfrmValid::PaintBody(Canvas &canvas)
{
    // Texts are drawn over what is there, never on a box of their own.
    canvas.setBrushClear();
    const TSpecialVK &look = Look();
    const int32_t bottom = BtnConfirm->y() + BtnConfirm->height() + ScaleByDpi(17);
    const QRect column = ColumnOf(PanelValidBody->width(), 0, bottom);
    canvas.fillRect(column, look.PageBackground2);
    canvas.fillRect(QRect(column.left() - 1, 0, 1, bottom), look.ValidColor6);
    canvas.fillRect(QRect(column.right() + 1, 0, 1, bottom), look.ValidColor6);
    canvas.fillRect(QRect(column.left() - 1, bottom - 1, column.width() + 2, 1), look.ValidColor7);
    if (LinkOnly)
        return;

    canvas.setFont(SignInFont(14, false));
    canvas.setFontColor(look.ValidText1);
    const int32_t h = QFontMetrics(canvas.font()).height();
    const int32_t textTop = EditNums->y() + (EditNums->height() - h) / 2;
    // The texts are drawn with DT_NOCLIP, so the widths of these rectangles don't cut them off.
    QRect prefix(column.left() + ScaleByDpi(12), textTop, EditNums->x(), h);
    canvas.drawText(Params.Prefix, prefix, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    QRect suffix(EditNums->x() + EditNums->width() + ScaleByDpi(8), textTop,
                 column.right() - EditNums->x(), h);
    canvas.drawText(Params.Suffix, suffix, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);

    canvas.setFont(SignInFont(12, false, LinkHot));
    canvas.setFontColor(look.ValidText2);
    QRect link = LinkRect();
    canvas.drawText(LinkText, link, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

// A busy page has its button disabled, so a second click on the link can't send another request.
bool TfrmValid::HitLink(QPoint pt) const
{
    return !LinkOnly && BtnConfirm->isEnabled() && LinkRect().contains(pt);
}

bool TfrmValid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != PanelValidBody)
        return TMirnPanel::eventFilter(watched, event);
    bool hot = LinkHot;
    switch (event->type()) {
    case QEvent::MouseMove:
        hot = HitLink(static_cast<QMouseEvent *>(event)->position().toPoint());
        break;
    case QEvent::Leave:
        hot = false;
        break;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && HitLink(mouse->position().toPoint()))
            Leave();
        // Returns before the hover update: hot still holds the value from before Leave, and would
        // light the link again after SetBusy cleared it.
        return false;
    }
    default:
        return false;
    }
    if (hot != LinkHot) {
        LinkHot = hot;
        PanelValidBody->update();
        if (hot)
            PanelValidBody->setCursor(Qt::PointingHandCursor);
        else
            PanelValidBody->unsetCursor();
    }
    return false;
}

// Busy comes before the request, and nothing in this class ends it, so whoever handles a refusal
// decides what follows. Having no client counts as a refusal.
void TfrmValid::Leave()
{
    SetBusy(true);
    ShowWorking();
    if (!ClientVK || !ClientVK->Auth->GetPage(Params.LogoutUrl))
        Refused();
}

void TfrmValid::BtnConfirmClick()
{
    if (LinkOnly) {
        Leave();
        return;
    }
    SetBusy(true);
    ShowWorking();
    if (!ClientVK ||
        !ClientVK->Auth->PostForm(Params.FormUrl, Params.FieldName, EditNums->Text().trimmed()))
        Refused();
}

void TfrmValid::Refused()
{
    if (OnAddressRefused)
        OnAddressRefused();
}

