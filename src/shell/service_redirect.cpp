#include "shell/service_redirect.h"

#include "foundation/log.h"
#include "platform/resource_pack.h"

#include <QHostAddress>

#include <optional>

namespace
{

bool IsPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 && text == QString::number(port);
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
    const qsizetype targetPort = target.lastIndexOf(QLatin1Char(':'));
    if (targetPort < 0 || !IsPort(target.mid(targetPort + 1)))
        return false;
    QString address = target.left(targetPort);
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']'))) {
        address = address.mid(1, address.size() - 2);
        if (QHostAddress(address).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else if (QHostAddress(address).protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    // Only the plain form: "127.1" or "0x7f.0.0.1" could be read otherwise by the resolver.
    const QHostAddress parsed(address);
    return parsed.isLoopback() && parsed.toString() == address;
}

// The lines after the marker line of the test installation's block; none without the block
// or its marker.
std::optional<QStringList> TestInstallationLines(const ResourcePack &pack)
{
    if (!pack.hasDataBlock(kTestInstallationResId))
        return std::nullopt;
    QStringList lines =
        QString::fromUtf8(pack.dataBlock(kTestInstallationResId)).split(QLatin1Char('\n'));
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
