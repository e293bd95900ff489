/*
 * Asks the service for an access token and leads the user through its validation pages, turning
 * their HTML into fields a dialog can show. RequestToken builds the sign-in form on its own;
 * OpenValidationPage starts the page road, and GetPage and PostForm continue it, all three through
 * QueuePage, which refuses addresses outside the service. ParseValidationPage reads the page that
 * comes back and fills TValidateParams. Referer ties the steps together: opening clears it, a page
 * that parsed sets it, and the next request sends it. Markup is searched in a lower-case copy and
 * cut from the original at the same positions.
 */
#include "client/auth_vk.h"

#include "client/https_man.h"
#include "foundation/service_records.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"

#include <QStringDecoder>
#include <QUrl>

namespace
{

// Validation pages are a few tens of kilobytes; anything far larger is not one.
constexpr qsizetype kMaxPageBytes = 1024 * 1024;

// These are compared with the lower-case copy of a page, so they must be written in lower case
// themselves.
const QString kServiceMsg = QStringLiteral("<div class=\"service_msg ");
const QString kRowDiv = QStringLiteral("<div class=\"fi_row\">");
const QString kSecurityAction = QStringLiteral("action=\"/login.php?act=security_check");
const QString kLogoutHref = QStringLiteral("href=\"/login?act=do_logout");
const QString kFieldPrefix = QStringLiteral("<span class=\"field_prefix\"");

QString cleanText(const QString &text, bool plain)
{
    // Entities are decoded last, so that an escaped bracket in the text stays text and is not
    // taken for a tag.
    return DecodeHtmlEntities(TAuthVK::StripBold(TAuthVK::ReplaceBr(text), plain));
}

// Without the blanks and control characters at both ends; a bold marker at an end stays, or
// the text would be left with a marker that has lost its partner.
QString trimText(const QString &text)
{
    const auto blank = [](QChar c) { return c.unicode() <= 32 && c != kMarkBold; };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// The first element `tag` of html at or after `from`, low being html in lower case. Its start,
// or -1 with tagText empty.
qsizetype findTagFrom(const QString &html, const QString &low, const QString &tag, qsizetype from,
                      QString &tagText)
{
    tagText.clear();
    // The blank or closing bracket after the name keeps a search for "a" from stopping at "abbr".
    qsizetype at = low.indexOf(QLatin1Char('<') + tag + QLatin1Char(' '), from);
    if (at < 0)
        at = low.indexOf(QLatin1Char('<') + tag + QLatin1Char('>'), from);
    if (at < 0)
        return -1;
    const qsizetype rest = at + 1;
    const qsizetype selfClose = low.indexOf(QLatin1StringView("/>"), rest);
    const qsizetype nextOpen = low.indexOf(QLatin1Char('<'), rest);
    qsizetype end = -1;
    // A self-closing end counts for this tag only when it comes before the next opening bracket; a
    // later one belongs to some other tag.
    if (selfClose >= 0 && (nextOpen < 0 || selfClose < nextOpen)) {
        end = selfClose + 2;
    } else if (tag == QLatin1StringView("input") || tag == QLatin1StringView("img")) {
        // Input and img have no closing tag, so they end at their own bracket.
        const qsizetype gt = low.indexOf(QLatin1Char('>'), rest);
        if (gt >= 0)
            end = gt + 1;
    } else {
        const QString closing = QStringLiteral("</") + tag + QLatin1Char('>');
        // The element runs to the first closing tag of its name; nesting is not counted.
        const qsizetype close = low.indexOf(closing, rest);
        if (close >= 0)
            end = close + closing.size();
    }
    if (end < 0)
        return -1;
    tagText = html.mid(at, end - at);
    return at;
}

// The value of the attribute whose opening (name, "=" and a double quote) is at `at`, up to the
// next double quote or the end of the text.
QString attributeAt(const QString &text, qsizetype at, qsizetype openingLength)
{
    const qsizetype start = at + openingLength;
    const qsizetype end = text.indexOf(QLatin1Char('"'), start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

// An address a page names relative to the mobile site, or empty when it would lead elsewhere.
QString pageAddress(const QString &value)
{
    // Entities go first, because an ampersand in an attribute is written as one. The value is
    // joined straight to the root and could change the host if it does not begin with a slash, so
    // the joined address is what gets checked.
    const QString url = QLatin1StringView(kMobileRoot) + DecodeHtmlEntities(value);
    return IsServiceUrl(url) ? url : QString();
}

// -1 absent, 0 not closed, 1 read.
int readAttribute(const QString &tagText, const QString &opening, QString &value)
{
    // The value is written only when 1 is returned. ParseInput relies on this to keep its default
    // type when the attribute is absent.
    const qsizetype at = tagText.indexOf(opening);
    if (at < 0)
        return -1;
    const qsizetype start = at + opening.size();
    const qsizetype end = tagText.indexOf(QLatin1Char('"'), start);
    if (end < 0)
        return 0;
    value = tagText.mid(start, end - start);
    return 1;
}

} // namespace

// Accepts https alone, without user name or password, on the default port, for the service's
// domain or a host below it. Pages are requested, and links in them taken over, only after this
// test.
bool IsServiceUrl(const QString &url)
{
    // Blanks and control characters are refused before parsing, so the text that passes is the
    // text that was judged.
    for (const QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() ||
        parsed.scheme().compare(QLatin1StringView("https"), Qt::CaseInsensitive) != 0)
        return false;
    // A port of -1 means that the address names none.
    if (!parsed.userInfo().isEmpty() || (parsed.port() != -1 && parsed.port() != 443))
        return false;
    const QString host = parsed.host().toLower();
    const QLatin1StringView domain(kCookieDomain);
    // The dot matters: for a domain "d.com", "m.d.com" passes while "xd.com" does not.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// Called again with a code or a captcha answer when the service asks for one; each call builds the
// whole form anew.
void TAuthVK::RequestToken(const QString &login, const QString &password, const QString &code,
                           const QString &captchaKey, const QString &captchaSid)
{
    if (!HttpsMan)
        return;
    // Cookies of an earlier session must not go along with a new sign-in.
    HttpsMan->ClearCookies();
    QString body = UrlParam(QStringLiteral("grant_type"), QStringLiteral("password"), true, true);
    body += UrlParam(QStringLiteral("client_id"), QString::number(ClientAppId));
    body += UrlParam(QStringLiteral("client_secret"),
                     QString::fromUtf8(QByteArray::fromBase64(QByteArray(ClientSecretB64))));
    body += UrlParam(QStringLiteral("username"), login);
    body += UrlParam(QStringLiteral("password"), password);
    body += UrlParam(QStringLiteral("scope"), QLatin1StringView(kAuthScope));
    body += UrlParam(QStringLiteral("2fa_supported"), QStringLiteral("1"));
    if (!code.isEmpty())
        body += UrlParam(QStringLiteral("code"), code);
    // The two captcha fields go together, and the sid decides: with a sid, even an empty key is
    // sent.
    if (!captchaSid.isEmpty()) {
        body += UrlParam(QStringLiteral("captcha_sid"), captchaSid);
        body += UrlParam(QStringLiteral("captcha_key"), captchaKey);
    }
    body += UrlParam(QStringLiteral("v"), QStringLiteral("5.62"));
    HttpsMan->AddAuthRequest(kAuthTagToken, QLatin1StringView(kTokenEndpoint), QString(), body);
}

QString TAuthVK::LanguageCookie()
{
    // The domain is given for all hosts below it, so the mobile site gets the cookie as well.
    return QStringLiteral("remixlang=") + QString::number(LangIndex(VeltoWork.ApiLang)) +
           QStringLiteral("; path=/; domain=.") + QLatin1StringView(kCookieDomain);
}

bool TAuthVK::OpenValidationPage(const QString &url)
{
    // Tested before anything is cleared, so a refused address leaves cookies and Referer as they
    // were.
    if (!HttpsMan || !IsServiceUrl(url))
        return false;
    Referer.clear();
    // Clearing has to come before setting, or the language cookie would be lost too.
    HttpsMan->ClearCookies();
    HttpsMan->SetCookie(LanguageCookie(), QLatin1StringView(kMobileRoot) + QLatin1Char('/'));
    return QueuePage(url, QString());
}

// Unlike OpenValidationPage, keeps cookies and Referer, so the page is fetched as the next step of
// the same session.
bool TAuthVK::GetPage(const QString &url)
{
    return QueuePage(url, QString());
}

bool TAuthVK::PostForm(const QString &url, const QString &fieldName, const QString &fieldValue)
{
    // The field name comes from the page and may hold any characters, so it is encoded here:
    // "a[b]" becomes "a%5Bb%5D".
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(fieldName));
    return QueuePage(url, QStringLiteral("_ajax=1") + UrlParam(name, fieldValue));
}

bool TAuthVK::QueuePage(const QString &url, const QString &body)
{
    if (!HttpsMan || !IsServiceUrl(url))
        return false;
    return HttpsMan->AddAuthRequest(kAuthTagValidationPage, url, RefererHeader(), body);
}

QString TAuthVK::RefererHeader() const
{
    if (Referer.isEmpty())
        return QString();
    // The header text goes onto the wire as it stands.
    for (const QChar c : Referer) {
        // A line break would end this header and begin another. The header is then left out, and
        // the request still goes.
        if (c.unicode() < 0x20)
            return QString();
    }
    return QStringLiteral("Referer: ") + Referer;
}

// Uses the charset named in the content type, and UTF-8 when none is named or Qt does not know it.
// From 'text/html; charset="koi8-r"; x=1' the name is cut at the semicolon, trimmed and freed of
// its quotes, which leaves koi8-r.
QString TAuthVK::DecodePage(const QByteArray &body, const QString &contentType)
{
    const QString low = contentType.toLower();
    const qsizetype at = low.indexOf(QLatin1StringView("charset="));
    if (at >= 0) {
        QString name = low.mid(at + 8);
        const qsizetype semicolon = name.indexOf(QLatin1Char(';'));
        if (semicolon >= 0)
            name.truncate(semicolon);
        name = TrimBlanks(name);
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) &&
            name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        const QByteArray charset = name.toLatin1();
        QStringDecoder decoder(charset.constData());
        if (!name.isEmpty() && decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

// The position counts from 1, so that 0 can mean not found: an element at the very start gives 1.
int32_t TAuthVK::FindTag(const QString &html, const QString &tag, QString &tagText)
{
    const qsizetype at = findTagFrom(html, LowerCaseLocale(html), tag, 0, tagText);
    return at < 0 ? 0 : int32_t(at + 1);
}

QString TAuthVK::InnerText(const QString &tagText, const QString &tag)
{
    // Eight characters is the shortest element with anything in it: a one-letter tag, its closing
    // tag and one character between them.
    if (tag.isEmpty() || tagText.size() < 8 || !tagText.startsWith(QLatin1Char('<')) ||
        !tagText.endsWith(QLatin1Char('>')))
        return QString();
    const qsizetype start = tagText.indexOf(QLatin1Char('>')) + 1;
    const qsizetype end = tagText.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'), start);
    return end < 0 ? QString() : tagText.mid(start, end - start);
}

// A blank takes the place of the break, so the words on both sides do not run together.
QString TAuthVK::ReplaceBr(const QString &text)
{
    QString result = text;
    for (const char *br : {"<br />", "<br/>", "<br>"})
        result.replace(QLatin1StringView(br), QStringLiteral(" "), Qt::CaseInsensitive);
    return result;
}

QString TAuthVK::StripBold(const QString &text, bool plain)
{
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1StringView("<b>"), from, Qt::CaseInsensitive);
        if (open < 0)
            break;
        const qsizetype close =
            text.indexOf(QLatin1StringView("</b>"), open + 3, Qt::CaseInsensitive);
        // A bold tag without its partner returns the whole text untouched, the pairs before it
        // included.
        if (close < 0)
            return text;
        // The tags are 3 and 4 characters long. With one letter before the tag and two inside,
        // open is 1 and close is 6, so 2 characters are taken from 4 and the search goes on at 10.
        const QString inner = text.mid(open + 3, close - open - 3);
        result += QStringView(text).mid(from, open - from);
        result += plain ? inner : MarkBold(inner);
        from = close + 4;
    }
    result += QStringView(text).mid(from);
    return result;
}

// An absent type means "text", as in HTML. A type or name left unclosed, or no name at all, fails
// the input; a missing value is just empty.
bool TAuthVK::ParseInput(const QString &tagText, QString &type, QString &name, QString &value)
{
    type = QStringLiteral("text");
    name.clear();
    value.clear();
    if (readAttribute(tagText, QStringLiteral("type=\""), type) == 0)
        return false;
    if (readAttribute(tagText, QStringLiteral("name=\""), name) != 1)
        return false;
    readAttribute(tagText, QStringLiteral("value=\""), value);
    return true;
}

// Status tells what the page is: 3 for a plain service message, 1 for a warning, 2 for a warning
// that came without a form. On false params may be partly filled and is not to be used.
bool TAuthVK::ParseValidationPage(const QByteArray &body, const QString &url,
                                  const QString &contentType, TValidateParams &params)
{
    params = TValidateParams();
    if (body.size() > kMaxPageBytes)
        return false;
    const QString html = DecodePage(body, contentType);
    if (html.isEmpty())
        return false;

    // Lower case keeps every position, so what is found in it is cut from html.
    const QString low = LowerCaseLocale(html);
    // The rows are looked for from the service message on, or from the start of the page when
    // there is none, as the position is then 0.
    const qsizetype rowsFrom = ParseServiceMsg(html, low, params);
    ParseRows(html, low, rowsFrom, params);
    QString formText;
    if (FindSecurityForm(html, low, params, formText)) {
        // A form is of use only with an address on the service and a field to fill in; lacking
        // either, the page is refused.
        if (params.FormUrl.isEmpty())
            return false;
        ParseInputs(formText, params);
        if (params.FieldName.isEmpty())
            return false;
    } else if (params.Status == 1) {
        // Without a form a warning becomes status 2, a message of status 3 stands as it is, and a
        // page with neither is refused.
        params.Status = 2;
    } else if (params.Status == 0) {
        return false;
    }
    params.LogoutUrl = FindLogoutUrl(html, low);
    // The user must have a way out of the validation, so a missing logout link is accepted for
    // status 3 alone.
    if (params.LogoutUrl.isEmpty() && params.Status != 3)
        return false;
    // Set at the very end, so a page that was refused never becomes the referer of the next
    // request.
    Referer = url;
    return true;
}

qsizetype TAuthVK::ParseServiceMsg(const QString &html, const QString &low, TValidateParams &params)
{
    const qsizetype at = low.indexOf(kServiceMsg);
    if (at < 0)
        return 0;
    params.Status = 3;
    QString tagText;
    findTagFrom(html, low, QStringLiteral("div"), at, tagText);
    if (tagText.contains(QLatin1StringView("service_msg_warning"), Qt::CaseInsensitive))
        params.Status = 1;
    // Needs the status settled above: a warning keeps its bold parts as markers, any other message
    // loses them. An unclosed div leaves the message empty, but the status stands.
    params.Message = cleanText(InnerText(tagText, QStringLiteral("div")), params.Status == 3);
    return at;
}

void TAuthVK::ParseRows(const QString &html, const QString &low, qsizetype from,
                        TValidateParams &params)
{
    const QString div = QStringLiteral("div");
    QString tagText;
    const qsizetype at = low.indexOf(kRowDiv, from);
    if (at < 0 || findTagFrom(html, low, div, at, tagText) < 0)
        return;
    params.Row1 = cleanText(InnerText(tagText, div), false);
    // The first row's length gives the place right after it. The second is taken only if nothing
    // but blanks lies between them, so a row further down the page is not mistaken for it.
    qsizetype next = at + tagText.size();
    while (next < low.size() && low.at(next).unicode() <= 32)
        ++next;
    if (QStringView(low).mid(next).startsWith(kRowDiv) &&
        findTagFrom(html, low, div, next, tagText) >= 0)
        params.Row2 = cleanText(InnerText(tagText, div), false);
}

// Tries one form after another until one has the security action. True means that it was found;
// FormUrl may still be empty when its address was refused, which the caller tests.
bool TAuthVK::FindSecurityForm(const QString &html, const QString &low, TValidateParams &params,
                               QString &formText)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = findTagFrom(html, low, QStringLiteral("form"), from, formText);
        if (at < 0)
            return false;
        // The offset found in the lower-case slice holds for formText too, where the address keeps
        // its letter case.
        const qsizetype action = QStringView(low).mid(at, formText.size()).indexOf(kSecurityAction);
        if (action >= 0) {
            // The value begins after the first quote of the pattern: the quote is at 7, so the
            // opening is 8 long.
            const qsizetype opening = kSecurityAction.indexOf(QLatin1Char('"')) + 1;
            params.FormUrl = pageAddress(attributeAt(formText, action, opening));
            return true;
        }
        from = at + formText.size();
    }
}

// The first input of type text that has a name becomes the field to show; hidden fields and
// buttons are passed over.
void TAuthVK::ParseInputs(const QString &formText, TValidateParams &params)
{
    const QString low = LowerCaseLocale(formText);
    QString tagText, type, name, value;
    qsizetype from = 0;
    qsizetype at;
    while ((at = findTagFrom(formText, low, QStringLiteral("input"), from, tagText)) >= 0) {
        from = at + tagText.size();
        if (!ParseInput(tagText, type, name, value) ||
            type.compare(QLatin1StringView("text"), Qt::CaseInsensitive) != 0)
            continue;
        params.FieldName = name;
        const QStringView lowTag = QStringView(low).mid(at, tagText.size());
        // Reads the width from the style: in "width:120px;" the px is at 9, so 3 characters from 6
        // give 120. Text that is no whole number gives 0, and a width without px leaves FieldWidth
        // alone.
        const qsizetype width = lowTag.indexOf(QLatin1StringView("width:"));
        const qsizetype px = width < 0 ? -1 : lowTag.indexOf(QLatin1StringView("px;"), width + 6);
        if (px >= 0) {
            bool ok = false;
            const int32_t number = TrimBlanks(tagText.mid(width + 6, px - width - 6)).toInt(&ok);
            params.FieldWidth = ok ? number : 0;
        }
        break;
    }

    const QString span = QStringLiteral("span");
    // Both texts beside the field carry the same class, so order alone tells them apart: the first
    // is the prefix, the next one after it the suffix.
    const qsizetype prefix = low.indexOf(kFieldPrefix);
    if (prefix < 0 || findTagFrom(formText, low, span, prefix, tagText) < 0)
        return;
    params.Prefix = trimText(cleanText(InnerText(tagText, span), false));
    const qsizetype suffix = low.indexOf(kFieldPrefix, prefix + tagText.size());
    if (suffix >= 0 && findTagFrom(formText, low, span, suffix, tagText) >= 0)
        params.Suffix = trimText(cleanText(InnerText(tagText, span), false));
}

// Empty both when no link leads to the logout and when the first that does has an address outside
// the service.
QString TAuthVK::FindLogoutUrl(const QString &html, const QString &low)
{
    QString tagText;
    qsizetype from = 0;
    qsizetype at;
    while ((at = findTagFrom(html, low, QStringLiteral("a"), from, tagText)) >= 0) {
        const qsizetype href = QStringView(low).mid(at, tagText.size()).indexOf(kLogoutHref);
        if (href >= 0)
            return pageAddress(
                attributeAt(tagText, href, kLogoutHref.indexOf(QLatin1Char('"')) + 1));
        // Steps over the whole link, so the search moves on and comes to an end.
        from = at + tagText.size();
    }
    return QString();
}
