#pragma once

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Runs `work` in a child process, so that the memory and the file pages it takes are not counted
// in this process's figures; true when it returned true there.
inline bool RunApart(const std::function<bool()> &work)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
