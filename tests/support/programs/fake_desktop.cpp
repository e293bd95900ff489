// The tray and dock side of a desktop for tests, on the bus named by DBUS_SESSION_BUS_ADDRESS: a
// StatusNotifier watcher with a host, and a dock that listens to the launcher-entry signals. It
// records what it receives; the test reads the records through a control object. A process of
// its own, so that the test's blocking control calls never wait on the event loop of the program
// under test.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace
{

const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kControlPath = QStringLiteral("/Control");
const QString kLauncherPath = QStringLiteral("/com/torva/messenger/LauncherEntry");
const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

QStringList gCalls;

void Record(const QJsonObject &call)
{
    gCalls << QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

} // namespace

class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    QStringList RegisteredStatusNotifierItems() const { return Items; }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public Q_SLOTS:
    // Items name their service, or only their path and are reached under the caller's name.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        const QString item = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        Items << item;
        Record(QJsonObject{{"method", "RegisterStatusNotifierItem"},
                           {"service", item},
                           {"path", service.startsWith(QLatin1Char('/'))
                                        ? service
                                        : QStringLiteral("/StatusNotifierItem")}});
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QStringList Items;
};

class Dock : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void Update(const QString &appUri, const QVariantMap &properties)
    {
        const QVariant count = properties.value(QStringLiteral("count"));
        Record(
            QJsonObject{{"method", "Update"},
                        {"uri", appUri},
                        {"count", count.toLongLong()},
                        {"countType", QString::fromLatin1(count.typeName())},
                        {"visible", properties.value(QStringLiteral("count-visible")).toBool()}});
    }
};

class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.torva.test.FakeDesktop")

public Q_SLOTS:
    QStringList Calls() { return gCalls; }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    Dock dock;
    Control control;
    const bool ok =
        bus.registerObject(kWatcherPath, &watcher,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                               QDBusConnection::ExportAllProperties) &&
        bus.registerObject(kControlPath, &control, QDBusConnection::ExportAllSlots) &&
        bus.connect(QString(), kLauncherPath, kLauncherInterface, QStringLiteral("Update"), &dock,
                    SLOT(Update(QString, QVariantMap))) &&
        bus.registerService(kWatcherName);
    if (!ok) {
        std::fprintf(stderr, "fake_desktop: can't take the name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_desktop.moc"
