// Readers of the service's time texts. Year 0 is in range.
#ifndef CVQL_DRIVER_TIMEVAL_H_
#define CVQL_DRIVER_TIMEVAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/sql/civil.h"
#include "platform/sql/sql.h"

namespace cvql::driver {

// Seconds since 1970 UTC, nanoseconds and the offset written in the text.
using TimeValue = sql::Time;

using sql::DaysFromCivil;

// Readers of the service's time texts; each error names the value.
// "2006-01-02 15:04:05[.fraction]" followed by "Z" or "+hhmm"/"-hhmm" when
// `zone` is set (the zone is then required).
Result<TimeValue> ParseDateTime(std::string_view value, bool fraction, bool zone);
// "15:04:05[.fraction]" on 1 January of year 0, UTC.
Result<TimeValue> ParseTimeOfDay(std::string_view value, bool fraction);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_TIMEVAL_H_
