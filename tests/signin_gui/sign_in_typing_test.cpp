/*
 * Drives the sign-in pages from outside the program: xdotool sends keys to the X server, which
 * delivers them to the real window, while the test's own event loop keeps that window responding.
 * SetUp has to leave the window active, since the keys go to whatever holds the focus. Each test
 * sets what the service will demand before typing, then waits for the page's state to change, and
 * at the end checks the recorded requests or the stored options. Pictures of the screen are saved
 * along the way.
 */
#include "shell/sign_in_fixture.h"
#include "support/xvfb.h"

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>

namespace torva::test
{
namespace
{

// The pages in a real window on the X server, typed into with xdotool as a user types.
class SignInTyping : public SignInFixture
{
protected:
    void SetUp() override
    {
        // Decided before the base fixture is set up, so on the offscreen platform the test ends
        // here and its body does not run.
        if (QGuiApplication::platformName() != QLatin1StringView("xcb")) {
            if (Xvfb::MustFailWhenMissing())
                FAIL() << "no X server for the typing tests";
            GTEST_SKIP() << "no X server";
        }
        SignInFixture::SetUp();
        // Grab cuts its picture from the screen's top left corner, so the window has to sit there.
        Window().move(0, 0);
        Window().activateWindow();
        // Activation is a request that takes effect later; keys sent before it would miss the
        // window.
        ASSERT_TRUE(RunUntil([&] { return Window().isActiveWindow(); }));
    }

    // Runs xdotool with the arguments while the event loop goes on.
    void XdoTool(const QStringList &args)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(tool.waitForStarted(30000));
        // Blocking until the tool ends would stop this process's event loop, and with it the
        // window that takes the keys.
        ASSERT_TRUE(RunUntil([&] { return tool.state() == QProcess::NotRunning; }));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Types into the focused box, and waits for the text to arrive there: the keys come
    // through the X server after the tool ends.
    void Type(const QString &text)
    {
        XdoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
        ASSERT_TRUE(RunUntil([&] {
            const auto *box = qobject_cast<const QLineEdit *>(Focused());
            // Only the end is compared, so text already in the box does no harm. The focused box
            // is looked up anew each time, as a Tab sent just before may not have moved the focus
            // yet.
            return box && box->text().endsWith(text);
        })) << "the box did not take " << text.toStdString();
    }
    // Returns once the tool has ended, not once the key has had its effect; callers wait for that
    // themselves.
    void Key(const QString &key) { XdoTool({QStringLiteral("key"), key}); }

    // The login, Tab, the password and Enter, into the login page as it opened.
    void TypeSignIn(const QString &password)
    {
        ASSERT_NO_FATAL_FAILURE(Type(QString::fromLatin1(kLogin)));
        Key(QStringLiteral("Tab"));
        ASSERT_NO_FATAL_FAILURE(Type(password));
        Key(QStringLiteral("Return"));
    }

    // The screen as it is now, kept under build/review for a person to look at.
    void Grab(const QString &name)
    {
        // What the pages posted is handled and drawn; the grab asks the X server after the
        // drawing reached it.
        ASSERT_TRUE(handlePostedMessages());
        Window().repaint();
        QDir().mkpath(QStringLiteral("../review"));
        // Window id 0 means the whole screen, so the picture shows what the X server holds, not a
        // fresh rendering of the widget.
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, 0, 0, Window().width(), Window().height())
                                .toImage();
        EXPECT_TRUE(shot.save(QStringLiteral("../review/signin_%1.png").arg(name)));
    }
};

TEST_F(SignInTyping, APasswordSignsIn)
{
    ASSERT_TRUE(RunUntil([&] { return Focused() == Login().EditLogin->InnerEdit(); }));
    ASSERT_NO_FATAL_FAILURE(Type(QString::fromLatin1(kLogin)));
    Key(QStringLiteral("Tab"));
    ASSERT_NO_FATAL_FAILURE(Type(QString::fromLatin1(kPassword)));
    // Stricter than the wait in Type, which would also accept extra text in front.
    EXPECT_EQ(Login().EditPass->Text(), QString::fromLatin1(kPassword));
    Grab(QStringLiteral("login_typed"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    EXPECT_EQ(service->CallsOf("token").back().Param("username"), kLogin);
    EXPECT_EQ(Helper().PageKind, TAuthHelper::pkNone);
    EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QString::fromLatin1(kToken));
}

TEST_F(SignInTyping, AWrongPasswordIsToldAndTypedAgain)
{
    ASSERT_NO_FATAL_FAILURE(TypeSignIn(QStringLiteral("wrong horse")));
    ASSERT_TRUE(RunUntil([&] { return Login().ErrorShown; }));
    EXPECT_EQ(Login().ErrorText, LangText(181));
    // With the focus back in the password box, the retry needs neither the login nor a Tab.
    EXPECT_EQ(Focused(), Login().EditPass->InnerEdit());
    Grab(QStringLiteral("login_error"));
    ASSERT_NO_FATAL_FAILURE(Type(QString::fromLatin1(kPassword)));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
}

TEST_F(SignInTyping, ATwoFactorCodeIsTyped)
{
    service->RequireTwoFactor("314159");
    ASSERT_NO_FATAL_FAILURE(TypeSignIn(QString::fromLatin1(kPassword)));
    // The page alone is not enough: until its box has the focus, the code would be typed
    // elsewhere.
    ASSERT_TRUE(
        RunUntil([&] { return Helper().CodePage && Focused() == Code().EditCode->InnerEdit(); }));
    ASSERT_NO_FATAL_FAILURE(Type(QStringLiteral("314159")));
    Grab(QStringLiteral("code"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    EXPECT_EQ(service->CallsOf("token").back().Param("code"), "314159");
}

TEST_F(SignInTyping, ACaptchaIsTyped)
{
    service->RequireCaptcha("555", "x7kq");
    ASSERT_NO_FATAL_FAILURE(TypeSignIn(QString::fromLatin1(kPassword)));
    ASSERT_TRUE(RunUntil([&] { return Login().CaptchaShown; }));
    const QRgb blank = Login().CaptchaImage.pixel(0, 0);
    // The captcha area is shown before its picture arrives; a changed corner pixel tells that it
    // has been drawn.
    ASSERT_TRUE(RunUntil([&] { return Login().CaptchaImage.pixel(0, 0) != blank; }));
    ASSERT_EQ(Focused(), Login().EditPass->InnerEdit());
    // The password is entered again first because the focus is there, and Tab then leads to the
    // captcha box.
    ASSERT_NO_FATAL_FAILURE(Type(QString::fromLatin1(kPassword)));
    Key(QStringLiteral("Tab"));
    ASSERT_NO_FATAL_FAILURE(Type(QStringLiteral("x7kq")));
    Grab(QStringLiteral("captcha"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    EXPECT_EQ(service->CallsOf("token").back().Param("captcha_key"), "x7kq");
}

TEST_F(SignInTyping, TheSecurityCheckIsPassed)
{
    service->RequireSecurityCheck("3456789");
    ASSERT_NO_FATAL_FAILURE(TypeSignIn(QString::fromLatin1(kPassword)));
    ASSERT_TRUE(
        RunUntil([&] { return Helper().ValidPage && Focused() == Valid().EditNums->InnerEdit(); }));
    ASSERT_NO_FATAL_FAILURE(Type(QStringLiteral("3456789")));
    Grab(QStringLiteral("security_check"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    EXPECT_EQ(service->CallsOf("security_check").back().Param("code"), "3456789");
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, kSelf);
}

} // namespace
} // namespace torva::test
