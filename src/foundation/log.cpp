#include "foundation/log.h"

#include "foundation/paths.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// -1: no options yet, 0: off, 1: on.
std::atomic<int> loggingState{-1};

std::mutex logMutex;
std::function<QDateTime()> logClock;

void writeLine(const QString &text)
{
    // Finding the profile folder may itself log a failure; that line would only fail again.
    thread_local bool writing = false;
    if (writing || loggingState.load() == 0)
        return;
    writing = true;
    const QDateTime now = LogNow();
    const QString path = GetLogFileNameFor(now.date());
    writing = false;

    const QString line = now.time().toString(QStringLiteral("hh:mm:ss:zzz")) +
                         QStringLiteral(" [T] ") + text + QStringLiteral("\r\n");
    std::lock_guard lock(logMutex);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile))
        file.write(line.toUtf8());
}

struct MaskRule {
    QLatin1StringView key;
    int keep;
};

constexpr MaskRule kMaskRules[] = {
    {QLatin1StringView("key"), 6},          {QLatin1StringView("password"), 0},
    {QLatin1StringView("access_token"), 8}, {QLatin1StringView("client_secret"), 0},
    {QLatin1StringView("trusted_hash"), 4}, {QLatin1StringView("access_key"), 0},
    {QLatin1StringView("captcha_key"), 0},
    // The one-time code of the token request and the digits of the security check.
    {QLatin1StringView("code"), 0},
    // Whoever has the address of a sign-in check page may go through the check.
    {QLatin1StringView("api_hash"), 0},
    {QLatin1StringView("hash"), 0},
    // The upload server's second hash, the long-lived tokens and a session's id.
    {QLatin1StringView("rhash"), 0},
    {QLatin1StringView("refresh_token"), 0},
    {QLatin1StringView("exchange_token"), 0},
    {QLatin1StringView("sid"), 0},
    {QLatin1StringView("authorization"), 0},
};

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

void maskRange(QString &text, qsizetype from, qsizetype to, int keep)
{
    const QChar mask = keep > 0 ? QLatin1Char('x') : QChar(0x25CF);
    for (qsizetype i = from + keep; i < to; ++i)
        text[i] = mask;
}

// The end of a JSON value that is not a string: a number or a word ends at a delimiter, an
// object or array at its own closing bracket (strings inside it skipped).
qsizetype jsonValueEnd(const QString &text, qsizetype i)
{
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
        } else if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
        } else if (depth == 0 && (c == QLatin1Char(',') || c.isSpace())) {
            return i;
        }
    }
    return std::min(i, text.size());
}

// "key" : value, with white space around the colon and \" escapes inside a string value.
void maskJsonPairs(QString &text, const MaskRule &rule)
{
    const QString quotedKey = QLatin1Char('"') + rule.key + QLatin1Char('"');
    qsizetype pos = 0;
    while ((pos = text.indexOf(quotedKey, pos, Qt::CaseInsensitive)) >= 0) {
        qsizetype i = pos + quotedKey.size();
        pos = i;
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i >= text.size() || text[i] != QLatin1Char(':'))
            continue;
        ++i;
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i >= text.size())
            continue;
        if (text[i] != QLatin1Char('"')) {
            const qsizetype end = jsonValueEnd(text, i);
            maskRange(text, i, end, rule.keep);
            pos = end;
            continue;
        }
        const qsizetype start = ++i;
        while (i < text.size() && text[i] != QLatin1Char('"'))
            i += text[i] == QLatin1Char('\\') ? 2 : 1;
        const qsizetype end = std::min(i, text.size());
        maskRange(text, start, end, rule.keep);
        pos = end;
    }
}

// The length of the assignment sign at i: "=" or its percent-encoded form, as in an address
// that travels as the value of another one; 0 for anything else.
qsizetype assignmentAt(const QString &text, qsizetype i, bool &encoded)
{
    encoded =
        text[i] == QLatin1Char('%') &&
        QStringView(text).mid(i, 3).compare(QLatin1StringView("%3D"), Qt::CaseInsensitive) == 0;
    return encoded ? 3 : text[i] == QLatin1Char('=') ? 1 : 0;
}

// The name that ends at `end`: percent-encoded characters decoded, and only what follows the
// last character that cannot be part of a name (an encoded "&" or "?").
QString nameBefore(const QString &text, qsizetype end)
{
    qsizetype start = end;
    while (start > 0 && (isNameChar(text[start - 1]) || text[start - 1] == QLatin1Char('%')))
        --start;
    const QString decoded = QString::fromUtf8(
        QByteArray::fromPercentEncoding(QStringView(text).mid(start, end - start).toUtf8()));
    qsizetype from = decoded.size();
    while (from > 0 && isNameChar(decoded[from - 1]))
        --from;
    return decoded.mid(from);
}

// key=value in form bodies and addresses, the name in any letter case and percent-encoded or
// not; the name must stand alone, so "access_key=" is not taken for "key=". The value ends where
// the pair does; inside an encoded address, also at an encoded "&" or "#".
void maskFormPairs(QString &text, const MaskRule &rule)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool encoded = false;
        const qsizetype sign = assignmentAt(text, i, encoded);
        if (sign == 0 || nameBefore(text, i).compare(rule.key, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype start = i + sign;
        qsizetype end = start;
        while (end < text.size()) {
            const QChar c = text[end];
            if (c == QLatin1Char('&') || c == QLatin1Char('"') || c == QLatin1Char('\\') ||
                c == QLatin1Char('#') || c.isSpace())
                break;
            if (encoded && c == QLatin1Char('%') &&
                (QStringView(text).mid(end, 3).compare(QLatin1StringView("%26"),
                                                       Qt::CaseInsensitive) == 0 ||
                 QStringView(text).mid(end, 3).compare(QLatin1StringView("%23"),
                                                       Qt::CaseInsensitive) == 0))
                break;
            ++end;
        }
        maskRange(text, start, end, rule.keep);
        i = std::max(i, end - 1);
    }
}

// "Authorization:" as a header line: the whole value up to the end of its line.
void maskAuthorizationHeaders(QString &text)
{
    static const QLatin1StringView name("authorization:");
    qsizetype pos = 0;
    while ((pos = text.indexOf(name, pos, Qt::CaseInsensitive)) >= 0) {
        qsizetype start = pos + name.size();
        while (start < text.size() && (text[start] == QLatin1Char(' ') ||
                                       text[start] == QLatin1Char('\t')))
            ++start;
        qsizetype end = start;
        while (end < text.size() && text[end] != QLatin1Char('\r') &&
               text[end] != QLatin1Char('\n'))
            ++end;
        maskRange(text, start, end, 0);
        pos = end;
    }
}

// "scheme://user:password@host": everything before the last "@" of the address's authority.
void maskAddressUsers(QString &text)
{
    static const QLatin1StringView separator("://");
    qsizetype pos = 0;
    while ((pos = text.indexOf(separator, pos)) >= 0) {
        const qsizetype start = pos + separator.size();
        qsizetype end = start, at = -1;
        while (end < text.size()) {
            const QChar c = text[end];
            if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') ||
                c == QLatin1Char('"') || c == QLatin1Char('\\') || c.isSpace())
                break;
            if (c == QLatin1Char('@'))
                at = end;
            ++end;
        }
        if (at > start)
            maskRange(text, start, at, 0);
        pos = end;
    }
}

} // namespace

void WriteLog(const QString &text) { writeLine(text); }

void WriteErrorLog(const QString &text) { writeLine(text); }

void SetLoggingEnabled(std::optional<bool> enabled)
{
    loggingState.store(enabled ? (*enabled ? 1 : 0) : -1);
}

void SetLogClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(logMutex);
    logClock = std::move(clock);
}

QDateTime LogNow()
{
    std::lock_guard lock(logMutex);
    return logClock ? logClock() : QDateTime::currentDateTime();
}

QString MaskSecrets(const QString &text, bool /*isJson*/)
{
    QString masked = text;
    for (const MaskRule &rule : kMaskRules) {
        maskJsonPairs(masked, rule);
        maskFormPairs(masked, rule);
    }
    maskAuthorizationHeaders(masked);
    maskAddressUsers(masked);
    return masked;
}
