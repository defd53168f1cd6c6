/*
 * Keeps a locked log of requests and WebSocket frames. Handler threads append to it, and test
 * threads read it or block on it. Each add holds mu_ only for the push, then notifies changed_ so
 * that waiters re-check their predicates. Reads return copies taken under the lock. Clear empties
 * both logs without notifying.
 */
#include "testing/fakeservice/recorder.h"

namespace cvql::fakeservice::internal {

// Taken by value, so resetting the context below never touches the caller's copy.
void Recorder::AddRequest(Request request) {
  // The record outlives the handler: its context means nothing there.
  request.context = Context::Background();
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
  }
  // Notifying after the lock is released keeps woken waiters from blocking straight away on mu_.
  changed_.notify_all();
}

void Recorder::AddFrame(WebSocketFrame frame) {
  {
    std::lock_guard lock(mu_);
    frames_.push_back(std::move(frame));
  }
  changed_.notify_all();
}

// Counts restart from zero, so a later WaitForRequestCount(n) needs n new requests.
void Recorder::Clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
  frames_.clear();
}

std::vector<Request> Recorder::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<WebSocketFrame> Recorder::Frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

// The whole log is scanned on every wake, so a request recorded before the call matches at once.
// The oldest match is returned as a copy. pred runs with mu_ held, so it must not call back into
// this Recorder, because std::mutex is not recursive.
std::optional<Request> Recorder::WaitForRequest(const std::function<bool(const Request&)>& pred,
                                                std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  std::optional<Request> found;
  // wait_for checks the predicate before sleeping and after each wake. found is set only when the
  // wait ends with a match, so a timeout returns nullopt.
  changed_.wait_for(lock, timeout, [&] {
    for (const Request& r : requests_) {
      if (pred(r)) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

// A count of 0 is met at once. A count of 3 is met by any three requests recorded since the last
// Clear.
bool Recorder::WaitForRequestCount(std::size_t count, std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool Recorder::WaitForFrameCount(std::size_t count, std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

}  // namespace cvql::fakeservice::internal
