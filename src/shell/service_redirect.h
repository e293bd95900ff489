#pragma once

#include <QStringList>

#include <cstdint>

class ResourcePack;

// A test installation carries this block in its ui.dll; the shipped one never does.
inline constexpr uint32_t kTestInstallationResId = 9001;
inline constexpr char kTestInstallationMarker[] = "torva test installation";

// Whether the pack carries the test installation's block with its marker line.
bool IsTestInstallation(const ResourcePack &pack);

// The connections a test installation sends to its local service: the lines that follow the
// marker line of block 9001, each "HOST:PORT:CONNECT-HOST:CONNECT-PORT" (HOST and PORT may be
// empty for any) whose CONNECT-HOST is a loopback IP address ("[::1]" in brackets). Anything
// else, or a single line that breaks these rules, gives none: connections then go where their
// addresses say.
QStringList ResolveServiceRedirect(const ResourcePack &pack);
