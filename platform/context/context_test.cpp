#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cvql {
namespace {

using namespace std::chrono_literals;

constexpr ContextKey<std::string> kName{"name"};
constexpr ContextKey<int> kCount{"count"};

TEST(Context, CancelReachesChildrenCallbacksAndWaits) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithCancel(parent);
  std::atomic<int> fired = 0;
  auto reg = child.OnCancel([&] { ++fired; });
  {
    auto dropped = child.OnCancel([&] { fired += 100; });
  }  // unregistered: never runs

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.Wait(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  canceller.join();

  ASSERT_TRUE(child.Err());
  EXPECT_EQ(child.Err()->message(), "context canceled");
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled()));
  EXPECT_EQ(fired.load(), 1);
  // Registering after the end runs at once.
  auto late = child.OnCancel([&] { ++fired; });
  EXPECT_EQ(fired.load(), 2);
  child_cancel();
  EXPECT_EQ(fired.load(), 2);
}

TEST(Context, ChildCancelLeavesParentAlive) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithCancel(parent);
  child_cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

TEST(Context, DeadlineFiresCallbacksAndKeepsEarliest) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> fired = false;
  auto reg = ctx.OnCancel([&] { fired = true; });
  // A later deadline of a child keeps the parent's earlier one.
  auto [child, child_cancel] = WithTimeout(ctx, 1h);
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  child.WaitDone();
  ASSERT_TRUE(child.Err());
  EXPECT_EQ(child.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(fired.load());

  auto [past, c2] = WithDeadline(Context::Background(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(Is(*past.Err(), ErrDeadlineExceeded()));
}

TEST(Context, WaitsAndTimeOutsPastTheClockNeverEndEarly) {
  // Each of these overflowed the clock and ended at once.
  const std::chrono::steady_clock::duration longs[] = {
      std::chrono::steady_clock::duration::max(),
      std::chrono::steady_clock::duration::max() - std::chrono::steady_clock::now().time_since_epoch() + 1s,
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(2562047))};
  for (auto d : longs) {
    SCOPED_TRACE(d.count());
    auto [ctx, cancel] = WithTimeout(Context::Background(), d);
    EXPECT_FALSE(ctx.Done());
    auto [waiter, cancel_waiter] = WithCancel(Context::Background());
    // Taken before the canceller starts, whose sleep may begin at once.
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&, cancel_waiter = cancel_waiter] {
      std::this_thread::sleep_for(50ms);
      cancel_waiter();
    });
    EXPECT_FALSE(waiter.Wait(d));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    canceller.join();
    EXPECT_FALSE(ctx.Done());
    cancel();
  }
}

TEST(Context, ValuesSurviveWithoutCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background().WithValue(kName, std::string("sqlshell")));
  Context with_count = ctx.WithValue(kCount, 3);
  Context detached = with_count.WithoutCancel();
  cancel();
  EXPECT_TRUE(with_count.Done());
  EXPECT_FALSE(detached.Done());
  ASSERT_NE(detached.Value(kName), nullptr);
  EXPECT_EQ(*detached.Value(kName), "sqlshell");
  EXPECT_EQ(*detached.Value(kCount), 3);
  EXPECT_EQ(Context::Background().Value(kName), nullptr);
  EXPECT_TRUE(detached.Wait(1ms));
}

TEST(Context, UnregisterWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> inside = false, finished = false;
  auto reg = std::make_unique<CancelRegistration>(ctx.OnCancel([&] {
    inside = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread t([&] { cancel(); });
  while (!inside) std::this_thread::yield();
  reg.reset();
  EXPECT_TRUE(finished.load());
  t.join();
}

}  // namespace
}  // namespace cvql
