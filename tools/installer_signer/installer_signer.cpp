// Makes an installer that the program will accept as an update: the program file, its version
// and a signature by the publisher's code-signing certificate, in one file.
//
//   installer_signer <program> <major.minor.release.build> <signer.pem> <key.pem> <output>
//
// signer.pem holds the signer's certificate followed by any intermediate authorities that the
// program needs to reach its update-signing authority.

#include "platform/installer_container.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace
{

std::optional<QByteArray> ReadAll(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<InstallerVersion> ParseVersion(const char *text)
{
    const QStringList parts = QString::fromLatin1(text).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    uint16_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toUShort(&ok);
        if (!ok)
            return std::nullopt;
    }
    return InstallerVersion{numbers[0], numbers[1], numbers[2], numbers[3]};
}

int Fail(const char *what, const char *subject)
{
    std::fprintf(stderr, "installer_signer: %s %s\n", what, subject);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: installer_signer <program> <major.minor.release.build> "
                             "<signer.pem> <key.pem> <output>\n");
        return 2;
    }
    const std::optional<QByteArray> program = ReadAll(argv[1]);
    if (!program)
        return Fail("can't read", argv[1]);
    const std::optional<InstallerVersion> version = ParseVersion(argv[2]);
    if (!version)
        return Fail("not a version of four numbers:", argv[2]);
    const std::optional<QByteArray> signerPem = ReadAll(argv[3]);
    if (!signerPem)
        return Fail("can't read", argv[3]);
    const std::optional<QByteArray> keyPem = ReadAll(argv[4]);
    if (!keyPem)
        return Fail("can't read", argv[4]);

    const QByteArray content = *program + MakeVersionRecord(*version);
    QString error;
    const QByteArray signature = SignInstallerContent(content, *signerPem, *keyPem, &error);
    if (signature.isEmpty())
        return Fail("signing failed:", error.toLocal8Bit().constData());

    QSaveFile output(QString::fromLocal8Bit(argv[5]));
    const QByteArray container =
        content + signature + MakeSignatureFooter(uint32_t(signature.size()));
    if (!output.open(QIODevice::WriteOnly) || output.write(container) != container.size() ||
        !output.commit())
        return Fail("can't write", argv[5]);
    return 0;
}
