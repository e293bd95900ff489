/*
 * Measures how fast the lexer splits a long message text into tokens, in three cases that differ
 * in the text and in whether an emoji matcher is given. The benchmarks share one timed loop, which
 * sets the text again for each iteration and reads tokens up to the end mark. Setting the mixed
 * text's two results side by side shows what emoji matching costs, while the plain text shows its
 * cost where no emoji occur.
 */
#include "foundation/text_lexer.h"
#include "render/emoji_man.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace
{

// A message text of about 1 MB (counted in UTF-8, as it travels): chat words in two scripts with
// punctuation, line breaks, links, e-mail addresses and emoji of every shape the catalogue knows.
QString MessageText(bool withEmojiAndLinks)
{
    const QStringList plain = {
        "Hello,",   "how",      "are",    "you",     "doing?",        "Привет!", "Как",
        "дела",     "сегодня?", "(see",   "below).", "It's",          "fine,",   "thanks...",
        "\r\n",     "—",        "12:30",  "ok",      "«кавычки»",     "\n",      "done.",
    };
    const QStringList rich = {
        "https://vk.com/wall-1_2?reply=3,",
        "www.example.com/path.",
        "mail@example.org",
        QString::fromUcs4(U"\U0001F600"),
        QString::fromUcs4(U"\U0001F44D\U0001F3FD"),
        QString::fromUcs4(U"\u2764\uFE0F"),
        QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
        QString::fromUcs4(U"\U0001F1F7\U0001F1FA"),
        QString::fromUcs4(U"\U0001F469\U0001F3FB\u200D\u2695\uFE0F"),
    };
    QString text;
    int64_t utf8 = 0;
    for (int i = 0; utf8 < 1024 * 1024; ++i) {
        // Every fifth word is a rich one, taken in turn: i = 4 gives rich[0], i = 9 gives rich[1],
        // and i = 49 starts again at rich[0].
        const QString &word = withEmojiAndLinks && i % 5 == 4 ? rich[(i / 5) % rich.size()]
                                                              : plain[i % plain.size()];
        text += word;
        text += QLatin1Char(' ');
        utf8 += word.toUtf8().size() + 1;
    }
    return text;
}

void Lex(benchmark::State &state, const QString &text, const TEmojiMatcher *matcher)
{
    TVeltoLexer lexer(matcher);
    int64_t tokens = 0;
    for (auto _ : state) {
        lexer.SetText(text);
        lexer.EmojiEnabled = matcher != nullptr;
        for (lexer.Next(); lexer.Kind != tkEnd; lexer.Next())
            ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
    state.counters["tokens"] = double(tokens) / double(state.iterations());
}

const TEmojiMan &Catalogue()
{
    // Static, so the catalogue is built once, when the argument of Lex is evaluated, and stays
    // outside the timed loop.
    static const TEmojiMan catalogue{TEmojiSheetSource{}};
    return catalogue;
}

void LexMixedWithEmoji(benchmark::State &state)
{
    static const QString text = MessageText(true);
    Lex(state, text, &Catalogue());
}
BENCHMARK(LexMixedWithEmoji)->Unit(benchmark::kMillisecond);

void LexMixedEmojiOff(benchmark::State &state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count.
    static const QString text = MessageText(true);
    Lex(state, text, nullptr);
}
BENCHMARK(LexMixedEmojiOff)->Unit(benchmark::kMillisecond);

void LexPlainWithEmoji(benchmark::State &state)
{
    static const QString text = MessageText(false);
    Lex(state, text, &Catalogue());
}
BENCHMARK(LexPlainWithEmoji)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
