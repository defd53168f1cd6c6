/*
 * Tests the value text rules with fixed tables for doubles, times and each value kind. A broad
 * sweep checks that FindShortDecimal's digits and DoubleText's plain output match to_chars'
 * shortest digits in fixed notation.
 */
#include "client/lib/render/value_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace cvql::render {
namespace {

TEST(ValueText, Doubles) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {1e6, "1e+06"},
      {999999, "999999"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456.7, "123456.7"},
      {1234567.5, "1.2345675e+06"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e-300, "1e-300"},
      {0, "0"},
      {100, "100"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleText(c.value), c.want) << c.want;
}

// Short decimals (scores, prices, halves) are printed without the general
// shortest-digits search: the digits must be the ones that search gives.
TEST(ValueText, ShortDecimalsAgreeWithTheShortestDigits) {
  std::vector<double> values;
  for (int64_t i = -2000; i <= 2000; ++i) {
    // Multiples of these steps give short decimals, binary fractions and values with long
    // expansions such as thirds, on both signs and at zero.
    for (double step : {0.5, 0.25, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-8, 1.0 / 3, 7.0, 1e5, 123.456}) {
      values.push_back(static_cast<double>(i) * step);
    }
  }
  // A fixed seed and a 64-bit linear congruential step with wraparound make the random values the
  // same on every run.
  uint64_t bits = 0x9e3779b97f4a7c15;
  for (int i = 0; i < 20000; ++i) {
    bits = bits * 6364136223846793005 + 1442695040888963407;
    values.push_back(static_cast<double>(bits >> 20) / 1024.0 / 1e4);  // up to ~1.7e9, many digits
    values.push_back(static_cast<double>(bits >> 40) / 100.0);         // cents
  }
  // Edge values: at and just below the 2^50 limit, nearest doubles around 1e6 and 0.0001, 0.1 +
  // 0.2, a half past 1e15, and negative zero.
  values.insert(values.end(), {999999.99999999994, 0.0001, 0.000099999999999999991, 1125899906842623.5,
                               1125899906842624.0, 0.1 + 0.2, 1e15 + 0.5, -0.0});
  for (double v : values) {
    // What to_chars prints in plain notation is the shortest digits.
    char want[400];
    char* end = std::to_chars(want, want + sizeof want, v, std::chars_format::fixed).ptr;
    std::string plain(want, end);
    double a = std::fabs(v);
    // Only magnitudes from 1e-4 up to below 1e6 print in plain notation, so only those are
    // compared with the fixed text.
    if (a >= 1e-4 && a < 1e6 && v != 0) {
      EXPECT_EQ(DoubleText(v), plain) << plain;
    }
    if (auto d = FindShortDecimal(v)) {
      char buf[32];
      EXPECT_EQ(std::string(buf, d->Write(buf)), plain);
      // The plain text must also parse back to the same double, which shows that a found decimal
      // makes a round trip.
      EXPECT_EQ(std::strtod(plain.c_str(), nullptr), v) << plain;
    }
  }
}

TEST(ValueText, Times) {
  struct Case {
    sql::Time time;
    const char* want;
  };
  // The cases cover the epoch, a fraction trimmed to .5, nine-digit nanos with a positive offset,
  // a negative half-hour offset before the epoch, and year 0.
  const Case cases[] = {
      {{0, 0, 0}, "1970-01-01 00:00:00 +0000 UTC"},
      {{1700000000, 500000000, 0}, "2023-11-14 22:13:20.5 +0000 UTC"},
      {{1700000000, 123, 7200}, "2023-11-15 00:13:20.000000123 +0200 +0200"},
      {{-1, 0, -19800}, "1969-12-31 18:29:59 -0530 -0530"},
      // Year 0: 1 January, 12:30.
      {{-62167219200 + 45000, 0, 0}, "0000-01-01 12:30:00 +0000 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeText(c.time), c.want) << c.want;
}

TEST(ValueText, Kinds) {
  EXPECT_EQ(ValueText(sql::Value()), "<null>");
  EXPECT_EQ(ValueText(sql::Value(std::string("a\nb"))), "a\nb");
  EXPECT_EQ(ValueText(sql::Value(int64_t{-42})), "-42");
  EXPECT_EQ(ValueText(sql::Value(sql::BigInt{"123456789012345678901234567890"})),
            "123456789012345678901234567890");
  EXPECT_EQ(ValueText(sql::Value(sql::Bytes{1, 2, 255})), "[1 2 255]");
  // Empty bytes still print their brackets.
  EXPECT_EQ(ValueText(sql::Value(sql::Bytes{})), "[]");
  EXPECT_EQ(ValueText(sql::Value(true)), "true");
  EXPECT_EQ(ValueText(sql::Value(1e6)), "1e+06");
}

}  // namespace
}  // namespace cvql::render
