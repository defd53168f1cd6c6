// The text of a result value in tables and grids.
#ifndef CVQL_CLIENT_LIB_RENDER_VALUE_TEXT_H_
#define CVQL_CLIENT_LIB_RENDER_VALUE_TEXT_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sql/sql.h"

namespace cvql::render {

// NULL as "<null>"; doubles shortest, in exponent form (1e+06) when the
// decimal exponent is below -4 or at least 6; bytes as "[1 2 3]"; times as
// "2006-01-02 15:04:05.5 +0000 UTC".
std::string ValueText(const sql::Value& value);
// The same, appended to `out` without a string of its own.
void AppendValueText(std::string& out, const sql::Value& value);

// Shortest text that reads back as the same double, with the exponent rule
// above ("1e+06", "0.0001", "1e-05", "+Inf", "NaN").
std::string DoubleText(double value);
void AppendDoubleText(std::string& out, double value);

// A double that is exactly the nearest double to a short decimal: its
// digits as an integer and how many of them follow the point. Found
// without the general shortest-digits search, which costs far more.
struct ShortDecimal {
  bool negative = false;
  uint64_t digits = 0;  // no trailing zero after the point
  int fraction_digits = 0;

  // Decimal exponent of the first digit, as in the exponent form.
  int Exponent() const;
  // The decimal in plain notation ("-12.05", "0.001", "500"); `p` has
  // room for 32 bytes. Gives the end.
  char* Write(char* p) const;
};
// The fewest fraction digits (at most 8, all digits below 2^50) that read
// back as `value`; none for zero, NaN, infinities and every other value.
// These are the shortest digits that read back: a caller prints them the
// way it would print the general search's digits.
std::optional<ShortDecimal> FindShortDecimal(double value);

// "2006-01-02 15:04:05.123 -0700 -0700"; the zone shows as UTC at offset 0.
std::string TimeText(const sql::Time& time);
void AppendTimeText(std::string& out, const sql::Time& time);

inline void AppendInteger(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(end - buf));
}

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_VALUE_TEXT_H_
