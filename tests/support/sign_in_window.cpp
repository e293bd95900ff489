/*
 * Connects the sign-in pages to the test main window. Messages arrive through onMessage, and
 * Dispatch turns them into page calls. The overridden answers go straight to Helper, two of them
 * also counting their calls.
 */
#include "sign_in_window.h"

#include "foundation/message_bus.h"
#include "platform/dpi_scale.h"

namespace torva::test
{

SignInWindow::SignInWindow()
    : Top(std::make_unique<QWidget>()), Host(new QWidget(Top.get())),
      Helper(std::make_unique<TAuthHelper>(Host))
{
    Top->setWindowTitle(QStringLiteral("Sign-in pages"));
    Top->resize(ScaleByDpi(460), ScaleByDpi(420));
    Host->setGeometry(Top->rect());
    onMessage = [this](uint32_t msg, uint64_t wParam) { Dispatch(msg, wParam); };
}

SignInWindow::~SignInWindow()
{
    // The hook goes first, so a message sent while the pages are torn down no longer reaches
    // Dispatch; Helper then goes before the widgets it was built on.
    onMessage = nullptr;
    Helper.reset();
}

void SignInWindow::Dispatch(uint32_t msg, uint64_t wParam)
{
    switch (msg) {
    case AM_SIGNBOXACTION:
        if (wParam == 1)
            Helper->ShowLoginPage();
        else if (wParam == 2)
            Helper->OpenValidationPage();
        break;
    case AM_SHOWSIGNBOX:
    case AM_SIGNEDIN:
        Helper->ClosePages();
        break;
    case AM_SIGNBOXRESIZE: {
        // The window grows to the height the page wants, as the main window does.
        const int height = int(wParam >> 16);
        // The height lies above the low 16 bits: 0x01F40000 gives 500. A request below the present
        // height leaves the window as it is.
        Top->resize(Top->width(), std::max(height, Top->height()));
        Host->setGeometry(Top->rect());
        break;
    }
    default:
        break;
    }
}

void SignInWindow::AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                              const QString &contentType, const QString &errorText)
{
    ++authAnswers;
    Helper->HandleAuthReply(tag, body, url, contentType, errorText);
}

void SignInWindow::ResetLoginPage()
{
    ++loginPageResets;
    Helper->ResetLoginPage();
}

void SignInWindow::ValidatePhoneAnswer(bool failed)
{
    Helper->HandleValidatePhone(failed);
}

void SignInWindow::ImageDownloaded(int32_t tag, const QString &path, int64_t)
{
    // Pictures with other tags are not for these pages.
    if (tag == 2 || tag == 3)
        Helper->PictureLoaded(tag, path);
}

} // namespace torva::test
