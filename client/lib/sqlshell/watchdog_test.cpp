/*
 * Checks that a 30ms watchdog fires exactly once. It also checks that intervals at or past the
 * clock's range never fire, whether they come from the constructor or from Restart.
 */
#include "client/lib/sqlshell/watchdog.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/saturate/saturate.h"

namespace cvql::sqlshell {
namespace {

using namespace std::chrono_literals;

TEST(InactivityWatchdogTest, FiresAfterItsIntervalAndNeverPastTheClock) {
  std::atomic<int> fired = 0;
  {
    InactivityWatchdog dog(Context::Background(), 30ms, [&] { ++fired; });
    // Polls every 10ms for up to 1000 tries, about 10s, so a loaded machine still sees the firing;
    // the count must then be exactly one.
    for (int i = 0; i < 1000 && fired == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fired.load(), 1);
  }
  // Each of these overflowed the clock into a deadline already passed.
  const std::chrono::nanoseconds longs[] = {std::chrono::nanoseconds::max(),
                                            saturate::Of(std::chrono::minutes(153722867)),
                                            saturate::Of(std::chrono::minutes(INT64_MAX))};
  for (auto interval : longs) {
    SCOPED_TRACE(interval.count());
    std::atomic<bool> woke = false;
    auto [ctx, cancel] = WithCancel(Context::Background());
    InactivityWatchdog dog(ctx, interval, [&] { woke = true; });
    std::this_thread::sleep_for(200ms);
    // Recomputes the deadline from a later now, so the saturation in Restart is checked too, not
    // only the one in the constructor.
    dog.Restart();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(woke.load());
    cancel();  // ends the watch; the destructor joins
  }
}

}  // namespace
}  // namespace cvql::sqlshell
