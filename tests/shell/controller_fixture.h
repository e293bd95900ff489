#pragma once

#include "support/core_harness.h"

#include <gtest/gtest.h>

namespace torva::test
{

// The program's controller on a fresh profile against a fresh service double.
class ControllerFixture : public ::testing::Test, public CoreHarness
{
protected:
    void SetUp() override { ASSERT_TRUE(Start()) << fatalText.toStdString(); }

    void SignInAndSync()
    {
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().ListShown() && LongPoll->Running(); }));
        ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0; }));
    }

    // A session as the sign-in pages store it, taken up by the next run.
    void StoreSession(int64_t userId, int64_t tokenTime, int32_t expiresIn,
                      int32_t scope = kSessionScope)
    {
        VeltoOpts->SetUserId(userId);
        VeltoOpts->SetAccessToken(QString::fromLatin1(kToken));
        VeltoOpts->SetTokenTime(tokenTime);
        VeltoOpts->SetExpiresIn(expiresIn);
        VeltoOpts->SetScope(scope);
    }
};

} // namespace torva::test
