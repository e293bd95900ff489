/*
 * Checks how the renderer wraps, cuts and measures rich text, mostly against widths added up from
 * font metrics. With the measuring flag the result is read from the returned rectangle; without it
 * the text is drawn and the pixels of the fixture's image are examined. Metrics(12) matches the
 * font the fixture gives the canvas, so each expected value follows the font in use. The last
 * tests cover the range of the font size and the painter that hint windows borrow from the
 * renderer.
 */
#include "msg_render_fixture.h"

#include <QPainter>

namespace torva::test
{
namespace
{

using RichText = RenderFixture;

constexpr uint8_t kMeasure = TMsgRender::rfMeasure;
constexpr uint8_t kSingle = TMsgRender::rfSingleLine;
constexpr uint8_t kEmoji = TMsgRender::rfEmoji;

QString U(const char32_t *s)
{
    return QString::fromUcs4(s);
}

TEST_F(RichText, MeasuredBoundsFollowTheWrapRules)
{
    const QFontMetrics m = Metrics(12);
    const int h = m.height();
    const int space = m.horizontalAdvance(" ");
    const int aaa = m.horizontalAdvance("aaa");
    const int bbb = m.horizontalAdvance("bbb");
    const QString ellipsis(QChar(0x2026));
    const int reserve = m.horizontalAdvance(ellipsis);
    const QStringList abcdef = {"a", "b", "c", "d", "e", "f"};
    // The cut keeps the clusters that fit together with the ellipsis.
    const int cutWidth = m.horizontalAdvance("abcdef") - 1;
    int kept = 0;
    // With letters of 7 pixels, an ellipsis of 12 and a width of 41, four letters stay: 21 + 7 +
    // 12 = 40 fits, 28 + 7 + 12 = 47 does not. The measured width is then 28 + 12 = 40.
    for (const QString &c : abcdef) {
        if (kept + m.horizontalAdvance(c) + reserve > cutWidth)
            break;
        kept += m.horizontalAdvance(c);
    }
    const int box = EmojiMan->GetEmojiSize(0, false).width();
    const int boxH = EmojiMan->GetEmojiSize(0, false).height();
    const QString grin = U(U"\U0001F600");
    struct Case {
        const char *what;
        QString text;
        int width;
        uint8_t flags;
        QRect expected;
    };
    // A space that still fits counts towards its line, so the first line of "a word moves whole"
    // is aaa + space wide; at aaa + 1 the space has no room and is left out. In the emoji cases
    // the same width holds a final emoji but not one followed by "b", because then the ellipsis
    // must fit as well. The line keeps the emoji's height even when the emoji is replaced.
    const Case cases[] = {
        {"empty", "", 100, kMeasure, QRect(10, 20, 0, 0)},
        {"one line", "aaa bbb", 500, kMeasure, QRect(10, 20, aaa + space + bbb, h)},
        {"a word moves whole", "aaa bbb", aaa + space + bbb - 1, kMeasure,
         QRect(10, 20, std::max(aaa + space, bbb), 2 * h)},
        {"a wrapping space is dropped", "aaa bbb", aaa + 1, kMeasure,
         QRect(10, 20, std::max(aaa, bbb), 2 * h)},
        {"a line break", "aaa\nbbb", 500, kMeasure, QRect(10, 20, std::max(aaa, bbb), 2 * h)},
        {"single line shows the first line only", "aaa\nbbb", 500, kMeasure | kSingle,
         QRect(10, 20, aaa, h)},
        {"one character too long", "abcdef", cutWidth, kMeasure | kSingle,
         QRect(10, 20, kept + reserve, h)},
        {"a final emoji fits without the reserve", "aaa" + grin, aaa + box,
         kMeasure | kSingle | kEmoji, QRect(10, 20, aaa + box, std::max(h, boxH))},
        {"an emoji that does not fit is replaced whole", "aaa" + grin + "b", aaa + box,
         kMeasure | kSingle | kEmoji, QRect(10, 20, aaa + reserve, std::max(h, boxH))},
        {"emoji as tall as text", grin + grin, 500,
         kMeasure | kEmoji | TMsgRender::rfEmojiTextHeight, QRect(10, 20, 2 * h, h)},
        {"centred vertically, top kept", "aaa", 500, kMeasure | kSingle | TMsgRender::rfCenterV,
         QRect(10, 20, aaa, 50 - h / 2 + h)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with values that no case expects, so a call that leaves the rectangle untouched
        // fails, for the empty text too.
        QRect out(1, 2, 3, 4);
        // The rectangle is 100 high, so a centred line begins 50 - h / 2 below the top and ends h
        // further down. The measured height runs from the unchanged top to that end.
        render->DrawRichText(*canvas, QRect(10, 20, c.width, 100), c.text, c.flags, &out);
        EXPECT_EQ(out, c.expected);
    }
}

// Clusters are never split: a run of astral letters breaks between pairs, a base keeps its
// combining mark, and each line holds as many whole clusters as fit.
TEST_F(RichText, LongWordsBreakBetweenWholeClusters)
{
    const QFontMetrics m = Metrics(12);
    struct Case {
        const char *what;
        QString cluster;
    };
    const Case cases[] = {
        {"astral letters", U(U"\U0001D400")},
        {"base and mark", U(U"e\u0301")},
        {"Devanagari syllable", U(U"\u0939\u093F")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString word = c.cluster.repeated(7);
        const int cw = m.horizontalAdvance(c.cluster);
        QRect out;
        // Room for three and a half clusters: seven of them go 3 + 3 + 1 over three lines, and the
        // spare half must stay empty.
        render->DrawRichText(*canvas, QRect(0, 0, 3 * cw + cw / 2, 100), word, kMeasure, &out);
        EXPECT_EQ(out, QRect(0, 0, 3 * cw, 3 * m.height()));
    }
}

// A word at least as wide as the rectangle starts right after the text before it.
TEST_F(RichText, AWideWordBreaksOnTheCurrentLine)
{
    const QFontMetrics m = Metrics(12);
    canvas->setFontColor(clBlack);
    canvas->setBrushClear();
    const int lead = m.horizontalAdvance("ab ");
    // Exactly the word's width, the smallest case that counts as wide: the word would fill a line
    // of its own but cannot fit behind "ab ".
    const int width = m.horizontalAdvance("cdefghijkl");
    render->DrawRichText(*canvas, QRect(0, 0, width, 200), "ab cdefghijkl", 0, nullptr);
    bool inkAfterLead = false;
    // Looks at the first line only, right of the lead. Had the word moved down whole, this strip
    // would still be white.
    for (int y = 0; y < m.height() && !inkAfterLead; ++y)
        for (int x = lead + 1; x < width && !inkAfterLead; ++x)
            inkAfterLead = qGray(image.pixel(x, y)) < 128;
    EXPECT_TRUE(inkAfterLead);
}

// The ellipsis of a cut bold run is drawn regular, as it would be drawn alone.
TEST_F(RichText, TheEllipsisIsRegularInsideABoldRun)
{
    const QFontMetrics bold = Metrics(12, true);
    const QString ellipsis(QChar(0x2026));
    const int reserve = Metrics(12).horizontalAdvance(ellipsis);
    const int width = bold.horizontalAdvance("abcdefgh") - 1;
    int kept = 0;
    // Letters are measured in bold but the reserve in regular, the same mix the renderer has to
    // use to cut at this place.
    for (QChar ch : QString("abcdefgh")) {
        if (kept + bold.horizontalAdvance(QString(ch)) + reserve > width)
            break;
        kept += bold.horizontalAdvance(QString(ch));
    }
    canvas->setFontColor(clBlack);
    canvas->setBrushClear();
    // The character 1 in front switches bold on and takes no width, so kept starts at 0.
    render->DrawRichText(*canvas, QRect(0, 0, width, 40), QString(QChar(1)) + "abcdefgh", kSingle,
                         nullptr);

    QImage alone(image.size(), image.format());
    alone.fill(Qt::white);
    {
        // The inner block ends the painting before the image is compared.
        Canvas c(alone);
        c.setFont("DejaVu Sans", 12);
        c.setFontColor(clBlack);
        c.setBrushClear();
        c.textOut(kept, 0, ellipsis);
    }
    // Past the last bold glyph's overhang.
    const QRect area(kept + 2, 0, reserve - 2, Metrics(12).height());
    EXPECT_EQ(image.copy(area), alone.copy(area));
}

TEST_F(RichText, FontSizeKeepsItsRange)
{
    // The order matters: 11 and 19 are refused and leave the 18 set before them, while clamping
    // would turn 11 into 12. The last row shows that 12 itself is accepted.
    const std::pair<int, int> cases[] = {{13, 13}, {18, 18}, {11, 18}, {19, 18}, {12, 12}};
    for (const auto &[size, expected] : cases) {
        render->SetFontSize(size);
        EXPECT_EQ(render->FontSize(), expected) << size;
    }
}

TEST_F(RichText, TheHintWindowReachesThePainterWhileTheRendererExists)
{
    ASSERT_NE(HintTextPainter, nullptr);
    QRect out;
    HintTextPainter(*canvas, QRect(0, 0, 500, 100), "aaa", kMeasure, &out);
    EXPECT_EQ(out.width(), Metrics(12).horizontalAdvance("aaa"));
    // The renderer withdraws the global painter when it is destroyed. Stop resets the same pointer
    // again later, which does nothing.
    render.reset();
    EXPECT_EQ(HintTextPainter, nullptr);
}

} // namespace
} // namespace torva::test
