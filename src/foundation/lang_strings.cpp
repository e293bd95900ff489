#include "foundation/lang_strings.h"

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/resource_pack.h"

#include <QDir>
#include <QFileInfo>

TLangMan *LangMan = nullptr;

namespace
{

constexpr int kMaxTextLength = 2047;

const QLatin1StringView kLangExt(".uil");

// The option that names the file comes from the profile: it must name a file of the UI folder,
// nothing outside it.
bool IsPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

TLangMan::TLangMan(QString uiDir) : UIDir(std::move(uiDir)) {}

TLangMan::~TLangMan() = default;

bool TLangMan::ScanLanguages()
{
    DefaultFile_.clear();
    // A second scan must not list the files twice.
    Languages_.clear();
    const QFileInfoList entries = FilesEndingWith(
        QDir(UIDir), kLangExt, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (TrimBlanks(name).isEmpty())
            continue;
        ResourcePack pack;
        QString error;
        if (!pack.load(entry.filePath(), &error)) {
            WriteLog(QStringLiteral("Language file skipped: ") + error);
            continue;
        }
        const QString line = name + QLatin1Char('*') + pack.string(2);
        Languages_.append(line);
        WriteLog(line);
        if (DefaultFile_.isEmpty())
            DefaultFile_ = name;
    }
    return !Languages_.isEmpty();
}

bool TLangMan::LoadLanguage(const QString &fileName)
{
    const QString name = fileName.isEmpty() ? DefaultFile_ : fileName;
    if (!IsPlainFileName(name))
        return false;
    const QString path = UIDir + QLatin1Char('/') + name;
    if (!QFileInfo(path).isFile())
        return false;
    Module.reset();
    auto pack = std::make_unique<ResourcePack>();
    QString error;
    if (!pack->load(path, &error)) {
        WriteLog(QStringLiteral("Language file not loaded: ") + error);
        return false;
    }
    Module = std::move(pack);
    QString code = Module->string(1);
    if (code.size() != 2)
        code = QStringLiteral("ru");
    VeltoWork.UILang = code;
    VeltoWork.ApiLang = ApiLangCode(code);
    return true;
}

QString TLangMan::GetString(uint16_t id) const
{
    if (!Module)
        return QString();
    QString text = Module->string(id);
    if (text.size() > kMaxTextLength) {
        text.truncate(kMaxTextLength);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

QString TLangMan::GetStringFmtS(uint16_t id, const QString &s) const
{
    const QString text = GetString(id);
    if (CountOccurrences(QStringLiteral("%s"), text) != 1)
        return text;
    return FormatChecked(text, {s}).value_or(text);
}

QString TLangMan::GetStringFmtD(uint16_t id, int32_t n) const
{
    const QString text = GetString(id);
    if (CountOccurrences(QStringLiteral("%d"), text) != 1)
        return text;
    return FormatChecked(text, {int64_t(n)}).value_or(text);
}

QString TLangMan::GetStringFmtDD(uint16_t id, int32_t n1, int32_t n2) const
{
    const QString text = GetString(id);
    if (CountOccurrences(QStringLiteral("%d"), text) != 2)
        return text;
    return FormatChecked(text, {int64_t(n1), int64_t(n2)}).value_or(text);
}

QString LangText(uint16_t id)
{
    return LangMan ? LangMan->GetString(id) : QString();
}

QString PluralText(uint32_t n, const QString &forms)
{
    const QString number = QString::number(n);
    QString result = number + QLatin1Char(' ');
    if (TrimBlanks(forms).isEmpty())
        return result;
    QString key = number.right(2);
    if (!forms.contains(key))
        key = number.right(1);
    qsizetype at = forms.indexOf(key);
    if (at < 0)
        return result;
    at = forms.indexOf(QLatin1Char('='), at + 1);
    if (at < 0)
        return result;
    const qsizetype end = forms.indexOf(QLatin1Char('|'), at + 1);
    result += end < 0 ? forms.mid(at + 1) : forms.mid(at + 1, end - at - 1);
    return result;
}

int CountOccurrences(const QString &sub, const QString &s)
{
    if (sub.isEmpty())
        return 0;
    int count = 0;
    qsizetype at = s.indexOf(sub);
    while (at >= 0) {
        ++count;
        at = s.indexOf(sub, at + sub.size());
    }
    return count;
}
