/*
 * Turns a session into the text kept in the settings and back, and derives the numbers from which
 * local message ids start. Encoding builds the query text, compresses it and writes it as Base64;
 * decoding undoes these steps in reverse order.
 */
#include "store/stored_session.h"

#include "foundation/desktop_utils.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/string_hash.h"
#include "foundation/text_utils.h"

#include <QUrl>

namespace
{

// Escaping also keeps "&" and "=" inside a value from splitting the query: "a-b=1" becomes
// "a%2Db%3D1".
QString encodeValue(const QString &value)
{
    // Only letters and digits stay readable; the stored text must not depend on which
    // punctuation an encoder considers safe.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArray(), "-._~"));
}

} // namespace

QString SessionQueryText(const TStoredSession &session)
{
    return QStringLiteral("?v1=") + encodeValue(QString::number(session.UserId)) +
           QStringLiteral("&v2=") + encodeValue(session.AccessToken) + QStringLiteral("&v3=") +
           encodeValue(QString::number(session.ExpiresIn)) + QStringLiteral("&v4=") +
           encodeValue(QString::number(session.TokenTime)) + QStringLiteral("&v5=") +
           encodeValue(QString::number(session.Scope));
}

QString EncodeSession(const TStoredSession &session)
{
    const QByteArray packed = ZCompressBytes(SessionQueryText(session).toUtf8());
    return QString::fromLatin1(packed.toBase64());
}

std::optional<TStoredSession> DecodeSession(const QString &stored)
{
    QByteArray base64 = stored.toLatin1();
    // Line breaks are removed first because the strict decoding below rejects any character
    // outside the Base64 alphabet.
    base64.replace('\r', QByteArray()).replace('\n', QByteArray());
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    TStoredSession session;
    if (decoded.decoded.isEmpty())
        return session;
    // A stored session is never empty once inflated, so empty means damaged.
    const QByteArray text = ZDecompressBytes(decoded.decoded);
    if (text.isEmpty())
        return std::nullopt;
    const QString query = QString::fromUtf8(text);
    bool ok = false;
    session.UserId = GetUrlParam(query, QStringLiteral("v1")).toLongLong(&ok);
    session.AccessToken = GetUrlParam(query, QStringLiteral("v2"));
    session.ExpiresIn = GetUrlParam(query, QStringLiteral("v3")).toInt(&ok);
    session.TokenTime = GetUrlParam(query, QStringLiteral("v4")).toLongLong(&ok);
    session.Scope = GetUrlParam(query, QStringLiteral("v5")).toInt(&ok);
    return session;
}

int64_t MachineMarkerOf(const QString &exePath, const QString &hostName)
{
    const auto h = int32_t(StrHash(exePath + hostName));
    // Negating as unsigned keeps the lowest int32_t from overflowing. A hash of -128 has magnitude
    // 128, which shifted by 6 is 2, giving 5000000002; the shifted part never exceeds 33554432.
    const uint32_t magnitude = h < 0 ? uint32_t(0) - uint32_t(h) : uint32_t(h);
    return 5000000000LL + int64_t(magnitude >> 6);
}

int64_t GetMachineMarker()
{
    return MachineMarkerOf(GetExePath(), GetDnsHostName());
}

int64_t NewCurGuidAt(int64_t marker, int64_t unixTime)
{
    // Each second moves the start by 4096 ids, and the cycle repeats after 65536 seconds. With
    // marker 5000000002 and time 65537 the remainder is 1, so the result is 5000004098.
    return marker + (unixTime % 65536) * 4096;
}
