/*
 * Runs a background thread that calls `on_timeout_` once when the steady-clock deadline passes
 * with no Restart in between. The constructor sets the first deadline and starts the thread.
 * Restart moves the deadline under `mu_` and wakes the thread. Cancelling `ctx` sets `done_`, and
 * destruction requests a stop; either one ends the wait without firing.
 */
#include "client/lib/sqlshell/watchdog.h"

#include "platform/saturate/saturate.h"

namespace cvql::sqlshell {

InactivityWatchdog::InactivityWatchdog(const Context& ctx, std::chrono::nanoseconds interval,
                                       std::function<void()> on_timeout)
    : interval_(interval),
      on_timeout_(std::move(on_timeout)),
      deadline_(saturate::After(std::chrono::steady_clock::now(), interval)) {
  on_done_ = ctx.OnCancel([this] {
    {
      std::lock_guard lock(mu_);
      // Set under `mu_` so that Run cannot test `done_` and then miss this notify before it starts
      // waiting.
      done_ = true;
    }
    cv_.notify_all();
  });
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

InactivityWatchdog::~InactivityWatchdog() {
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  on_done_ = CancelRegistration();
}

void InactivityWatchdog::Restart() {
  {
    std::lock_guard lock(mu_);
    deadline_ = saturate::After(std::chrono::steady_clock::now(), interval_);
  }
  cv_.notify_all();
}

void InactivityWatchdog::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested() && !done_) {
    auto deadline = deadline_;
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // Runs without `mu_` held, so `on_timeout_` may call Restart without deadlocking on the
      // non-recursive mutex.
      on_timeout_();
      return;  // acts at most once
    }
    auto changed = [&] { return done_ || deadline_ != deadline; };
    // A deadline saturated to kNever gets a wait with no timeout, which only Restart, `ctx` ending
    // or a stop request can wake.
    if (deadline == saturate::kNever) {
      cv_.wait(lock, stop, changed);
    } else {
      cv_.wait_until(lock, stop, deadline, changed);
    }
  }
}

}  // namespace cvql::sqlshell
