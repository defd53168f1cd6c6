#include "platform/interrupt/interrupt.h"

#include <signal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cvql {
namespace {

bool WaitFor(const std::atomic<int>& value, int want) {
  for (int i = 0; i < 500 && value.load() != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return value.load() == want;
}

TEST(Interrupt, NewestHoldGetsSignalThenOlderAgain) {
  ASSERT_TRUE(InstallInterruptHandler());
  std::atomic<int> outer = 0, inner = 0;
  auto hold_outer = HoldInterrupts([&] { ++outer; });
  {
    auto hold_inner = HoldInterrupts([&] { ++inner; });
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(WaitFor(inner, 1));
    EXPECT_EQ(outer.load(), 0);
  }
  RaiseInterrupt();
  EXPECT_TRUE(WaitFor(outer, 1));
  EXPECT_EQ(inner.load(), 1);
}

TEST(Interrupt, DroppedWithoutHolderAndProcessSurvives) {
  ASSERT_TRUE(InstallInterruptHandler());
  ASSERT_EQ(raise(SIGINT), 0);
  // Time for the router to take the interrupt, even on a loaded machine:
  // one it has not taken yet goes to the hold made next.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<int> later = 0;
  auto hold = HoldInterrupts([&] { ++later; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(later.load(), 0);  // an old interrupt is not replayed
}

// Even with the router installed, the process ends as an uncaught SIGINT
// ends it, so that a job shell sees it interrupted.
TEST(Interrupt, EndByInterruptEndsTheProcessBySigint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)InstallInterruptHandler();
        EndByInterrupt();
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace cvql
