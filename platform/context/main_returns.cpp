// Returns from main while detached threads make, cancel and let expire
// contexts, as a program that uses the driver and never joins its threads
// does; context_test runs it, so that the sanitizer builds see what exit()
// tears down beneath those threads and the deadline thread.
//   context_main_returns [milliseconds before main returns, 50 by default]
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/context/context.h"

namespace {

void Churn(uint64_t seed) {
  for (uint64_t i = seed;; ++i) {
    auto [parent, cancel_parent] = cvql::WithCancel(cvql::Context::Background());
    auto [ctx, cancel] = cvql::WithTimeout(parent, std::chrono::microseconds(i % 700));
    auto reg = ctx.OnCancel([parent = parent] { (void)parent.Err(); });
    switch (i % 3) {
      case 0: cancel(); break;
      case 1: ctx.WaitDone(); break;
      default: cancel_parent(); break;
    }
    std::optional<cvql::Error> err = ctx.Err();
    if (!err || !(cvql::Is(*err, cvql::ErrCanceled()) || cvql::Is(*err, cvql::ErrDeadlineExceeded()))) {
      std::abort();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto before_return = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 50);
  for (uint64_t t = 0; t < 4; ++t) std::thread(Churn, t).detach();
  std::this_thread::sleep_for(before_return);
  return 0;
}
