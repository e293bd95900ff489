#pragma once

#include <QString>

namespace torva::test
{

// The folder for pictures a test leaves for a person to look at: build/review/, found from the
// test program's own place so that a test started from the source tree never writes into it.
// Created on demand; empty when it can't be.
QString ReviewFolder();

} // namespace torva::test
