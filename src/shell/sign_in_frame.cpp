/*
 * Builds the frame around a sign-in page: a head painted here and a body that the subclass fills.
 * ApplyFrameSkin sets the colours, the logo and the head's height; it reads MirnSkin without a
 * test, so the skin must exist first. Mouse events of both panels come through one event filter:
 * those of the head set the hot flags that the painting and the click use, those of the body go to
 * the subclass. Drawing and hit testing in the head share the same rectangle methods.
 */
#include "shell/sign_in_frame.h"

#include "controls/skin.h"
#include "foundation/dpi_metrics.h"
#include "foundation/message_bus.h"
#include "foundation/picture_files.h"
#include "foundation/text_utils.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "render/msg_render.h"

#include <QEvent>
#include <QMouseEvent>

QImage LoadSignInLogo()
{
    const QString lang = VeltoWork.ApiLang;
    const bool alt = lang == QLatin1StringView("ru") || lang == QLatin1StringView("ua") ||
                     lang == QLatin1StringView("be");
    QImage logo = QImage::fromData(LoadUIResource(uint16_t(LogoResId(alt))), "PNG");
    // A picture that is absent or unreadable stays null, and the head is then painted without a
    // logo. The premultiplied form is the one PaintHead blends with per-pixel alpha.
    return logo.isNull() ? logo : logo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ShowWorking()
{
    SendToMainWnd(AM_CONNECTIONSTATE, 2);
}

QRect DrawMarkedText(Canvas &canvas, const QRect &rect, const QString &text, int32_t size,
                     uint8_t flags)
{
    // Bold and underline are reset because the markers in the text are to make the difference, and
    // earlier drawing may have left either on. The canvas keeps the changed font. Without a
    // renderer the result is an empty rectangle, whose width counts as 0.
    QFont font = canvas.font();
    font.setPixelSize(std::max(ScaleByDpi(size), 1));
    font.setBold(false);
    font.setUnderline(false);
    canvas.setFont(font);
    QRect out;
    if (MsgRender)
        MsgRender->DrawRichText(canvas, rect, text, flags, &out);
    return out;
}

namespace
{

const TSpecialVK &Look()
{
    return MirnSkin->Special;
}

} // namespace

QFont SignInFont(int32_t size, bool bold, bool underline)
{
    QFont font(Look().FontName);
    font.setPixelSize(ScaleByDpi(size));
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

TSignInPage::TSignInPage(QWidget *parent)
    : TMirnPanel(parent), Head(new TMirnPanel(this)), Body(new TMirnPanel(this))
{
    // Designed for a 460 x 360 form; the host sizes it.
    resize(ScaleByDpi(460), ScaleByDpi(360));
    Head->SetAlign(alTop);
    Head->resize(width(), ScaleByDpi(100));
    Body->SetAlign(alClient);
    for (TMirnPanel *panel : {Head, Body}) {
        // Without tracking, Qt reports moves only while a button is down, and hovering would go
        // unnoticed.
        panel->setMouseTracking(true);
        panel->installEventFilter(this);
    }
    Head->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintHead(canvas); };
}

void TSignInPage::ApplyFrameSkin()
{
    SetColor(Look().PageBackground);
    Head->SetColor(Look().PageBackground);
    Body->SetColor(Look().PageBackground);
    Logo = LoadSignInLogo();
    UpdateHeadHeight();
}

int32_t TSignInPage::ErrorBandHeight() const
{
    // PaintHead places the band with the same gap of 20; change both together, or the band no
    // longer fits the head.
    return ErrorShown ? ScaleByDpi(20) + ScaleByDpi(Look().ErrorBandHeight) : 0;
}

void TSignInPage::UpdateHeadHeight()
{
    // Example at 96 DPI: title and info bands of 50 and 40 with an error band of 30 give 90
    // without an error and 140 with one.
    const int32_t height =
        ScaleByDpi(Look().TitleBandHeight) + ScaleByDpi(Look().InfoBandHeight) + ErrorBandHeight();
    Head->SetBounds(QRect(0, 0, width(), height));
    Head->update();
}

void TSignInPage::ClearError()
{
    SetError(QString());
}

void TSignInPage::SetError(const QString &text)
{
    ErrorText = text;
    ErrorShown = !text.isEmpty();
    UpdateHeadHeight();
}

uint32_t TSignInPage::PackSize(int32_t height) const
{
    // Example: 360 high and 460 wide packs to 0x016801CC. The clamp keeps each value within 16
    // bits, so neither can spill into the other's half.
    return (uint32_t(std::clamp(height, 0, 0xFFFF)) << 16) |
           uint32_t(std::clamp(width(), 0, 0xFFFF));
}

QRect TSignInPage::LogoRect() const
{
    const int32_t band = ScaleByDpi(Look().TitleBandHeight);
    return QRect(ScaleByDpi(20), (band - Logo.height()) / 2 - 1, Logo.width(), Logo.height());
}

QRect TSignInPage::HeadLinkRect() const
{
    // Measured in the bold font that PaintHead draws the link with; another font would move the
    // right-aligned text away from its mouse area.
    const QFontMetrics metrics(SignInFont(11, true));
    const int32_t band = ScaleByDpi(Look().TitleBandHeight);
    const int32_t w = metrics.horizontalAdvance(HeadLinkText);
    const int32_t h = metrics.height();
    return QRect(Head->width() - ScaleByDpi(20) - w, (band - h) / 2 - 1, w, h);
}

bool TSignInPage::WindowVisible() const
{
    return window()->isVisible();
}

void TSignInPage::SetHot(bool &flag, bool value, QWidget *panel)
{
    // An unchanged flag ends here, so mouse moves within a link cause no repaint.
    if (flag == value)
        return;
    flag = value;
    panel->update();
    if (value)
        panel->setCursor(Qt::PointingHandCursor);
    else
        panel->unsetCursor();
}

QRect TSignInPage::BodyLinkRect(const QString &text, const QWidget *above, int32_t gap) const
{
    // Must match the size and weight in PaintBodyLink. Example at 96 DPI: a body 460 wide, a text
    // 100 wide and a control at y 50, 30 high, with gap 10 put the link at 180, 90.
    const QFontMetrics metrics(SignInFont(11, false));
    const int32_t w = metrics.horizontalAdvance(text);
    return QRect((Body->width() - w) / 2, above->y() + above->height() + ScaleByDpi(gap), w,
                 metrics.height());
}

void TSignInPage::PaintBoxLabel(Canvas &canvas, const QString &text, const QWidget *box)
{
    canvas.setFont(SignInFont(12, true));
    canvas.setFontColor(Look().BodyTextColor1);
    const int32_t h = QFontMetrics(canvas.font()).height();
    // The box has to be a direct child of the body, since its position is used as body
    // coordinates.
    QRect r(box->x(), box->y() - ScaleByDpi(8) - h, Body->width() - box->x(), h);
    canvas.drawText(text, r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void TSignInPage::PaintBodyLink(Canvas &canvas, const QString &text, const QRect &rect, bool hot)
{
    canvas.setFont(SignInFont(11, false, hot));
    canvas.setFontColor(Look().BodyTextColor2);
    QRect r = rect;
    canvas.drawText(text, r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

void TSignInPage::ClearHeadHot()
{
    SetHot(LogoHot, false, Head);
    SetHot(HeadLinkHot, false, Head);
    // Both may have been cleared already while the cursor still shows the hand.
    Head->unsetCursor();
}

void TSignInPage::UpdateHeadHot(QPoint pt)
{
    const bool onLink = HeadLinkEnabled() && HeadLinkRect().contains(pt);
    const bool onLogo = !Logo.isNull() && LogoRect().contains(pt);
    // One flag at a time, so that moving between them keeps the hand cursor.
    if (!onLink)
        SetHot(HeadLinkHot, false, Head);
    if (!onLogo)
        SetHot(LogoHot, false, Head);
    SetHot(HeadLinkHot, onLink, Head);
    SetHot(LogoHot, onLogo, Head);
}

bool TSignInPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != Head && watched != Body)
        return TMirnPanel::eventFilter(watched, event);
    const bool head = watched == Head;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint pt = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (head)
            UpdateHeadHot(pt);
        else
            BodyMouseMove(pt);
        break;
    }
    case QEvent::Leave:
        if (head)
            ClearHeadHot();
        else
            BodyMouseLeave();
        break;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const QPoint pt = mouse->position().toPoint();
        if (!head) {
            BodyMouseUp(pt);
            break;
        }
        // Hit testing runs again at the release point, so the click needs no earlier move, and a
        // release outside both rectangles, which Qt still delivers to the pressed panel, opens
        // nothing.
        UpdateHeadHot(pt);
        if (LogoHot)
            OpenLink(QLatin1StringView(kSiteRoot));
        else if (HeadLinkHot)
            HeadLinkClicked();
        break;
    }
    default:
        break;
    }
    // False lets the panel handle the event itself as well; the filter only watches.
    return false;
}

void TSignInPage::PaintHead(Canvas &canvas)
{
    // Texts are drawn over what is there, never on a box of their own.
    canvas.setBrushClear();
    const TSpecialVK &look = Look();
    const int32_t w = Head->width();
    const int32_t band1 = ScaleByDpi(look.TitleBandHeight);
    const int32_t band2 = ScaleByDpi(look.InfoBandHeight);
    canvas.fillRect(QRect(0, 0, w, band1), look.TitleBandColor);
    if (!Logo.isNull())
        canvas.alphaBlend(LogoRect(), Logo, Logo.rect(), 255, kBlendPixelAlpha);

    canvas.setFont(look.FontName, ScaleByDpi(11), true);
    QFont font = canvas.font();
    font.setUnderline(HeadLinkHot);
    canvas.setFont(font);
    canvas.setFontColor(look.TitleTextColor);
    QRect link = HeadLinkRect();
    canvas.drawText(HeadLinkText, link, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);

    const QRect titleBand(0, band1, w, band2);
    canvas.fillRect(titleBand, look.InfoBandColor);
    QString format;
    QString bold;
    TitleParts(format, bold);
    const bool hasArg = format.contains(QLatin1StringView("%s"));
    // With the format "Sign in to %s" and the bold part "Name", marked is the name between two
    // U+0001 characters, and title is the whole line.
    const QString marked = QChar(1) + bold + QChar(1);
    const QString title =
        hasArg ? QString(format).replace(QLatin1StringView("%s"), marked) : format;
    // The title is centred on its measured width: the bold part and the rest are measured apart.
    int32_t measured = 0;
    // Measuring and drawing both take the face set here; DrawMarkedText replaces only size and
    // style.
    canvas.setFont(look.FontName, ScaleByDpi(11));
    if (hasArg) {
        const QRect all(0, 0, w, band2);
        measured =
            DrawMarkedText(canvas, all, QString(format).replace(QLatin1StringView("%s"), QString()),
                           11, TMsgRender::rfSingleLine | TMsgRender::rfMeasure)
                .width() +
            DrawMarkedText(canvas, all, marked, 11,
                           TMsgRender::rfSingleLine | TMsgRender::rfMeasure)
                .width();
    } else {
        measured = DrawMarkedText(canvas, QRect(0, 0, w, band2), format, 11,
                                  TMsgRender::rfSingleLine | TMsgRender::rfMeasure)
                       .width();
    }
    canvas.setFontColor(look.InfoTextColor);
    // Example: with w 460, a rest of 120 and a bold part of 60 measure 180, so left is 230 - 90 =
    // 140. The lower limit of 0 keeps the start of a title that is too long in view.
    const int32_t left = std::max(w / 2 - measured / 2, 0);
    DrawMarkedText(canvas, QRect(left, band1, w - left, band2 - 1), title, 11,
                   TMsgRender::rfSingleLine | TMsgRender::rfCenterV);

    if (!ErrorShown)
        return;
    const QRect error(0, band1 + band2 + ScaleByDpi(20), w, ScaleByDpi(look.ErrorBandHeight));
    canvas.fillRect(error, look.ErrorBandColor);
    canvas.setFont(look.FontName, ScaleByDpi(11), true);
    canvas.setFontColor(look.ErrorTextColor);
    QRect text = error;
    canvas.drawText(ErrorText, text,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}
