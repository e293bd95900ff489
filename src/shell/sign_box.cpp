/*
 * Shows the notices that lead into sign-in and turns their button clicks into window messages.
 * Show fills one record, Info, for the wanted page; Paint, Layout, TextBox and the click handlers
 * read it back, so it has to be complete before a repaint or a new layout. The detail line comes
 * from VeltoWork.MsgBoxText, which must be set before Show, because the text is put together there
 * and not while painting.
 */
#include "shell/sign_box.h"

#include "client/methods_vk.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"

namespace
{

const QString kProduct = QStringLiteral("Torva Messenger");

QString Text(uint16_t id)
{
    return LangMan ? LangMan->GetStringFmtS(id, kProduct) : QString();
}

// The caller's detail, when there is one, after a line break and the TAB that sets it apart.
QString WithDetail(const QString &text, QChar open, QChar close)
{
    // An empty detail must add no TAB either, since TextParts would then split off a pair of bare
    // brackets. With the detail 404 and square brackets the result is the text, a line break, a
    // TAB and [404].
    if (VeltoWork.MsgBoxText.isEmpty())
        return text;
    return text + QStringLiteral("\r\n\t") + open + VeltoWork.MsgBoxText + close;
}

} // namespace

TSignBoxHelper::TSignBoxHelper(TMirnPanel *panel, TMirnButton *btnOk, TMirnButton *btnCancel)
    : BtnSignCancel(btnCancel), BtnSignOK(btnOk), PanelSignBox(panel)
{
    // The handlers capture this, so the destructor has to take them off again: the controls are
    // not owned here and can outlive the helper.
    BtnSignOK->OnClick = [this](QObject *) { OkClick(); };
    BtnSignCancel->OnClick = [this](QObject *) { CancelClick(); };
    PanelSignBox->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { Paint(canvas); };
    PanelSignBox->OnResize = [this](QObject *) { Layout(); };
}

TSignBoxHelper::~TSignBoxHelper()
{
    if (BtnSignOK)
        BtnSignOK->OnClick = nullptr;
    if (BtnSignCancel)
        BtnSignCancel->OnClick = nullptr;
    if (PanelSignBox) {
        PanelSignBox->OnPaint = nullptr;
        PanelSignBox->OnResize = nullptr;
    }
}

void TSignBoxHelper::Show(int32_t page)
{
    if (!PanelSignBox)
        return;
    Info = TSignBoxInfo();
    Info.TextFormat = DT_CENTER;
    Info.OkVisible = true;
    int32_t width = 250;
    switch (page) {
    case 1:
        Info.Title = kProduct;
        Info.Text = Text(106);
        Info.OkCaption = Text(104);
        break;
    case 2: {
        const int32_t code = AccData.LastError.Code;
        Info.Title = Text(120);
        // An HTTP status has its own wording; anything else is the network's failure.
        Info.Text = WithDetail(Text(code >= 100 && code <= 899 ? 175 : 176), u'[', u']');
        Info.OkCaption = Text(104);
        break;
    }
    case 3:
        Info.Title = Text(118);
        Info.Text = Text(119);
        Info.OkCaption = Text(104);
        break;
    case 5:
        Info.Title = Text(126);
        Info.Text = Text(127);
        Info.OkCaption = Text(128);
        break;
    case 6:
        Info.Title = Text(129);
        Info.Text = WithDetail(Text(130), u'(', u')');
        Info.OkCaption = Text(131);
        break;
    case 7:
        Info.Title = Text(105);
        Info.Text = QStringLiteral("     ") + Text(320);
        Info.TextFormat = DT_LEFT;
        Info.OkCaption = Text(321);
        Info.CancelVisible = true;
        Info.CancelCaption = Text(323);
        width = 320;
        break;
    default:
        break;
    }
    // Both buttons get the same width, on which Layout relies to centre them with one left edge.
    BtnSignOK->resize(ScaleByDpi(width), BtnSignOK->height());
    BtnSignCancel->resize(ScaleByDpi(width), BtnSignCancel->height());
    Info.Page = page;
    BtnSignOK->SetCaption(Info.OkCaption);
    BtnSignCancel->SetCaption(Info.CancelCaption);
    // Also brings back what an earlier ShowButtons(false) hid; the next call undoes the lock that
    // a click on page 7 leaves behind.
    ShowButtons(true);
    SetButtonsEnabled(true);
    SendToMainWnd(AM_SIGNBOXVISIBLE, 1);
    // isHidden tells whether the panel itself was hidden, even while the whole window is off the
    // screen; isVisible would be false there and pick the other branch.
    if (!PanelSignBox->isHidden()) {
        PanelSignBox->update();
    } else {
        PanelSignBox->show();
        PanelSignBox->BringToFront();
    }
    // The button position depends on the height of the wrapped text, so this comes after the texts
    // and widths. A page change on a panel of the same size brings no resize event, and the
    // buttons would stay where the last page put them.
    Layout();
    if (PanelSignBox->window()->isVisible() && BtnSignOK->isVisible() && BtnSignOK->isEnabled())
        BtnSignOK->setFocus(Qt::OtherFocusReason);
}

void TSignBoxHelper::Hide()
{
    if (!PanelSignBox || PanelSignBox->isHidden())
        return;
    SendToMainWnd(AM_SIGNBOXVISIBLE, 0);
    PanelSignBox->hide();
}

// With show false the title and the text vanish too, because Paint stops at ContentShown; Info
// stays, so a later true brings the same page back.
void TSignBoxHelper::ShowButtons(bool show)
{
    ContentShown = show;
    BtnSignOK->setVisible(show && Info.OkVisible);
    BtnSignCancel->setVisible(show && Info.CancelVisible);
    PanelSignBox->update();
}

void TSignBoxHelper::SetButtonsEnabled(bool enabled)
{
    BtnSignOK->setEnabled(enabled);
    BtnSignCancel->setEnabled(enabled);
}

// Inset by 60 on each side, with 90 or 60 more off the bottom for two buttons or one. At 96 DPI a
// 400 x 400 panel with a title and one button gives top 50 and bottom 279.
QRect TSignBoxHelper::TextBox() const
{
    const int inset = ScaleByDpi(60);
    QRect box = PanelSignBox->rect().adjusted(inset, inset, -inset, -inset);
    if (!Info.Title.isEmpty())
        box.setTop(box.top() - ScaleByDpi(10));
    box.setBottom(box.bottom() - ScaleByDpi(Info.CancelVisible ? 90 : 60));
    return box;
}

std::pair<QString, QString> TSignBoxHelper::TextParts() const
{
    const qsizetype tab = Info.Text.indexOf(QLatin1Char('\t'));
    if (tab < 0)
        return {Info.Text, QString()};
    return {Info.Text.left(tab), Info.Text.mid(tab + 1)};
}

void TSignBoxHelper::Paint(Canvas &canvas)
{
    if (!ContentShown)
        return;
    QRect box = TextBox();
    canvas.setBrushClear();
    if (!Info.Title.isEmpty()) {
        canvas.setFont(DefaultFontName(), ScaleByDpi(16), true);
        canvas.setFontColor(MirnSkin ? MirnSkin->SignBoxTitle : clBlack);
        QRect title(box.left(), box.top(), box.width(), ScaleByDpi(40));
        canvas.drawText(Info.Title, title,
                        DT_SINGLELINE | DT_CENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        box.setTop(box.top() + ScaleByDpi(40));
    }
    const auto [main, detail] = TextParts();
    const uint32_t flags = DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX | Info.TextFormat;
    canvas.setFont(DefaultFontName(), ScaleByDpi(16));
    canvas.setFontColor(MirnSkin ? MirnSkin->SignBoxMainText : clBlack);
    QRect mainRect = box;
    const int used = canvas.drawText(main, mainRect, flags);
    if (detail.isEmpty())
        return;
    canvas.setFont(DefaultFontName(), ScaleByDpi(14));
    canvas.setFontColor(MirnSkin ? MirnSkin->SignBoxSecondary : clBlack);
    QRect detailRect = box.adjusted(0, used, 0, 0);
    canvas.drawText(detail, detailRect, flags);
}

void TSignBoxHelper::Layout()
{
    if (!PanelSignBox)
        return;
    const QRect box = TextBox();
    int32_t height = 0;
    {
        // The image only gives the canvas something to measure on: DT_CALCRECT draws nothing, and
        // Layout also runs outside a paint event.
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        Canvas canvas(scratch);
        canvas.setFont(DefaultFontName(), ScaleByDpi(16));
        const auto [main, detail] = TextParts();
        for (const QString &part : {main, detail}) {
            if (part.isEmpty())
                continue;
            QRect rect(0, 0, box.width(), 0);
            canvas.drawText(part, rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | Info.TextFormat);
            height += rect.height();
        }
    }
    // Example at 96 DPI: a text height of 40 without a title gives 60 + 40 + 30 = 130; a title
    // moves the button to 170.
    int top = ScaleByDpi(60) + height + ScaleByDpi(30);
    if (!Info.Title.isEmpty())
        top += ScaleByDpi(40);
    // On a small window the button stays close below the text box.
    top = std::min(top, box.bottom() + 1 + ScaleByDpi(30));
    const int left = PanelSignBox->width() / 2 - BtnSignOK->width() / 2;
    BtnSignOK->move(left, top);
    BtnSignCancel->move(left, top + BtnSignOK->height() + ScaleByDpi(8));
}

void TSignBoxHelper::OkClick()
{
    // Show stored the page in Info, so a click acts for the page on screen; a page without a case
    // here does nothing.
    switch (Info.Page) {
    case 1:
    case 2:
    case 3:
        PostToMainWnd(AM_SIGNBOXACTION, 1);
        break;
    case 5:
        PostToMainWnd(AM_SIGNBOXACTION, 2);
        break;
    case 6:
        SendToMainWnd(AM_SIGNEDIN, 0);
        PostToHostWnd(AC_STARTSESSION, 0);
        break;
    case 7:
        // The join answer re-enables them or ends the notice: one request at a time.
        SetButtonsEnabled(false);
        SendToMainWnd(AM_CONNECTIONSTATE, 2);
        TMethodsVK::ExecuteJoin();
        break;
    default:
        break;
    }
}

void TSignBoxHelper::CancelClick()
{
    if (Info.Page == 7)
        SendToHostWnd(AC_CONTINUESESSION, 0);
}
