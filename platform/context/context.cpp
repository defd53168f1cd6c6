#include "platform/context/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/saturate/saturate.h"

namespace cvql {

CVQL_FIXED_ERROR(ErrCanceledValue, "context canceled")
CVQL_FIXED_ERROR(ErrDeadlineExceededValue, "context deadline exceeded")

const Error& ErrCanceled() { return ErrCanceledValue(); }
const Error& ErrDeadlineExceeded() { return ErrDeadlineExceededValue(); }

namespace context_internal {

// A deadline's place in the queue: its time, then the order it came in.
using TimerKey = std::pair<std::chrono::steady_clock::time_point, uint64_t>;
void Dequeue(const TimerKey& key);

struct ValueNode {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const ValueNode> parent;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  uint64_t running_id = 0;
  std::thread::id running_thread;
  CancelRegistration parent_registration;
  // Its place in the deadline queue while it waits there.
  std::optional<TimerKey> queued;

  ~State() {
    if (queued) Dequeue(*queued);
  }

  void Cancel(const Error& why) {
    std::unique_lock lock(mu);
    if (err) return;
    err = why;
    cv.notify_all();
    if (std::optional<TimerKey> key = std::exchange(queued, std::nullopt)) {
      lock.unlock();
      Dequeue(*key);
      lock.lock();
    }
    while (!callbacks.empty()) {
      auto node = callbacks.extract(callbacks.begin());
      running_id = node.key();
      running_thread = std::this_thread::get_id();
      lock.unlock();
      node.mapped()();
      // What the callback holds may end a context that unregisters from
      // this one: let it go before taking the lock again.
      node = {};
      lock.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  void Unregister(uint64_t id) {
    std::unique_lock lock(mu);
    auto node = callbacks.extract(id);
    // A callback that is running elsewhere may still use what its owner is
    // about to destroy: wait for it, unless it is this very thread.
    cv.wait(lock, [&] { return running_id != id || running_thread == std::this_thread::get_id(); });
    lock.unlock();
    // `node` goes here, with no lock held, for the same reason as in Cancel.
  }
};

namespace {

// One thread fires every deadline of the process; started on first use.
class DeadlineTimer {
 public:
  // Never destroyed: a context may still end, and leave the queue, while
  // the process's statics are torn down.
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer;
    return *timer;
  }

  TimerKey Add(std::chrono::steady_clock::time_point when, std::weak_ptr<State> state) {
    bool earliest = false;
    TimerKey key{when, 0};
    {
      std::lock_guard lock(mu_);
      key.second = next_id_++;
      auto it = pending_.emplace(key, std::move(state)).first;
      earliest = it == pending_.begin();
    }
    // The thread may be asleep until a later deadline.
    if (earliest) cv_.notify_one();
    return key;
  }

  // A deadline that has fired already is no longer there.
  void Remove(const TimerKey& key) {
    std::lock_guard lock(mu_);
    pending_.erase(key);
  }

  size_t Size() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

 private:
  DeadlineTimer() : thread_([this] { Run(); }) {}

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      // The earliest deadline is looked up again after every wake-up: one
      // added meanwhile may come first, one cancelled may be gone.
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto when = pending_.begin()->first.first;
      if (std::chrono::steady_clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<State> weak = std::move(pending_.begin()->second);
      pending_.erase(pending_.begin());
      lock.unlock();
      if (auto state = weak.lock()) state->Cancel(ErrDeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<State>> pending_;
  uint64_t next_id_ = 1;
  std::jthread thread_;
};

}  // namespace

void Dequeue(const TimerKey& key) { DeadlineTimer::Get().Remove(key); }

size_t QueuedDeadlines() { return DeadlineTimer::Get().Size(); }

}  // namespace context_internal

using context_internal::State;
using context_internal::ValueNode;

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    if (state_) state_->Unregister(id_);
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  if (state_) state_->Unregister(id_);
}

void CancelFunc::operator()() const {
  // A callback may let go of every handle of the context, this one's owner
  // among them: the state must outlive its own Cancel.
  if (std::shared_ptr<State> state = state_) state->Cancel(ErrCanceled());
}

Context Context::Background() { return Context(nullptr, nullptr); }

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<std::chrono::steady_clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::Wait(std::chrono::steady_clock::duration d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return true;
  }
  // wait_for adds `d` to the clock unchecked: a wait past the clock's
  // range is one with no end.
  const auto until = saturate::After(std::chrono::steady_clock::now(), d);
  std::unique_lock lock(state_->mu);
  auto ended = [&] { return state_->err.has_value(); };
  if (until == saturate::kNever) {
    state_->cv.wait(lock, ended);
    return false;
  }
  return !state_->cv.wait_until(lock, until, ended);
}

void Context::WaitDone() const {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->err.has_value(); });
}

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  if (!state_) return {};
  std::unique_lock lock(state_->mu);
  if (state_->err) {
    lock.unlock();
    fn();
    return {};
  }
  uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return CancelRegistration(state_, id);
}

const void* Context::FindValue(const void* key) const {
  for (const ValueNode* n = values_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return n->value.get();
  }
  return nullptr;
}

Context Context::WithRawValue(const void* key, std::shared_ptr<const void> value) const {
  auto node = std::make_shared<const ValueNode>(ValueNode{key, std::move(value), values_});
  return Context(state_, std::move(node));
}

Context Context::WithoutCancel() const { return Context(nullptr, values_); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  if (parent.state_) {
    state->deadline = parent.Deadline();
    std::weak_ptr<State> weak_child = state;
    std::weak_ptr<State> weak_parent = parent.state_;
    state->parent_registration = parent.OnCancel([weak_child, weak_parent] {
      auto child = weak_child.lock();
      auto p = weak_parent.lock();
      if (!child || !p) return;
      std::optional<Error> why;
      {
        std::lock_guard lock(p->mu);
        why = p->err;
      }
      child->Cancel(why.value_or(ErrCanceled()));
    });
  }
  return {Context(state, parent.values_), CancelFunc(state)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            std::chrono::steady_clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  if (deadline == saturate::kNever) return {ctx, cancel};
  auto& state = ctx.state_;
  {
    std::lock_guard lock(state->mu);
    if (state->deadline && *state->deadline <= deadline) return {ctx, cancel};
    state->deadline = deadline;
  }
  if (deadline <= std::chrono::steady_clock::now()) {
    state->Cancel(ErrDeadlineExceeded());
    return {ctx, cancel};
  }
  context_internal::TimerKey key = context_internal::DeadlineTimer::Get().Add(deadline, state);
  bool ended = false;
  {
    std::lock_guard lock(state->mu);
    ended = state->err.has_value();
    if (!ended) state->queued = key;
  }
  // Cancelled (by its parent) before it was queued: its cancel found nothing to take out.
  if (ended) context_internal::Dequeue(key);
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::steady_clock::duration timeout) {
  return WithDeadline(parent, saturate::After(std::chrono::steady_clock::now(), timeout));
}

}  // namespace cvql
