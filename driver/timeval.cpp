/*
 * Parses the service's date-time and time-of-day texts into a TimeValue and checks each field's
 * range. A Scanner holds the unread rest of the text and builds every error around the whole
 * original value. Its Number, Literal and Peek consume the text left to right, so each reader must
 * call them in exactly the order the format lays the fields out. ReadClock reads the shared
 * "hh:mm:ss[.fraction]" part for both public readers. ParseDateTime turns the local fields into
 * seconds through DaysFromCivil, subtracts the written zone offset and keeps that offset in the
 * result.
 */
#include "driver/timeval.h"

#include <fmt/format.h>

namespace cvql::driver {
namespace {

// Gregorian rule: 1900 is not a leap year, while 2000 and year 0 are.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysIn(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // kDays is indexed by month - 1, so month must already lie in 1..12; ParseDateTime checks this
  // before calling.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Walks the text; every failure names the whole value.
class Scanner {
 public:
  explicit Scanner(std::string_view value) : value_(value), rest_(value) {}

  Status Fail(std::string_view what) const {
    return Unexpected(Errorf("parsing time \"{}\": {}", value_, what));
  }

  // Exactly `min`..`max` digits.
  Result<int> Number(int min, int max, std::string_view what) {
    // Reads greedily up to `max` digits and stops at the first non-digit; with fewer than `min`
    // digits it fails without consuming anything, so reading "7:04" as (1, 2) gives 7 and leaves
    // ":04".
    int n = 0, value = 0;
    while (n < max && n < static_cast<int>(rest_.size()) && rest_[n] >= '0' && rest_[n] <= '9') {
      value = value * 10 + (rest_[n] - '0');
      ++n;
    }
    if (n < min) return Unexpected(Fail(fmt::format("cannot parse {}", what)).error());
    rest_.remove_prefix(n);
    return value;
  }

  Status Literal(char c) {
    if (rest_.empty() || rest_.front() != c) {
      return Fail(fmt::format("expected \"{}\" at \"{}\"", c, rest_));
    }
    rest_.remove_prefix(1);
    return {};
  }

  bool Peek(char c) const { return !rest_.empty() && rest_.front() == c; }
  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view value_;
  std::string_view rest_;
};

struct Clock {
  int hour = 0, minute = 0, second = 0, nanos = 0;
};

Result<Clock> ReadClock(Scanner& s, bool fraction) {
  Clock c;
  CVQL_ASSIGN_OR_RETURN(c.hour, s.Number(1, 2, "hour"));
  CVQL_RETURN_IF_ERROR(s.Literal(':'));
  CVQL_ASSIGN_OR_RETURN(c.minute, s.Number(2, 2, "minute"));
  CVQL_RETURN_IF_ERROR(s.Literal(':'));
  CVQL_ASSIGN_OR_RETURN(c.second, s.Number(2, 2, "second"));
  // Ranges are checked only after all three fields are read, so a malformed minute or second
  // reports a syntax error before any out-of-range hour.
  if (c.hour > 23) return Unexpected(s.Fail("hour out of range").error());
  if (c.minute > 59) return Unexpected(s.Fail("minute out of range").error());
  if (c.second > 59) return Unexpected(s.Fail("second out of range").error());
  if (fraction) {
    CVQL_RETURN_IF_ERROR(s.Literal('.'));
    std::string_view before = s.Rest();
    CVQL_ASSIGN_OR_RETURN(int digits_value, s.Number(1, 9, "fractional second"));
    // The digit count comes from how far the rest shrank, because the value itself loses leading
    // zeros: ".05" gives 5 over 2 digits, scaled by 10^7 to 50,000,000 ns. A tenth digit stays
    // unread, and the caller then fails on it.
    int digits = static_cast<int>(before.size() - s.Rest().size());
    c.nanos = digits_value;
    for (int i = digits; i < 9; ++i) c.nanos *= 10;
  }
  return c;
}

}  // namespace

Result<TimeValue> ParseDateTime(std::string_view value, bool fraction, bool zone) {
  Scanner s(value);
  CVQL_ASSIGN_OR_RETURN(int year, s.Number(4, 4, "year"));
  CVQL_RETURN_IF_ERROR(s.Literal('-'));
  CVQL_ASSIGN_OR_RETURN(int month, s.Number(2, 2, "month"));
  CVQL_RETURN_IF_ERROR(s.Literal('-'));
  CVQL_ASSIGN_OR_RETURN(int day, s.Number(2, 2, "day"));
  // Month is checked before DaysIn, which indexes its table by month.
  if (month < 1 || month > 12) return Unexpected(s.Fail("month out of range").error());
  if (day < 1 || static_cast<unsigned>(day) > DaysIn(year, month)) {
    return Unexpected(s.Fail("day out of range").error());
  }
  CVQL_RETURN_IF_ERROR(s.Literal(' '));
  CVQL_ASSIGN_OR_RETURN(Clock c, ReadClock(s, fraction));
  TimeValue t;
  if (zone) {
    if (s.Peek('Z')) {
      CVQL_RETURN_IF_ERROR(s.Literal('Z'));
    } else {
      // The offset has no colon between hours and minutes; a zone other than "Z" must start with
      // an explicit "+" or "-".
      int sign = s.Peek('-') ? -1 : 1;
      if (!s.Peek('-') && !s.Peek('+')) return Unexpected(s.Fail("cannot parse zone").error());
      CVQL_RETURN_IF_ERROR(s.Literal(sign < 0 ? '-' : '+'));
      CVQL_ASSIGN_OR_RETURN(int hh, s.Number(2, 2, "zone hour"));
      CVQL_ASSIGN_OR_RETURN(int mm, s.Number(2, 2, "zone minute"));
      if (hh > 24 || mm > 59) return Unexpected(s.Fail("zone offset out of range").error());
      // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds; "-0800" gives -28800.
      t.offset_seconds = sign * (hh * 3600 + mm * 60);
    }
  }
  // Trailing text is refused, and this includes a zone when `zone` is false.
  if (!s.AtEnd()) return Unexpected(s.Fail(fmt::format("extra text \"{}\"", s.Rest())).error());
  int64_t local = DaysFromCivil(year, month, day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  // Subtracting the offset turns local time into UTC: "1970-01-01 01:00:00+0100" has local 3600
  // and offset 3600, so seconds is 0.
  t.seconds = local - t.offset_seconds;
  t.nanos = c.nanos;
  return t;
}

Result<TimeValue> ParseTimeOfDay(std::string_view value, bool fraction) {
  Scanner s(value);
  CVQL_ASSIGN_OR_RETURN(Clock c, ReadClock(s, fraction));
  if (!s.AtEnd()) return Unexpected(s.Fail(fmt::format("extra text \"{}\"", s.Rest())).error());
  TimeValue t;
  // With no date, the time is anchored to 1 January of year 0 and offset_seconds stays 0, so the
  // clock reads as UTC.
  t.seconds = DaysFromCivil(0, 1, 1) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  t.nanos = c.nanos;
  return t;
}

}  // namespace cvql::driver
