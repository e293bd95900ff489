#pragma once

#include <QSize>
#include <QString>

#include <sys/types.h>

namespace torva::test
{

// An X server of its own for one test process: Xvfb picks a free display and reports it through
// a pipe (-displayfd), so parallel tests never race for a number. Stopped by its pid.
class Xvfb
{
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // False when Xvfb is not installed or did not come up within a few seconds.
    bool Start(QSize screen = QSize(1280, 800));
    // ":N" once started.
    QString Display() const { return display_; }

    static bool IsInstalled();
    // Tests of the real program need a display: without Xvfb they skip, except where the CI
    // variable is set, which turns the skip into a failure so that a green run hides nothing.
    static bool MustFailWhenMissing();

private:
    pid_t pid_ = 0;
    QString display_;
};

} // namespace torva::test
