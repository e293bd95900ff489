#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Where signing in happens.
inline constexpr char kTokenEndpoint[] = "https://oauth.vk.com/token";
// A validation dialogue that ends well redirects here with the token in the fragment.
inline constexpr char kBlankPage[] = "https://oauth.vk.com/blank.html";
// The mobile web site of the validation pages; the addresses that pages give are relative to it.
inline constexpr char kMobileRoot[] = "https://m.vk.com";
inline constexpr char kCookieDomain[] = "vk.com";

// The permissions the password grant asks for.
inline constexpr char kAuthScope[] =
    "friends,photos,audio,video,docs,status,wall,messages,notifications,groups";

// True for an https address on the service's own hosts, the only places the sign-in dialogue
// goes to: addresses taken from service answers and pages are checked with it.
bool IsServiceUrl(const QString &url);

// What one validation page yields for the validation window.
struct TValidateParams {
    // 0 no service message; 1 a warning and a security-check form; 2 a warning without a form;
    // 3 an error message.
    uint8_t Status = 0;
    QString Message;
    QString Row1;
    QString Row2;
    // The visible parts of the phone number around the input field.
    QString Prefix;
    QString Suffix;
    int32_t FieldWidth = 0; // pixels; 0 when the page gives none
    QString FieldName;
    QString FormUrl;
    QString LogoutUrl;

    bool operator==(const TValidateParams &) const = default;
};

// The requests of signing in, and the reading of the service's validation pages. The shell
// drives the dialogue; requests go to HttpsMan as sign-in requests (tag 1 for the token, tag 2
// for pages). Main thread only.
class TAuthVK
{
public:
    // The last page accepted by ParseValidationPage; sent as Referer with the dialogue's
    // later requests.
    QString Referer;

    // The password grant. Empties the cookie store first.
    void RequestToken(const QString &login, const QString &password, const QString &code,
                      const QString &captchaKey, const QString &captchaSid);
    // Starts a validation dialogue at the address the service named. The three requests below
    // return false, sending nothing, for an address that IsServiceUrl refuses.
    bool OpenValidationPage(const QString &url);
    bool GetPage(const QString &url);
    bool PostForm(const QString &url, const QString &fieldName, const QString &fieldValue);

    // True when the page is one the validation window can show: it has a log-out link, or it
    // is an error page (Status 3). Then Referer becomes url.
    bool ParseValidationPage(const QByteArray &body, const QString &url, const QString &contentType,
                             TValidateParams &params);

    // The cookie that asks the pages for the request language.
    static QString LanguageCookie();

    // The page's text in the character set its content type names; without one, or for a name
    // that is not known, the bytes are read as UTF-8, the system's encoding.
    static QString DecodePage(const QByteArray &body, const QString &contentType);
    // The first element `tag` (lower case) of html, searched without regard to case: its text
    // from "<" through its end is put in tagText, and its position (from 1) is returned; 0 when
    // there is none or it does not end. Nested elements of the same name are not matched: the
    // first closing tag ends the element.
    static int32_t FindTag(const QString &html, const QString &tag, QString &tagText);
    // The text between an element's opening and its closing tag.
    static QString InnerText(const QString &tagText, const QString &tag);
    static QString ReplaceBr(const QString &text);
    // Bold parts become text between bold markers, or plain text when plain is set. A "<b>"
    // that is never closed leaves the text as it was.
    static QString StripBold(const QString &text, bool plain);
    // False when the type attribute is not closed or the name is missing or not closed.
    static bool ParseInput(const QString &tagText, QString &type, QString &name, QString &value);

private:
    bool QueuePage(const QString &url, const QString &body);
    QString RefererHeader() const;

    // low: html in lower case, for the searches that ignore case. Where the service message
    // starts, or 0; the rows are looked for from there.
    static qsizetype ParseServiceMsg(const QString &html, const QString &low,
                                     TValidateParams &params);
    static void ParseRows(const QString &html, const QString &low, qsizetype from,
                          TValidateParams &params);
    static bool FindSecurityForm(const QString &html, const QString &low, TValidateParams &params,
                                 QString &formText);
    static void ParseInputs(const QString &formText, TValidateParams &params);
    static QString FindLogoutUrl(const QString &html, const QString &low);
};
