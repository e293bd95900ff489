/*
 * Runs the sign-in step that asks for a confirmation code, with a field, a submit button and, for
 * one kind of request, a painted resend link. Submitting sends the code together with the login
 * and password already held in Params; resending asks for a new validation under the same
 * ValidationSid. Both make the page busy first, and ShowError ends that state. The link is no
 * control: painting, hovering, clicking and sizing share ResendRect.
 */
#include "shell/code_page.h"

#include "client/auth_vk.h"
#include "client/client_vk.h"
#include "client/methods_vk.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/skin.h"
#include "conversation/popup_menus.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"

#include <QFontMetrics>
#include <QPointer>

TfrmSmsCode::TfrmSmsCode(QWidget *parent)
    : TSignInPage(parent), EditCode(new TMirnEdit(Body)), BtnSubmit(new TMirnButton(Body))
{
    EditCode->SetAlign(alCustom);
    EditCode->resize(ScaleByDpi(160), ScaleByDpi(29));
    EditCode->InnerEdit()->setMaxLength(64);
    BtnSubmit->SetAlign(alCustom);
    BtnSubmit->resize(ScaleByDpi(160), ScaleByDpi(28));
    BtnSubmit->SetKind(7);
    BtnSubmit->SetDefault(true);
    BtnSubmit->OnClick = [this](QObject *) { BtnSubmitClick(); };
    setTabOrder(EditCode->InnerEdit(), BtnSubmit);
    // Both controls are centred, and the button hangs below the field. At a scale of 1, a field 29
    // high at 55 ends at 84 and puts the button at 104, so the field's position must be current
    // when the button is placed.
    Body->AlignHost()->OnAlignPosition = [this](QWidget *control, int &left, int &top, int &width,
                                                int &, const QRect &) {
        left = (Body->width() - width) / 2;
        top = control == EditCode ? ScaleByDpi(55)
                                  : EditCode->y() + EditCode->height() + ScaleByDpi(20);
    };
    Body->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintBody(canvas); };
}

void TfrmSmsCode::ApplySkin()
{
    EditCode->SetEditStyle(kEditLookSignIn);
    ApplyFrameSkin();
}

void TfrmSmsCode::LoadTexts()
{
    HeadLinkText = LangText(188);
    ResendText = LangText(327);
    CodeLabel = LangText(191);
    BtnSubmit->SetCaption(LangText(192));
    // The head and body paint their texts themselves, so they need a repaint; the button gets its
    // caption directly.
    Head->update();
    Body->update();
}

void TfrmSmsCode::TitleParts(QString &format, QString &boldPart) const
{
    format = LangText(Params.Kind == 2 ? 193 : 326);
    boldPart = Params.PhoneMask;
}

bool TfrmSmsCode::HeadLinkEnabled() const
{
    // The button's enabled state doubles as the busy flag set by SetBusy, so the head link is off
    // while a request runs.
    return BtnSubmit->isEnabled();
}

void TfrmSmsCode::HeadLinkClicked()
{
    // The sign-in is abandoned and starts again from the sign box's first page.
    SendToHostWnd(AC_SWITCHACCOUNT, 0);
}

void TfrmSmsCode::ShowError(const QString &text, bool focus, bool clearFields)
{
    SetError(text);
    // Must precede the focus step: the field is disabled while busy and would fail the isEnabled
    // test there.
    SetBusy(false);
    if (clearFields)
        EditCode->SetText(QString());
    if (focus && WindowVisible() && EditCode->isVisible() && EditCode->isEnabled())
        EditCode->ShowEditor();
}

void TfrmSmsCode::SetBusy(bool busy)
{
    BtnSubmit->setEnabled(!busy);
    EditCode->setEnabled(!busy);
    if (busy)
        ClearHot();
}

uint32_t TfrmSmsCode::WantedSize() const
{
    // QRect::bottom() is the last row inside the rectangle, hence the 1: a link at top 150, 18
    // high, has bottom 167 and ends at 168.
    const int32_t bottom =
        ResendOffered() ? ResendRect().bottom() + 1 : BtnSubmit->y() + BtnSubmit->height();
    return PackSize(Head->height() + bottom + ScaleByDpi(55));
}

void TfrmSmsCode::ClearHot()
{
    ClearHeadHot();
    SetHot(ResendHot, false, Body);
    Body->unsetCursor();
}

void TfrmSmsCode::BtnSubmitClick()
{
    const QString code = EditCode->Text().trimmed();
    // The trimmed code is written back, so the field shows exactly what is sent.
    EditCode->SetText(code);
    if (code.isEmpty()) {
        ShowError(LangText(190), true, false);
        return;
    }
    // Disables the button before the request goes out, so a second click cannot send the code
    // twice.
    SetBusy(true);
    ShowWorking();
    if (ClientVK && ClientVK->Auth)
        ClientVK->Auth->RequestToken(Params.Login, Params.Password, code, QString(), QString());
}

void TfrmSmsCode::ResendCode()
{
    const QRect link = ResendRect();
    const QPoint at = Body->mapToGlobal(QPoint(link.left(), link.bottom() + 1 + ScaleByDpi(6)));
    // The menu runs its own loop, in which a sign-in answer may replace this page.
    QPointer<TfrmSmsCode> self(this);
    const int chosen = ShowResendCodeMenu(window(), at);
    // The pointer is tested before any member is touched. A choice other than 1 sends nothing and
    // leaves the page as it was.
    if (!self || chosen != 1)
        return;
    SetBusy(true);
    ShowWorking();
    TMethodsVK::AuthValidatePhone(Params.ValidationSid);
}

bool TfrmSmsCode::ResendOffered() const
{
    return Params.Kind == 3;
}

// Worked out anew on each call from the text and the button, so it follows a change of language or
// layout.
QRect TfrmSmsCode::ResendRect() const
{
    return BodyLinkRect(ResendText, BtnSubmit, 18);
}

void TfrmSmsCode::PaintBody(Canvas &canvas)
{
    // Texts are drawn over what is there, never on a box of their own.
    canvas.setBrushClear();
    PaintBoxLabel(canvas, CodeLabel, EditCode);
    if (ResendOffered())
        PaintBodyLink(canvas, ResendText, ResendRect(), ResendHot);
}

void TfrmSmsCode::BodyMouseMove(QPoint pt)
{
    // The link reacts only when it is offered and the page is not busy.
    SetHot(ResendHot, ResendOffered() && BtnSubmit->isEnabled() && ResendRect().contains(pt), Body);
}

void TfrmSmsCode::BodyMouseLeave()
{
    SetHot(ResendHot, false, Body);
}

void TfrmSmsCode::BodyMouseUp(QPoint pt)
{
    // Hover is worked out again at the release point, so ResendHot below means offered, not busy
    // and under the mouse; ResendCode makes none of these checks itself.
    BodyMouseMove(pt);
    if (ResendHot)
        ResendCode();
}
