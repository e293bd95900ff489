/*
 * Keeps at most one sign-in page on the host panel and turns the service's replies into the next
 * step. HandleAuthReply passes a reply to TokenAnswer or ValidationAnswer, which may sign in,
 * change the page, put a message on it or just set AccData.LastError.Code; ShowErrorCode runs
 * after either and brings up the sign box if the code is not 0. ShowPage frees the old page before
 * it builds the new one, so whatever the new page needs from it has to be copied out first. The
 * wanted size is posted after a page or its contents change.
 */
#include "shell/sign_in_pages.h"

#include "client/auth_vk.h"
#include "client/client_vk.h"
#include "client/https_man.h"
#include "controls/mirn_edit.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/service_records.h"
#include "foundation/work_record.h"
#include "shell/code_page.h"
#include "shell/login_page.h"
#include "shell/validation_page.h"

#include <QByteArray>
#include <QEvent>
#include <QWidget>

namespace
{

bool IsWebAddress(const QString &url)
{
    return url.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive);
}

void FocusIfShowing(TMirnEdit *box)
{
    if (box->isVisible() && box->isEnabled())
        box->ShowEditor();
}

} // namespace

TAuthHelper::TAuthHelper(QWidget *hostPanel) : HostPanel(hostPanel)
{
    if (hostPanel)
        hostPanel->installEventFilter(this);
}

TAuthHelper::~TAuthHelper()
{
    FreePages();
    if (HostPanel)
        HostPanel->removeEventFilter(this);
    HostPanel = nullptr;
}

bool TAuthHelper::eventFilter(QObject *watched, QEvent *event)
{
    // The shown page covers the whole host panel.
    if (watched == HostPanel && event->type() == QEvent::Resize) {
        if (QWidget *page = ShownPage())
            page->setGeometry(HostPanel->rect());
    }
    return false;
}

QWidget *TAuthHelper::ShownPage() const
{
    // At most one pointer is set, because ShowPage clears all three before it creates a page; the
    // order of the tests therefore does not matter.
    if (LoginPage)
        return LoginPage;
    if (CodePage)
        return CodePage;
    return ValidPage;
}

void TAuthHelper::FreePages()
{
    PageKind = pkNone;
    // A page may be freed from inside its own event handling (its link sends the message that
    // closes it), so it is hidden now and deleted once the event is done with; its secrets go
    // at once.
    if (LoginPage) {
        for (TMirnEdit *box : {LoginPage->EditLogin, LoginPage->EditPass, LoginPage->EditCaptcha})
            box->SetText(QString());
    }
    if (CodePage)
        CodePage->EditCode->SetText(QString());
    for (QWidget *page : std::initializer_list<QWidget *>{LoginPage, CodePage, ValidPage}) {
        if (!page)
            continue;
        page->hide();
        page->deleteLater();
    }
    // deleteLater leaves the objects alive until control returns to the event loop, so the
    // pointers are cleared by hand: the methods that test them must no longer find the old page.
    LoginPage = nullptr;
    CodePage = nullptr;
    ValidPage = nullptr;
}

void TAuthHelper::CreateLoginPage()
{
    LoginPage = new TfrmLogin(HostPanel);
    LoginPage->ApplySkin();
    LoginPage->LoadTexts();
}

void TAuthHelper::CreateCodePage()
{
    CodePage = new TfrmSmsCode(HostPanel);
    CodePage->ApplySkin();
    CodePage->LoadTexts();
}

void TAuthHelper::CreateValidPage()
{
    ValidPage = new TfrmValid(HostPanel);
    ValidPage->ApplySkin();
    ValidPage->LoadTexts();
    ValidPage->OnAddressRefused = [this] { RefuseAddress(2, kSignInUnreadablePage); };
}

void TAuthHelper::ShowPage(uint8_t kind, const TSmsCodeParams *codeParams,
                           const TValidateParams *validParams)
{
    FreePages();
    if (!HostPanel)
        return;
    PageKind = kind;
    TMirnEdit *first = nullptr;
    switch (kind) {
    case pkLogin:
        CreateLoginPage();
        first = LoginPage->EditLogin;
        break;
    case pkCode:
        CreateCodePage();
        // Skin and texts were set up before Params arrives, so whatever depends on Params has to
        // be refreshed afterwards, as ValidationAnswer does with Refresh.
        if (codeParams)
            CodePage->Params = *codeParams;
        first = CodePage->EditCode;
        break;
    case pkValid:
        CreateValidPage();
        if (validParams)
            ValidPage->Params = *validParams;
        first = ValidPage->EditNums;
        break;
    default:
        PageKind = pkNone;
        return;
    }
    QWidget *page = ShownPage();
    page->setGeometry(HostPanel->rect());
    page->show();
    page->raise();
    if (HostPanel->window()->isVisible())
        FocusIfShowing(first);
}

void TAuthHelper::PostWantedSize()
{
    uint32_t size = 0;
    if (LoginPage)
        size = LoginPage->WantedSize();
    else if (CodePage)
        size = CodePage->WantedSize();
    else if (ValidPage)
        size = ValidPage->WantedSize();
    else
        return;
    PostToMainWnd(AM_SIGNBOXRESIZE, size);
}

void TAuthHelper::ShowLoginPage()
{
    ShowPage(pkLogin, nullptr, nullptr);
    PostWantedSize();
}

void TAuthHelper::RefuseAddress(int32_t tag, int32_t code)
{
    SendToMainWnd(AM_CONNECTIONSTATE, 0);
    AccData.LastError.Code = code;
    ShowErrorCode(tag, QString());
}

void TAuthHelper::ClosePages()
{
    FreePages();
}

void TAuthHelper::HandleAuthReply(int32_t tag, const QByteArray &body, const QString &url,
                                  const QString &contentType, const QString &errorText)
{
    // Another tag is dropped before ShowErrorCode, so an error code left by some other request is
    // not reported here.
    if (tag == 1)
        TokenAnswer(body);
    else if (tag == 2)
        ValidationAnswer(body, url, contentType);
    else
        return;
    ShowErrorCode(tag, errorText);
}

void TAuthHelper::ShowErrorCode(int32_t tag, const QString &errorText)
{
    const int32_t code = AccData.LastError.Code;
    if (code == 0)
        return;
    // Example with code 500: no text gives "500", "Error 500" stays as it is, and "Timeout"
    // becomes "Timeout (500)". The text must be stored before the message is sent, because the
    // sign box reads it while it builds its page.
    const QString digits = QString::number(code);
    if (errorText.isEmpty())
        VeltoWork.MsgBoxText = digits;
    else if (errorText.contains(digits))
        VeltoWork.MsgBoxText = errorText;
    else
        VeltoWork.MsgBoxText = errorText + QStringLiteral(" (") + digits + QLatin1Char(')');
    // Pages 6 and 2 are the two that show this detail.
    SendToMainWnd(AM_SHOWSIGNBOX, tag == 2 ? 6 : 2);
}

void TAuthHelper::TokenAnswer(const QByteArray &body)
{
    TDirectAuth auth;
    if (ClientVK)
        ClientVK->Parse_Token(body, auth);
    // Lower case serves the searches only; where the description is shown, it appears as it came.
    const QString description = auth.ErrorDescription.toLower();
    switch (auth.Result) {
    case 0:
        SendToMainWnd(AM_SIGNEDIN, 0);
        SendToHostWnd(AC_STARTSESSION, 0);
        return;
    case 1:
        ShowCommonError(description.contains(QLatin1StringView("client_secret")) ||
                                description.contains(QLatin1StringView("client_id"))
                            ? auth.ErrorDescription
                            : LangText(181));
        return;
    case 2: {
        // Without a description the code page counts the refusals: a count up to 3 shows text 190,
        // from 4 on it is 189. With no description and no code page the message stays empty.
        QString message;
        if (!description.isEmpty()) {
            message = description.contains(QLatin1StringView("wrong code")) ? LangText(190)
                                                                            : auth.ErrorDescription;
        } else if (CodePage) {
            ++CodePage->Params.WrongCodes;
            message = LangText(CodePage->Params.WrongCodes <= 3 ? 190 : 189);
        }
        ShowCommonError(message);
        return;
    }
    case 3:
        if (auth.Validation == 1) {
            // Only the service's own https pages are followed.
            if (IsWebAddress(auth.RedirectUri) && IsServiceUrl(auth.RedirectUri)) {
                AccData.ValidationUrl = auth.RedirectUri;
                PostToMainWnd(AM_SIGNBOXACTION, 2);
            } else {
                AccData.LastError.Code = kSignInBadRedirect;
            }
        } else if (auth.Validation == 2 || auth.Validation == 3) {
            if (LoginPage) {
                // ShowPage empties the login fields through FreePages, so the login and the
                // password are read before it runs. The code page keeps them, and a captcha asked
                // for later can fill them in again.
                TSmsCodeParams params;
                params.Login = LoginPage->EditLogin->Text();
                params.Password = LoginPage->EditPass->Text();
                params.PhoneMask = auth.PhoneMask;
                params.ValidationSid = auth.ValidationSid;
                params.Kind = auth.Validation;
                ShowPage(pkCode, &params, nullptr);
                PostWantedSize();
            } else if (CodePage) {
                // Asked again while the code page waits: it stays, with what the service says
                // now, and can be used again.
                CodePage->Params.PhoneMask = auth.PhoneMask;
                CodePage->Params.ValidationSid = auth.ValidationSid;
                CodePage->Params.Kind = auth.Validation;
                CodePage->ShowError(QString(), true, true);
                PostWantedSize();
            }
        } else {
            AccData.LastError.Code = kSignInNoValidation;
        }
        return;
    case 4: {
        // A captcha without a picture address or without its sid cannot be answered, so the
        // attempt ends here with an error code.
        if (!IsWebAddress(auth.CaptchaImg) || auth.CaptchaSid.isEmpty()) {
            AccData.LastError.Code = kSignInBadCaptcha;
            return;
        }
        // The captcha is answered on the login page, with what the code page was given: the
        // user has typed the password once already, and only the captcha is left to type.
        const bool fromCodePage = !LoginPage && CodePage;
        if (fromCodePage) {
            // A copy and not a reference, because ShowPage drops the code page that holds the
            // original.
            const TSmsCodeParams params = CodePage->Params;
            ShowPage(pkLogin, nullptr, nullptr);
            LoginPage->EditLogin->SetText(params.Login);
            LoginPage->EditPass->SetText(params.Password);
        }
        if (!LoginPage)
            return;
        // Read before SetCaptcha puts the new captcha up, so it tells whether one was there
        // already: then text 187 is shown, while a first captcha comes without a message.
        const bool repeated = LoginPage->CaptchaShown;
        LoginPage->ShowError(repeated ? LangText(187) : QString(), !repeated,
                             !repeated && !fromCodePage);
        LoginPage->SetCaptcha(true, repeated || fromCodePage, auth.CaptchaSid);
        PostWantedSize();
        if (HttpsMan)
            HttpsMan->AddImageRequest(2, 0, auth.CaptchaImg, rfSaveToCache, 0);
        return;
    }
    default:
        AccData.LastError.Code = kSignInUnknownAnswer;
        return;
    }
}

void TAuthHelper::ShowCommonError(const QString &message)
{
    if (LoginPage) {
        LoginPage->ShowError(message, true, true);
        LoginPage->SetCaptcha(false, false, QString());
        PostWantedSize();
    } else if (CodePage) {
        CodePage->ShowError(message, true, true);
        PostWantedSize();
    }
}

void TAuthHelper::ValidationAnswer(const QByteArray &body, const QString &url,
                                   const QString &contentType)
{
    // The blank page marks the end of the validation and is tested first. The comparison uses a
    // lower-case copy, while Parse_Redirect gets the address unchanged, since values in it may
    // depend on case.
    if (url.toLower().startsWith(QLatin1StringView(kBlankPage))) {
        QString ignored;
        if (ClientVK && ClientVK->Parse_Redirect(url, ignored)) {
            SendToMainWnd(AM_SIGNEDIN, 0);
            SendToHostWnd(AC_STARTSESSION, 0);
        } else {
            SendToHostWnd(AC_SWITCHACCOUNT, 0);
        }
        return;
    }
    // The order of the tests below matters: a page from another host is not handed to the parser.
    TValidateParams params;
    // A redirect that left the service's https hosts is not shown.
    if (!IsServiceUrl(url) || !ClientVK ||
        !ClientVK->Auth->ParseValidationPage(body, url, contentType, params)) {
        AccData.LastError.Code = kSignInUnreadablePage;
        return;
    }
    // Status 3 ends the validation: the session is logged off, and MsgBoxText is set after that,
    // directly before the sign box reads it for page 6.
    if (params.Status == 3) {
        SendToHostWnd(AC_LOGOFF, 0);
        VeltoWork.MsgBoxText = params.Message;
        SendToMainWnd(AM_SHOWSIGNBOX, 6);
        return;
    }
    ShowPage(pkValid, nullptr, &params);
    ValidPage->Refresh();
    PostWantedSize();
}

void TAuthHelper::HandleValidatePhone(bool failed)
{
    if (!CodePage)
        return;
    // A failure raises an alert and leaves Kind alone, a success sets it to 2. Kind is a plain
    // field and redraws nothing by itself, hence the two updates below for either outcome.
    if (failed) {
        if (VeltoWork.ShowAlert)
            VeltoWork.ShowAlert(LangText(329), true);
    } else {
        CodePage->Params.Kind = 2;
    }
    CodePage->ShowError(QString(), false, false);
    CodePage->Head->update();
    CodePage->Body->update();
    PostWantedSize();
}

void TAuthHelper::PictureLoaded(int32_t tag, const QString &fileName)
{
    // Tag 2 matches the AddImageRequest call in TokenAnswer; if the login page has gone by now,
    // the picture is dropped.
    if (tag == 2 && LoginPage)
        LoginPage->LoadCaptcha(fileName);
}

void TAuthHelper::ResetLoginPage()
{
    if (!LoginPage)
        return;
    LoginPage->ShowError(QString(), false, false);
    PostWantedSize();
}
