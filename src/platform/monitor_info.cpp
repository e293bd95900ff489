#include "platform/monitor_info.h"

#include <QScreen>

int32_t MonitorPixelWidth(const QScreen *screen)
{
    return screen ? int32_t(screen->geometry().width()) : 0;
}
