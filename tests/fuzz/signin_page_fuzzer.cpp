// Pages of the sign-in check as the web site, or whatever answers in its place, may send them.
// The first byte picks the character set the answer names.

#include "client/auth_vk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QString contentTypes[] = {
        QStringLiteral("text/html; charset=utf-8"),
        QStringLiteral("text/html; charset=windows-1251"),
        QStringLiteral("text/html; charset=utf-16"),
        QStringLiteral("text/html"),
    };
    const QByteArray body(reinterpret_cast<const char *>(data + 1),
                          static_cast<qsizetype>(size - 1));
    TAuthVK auth;
    TValidateParams params;
    auth.ParseValidationPage(body, QStringLiteral("https://m.vk.com/login?act=authcheck"),
                             contentTypes[data[0] % 4], params);
    return 0;
}
