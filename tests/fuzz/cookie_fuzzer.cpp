// Cookies as servers set them: cookie-file lines a transfer gives back, and "Set-Cookie" texts.
// The first byte picks which; the jar never holds two lines of one cookie.

#include "fuzz_input.h"

#include "platform/cookie_jar.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

void CheckKeys(const CookieJar &jar)
{
    QSet<QByteArray> keys;
    for (const QByteArray &line : jar.Lines()) {
        const QByteArray key = CookieJar::KeyOf(line);
        if (keys.contains(key))
            std::abort();
        keys.insert(key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest = InputAfterFirstByte(data, size);
    CookieJar jar;
    jar.SetCookie(QStringLiteral("remixlang=3; Domain=.vk.com; Path=/"),
                  QStringLiteral("https://login.vk.com/"));
    if (data[0] & 1) {
        // "url <newline> cookie text" pairs.
        const QList<QByteArray> lines = rest.split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
            jar.SetCookie(QString::fromUtf8(lines[i + 1]), QString::fromUtf8(lines[i]));
    } else {
        const CookieJar::Snapshot before = jar.Take();
        jar.Merge(before, rest.split('\n'));
        // A second transfer that began before the first ended.
        jar.Merge(before, rest.split('\r'));
    }
    CheckKeys(jar);
    return 0;
}
