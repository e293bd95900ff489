#include "platform/desktop_input.h"

#include <gtest/gtest.h>

namespace
{

TEST(XkbLayouts, ReadsLayoutsByGroupFromSymbolNames)
{
    struct Case {
        QString symbols;
        QStringList layouts;
    };
    const Case cases[] = {
        {"pc+us+ru:2+inet(evdev)+group(alt_shift_toggle)", {"us", "ru"}},
        {"pc+de(nodeadkeys)+inet(evdev)", {"de(nodeadkeys)"}},
        {"pc+us+ua(phonetic):2+by:3+inet(evdev)+compose(ralt)", {"us", "ua(phonetic)", "by"}},
        {"pc+ru+us:2+level3(ralt_switch)", {"ru", "us"}},
        {"pc+latam+epo:2", {"latam", "epo"}},
        {"evdev+aliases(qwerty)", {}},
        // Components that are no layout of a group are passed over.
        {"pc+us+de:5+fr(x+abcdef:2+it(a(b)):3+pl:2x+es(nodeadkeys):2", {"us", "es(nodeadkeys)"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XkbLayoutsFromSymbols(c.symbols), c.layouts) << c.symbols.toStdString();
}

TEST(XkbLayouts, LanguagesAndHandles)
{
    EXPECT_EQ(XkbLayoutLanguage("ua(phonetic)"), "uk");
    EXPECT_EQ(XkbLayoutLanguage("by"), "be");
    EXPECT_EQ(XkbLayoutLanguage("us"), "en");
    EXPECT_EQ(XkbLayoutLanguage("zz"), "");
    EXPECT_EQ(LanguageIdOf("ru"), 0x0419);
    EXPECT_EQ(LanguageIdOf("xx"), 0);

    // The first layout of a language has its id in both words, as texts naming "0409" expect;
    // a second one of the same language and an unknown one stay distinct and non-zero.
    const QList<TKeyboardLayout> layouts = LayoutsForLanguages({"en", "ru", "en", ""});
    ASSERT_EQ(layouts.size(), 4);
    EXPECT_EQ(layouts[0].Handle, 0x04090409u);
    EXPECT_EQ(layouts[1].Handle, 0x04190419u);
    EXPECT_EQ(layouts[2].Handle, 0xF0020409u);
    EXPECT_EQ(layouts[3].Handle, 0xF0030000u);
    EXPECT_EQ(layouts[1].Language, "ru");
}

TEST(DesktopInput, WithoutAnXConnectionReportsNothing)
{
    // The tests run on the offscreen platform.
    EXPECT_FALSE(GetIdleTime().has_value());
    EXPECT_TRUE(ListKeyboardLayouts().isEmpty());
    QStringList languages{"keep"};
    ListKeyboardLanguages(languages);
    EXPECT_EQ(languages, QStringList{"keep"});
    EXPECT_EQ(CurrentKeyboardLayout(), 0u);
    SwitchKeyboardLayout(0x04190419);
    EXPECT_FALSE(IsKeyDown(VK_CONTROL));
    EXPECT_FALSE(IsKeyDown('A'));
}

} // namespace
