#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QDBusServiceWatcher;

// One notification as the desktop's notification server is asked to show it.
struct TDesktopNote {
    QString Summary;
    // Plain text; escaped here for a server that reads markup in the body.
    QString Body;
    // A picture file; left out when no such file exists.
    QString ImagePath;
    QString Category;
    // The label of the action that a click on the notification runs; no action when empty.
    QString DefaultAction;
};

// Why the server closed a notification.
enum TNoteClosedReason : uint32_t {
    ncrExpired = 1,
    ncrDismissed = 2,
    ncrClosedByCall = 3,
    ncrUndefined = 4,
};

// The client side of the desktop's notification service on the bus it is given. Every call is
// asynchronous, so that a server that hangs never holds up the interface. Main thread only.
class TDesktopNotifications : public QObject
{
    Q_OBJECT

public:
    // DesktopEntry names the program's desktop file without ".desktop"; servers take the
    // program's icon and name from it.
    TDesktopNotifications(QDBusConnection bus, QString appName, QString desktopEntry,
                          QObject *parent = nullptr);
    ~TDesktopNotifications() override;

    // Asks the server who it is and what it can do; OnReady follows its answer.
    void Probe();
    bool Ready() const { return Ready_; }
    bool HasCapability(const QString &name) const { return Capabilities.contains(name); }

    // Done gets the server's id, or false when the call failed. It is never called after the
    // object is gone.
    using TNotifyDone = std::function<void(bool ok, uint32_t serverId)>;
    void Notify(const TDesktopNote &note, TNotifyDone done);
    void Close(uint32_t serverId);
    // For the program's end: the calls are sent at once and awaited together for at most
    // TimeoutMs, so that no notification of an ended program stays on screen.
    void CloseNow(const QList<uint32_t> &serverIds, int timeoutMs);

    // The body as it is sent: with "&", "<" and ">" escaped when the server reads markup.
    QString BodyText(const QString &body) const;

    std::function<void()> OnReady;
    std::function<void(uint32_t serverId, const QString &key)> OnAction;
    std::function<void(uint32_t serverId, uint32_t reason)> OnClosed;
    // Another server took the name (or it went away): its ids mean nothing to the old one.
    std::function<void()> OnServerChanged;

private Q_SLOTS:
    void ActionInvoked(uint id, const QString &key);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusMessage MakeCall(const char *method) const;

    QDBusConnection Bus;
    QString AppName;
    QString DesktopEntry;
    QSet<QString> Capabilities;
    bool Ready_ = false;
    QDBusServiceWatcher *Watcher = nullptr;
};
