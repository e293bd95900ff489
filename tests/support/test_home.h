#pragma once

class QTemporaryDir;

namespace torva::test
{

// Keeps a test process away from the user's own things: the data, configuration and runtime
// folders point into Home, no message bus or sound server of the desktop is found (tests that
// need a bus start one of their own), Qt does not scale for the screen, and the local time is
// near noon. A sanitizer report of a process a test starts fails that test.
void IsolateTestProcess(const QTemporaryDir &home);

} // namespace torva::test
