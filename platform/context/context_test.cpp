#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "testing/pty/piped.h"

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

// The one timer thread may be asleep until a later deadline when a sooner
// one comes; each fires at its own time whatever the order they came in.
TEST(Context, EachDeadlineFiresAtItsOwnTime) {
  for (bool short_first : {false, true}) {
    SCOPED_TRACE(short_first ? "short one first" : "long one first");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<Context, CancelFunc>> made;
    for (auto timeout : short_first ? std::vector{50ms, 3600000ms} : std::vector{3600000ms, 50ms}) {
      made.push_back(WithTimeout(Context::Background(), timeout));
      // Time for the thread to go to sleep until the first one.
      std::this_thread::sleep_for(10ms);
    }
    auto& short_one = made[short_first ? 0 : 1];
    auto& long_one = made[short_first ? 1 : 0];
    EXPECT_FALSE(short_one.first.Wait(30s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    ASSERT_TRUE(short_one.first.Err());
    EXPECT_TRUE(Is(*short_one.first.Err(), ErrDeadlineExceeded()));
    EXPECT_FALSE(long_one.first.Done());
    long_one.second();
  }
}

// A context cancelled, or dropped, before its deadline leaves the timer's
// queue then, not when the deadline would have come.
TEST(Context, DeadlinesOfEndedContextsLeaveTheQueue) {
  const size_t before = context_internal::QueuedDeadlines();
  for (int i = 0; i < 1000; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
    if (i % 2 == 0) cancel();
  }
  EXPECT_EQ(context_internal::QueuedDeadlines(), before);

  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_EQ(context_internal::QueuedDeadlines(), before + 1);
  cancel_parent();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(context_internal::QueuedDeadlines(), before);
  // A deadline that fired is gone too.
  auto [fired, c] = WithTimeout(Context::Background(), 1ms);
  fired.WaitDone();
  EXPECT_EQ(context_internal::QueuedDeadlines(), before);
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

// Runs `fn` on a thread of its own; false when it has not returned within
// `bound`. A run that hangs is left behind, so that the suite goes on.
bool ReturnsWithin(std::chrono::milliseconds bound, std::function<void()> fn) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> future = returned->get_future();
  std::thread([returned, fn = std::move(fn)] {
    fn();
    returned->set_value();
  }).detach();
  return future.wait_for(bound) == std::future_status::ready;
}

// A callback that holds the last handle of a child of its own context.
CancelRegistration HoldingAChild(const Context& parent) {
  auto [child, cancel_child] = WithCancel(parent);
  return parent.OnCancel([child = child] { (void)child.Err(); });
}

// An owner's table drops an entry when its context ends, while a cancel-all
// loop runs that entry's cancel: the callback lets go of every handle of its
// own context, the cancel that runs it among them.
void CancelAllLettingGo(bool with_deadline) {
  struct Entry {
    CancelFunc cancel;
    CancelRegistration registration;
  };
  std::map<int, Entry> table;
  for (int i = 0; i < 3; ++i) {
    auto [ctx, cancel] =
        with_deadline ? WithTimeout(Context::Background(), 1h) : WithCancel(Context::Background());
    table[i].cancel = cancel;
    table[i].registration = ctx.OnCancel([&table, i] { table.erase(i); });
  }
  while (!table.empty()) table.begin()->second.cancel();
}

TEST(Context, CallbacksMayHoldOrLetGoOfContexts) {
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"the parent cancelled",
       [] {
         auto [parent, cancel] = WithCancel(Context::Background());
         CancelRegistration registration = HoldingAChild(parent);
         cancel();
       }},
      {"the callback's registration dropped",
       [] {
         auto [parent, cancel] = WithCancel(Context::Background());
         CancelRegistration registration = HoldingAChild(parent);
         registration = CancelRegistration();
       }},
      {"the parent's deadline fired, and a deadline added after it still fires",
       [] {
         auto [parent, cancel] = WithTimeout(Context::Background(), 50ms);
         CancelRegistration registration = HoldingAChild(parent);
         parent.WaitDone();
         auto [later, cancel_later] = WithTimeout(Context::Background(), 10ms);
         later.WaitDone();
       }},
      {"a callback letting go of its own context", [] { CancelAllLettingGo(false); }},
      {"a callback letting go of its own context, which has a deadline", [] { CancelAllLettingGo(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ReturnsWithin(30s, c.run)) << "hung";
  }
}

// exit() tears the statics down while threads that the program never joined
// (and the deadline thread) may still make, cancel and let expire contexts.
TEST(Context, AProgramMayReturnFromMainWhileItsThreadsUseContexts) {
  auto failed = pty::FirstFailedRun(CVQL_CONTEXT_MAIN_RETURNS, {.args = {"30"}, .silence = 60s}, 20);
  EXPECT_FALSE(failed) << "status " << failed->status << ":\n" << failed->err;
}

}  // namespace
}  // namespace cvql
