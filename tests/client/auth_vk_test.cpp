/*
 * Pins down how TAuthVK builds its sign-in requests and reads the pages of a security check. The
 * fixture tests call an auth object and then look at what SentRequests recorded: drain() hands
 * over the requests, transportCalls() lists the cookie operations. In a validation dialogue the
 * order matters: OpenValidationPage drops the old Referer, a page accepted by ParseValidationPage
 * sets a new one, and PostForm and GetPage send it as a header. The AuthMarkup tests at the end
 * call the static text helpers directly and need no fixture.
 */
#include "client/auth_vk.h"

#include "foundation/text_utils.h"
#include "sent_requests.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace
{

using torva::test::SentRequests;

// Already percent-encoded, with %2C for each comma, because it is compared with the request body
// as sent.
const QString kScope =
    QStringLiteral("friends%2Cphotos%2Caudio%2Cvideo%2Cdocs%2Cstatus%2Cwall%2Cmessages%2C"
                   "notifications%2Cgroups");
// The part of the body that is the same in each token request. The user name and password are the
// encoded forms of the login and password used in the test below: "p&ss w" must become p%26ss%20w,
// since a bare & would start a new parameter. kScope has to stay above this line, as globals of
// one file are initialised in the order they are defined.
const QString kHead = QStringLiteral("grant_type=password&client_id=6120412&client_secret="
                                     "q7WyRt2Lv9KnB4hZxP8cM3fS1dGn&username=ann%40mail.example&"
                                     "password=p%26ss%20w&scope=") +
                      kScope + QStringLiteral("&2fa_supported=1");

// Gives an empty array when the file cannot be opened, so a wrong fixture name shows up as a
// refused page or a failed emptiness check and not as a file error. TORVA_CLIENT_FIXTURES has to
// be a string literal to be joined with the slash.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TORVA_CLIENT_FIXTURES "/") + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Expected texts go through MarkBold as well, so the tests do not depend on how bold text is
// marked.
QString bold(const char *text)
{
    return MarkBold(QString::fromUtf8(text));
}

// gtest builds a new fixture for each test, so a Referer set in one test does not reach the next.
// The recorder is declared first and is therefore constructed before auth and destroyed after it.
class AuthFixture : public ::testing::Test
{
protected:
    SentRequests requests;
    TAuthVK auth;
};

TEST_F(AuthFixture, TokenRequestCarriesThePasswordGrantInOrder)
{
    const QString login = QStringLiteral("ann@mail.example");
    const QString password = QStringLiteral("p&ss w");
    // Middle is what the optional arguments add between kHead and the version parameter. The order
    // is code, captcha_sid, captcha_key. The sid decides about the captcha: with a sid and no key
    // an empty captcha_key is still sent, while a key without a sid is left out.
    const struct {
        const char *Name;
        QString Code, CaptchaKey, CaptchaSid;
        QString Middle;
    } cases[] = {
        {"plain", {}, {}, {}, {}},
        {"code", QStringLiteral("123456"), {}, {}, QStringLiteral("&code=123456")},
        {"captcha",
         {},
         QStringLiteral("x y"),
         QStringLiteral("77"),
         QStringLiteral("&captcha_sid=77&captcha_key=x%20y")},
        {"captcha sid without key",
         {},
         {},
         QStringLiteral("77"),
         QStringLiteral("&captcha_sid=77&captcha_key=")},
        {"key without sid", {}, QStringLiteral("abc"), {}, {}},
        {"code and captcha", QStringLiteral("1"), QStringLiteral("k"), QStringLiteral("2"),
         QStringLiteral("&code=1&captcha_sid=2&captcha_key=k")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auth.RequestToken(login, password, c.Code, c.CaptchaKey, c.CaptchaSid);
        // Draining inside the loop leaves exactly one request for each case. The transport calls
        // are not emptied by it, which is why they can be counted after the loop.
        const auto sent = requests.drain();
        ASSERT_EQ(sent.size(), 1u);
        const TRequestInfo &req = sent[0].Request;
        EXPECT_EQ(req.Kind, rkAuth);
        EXPECT_EQ(req.Tag, kAuthTagToken);
        EXPECT_EQ(req.Method, kHttpPost);
        EXPECT_EQ(req.Url, QStringLiteral("https://oauth.vk.com/token"));
        EXPECT_TRUE(req.Headers.isEmpty());
        // For the case "code" the body ends in &2fa_supported=1&code=123456&v=5.62.
        EXPECT_EQ(req.Params, kHead + c.Middle + QStringLiteral("&v=5.62"));
    }
    // Every token request starts with an empty cookie store.
    EXPECT_EQ(requests.transportCalls(),
              std::vector<QString>(std::size(cases), QStringLiteral("ClearCookies")));
}

TEST_F(AuthFixture, ValidationDialogueSetsTheLanguageCookieAndSendsTheRefererOfAcceptedPages)
{
    VeltoWork.ApiLang = QStringLiteral("de");
    const QString start = QStringLiteral("https://m.vk.com/login?act=security_check&api_hash=9");
    // A leftover address that opening a new dialogue has to forget, or the first request would
    // carry it as its Referer.
    auth.Referer = QStringLiteral("https://m.vk.com/old");
    ASSERT_TRUE(auth.OpenValidationPage(start));
    EXPECT_TRUE(auth.Referer.isEmpty());
    // The cookies are cleared before the language is set; the other way round the language cookie
    // would be lost. The language "de" gives remixlang=6.
    const std::vector<QString> calls = {
        QStringLiteral("ClearCookies"),
        QStringLiteral("SetCookie remixlang=6; path=/; domain=.vk.com https://m.vk.com/")};
    EXPECT_EQ(requests.transportCalls(), calls);

    TValidateParams params;
    // Only an accepted page changes the Referer, here to the address it was loaded from. The form
    // and log-out addresses come back in params, ready to be passed on.
    ASSERT_TRUE(auth.ParseValidationPage(fixture("security_check.html"), start,
                                         QStringLiteral("text/html; charset=utf-8"), params));
    EXPECT_EQ(auth.Referer, start);
    ASSERT_TRUE(auth.PostForm(params.FormUrl, params.FieldName, QStringLiteral("34 56")));
    ASSERT_TRUE(auth.GetPage(params.LogoutUrl));

    const auto sent = requests.drain();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Request.Url, start);
    EXPECT_EQ(sent[0].Request.Method, kHttpGet);
    EXPECT_EQ(sent[0].Request.Tag, kAuthTagValidationPage);
    // No page had been accepted when this request was made, so there was no Referer to send.
    EXPECT_TRUE(sent[0].Request.Headers.isEmpty());

    const QString referer = QStringLiteral("Referer: ") + start;
    EXPECT_EQ(sent[1].Request.Url,
              QStringLiteral("https://m.vk.com/login.php?act=security_check&to=&api_hash=4f2b1c"));
    EXPECT_EQ(sent[1].Request.Method, kHttpPost);
    // PostForm puts _ajax=1 before the field and encodes the typed value, so the space in "34 56"
    // becomes %20.
    EXPECT_EQ(sent[1].Request.Params, QStringLiteral("_ajax=1&code=34%2056"));
    EXPECT_EQ(sent[1].Request.Headers, referer);
    EXPECT_EQ(sent[2].Request.Url,
              QStringLiteral("https://m.vk.com/login?act=do_logout&hash=a1b2"));
    EXPECT_EQ(sent[2].Request.Method, kHttpGet);
    // Posting the form did not change the Referer: both requests name the page that was parsed.
    EXPECT_EQ(sent[2].Request.Headers, referer);

    // An unknown language falls back to remixlang=3.
    VeltoWork.ApiLang = QStringLiteral("xx");
    EXPECT_EQ(TAuthVK::LanguageCookie(), QStringLiteral("remixlang=3; path=/; domain=.vk.com"));
}

TEST_F(AuthFixture, OnlyHttpsAddressesOfTheServiceAreFollowed)
{
    const struct {
        const char *Url;
        bool Allowed;
    } cases[] = {
        {"https://m.vk.com/login?act=security_check", true},
        {"https://oauth.vk.com/authorize?x=1", true},
        {"https://VK.com/", true},
        {"https://m.vk.com:443/x", true},
        {"http://m.vk.com/login", false},
        {"https://m.vk.com.example.net/login", false},
        {"https://evilvk.com/", false},
        {"https://m.vk.com@example.net/", false},
        {"https://user:pw@m.vk.com/", false},
        {"https://m.vk.com:8443/", false},
        {"https://m.vk.com\\@example.net/", false},
        {"https://m.vk.com/a b", false},
        {"https://m.vk.com/a\r\nX-Evil: 1", false},
        {"javascript:alert(1)", false},
        {"/login?act=do_logout", false},
        {"", false},
    };
    // The three methods that send something must agree with IsServiceUrl on each address; a method
    // that skipped the check would return true for a refused one.
    for (const auto &c : cases) {
        const QString url = QString::fromLatin1(c.Url);
        SCOPED_TRACE(c.Url);
        EXPECT_EQ(IsServiceUrl(url), c.Allowed);
        EXPECT_EQ(auth.GetPage(url), c.Allowed);
        EXPECT_EQ(auth.PostForm(url, QStringLiteral("code"), QStringLiteral("1")), c.Allowed);
        EXPECT_EQ(auth.OpenValidationPage(url), c.Allowed);
    }
}

TEST_F(AuthFixture, SecurityCheckPageGivesEveryFieldOfTheForm)
{
    const QString url = QStringLiteral("https://m.vk.com/login?act=security_check");
    const QByteArray utf8 = fixture("security_check.html");
    // Stops here if the fixture could not be read, as the cases below would then fail for a
    // misleading reason.
    ASSERT_FALSE(utf8.isEmpty());

    TValidateParams expected;
    // Status 1 goes with a page that has a usable form; the test of pages without a form covers 2
    // and 3.
    expected.Status = 1;
    expected.Message = QString::fromUtf8("Вы пытаетесь войти с ") + bold("необычного") +
                       QString::fromUtf8(" места.");
    expected.Row1 = QString::fromUtf8("Пожалуйста, подтвердите, что номер «ваш».");
    expected.Row2 =
        QString::fromUtf8("Введите цифры ") + bold("номера") + QString::fromUtf8(" полностью.");
    expected.Prefix = QStringLiteral("+7 912");
    expected.Suffix = QStringLiteral("42");
    expected.FieldWidth = 71;
    expected.FieldName = QStringLiteral("code");
    expected.FormUrl =
        QStringLiteral("https://m.vk.com/login.php?act=security_check&to=&api_hash=4f2b1c");
    expected.LogoutUrl = QStringLiteral("https://m.vk.com/login?act=do_logout&hash=a1b2");

    // The same page in windows-1251, read by the charset its answer declares.
    QStringEncoder to1251("windows-1251");
    // The type is spelled out because encode() returns a deferred object that does its work when
    // converted to QByteArray; auto would keep that object instead of the bytes.
    const QByteArray cp1251 = to1251.encode(QString::fromUtf8(utf8));
    // Both encodings agree on ASCII, so equal bytes would mean that the last case tests no
    // decoding at all.
    ASSERT_NE(cp1251, utf8);
    // A missing or unknown charset is read as UTF-8. The last case has a capital letter in the
    // parameter name, quotes around the value and another parameter after it, and must still be
    // recognised.
    const struct {
        const char *Name;
        QByteArray Body;
        QString ContentType;
    } cases[] = {
        {"utf-8", utf8, QStringLiteral("text/html; charset=utf-8")},
        {"no charset", utf8, QStringLiteral("text/html")},
        {"unknown charset", utf8, QStringLiteral("text/html; charset=x-none")},
        {"windows-1251", cp1251, QStringLiteral("text/html; Charset=\"Windows-1251\"; x=y")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TValidateParams params;
        // Without this the address stored by the previous case would satisfy the last check.
        auth.Referer.clear();
        ASSERT_TRUE(auth.ParseValidationPage(c.Body, url, c.ContentType, params));
        EXPECT_EQ(params, expected);
        EXPECT_EQ(auth.Referer, url);
    }
}

TEST_F(AuthFixture, PagesWithoutAFormAreShownOnlyWithALogOutLinkOrAsErrors)
{
    // Used for both pages on purpose: the first fills LogoutUrl and the second must leave it
    // empty, so parsing has to reset what an earlier call stored.
    TValidateParams params;
    ASSERT_TRUE(auth.ParseValidationPage(fixture("warning_without_form.html"),
                                         QStringLiteral("https://m.vk.com/w"),
                                         QStringLiteral("text/html; charset=utf-8"), params));
    // A warning that has no form but does have a log-out link: there is a message to show and a
    // way out, but nothing to fill in.
    EXPECT_EQ(params.Status, 2);
    EXPECT_EQ(params.Message, QString::fromUtf8("Слишком много попыток. Попробуйте ") +
                                  bold("позже") + QStringLiteral("."));
    EXPECT_EQ(params.LogoutUrl, QStringLiteral("https://m.vk.com/login?act=do_logout&hash=ff"));
    EXPECT_TRUE(params.FormUrl.isEmpty());

    // An error message is plain and needs no log-out link.
    ASSERT_TRUE(auth.ParseValidationPage(fixture("error_page.html"),
                                         QStringLiteral("https://m.vk.com/e"),
                                         QStringLiteral("text/html; charset=utf-8"), params));
    EXPECT_EQ(params.Status, 3);
    EXPECT_EQ(params.Message, QString::fromUtf8("Указан неверный номер — попробуйте ещё раз."));
    EXPECT_TRUE(params.LogoutUrl.isEmpty());
    // An error page counts as accepted too, so it becomes the Referer.
    EXPECT_EQ(auth.Referer, QStringLiteral("https://m.vk.com/e"));
}

TEST_F(AuthFixture, PagesThatDoNotFitAreRefusedAndKeepTheReferer)
{
    // The snippets are combined so that the later cases have one defect each. A warning with a
    // log-out link would pass alone as Status 2, so those with a broken form show that such a page
    // is refused and not reduced to its message.
    const QString logout = QStringLiteral("<a href=\"/login?act=do_logout&amp;h=1\">x</a>");
    const QString warning =
        QStringLiteral("<div class=\"service_msg service_msg_warning\">W</div>");
    const QString form = QStringLiteral("<form action=\"/login.php?act=security_check&amp;h=2\">");
    // Two cases turn on quotes. In type="text name="c" the type's value runs to the next quote and
    // becomes "text name=", which is not a text input. In the address case &#10; decodes to a line
    // break, which IsServiceUrl does not allow.
    const struct {
        const char *Name;
        QString Html;
    } cases[] = {
        {"empty", {}},
        {"nothing to show", QStringLiteral("<html><body><p>Hello</p></body></html>")},
        {"log-out link alone", logout},
        {"warning without log-out link", warning},
        {"form without a text input",
         warning + form + QStringLiteral("<input type=\"hidden\" name=\"h\"></form>") + logout},
        {"form input without a name",
         warning + form + QStringLiteral("<input type=\"text\" id=\"c\"></form>") + logout},
        {"form input with an unclosed type",
         warning + form + QStringLiteral("<input name=\"c\" type=\"text></form>") + logout},
        {"form input of another type",
         warning + form + QStringLiteral("<input type=\"text name=\"c\"></form>") + logout},
        {"form address that decodes to a line break",
         warning +
             QStringLiteral("<form action=\"/login.php?act=security_check&#10;x\">"
                            "<input name=\"c\"></form>") +
             logout},
        {"form and input without a log-out link",
         warning + form + QStringLiteral("<input name=\"code\"></form>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Set anew for each case, so that a refused page which still stored its own address is
        // noticed.
        auth.Referer = QStringLiteral("https://m.vk.com/before");
        TValidateParams params;
        EXPECT_FALSE(auth.ParseValidationPage(c.Html.toUtf8(), QStringLiteral("https://m.vk.com/x"),
                                              QStringLiteral("text/html"), params));
        EXPECT_EQ(auth.Referer, QStringLiteral("https://m.vk.com/before"));
    }
}

TEST_F(AuthFixture, FormFieldDetails)
{
    const QString head = QStringLiteral("<div class=\"service_msg service_msg_warning\">W</div>"
                                        "<form action=\"/login.php?act=security_check\">");
    const QString tail = QStringLiteral("</form><a href=\"/login?act=do_logout\">x</a>");
    // Inner is placed inside a form that is otherwise valid. An input without a type counts as
    // text, an input of type tel is passed over, and TEXT matches in capitals. The width is taken
    // only from a number followed by px: "width:30px;" gives 30, "width: 40em;" gives 0. The first
    // field_prefix span is the prefix, the second the suffix, and a third is ignored; outer spaces
    // are trimmed.
    const struct {
        const char *Name;
        QString Inner;
        QString FieldName;
        int32_t Width;
        // The default values let rows without spans leave both out and still expect empty strings.
        QString Prefix = {}, Suffix = {};
    } cases[] = {
        {"no width", QStringLiteral("<input type=\"text\" name=\"c\">"), QStringLiteral("c"), 0},
        {"width not a number", QStringLiteral("<input name=\"c\" style=\"width:wide px;\">"),
         QStringLiteral("c"), 0},
        {"width without px", QStringLiteral("<input name=\"c\" style=\"width: 40em;\">"),
         QStringLiteral("c"), 0},
        {"self-closing input with width",
         QStringLiteral("<input type=\"tel\" name=\"t\"/><input type=\"TEXT\" name=\"d\" "
                        "style=\"width:30px;\" />"),
         QStringLiteral("d"), 30},
        {"one prefix, no suffix",
         QStringLiteral("<span class=\"field_prefix\"> <b>+1</b> 912 </span><input name=\"c\">"),
         QStringLiteral("c"), 0, MarkBold(QStringLiteral("+1")) + QStringLiteral(" 912")},
        {"three prefix spans",
         QStringLiteral("<span class=\"field_prefix\">a</span><input name=\"c\">"
                        "<span class=\"field_prefix\">b</span><span class=\"field_prefix\">c"
                        "</span>"),
         QStringLiteral("c"), 0, QStringLiteral("a"), QStringLiteral("b")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TValidateParams params;
        ASSERT_TRUE(auth.ParseValidationPage((head + c.Inner + tail).toUtf8(),
                                             QStringLiteral("https://m.vk.com/x"), {}, params));
        EXPECT_EQ(params.Status, 1);
        EXPECT_EQ(params.FieldName, c.FieldName);
        EXPECT_EQ(params.FieldWidth, c.Width);
        EXPECT_EQ(params.Prefix, c.Prefix);
        EXPECT_EQ(params.Suffix, c.Suffix);
    }
}

TEST(AuthMarkup, FindTagTakesTheFirstElementUpToItsFirstClosingTag)
{
    // Positions count from 1, and 0 means not found: in "ab<DIV" the tag starts at 3. Nesting is
    // not followed, so the outer div ends at the inner closing tag and "three" is cut off. An img
    // or a self-closed tag ends with itself, while an open div without a closing tag is not found.
    // The name must match whole, so "divider" is no div.
    const struct {
        const char *Html;
        const char *Tag;
        int32_t Pos;
        const char *Text;
    } cases[] = {
        {"ab<DIV class=\"x\">one<div>two</div>three</div>", "div", 3,
         "<DIV class=\"x\">one<div>two</div>"},
        {"<p>x</p><br/><img src=\"a\">", "img", 14, "<img src=\"a\">"},
        {"<span class=\"a\"/>tail</span>", "span", 1, "<span class=\"a\"/>"},
        {"<b>bold</b>", "b", 1, "<b>bold</b>"},
        {"<div>open only", "div", 0, ""},
        {"<divider>x</divider>", "div", 0, ""},
        {"<input type=\"text\"", "input", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Html);
        // Filled beforehand to show that a failed search empties the output and does not leave the
        // old text.
        QString text = QStringLiteral("stale");
        EXPECT_EQ(TAuthVK::FindTag(QString::fromLatin1(c.Html), QString::fromLatin1(c.Tag), text),
                  c.Pos);
        EXPECT_EQ(text, QString::fromLatin1(c.Text));
    }
}

TEST(AuthMarkup, TextCleaning)
{
    EXPECT_EQ(TAuthVK::InnerText(QStringLiteral("<div>abc</div>"), QStringLiteral("div")),
              QStringLiteral("abc"));
    // The closing tag is looked for as written.
    EXPECT_EQ(TAuthVK::InnerText(QStringLiteral("<div>abc</DIV>"), QStringLiteral("div")),
              QString());
    // The closing tag has to be the very end of the string; one space after it gives an empty
    // result.
    EXPECT_EQ(TAuthVK::InnerText(QStringLiteral("<div>abc</div> "), QStringLiteral("div")),
              QString());
    // Each form of the tag becomes one space, so the words on both sides stay apart.
    EXPECT_EQ(TAuthVK::ReplaceBr(QStringLiteral("a<br>b<BR/>c<Br />d")), QStringLiteral("a b c d"));
    // With false each bold pair is turned into MarkBold text; with true the tags are dropped and
    // the words kept.
    EXPECT_EQ(TAuthVK::StripBold(QStringLiteral("x <b>y</B> z <b>w</b>"), false),
              QStringLiteral("x ") + MarkBold(QStringLiteral("y")) + QStringLiteral(" z ") +
                  MarkBold(QStringLiteral("w")));
    EXPECT_EQ(TAuthVK::StripBold(QStringLiteral("x <b>y</b> z"), true), QStringLiteral("x y z"));
    // An unclosed bold tag leaves the whole text as it was, closed pairs included.
    EXPECT_EQ(TAuthVK::StripBold(QStringLiteral("<b>a</b> <b>b"), false),
              QStringLiteral("<b>a</b> <b>b"));

    QString type, name, value;
    EXPECT_TRUE(
        TAuthVK::ParseInput(QStringLiteral("<input name=\"n\" value=\"v\">"), type, name, value));
    // The tag names no type, so the type falls back to "text", as HTML does.
    EXPECT_EQ(type, QStringLiteral("text"));
    EXPECT_EQ(name, QStringLiteral("n"));
    EXPECT_EQ(value, QStringLiteral("v"));
    // The quote after name= is never closed, so the whole tag is refused although its type could
    // be read.
    EXPECT_FALSE(
        TAuthVK::ParseInput(QStringLiteral("<input type=\"text\" name=\"n>"), type, name, value));
}

} // namespace
