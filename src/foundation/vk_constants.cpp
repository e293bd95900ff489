/*
 * Looks up request ids in the method table and turns words of the service and the interface into
 * small numbers. The word lookups return a position in a list, so reordering a list changes the
 * codes that callers get.
 */
#include "foundation/vk_constants.h"

namespace
{

char AsciiLower(char16_t c)
{
    // A character outside ASCII becomes the terminator, which the letter loop in PhotoSizeIndex
    // never compares.
    return (c >= u'A' && c <= u'Z') ? char(c - u'A' + 'a') : (c < 0x80 ? char(c) : '\0');
}

// Only ASCII letters fold: a text with other characters never matches an ASCII word.
bool SameAsciiText(const QString &s, const char *word)
{
    qsizetype i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= s.size())
            return false;
        const char16_t c = s.at(i).unicode();
        // Only the text is folded, so the words in the lists must be lower case.
        if (c >= 0x80 || AsciiLower(c) != word[i])
            return false;
    }
    // The text must end with the word: "rus" doesn't match "ru".
    return i == s.size();
}

template <size_t N> int32_t IndexOfAsciiText(const QString &s, const char *const (&words)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (SameAsciiText(s, words[i]))
            return int32_t(i);
    }
    return -1;
}

const TMethodVK *findMethod(int32_t id)
{
    for (const TMethodVK &method : MethodsVK) {
        if (method.Id == id)
            return &method;
    }
    return nullptr;
}

} // namespace

QString MethodNameById(int32_t id)
{
    const TMethodVK *method = findMethod(id);
    return method ? QString::fromLatin1(method->Name) : QString();
}

TRepeat MethodRepeat(int32_t id)
{
    const TMethodVK *method = findMethod(id);
    return method ? method->Repeat : TRepeat::Safe;
}

int32_t NameCaseOfMethod(int32_t id)
{
    return (id >= 501 && id <= 505) ? id - 500 : 0;
}

bool IsViewCall(int32_t id)
{
    return id == 402 || id == 404;
}

int32_t OAuthErrorCode(const QString &s)
{
    static const char *const words[] = {"invalid_client", "invalid_request", "need_validation",
                                        "need_captcha"};
    const int32_t i = IndexOfAsciiText(s, words);
    // need_captcha stands at index 3 and gives 4.
    return i < 0 ? 5 : i + 1;
}

int32_t PhotoSizeIndex(const QString &s)
{
    if (s.isEmpty())
        return 0;
    static const char letters[] = "smxyzw";
    // Later characters are ignored: "xyz" gives 3, the place of x.
    const char c = AsciiLower(s.at(0).unicode());
    for (int32_t i = 0; letters[i] != '\0'; ++i) {
        if (c == letters[i])
            return i + 1;
    }
    return 0;
}

namespace
{
// LangIndex returns these positions, and ApiLangCode relies on the first two being ru and ua.
const char *const kLangCodes[] = {"ru", "ua", "be", "en", "es", "fi", "de", "it"};
}

int32_t LangIndex(const QString &code)
{
    const int32_t i = IndexOfAsciiText(code, kLangCodes);
    return i < 0 ? 3 : i;
}

QString ApiLangCode(const QString &code)
{
    if (SameAsciiText(code, "uk"))
        return QStringLiteral("ua");
    // An unlisted code gives -1, ru 0 and ua 1, all below 2, so uk has to be caught before this
    // lookup.
    const int32_t i = IndexOfAsciiText(code, kLangCodes);
    // The interface names Ukrainian "uk"; "ua" is only the service's word for it.
    if (i < 2)
        return QStringLiteral("ru");
    return QString::fromLatin1(kLangCodes[i]);
}
