/*
 * Table tests of the clamping helpers at and just past the ends of their ranges. The duration and
 * epoch cases assume nanosecond clock ticks, where INT64_MAX ticks is about 9223372036.85 seconds.
 * They check durations, deadlines, the integer, unsigned and double sums, the double-to-integer
 * reading and epoch seconds.
 */
#include "platform/saturate/saturate.h"

#include <cmath>

#include <gtest/gtest.h>

namespace cvql::saturate {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(SaturateTest, DurationsClampAtTheEndsOfTheRange) {
  struct Case {
    Clock::duration unit;
    int64_t n;
    Clock::duration want;
  };
  const Case cases[] = {
      {seconds(1), 0, Clock::duration::zero()},
      {seconds(1), -1, seconds(-1)},
      {seconds(1), int64_t{1} << 31, seconds(int64_t{1} << 31)},
      {seconds(1), 9223372036, seconds(9223372036)},  // the last whole second in range
      {seconds(1), 9223372037, Clock::duration::max()},
      {seconds(1), kMax, Clock::duration::max()},
      {seconds(1), kMin, Clock::duration::min()},
      {seconds(-1), kMin, Clock::duration::max()},
      {nanoseconds(1), kMax, Clock::duration::max()},
      {nanoseconds(1), kMin, Clock::duration::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Times(c.unit, c.n), c.want) << c.unit.count() << " x " << c.n;
  }
  // 153722867 minutes is 9223372020 seconds, which is in range. 153722868 minutes is 9223372080
  // seconds, past the 9223372036 limit.
  EXPECT_EQ(Of(std::chrono::minutes(153722867)), std::chrono::minutes(153722867));
  EXPECT_EQ(Of(std::chrono::minutes(153722868)), Clock::duration::max());
  // Of converts one millisecond to ticks first, so the multiply by INT64_MAX overflows and clamps
  // rather than wrapping.
  EXPECT_EQ(Of(std::chrono::milliseconds(kMax)), Clock::duration::max());
  EXPECT_EQ(Of(std::chrono::milliseconds(-5)), std::chrono::milliseconds(-5));
}

TEST(SaturateTest, DeadlinePastTheClockIsNever) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(After(now, seconds(5)), now + seconds(5));
  EXPECT_EQ(After(now, Clock::duration::max()), kNever);
  // Adding to kNever only overflows upward, and zero leaves it exactly as it is.
  EXPECT_EQ(After(kNever, nanoseconds(1)), kNever);
  EXPECT_EQ(After(kNever, Clock::duration::zero()), kNever);
  // One second above the minimum, minus two, passes the start and clamps to the clock's first
  // instant.
  EXPECT_EQ(After(Clock::time_point::min() + seconds(1), -seconds(2)), Clock::time_point::min());
  EXPECT_EQ(After(now, -seconds(1)), now - seconds(1));
}

TEST(SaturateTest, CountersClamp) {
  EXPECT_EQ(Add(int64_t{2}, int64_t{3}), 5);
  EXPECT_EQ(Add(kMax, int64_t{1}), kMax);
  EXPECT_EQ(Add(kMax, kMax), kMax);
  EXPECT_EQ(Add(kMin, int64_t{-1}), kMin);
  // Opposite signs never overflow, so INT64_MAX + INT64_MIN is exactly -1.
  EXPECT_EQ(Add(kMax, kMin), -1);

  EXPECT_EQ(Add(uint64_t{100}, int64_t{-1}), 99u);
  EXPECT_EQ(Add(uint64_t{100}, int64_t{-101}), 0u);
  // INT64_MIN's magnitude, 2^63, exceeds 100, so the result floors at 0.
  EXPECT_EQ(Add(uint64_t{100}, kMin), 0u);
  EXPECT_EQ(Add(std::numeric_limits<uint64_t>::max() - 1, int64_t{5}), std::numeric_limits<uint64_t>::max());
  // A large positive delta still fits in uint64_t here, so no clamping happens.
  EXPECT_EQ(Add(uint64_t{1700000000}, kMax), uint64_t{1700000000} + static_cast<uint64_t>(kMax));

  constexpr double kLargest = std::numeric_limits<double>::max();
  EXPECT_DOUBLE_EQ(Add(0.25, 0.5), 0.75);
  EXPECT_EQ(Add(1e308, 1e308), kLargest);
  EXPECT_EQ(Add(0.0, INFINITY), kLargest);
  EXPECT_EQ(Add(-1e308, -1e308), -kLargest);
  // Infinity minus infinity is NaN, which Add turns into 0.
  EXPECT_EQ(Add(INFINITY, -INFINITY), 0.0);
}

TEST(SaturateTest, WholeNumbersOfJson) {
  struct Case {
    double v;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {0, 0},
      {-1, -1},
      {9007199254740992.0, int64_t{1} << 53},
      {9223372036854774784.0, 9223372036854774784},  // the last double below 2^63
      {9223372036854775808.0, kMax},
      {18446744073709551616.0, kMax},
      {1e308, kMax},
      {INFINITY, kMax},
      {-9223372036854775808.0, kMin},
      {-1e308, kMin},
      {1.5, std::nullopt},
      {NAN, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Whole(c.v), c.want) << c.v;
}

TEST(SaturateTest, EpochSecondsClampToTheSystemClock) {
  using std::chrono::system_clock;
  EXPECT_EQ(SinceEpoch(0), system_clock::time_point());
  EXPECT_EQ(SinceEpoch(1700000000).time_since_epoch(), seconds(1700000000));
  EXPECT_EQ(SinceEpoch(std::numeric_limits<uint64_t>::max()), system_clock::time_point::max());
  // 10000000000 seconds exceeds the 9223372036 seconds that nanosecond ticks can hold.
  EXPECT_EQ(SinceEpoch(10000000000), system_clock::time_point::max());  // past 2262 in nanoseconds
}

}  // namespace
}  // namespace cvql::saturate
