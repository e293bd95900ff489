/*
 * Checks where each answer of the service leads the sign-in: to the login, code or validation
 * page, to a numbered notice of the sign box, or to a session. Answers come in two ways:
 * TokenAnswer and PageAnswer hand one straight to the auth helper, while the round trips tell the
 * service double what to demand and let RunUntil wait for the effect. Results are read from
 * PageKind, the sign box page, the shared AccData and VeltoWork, and the messages the window
 * recorded. That state outlives a single answer, so table loops reopen the login page and request
 * counts are compared with one taken beforehand. The last two tests need no controller and check
 * plain geometry.
 */
#include "sign_in_fixture.h"

#include "conversation/popup_menus.h"
#include "platform/colors.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

namespace torva::test
{
namespace
{

// A file that cannot be opened gives an empty array and no failure here, so the caller must assert
// on what the page became.
QByteArray Fixture(const char *name)
{
    // The macro has to be a string literal, because it is joined with "/" at compile time inside
    // QStringLiteral.
    QFile file(QStringLiteral(TORVA_CLIENT_FIXTURES "/") + QLatin1StringView(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Serves both as the address the double is expected to name for the security check and as the
// address under which pages are handed in directly.
constexpr char kCheckUrl[] = "https://m.vk.com/login?act=security_check&api_hash=4f2b1c";

// Every kind of token answer, on the login page: where the sign-in goes next.
TEST_F(SignInFixture, TokenAnswersLeadToTheirPage)
{
    // One answer and the state it must leave. A row with a nonzero code expects no page at all but
    // sign box page 2; a row with code 0 expects the login or the code page.
    struct Row {
        const char *name;
        const char *json;
        uint8_t page;      // the page shown after
        int32_t code;      // sign-in error code, 0 none
        const char *error; // the login page's error text; "#181" is text 181
        int32_t codeKind;  // the code page's kind
    };
    // The two "invalid_client" rows differ only in their description: the wrong password becomes
    // the program's own text 181, the other description is shown as the service wrote it. The
    // address and captcha rows each break one condition, such as http instead of https, a host
    // that merely begins with m.vk.com, or an empty captcha id.
    const Row rows[] = {
        {"wrong password",
         R"({"error":"invalid_client","error_description":"Username or password is incorrect"})",
         TAuthHelper::pkLogin, 0, "#181", 0},
        {"application refused",
         R"({"error":"invalid_client","error_description":"Client_Secret is incorrect"})",
         TAuthHelper::pkLogin, 0, "Client_Secret is incorrect", 0},
        {"app code",
         R"({"error":"need_validation","validation_type":"2fa_app","validation_sid":"s1"})",
         TAuthHelper::pkCode, 0, "", 3},
        {"sms code",
         R"({"error":"need_validation","validation_type":"2fa_sms","phone_mask":"+7 *** 12"})",
         TAuthHelper::pkCode, 0, "", 2},
        {"no way to validate", R"({"error":"need_validation"})", TAuthHelper::pkNone, 702, "", 0},
        {"plain http page",
         R"({"error":"need_validation","redirect_uri":"http://m.vk.com/login?act=authcheck"})",
         TAuthHelper::pkNone, 703, "", 0},
        {"foreign page",
         R"({"error":"need_validation","redirect_uri":"https://m.vk.com.example.org/login"})",
         TAuthHelper::pkNone, 703, "", 0},
        {"captcha without picture",
         R"({"error":"need_captcha","captcha_sid":"1","captcha_img":"ftp://api.vk.com/c.png"})",
         TAuthHelper::pkNone, 704, "", 0},
        {"captcha without id",
         R"({"error":"need_captcha","captcha_sid":"","captcha_img":"https://api.vk.com/c.php"})",
         TAuthHelper::pkNone, 704, "", 0},
        {"not an answer", "<html>Bad gateway</html>", TAuthHelper::pkNone, 701, "", 0},
        {"unknown error", R"({"error":"flood_control"})", TAuthHelper::pkNone, 701, "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Messages still queued by the previous row are delivered before the list is cleared;
        // otherwise a late resize would spoil the exact count of two below.
        QCoreApplication::processEvents();
        Window().toMain.clear();
        Helper().ShowLoginPage();
        Login().EditLogin->SetText(QStringLiteral("user"));
        Login().EditPass->SetText(QStringLiteral("secret"));
        // TokenAnswer sets the error code to 0 first, so the code read next comes from this answer
        // and not from an earlier row.
        TokenAnswer(row.json);
        EXPECT_EQ(Helper().PageKind, row.page);
        EXPECT_EQ(AccData.LastError.Code, row.code);
        if (row.code != 0) {
            EXPECT_EQ(Window().SignBoxPage(), 2);
            // The notice's detail is the bare number, for example "702" when no way to validate is
            // offered.
            EXPECT_EQ(VeltoWork.MsgBoxText, QString::number(row.code));
        } else {
            EXPECT_EQ(Window().SignBoxPage(), 0);
            // Opening the login page posts one resize and the answer posts another. Waiting for
            // the second makes LastResize the answer's own.
            ASSERT_TRUE(RunUntil([&] { return ResizesPosted() == 2; }))
                << "the login page's own, then the answer's";
            // The upper 16 bits of a wanted size are the height; only these are compared, against
            // the page now shown.
            EXPECT_EQ(LastResize() >> 16, uint64_t(Helper().PageKind == TAuthHelper::pkLogin
                                                       ? Login().WantedSize() >> 16
                                                       : Code().WantedSize() >> 16));
        }
        if (row.page == TAuthHelper::pkLogin) {
            // "#181" loses its first character, is read as the number 181 and looked up as a
            // language text; an entry without "#" is compared literally.
            const QString error = row.error[0] == '#'
                                      ? LangText(uint16_t(QByteArray(row.error + 1).toInt()))
                                      : QString::fromUtf8(row.error);
            EXPECT_EQ(Login().ErrorText, error);
            EXPECT_TRUE(Login().ErrorShown);
            EXPECT_TRUE(Login().EditPass->Text().isEmpty()) << "the password is typed again";
            EXPECT_TRUE(Login().BtnLogin->isEnabled());
        }
        // The code page has to carry the login and password along, since the token request that
        // brings the code sends the password again.
        if (row.page == TAuthHelper::pkCode) {
            EXPECT_EQ(Code().Params.Kind, row.codeKind);
            EXPECT_EQ(Code().Params.Login, QStringLiteral("user"));
            EXPECT_EQ(Code().Params.Password, QStringLiteral("secret"));
            EXPECT_EQ(Code().Params.WrongCodes, 0);
        }
    }
}

// Checks both sides of the button: an incomplete form shows an error, keeps the button usable and
// sends nothing, while a complete one sends a single token request and stays disabled until its
// answer.
TEST_F(SignInFixture, TheLoginButtonSendsOnlyWhatIsComplete)
{
    struct Row {
        const char *name;
        const char *login;
        const char *password;
        bool captchaRow;
        const char *captcha;
        uint16_t errorText; // 0: the request is sent
        bool focusLogin;
    };
    // Two spaces count as no login, and three spaces as no captcha answer. Only the missing login
    // moves the focus to the login box; the other refused rows expect it in the password box.
    const Row rows[] = {
        {"no password", "user", "", false, "", 181, false},
        {"no login", "  ", "pw", false, "", 181, true},
        {"blank captcha", "user", "pw", true, "   ", 187, false},
        {"complete", "  user@example.org ", " pass word ", false, "", 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Reopening the page must also drop the captcha row of the previous entry, or the
        // "complete" row with its empty captcha would be refused.
        Helper().ShowLoginPage();
        if (row.captchaRow)
            Login().SetCaptcha(true, false, QStringLiteral("77"));
        Login().EditCaptcha->SetText(QString::fromUtf8(row.captcha));
        // Earlier rows may have sent requests, so the count is compared with this one and not with
        // zero.
        const size_t before = service->CountOf("token");
        PressLogin(QString::fromUtf8(row.login), QString::fromUtf8(row.password));
        if (row.errorText != 0) {
            EXPECT_EQ(Login().ErrorText, LangText(row.errorText));
            EXPECT_TRUE(Login().BtnLogin->isEnabled());
            const TMirnEdit *box = row.focusLogin ? Login().EditLogin : Login().EditPass;
            EXPECT_EQ(Focused(), box->InnerEdit());
            ASSERT_TRUE(RunUntil([] { return true; }));
            EXPECT_EQ(service->CountOf("token"), before);
            continue;
        }
        EXPECT_FALSE(Login().BtnLogin->isEnabled()) << "busy until the answer";
        // The login is trimmed in the box itself, whereas the password goes out with its spaces,
        // because they can be part of it.
        EXPECT_EQ(Login().EditLogin->Text(), QStringLiteral("user@example.org"));
        ASSERT_TRUE(RunUntil([&] { return service->CountOf("token") == before + 1; }));
        const ServiceCall call = service->CallsOf("token").back();
        EXPECT_EQ(call.Param("username"), "user@example.org");
        EXPECT_EQ(call.Param("password"), " pass word ");
        // The double does not know the user: the page is back with text 181.
        ASSERT_TRUE(RunUntil([&] { return Login().ErrorShown; }));
        EXPECT_EQ(Login().ErrorText, LangText(181));
    }
}

// Shows and removes an error and checks that the head and the size the page asks for change by the
// same amount.
TEST_F(SignInFixture, TheHeadGrowsByTheErrorBand)
{
    const int plain = Login().Head->height();
    const uint32_t wanted = Login().WantedSize();
    Login().ShowError(LangText(181), false, false);
    const int grown = Login().Head->height() - plain;
    // The gap of 20 and the band are scaled one by one, as scaling their sum could round to a
    // different pixel.
    EXPECT_EQ(grown, ScaleByDpi(20) + ScaleByDpi(MirnSkin->Special.ErrorBandHeight));
    // The height in the upper half grows with the head; the lower half must stay as it was, so an
    // error never changes the rest of the request.
    EXPECT_EQ(int(Login().WantedSize() >> 16), int(wanted >> 16) + grown);
    EXPECT_EQ(Login().WantedSize() & 0xFFFF, wanted & 0xFFFF);
    // An empty text takes the band away and brings the head back to its first height.
    Login().ShowError(QString(), false, false);
    EXPECT_EQ(Login().Head->height(), plain);
}

// An error text of the service longer than the band is one line ended by an ellipsis, not a
// line cut in its letters at both ends.
TEST_F(SignInFixture, ALongErrorTextEndsWithAnEllipsis)
{
    Login().ShowError(QStringLiteral("The service could not take this sign-in now because the "
                                     "account is being checked, please come back tomorrow"),
                      false, false);
    const QImage head = Login().Head->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Pixels of an RGB32 image read back with full alpha, so this exact comparison needs the band
    // colour to be opaque as well.
    const QRgb band = ToQRgb(MirnSkin->Special.ErrorBandColor);
    QRect bandBox;
    QRect ink;
    // Finds the band and the text in one pass. A row counts for ink only once its pixel in column
    // 0 was seen as band, which works because x runs from the left and the band starts there. Ink
    // must be more than 40 grey levels darker than the band: on a band of grey 200, anything below
    // 160.
    for (int y = 0; y < head.height(); ++y) {
        for (int x = 0; x < head.width(); ++x) {
            const QRgb pixel = head.pixel(x, y);
            if (pixel == band)
                bandBox |= QRect(x, y, 1, 1);
            else if (bandBox.contains(0, y) && qGray(pixel) < qGray(band) - 40)
                ink |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(bandBox.isEmpty());
    // Guards the checks that follow: a few stray dark pixels, or no text at all, would otherwise
    // pass as a line that is not cut.
    ASSERT_GT(ink.width(), head.width() / 2) << "no error text";
    EXPECT_GT(ink.left(), bandBox.left()) << "cut at the start";
    EXPECT_LT(ink.right(), bandBox.right()) << "cut at the end";
    // Only the dots of the ellipsis, on the line's foot, in the text's last columns.
    int endTop = ink.bottom();
    // Looks for the highest ink in the last three columns of the text. The search starts at the
    // bottom row, so it can only move up.
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.right() - 2; x <= ink.right(); ++x) {
            if (qGray(head.pixel(x, y)) < qGray(band) - 40)
                endTop = std::min(endTop, y);
        }
    }
    // With the lowest ink in row 40, a final dot starting at row 38 passes, while a letter
    // reaching up to row 30 fails.
    EXPECT_GE(endTop, ink.bottom() - 3) << "the text ends in a letter";
}

// Walks through three rounds: the captcha is first demanded, then answered wrongly, then answered
// correctly. The first demand is not shown as an error, the wrong answer is.
TEST_F(SignInFixture, ACaptchaIsAskedThenAskedAgain)
{
    service->RequireCaptcha("239746118537", "x7kq");
    PressLogin(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword));
    ASSERT_TRUE(RunUntil([&] { return Login().CaptchaShown; }));
    // First time: no error, the password is typed again, the picture is fetched.
    EXPECT_FALSE(Login().ErrorShown);
    EXPECT_TRUE(Login().EditPass->Text().isEmpty());
    EXPECT_EQ(Focused(), Login().EditPass->InnerEdit());
    EXPECT_EQ(Login().CaptchaSid, QStringLiteral("239746118537"));
    // The corner pixel stands for the whole picture. It has to be read before the picture arrives,
    // because the waits below only look for a change from this colour.
    const QRgb blank = Login().CaptchaImage.pixel(0, 0);
    ASSERT_TRUE(RunUntil([&] { return Login().CaptchaImage.pixel(0, 0) != blank; }))
        << "the captcha picture arrives and replaces the blank one";
    EXPECT_EQ(service->CountOf("captcha.php"), 1u);

    // A wrong answer to the captcha: the password stays, text 187, the captcha box focused.
    Login().EditPass->SetText(QString::fromLatin1(kPassword));
    Login().EditCaptcha->SetText(QStringLiteral("nope"));
    // The button is pressed directly here, since PressLogin would type the login and password
    // again and hide whether the page had kept them.
    Login().BtnLoginClick();
    ASSERT_TRUE(RunUntil([&] { return Login().ErrorShown; }));
    EXPECT_EQ(Login().ErrorText, LangText(187));
    EXPECT_EQ(Login().EditPass->Text(), QString::fromLatin1(kPassword));
    EXPECT_EQ(Focused(), Login().EditCaptcha->InnerEdit());
    EXPECT_EQ(service->CallsOf("token").back().Param("captcha_key"), "nope");

    // The right one signs in.
    ASSERT_TRUE(RunUntil([&] { return Login().CaptchaImage.pixel(0, 0) != blank; }));
    Login().EditCaptcha->SetText(QStringLiteral("x7kq"));
    Login().BtnLoginClick();
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    EXPECT_EQ(Helper().PageKind, TAuthHelper::pkNone);
    EXPECT_EQ(Count(AM_SIGNEDIN, 0), 1);
}

// A captcha asked while the code page shows is answered on the login page, which keeps the login
// and the password the user gave: only the captcha is left to type.
TEST_F(SignInFixture, ACaptchaAfterTheCodePageKeepsTheLoginAndPassword)
{
    service->RequireTwoFactor("424242");
    PressLogin(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword));
    ASSERT_TRUE(RunUntil([&] { return Helper().PageKind == TAuthHelper::pkCode; }));
    // This answer is handed in directly while the double still demands a code, so the captcha
    // reaches the program with the code page open.
    TokenAnswer(
        R"({"error":"need_captcha","captcha_sid":"5150","captcha_img":"https://api.vk.com/captcha.php?sid=5150"})");
    ASSERT_EQ(Helper().PageKind, TAuthHelper::pkLogin);
    EXPECT_EQ(Login().EditLogin->Text(), QString::fromLatin1(kLogin));
    EXPECT_EQ(Login().EditPass->Text(), QString::fromLatin1(kPassword));
    EXPECT_TRUE(Login().CaptchaShown);
    EXPECT_FALSE(Login().ErrorShown);

    // The code page's own login already sent a token request; only a call beyond this count
    // belongs to the captcha answer, and back() then returns it.
    const size_t asked = service->CountOf("token");
    Login().EditCaptcha->SetText(QStringLiteral("k9"));
    Login().BtnLoginClick();
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("token") > asked; }));
    const ServiceCall call = service->CallsOf("token").back();
    EXPECT_EQ(call.Param("password"), kPassword);
    EXPECT_EQ(call.Param("captcha_sid"), "5150");
    EXPECT_EQ(call.Param("captcha_key"), "k9");
}

// Feeds refusals to an open code page and checks the text and the counter after them.
TEST_F(SignInFixture, WrongCodesAreCountedUntilTheFourth)
{
    TokenAnswer(R"({"error":"need_validation","validation_type":"2fa_sms","phone_mask":"+7 12"})");
    ASSERT_EQ(Helper().PageKind, TAuthHelper::pkCode);
    // Refusals one to three show text 190; the fourth brings the counter to 4 and the text to 189.
    const uint16_t expected[] = {190, 190, 190, 189};
    for (uint16_t text : expected) {
        // Something is typed before each refusal, or the check that the box was emptied would
        // prove nothing.
        Code().EditCode->SetText(QStringLiteral("111"));
        TokenAnswer(R"({"error":"invalid_request"})");
        EXPECT_EQ(Code().ErrorText, LangText(text));
        EXPECT_TRUE(Code().EditCode->Text().isEmpty());
    }
    // A refusal that says the code was wrong shows 190 again, and the counter still reads 4 after
    // this fifth refusal. Any other description, as in the next answer, is shown as it came.
    TokenAnswer(R"({"error":"invalid_request","error_description":"WRONG CODE"})");
    EXPECT_EQ(Code().ErrorText, LangText(190));
    EXPECT_EQ(Code().Params.WrongCodes, 4);
    TokenAnswer(R"({"error":"invalid_request","error_description":"code expired"})");
    EXPECT_EQ(Code().ErrorText, QStringLiteral("code expired"));
}

// Goes from the password through the code page to a ready account, with the double demanding
// 424242.
TEST_F(SignInFixture, ATwoFactorCodeSignsIn)
{
    service->RequireTwoFactor("424242");
    PressLogin(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword));
    ASSERT_TRUE(RunUntil([&] { return Helper().PageKind == TAuthHelper::pkCode; }));
    EXPECT_EQ(Code().Params.Kind, 2);
    EXPECT_EQ(Code().Params.PhoneMask, QStringLiteral("+7 *** *** ** 12"));
    Code().EditCode->SetText(QStringLiteral("  "));
    Code().BtnSubmitClick();
    EXPECT_EQ(Code().ErrorText, LangText(190)) << "an empty code is not sent";
    // The spaces around the code are removed before sending: " 424242 " arrives as "424242".
    Code().EditCode->SetText(QStringLiteral(" 424242 "));
    Code().BtnSubmitClick();
    EXPECT_FALSE(Code().BtnSubmit->isEnabled());
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    // The code travels in a further token request, which has to repeat the password next to it.
    const ServiceCall call = service->CallsOf("token").back();
    EXPECT_EQ(call.Param("code"), "424242");
    EXPECT_EQ(call.Param("password"), kPassword);
}

// Starts on the app code page, kind 3, asks for a text message and expects the same page to turn
// into kind 2.
TEST_F(SignInFixture, AnAppCodeCanBeSentBySmsInstead)
{
    service->RequireTwoFactor("1");
    TokenAnswer(
        R"({"error":"need_validation","validation_type":"2fa_app","validation_sid":"2fa_100","phone_mask":"+7 12"})");
    ASSERT_EQ(Helper().PageKind, TAuthHelper::pkCode);
    const uint32_t appHeight = Code().WantedSize() >> 16;
    // The page offers the program's own resend menu, where the user picks its one item.
    QStringList offered;
    // The chooser must be in place before ResendCode, which opens the menu during the call. It
    // holds a reference to the local list, so it is removed right afterwards.
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        for (const QAction *action : menu.actions())
            offered << action->text();
        return 1;
    });
    Code().ResendCode();
    SetMenuChooser({});
    EXPECT_EQ(offered, QStringList{LangText(328)});
    EXPECT_FALSE(Code().BtnSubmit->isEnabled());
    ASSERT_TRUE(RunUntil([&] { return Code().Params.Kind == 2; }));
    // The request must name the validation id from the token answer, as that ties the message to
    // this sign-in.
    EXPECT_EQ(service->CallsOf("auth.validatePhone").back().Param("sid"), "2fa_100");
    EXPECT_TRUE(Code().BtnSubmit->isEnabled());
    // The page asks for less room: the resend link is gone.
    ASSERT_TRUE(RunUntil([&] { return (LastResize() >> 16) < appHeight; }));
    EXPECT_EQ(LastResize(), Code().WantedSize());
}

// Moves over and clicks the head's link twice, first while the page is busy and then while it is
// free, so the first half cannot pass merely because the point misses the link.
TEST_F(SignInFixture, ABusyCodePageKeepsItsHeadLinkInert)
{
    TokenAnswer(R"({"error":"need_validation","validation_type":"2fa_sms","phone_mask":"+7 12"})");
    Code().SetBusy(true);
    const QPoint link = Code().HeadLinkRect().center();
    QTest::mouseMove(Code().Head, link);
    QTest::mouseClick(Code().Head, Qt::LeftButton, {}, link);
    EXPECT_FALSE(Code().HeadLinkHot);
    // Handling the posted messages first gives a click that was wrongly accepted the time to
    // change the page.
    ASSERT_TRUE(handlePostedMessages());
    EXPECT_EQ(Helper().PageKind, TAuthHelper::pkCode);

    Code().SetBusy(false);
    // The pointer already rests on the link from the busy half; going away and back gives the page
    // a new move over it.
    QTest::mouseMove(Code().Head, QPoint(1, 1));
    QTest::mouseMove(Code().Head, link);
    EXPECT_TRUE(Code().HeadLinkHot);
    QTest::mouseClick(Code().Head, Qt::LeftButton, {}, link);
    EXPECT_EQ(Window().SignBoxPage(), 1) << "leaving starts the sign-in again";
    EXPECT_EQ(Helper().PageKind, TAuthHelper::pkNone);
}

// Follows the check from the password through one wrong answer and one right answer to the stored
// token and user id.
TEST_F(SignInFixture, TheSecurityCheckEndsWithTheToken)
{
    service->RequireSecurityCheck("3456789");
    PressLogin(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword));
    ASSERT_TRUE(RunUntil([&] { return Helper().PageKind == TAuthHelper::pkValid; }));
    EXPECT_EQ(AccData.ValidationUrl, QString::fromLatin1(kCheckUrl));
    EXPECT_EQ(Valid().Params.Prefix, QStringLiteral("+7 912"));
    EXPECT_TRUE(Valid().HasMessage);
    EXPECT_TRUE(Valid().EditNums->isVisible());

    Valid().EditNums->SetText(QStringLiteral("  345678 "));
    Valid().BtnConfirmClick();
    EXPECT_FALSE(Valid().BtnConfirm->isEnabled());
    // The first call fetched the page with the form and the second one submits it, so two calls
    // mean the digits were sent.
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("security_check") == 2; }));
    EXPECT_EQ(service->CallsOf("security_check").back().Param("code"), "345678");
    // Valid() dereferences the page pointer, so the pointer is tested first in a condition that
    // runs repeatedly while pages change.
    ASSERT_TRUE(RunUntil([&] {
        return Helper().ValidPage && Valid().Params.Message.contains(QStringLiteral("wrong"));
    }));

    Valid().EditNums->SetText(QStringLiteral("3456789"));
    // The second answer goes by the Return key, which covers the keyboard way as well as the
    // button.
    QTest::keyClick(Valid().EditNums->InnerEdit(), Qt::Key_Return);
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
    EXPECT_EQ(Count(AM_SIGNEDIN, 0), 1);
    EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QString::fromLatin1(kToken));
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, kSelf);
}

// With no form to fill in, the digits box is hidden and the button becomes the way out, captioned
// with text 188.
TEST_F(SignInFixture, APageWithoutAFormOffersOnlyToLeave)
{
    PageAnswer(Fixture("warning_without_form.html"), QString::fromLatin1(kCheckUrl));
    ASSERT_EQ(Helper().PageKind, TAuthHelper::pkValid);
    EXPECT_TRUE(Valid().LinkOnly);
    EXPECT_FALSE(Valid().EditNums->isVisible());
    EXPECT_EQ(Valid().BtnConfirm->Caption, LangText(188));
    Valid().BtnConfirmClick();
    // The leave address ends the dialogue without a token: the sign-in starts again.
    ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 1; }));
    EXPECT_EQ(service->CountOf("do_logout"), 1u);
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, 0);
}

// Tries three addresses that must be refused at different moments: the form's on pressing the
// button, the page's on arrival, and the first page's before it is requested.
TEST_F(SignInFixture, AddressesOffTheServiceEndInAnErrorPage)
{
    PageAnswer(Fixture("security_check.html"), QString::fromLatin1(kCheckUrl));
    ASSERT_EQ(Helper().PageKind, TAuthHelper::pkValid);
    // The page itself came from an accepted address. Changing the form's target only now shows
    // that it is checked when the button is pressed.
    Valid().Params.FormUrl = QStringLiteral("https://collector.example.org/login.php");
    const size_t calls = service->Calls().size();
    Valid().BtnConfirmClick();
    EXPECT_EQ(Window().SignBoxPage(), 6);
    EXPECT_EQ(VeltoWork.MsgBoxText, QStringLiteral("705"));
    EXPECT_EQ(Helper().PageKind, TAuthHelper::pkNone);
    EXPECT_EQ(Count(AM_CONNECTIONSTATE, 0), 1) << "no spinner left behind";

    // A page that a redirect brought from elsewhere is not shown either.
    Window().toMain.clear();
    PageAnswer(Fixture("security_check.html"), QStringLiteral("https://example.org/login"));
    EXPECT_EQ(Window().SignBoxPage(), 6);
    EXPECT_EQ(Helper().PageKind, TAuthHelper::pkNone);

    // Nor a first page off the service, however the token answer named it.
    Window().toMain.clear();
    // The host and scheme are right here; the port alone is enough for the refusal.
    AccData.ValidationUrl = QStringLiteral("https://m.vk.com:8443/login");
    // Action 2 is what the OK of the sign box's validation notice sends, so the check is started
    // as a user would start it.
    SendToMainWnd(AM_SIGNBOXACTION, 2);
    EXPECT_EQ(Window().SignBoxPage(), 2);
    EXPECT_EQ(VeltoWork.MsgBoxText, QStringLiteral("703"));
    // Waits for open requests before the totals are compared. Equal totals mean that none of the
    // three refusals let a request out.
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->Calls().size(), calls);
}

// The first address is accepted and asked once. The refusal comes with its redirect, hence page 6
// with 705 and not page 2 with 703.
TEST_F(SignInFixture, ARedirectOffTheServiceIsNotFollowed)
{
    AccData.ValidationUrl = QStringLiteral("https://m.vk.com/login?act=away");
    SendToMainWnd(AM_SIGNBOXACTION, 2);
    ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 6; }));
    EXPECT_EQ(VeltoWork.MsgBoxText, QStringLiteral("705"));
    EXPECT_EQ(service->CountOf("away"), 1u);
    EXPECT_EQ(service->CountOf("steal"), 0u);
}

TEST_F(SignInFixture, TheErrorTextCarriesItsCode)
{
    // An empty text becomes the code alone, a text that already contains the code stays as it is,
    // and any other text gets the code in brackets.
    const std::pair<const char *, const char *> rows[] = {
        {"", "705"},
        {"Server said 705", "Server said 705"},
        {"Connection reset", "Connection reset (705)"},
    };
    for (const auto &[given, shown] : rows) {
        PageAnswer("<html>nothing here</html>", QString::fromLatin1(kCheckUrl),
                   QString::fromUtf8(given));
        EXPECT_EQ(VeltoWork.MsgBoxText, QString::fromUtf8(shown));
        EXPECT_EQ(Window().SignBoxPage(), 6);
    }
}

// The blank page carries its result in the part of the address after "#", and the body is empty.
TEST_F(SignInFixture, TheBlankPageEndsTheCheck)
{
    // A token alone is not enough: user id 0 counts as no account.
    PageAnswer({}, QStringLiteral("https://oauth.vk.com/blank.html#access_token=abc&user_id=0"));
    EXPECT_EQ(Window().SignBoxPage(), 1) << "no account: the sign-in starts again";
    EXPECT_EQ(Count(AM_SIGNEDIN, 0), 0);

    // The scheme and host are in capitals to check that they are compared without regard to case.
    PageAnswer({}, QStringLiteral("HTTPS://OAUTH.VK.COM/blank.html#access_token=") +
                       QString::fromLatin1(kToken) + QStringLiteral("&user_id=100"));
    // The count was 0 after the first address, so this one message belongs to the second.
    EXPECT_EQ(Count(AM_SIGNEDIN, 0), 1);
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady > 0; }));
}

TEST_F(SignInFixture, AnErrorPageWithoutATokenStartsOver)
{
    // Page 6's OK: the sign box closes and asks for a session, with no token stored.
    SendToMainWnd(AM_SIGNEDIN, 0);
    SendToHostWnd(AC_STARTSESSION, 0);
    EXPECT_EQ(Window().SignBoxPage(), 1);
    ASSERT_TRUE(handlePostedMessages());
    // Posted messages and open requests are both finished before the count, or an account request
    // still on its way would go unnoticed.
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 0u);
}

// Widths below 10 are replaced by 75, not raised to 10: 9 gives 75 while 10 stays 10. From there a
// width is kept up to 400, and larger ones become 400.
TEST(ValidationPage, TheDigitsBoxWidthIsBounded)
{
    const std::pair<int32_t, int32_t> rows[] = {{5, 75},  {9, 75},    {10, 10},
                                                {71, 71}, {400, 400}, {100000, 400}};
    for (const auto &[asked, used] : rows)
        EXPECT_EQ(TfrmValid::FieldWidthOf(asked), used) << asked;
}

// Panels up to 618 wide are filled completely, and wider ones get equal margins. For 1001 the
// centre is 500, the left edge 500 - 309 = 191, and the same 191 is taken off on the right, which
// leaves 619 for this odd width. Top and height pass through unchanged.
TEST(ValidationPage, TheColumnIsAtMost618Wide)
{
    EXPECT_EQ(TfrmValid::ColumnOf(460, 0, 10), QRect(0, 0, 460, 10));
    EXPECT_EQ(TfrmValid::ColumnOf(618, 0, 10), QRect(0, 0, 618, 10));
    EXPECT_EQ(TfrmValid::ColumnOf(1001, 5, 10), QRect(500 - 309, 5, 1001 - 2 * 191, 10));
}

} // namespace
} // namespace torva::test
