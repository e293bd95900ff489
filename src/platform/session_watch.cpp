/*
 * Turns D-Bus signals of the login manager and the screen saver into three callbacks: lock, power
 * and session end. The constructor subscribes to the signals whose object paths are known
 * beforehand. Start then asks for the session's path without blocking, and FollowSession uses the
 * answer to subscribe to that session's property changes and to read its hint once. Both lock
 * sources end in SetLocked, which drops repeats; a non-empty SessionPath switches the lock from
 * the screen saver to the hint.
 */
#include "platform/session_watch.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace
{

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLockedHint = QStringLiteral("LockedHint");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

TSessionWatch::TSessionWatch(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent)
    : QObject(parent), SystemBus(std::move(systemBus)), SessionBus(std::move(sessionBus))
{
    // SLOT names are matched as text at run time, so a slot renamed or given another argument type
    // would still compile here but receive nothing.
    SystemBus.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this,
                      SLOT(PrepareForSleep(bool)));
    SystemBus.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                      SLOT(PrepareForShutdown(bool)));
    SessionBus.connect(kScreenSaver, kScreenSaverPath, kScreenSaver,
                       QStringLiteral("ActiveChanged"), this, SLOT(ScreenSaverActiveChanged(bool)));
}

TSessionWatch::~TSessionWatch() = default;

void TSessionWatch::Start()
{
    if (!SystemBus.isConnected())
        return;
    // "auto" is the caller's own session, or the user's display session when the program runs
    // outside of one.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, QStringLiteral("GetSession"));
    call << QStringLiteral("auto");
    auto *watcher = new QDBusPendingCallWatcher(SystemBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // On an error SessionPath stays empty, and the screen saver goes on deciding the lock.
        if (!reply.isError())
            FollowSession(reply.value().path());
    });
}

void TSessionWatch::FollowSession(const QString &path)
{
    // Only the first path counts, so calling Start twice does not subscribe twice.
    if (path.isEmpty() || !SessionPath.isEmpty())
        return;
    SessionPath = path;
    // Subscribed before the hint is read: a change between the two would otherwise be missed.
    SystemBus.connect(kLogin, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(SessionPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage get =
        QDBusMessage::createMethodCall(kLogin, path, kProperties, QStringLiteral("Get"));
    get << kSession << kLockedHint;
    auto *watcher = new QDBusPendingCallWatcher(SystemBus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError() || HintChanged)
            return;
        // Get wraps the property in a variant of its own.
        const QVariant value = reply.value().variant();
        if (value.metaType().id() == QMetaType::Bool)
            SetLocked(value.toBool());
    });
}

void TSessionWatch::PrepareForSleep(bool start)
{
    if (OnPowerChanged)
        OnPowerChanged(start);
}

void TSessionWatch::PrepareForShutdown(bool start)
{
    // The signal also comes with false, when a shutdown did not go through; that one is no ending.
    if (start && OnSessionEnding)
        OnSessionEnding();
}

void TSessionWatch::SessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                             const QStringList &)
{
    // All interfaces of the session object share this signal, and its first argument tells whose
    // properties changed.
    if (interface != kSession)
        return;
    const auto it = changed.find(kLockedHint);
    if (it == changed.end() || it->metaType().id() != QMetaType::Bool)
        return;
    HintChanged = true;
    SetLocked(it->toBool());
}

void TSessionWatch::ScreenSaverActiveChanged(bool active)
{
    // The login manager's hint is the better witness once it is known: a screen saver may be
    // active without locking.
    if (SessionPath.isEmpty())
        SetLocked(active);
}

void TSessionWatch::SetLocked(bool locked)
{
    if (locked == Locked_)
        return;
    // Stored before the callback, so that a callback asking Locked() gets the new state.
    Locked_ = locked;
    if (OnLockChanged)
        OnLockChanged(locked);
}
