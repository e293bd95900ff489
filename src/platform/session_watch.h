#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// Follows the desktop session on the buses it is given: whether the screen is locked, the
// machine going to sleep and waking, and the system shutting down. The lock is read from the
// login manager's session (its locked hint); without such a session the screen saver's active
// state stands in. Nothing known means unlocked. Main thread only.
class TSessionWatch : public QObject
{
    Q_OBJECT

public:
    // SystemBus carries the login manager, SessionBus the screen saver.
    TSessionWatch(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent = nullptr);
    ~TSessionWatch() override;

    // Asks the login manager for the program's session and its present lock state.
    void Start();
    bool Locked() const { return Locked_; }
    // The login manager named the program's session: its hint decides the lock from now on.
    bool FollowsLoginSession() const { return !SessionPath.isEmpty(); }

    // Called only when the state changes.
    std::function<void(bool locked)> OnLockChanged;
    // True before the machine sleeps, false after it woke.
    std::function<void(bool suspended)> OnPowerChanged;
    // The system is about to shut down or restart.
    std::function<void()> OnSessionEnding;

private Q_SLOTS:
    void PrepareForSleep(bool start);
    void PrepareForShutdown(bool start);
    void SessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                  const QStringList &invalidated);
    void ScreenSaverActiveChanged(bool active);

private:
    void FollowSession(const QString &path);
    void SetLocked(bool locked);

    QDBusConnection SystemBus;
    QDBusConnection SessionBus;
    QString SessionPath;
    bool Locked_ = false;
    // A change that came before the answer to the first reading is the newer state.
    bool HintChanged = false;
};
