#pragma once

#include "core_harness.h"
#include "event_loop.h"

#include "controls/mirn_panel.h"
#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "platform/message_target.h"
#include "render/avatars.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace torva::test
{

using TMessages = std::vector<std::pair<uint32_t, uint64_t>>;

// An area of the window on the program's core and the service double: the test main window
// records what the area sends it without handling it, and what goes to the controller is
// recorded on its way there.
// The area's panels live in a plain host widget.
class AreaFixture : public ::testing::Test, public CoreHarness
{
protected:
    void SetUp() override
    {
        makeWindow = [] {
            auto window = std::make_unique<TestMainWindow>();
            window->HandlesMessages = false;
            return window;
        };
        ASSERT_TRUE(Start()) << fatalText.toStdString();
        // The avatar cache draws its default pictures on a thread of its own and tells the
        // window of each: the start-up is over when all are in. What it told the window is not
        // the area's.
        ASSERT_TRUE(RunUntil([] {
            return VeltoAvatars == nullptr ||
                   (VeltoAvatars->Man().QueuedCount() == 0 && !VeltoAvatars->Man().IsBusy());
        }));
        QCoreApplication::processEvents();
        Window().toMain.clear();
        VeltoWork.GetHostWnd = [this] { return host.handle(); };
        hostWidget.resize(700, 500);
    }

    // The controller alive now answers for the host: after Reopen the first one is gone, and the
    // second one's shut-down must not reach it through a lookup kept from before.
    void TearDown() override
    {
        VeltoWork.GetHostWnd = [] { return frmMain ? frmMain->Handle() : TWndHandle(0); };
        VeltoWork.MsgBoxKind = 0;
        VeltoWork.MsgBoxText.clear();
    }

    // A panel of the host of the given size.
    TMirnPanel *NewPanel(QWidget *parent, int width, int height)
    {
        auto *panel = new TMirnPanel(parent ? parent : &hostWidget);
        panel->resize(width, height);
        return panel;
    }

    // What the area sent the window from now on.
    TMessages TakeToMain()
    {
        TMessages taken = Window().toMain;
        Window().toMain.clear();
        return taken;
    }

    static size_t Count(const TMessages &messages, uint32_t msg)
    {
        return size_t(std::count_if(messages.begin(), messages.end(),
                                    [msg](const auto &m) { return m.first == msg; }));
    }

    // The answers areas give the controller; the controller's own messages to itself, which pass
    // here too, are not recorded.
    TMessages toHost;
    MessageTarget host{[this](AppMessage &m) {
        if (m.Msg <= AC_SWITCHACCOUNT || m.Msg == AC_CONTINUESESSION ||
            m.Msg == AC_CERTIFICATEANSWER)
            toHost.emplace_back(m.Msg, m.WParam);
        return frmMain ? SendAppMessage(frmMain->Handle(), std::move(m)) : int64_t(0);
    }};
    QWidget hostWidget;
};

} // namespace torva::test
