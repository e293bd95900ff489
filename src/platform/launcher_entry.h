#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>

class TLauncherEntryObject;

// The unread count on the program's button in the desktop's dock or launcher: the launcher-entry
// signal that docks follow, and the answer to a dock that starts later and asks. A count left
// visible would stay on the button after the program ended, so the object hides it when it goes.
// Main thread only.
class TTaskBar7
{
public:
    static constexpr const char *kPath = "/com/torva/messenger/LauncherEntry";

    // DesktopId names the program's desktop file without ".desktop".
    TTaskBar7(QDBusConnection bus, const QString &desktopId);
    ~TTaskBar7();
    TTaskBar7(const TTaskBar7 &) = delete;
    TTaskBar7 &operator=(const TTaskBar7 &) = delete;

    // False while no bus carries it. A count of 0 hides the badge.
    bool SetOverlayCount(uint32_t count);
    uint32_t Count() const { return Count_; }

    // "application://<id>.desktop", as docks name the program.
    QString AppUri() const { return AppUri_; }

private:
    bool Send();

    QDBusConnection Bus;
    QString AppUri_;
    uint32_t Count_ = 0;
    bool Shown = false;
    std::unique_ptr<TLauncherEntryObject> Object;
};
