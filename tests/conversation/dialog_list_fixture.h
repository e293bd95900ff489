#pragma once

#include "shell/fake_areas.h"
#include "support/core_harness.h"

#include "client/exchanger.h"
#include "client/send_queue.h"
#include "controls/velto_viewer.h"
#include "conversation/dialog_list.h"
#include "conversation/popup_menus.h"
#include "foundation/work_record.h"
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <set>
#include <string>
#include <vector>

namespace torva::test
{

// The program's controller against the service double with the real main window and its real
// conversation list; the header, the message box and the view are logging fakes, so that a test
// can see what the list asks of them and answer for the user.
class DialogListFixture : public ::testing::Test, public CoreHarness
{
protected:
    static constexpr int64_t kFirstUser = 1000;
    static constexpr int64_t kBaseDate = 1700000000;

    void SetUp() override
    {
        withWindow = false;
        ASSERT_TRUE(Start()) << fatalText.toStdString();
        MakeWindow();
    }

    void TearDown() override { DropWindow(); }

    void MakeWindow()
    {
        window = std::make_unique<TfrmVelto>();
        frmVelto = window.get();
        window->ApplySkin();
        window->ApplyLanguage();
        TMainWindowAreas &a = window->Areas;
        a.DlgInfo = std::make_unique<FakeDlgInfo>(log);
        a.MsgBox = std::make_unique<FakeMsgBox>(log);
        a.Viewer = std::make_unique<FakeViewer>(log);
        a.Finder = std::make_unique<FakeFinder>(log);
        list = dynamic_cast<TDialogsHelper *>(a.Dialogs.get());
        ASSERT_NE(list, nullptr);
        list->List()->resize(300, 600);
        // The pointer is never over the list unless a test says so.
        list->PointerInside = [this] { return pointerInside; };
        // The user picks MenuChoice, offered or not.
        SetMenuChooser([this](QMenu &menu, const QPoint &) {
            std::set<int> items;
            CollectItems(menu, items);
            menus.push_back(items);
            return menuChoice;
        });
    }

    static void CollectItems(const QMenu &menu, std::set<int> &items)
    {
        for (QAction *action : menu.actions()) {
            if (action->menu() != nullptr)
                CollectItems(*action->menu(), items);
            else if (action->data().isValid())
                items.insert(action->data().toInt());
        }
    }

    void DropWindow()
    {
        SetMenuChooser(nullptr);
        frmVelto = nullptr;
        window.reset();
        list = nullptr;
        VeltoWork.MsgBoxKind = 0;
    }

    FakeDlgInfo &Header() { return static_cast<FakeDlgInfo &>(*window->Areas.DlgInfo); }

    // Conversations with users kFirstUser + 0 .. count - 1, the first one the newest; message
    // ids grow with the dates, as the service's do.
    void SeedConversations(int count, int messagesEach = 1)
    {
        for (int i = count - 1; i >= 0; --i) {
            const int64_t user = kFirstUser + i;
            service->AddUser({user, "User" + std::to_string(i), "Test", "", 1});
            for (int m = messagesEach - 1; m >= 0; --m)
                service->AddMessage({0, user, user, kBaseDate - i * 100 - m, false, false,
                                     "message " + std::to_string(i), "", 0, 0});
        }
    }

    void SignInAndLoad()
    {
        SignIn();
        ASSERT_TRUE(RunUntil([&] {
            return VeltoWork.SessionReady && list->IsLoaded() && !list->ServerLoading() &&
                   LongPoll->Running() && list->ConversationCount() > 0;
        }));
    }

    // Scrolls down as a user would until paging is finished.
    bool ScrollToTheEnd(int timeoutMs = 20000)
    {
        return RunUntil(
            [&] {
                list->List()->ScrollToBottom();
                list->CheckLoadMore();
                return list->NoMore() && !list->ServerLoading();
            },
            timeoutMs);
    }

    // Peers of the conversation rows, top to bottom.
    std::vector<int64_t> Order() const
    {
        std::vector<int64_t> peers;
        for (TVirtualNode *n = list->List()->GetFirst(); n; n = list->List()->GetNext(n)) {
            const TDialogRow *row = TDialogsHelper::RowOf(n);
            if (row && row->Kind == kDialogRowConversation)
                peers.push_back(row->PeerId);
        }
        return peers;
    }

    // As the composer sends: the message goes into the queue, and the window is told. Its local
    // id.
    int64_t Write(int64_t peerId, const QString &text)
    {
        const int64_t local = ClientVK->SendQueue->AddMessage(peerId, text, false, nullptr);
        VeltoWork.MsgPeer = local;
        SendToMainWnd(AM_MESSAGEQUEUED, 0);
        return local;
    }

    int64_t TopPeer() const
    {
        const std::vector<int64_t> peers = Order();
        return peers.empty() ? 0 : peers.front();
    }

    // A right click on the row's middle with the menu answering Choice.
    void ChooseFromMenu(int64_t peerId, int32_t choice)
    {
        menuChoice = choice;
        TVirtualNode *node = nullptr;
        for (TVirtualNode *n = list->List()->GetFirst(); n; n = list->List()->GetNext(n))
            if (TDialogsHelper::RowOf(n)->PeerId == peerId)
                node = n;
        ASSERT_NE(node, nullptr);
        list->List()->ScrollIntoView(node);
        list->ShowRowMenu(list->List()->GetDisplayRect(node).center());
    }

    bool Logged(const std::string &entry) const
    {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

    CallLog log;
    std::unique_ptr<TfrmVelto> window;
    TDialogsHelper *list = nullptr;
    bool pointerInside = false;
    int32_t menuChoice = 0;
    // The items of every menu shown.
    std::vector<std::set<int>> menus;
};

} // namespace torva::test
