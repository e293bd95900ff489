#pragma once

#include "shell/fake_areas.h"
#include "support/core_harness.h"

#include "conversation/message_view.h"
#include "foundation/text_utils.h"
#include "foundation/work_record.h"
#include "shell/main_window.h"
#include "store/base_sql.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace torva::test
{

// The message view inside the real main window, on the program's controller signed in at the
// service double. The header is played by a fake that holds the open conversation; links the
// view opens are recorded instead of started.
class ViewFixture : public ::testing::Test, public CoreHarness
{
protected:
    static constexpr int64_t kPeer = 200;
    // Noon of a day, so that local days are the same in every time zone the tests run in.
    static constexpr int64_t kFirstDay = 1700049600;

    void SetUp() override
    {
        ASSERT_TRUE(Start()) << fatalText.toStdString();
        service->AddUser({kPeer, "Boris", "Peer", "", 2});
        AddToService();
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().ListShown() && LongPoll->Running(); }));
        ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0; }));
        testWindow = frmVelto;
        window = std::make_unique<TfrmVelto>();
        frmVelto = window.get();
        window->ApplySkin();
        window->ApplyLanguage();
        window->Areas.DlgInfo = std::make_unique<FakeDlgInfo>(log);
        window->resize(900, 700);
        window->show();
        savedForeground = VeltoWork.IsMainWndForeground;
        VeltoWork.IsMainWndForeground = [] { return true; };
        SetLinkOpener([this](const QString &link) {
            opened.push_back(link);
            return true;
        });
    }

    void TearDown() override
    {
        SetLinkOpener(nullptr);
        VeltoWork.IsMainWndForeground = savedForeground;
        VeltoWork.MsgBoxKind = 0;
        VeltoWork.UserIdle = false;
        frmVelto = testWindow;
        window.reset();
    }

    // What a fixture built on this one gives the service double before signing in.
    virtual void AddToService() {}

    TViewerHelper &View() { return static_cast<TViewerHelper &>(*window->Areas.Viewer); }
    TVeltoViewer &List() { return *View().List(); }

    // A message of the conversation with kPeer in the local store; ten a day from kFirstDay.
    TMessageVK StoreMessage(int64_t id, uint32_t flags = 0, const QString &body = QString())
    {
        TMessageVK msg;
        msg.Id = id;
        msg.UserId = kPeer;
        msg.Date = kFirstDay + (id / 10) * 86400 + id % 10;
        msg.Flags = flags;
        msg.Body = body.isEmpty() ? QStringLiteral("message number ") + QString::number(id) : body;
        EXPECT_TRUE(BaseSQL->SaveMessage(id, msg));
        return msg;
    }

    void StoreMessages(int64_t count, uint32_t flags = 0)
    {
        BaseSQL->StartTransaction();
        for (int64_t id = 1; id <= count; ++id)
            StoreMessage(id, flags);
        BaseSQL->Commit();
    }

    // Opens the conversation as a click in the conversation list does, without the 100 ms wait.
    void Open(int64_t peer = kPeer)
    {
        window->OpenConversation(peer);
        View().DeferredLoadTick();
        Settle();
    }

    // Lets the posted messages (AM_CHECKLOADMESSAGES, fetches) run.
    void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<int64_t> LoadedIds()
    {
        std::vector<int64_t> ids;
        for (TVirtualNode *n = List().GetFirst(); n; n = List().GetNext(n))
            if (TViewerHelper::IsMessageRow(n))
                ids.push_back(TViewerHelper::Rec(n)->Msg->Id);
        return ids;
    }

    TVirtualNode *RowOf(int64_t id) { return View().FindRowById(id); }

    // What must hold after every change: one loading row at most, on top; one date row per loaded
    // day, right above its oldest loaded message; messages in ascending order, each once; queued
    // messages at the bottom.
    void ExpectRowsSound(const char *when)
    {
        SCOPED_TRACE(when);
        int loading = 0;
        int64_t lastId = 0;
        bool queuedSeen = false;
        std::set<double> days;
        TVirtualNode *prev = nullptr;
        for (TVirtualNode *n = List().GetFirst(); n; prev = n, n = List().GetNext(n)) {
            TViewerNodeRec *rec = TViewerHelper::Rec(n);
            ASSERT_NE(rec, nullptr);
            if (rec->Kind == kRowLoadMore) {
                ++loading;
                EXPECT_EQ(prev, nullptr) << "loading row below the top";
                // Standing in for the top day's date row, it turns back into it when hidden.
                if (!rec->RestoreAsDate)
                    continue;
            }
            if (rec->Kind == kRowDate || rec->Kind == kRowLoadMore) {
                EXPECT_TRUE(days.insert(rec->Day).second) << "two date rows of one day";
                TVirtualNode *next = List().GetNext(n);
                ASSERT_TRUE(TViewerHelper::IsMessageRow(next)) << "date row above no message";
                EXPECT_EQ(TViewerHelper::DayOf(TViewerHelper::Rec(next)->Msg->Date), rec->Day);
                continue;
            }
            ASSERT_TRUE(TViewerHelper::IsMessageRow(n));
            const TMessageVK &m = *rec->Msg;
            const double day = TViewerHelper::DayOf(m.Date);
            EXPECT_TRUE(days.count(day)) << "message " << m.Id << " without its date row";
            if (m.Flags & kMsgLocal) {
                queuedSeen = true;
            } else {
                EXPECT_FALSE(queuedSeen) << "sent message below a queued one";
                EXPECT_GT(m.Id, lastId) << "order or duplicate";
                lastId = m.Id;
            }
        }
        EXPECT_LE(loading, 1);
    }

    // Mouse input as the desktop delivers it to the list, at a client point.
    void Mouse(QEvent::Type type, QPoint client, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF at = client + List().ClientOrigin();
        QMouseEvent event(type, at, List().mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&List(), &event);
    }

    CallLog log;
    std::unique_ptr<TfrmVelto> window;
    TMainWindowOps *testWindow = nullptr;
    TFuncGetWndForegrnd savedForeground;
    std::vector<QString> opened;
};

} // namespace torva::test
