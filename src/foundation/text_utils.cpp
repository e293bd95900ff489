/*
 * Turns message, markup and link text into the forms that views, requests and the desktop need:
 * marked, shortened, decoded, percent-encoded or checked for opening. The only shared state is the
 * replaceable opener that SetLinkOpener stores and OpenLink calls. Case-insensitive searches run
 * on a LowerCaseLocale copy and cut the original at the positions found, which works because that
 * function keeps the length. OpenLink acts only on what LinkToOpen returns, so the permitted
 * schemes are chosen in one place.
 */
#include "foundation/text_utils.h"

#include "foundation/lang_strings.h"
#include "foundation/log.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>

QString BoolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The lexer toggles bold at every mark, so the same character opens and closes the run. If s
// already holds one such mark, bold ends there and the closing mark switches it on again.
QString MarkBold(const QString &s)
{
    return kMarkBold + s + kMarkBold;
}

QString MarkItalic(const QString &s)
{
    return kMarkItalic + s + kMarkItalic;
}

QString StripMarkers(const QString &s)
{
    QString result = s;
    result.remove(kMarkBold);
    result.remove(kMarkItalic);
    return result;
}

// Copies s piece by piece: the text before a match, a mark, the match in its original case, a
// mark. Matches do not overlap, since the search resumes behind the last one: "aa" in "aaa" wraps
// the first two letters and leaves the third plain.
QString HighlightText(const QString &s, const QString &sub)
{
    if (sub.isEmpty() || s.isEmpty())
        return s;
    // Both lower-case forms keep their lengths, so a match position holds in s as well.
    const QString lowText = LowerCaseLocale(s);
    const QString lowSub = LowerCaseLocale(sub);
    QString result;
    qsizetype from = 0;
    qsizetype at = lowText.indexOf(lowSub, 0);
    if (at < 0)
        return s;
    result.reserve(s.size() + 8);
    while (at >= 0) {
        result += QStringView(s).mid(from, at - from);
        result += kMarkBold;
        result += QStringView(s).mid(at, sub.size());
        result += kMarkBold;
        from = at + sub.size();
        at = lowText.indexOf(lowSub, from);
    }
    result += QStringView(s).mid(from);
    return result;
}

namespace
{

const QChar kEllipsis(0x2026);

// A cut must not leave half of a surrogate pair behind: the glyph would be lost and the text
// would no longer be valid UTF-16.
qsizetype HeadCut(const QString &s, qsizetype count)
{
    if (count <= 0)
        return 0;
    // With count 3 and a pair at indexes 2 and 3, the cut would fall inside the pair, so the head
    // shrinks to 2 units.
    if (count < s.size() && s.at(count - 1).isHighSurrogate() && s.at(count).isLowSurrogate())
        --count;
    return count;
}

// Mirror of HeadCut for the last count units: if they would begin with the low half of a pair,
// that half is dropped too. count must not exceed the text's length.
qsizetype TailCut(const QString &s, qsizetype count)
{
    if (count <= 0)
        return 0;
    const qsizetype start = s.size() - count;
    if (start > 0 && s.at(start).isLowSurrogate() && s.at(start - 1).isHighSurrogate())
        --count;
    return count;
}

} // namespace

// The ellipsis takes one of the maxLen units: "hello world" with 5 becomes "hell" and the
// ellipsis. A limit of zero or less means no limit.
QString EllipsizeEnd(const QString &s, int maxLen)
{
    if (maxLen <= 0 || maxLen >= s.size())
        return s;
    return s.left(HeadCut(s, maxLen - 1)) + kEllipsis;
}

// The head gives up one unit for the ellipsis: a limit of 10 keeps 4 units, the ellipsis and 5
// units. An odd limit rounds down, so 9 yields 8 units in all. Texts of up to three units are
// returned whole whatever the limit.
QString EllipsizeMiddle(const QString &s, int maxLen)
{
    if (maxLen >= s.size() || s.size() <= 3)
        return s;
    const int half = maxLen / 2;
    return s.left(HeadCut(s, half - 1)) + kEllipsis + s.right(TailCut(s, half));
}

QString Bracketed(const QString &s, bool square)
{
    return square ? QLatin1Char('[') + s + QLatin1Char(']')
                  : QLatin1Char('(') + s + QLatin1Char(')');
}

QString TrimBlanks(const QString &s)
{
    // last is one past the final kept character. A text of nothing but blanks ends with first
    // equal to last and gives an empty string.
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && s.at(last - 1).unicode() <= 0x20)
        --last;
    if (first == 0 && last == s.size())
        return s;
    return s.mid(first, last - first);
}

// Trimming the joined text removes the separator when either part is empty, and also outer blanks
// that a and b brought along.
QString JoinWithSpace(const QString &a, const QString &b)
{
    return TrimBlanks(a + QLatin1Char(' ') + b);
}

QString TrimLastChar(const QString &s, QChar ch)
{
    if (!s.isEmpty() && s.back() == ch)
        return s.left(s.size() - 1);
    return s;
}

int LastPos(const QString &sub, const QString &s)
{
    if (sub.isEmpty() || s.isEmpty())
        return 0;
    return int(s.lastIndexOf(sub)) + 1;
}

// Maps one code point at a time with simple case mapping, unlike QString::toLower, whose full
// mapping may lengthen the text. A lone surrogate is copied unchanged.
QString LowerCaseLocale(const QString &s)
{
    QString result = s;
    QChar *out = result.data();
    const qsizetype n = result.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = out[i];
        if (c.isHighSurrogate() && i + 1 < n && out[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, out[i + 1]);
            const char32_t low = QChar::toLower(code);
            // Simple case mapping stays in the same plane; keep the character if it ever did not.
            if (QChar::requiresSurrogates(low)) {
                out[i] = QChar(QChar::highSurrogate(low));
                out[i + 1] = QChar(QChar::lowSurrogate(low));
            }
            ++i;
        } else if (!c.isSurrogate()) {
            out[i] = c.toLower();
        }
    }
    return result;
}

namespace
{

int DigitValue(char16_t c, int base)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads the number of a numeric character reference as the runtime's integer reader does:
// decimal, or hexadecimal after "x", "X", "0x", "0X" or "$", with an optional sign. Stops at the
// first character that is not part of the number. The value stops growing once it is past
// U+10FFFF, so a long run of digits cannot overflow into a valid character.
bool ReadEntityNumber(const QString &s, qsizetype &pos, int64_t &value)
{
    // pos moves even when the read fails, so the caller passes a copy; value is written only on
    // success.
    const qsizetype n = s.size();
    bool negative = false;
    if (pos < n && (s.at(pos) == QLatin1Char('-') || s.at(pos) == QLatin1Char('+'))) {
        negative = s.at(pos) == QLatin1Char('-');
        ++pos;
    }
    int base = 10;
    if (pos < n && (s.at(pos) == QLatin1Char('$') || s.at(pos) == QLatin1Char('x') ||
                    s.at(pos) == QLatin1Char('X'))) {
        base = 16;
        ++pos;
    } else if (pos + 1 < n && s.at(pos) == QLatin1Char('0') &&
               (s.at(pos + 1) == QLatin1Char('x') || s.at(pos + 1) == QLatin1Char('X'))) {
        base = 16;
        pos += 2;
    }
    int64_t result = 0;
    int digits = 0;
    while (pos < n) {
        const int d = DigitValue(s.at(pos).unicode(), base);
        if (d < 0)
            break;
        // Digits past the limit are still consumed so that pos reaches the closing semicolon; the
        // frozen value stays above U+10FFFF and the caller rejects it.
        if (result <= 0x10FFFF)
            result = result * base + d;
        ++digits;
        ++pos;
    }
    if (digits == 0)
        return false;
    value = negative ? -result : result;
    return true;
}

struct NamedEntity {
    QLatin1StringView name;
    char16_t ch;
};

// The names are compared case-sensitively and with their semicolon, so "&AMP;" and "&lt" stay as
// text. No name is the start of another, so their order is free.
const NamedEntity kNamedEntities[] = {
    {QLatin1StringView("&amp;"), u'&'},  {QLatin1StringView("&lt;"), u'<'},
    {QLatin1StringView("&gt;"), u'>'},   {QLatin1StringView("&quot;"), u'"'},
    {QLatin1StringView("&nbsp;"), u' '},
};

} // namespace

// Decodes in a single pass and never reads its own output again, so "&amp;lt;" becomes the text
// "&lt;" and not "<". "&#65;" and "&#x41;" both give "A".
QString DecodeHtmlEntities(const QString &s)
{
    if (!s.contains(QLatin1Char('&')))
        return s;
    QString result;
    result.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        if (c != QLatin1Char('&')) {
            result += c;
            ++i;
            continue;
        }
        if (i + 1 < n && s.at(i + 1) == QLatin1Char('#')) {
            qsizetype pos = i + 2;
            int64_t value = 0;
            // Only a well-formed reference to a character that UTF-16 can hold is decoded; any
            // other text after "&#" stays as it was written.
            if (ReadEntityNumber(s, pos, value) && pos < n && s.at(pos) == QLatin1Char(';') &&
                value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
                const char32_t code = char32_t(value);
                if (QChar::requiresSurrogates(code)) {
                    result += QChar(QChar::highSurrogate(code));
                    result += QChar(QChar::lowSurrogate(code));
                } else {
                    result += QChar(char16_t(code));
                }
                i = pos + 1;
                continue;
            }
        } else {
            bool matched = false;
            for (const NamedEntity &e : kNamedEntities) {
                if (QStringView(s).mid(i).startsWith(e.name)) {
                    result += QChar(e.ch);
                    i += e.name.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        result += c;
        ++i;
    }
    return result;
}

int32_t DeactivatedFlag(const QString &s)
{
    return s.compare(QLatin1StringView("deleted"), Qt::CaseInsensitive) == 0 ? 2 : 1;
}

bool IsRuUaBe(const QString &code)
{
    for (const char *known : {"ru", "ua", "be"}) {
        if (code.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int32_t IfZero(int32_t value, int32_t defaultValue)
{
    return value != 0 ? value : defaultValue;
}

// Only value is encoded; name goes in as given. "q" with "a b" gives "?q=a%20b" as the first
// parameter and "&q=a%20b" later.
QString UrlParam(const QString &name, const QString &value, bool first, bool noQuestionMark)
{
    QString result;
    if (!first)
        result += QLatin1Char('&');
    else if (!noQuestionMark)
        result += QLatin1Char('?');
    result += name;
    result += QLatin1Char('=');
    result += QString::fromLatin1(QUrl::toPercentEncoding(value));
    return result;
}

// Finds "name=" in a lower-case copy, then cuts the value from url itself to keep its case. With
// "grid=5&id=7" and "id", the match inside "grid" is passed over and "7" is returned. A missing
// parameter and an empty value both yield an empty string.
QString GetUrlParam(const QString &url, const QString &name)
{
    if (name.isEmpty())
        return QString();
    const QString text = LowerCaseLocale(url);
    const QString key = LowerCaseLocale(name) + QLatin1Char('=');
    qsizetype at = text.indexOf(key);
    // A match right after a letter or digit is the tail of a longer parameter name.
    while (at > 0 && text.at(at - 1).isLetterOrNumber())
        at = text.indexOf(key, at + 1);
    if (at < 0)
        return QString();
    const qsizetype valueStart = at + key.size();
    if (valueStart < url.size() && url.at(valueStart) == QLatin1Char('&'))
        return QString();
    qsizetype valueEnd = url.indexOf(QLatin1Char('&'), valueStart);
    if (valueEnd < 0)
        valueEnd = url.size();
    QString value = TrimBlanks(url.mid(valueStart, valueEnd - valueStart));
    // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a%2Bb+c"
    // gives "a+b c".
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

QString ExtractUrlHost(const QString &url)
{
    const qsizetype scheme = url.indexOf(QLatin1StringView("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    const qsizetype slash = url.indexOf(QLatin1Char('/'), start);
    return slash < 0 ? url.mid(start) : url.mid(start, slash - start);
}

bool IsHttpUrl(const QString &s)
{
    const QString low = LowerCaseLocale(s);
    for (const QLatin1StringView prefix :
         {QLatin1StringView("http://"), QLatin1StringView("https://")}) {
        if (low.size() > prefix.size() && low.startsWith(prefix))
            return true;
    }
    return false;
}

QString LinkToOpen(const QString &url)
{
    QString link = TrimBlanks(url);
    if (link.isEmpty())
        return QString();
    QString low = LowerCaseLocale(link);
    if (!low.contains(QLatin1Char(':')) || low.startsWith(QLatin1StringView("www.")))
        return QStringLiteral("http://") + link;
    // A mail link's query can fill in a message, and some mail programs let it attach files:
    // only the address is handed over.
    if (low.startsWith(QLatin1StringView("mailto:"))) {
        const qsizetype query = link.indexOf(QLatin1Char('?'));
        if (query >= 0) {
            // Both strings are cut alike because the size test below reads low: "mailto:?body=x"
            // shrinks to "mailto:" and is refused.
            link.truncate(query);
            low.truncate(query);
        }
    }
    for (const QLatin1StringView scheme :
         {QLatin1StringView("http://"), QLatin1StringView("https://"),
          QLatin1StringView("mailto:")}) {
        if (low.startsWith(scheme) && low.size() > scheme.size())
            return link;
    }
    return QString();
}

namespace
{
TLinkOpener &LinkOpener()
{
    static TLinkOpener opener;
    return opener;
}
} // namespace

void SetLinkOpener(TLinkOpener opener)
{
    LinkOpener() = std::move(opener);
}

// An opener set by SetLinkOpener decides the result itself; otherwise true means only that
// xdg-open was started, not that it could open the link.
bool OpenLink(const QString &url)
{
    const QString link = LinkToOpen(url);
    if (link.isEmpty()) {
        WriteLog(QStringLiteral("OpenLink: refused ") + url.left(200));
        return false;
    }
    if (LinkOpener())
        return LinkOpener()(link);
    // startDetached forks and returns; the opener outlives us if it must.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {link})) {
        WriteLog(QStringLiteral("OpenLink: can't start xdg-open"));
        return false;
    }
    return true;
}

QString QuoteText(const QString &s)
{
    return LangText(133) + s + LangText(134);
}

QString GetRecommendText(bool withMention)
{
    const QString text = QStringLiteral("Torva Messenger \u2013 ") + LangText(317);
    if (!withMention)
        return text;
    return QStringLiteral("[club") + QString::number(kProgramCommunityId) + QLatin1Char('|') +
           text + QLatin1Char(']');
}

// Sixteen random bytes in hexadecimal are grouped 8-4-4-4-12 behind the prefix, 51 characters in
// all and within the 70 that MIME allows for a boundary.
QString MakeBoundary()
{
    QString result = QStringLiteral("cLiEnTbOuNdArY-");
    QRandomGenerator *random = QRandomGenerator::global();
    for (int i = 1; i <= 16; ++i) {
        if (i == 5 || i == 7 || i == 9 || i == 11)
            result += QLatin1Char('-');
        // The upper bound is exclusive, so bytes run from 1 to 255; padding keeps two digits for
        // each, 10 becoming "0A".
        const uint byte = random->bounded(1u, 256u);
        result += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return result;
}

QString MediaIdStr(int64_t ownerId, int64_t id, const QString &accessKey)
{
    QString result = QString::number(ownerId) + QLatin1Char('_') + QString::number(id);
    if (!accessKey.isEmpty())
        result += QLatin1Char('_') + accessKey;
    return result;
}

QString MediaDetsIdStr(const TMediaDets *dets)
{
    return dets ? MediaIdStr(dets->OwnerId, dets->Id, dets->AccessKey) : QString();
}

// A kind outside 0 to 2 gives a null string, so a caller has to test the result before building a
// query with it.
QString GetMsgTableName(uint8_t kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("messages");
    case 1:
        return QStringLiteral("xdmsgs");
    case 2:
        return QStringLiteral("mqueue");
    default:
        return QString();
    }
}
