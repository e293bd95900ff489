/*
 * Wraps a QSystemTrayIcon, made once with the object and only shown or hidden afterwards, and
 * turns its activations into the two callbacks, which are looked up at each activation and so may
 * be set or replaced at any time.
 */
#include "platform/tray_icon.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QSystemTrayIcon>

TVeltoTrayIcon::TVeltoTrayIcon() : Icon(std::make_unique<QSystemTrayIcon>())
{
    QObject::connect(Icon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Double and middle clicks go unanswered. The signal carries no position,
                         // so the pointer's is asked for.
                         if (reason == QSystemTrayIcon::Trigger && OnClick)
                             OnClick();
                         else if (reason == QSystemTrayIcon::Context && OnContextPopup)
                             OnContextPopup(QCursor::pos());
                     });
}

TVeltoTrayIcon::~TVeltoTrayIcon()
{
    Remove();
}

void TVeltoTrayIcon::Add()
{
    Added = true;
    Icon->show();
}

void TVeltoTrayIcon::Remove()
{
    if (!Added)
        return;
    Added = false;
    Icon->hide();
}

bool TVeltoTrayIcon::HostDrawsMenus()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // interface() is null without a connection, hence the order of the tests.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

bool TVeltoTrayIcon::IsAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TVeltoTrayIcon::SetIcon(const QIcon &icon)
{
    Icon->setIcon(icon);
}

void TVeltoTrayIcon::SetHint(const QString &text)
{
    // Hint() returns the cut text: of 200 UTF-16 units the first 127 stay.
    Hint_ = text.left(kMaxHintLength);
    Icon->setToolTip(Hint_);
}

void TVeltoTrayIcon::SetContextMenu(QMenu *menu)
{
    Icon->setContextMenu(menu);
}
