#include "shell/taskbar_helper.h"

TTaskBarHelper::TTaskBarHelper(QDBusConnection bus, const QString &desktopId)
    : Launcher_(std::move(bus), desktopId)
{
}

void TTaskBarHelper::SetBadge(uint32_t count, bool)
{
    // A count carries no colour on a launcher: muted or not, the number is the same.
    Launcher_.SetOverlayCount(count);
}
