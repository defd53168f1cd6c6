// Cancellation, deadlines and request-scoped values, passed to every
// blocking call. A Context is a cheap handle; copies share state.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(5));
//   auto reg = ctx.OnCancel([&] { transfer.Abort(); });
//   if (!ctx.Wait(std::chrono::seconds(1))) return Unexpected(*ctx.Err());
#ifndef CVQL_PLATFORM_CONTEXT_CONTEXT_H_
#define CVQL_PLATFORM_CONTEXT_CONTEXT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/error/error.h"

namespace cvql {

// "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

namespace context_internal {
struct State;
struct ValueNode;
// Deadlines of live contexts still waiting to fire; for tests.
size_t QueuedDeadlines();
}  // namespace context_internal

// Identifies a context value; compare by address. Define as a constant:
//   inline constexpr ContextKey<std::string> kTraceId{"traceId"};
template <typename T>
struct ContextKey {
  const char* name;
};

class Context;

// RAII registration of a cancel callback; destroying it unregisters.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  friend class Context;
  CancelRegistration(std::shared_ptr<context_internal::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::shared_ptr<context_internal::State> state_;
  uint64_t id_ = 0;
};

// Cancels its context (and all children); safe to call often, from any thread.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, std::chrono::steady_clock::time_point);
  explicit CancelFunc(std::shared_ptr<context_internal::State> s) : state_(std::move(s)) {}
  std::shared_ptr<context_internal::State> state_;
};

class Context {
 public:
  // Never cancelled, no values.
  static Context Background();

  // Null while the context lives; ErrCanceled() or ErrDeadlineExceeded() after.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;

  // Waits up to `d`; returns false (early) when the context ends first.
  // A `d` past the clock's range waits until the context ends.
  bool Wait(std::chrono::steady_clock::duration d) const;
  // Blocks until the context ends (returns at once for Background()).
  void WaitDone() const;

  // Runs `fn` once when the context ends (at once, on this thread, if it
  // already has). Callbacks run on the cancelling thread: keep them short.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }
  template <typename T>
  Context WithValue(const ContextKey<T>& key, T value) const {
    return WithRawValue(&key, std::make_shared<const T>(std::move(value)));
  }

  // Keeps the values, drops the cancellation and deadline of this context.
  Context WithoutCancel() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, std::chrono::steady_clock::time_point);
  Context(std::shared_ptr<context_internal::State> state,
          std::shared_ptr<const context_internal::ValueNode> values)
      : state_(std::move(state)), values_(std::move(values)) {}
  const void* FindValue(const void* key) const;
  Context WithRawValue(const void* key, std::shared_ptr<const void> value) const;

  std::shared_ptr<context_internal::State> state_;  // null: never cancelled
  std::shared_ptr<const context_internal::ValueNode> values_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A deadline of saturate::kNever, or a time-out past the clock's range,
// sets none.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            std::chrono::steady_clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::steady_clock::duration timeout);

}  // namespace cvql

#endif  // CVQL_PLATFORM_CONTEXT_CONTEXT_H_
