// Wall time and this process's peak memory, for the shell benchmarks.
#ifndef CVQL_BENCH_SHELL_MEASURE_H_
#define CVQL_BENCH_SHELL_MEASURE_H_

#include <sys/resource.h>

#include <chrono>

namespace cvql::bench {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident set of this process alone (children are not counted).
inline double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// User and system CPU time of this process so far, all its threads.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

}  // namespace cvql::bench

#endif  // CVQL_BENCH_SHELL_MEASURE_H_
