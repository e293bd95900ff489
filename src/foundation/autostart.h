#pragma once

#include <QString>

// Autostart entries are XDG autostart files "TorvaMessenger.desktop" and "TorvaMessenger1" to
// "TorvaMessenger9": copies in other folders each keep their own name. An entry belongs to this
// copy when its command starts with this program's quoted path.

void SetAutostart(bool enable);
bool IsAutostartOn();

// The folder of the autostart files: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
QString AutostartDir();

// The ten entry names, in the order they are tried.
QString AutostartName(int index);

// The path quoted for the Exec key of a desktop entry: inside double quotes, '"', '`', '$' and
// '\' are escaped, then the desktop file's own escaping of '\' and '%' applies.
QString DesktopExecQuote(const QString &path);
