/*
 * Shows and closes desktop notifications through the session's notification server over D-Bus.
 * Probe asks what the server can do and marks the object ready once it answers; Notify then shapes
 * its text and actions by the stored capabilities. Replies and signals arrive through the event
 * loop and are handed to callbacks, except in CloseNow, which blocks. The id the server returns
 * for a notification is the one that closing takes and that the signals carry.
 */
#include "platform/desktop_notifications.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace
{

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TDesktopNotifications::TDesktopNotifications(QDBusConnection bus, QString appName,
                                             QString desktopEntry, QObject *parent)
    : QObject(parent), Bus(std::move(bus)), AppName(std::move(appName)),
      DesktopEntry(std::move(desktopEntry))
{
    // The slots are found by these strings at run time, so their argument types must stay in step
    // with the signal's; the compiler does not notice a mismatch.
    Bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    Bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
    Watcher =
        new QDBusServiceWatcher(kService, Bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(Watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &) {
                // A server started on demand by our own first call replaces nobody.
                if (!oldOwner.isEmpty() && OnServerChanged)
                    OnServerChanged();
            });
}

TDesktopNotifications::~TDesktopNotifications() = default;

QDBusMessage TDesktopNotifications::MakeCall(const char *method) const
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(method));
}

void TDesktopNotifications::Probe()
{
    if (!Bus.isConnected())
        return;
    // Sent before the other call, so a server that answers in turn has its capabilities stored
    // when OnReady runs. On an error the set stays as it was.
    auto *caps = new QDBusPendingCallWatcher(Bus.asyncCall(MakeCall("GetCapabilities")), this);
    connect(caps, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError()) {
            const QStringList list = reply.value();
            Capabilities = QSet<QString>(list.begin(), list.end());
        }
    });
    // The name may be activatable, owned only once someone calls it: the answer is the test.
    auto *info = new QDBusPendingCallWatcher(Bus.asyncCall(MakeCall("GetServerInformation")), this);
    connect(info, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            return;
        Ready_ = true;
        if (OnReady)
            OnReady();
    });
}

// A server with markup would read "a<b & c" as tags and entities, so it gets "a&lt;b &amp; c"; one
// without would show the escapes literally. A single pass keeps the new ampersands from being
// escaped again.
QString TDesktopNotifications::BodyText(const QString &body) const
{
    if (!HasCapability(QStringLiteral("body-markup")))
        return body;
    QString out;
    out.reserve(body.size());
    for (const QChar c : body) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

void TDesktopNotifications::Notify(const TDesktopNote &note, TNotifyDone done)
{
    QStringList actions;
    // Actions travel as pairs of key and label; the key "default" is what comes back in
    // ActionInvoked.
    if (!note.DefaultAction.isEmpty() && HasCapability(QStringLiteral("actions")))
        actions << QStringLiteral("default") << note.DefaultAction;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    if (!note.ImagePath.isEmpty() && QFileInfo(note.ImagePath).isFile())
        hints.insert(QStringLiteral("image-path"),
                     QUrl::fromLocalFile(note.ImagePath).toString(QUrl::FullyEncoded));
    if (!note.Category.isEmpty())
        hints.insert(QStringLiteral("category"), note.Category);
    // The program plays its own sound.
    hints.insert(QStringLiteral("suppress-sound"), true);
    // The server expects a D-Bus byte here; a plain int would be sent as a 32-bit integer.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));

    QDBusMessage call = MakeCall("Notify");
    // Order and types form the method's signature, hence the casts. The 0 replaces no earlier
    // notification, the empty string names no icon, and -1 leaves the display time to the server.
    call << AppName << uint(0) << QString() << note.Summary << BodyText(note.Body) << actions
         << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(Bus.asyncCall(call), this);
    // Done gets true and the server's id, or false and 0. If this object is destroyed first, the
    // watcher goes with it and done is never called.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (done)
                    done(!reply.isError(), reply.isError() ? 0 : reply.value());
            });
}

void TDesktopNotifications::Close(uint32_t serverId)
{
    QDBusMessage call = MakeCall("CloseNotification");
    call << uint(serverId);
    auto *watcher = new QDBusPendingCallWatcher(Bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            &QDBusPendingCallWatcher::deleteLater);
}

// Blocks until every call has been answered or has timed out: five ids with a timeout of 1000 take
// about one second at worst, not five. Unlike Close, it does not need a running event loop.
void TDesktopNotifications::CloseNow(const QList<uint32_t> &serverIds, int timeoutMs)
{
    QList<QDBusPendingCall> calls;
    for (const uint32_t id : serverIds) {
        QDBusMessage call = MakeCall("CloseNotification");
        call << uint(id);
        calls << Bus.asyncCall(call, timeoutMs);
    }
    // Each call times out on its own after TimeoutMs, and they all run at once.
    for (QDBusPendingCall &call : calls)
        call.waitForFinished();
}

void TDesktopNotifications::ActionInvoked(uint id, const QString &key)
{
    if (OnAction)
        OnAction(id, key);
}

void TDesktopNotifications::NotificationClosed(uint id, uint reason)
{
    if (OnClosed)
        OnClosed(id, reason);
}
