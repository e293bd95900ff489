#include "foundation/text_format.h"

#include <gtest/gtest.h>

namespace
{

TEST(FormatChecked, FormatsLikeTheRuntime)
{
    struct Case {
        QString pattern;
        std::vector<FormatArg> args;
        QString expected;
    };
    // An explicit index also moves the running position: after %1:s and %0:s the plain %s takes
    // argument 1, giving "b a b". A precision counts digits without the sign, so %.4d of -7 is
    // -0007. In hexadecimal and unsigned form -1 prints as a 32-bit value. Surplus arguments are
    // ignored.
    const Case cases[] = {
        {"%s created %s", {QString("Ann"), QString("«x»")}, "Ann created «x»"},
        {"%2.2d:%2.2d", {int64_t(5), int64_t(7)}, "05:07"},
        {"%.2d:%2.2d:%2.2d", {int64_t(123), int64_t(0), int64_t(9)}, "123:00:09"},
        {"%d%%", {int64_t(-42)}, "-42%"},
        {"%.4d", {int64_t(-7)}, "-0007"},
        {"[%5s][%-5s]", {QString("ab"), QString("cd")}, "[   ab][cd   ]"},
        {"%.2s", {QString("abcdef")}, "ab"},
        {"%x %X", {int64_t(255), int64_t(-1)}, "FF FFFFFFFF"},
        {"%u", {int64_t(-1)}, "4294967295"},
        {"%1:s %0:s %s", {QString("a"), QString("b")}, "b a b"},
        {"%S and %D", {QString("up"), int64_t(3)}, "up and 3"},
        {"no placeholders", {int64_t(1)}, "no placeholders"},
        {"%s", {QString("unused"), int64_t(1)}, "unused"},
        {"", {}, ""},
    };
    for (const Case &c : cases) {
        const std::optional<QString> out = FormatChecked(c.pattern, c.args);
        // Stops before the dereference below, which needs a value.
        ASSERT_TRUE(out.has_value()) << c.pattern.toStdString();
        EXPECT_EQ(*out, c.expected) << c.pattern.toStdString();
    }
}

// One bad placeholder refuses the whole pattern, so a caller gets no half-built text: "%s and %s"
// with one argument fails although its first part fits.
TEST(FormatChecked, RefusesPatternsThatDoNotFitTheArguments)
{
    struct Case {
        QString pattern;
        std::vector<FormatArg> args;
    };
    const Case cases[] = {
        {"%s and %s", {QString("one")}},   // too few
        {"%d", {QString("text")}},         // text for a number
        {"%s", {int64_t(5)}},              // number for a text
        {"%f", {int64_t(5)}},              // no floating point
        {"%p", {int64_t(5)}},              // no pointers
        {"%n", {int64_t(5)}},              // no printf-style writes
        {"%*d", {int64_t(5), int64_t(1)}}, // no width from arguments
        {"%5:s", {QString("a")}},          // index past the end
        {"trailing %", {}},                //
        {"%.", {int64_t(1)}},              //
        {"%99999d", {int64_t(1)}},         // absurd width
        {"%.99999s", {QString("a")}},      // absurd precision
        {"%s", {}},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(FormatChecked(c.pattern, c.args).has_value()) << c.pattern.toStdString();
}

} // namespace
