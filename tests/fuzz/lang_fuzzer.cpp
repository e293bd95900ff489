// A language file as a damaged or hostile translation may hold it, in the "<number>=<text>" lines
// the files are made from: every text is used as a format pattern with the arguments the
// program gives, and as plural forms for a spread of counts.

#include "fuzz_input.h"

#include "foundation/lang_strings.h"
#include "foundation/text_format.h"
#include "platform/resource_pack.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// Where each input is written as a language file.
const QTemporaryDir &Folder()
{
    EnsureApplication();
    static const QTemporaryDir *folder = new QTemporaryDir;
    if (!folder->isValid())
        std::abort();
    return *folder;
}

const uint32_t kCounts[] = {0, 1, 2, 5, 11, 21, 101, 111, 1000000, 4294967295u};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QTemporaryDir &folder = Folder();
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    ResourcePackWriter writer;
    std::vector<uint16_t> ids;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        bool ok = false;
        const uint32_t id = line.left(equals).toUInt(&ok);
        if (!ok || equals <= 0 || id > 0xFFFF)
            continue;
        writer.addString(id, QString::fromUtf8(line.mid(equals + 1)));
        ids.push_back(uint16_t(id));
    }
    if (!writer.save(folder.filePath(QStringLiteral("fuzz.uil"))))
        std::abort();
    TLangMan lang(folder.path());
    if (!lang.LoadLanguage(QStringLiteral("fuzz.uil")))
        return 0;
    const QString name = QStringLiteral("Анна %s %d %%");
    for (const uint16_t id : ids) {
        const QString pattern = lang.GetString(id);
        (void)lang.GetStringFmtS(id, name);
        (void)lang.GetStringFmtD(id, -2147483647 - 1);
        (void)lang.GetStringFmtDD(id, 7, -1);
        (void)FormatChecked(pattern, {int64_t(-1), name, int64_t(INT64_MIN)});
        (void)FormatChecked(pattern, std::vector<FormatArg>{});
        for (const uint32_t n : kCounts) {
            // The count always leads what is shown.
            if (!PluralText(n, pattern).startsWith(QString::number(n) + QLatin1Char(' ')))
                std::abort();
        }
    }
    return 0;
}
