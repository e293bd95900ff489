#pragma once

#include "shell/main_window_areas.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QByteArray;
class QWidget;
class TfrmLogin;
class TfrmSmsCode;
class TfrmValid;
struct TSmsCodeParams;
struct TValidateParams;

// Sign-in error codes, shown as the detail of the sign box's error page.
enum : int32_t {
    kSignInUnknownAnswer = 701,  // the token answer is none of the known ones
    kSignInNoValidation = 702,   // need_validation without any way to validate
    kSignInBadRedirect = 703,    // need_validation with an address the client does not follow
    kSignInBadCaptcha = 704,     // need_captcha without a picture address or id
    kSignInUnreadablePage = 705, // a validation web page that can't be shown
};

// The sign-in page switcher of the main window, and the reader of every answer a sign-in request
// brings back. It owns at most one of the three pages (login, two-factor code, validation) and
// shows it over the whole host panel, the sign box's panel. It reaches the windows only through
// the application messages and the work and account records.
//
// The main window creates it with its sign-box panel and routes to it:
//   AM_SIGNBOXACTION 1 -> ShowLoginPage (after hiding the sign box's own title, text, buttons)
//   AM_SHOWSIGNBOX (before the sign box shows its page), AM_SIGNEDIN -> ClosePages
//   TMainWindowOps::AuthAnswer -> HandleAuthReply; ResetLoginPage -> ResetLoginPage;
//   ValidatePhoneAnswer -> HandleValidatePhone; ImageDownloaded tags 2, 3 -> PictureLoaded
// and sizes the panel by the AM_SIGNBOXRESIZE it posts (height in the high 16 bits, width in
// the low 16 bits).
class TAuthHelper : public QObject, public TAuthArea
{
public:
    enum : uint8_t { pkNone = 0, pkLogin = 1, pkCode = 2, pkValid = 3 };

    explicit TAuthHelper(QWidget *hostPanel);
    ~TAuthHelper() override;
    TAuthHelper(const TAuthHelper &) = delete;
    TAuthHelper &operator=(const TAuthHelper &) = delete;

    uint8_t PageKind = pkNone;
    TfrmLogin *LoginPage = nullptr;
    TfrmSmsCode *CodePage = nullptr;
    TfrmValid *ValidPage = nullptr;
    QPointer<QWidget> HostPanel;

    void ShowLoginPage() override;
    void ClosePages() override;
    // Tag 1 the token answer (JSON), tag 2 a validation web page (HTML) with its final address.
    void HandleAuthReply(int32_t tag, const QByteArray &body, const QString &url,
                         const QString &contentType, const QString &errorText) override;
    void HandleValidatePhone(bool failed) override;
    void PictureLoaded(int32_t tag, const QString &fileName) override;
    // The user refused the certificate warning: the login page may be used again.
    void ResetLoginPage() override;

    void ShowPage(uint8_t kind, const TSmsCodeParams *codeParams,
                  const TValidateParams *validParams);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateLoginPage();
    void CreateCodePage();
    void CreateValidPage();
    void FreePages();
    QWidget *ShownPage() const;
    void PostWantedSize();
    void TokenAnswer(const QByteArray &body);
    void ValidationAnswer(const QByteArray &body, const QString &url, const QString &contentType);
    void ShowCommonError(const QString &message);
    // A sign-in error code ends on the sign box's error page; after a validation page (tag 2)
    // on page 6, after the token request on page 2.
    void ShowErrorCode(int32_t tag, const QString &errorText);
    void RefuseAddress(int32_t tag, int32_t code);
};
