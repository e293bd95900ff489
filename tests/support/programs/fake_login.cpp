// A login manager and a screen saver for tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.
// It answers the lookup of the caller's session (or refuses it when started with "no-session")
// and that session's locked hint, and lets the test change the hint and raise the sleep,
// shutdown and screen saver signals through a control interface. A process of its own, so that
// the test's blocking control calls never wait on the event loop of the code under test.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include <cstdio>

namespace
{

const QString kRoot = QStringLiteral("/org/freedesktop/login1");
// Lies below kRoot, so the one object registered there with its sub-paths also receives the
// session's messages.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_7");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kControl = QStringLiteral("org.torva.test.FakeLogin");

// Stands for both the manager and the session object, so it sorts messages by path, interface and
// member itself. Returning false leaves a message to QtDBus.
class FakeLogin : public QDBusVirtualObject
{
public:
    explicit FakeLogin(bool hasSession) : HasSession(hasSession) {}

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // Tested first because control calls may use the manager's own path and differ from client
        // calls by interface.
        if (message.interface() == kControl)
            return HandleControl(message, connection);
        if (message.path() == kRoot && member == QLatin1String("GetSession")) {
            // "auto" is the login manager's word for the caller's own session. A call without
            // arguments reads as an empty string here and gets the error too.
            if (HasSession && args.value(0).toString() == QLatin1String("auto"))
                connection.send(
                    message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
            else
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                    QStringLiteral("no session")));
        } else if (message.path() == kSessionPath && message.interface() == kProperties &&
                   member == QLatin1String("Get") && args.size() == 2) {
            // The arguments of Get are an interface name and a property name; just the second is
            // looked at.
            if (args[1].toString() != QLatin1String("LockedHint")) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), QString()));
                return true;
            }
            // Get returns a D-Bus variant, so the bool is wrapped; a bare bool would give the
            // reply another signature.
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant(LockedHint)))));
        } else {
            return false;
        }
        return true;
    }

private:
    // Each control method takes one bool, so the count is checked before the name. The signal goes
    // out before the reply on the same connection, which means it has been sent by the time the
    // caller's blocking call returns.
    bool HandleControl(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (args.size() != 1)
            return false;
        const bool value = args[0].toBool();
        if (member == QLatin1String("SetLockedHint")) {
            // Stored before the signal is sent, so a client that reacts by reading the property
            // gets the new value.
            LockedHint = value;
            QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, kProperties,
                                                             QStringLiteral("PropertiesChanged"));
            // Carries the interface, the changed values and the invalidated names. Setting the
            // hint to true sends the session interface, LockedHint = true and an empty list;
            // setting the same value again sends the signal again.
            signal << kSession << QVariantMap{{QStringLiteral("LockedHint"), value}}
                   << QStringList();
            connection.send(signal);
        } else if (member == QLatin1String("EmitSleep")) {
            // The value is true before sleep and false after waking, so a full cycle takes two
            // control calls. Nothing is stored.
            connection.send(
                QDBusMessage::createSignal(kRoot, kManager, QStringLiteral("PrepareForSleep"))
                << value);
        } else if (member == QLatin1String("EmitShutdown")) {
            connection.send(
                QDBusMessage::createSignal(kRoot, kManager, QStringLiteral("PrepareForShutdown"))
                << value);
        } else if (member == QLatin1String("EmitScreenSaver")) {
            // Sent from a path outside kRoot; a signal needs no object registered at its path.
            connection.send(
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                           kScreenSaver, QStringLiteral("ActiveChanged"))
                << value);
        } else {
            return false;
        }
        connection.send(message.createReply());
        return true;
    }

    // Affects the answer to GetSession alone; the session path still answers reads of the hint
    // when this is false.
    bool HasSession;
    bool LockedHint = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeLogin login(!app.arguments().contains(QStringLiteral("no-session")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the names, so a client that sees a name appear can call it
    // straight away.
    if (!bus.registerVirtualObject(kRoot, &login, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1")) ||
        !bus.registerService(kScreenSaver)) {
        std::fprintf(stderr, "fake_login: can't take the names\n");
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush "ready" would stay in this process while
    // the event loop runs and the starter would time out.
    std::fflush(stdout);
    return app.exec();
}
