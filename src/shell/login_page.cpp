/*
 * Runs the sign-in form: login and password boxes, a captcha that appears on demand, the sign-in
 * button and a link for restoring access. BtnLoginClick checks the input, locks the controls and
 * hands the data to the client's Auth object; ShowError unlocks them again. SetCaptcha has to come
 * before LoadCaptcha, which ignores a picture while no captcha is shown. CaptchaShown and the size
 * of CaptchaImage drive the layout, the painting and the wanted height, so a change to either
 * needs a new alignment.
 */
#include "shell/login_page.h"

#include "client/auth_vk.h"
#include "client/client_vk.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "foundation/picture_files.h"
#include "foundation/text_utils.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"

#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>

namespace
{

TMirnEdit *NewBox(QWidget *parent, int maxLength)
{
    auto *box = new TMirnEdit(parent);
    // Custom alignment leaves the position to the body's OnAlignPosition handler, which ends in
    // AlignBody; only the size is fixed here.
    box->SetAlign(alCustom);
    box->resize(ScaleByDpi(160), ScaleByDpi(29));
    box->InnerEdit()->setMaxLength(maxLength);
    return box;
}

} // namespace

TfrmLogin::TfrmLogin(QWidget *parent)
    : TSignInPage(parent), EditLogin(NewBox(Body, 254)), EditPass(NewBox(Body, 254)),
      EditCaptcha(NewBox(Body, 64)), BtnLogin(new TMirnButton(Body))
{
    // The program's style shows U+25CF for each character.
    EditPass->InnerEdit()->setEchoMode(QLineEdit::Password);
    EditCaptcha->hide();
    BtnLogin->SetAlign(alCustom);
    BtnLogin->resize(ScaleByDpi(160), ScaleByDpi(28));
    BtnLogin->SetKind(7);
    BtnLogin->SetDefault(true);
    BtnLogin->OnClick = [this](QObject *) { BtnLoginClick(); };
    setTabOrder(EditLogin->InnerEdit(), EditPass->InnerEdit());
    setTabOrder(EditPass->InnerEdit(), EditCaptcha->InnerEdit());
    // The captcha box stays in the chain while hidden, since Qt skips hidden widgets when Tab
    // moves the focus.
    setTabOrder(EditCaptcha->InnerEdit(), BtnLogin);
    Body->AlignHost()->OnAlignPosition = [this](QWidget *control, int &left, int &top, int &width,
                                                int &height, const QRect &) {
        AlignBody(control, left, top, width, height);
    };
    Body->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintBody(canvas); };
}

void TfrmLogin::ApplySkin()
{
    for (TMirnEdit *box : {EditLogin, EditPass, EditCaptcha})
        box->SetEditStyle(kEditLookSignIn);
    ApplyFrameSkin();
    // A blank image of the expected size reserves room in the layout before a picture arrives. Its
    // pixels start uninitialised, hence the fill that follows.
    CaptchaImage = QImage(ScaleByDpi(130), ScaleByDpi(50), QImage::Format_ARGB32_Premultiplied);
    BlankCaptcha();
}

void TfrmLogin::LoadTexts()
{
    HeadLinkText = LangText(179);
    LoginLabel = LangText(182);
    PasswordLabel = LangText(183);
    RestoreText = LangText(185);
    CaptchaLabel = LangText(186);
    BtnLogin->SetCaption(LangText(184));
    Head->update();
    Body->update();
}

void TfrmLogin::TitleParts(QString &format, QString &boldPart) const
{
    format = LangText(180);
    boldPart = LangText(178);
}

void TfrmLogin::HeadLinkClicked()
{
    OpenLink(QLatin1StringView(kSignUpPage));
}

void TfrmLogin::ShowError(const QString &text, bool focus, bool clearFields)
{
    SetError(text);
    // Must come before the focus step below, because a box that is still disabled fails the
    // isEnabled check and gets no caret.
    SetBusy(false);
    if (clearFields) {
        EditPass->SetText(QString());
        EditCaptcha->SetText(QString());
    }
    if (!focus || !WindowVisible())
        return;
    TMirnEdit *box = EditLogin->Text().trimmed().isEmpty() ? EditLogin : EditPass;
    if (box->isVisible() && box->isEnabled())
        box->ShowEditor();
}

void TfrmLogin::SetCaptcha(bool show, bool focus, const QString &sid)
{
    // Text typed so far answered the earlier picture and is of no use for the next one.
    if (CaptchaShown)
        EditCaptcha->SetText(QString());
    CaptchaShown = show;
    // Kept until the next click, which sends it along with the typed answer.
    CaptchaSid = sid;
    EditCaptcha->setVisible(show);
    // Only schedules a repaint, so the blanking further down is still in time for it.
    Body->update();
    Body->AlignHost()->AlignControls();
    BlankCaptcha();
    if (focus && WindowVisible() && EditCaptcha->isVisible() && EditCaptcha->isEnabled())
        EditCaptcha->ShowEditor();
}

void TfrmLogin::BlankCaptcha()
{
    CaptchaImage.fill(ToQRgb(MirnSkin->Special.LoginFill));
}

void TfrmLogin::LoadCaptcha(const QString &fileName)
{
    if (CaptchaShown) {
        Bitmap picture;
        bool decoded = false;
        {
            // The lock covers just the decoding; the scaling and conversion work on a local
            // bitmap.
            std::lock_guard lock(VeltoWork.ImageLock);
            decoded = LoadImageFile(fileName, picture);
        }
        if (decoded && picture.setPixelFormat(pf32bit)) {
            // Done before the conversion to a premultiplied format, so that pixels with an empty
            // alpha channel don't turn out transparent.
            SetBitmapAlpha(picture, 255);
            ResizeBitmap(picture, ScaleByDpi(picture.width()), ScaleByDpi(picture.height()));
            CaptchaImage = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            Body->update();
            // The new picture may differ in height from the blank one, which moves the captcha box
            // and the button below it.
            Body->AlignHost()->AlignControls();
        }
    }
    // The page uses up the file: it is removed even when decoding failed or the captcha is no
    // longer shown.
    QFile::remove(fileName);
}

void TfrmLogin::SetBusy(bool busy)
{
    for (QWidget *control :
         std::initializer_list<QWidget *>{BtnLogin, EditLogin, EditPass, EditCaptcha})
        control->setEnabled(!busy);
}

uint32_t TfrmLogin::WantedSize() const
{
    // QRect::bottom() is top + height - 1, hence the 1 added to get the full height down to the
    // link.
    return PackSize(Head->height() + RestoreRect().bottom() + 1 + ScaleByDpi(40));
}

void TfrmLogin::BtnLoginClick()
{
    const QString login = EditLogin->Text().trimmed();
    EditLogin->SetText(login);
    const QString captcha = EditCaptcha->Text().trimmed();
    EditCaptcha->SetText(captcha);
    // Taken untrimmed, unlike the other two fields, since spaces can be part of a password.
    const QString password = EditPass->Text();
    const bool captchaMissing = CaptchaShown && captcha.isEmpty();
    if (login.isEmpty() || password.isEmpty() || captchaMissing) {
        // A missing captcha answer decides the message even if the login or password is empty too.
        // The fields keep what was typed.
        ShowError(LangText(captchaMissing ? 187 : 181), true, false);
        return;
    }
    SetBusy(true);
    ShowWorking();
    if (ClientVK && ClientVK->Auth)
        ClientVK->Auth->RequestToken(login, password, QString(), captcha, CaptchaSid);
}

void TfrmLogin::AlignBody(QWidget *control, int &left, int &top, int &width, int &height)
{
    left = (Body->width() - width) / 2;
    const auto bottomOf = [](const QWidget *w) { return w->y() + w->height(); };
    // Each control hangs from the one above, so the order of placement matters. With boxes 29 high
    // at 100 percent scale, the login is at 55 to 84, the password at 124 to 153 and the button at
    // 173. A captcha picture 50 high puts its box at 271 and the button at 320.
    if (control == EditLogin)
        top = ScaleByDpi(55);
    else if (control == EditPass)
        top = bottomOf(EditLogin) + ScaleByDpi(40);
    else if (control == EditCaptcha)
        top = bottomOf(EditPass) + ScaleByDpi(68) + CaptchaImage.height();
    else if (control == BtnLogin)
        top = (CaptchaShown ? bottomOf(EditCaptcha) : bottomOf(EditPass)) + ScaleByDpi(20);
    (void)height;
}

QRect TfrmLogin::CaptchaRect() const
{
    // Starts 26 below the password box; AlignBody allows 68 plus the picture height, which leaves
    // 42 between picture and captcha box for the label.
    return QRect(QPoint(EditPass->x(), EditPass->y() + EditPass->height() + ScaleByDpi(26)),
                 CaptchaImage.size());
}

QRect TfrmLogin::RestoreRect() const
{
    return BodyLinkRect(RestoreText, BtnLogin, 12);
}

void TfrmLogin::PaintBody(Canvas &canvas)
{
    // Texts are drawn over what is there, never on a box of their own.
    canvas.setBrushClear();
    PaintBoxLabel(canvas, LoginLabel, EditLogin);
    PaintBoxLabel(canvas, PasswordLabel, EditPass);
    if (CaptchaShown) {
        PaintBoxLabel(canvas, CaptchaLabel, EditCaptcha);
        canvas.stretchDraw(CaptchaRect(), CaptchaImage);
    }
    PaintBodyLink(canvas, RestoreText, RestoreRect(), RestoreHot);
}

void TfrmLogin::BodyMouseMove(QPoint pt)
{
    SetHot(RestoreHot, RestoreRect().contains(pt), Body);
}

void TfrmLogin::BodyMouseLeave()
{
    SetHot(RestoreHot, false, Body);
}

void TfrmLogin::BodyMouseUp(QPoint pt)
{
    // The hot state is worked out again for the release point, so letting go away from the link
    // opens nothing.
    BodyMouseMove(pt);
    if (RestoreHot)
        OpenLink(QLatin1StringView(kRestorePage));
}
