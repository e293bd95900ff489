/*
 * Checks the count shown on a dock icon, over a private message bus so that the user's own session
 * is not involved. SetOverlayCount sends an Update over the bus, FakeDesktop records it, and
 * Updates turns the records into pairs of count and visibility for comparison. A second test plays
 * a dock that starts late and asks for the state, and the last one runs without a connection.
 */
#include "platform/launcher_entry.h"

#include "support/event_loop.h"
#include "support/private_bus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace torva::test
{
namespace
{

const QString kDesktopId = QStringLiteral("com.torva.messenger1A2B3C4D");

// The bus has to be started before the desktop, which works over it. Where no dbus-daemon is
// installed the tests are skipped, not failed.
class LauncherEntryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PrivateBus::IsInstalled())
            GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.Start());
        ASSERT_TRUE(desktop.Start());
    }

    // The count and visibility of each Update the dock received, in order.
    std::vector<std::pair<qint64, bool>> Updates()
    {
        std::vector<std::pair<qint64, bool>> updates;
        for (const QJsonObject &call : desktop.CallsOf(QStringLiteral("Update"))) {
            EXPECT_EQ(call.value("uri").toString(),
                      QStringLiteral("application://") + kDesktopId + QStringLiteral(".desktop"));
            // Docks ignore a count that is not a 64-bit integer.
            EXPECT_EQ(call.value("countType").toString(), QStringLiteral("qlonglong"));
            updates.emplace_back(call.value("count").toInteger(), call.value("visible").toBool());
        }
        return updates;
    }

    // The order matters: the desktop is built from the bus and is destroyed before it.
    PrivateBus bus;
    FakeDesktop desktop{bus};
};

// The dock sees each change once, the count hidden at 0 and when the program goes.
TEST_F(LauncherEntryFixture, TheDockFollowsTheCountAndIsClearedAtTheEnd)
{
    {
        // Six calls cause three updates: the first 0 matches the starting state, and the repeated
        // 3 and 0 change nothing. Those calls still return true.
        TTaskBar7 launcher(bus.Connect(QStringLiteral("program")), kDesktopId);
        EXPECT_TRUE(launcher.SetOverlayCount(0));
        EXPECT_TRUE(launcher.SetOverlayCount(3));
        EXPECT_TRUE(launcher.SetOverlayCount(3));
        EXPECT_TRUE(launcher.SetOverlayCount(0));
        EXPECT_TRUE(launcher.SetOverlayCount(0));
        EXPECT_TRUE(launcher.SetOverlayCount(120));
        ASSERT_TRUE(desktop.WaitForCalls(QStringLiteral("Update"), 3));
    }
    // The fourth update comes from the launcher's destructor at the end of the block above.
    ASSERT_TRUE(desktop.WaitForCalls(QStringLiteral("Update"), 4));
    // Leaves time for a surplus update to arrive, which the exact comparison below would then
    // catch.
    processEventsFor(50);
    const std::vector<std::pair<qint64, bool>> expected = {
        {3, true}, {0, false}, {120, true}, {0, false}};
    EXPECT_EQ(Updates(), expected);
}

// A dock that starts later asks for the state it missed.
TEST_F(LauncherEntryFixture, ALateDockIsAnsweredWithTheLastState)
{
    QDBusConnection program = bus.Connect(QStringLiteral("program"));
    TTaskBar7 launcher(program, kDesktopId);
    launcher.SetOverlayCount(7);
    // Connects after the count was set, so this dock can learn of the 7 only by asking.
    QDBusConnection dock = bus.Connect(QStringLiteral("late-dock"));
    const QDBusMessage query = QDBusMessage::createMethodCall(
        program.baseService(), QString::fromLatin1(TTaskBar7::kPath),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Query"));
    // The launcher answers from this same thread, so a blocking call would keep it from replying.
    // The call is sent asynchronously and events are processed until the reply is in.
    QDBusPendingReply<QString, QVariantMap> reply = dock.asyncCall(query, 5000);
    ASSERT_TRUE(processEventsUntil([&] { return reply.isFinished(); }));
    ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
    EXPECT_EQ(reply.argumentAt<0>(), launcher.AppUri());
    const QVariantMap properties = reply.argumentAt<1>();
    EXPECT_EQ(properties.value(QStringLiteral("count")).toLongLong(), 7);
    EXPECT_EQ(properties.value(QStringLiteral("count-visible")).toBool(), true);
}

TEST(LauncherEntry, WithoutABusNothingIsSent)
{
    // A connection name that was not registered gives an unconnected QDBusConnection. The launcher
    // must report false for a changed count that it cannot send.
    TTaskBar7 launcher(QDBusConnection(QStringLiteral("not connected")), kDesktopId);
    EXPECT_FALSE(launcher.SetOverlayCount(2));
}

} // namespace
} // namespace torva::test
