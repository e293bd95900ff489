// A notification server for tests, on the bus named by DBUS_SESSION_BUS_ADDRESS. It answers the
// desktop notification interface with the capabilities given as arguments, records every call,
// and lets the test raise the server's signals and make Notify fail through a control interface
// on the same object. A process of its own, so that the test's blocking control calls never
// wait on the event loop of the program under test.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace
{

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Shares the object path with the notification interface, so the interface name alone marks a
// control call.
const QString kControl = QStringLiteral("org.torva.test.FakeNotifications");

// D-Bus signature letters of the hint values the client may send.
QString SignatureOf(const QVariant &value)
{
    // Keeps the type a hint was sent with, which its text alone would lose: the value 1 gives "y"
    // as a byte and "i" as an int. Other types give Qt's type name instead of a signature.
    switch (value.metaType().id()) {
    case QMetaType::UChar:
        return QStringLiteral("y");
    case QMetaType::Bool:
        return QStringLiteral("b");
    case QMetaType::QString:
        return QStringLiteral("s");
    case QMetaType::Int:
        return QStringLiteral("i");
    case QMetaType::UInt:
        return QStringLiteral("u");
    default:
        return QString::fromLatin1(value.typeName());
    }
}

QString ValueText(const QVariant &value)
{
    // A byte is written as a number, so 2 becomes the text "2" and not the character with that
    // code.
    if (value.metaType().id() == QMetaType::UChar)
        return QString::number(value.toUInt());
    return value.toString();
}

// Keeps the records as JSON lines in the order of arrival. Notify and CloseNotification add to
// them; queries and control calls do not, so a test can ask as often as it likes without changing
// what it counts.
class FakeServer : public QDBusVirtualObject
{
public:
    explicit FakeServer(QStringList capabilities) : Capabilities(std::move(capabilities)) {}

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // Control calls leave here, before the client methods, which are picked by member name and
        // argument count.
        if (message.interface() == kControl)
            return HandleControl(message, connection);
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(Capabilities)));
        } else if (member == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply({QStringLiteral("fake"), QStringLiteral("torva"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (member == QLatin1String("Notify") && args.size() == 8) {
            // Ids are unsigned 32-bit values and are widened for JSON, so that 3000000000 stays
            // positive.
            QJsonObject call{{"method", "Notify"},
                             {"app", args[0].toString()},
                             {"replaces", qint64(args[1].toUInt())},
                             {"icon", args[2].toString()},
                             {"summary", args[3].toString()},
                             {"body", args[4].toString()},
                             {"actions", QJsonArray::fromStringList(args[5].toStringList())},
                             {"timeout", args[7].toInt()}};
            QVariantMap hints;
            // QtDBus hands over the hint map undecoded, so it has to be streamed out before its
            // entries can be read.
            args[6].value<QDBusArgument>() >> hints;
            QJsonObject hintsJson;
            for (auto it = hints.begin(); it != hints.end(); ++it) {
                QVariant value = it.value();
                // A value may still sit in a D-Bus variant; it is unwrapped so that SignatureOf
                // sees the type inside.
                if (value.canConvert<QDBusVariant>())
                    value = value.value<QDBusVariant>().variant();
                hintsJson.insert(it.key(), QJsonObject{{"sig", SignatureOf(value)},
                                                       {"value", ValueText(value)}});
            }
            call.insert("hints", hintsJson);
            // A refused call is still recorded, but without an "id", and it uses up no number.
            if (FailNotify) {
                Record(call);
                connection.send(message.createErrorReply(QStringLiteral("org.torva.test.Failed"),
                                                         QStringLiteral("refused")));
                return true;
            }
            // Counting up first makes the first id 1, as 0 stands for no notification in the
            // protocol.
            const uint id = ++LastId;
            call.insert("id", qint64(id));
            // Recorded before the answer, so a client that has its id can rely on the record being
            // there.
            Record(call);
            connection.send(message.createReply(QVariant::fromValue(id)));
        } else if (member == QLatin1String("CloseNotification") && args.size() == 1) {
            const uint id = args[0].toUInt();
            Record(QJsonObject{{"method", "CloseNotification"}, {"id", qint64(id)}});
            connection.send(message.createReply());
            // Just ids that were handed out raise the signal: with LastId at 2, closing 1 or 2
            // does, while 0 or 3 gets a plain reply. Reason 3 is the protocol's code for a
            // notification closed by this call.
            if (id != 0 && id <= LastId)
                EmitClosed(connection, id, 3);
        } else {
            return false;
        }
        return true;
    }

private:
    bool HandleControl(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("Calls")) {
            // Returns the whole list and leaves it in place.
            connection.send(message.createReply(QVariant(Calls)));
        } else if (member == QLatin1String("EmitAction") && args.size() == 2) {
            // The signal is sent before the reply, so it is already on its way when the test's
            // blocking call returns.
            QDBusMessage signal =
                QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
            signal << args[0].toUInt() << args[1].toString();
            connection.send(signal);
            connection.send(message.createReply());
        } else if (member == QLatin1String("EmitClosed") && args.size() == 2) {
            EmitClosed(connection, args[0].toUInt(), args[1].toUInt());
            connection.send(message.createReply());
        } else if (member == QLatin1String("SetFailNotify") && args.size() == 1) {
            FailNotify = args[0].toBool();
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

    // Sends the signal alone and checks neither value, so through the control interface a test can
    // report an id that was never given out or a reason of its choice.
    static void EmitClosed(const QDBusConnection &connection, uint id, uint reason)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
        signal << id << reason;
        connection.send(signal);
    }

    void Record(const QJsonObject &call)
    {
        // The compact form has no line breaks, which makes each entry one complete JSON object.
        Calls << QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
    }

    QStringList Capabilities;
    QStringList Calls;
    // The highest id given so far; it never goes down, so CloseNotification can use it as the
    // upper bound of known ids.
    uint LastId = 0;
    // Stays in force for every Notify until the test sets it back.
    bool FailNotify = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Skips the program name. Started with "body" and "actions", the server reports these two;
    // without arguments it reports an empty list.
    QStringList capabilities = app.arguments().mid(1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeServer server(capabilities);
    // The name is taken last, so whoever sees it on the bus also finds the object behind it.
    if (!bus.registerVirtualObject(kPath, &server) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "fake_notifications: can't take the name\n");
        return 1;
    }
    std::printf("ready\n");
    // The starter waits for this line through a pipe, where it would otherwise stay buffered while
    // the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
