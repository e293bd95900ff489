/*
 * Reads redirect lines from a resource block and passes them on only as a whole.
 * TestInstallationLines looks for the block and its marker on behalf of both public functions.
 * ResolveServiceRedirect then hands each non-blank line to IsLoopbackRedirect, which splits it and
 * leaves ports to IsPort and the address to IsPlainLoopback.
 */
#include "shell/service_redirect.h"

#include "foundation/log.h"
#include "platform/resource_pack.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

namespace
{

bool IsPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // Comparing with the number written back refuses spellings that toInt takes, such as "080" or
    // "+80".
    return ok && port >= 1 && port <= 65535 && text == QString::number(port);
}

// A loopback IP address written in its one canonical form: "127.1", "0x7f.0.0.1" or "0:0::1"
// could be read otherwise by the resolver.
bool IsPlainLoopback(const QString &address, bool v6)
{
    const QByteArray text = address.toUtf8();
    char canonical[INET6_ADDRSTRLEN] = {};
    if (v6) {
        in6_addr parsed{};
        if (inet_pton(AF_INET6, text.constData(), &parsed) != 1 ||
            !inet_ntop(AF_INET6, &parsed, canonical, sizeof canonical) || text != canonical)
            return false;
        return IN6_IS_ADDR_LOOPBACK(&parsed) ||
               (IN6_IS_ADDR_V4MAPPED(&parsed) && parsed.s6_addr[12] == 127);
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, text.constData(), &parsed) != 1 ||
        !inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) || text != canonical)
        return false;
    return ntohl(parsed.s_addr) >> 24 == 127;
}

// HOST:PORT:CONNECT-HOST:CONNECT-PORT with a loopback address as CONNECT-HOST.
bool IsLoopbackRedirect(const QString &line)
{
    const qsizetype hostEnd = line.indexOf(QLatin1Char(':'));
    if (hostEnd < 0)
        return false;
    const qsizetype portEnd = line.indexOf(QLatin1Char(':'), hostEnd + 1);
    if (portEnd < 0)
        return false;
    const QString host = line.left(hostEnd);
    const QString port = line.mid(hostEnd + 1, portEnd - hostEnd - 1);
    if (host.contains(QLatin1Char('[')) || (!port.isEmpty() && !IsPort(port)))
        return false;
    const QString target = line.mid(portEnd + 1);
    // The last colon counts, because a bracketed address has its own: "[::1]:8443" splits into
    // "[::1]" and "8443".
    const qsizetype targetPort = target.lastIndexOf(QLatin1Char(':'));
    if (targetPort < 0 || !IsPort(target.mid(targetPort + 1)))
        return false;
    const QString address = target.left(targetPort);
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        return IsPlainLoopback(address.mid(1, address.size() - 2), true);
    return IsPlainLoopback(address, false);
}

// The lines after the marker line of the test installation's block; none without the block
// or its marker.
std::optional<QStringList> TestInstallationLines(const ResourcePack &pack)
{
    if (!pack.hasDataBlock(kTestInstallationResId))
        return std::nullopt;
    QStringList lines =
        QString::fromUtf8(pack.dataBlock(kTestInstallationResId)).split(QLatin1Char('\n'));
    // The split gives at least one element even for an empty block, so first() has something to
    // read.
    if (lines.first().trimmed() != QLatin1String(kTestInstallationMarker))
        return std::nullopt;
    lines.removeFirst();
    return lines;
}

} // namespace

bool IsTestInstallation(const ResourcePack &pack)
{
    return TestInstallationLines(pack).has_value();
}

QStringList ResolveServiceRedirect(const ResourcePack &pack)
{
    const std::optional<QStringList> lines = TestInstallationLines(pack);
    if (!lines)
        return {};
    QStringList redirects;
    for (const QString &raw : *lines) {
        // The trim also removes the carriage return that a CRLF line end leaves behind.
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (!IsLoopbackRedirect(line)) {
            WriteErrorLog(QStringLiteral("Test installation: refused redirect ") + line);
            return {};
        }
        redirects.append(line);
    }
    return redirects;
}
