/*
 * Checks a cookie jar that lists its cookies as tab-separated cookie-file lines. One group feeds
 * SetCookie a text with its address and compares the stored line. Another takes a snapshot with
 * Take, as a transfer does at its start, and hands it to Merge with the lines the transfer ended
 * with. The jar tells from the two what that transfer changed, so overlapping transfers do not
 * undo each other.
 */
#include "platform/cookie_jar.h"

#include <gtest/gtest.h>

namespace
{

struct SetCookieCase {
    const char *Name;
    QString Text;
    QString Url;
    // Empty when the text must be refused.
    QByteArray Line;
};

class SetCookieTest : public ::testing::TestWithParam<SetCookieCase>
{
};

TEST_P(SetCookieTest, StoresTheLineAServerWouldHaveSet)
{
    CookieJar jar;
    const SetCookieCase &c = GetParam();
    // The result must agree with the jar: true goes with one stored line, false with none.
    EXPECT_EQ(jar.SetCookie(c.Text, c.Url), !c.Line.isEmpty());
    if (c.Line.isEmpty())
        EXPECT_TRUE(jar.Lines().isEmpty());
    else
        EXPECT_EQ(jar.Lines(), QList<QByteArray>{c.Line});
}

// The fields are domain, whether subdomains match, path, whether HTTPS is required, expiry (0 for
// a session cookie), name and value. A Domain the host belongs to turns the second field to TRUE;
// otherwise the host itself is stored with FALSE. In TabsCannotAddFields the tab, CR and LF each
// become one space, so a value cannot break the line format.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetCookieTest,
    ::testing::Values(SetCookieCase{"HostOnly", "remixlang=0", "https://m.vk.com/",
                                    "m.vk.com\tFALSE\t/\tFALSE\t0\tremixlang\t0"},
                      SetCookieCase{"DomainAbove", "a=1; Domain=.vk.com; Path=/login; Secure",
                                    "https://m.vk.com/x", ".vk.com\tTRUE\t/login\tTRUE\t0\ta\t1"},
                      // A domain the host does not belong to is ignored, as a browser would.
                      SetCookieCase{"ForeignDomain", "a=1; domain=example.org", "https://m.vk.com/",
                                    "m.vk.com\tFALSE\t/\tFALSE\t0\ta\t1"},
                      SetCookieCase{"SuffixIsNotADomain", "a=1; domain=k.com", "https://m.vk.com/",
                                    "m.vk.com\tFALSE\t/\tFALSE\t0\ta\t1"},
                      SetCookieCase{"TabsCannotAddFields", "a=x\ty\r\nz", "https://m.vk.com/",
                                    "m.vk.com\tFALSE\t/\tFALSE\t0\ta\tx y  z"},
                      SetCookieCase{"EmptyValue", "a=", "https://m.vk.com/",
                                    "m.vk.com\tFALSE\t/\tFALSE\t0\ta\t"},
                      SetCookieCase{"NoPair", "justtext", "https://m.vk.com/", ""},
                      SetCookieCase{"NoName", "=1", "https://m.vk.com/", ""},
                      SetCookieCase{"NoHost", "a=1", "not an address", ""}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(CookieJarTest, SameDomainPathAndNameIsOneCookie)
{
    CookieJar jar;
    jar.SetCookie(QStringLiteral("a=1"), QStringLiteral("https://m.vk.com/"));
    // The host's case does not count, so this replaces a=1 instead of adding a line; the path of
    // the next call makes a separate cookie.
    jar.SetCookie(QStringLiteral("a=2"), QStringLiteral("https://M.VK.com/"));
    jar.SetCookie(QStringLiteral("a=3; path=/other"), QStringLiteral("https://m.vk.com/"));
    EXPECT_EQ(jar.Lines(), (QList<QByteArray>{"m.vk.com\tFALSE\t/\tFALSE\t0\ta\t2",
                                              "m.vk.com\tFALSE\t/other\tFALSE\t0\ta\t3"}));
}

class CookieMergeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        jar.SetCookie(QStringLiteral("kept=1"), QStringLiteral("https://m.vk.com/"));
        jar.SetCookie(QStringLiteral("changed=1"), QStringLiteral("https://m.vk.com/"));
        jar.SetCookie(QStringLiteral("deleted=1"), QStringLiteral("https://m.vk.com/"));
    }

    static QByteArray line(const char *name, const char *value)
    {
        return QByteArray("m.vk.com\tFALSE\t/\tFALSE\t0\t") + name + '\t' + value;
    }

    CookieJar jar;
};

TEST_F(CookieMergeTest, TransferResultsReplaceAndRemoveWhileOthersStay)
{
    const CookieJar::Snapshot before = jar.Take();
    // Meanwhile another transfer ended and added a cookie.
    jar.Merge(jar.Take(),
              {line("kept", "1"), line("changed", "1"), line("deleted", "1"), line("other", "1")});

    // This transfer changed one cookie, saw one deleted and got a new one; the server marks a
    // session cookie HttpOnly, which the cookie-file line writes as a prefix.
    jar.Merge(before, {line("kept", "1"), line("changed", "2"), "#HttpOnly_" + line("new", "1")});

    // "deleted" goes because the snapshot had it and the results lack it; "other" stays because it
    // came after the snapshot, so its absence says nothing.
    EXPECT_EQ(jar.Lines(),
              (QList<QByteArray>{line("kept", "1"), line("changed", "2"), line("other", "1"),
                                 "#HttpOnly_" + line("new", "1")}));
}

TEST_F(CookieMergeTest, TransferStartedBeforeClearGivesNothingBack)
{
    const CookieJar::Snapshot before = jar.Take();
    // Clearing also outdates snapshots taken earlier: even "late", which was never in the jar, is
    // dropped when merged with one.
    jar.Clear();
    jar.Merge(before, {line("kept", "1"), line("late", "1")});
    EXPECT_TRUE(jar.Lines().isEmpty());

    // A transfer that starts after the clear is heard again.
    jar.Merge(jar.Take(), {line("fresh", "1")});
    EXPECT_EQ(jar.Lines(), QList<QByteArray>{line("fresh", "1")});
}

} // namespace
