// Message texts as the service sends them, cut into tokens with and without emoji: every token
// lies inside the text, after the one before, and the numbers that name tokens only grow.

#include "foundation/text_lexer.h"
#include "render/emoji_man.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

// The built-in catalogue, without sheets to draw from: matching needs only its table.
const TEmojiMan &Catalogue()
{
    static const TEmojiMan *catalogue = new TEmojiMan(TEmojiSheetSource{nullptr, nullptr, 96});
    return *catalogue;
}

void Scan(const QString &text, bool emoji)
{
    TVeltoLexer lexer(&Catalogue());
    lexer.EmojiEnabled = emoji;
    lexer.SetText(text);
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *end = begin + text.size();
    const char16_t *last = begin;
    int64_t cursor = lexer.Cursor;
    int32_t number = lexer.TokenNo;
    // Every step reads at least one character, so this many steps always reach the end.
    for (qsizetype steps = 0; steps <= text.size() + 1; ++steps) {
        lexer.Next();
        if (lexer.Kind == tkEnd)
            break;
        if (lexer.TokenPtr() < last || lexer.TokenLen() <= 0 ||
            lexer.TokenPtr() + lexer.TokenLen() > end)
            std::abort();
        if (lexer.Cursor <= cursor || lexer.TokenNo <= number)
            std::abort();
        last = lexer.TokenPtr() + lexer.TokenLen();
        cursor = lexer.Cursor;
        number = lexer.TokenNo;
        (void)lexer.TokenText();
    }
    if (lexer.Kind != tkEnd || !lexer.AtEnd())
        std::abort();
    (void)lexer.IsEmojiOnly();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Half of the inputs as UTF-8, as answers carry text; the other half as raw UTF-16, so that
    // lone surrogates and zeros inside the text come through.
    if (size < 1)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const QString text = data[0] & 1
                             ? QString(reinterpret_cast<const QChar *>(bytes), length / 2)
                             : QString::fromUtf8(bytes, length);
    // The lexer reads up to the first zero, as the program's texts end there.
    const QString upToZero = text.left(text.indexOf(QChar(0)) < 0 ? text.size()
                                                                  : text.indexOf(QChar(0)));
    Scan(upToZero, false);
    Scan(upToZero, true);
    return 0;
}
