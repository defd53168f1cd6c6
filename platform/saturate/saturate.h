// Arithmetic on numbers that come from outside (a service's answer, an
// option, a stored file): waits, deadlines and counters that clamp at the
// ends of their range instead of overflowing. A deadline past the clock's
// range is kNever.
//
//   auto wait = saturate::Times(std::chrono::seconds(1), interval);  // from a service
//   auto deadline = saturate::After(Clock::now(), wait);             // kNever if too far
//   total = saturate::Add(total, count);
#ifndef CVQL_PLATFORM_SATURATE_SATURATE_H_
#define CVQL_PLATFORM_SATURATE_SATURATE_H_

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace cvql::saturate {

using Clock = std::chrono::steady_clock;

// A deadline that is never reached.
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// `n` times `unit`, clamped to the range of Clock::duration.
Clock::duration Times(Clock::duration unit, int64_t n);

// Any whole-unit duration (seconds, minutes, ...) as a Clock::duration, clamped.
template <class Rep, class Period>
Clock::duration Of(std::chrono::duration<Rep, Period> d) {
  static_assert(std::numeric_limits<Rep>::is_integer);
  return Times(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<Rep, Period>(1)),
               static_cast<int64_t>(d.count()));
}

// `from + d`; kNever past the end of the clock, its first instant before the start.
Clock::time_point After(Clock::time_point from, Clock::duration d);

// Sums of outside counts, clamped to the type's range.
int64_t Add(int64_t a, int64_t b);
// A finite sum; past the largest double it stays at the largest double.
double Add(double a, double b);
// `base` moved by `delta`, clamped to 0 and the largest value.
uint64_t Add(uint64_t base, int64_t delta);

// A JSON number read as a whole number: clamped to the range of int64_t;
// nullopt for NaN and for a value with a fraction.
std::optional<int64_t> Whole(double v);

// Whole seconds since 1970 as a time point, clamped to the clock's range.
std::chrono::system_clock::time_point SinceEpoch(uint64_t seconds);

}  // namespace cvql::saturate

#endif  // CVQL_PLATFORM_SATURATE_SATURATE_H_
