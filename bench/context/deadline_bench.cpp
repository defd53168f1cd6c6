// How late deadlines fire while several threads make contexts at once:
// each thread waits out short deadlines (1, 10, 100 ms) beside long ones
// that it cancels, so that the one timer thread always has a queue.
// Prints the count and the 50th, 99th and highest lateness in ms.
//
//   deadline_bench [threads, 8] [seconds, 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/context/context.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const auto run_for = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 5);
  const auto end = Clock::now() + run_for;
  std::mutex mu;
  std::vector<double> late_ms;
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const Clock::duration shorts[] = {1ms, 10ms, 100ms};
        std::vector<double> mine;
        for (unsigned i = static_cast<unsigned>(t); Clock::now() < end; ++i) {
          auto [long_one, cancel_long] = cvql::WithTimeout(cvql::Context::Background(), 10s);
          auto [ctx, cancel] = cvql::WithTimeout(cvql::Context::Background(), shorts[i % 3]);
          ctx.WaitDone();
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *ctx.Deadline()).count());
          cancel_long();
        }
        std::lock_guard lock(mu);
        late_ms.insert(late_ms.end(), mine.begin(), mine.end());
      });
    }
  }
  std::sort(late_ms.begin(), late_ms.end());
  auto at = [&](double q) {
    return late_ms[static_cast<size_t>(q * static_cast<double>(late_ms.size() - 1))];
  };
  std::printf("deadlines=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", late_ms.size(), at(0.5), at(0.99),
              late_ms.back());
  return 0;
}
