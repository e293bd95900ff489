#pragma once

#include "shell/sign_in_frame.h"

#include <QString>

#include <cstdint>
#include <functional>

class TMirnButton;
class TMirnEdit;

// What the sign-in helper hands the code page.
struct TSmsCodeParams {
    QString Login;
    QString Password;
    QString PhoneMask;
    // 2 the code comes by SMS, 3 from an authenticator app.
    int32_t Kind = 0;
    QString ValidationSid;
    // Wrong-code answers without a description so far.
    int32_t WrongCodes = 0;
};

// The page on which the user types the two-factor code. It sends the token request with the
// code itself and, for app codes, offers to have the code sent by SMS instead.
class TfrmSmsCode : public TSignInPage
{
public:
    explicit TfrmSmsCode(QWidget *parent);

    TMirnEdit *EditCode;
    TMirnButton *BtnSubmit;

    QString CodeLabel;
    bool ResendHot = false;
    QString ResendText;
    TSmsCodeParams Params;

    void ApplySkin();
    void LoadTexts();
    void ShowError(const QString &text, bool focus, bool clearFields);
    void SetBusy(bool busy);
    uint32_t WantedSize() const;

    void BtnSubmitClick();
    void ResendCode();

protected:
    void TitleParts(QString &format, QString &boldPart) const override;
    bool HeadLinkEnabled() const override;
    void HeadLinkClicked() override;
    void BodyMouseMove(QPoint pt) override;
    void BodyMouseLeave() override;
    void BodyMouseUp(QPoint pt) override;

private:
    void PaintBody(Canvas &canvas);
    QRect ResendRect() const;
    bool ResendOffered() const;
    void ClearHot();
};
