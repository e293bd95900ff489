#pragma once

#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "platform/message_target.h"
#include "store/peer_store_fixture.h"

#include <QCoreApplication>

#include <memory>
#include <utility>
#include <vector>

// An opened store installed as BaseSQL with a clock the test sets, and a main window and a
// controller that record the messages they receive as (number, wParam).
class CacheFixture : public PeerStoreFixture
{
protected:
    using Received = std::vector<std::pair<uint32_t, uint64_t>>;

    void SetUp() override
    {
        PeerStoreFixture::SetUp();
        savedBase_ = BaseSQL;
        BaseSQL = base.get();
        VeltoWork.Closing = false;
        mainWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (IsOwnMessage(m.LParam))
                toMain.emplace_back(m.Msg, m.WParam);
            return int64_t(0);
        });
        hostWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (IsOwnMessage(m.LParam))
                toHost.emplace_back(m.Msg, m.WParam);
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd_->handle(); };
        VeltoWork.GetHostWnd = [this] { return hostWnd_->handle(); };
    }

    void TearDown() override
    {
        VeltoWork.GetMainWnd = nullptr;
        VeltoWork.GetHostWnd = nullptr;
        mainWnd_.reset();
        hostWnd_.reset();
        BaseSQL = savedBase_;
        PeerStoreFixture::TearDown();
    }

    // Delivers what was posted, then hands over and forgets what both windows received.
    Received takeMain()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(toMain, {});
    }
    Received takeHost()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(toHost, {});
    }

    Received toMain;
    Received toHost;

private:
    TBaseSQL *savedBase_ = nullptr;
    std::unique_ptr<MessageTarget> mainWnd_;
    std::unique_ptr<MessageTarget> hostWnd_;
};
