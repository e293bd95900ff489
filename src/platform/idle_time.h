#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

// How long the user has been away: the X server's screen-saver extension where it answers, else
// the desktop session over D-Bus (the GNOME shell's idle monitor, then the freedesktop screen
// saver), which XWayland sessions offer instead. The bus is asked without waiting: each read
// gives the latest answer and asks again. Main thread only.
class TIdleTime
{
public:
    explicit TIdleTime(std::optional<QDBusConnection> sessionBus);
    TIdleTime(const TIdleTime &) = delete;
    TIdleTime &operator=(const TIdleTime &) = delete;

    // Milliseconds since the last input; none while no source has answered.
    std::optional<int64_t> Read();

    // Raised once when neither the X server nor the session can tell.
    std::function<void()> OnUnavailable;

private:
    enum class TSource { GnomeMonitor, ScreenSaver, None };

    void Ask();
    void Answered(const QDBusMessage &reply);
    void NextSource();

    std::optional<QDBusConnection> Bus;
    TSource Source = TSource::GnomeMonitor;
    bool Asking = false;
    std::optional<int64_t> Known;
    QObject Guard;
};
