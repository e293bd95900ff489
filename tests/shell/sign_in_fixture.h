#pragma once

#include "client/auth_vk.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "platform/dpi_scale.h"
#include "shell/code_page.h"
#include "shell/login_page.h"
#include "shell/sign_in_pages.h"
#include "shell/validation_page.h"
#include "support/core_harness.h"

#include <gtest/gtest.h>

namespace torva::test
{

// The controller against the double with the program's window and its sign-in pages, started on
// an empty profile: the sign box's first page was asked for, and its OK opened the login page.
class SignInFixture : public ::testing::Test, public CoreHarness
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Start()) << fatalText.toStdString();
        ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 1; }));
        Window().show();
        Helper().ShowLoginPage();
        QCoreApplication::processEvents();
        Window().toMain.clear();
    }

    TAuthHelper &Helper() { return Window().SignInPages(); }
    TfrmLogin &Login() { return *Helper().LoginPage; }
    TfrmSmsCode &Code() { return *Helper().CodePage; }
    TfrmValid &Valid() { return *Helper().ValidPage; }

    // A token answer as the controller hands it on.
    void TokenAnswer(const char *json)
    {
        AccData.LastError.Code = 0;
        Helper().HandleAuthReply(1, QByteArray(json), QString::fromLatin1(kTokenEndpoint),
                                 QStringLiteral("application/json"), QString());
    }

    // A validation web page as the controller hands it on.
    void PageAnswer(const QByteArray &html, const QString &url, const QString &errorText = {})
    {
        AccData.LastError.Code = 0;
        Helper().HandleAuthReply(2, html, url, QStringLiteral("text/html; charset=utf-8"),
                                 errorText);
    }

    // What the login page sends when its button is pressed.
    void PressLogin(const QString &login, const QString &password)
    {
        Login().EditLogin->SetText(login);
        Login().EditPass->SetText(password);
        Login().BtnLoginClick();
    }

    QWidget *Focused() { return Window().focusWidget(); }

    int Count(uint32_t msg, uint64_t wParam)
    {
        return int(std::count(Window().toMain.begin(), Window().toMain.end(),
                              std::make_pair(msg, wParam)));
    }

    int ResizesPosted()
    {
        return int(std::count_if(Window().toMain.begin(), Window().toMain.end(),
                                 [](const auto &m) { return m.first == AM_SIGNBOXRESIZE; }));
    }

    uint64_t LastResize()
    {
        for (auto it = Window().toMain.rbegin(); it != Window().toMain.rend(); ++it) {
            if (it->first == AM_SIGNBOXRESIZE)
                return it->second;
        }
        return 0;
    }
};

} // namespace torva::test
