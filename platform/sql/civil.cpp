/*
 * Converts between calendar dates and day counts from 1970-01-01 in the proleptic Gregorian
 * calendar. The year is treated as starting in March, so a leap day falls last. Dates are split
 * into 400-year eras of 146097 days, with floor division for negative values.
 */
#include "platform/sql/civil.h"

namespace cvql::sql {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year. For example, 1970-01-01
  // becomes y = 1969 and doy = 306.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: era 4, yoe 369, doe 135080. Then 4*146097 + 135080 = 719468, and minus 719468
  // gives 0.
  return era * 146097 + doe - 719468;
}

CivilTime ToCivil(const Time& t) {
  int64_t local = t.seconds + t.offset_seconds;
  // Floor division: local = -1 gives z = -1 and secs = 86399, which is 23:59:59 on 1969-12-31.
  int64_t z = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  auto secs = static_cast<unsigned>(local - z * 86400);
  // Shifts the day count so day 0 is 0000-03-01, the start of the March-based era.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilTime c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = secs / 3600;
  c.minute = secs / 60 % 60;
  c.second = secs % 60;
  return c;
}

}  // namespace cvql::sql
