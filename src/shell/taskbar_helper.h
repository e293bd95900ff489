#pragma once

#include "platform/launcher_entry.h"
#include "shell/main_window_areas.h"

// The main window's taskbar button: the unread count on the program's launcher entry.
class TTaskBarHelper : public TTaskBarArea
{
public:
    TTaskBarHelper(QDBusConnection bus, const QString &desktopId);

    void SetBadge(uint32_t count, bool unmuted) override;
    // Docks show the program's name from its desktop entry; there is no tool tip of our own.
    void SetThumbnailTooltip(const QString &) override {}

    const TTaskBar7 &Launcher() const { return Launcher_; }

private:
    TTaskBar7 Launcher_;
};
