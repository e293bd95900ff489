/*
 * Keeps cookies as cookie-file lines in one list that threads share under mutex_. A transfer calls
 * Take, works on its copy and hands the outcome to Merge, which applies the difference between the
 * two to whatever the list holds by then. The generation number ties these calls together: Clear
 * raises it, so a result based on an older snapshot is dropped.
 */
#include "platform/cookie_jar.h"

#include <QSet>
#include <QUrl>

namespace
{

constexpr qsizetype kCookieFields = 7;

QByteArray Clean(const QString &text)
{
    // A tab or a line break would split the line into other fields or other cookies.
    QByteArray bytes = text.trimmed().toUtf8();
    bytes.replace('\t', ' ').replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

} // namespace

// Leading marks and letter case of the domain do not count: "#HttpOnly_.Example.com" and
// "example.com" give the same key. A line with fewer than seven fields is its own key.
QByteArray CookieJar::KeyOf(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() < kCookieFields)
        return line;
    QByteArray domain = fields[0];
    if (domain.startsWith("#HttpOnly_"))
        domain = domain.mid(10);
    if (domain.startsWith('.'))
        domain = domain.mid(1);
    return domain.toLower() + '\t' + fields[2] + '\t' + fields[5];
}

CookieJar::Snapshot CookieJar::Take() const
{
    std::lock_guard lock(mutex_);
    return {generation_, lines_};
}

void CookieJar::Merge(const Snapshot &before, const QList<QByteArray> &after)
{
    std::lock_guard lock(mutex_);
    if (before.Generation != generation_)
        return;
    QSet<QByteArray> kept;
    for (const QByteArray &line : after)
        kept.insert(KeyOf(line));
    // Example: a transfer began with cookies a and b and ended with b and c. Only a is gone; b is
    // replaced, c is appended, and a cookie d added meanwhile is in neither list and stays.
    QSet<QByteArray> gone;
    for (const QByteArray &line : before.Lines) {
        const QByteArray key = KeyOf(line);
        if (!kept.contains(key))
            gone.insert(key);
    }
    lines_.removeIf([&](const QByteArray &line) { return gone.contains(KeyOf(line)); });
    for (const QByteArray &line : after)
        Replace(line);
}

void CookieJar::Clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
    ++generation_;
}

bool CookieJar::SetCookie(const QString &cookieText, const QString &url)
{
    const QUrl address(url);
    const QByteArray host = address.host().toLower().toUtf8();
    const QStringList parts = cookieText.split(QLatin1Char(';'));
    const QString pair = parts.value(0);
    const qsizetype equals = pair.indexOf(QLatin1Char('='));
    const QByteArray name = Clean(pair.left(equals));
    // Refuses a text without "=", with nothing before it, or with only blanks there. Only the
    // first "=" separates, so "a=b=c" is the cookie a with the value "b=c".
    if (host.isEmpty() || equals <= 0 || name.isEmpty())
        return false;
    const QByteArray value = Clean(pair.mid(equals + 1));
    QByteArray domain = host;
    bool subdomains = false;
    QByteArray path = "/";
    bool secure = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString attribute = parts[i].trimmed();
        const qsizetype at = attribute.indexOf(QLatin1Char('='));
        const QString attributeName = (at < 0 ? attribute : attribute.left(at)).trimmed();
        const QByteArray attributeValue = at < 0 ? QByteArray() : Clean(attribute.mid(at + 1));
        if (attributeName.compare(QLatin1String("domain"), Qt::CaseInsensitive) == 0) {
            QByteArray named = attributeValue.toLower();
            while (named.startsWith('.'))
                named = named.mid(1);
            // Only the host itself or a domain above it, as a browser would accept it.
            if (!named.isEmpty() && (host == named || host.endsWith('.' + named))) {
                domain = named;
                subdomains = true;
            }
        } else if (attributeName.compare(QLatin1String("path"), Qt::CaseInsensitive) == 0) {
            if (attributeValue.startsWith('/'))
                path = attributeValue;
        } else if (attributeName.compare(QLatin1String("secure"), Qt::CaseInsensitive) == 0) {
            secure = true;
        }
    }
    const QByteArray line = (subdomains ? '.' + domain : domain) + '\t' +
                            (subdomains ? "TRUE" : "FALSE") + '\t' + path + '\t' +
                            (secure ? "TRUE" : "FALSE") + "\t0\t" + name + '\t' + value;
    std::lock_guard lock(mutex_);
    Replace(line);
    return true;
}

QList<QByteArray> CookieJar::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

// The caller must hold mutex_, which is not recursive. A replaced line keeps its place in the
// list.
void CookieJar::Replace(const QByteArray &line)
{
    const QByteArray key = KeyOf(line);
    for (QByteArray &existing : lines_) {
        if (KeyOf(existing) == key) {
            existing = line;
            return;
        }
    }
    lines_.append(line);
}
