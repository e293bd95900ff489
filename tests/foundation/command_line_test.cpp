/*
 * Checks how switches are found in a raw command line and in a parameter list, and how the start
 * acts on them. ParseCommandLine gets its installer actions as callables, so the tests count calls
 * instead of changing the system; its result tells whether the start goes on.
 */
#include "foundation/command_line.h"
#include "foundation/work_record.h"

#include <gtest/gtest.h>

namespace {

TEST(GetCmdSwitch, MatchesWholeSwitchesAndReadsValues)
{
    struct Case {
        const char *cmdLine;
        const char *sw;
        bool ignoreCase;
        bool expected;
        const char *value;
    };
    // A switch has to end at a space or at the end of the line, so "-peerx" is no "-peer". One
    // that ends in a colon takes the text up to the next space as its value, and an empty switch
    // matches nothing.
    const Case cases[] = {
        {" -peerx", "-peer", false, false, ""},
        {" -peer:77 -startup", "-peer:", false, true, "77"},
        {" -peer:77", "-peer:", false, true, "77"},
        {" -startup -toasts", "-startup", false, true, ""},
        {" -startup", "-startup", false, true, ""},
        {" -STARTUP", "-startup", false, false, ""},
        {" -STARTUP -x", "-startup", true, true, ""},
        {" -Peer:AbC", "-peer:", true, true, "AbC"},
        {" -toasts", "", false, false, ""},
        {"", "-peer:", false, false, ""},
    };
    for (const Case &c : cases) {
        // The stale text shows that the value is cleared even when the switch is not found.
        QString value = QStringLiteral("stale");
        EXPECT_EQ(GetCmdSwitch(c.cmdLine, c.sw, value, c.ignoreCase), c.expected)
            << c.cmdLine << " / " << c.sw;
        EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.cmdLine << " / " << c.sw;
    }
}

TEST(CommandLine, TailAndHasParam)
{
    const QStringList params{"-toasts", "-peer:42", "a b"};
    // Parameters are joined with a space before each and without quotes, so "a b" can no longer be
    // told from two parameters. The leading space is the form the switch cases above use.
    EXPECT_EQ(CommandLineTail(params), " -toasts -peer:42 a b");
    EXPECT_EQ(CommandLineTail({}), "");
    EXPECT_TRUE(HasParam("-TOASTS", params));
    EXPECT_FALSE(HasParam("-toast", params));
}

TEST(ParseCommandLine, ReadsThePeerAndRunsInstallerSwitches)
{
    int prepared = 0, registered = 0, cleaned = 0;
    TInstallerActions actions;
    actions.CreateToastShortcut = [&](const QString &) { ++prepared; return true; };
    actions.RegisterToastServer = [&](const QString &path) {
        EXPECT_EQ(path, "/opt/torva/Libs/tools/toasts");
        ++registered;
        return true;
    };
    actions.GetToastServerPath = [] { return QStringLiteral("/opt/torva/Libs/tools/toasts"); };
    actions.UnregisterToasts = [&] { ++cleaned; };

    VeltoWork.StartPeer = 0;
    EXPECT_TRUE(ParseCommandLine(actions, {"-startup", "-peer:2000000005"}));
    EXPECT_EQ(VeltoWork.StartPeer, 2000000005);
    // A peer that is no number sets the field to 0 instead of keeping the 2000000005 of the call
    // before.
    EXPECT_TRUE(ParseCommandLine(actions, {"-peer:abc"}));
    EXPECT_EQ(VeltoWork.StartPeer, 0);
    EXPECT_EQ(prepared + registered + cleaned, 0);

    // False ends the start: an installer switch does its work and the program does not go on to
    // run.
    EXPECT_FALSE(ParseCommandLine(actions, {"-tenprepare"}));
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(registered, 1);
    EXPECT_FALSE(ParseCommandLine(actions, {"-tenclean"}));
    EXPECT_EQ(cleaned, 1);

    // A failed shortcut skips the registration but still ends the start.
    actions.CreateToastShortcut = [](const QString &) { return false; };
    EXPECT_FALSE(ParseCommandLine(actions, {"-tenprepare"}));
    EXPECT_EQ(registered, 1);
}

// Where nothing can act on the installer switches the start goes on.
TEST(ParseCommandLine, InstallerSwitchesWithoutTheirActionsAreIgnored)
{
    VeltoWork.StartPeer = 0;
    // None of the actions is set here, so they must be tested before they are called. The peer
    // after the skipped switches is still read.
    EXPECT_TRUE(ParseCommandLine(TInstallerActions{}, {"-tenprepare", "-tenclean", "-peer:7"}));
    EXPECT_EQ(VeltoWork.StartPeer, 7);
}

} // namespace
