#include "private_bus.h"

#include "event_loop.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace torva::test
{

namespace
{

const QString kControlInterface = QStringLiteral("org.torva.test.FakeNotifications");

// Starts the process and reads the first line it prints; empty when it did not start or say it.
QByteArray StartAndReadLine(QProcess &process)
{
    process.start();
    if (!process.waitForStarted(5000))
        return QByteArray();
    while (!process.canReadLine())
        if (!process.waitForReadyRead(5000))
            return QByteArray();
    return process.readLine().trimmed();
}

} // namespace

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    for (const QString &name : connections_)
        QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000))
            daemon_.kill();
        daemon_.waitForFinished(3000);
    }
}

bool PrivateBus::IsInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool PrivateBus::Start()
{
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    address_ = QString::fromUtf8(StartAndReadLine(daemon_));
    return !address_.isEmpty();
}

QDBusConnection PrivateBus::Connect(const QString &name)
{
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

FakeNotificationServer::FakeNotificationServer(PrivateBus &bus)
    : bus_(bus), control_(bus.Connect(QStringLiteral("fake-notifications-control")))
{
}

FakeNotificationServer::~FakeNotificationServer()
{
    Stop();
}

bool FakeNotificationServer::Start(const QStringList &capabilities)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.Address());
    process_.setProcessEnvironment(env);
    process_.setProgram(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/fake_notifications"));
    process_.setArguments(capabilities);
    return StartAndReadLine(process_) == "ready";
}

void FakeNotificationServer::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(3000))
        process_.kill();
    process_.waitForFinished(3000);
}

QDBusMessage FakeNotificationServer::Control(const char *method, const QList<QVariant> &args)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       kControlInterface, QString::fromLatin1(method));
    call.setArguments(args);
    return control_.call(call, QDBus::Block, 5000);
}

QList<QJsonObject> FakeNotificationServer::Calls()
{
    QList<QJsonObject> calls;
    const QDBusMessage reply = Control("Calls");
    if (reply.arguments().isEmpty())
        return calls;
    for (const QString &line : reply.arguments().first().toStringList())
        calls << QJsonDocument::fromJson(line.toUtf8()).object();
    return calls;
}

QList<QJsonObject> FakeNotificationServer::CallsOf(const QString &method)
{
    QList<QJsonObject> calls;
    for (const QJsonObject &call : Calls())
        if (call.value(QStringLiteral("method")).toString() == method)
            calls << call;
    return calls;
}

bool FakeNotificationServer::WaitForCalls(const QString &method, int n, int timeoutMs)
{
    return processEventsUntil([&] { return CallsOf(method).size() >= n; }, timeoutMs);
}

void FakeNotificationServer::EmitAction(uint id, const QString &key)
{
    Control("EmitAction", {QVariant::fromValue(id), key});
}

void FakeNotificationServer::EmitClosed(uint id, uint reason)
{
    Control("EmitClosed", {QVariant::fromValue(id), QVariant::fromValue(reason)});
}

void FakeNotificationServer::SetFailNotify(bool fail)
{
    Control("SetFailNotify", {fail});
}

} // namespace torva::test
