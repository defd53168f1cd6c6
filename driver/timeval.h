// A point in time as the service sends it: seconds since 1970-01-01 00:00 UTC,
// nanoseconds, and the zone offset the text carried. Covers year 0, which a
// nanosecond count cannot.
#ifndef CVQL_DRIVER_TIMEVAL_H_
#define CVQL_DRIVER_TIMEVAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::driver {

struct TimeValue {
  int64_t unix_seconds = 0;   // of the instant, UTC
  int32_t nanos = 0;          // 0..999999999
  int32_t offset_seconds = 0; // east of UTC, as written in the text
  bool utc = true;            // written as "Z" or without zone

  // "2006-01-02 15:04:05.999999999 -0700 MST" with trailing fraction zeros
  // dropped; the zone name is "UTC" or, for a numeric offset, the offset again.
  std::string String() const;

  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// Readers of the service's time texts; each error names the value.
// "2006-01-02 15:04:05[.fraction]" followed by "Z" or "+hhmm"/"-hhmm" when
// `zone` is set (the zone is then required).
Result<TimeValue> ParseDateTime(std::string_view value, bool fraction, bool zone);
// "15:04:05[.fraction]" on 1 January of year 0, UTC.
Result<TimeValue> ParseTimeOfDay(std::string_view value, bool fraction);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_TIMEVAL_H_
