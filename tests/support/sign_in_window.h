#pragma once

#include "shell/sign_in_pages.h"
#include "test_main_window.h"

#include <QWidget>

#include <memory>

namespace torva::test
{

// A test main window that hosts the real sign-in pages in a panel of a real top-level window
// and routes to them what the main window's dispatcher routes: the sign-box actions, the closing
// messages, the token and page answers, the captcha picture and the resize requests.
class SignInWindow : public TestMainWindow
{
public:
    SignInWindow();
    ~SignInWindow() override;

    std::unique_ptr<QWidget> Top;
    QWidget *Host = nullptr;
    std::unique_ptr<TAuthHelper> Helper;

    void AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                    const QString &contentType, const QString &errorText) override;
    void ResetLoginPage() override;
    void ValidatePhoneAnswer(bool failed) override;
    void ImageDownloaded(int32_t tag, const QString &path, int64_t msgId) override;

private:
    void Dispatch(uint32_t msg, uint64_t wParam);
};

} // namespace torva::test
