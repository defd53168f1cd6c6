/*
 * Runs one send at a time on its own thread. running_, guarded by mu_, tells waiters through cv_
 * when the send has returned.
 */
#include "client/lib/agent/pending_request.h"

namespace cvql::agent {

void PendingRequest::Start(std::function<void()> send) {
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  thread_ = std::jthread([this, send = std::move(send)] {
    send();
    std::lock_guard lock(mu_);
    running_ = false;
    cv_.notify_all();
  });
}

bool PendingRequest::Wait(const Context& ctx) {
  // A cancel wakes the wait at once so ctx.Done() is checked again.
  CancelRegistration wake = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !running_ || ctx.Done(); });
  return !running_;
}

}  // namespace cvql::agent
