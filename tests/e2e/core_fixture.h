#pragma once

#include "support/core_harness.h"

#include <gtest/gtest.h>

namespace torva::test
{

// Each test on a fresh profile and a fresh service double.
class CoreFixture : public ::testing::Test, public CoreHarness
{
protected:
    void SetUp() override { ASSERT_TRUE(Start()); }

    // Signs in and waits until the conversation list arrived and the long poll is polling.
    void SignInAndSync()
    {
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().ListShown() && LongPoll->Running(); }))
            << "auth answers " << Window().authAnswers << ", account answers "
            << Window().accountReady;
        ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0; }));
    }
};

} // namespace torva::test
