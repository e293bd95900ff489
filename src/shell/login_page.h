#pragma once

#include "shell/sign_in_frame.h"

#include <QImage>
#include <QString>

#include <cstdint>

class TMirnButton;
class TMirnEdit;

// The page on which the user types the login, the password and, when the service asks, the
// characters of a captcha picture. It sends the token request itself; the sign-in helper reads
// the answer and calls back.
class TfrmLogin : public TSignInPage
{
public:
    explicit TfrmLogin(QWidget *parent);

    TMirnEdit *EditLogin;
    TMirnEdit *EditPass;
    TMirnEdit *EditCaptcha;
    TMirnButton *BtnLogin;

    QString CaptchaSid;
    QImage CaptchaImage;
    QString CaptchaLabel;
    bool RestoreHot = false;
    QString RestoreText;
    QString PasswordLabel;
    QString LoginLabel;
    bool CaptchaShown = false;

    void ApplySkin();
    void LoadTexts();
    // Text or none: the error band; then the controls are enabled again. ClearFields empties the
    // password and the captcha; Focus puts the focus in the first box that needs typing.
    void ShowError(const QString &text, bool focus, bool clearFields);
    void SetCaptcha(bool show, bool focus, const QString &sid);
    // The downloaded captcha picture; the file is deleted whatever happens.
    void LoadCaptcha(const QString &fileName);
    void SetBusy(bool busy);
    uint32_t WantedSize() const;

    void BtnLoginClick();

protected:
    void TitleParts(QString &format, QString &boldPart) const override;
    void HeadLinkClicked() override;
    void BodyMouseMove(QPoint pt) override;
    void BodyMouseLeave() override;
    void BodyMouseUp(QPoint pt) override;

private:
    void AlignBody(QWidget *control, int &left, int &top, int &width, int &height);
    void PaintBody(Canvas &canvas);
    void BlankCaptcha();
    QRect CaptchaRect() const;
    QRect RestoreRect() const;
};
