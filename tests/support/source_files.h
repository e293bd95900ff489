#pragma once

#include <QString>

namespace torva::test
{

// The folder of a test's source file, from its __FILE__. The compiler cache hands the compiler
// paths relative to the build folder, where the compiler runs and whose "bin" holds the tests, so
// a relative __FILE__ is taken from there.
QString SourceFolderOf(const char *file);

} // namespace torva::test
