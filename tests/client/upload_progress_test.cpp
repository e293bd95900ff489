/*
 * Checks that TUploadProgressReporter turns byte counts into messages for the main window, one for
 * each new whole percent. The fixture makes a MessageTarget serve as that window through
 * VeltoWork.GetMainWnd and collects the payloads in received. Messages arrive only while events
 * are processed, so the tests pump the loop before they check.
 */
#include "client/upload_progress.h"

#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using torva::test::processEventsFor;
using torva::test::processEventsUntil;

class ProgressFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mainWnd = std::make_unique<MessageTarget>([this](AppMessage &m) {
            // The payload is unpacked only after both checks, since any_cast throws when it holds
            // another type.
            if (m.Msg == AM_UPLOADPROGRESS && IsOwnMessage(m.LParam))
                received.push_back(std::any_cast<TUploadProgress>(m.Payload));
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd->handle(); };
    }

    // The getter captures this fixture, so it must not outlast it.
    void TearDown() override { VeltoWork.GetMainWnd = nullptr; }

    // The reporter passes Data1 on as PeerId and Data2 as AttachId.
    static TRequestInfo upload()
    {
        TRequestInfo req;
        req.Kind = rkUpload;
        req.Data1 = 2000000005;
        req.Data2 = 77;
        return req;
    }

    std::unique_ptr<MessageTarget> mainWnd;
    std::vector<TUploadProgress> received;
};

TEST_F(ProgressFixture, ALargeUploadPostsEachPercentOnceInOrder)
{
    // The loop below ends at 10485760 bytes, still 99 %, so the call with the full size is what
    // brings 100. A step of 16384 bytes is about 0.16 %, too small to skip a percent.
    const uint64_t size = 10 * 1024 * 1024 + 123;
    // Sent from a worker thread, as the upload worker does.
    std::thread worker([&] {
        TUploadProgressReporter reporter(upload(), size);
        for (uint64_t sent = 0; sent < size; sent += 16384)
            reporter.OnSendData(sent);
        reporter.OnSendData(size);
        // A resend after a redirect starts counting again from the beginning.
        reporter.OnSendData(100);
        // Half the body is 50 %, below the 100 already reported, so nothing is posted.
        reporter.OnSendData(size / 2);
    });
    // The reporter is gone before the loop runs, so its messages have to outlive it.
    worker.join();
    ASSERT_TRUE(processEventsUntil([&] { return received.size() >= 100; }));
    // Gives a surplus message time to arrive, which the wait for 100 would miss.
    processEventsFor(20);
    ASSERT_EQ(received.size(), 100u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].Percent, int(i) + 1);
        EXPECT_EQ(received[i].PeerId, 2000000005);
        EXPECT_EQ(received[i].AttachId, 77);
    }
}

TEST_F(ProgressFixture, ReportsOnlyGrowthOfWholePercents)
{
    TUploadProgressReporter reporter(upload(), 1000);
    reporter.OnSendData(9);    // 0.9 %: nothing yet
    reporter.OnSendData(10);   // 1 %
    reporter.OnSendData(19);   // still 1 %
    // 35.5 % is cut down to 35, not rounded up.
    reporter.OnSendData(355);  // 35 %
    reporter.OnSendData(200);  // backwards
    reporter.OnSendData(5000); // more than the body: capped
    reporter.OnSendData(1000);
    processEventsUntil([&] { return received.size() >= 3; });
    processEventsFor(20);
    std::vector<int> percents;
    for (const TUploadProgress &p : received)
        percents.push_back(p.Percent);
    EXPECT_EQ(percents, (std::vector<int>{1, 35, 100}));
    EXPECT_EQ(reporter.LastPercent(), 100);
}

TEST_F(ProgressFixture, EmptyBodiesAndOtherKindsReportNothing)
{
    // A body of size 0 has no percentage, so even a later count of 500 bytes must report nothing.
    TUploadProgressReporter empty(upload(), 0);
    empty.OnSendData(0);
    empty.OnSendData(500);
    TRequestInfo api = upload();
    api.Kind = rkMethod;
    TUploadProgressReporter method(api, 1000);
    method.OnSendData(1000);
    processEventsFor(30);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(empty.LastPercent(), 0);
}

} // namespace
