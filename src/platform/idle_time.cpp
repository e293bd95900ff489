/*
 * Walks a one-way chain of idle-time sources: a bus source that fails is left for good, while the
 * X server is tried afresh at each read. Read() starts a bus call and returns what an earlier one
 * left behind; Answered() runs later, when the reply arrives, and either stores the value or moves
 * the chain on. Source, Asking and Known carry the state between the two.
 */
#include "platform/idle_time.h"

#include "platform/desktop_input.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace
{

// A source that does not answer within this time counts as missing.
constexpr int kCallTimeoutMs = 2000;

} // namespace

TIdleTime::TIdleTime(std::optional<QDBusConnection> sessionBus) : Bus(std::move(sessionBus))
{
    // A bus that is not connected is dropped here, so later code need only test whether Bus is
    // set.
    if (!Bus || !Bus->isConnected())
        Bus.reset();
}

std::optional<int64_t> TIdleTime::Read()
{
    if (const std::optional<int64_t> x = GetIdleTime())
        return x;
    // Without a bus this steps from GnomeMonitor straight to None; later reads change nothing
    // more.
    if (!Bus)
        NextSource();
    // At most one call is in flight, however often Read() runs.
    if (Source != TSource::None && !Asking)
        Ask();
    return Known;
}

void TIdleTime::Ask()
{
    QDBusMessage call;
    if (Source == TSource::GnomeMonitor)
        call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                              QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                              QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                              QStringLiteral("GetIdletime"));
    else
        call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("GetSessionIdleTime"));
    Asking = true;
    // Owned by the guard, so that an answer coming after this object went finds nobody.
    auto *watcher = new QDBusPendingCallWatcher(Bus->asyncCall(call, kCallTimeoutMs), &Guard);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &Guard,
                     [this](QDBusPendingCallWatcher *done) {
                         Answered(done->reply());
                         done->deleteLater();
                     });
}

void TIdleTime::Answered(const QDBusMessage &reply)
{
    Asking = false;
    const QList<QVariant> args = reply.arguments();
    // Error replies, a time-out among them, end here just like answers of the wrong shape.
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() != 1 ||
        !args[0].canConvert<qulonglong>()) {
        // A failed source must not leave an old time behind; the next source is first asked by the
        // next Read().
        Known.reset();
        NextSource();
        return;
    }
    const qulonglong value = args[0].toULongLong();
    // The idle monitor counts milliseconds, the screen saver seconds.
    Known = Source == TSource::GnomeMonitor ? int64_t(value) : int64_t(value) * 1000;
}

void TIdleTime::NextSource()
{
    if (Source == TSource::None)
        return;
    Source = Bus && Source == TSource::GnomeMonitor ? TSource::ScreenSaver : TSource::None;
    if (Source == TSource::None && OnUnavailable)
        OnUnavailable();
}
