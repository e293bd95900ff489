#pragma once

class QTemporaryDir;

namespace torva::test
{

// Points the user's data, configuration and runtime folders into Home, so that no test touches
// a real profile, autostart entry or lock.
void UseTestHome(const QTemporaryDir &home);

} // namespace torva::test
