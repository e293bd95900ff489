// The tray icon as a desktop's tray host sees it: a StatusNotifierItem on a private bus, found by
// a fake watcher, on a real X server. A binary of its own with its own main, because Qt decides
// once per process, at its first tray icon, whether a watcher takes the icon.

#include "controls/skin.h"
#include "controls/skin_manager.h"
#include "conversation/popup_menus.h"
#include "shell/tray_helper.h"
#include "support/event_loop.h"
#include "support/private_bus.h"
#include "support/test_home.h"
#include "support/xvfb.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace torva::test;

namespace
{

// Both point to locals of main and are valid only while the tests run. A text in gMissing means
// the desktop could not be set up, and SetUp then skips or fails each test with it.
PrivateBus *gBus = nullptr;
FakeDesktop *gDesktop = nullptr;
QString gMissing;

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// One node of the exported menu. Id is what the host sends back when the entry is clicked.
struct MenuItem {
    int Id = 0;
    QString Label;
    bool Separator = false;
};

// Reads a dbusmenu layout node (ia{sv}av) and its children, depth first.
void ReadLayout(const QDBusArgument &node, QList<MenuItem> &items)
{
    MenuItem item;
    QVariantMap properties;
    // A QDBusArgument is read like a stream: each begin needs its end, and the fields must come in
    // the order of the signature.
    node.beginStructure();
    node >> item.Id >> properties;
    item.Label = properties.value(QStringLiteral("label")).toString();
    item.Separator =
        properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    // Added before its children, so the root of the layout is always items[0].
    items << item;
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        // Each child comes wrapped in a variant, which has to be opened before its structure can
        // be read.
        ReadLayout(child.variant().value<QDBusArgument>(), items);
    }
    node.endArray();
    node.endStructure();
}

// The title of a StatusNotifierItem tool tip (sa(iiay)ss).
QString ToolTipTitle(const QDBusArgument &tip)
{
    // Icon name and pixmaps aren't used, but they lie before the title and must be read to get
    // past them.
    QString icon, title, text;
    tip.beginStructure();
    tip >> icon;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title;
}

// Each test gets a new tray icon, and host plays the desktop's side over a bus connection of its
// own. The icon's two callbacks only leave traces in window, activated and quits, which the tests
// then wait for.
class TrayOnDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // FAIL and GTEST_SKIP both return from SetUp, so tray stays null here and the test body
        // doesn't run.
        if (!gMissing.isEmpty()) {
            if (Xvfb::MustFailWhenMissing())
                FAIL() << gMissing.toStdString();
            GTEST_SKIP() << gMissing.toStdString();
        }
        ASSERT_TRUE(skins.FindSkins());
        ASSERT_TRUE(skins.LoadSkin(QStringLiteral("Velto.uis")));
        tray = std::make_unique<TTrayHelper>(
            [this](bool activate) {
                window.show();
                activated = activate;
            },
            [this] { ++quits; });
        tray->Show(QStringLiteral("Torva Messenger \u2013 Anna Berg"), 3, true);
        // The fake desktop outlives the single test and goes on collecting calls: the third test
        // waits for the third registration, and the last call is then its own. Hence the counter
        // is static.
        ASSERT_TRUE(gDesktop->WaitForCalls(QStringLiteral("RegisterStatusNotifierItem"), ++gItems));
        const QJsonObject registered =
            gDesktop->CallsOf(QStringLiteral("RegisterStatusNotifierItem")).last();
        service = registered.value("service").toString();
        path = registered.value("path").toString();
    }

    // Removes the icon while the members its callbacks use still exist.
    void TearDown() override { tray.reset(); }

    // A call to the program's own objects: sent without blocking, since the program answers on
    // this thread's event loop.
    QDBusMessage Call(const QString &objectPath, const QString &interface, const QString &method,
                      const QList<QVariant> &args)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(service, objectPath, interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = host.asyncCall(message, 30000);
        EXPECT_TRUE(processEventsUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }

    QVariant ItemProperty(const QString &name)
    {
        const QDBusMessage reply = Call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kItemInterface, name});
        // An invalid QVariant stands for an error or an empty reply; the tests notice it when they
        // convert the value.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        // Get returns the property inside a variant of its own, so there are two layers to open.
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    static inline int gItems = 0;
    TSkinMan skins;
    QWidget window;
    std::unique_ptr<TTrayHelper> tray;
    bool activated = false;
    int quits = 0;
    QString service;
    QString path;
    // Initialised before SetUp runs, so gBus must be set even for tests that are going to be
    // skipped.
    QDBusConnection host = gBus->Connect(QStringLiteral("tray-host"));
};

TEST_F(TrayOnDesktop, TheItemIsRegisteredWithTheWindowsToolTip)
{
    EXPECT_TRUE(tray->IsAdded());
    EXPECT_TRUE(tray->IsAvailable());
    EXPECT_FALSE(service.isEmpty());
    const QVariant tip = ItemProperty(QStringLiteral("ToolTip"));
    ASSERT_TRUE(tip.canConvert<QDBusArgument>());
    EXPECT_EQ(ToolTipTitle(tip.value<QDBusArgument>()),
              QStringLiteral("Torva Messenger \u2013 Anna Berg"));
}

TEST_F(TrayOnDesktop, ActivatingTheItemShowsTheHiddenWindow)
{
    // SetUp never shows the window, so a visible one later can only come from the callback.
    ASSERT_FALSE(window.isVisible());
    const QDBusMessage reply = Call(path, kItemInterface, QStringLiteral("Activate"), {0, 0});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    EXPECT_TRUE(activated);
}

// The host draws the menu from the item's exported layout and reports a click on an entry.
TEST_F(TrayOnDesktop, TheMenuShowsTheWindowOrQuits)
{
    const QString menuPath = ItemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
    // Asks from the root (id 0) down through all levels (-1), with an empty list for all
    // properties. The reply holds a revision number and then the layout, hence two arguments.
    const QDBusMessage layout =
        Call(menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(layout.arguments().size(), 2) << layout.errorMessage().toStdString();
    QList<MenuItem> items;
    ReadLayout(layout.arguments().at(1).value<QDBusArgument>(), items);
    QList<MenuItem> entries;
    // mid(1) drops the root, which is no entry. Root, show, separator and quit leave two entries.
    for (const MenuItem &item : items.mid(1))
        if (!item.Separator)
            entries << item;
    ASSERT_EQ(entries.size(), 2);
    const QList<QAction *> actions = tray->Menu().actions();
    EXPECT_EQ(entries[0].Label, actions.first()->text());
    EXPECT_EQ(entries[1].Label, actions.last()->text());

    // The types must match the signature isvu: the data has to be a variant rather than a bare
    // string, and the timestamp unsigned rather than int.
    const auto click = [&](int id) {
        Call(menuPath, menuInterface, QStringLiteral("Event"),
             {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())),
              QVariant::fromValue(0u)});
    };
    click(entries[0].Id);
    EXPECT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    // The menu entry passes false to the callback, whereas Activate on the item passes true.
    EXPECT_FALSE(activated);
    EXPECT_EQ(quits, 0);
    click(entries[1].Id);
    EXPECT_TRUE(processEventsUntil([&] { return quits == 1; }));
}

// A host that leaves the menu to the program asks for it with the pointer's place: the program
// shows its own tray menu there, and the chosen command is carried out.
TEST_F(TrayOnDesktop, AHostWithoutMenusGetsTheProgramsOwnMenu)
{
    // The command the chooser answers with: 1 shows the window, 2 quits.
    int32_t choice = 1;
    QStringList offered;
    // Stands in for the user at the open menu, noting the entries offered. It holds references to
    // locals of this test.
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        offered.clear();
        for (const QAction *action : menu.actions())
            if (!action->isSeparator())
                offered << action->text();
        return choice;
    });
    QStringList exported;
    for (const QAction *action : tray->Menu().actions())
        if (!action->isSeparator())
            exported << action->text();
    Call(path, kItemInterface, QStringLiteral("ContextMenu"), {10, 10});
    EXPECT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(offered, exported);
    EXPECT_FALSE(activated);

    // The chooser reads choice by reference, so the same one now answers 2.
    choice = 2;
    Call(path, kItemInterface, QStringLiteral("ContextMenu"), {10, 10});
    EXPECT_TRUE(processEventsUntil([&] { return quits == 1; }));
    // Must be taken out before choice and offered go out of scope.
    SetMenuChooser({});
}

} // namespace

// The order matters: the X server and the bus must run, and their addresses be in the environment,
// before QApplication is built and picks its platform. IsolateTestProcess comes earlier still,
// because it sets a bus address that leads nowhere, which the real one then replaces.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    IsolateTestProcess(home);
    Xvfb xvfb;
    PrivateBus bus;
    if (!xvfb.Start())
        gMissing = QStringLiteral("Xvfb is needed");
    else if (!PrivateBus::IsInstalled() || !bus.Start())
        gMissing = QStringLiteral("dbus-daemon is needed");
    if (gMissing.isEmpty()) {
        qputenv("DISPLAY", xvfb.Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toLocal8Bit());
    } else {
        // Lets QApplication start without a display, so that the tests can still report what is
        // missing.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("torva-tray-test"));
    // The watcher must be there before the process's first tray icon.
    FakeDesktop desktop(bus);
    if (gMissing.isEmpty() && !desktop.Start())
        gMissing = QStringLiteral("the fake desktop did not start");
    // Set in both cases, since the fixture connects through gBus before it looks at gMissing.
    gBus = &bus;
    gDesktop = &desktop;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    gDesktop = nullptr;
    gBus = nullptr;
    return result;
}
