#pragma once

#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace torva::test
{

// A message bus of the test's own (dbus-daemon), so that nothing reaches the desktop of the
// machine the tests run on. Stopped with the object.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when dbus-daemon is missing or did not start.
    bool Start();
    QString Address() const { return address_; }
    // A connection of the test process to the bus under a name of its own.
    QDBusConnection Connect(const QString &name);

    static bool IsInstalled();

private:
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

// The fake notification server (the program fake_notifications) on a private bus, with calls to
// its control interface.
class FakeNotificationServer
{
public:
    explicit FakeNotificationServer(PrivateBus &bus);
    ~FakeNotificationServer();

    bool Start(const QStringList &capabilities);
    void Stop();

    // Every call the server received, oldest first.
    QList<QJsonObject> Calls();
    QList<QJsonObject> CallsOf(const QString &method);
    // Runs the event loop until the server has N calls of the method.
    bool WaitForCalls(const QString &method, int n, int timeoutMs = 30000);
    void EmitAction(uint id, const QString &key);
    void EmitClosed(uint id, uint reason);
    void SetFailNotify(bool fail);
    // A call from the client's connection, and the events it leaves handled: the bus keeps the
    // order of the messages between two connections, so the server has then recorded every call
    // the client made before, and the client has handled every signal the server sent before.
    bool Sync(QDBusConnection client);

private:
    QDBusMessage Control(const char *method, const QList<QVariant> &args = {});

    PrivateBus &bus_;
    QProcess process_;
    QDBusConnection control_;
};

// The tray watcher and dock of a desktop (the program fake_desktop) on a private bus.
class FakeDesktop
{
public:
    explicit FakeDesktop(PrivateBus &bus);
    ~FakeDesktop();

    bool Start();
    // Every call and signal the desktop received, oldest first: "RegisterStatusNotifierItem"
    // with the item's service and path, "Update" with the launcher entry's uri, count, the
    // count's type and whether it is visible.
    QList<QJsonObject> CallsOf(const QString &method);
    bool WaitForCalls(const QString &method, int n, int timeoutMs = 30000);

private:
    PrivateBus &bus_;
    QProcess process_;
    QDBusConnection control_;
};

// The fake login manager and screen saver (the program fake_login) on a private bus, with calls
// to its control interface. Each call returns once the fake has sent its signal.
class FakeLoginManager
{
public:
    explicit FakeLoginManager(PrivateBus &bus);
    ~FakeLoginManager();

    // Without a session the fake refuses to name the caller's session.
    bool Start(bool withSession);
    void SetLockedHint(bool locked);
    void EmitSleep(bool start);
    void EmitShutdown(bool start);
    void EmitScreenSaver(bool active);

private:
    void Control(const char *method, bool value);

    PrivateBus &bus_;
    QProcess process_;
    QDBusConnection control_;
};

} // namespace torva::test
