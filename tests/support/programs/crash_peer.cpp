// Installs the crash report into the file named by its first argument, then dies the way its
// second argument says: "segv" (a write through a null pointer), "overflow" (endless recursion)
// or "abort"; or ends normally: "exit", or "leak" (after dropping a block of memory it allocated).
#include "platform/crash_report.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{

// Each frame keeps a buffer alive, so that the recursion really eats the stack.
int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (depth == std::numeric_limits<int>::max())
        return 0;
    return Recurse(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || !InstallCrashReport(QString::fromLocal8Bit(argv[1])))
        return 2;
    if (std::strcmp(argv[2], "overflow") == 0)
        return Recurse(0);
    if (std::strcmp(argv[2], "abort") == 0)
        std::abort();
    if (std::strcmp(argv[2], "exit") == 0)
        return 0;
    if (std::strcmp(argv[2], "leak") == 0) {
        volatile char *dropped = new char[4096];
        dropped[0] = 1;
        dropped = nullptr;
        return 0;
    }
    volatile int *nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
