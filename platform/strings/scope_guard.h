// Runs a function on every way out of a scope, unless dismissed.
//
//   ScopeGuard restore([&] { mode.Restore(); });
//   ...
//   restore.Dismiss();   // keep the change after all
#ifndef CVQL_PLATFORM_STRINGS_SCOPE_GUARD_H_
#define CVQL_PLATFORM_STRINGS_SCOPE_GUARD_H_

#include <utility>

namespace cvql {

template <typename F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F fn) : fn_(std::move(fn)) {}
  ~ScopeGuard() {
    if (armed_) fn_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  void Dismiss() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace cvql

#endif  // CVQL_PLATFORM_STRINGS_SCOPE_GUARD_H_
