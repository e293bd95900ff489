/*
 * Runs a message bus and fake desktop services as child processes and lets a test drive them with
 * blocking D-Bus calls. The bus has to start first: the address it prints is put in the
 * environment of each fake and is what Connect opens. A fake counts as started once its first
 * output line is "ready", and from then on the test controls it over a connection of its own.
 * Records come back as JSON lines that are parsed and filtered by method name, and the waiting
 * helpers repeat that query while the event loop runs.
 */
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

// Has to be the same text as the control interface in the fake, which tells control calls from
// client calls by it.
const QString kControlInterface = QStringLiteral("org.torva.test.FakeNotifications");

// Starts the process and reads the first line it prints; empty when it did not start or say it.
QByteArray StartAndReadLine(QProcess &process)
{
    process.start();
    if (!process.waitForStarted(30000))
        return QByteArray();
    // Output may arrive in pieces, so this waits for a whole line. The 30 seconds apply to each
    // wait, not to the sum, and a process that exits without a full line ends the loop with an
    // empty result.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(30000))
            return QByteArray();
    return process.readLine().trimmed();
}

// Starts a fake service program of the tests on the bus; true once it said it is ready.
bool StartFake(QProcess &process, const PrivateBus &bus, const QString &program,
               const QStringList &args)
{
    // The address goes into a copy of the environment, so the test process keeps its own session
    // bus setting while the fake's sessionBus() opens the private one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    process.setProcessEnvironment(env);
    process.setProgram(QCoreApplication::applicationDirPath() + u'/' + program);
    process.setArguments(args);
    return StartAndReadLine(process) == "ready";
}

// Asks the process to end and kills it after 3 seconds. The last wait collects a killed process
// and returns at once when it has already finished.
void StopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(3000);
}

// The records of a fake's "Calls" answer, one JSON object a line.
QList<QJsonObject> ReadCalls(const QDBusMessage &reply)
{
    QList<QJsonObject> calls;
    if (reply.arguments().isEmpty())
        return calls;
    // A line that is not a JSON object gives an empty object, which OfMethod passes over for every
    // non-empty method name.
    for (const QString &line : reply.arguments().first().toStringList())
        calls << QJsonDocument::fromJson(line.toUtf8()).object();
    return calls;
}

QList<QJsonObject> OfMethod(const QList<QJsonObject> &calls, const QString &method)
{
    QList<QJsonObject> found;
    for (const QJsonObject &call : calls)
        if (call.value(QStringLiteral("method")).toString() == method)
            found << call;
    return found;
}

} // namespace

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    // Qt keeps named connections for the whole process, so they are dropped here, before the
    // daemon behind them stops.
    for (const QString &name : connections_)
        QDBusConnection::disconnectFromBus(name);
    StopProcess(daemon_);
}

bool PrivateBus::IsInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool PrivateBus::Start()
{
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking the daemon stays the direct child, so stopping the process stops the bus.
    // The address is printed to descriptor 1, the standard output that StartAndReadLine reads.
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    address_ = QString::fromUtf8(StartAndReadLine(daemon_));
    return !address_.isEmpty();
}

QDBusConnection PrivateBus::Connect(const QString &name)
{
    // Qt looks connections up by name, so each user of the bus needs a different one.
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

// Connects at once, so the bus must be running before this object is made.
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
    return StartFake(process_, bus_, QStringLiteral("fake_notifications"), capabilities);
}

// The records live in the process and are gone after this.
void FakeNotificationServer::Stop()
{
    StopProcess(process_);
}

QDBusMessage FakeNotificationServer::Control(const char *method, const QList<QVariant> &args)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       kControlInterface, QString::fromLatin1(method));
    call.setArguments(args);
    // Blocks without running the test's event loop, for at most 30 seconds.
    return control_.call(call, QDBus::Block, 30000);
}

QList<QJsonObject> FakeNotificationServer::Calls()
{
    return ReadCalls(Control("Calls"));
}

QList<QJsonObject> FakeNotificationServer::CallsOf(const QString &method)
{
    return OfMethod(Calls(), method);
}

// Counts from the start of the fake, since reading the records does not clear them: after two
// calls, waiting for one more means passing 3.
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

bool FakeNotificationServer::Sync(QDBusConnection client)
{
    // The fake answers this method without recording it, so Sync does not change the counts a test
    // checks.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    const bool answered =
        client.call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
    // The signals that came before the answer wait as posted events.
    QCoreApplication::sendPostedEvents();
    return answered;
}

// An unnamed, unconnected connection fills the member until Start replaces it.
FakeDesktop::FakeDesktop(PrivateBus &bus) : bus_(bus), control_(QString()) {}

FakeDesktop::~FakeDesktop()
{
    StopProcess(process_);
}

bool FakeDesktop::Start()
{
    // The bus may have started after this object was made.
    control_ = bus_.Connect(QStringLiteral("fake-desktop-control"));
    return StartFake(process_, bus_, QStringLiteral("fake_desktop"), {});
}

QList<QJsonObject> FakeDesktop::CallsOf(const QString &method)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/Control"),
        QStringLiteral("org.torva.test.FakeDesktop"), QStringLiteral("Calls"));
    return OfMethod(ReadCalls(control_.call(call, QDBus::Block, 30000)), method);
}

bool FakeDesktop::WaitForCalls(const QString &method, int n, int timeoutMs)
{
    return processEventsUntil([&] { return CallsOf(method).size() >= n; }, timeoutMs);
}

FakeLoginManager::FakeLoginManager(PrivateBus &bus)
    : bus_(bus), control_(bus.Connect(QStringLiteral("fake-login-control")))
{
}

FakeLoginManager::~FakeLoginManager()
{
    StopProcess(process_);
}

bool FakeLoginManager::Start(bool withSession)
{
    return StartFake(process_, bus_, QStringLiteral("fake_login"),
                     withSession ? QStringList() : QStringList{QStringLiteral("no-session")});
}

// The fake accepts exactly one argument for each of these methods.
void FakeLoginManager::Control(const char *method, bool value)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.torva.test.FakeLogin"), QString::fromLatin1(method));
    call << value;
    control_.call(call, QDBus::Block, 30000);
}

void FakeLoginManager::SetLockedHint(bool locked)
{
    Control("SetLockedHint", locked);
}

void FakeLoginManager::EmitSleep(bool start)
{
    Control("EmitSleep", start);
}

void FakeLoginManager::EmitShutdown(bool start)
{
    Control("EmitShutdown", start);
}

void FakeLoginManager::EmitScreenSaver(bool active)
{
    Control("EmitScreenSaver", active);
}

} // namespace torva::test
