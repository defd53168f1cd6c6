/*
 * Clamping arithmetic for outside numbers, built on the compiler's checked add and multiply
 * builtins. Each operation detects overflow and returns the end of the range the true result ran
 * past, choosing the end from the operands' signs. Whole and SinceEpoch instead compare against
 * the boundary before converting, so no out-of-range cast happens.
 */
#include "platform/saturate/saturate.h"

namespace cvql::saturate {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

}  // namespace

Clock::duration Times(Clock::duration unit, int64_t n) {
  Clock::rep out = 0;
  if (__builtin_mul_overflow(unit.count(), n, &out)) {
    // Equal signs give a positive product, so it clamps high. For example, seconds(-1) times
    // INT64_MIN clamps to max.
    return (unit.count() < 0) == (n < 0) ? Clock::duration::max() : Clock::duration::min();
  }
  return Clock::duration(out);
}

Clock::time_point After(Clock::time_point from, Clock::duration d) {
  Clock::rep out = 0;
  if (__builtin_add_overflow(from.time_since_epoch().count(), d.count(), &out)) {
    // Only a positive d can overflow upward. A zero d never overflows, so kNever plus zero stays
    // kNever.
    return d.count() > 0 ? kNever : Clock::time_point::min();
  }
  return Clock::time_point(Clock::duration(out));
}

int64_t Add(int64_t a, int64_t b) {
  int64_t out = 0;
  // Overflow is only possible when both operands share a sign, so b's sign picks the end.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

// Comparisons only: the program links no libm.
double Add(double a, double b) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  double out = a + b;
  // For example, INFINITY + -INFINITY is NaN and becomes 0.
  if (out != out) return 0;  // NaN
  if (out > kLargest) return kLargest;
  if (out < -kLargest) return -kLargest;
  return out;
}

uint64_t Add(uint64_t base, int64_t delta) {
  if (delta >= 0) {
    uint64_t out = 0;
    if (__builtin_add_overflow(base, static_cast<uint64_t>(delta), &out)) {
      return std::numeric_limits<uint64_t>::max();
    }
    return out;
  }
  // -(delta + 1) + 1 is |delta| without negating INT64_MIN.
  uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
  return back > base ? 0 : base - back;
}

std::optional<int64_t> Whole(double v) {
  if (v != v) return std::nullopt;  // NaN
  // 2^63 is the first double past the range, and every double this large
  // is whole; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return kMax;
  if (v < -kLimit) return kMin;
  // Below 2^63 the cast truncates toward zero, and the round trip shows whether a fraction was
  // lost: 1.5 becomes 1, and 1.0 != 1.5.
  auto whole = static_cast<int64_t>(v);
  if (static_cast<double>(whole) != v) return std::nullopt;
  return whole;
}

std::chrono::system_clock::time_point SinceEpoch(uint64_t seconds) {
  using Duration = std::chrono::system_clock::duration;
  // Ticks per second of the system clock, so the limit is the largest whole second count that
  // still fits.
  const auto one = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
  const auto limit = static_cast<uint64_t>(Duration::max().count() / one);
  if (seconds > limit) return std::chrono::system_clock::time_point::max();
  return std::chrono::system_clock::time_point(Duration(static_cast<Duration::rep>(seconds) * one));
}

}  // namespace cvql::saturate
