#pragma once

#include "conversation/message_view.h"
#include "foundation/work_record.h"
#include "shell/fake_areas.h"
#include "shell/main_window.h"

#include <memory>

// The program's real main window with its message view, shown at 900x700 over a started
// controller, with a session taken as ready.
struct ViewWindow {
    torva::test::CallLog log;
    std::unique_ptr<TfrmVelto> window;

    ViewWindow()
    {
        VeltoWork.SessionReady = true;
        window = std::make_unique<TfrmVelto>();
        frmVelto = window.get();
        window->ApplySkin();
        window->ApplyLanguage();
        window->Areas.DlgInfo = std::make_unique<torva::test::FakeDlgInfo>(log);
        window->resize(900, 700);
        window->show();
    }

    ~ViewWindow()
    {
        frmVelto = nullptr;
        window.reset();
        VeltoWork.SessionReady = false;
    }

    ViewWindow(const ViewWindow &) = delete;
    ViewWindow &operator=(const ViewWindow &) = delete;

    TViewerHelper &View() { return static_cast<TViewerHelper &>(*window->Areas.Viewer); }
};
