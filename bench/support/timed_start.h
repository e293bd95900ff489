#pragma once

#include "shell/controller.h"
#include "shell/main_window.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>

// A start of the program's controller with its real main window.
struct TimedStart {
    // Null when the start failed (why is printed).
    std::unique_ptr<TfrmMain> controller;
    // Started just before the controller starts (FormCreate).
    QElapsedTimer sinceCreation;
};

// Starts the controller over `profileDir`; each start step's name and the milliseconds since the
// step before it go to `onStep`.
inline TimedStart StartTimed(const QString &profileDir,
                             std::function<void(const char *step, double ms)> onStep)
{
    auto stepClock = std::make_shared<QElapsedTimer>();
    TControllerSetup setup;
    setup.ProfileDir = profileDir;
    setup.CreateMainWindow = [] { return std::make_unique<TfrmVelto>(); };
    setup.OnStep = [stepClock, onStep = std::move(onStep)](const char *name) {
        onStep(name, double(stepClock->nsecsElapsed()) / 1e6);
        stepClock->restart();
    };
    TimedStart start{std::make_unique<TfrmMain>(std::move(setup)), {}};
    start.sinceCreation.start();
    stepClock->start();
    if (!start.controller->FormCreate()) {
        std::fprintf(stderr, "%s\n", qPrintable(start.controller->FatalText()));
        start.controller.reset();
    }
    return start;
}
