// Calendar arithmetic for sql::Time (proleptic Gregorian, any year).
#ifndef CVQL_PLATFORM_SQL_CIVIL_H_
#define CVQL_PLATFORM_SQL_CIVIL_H_

#include <cstdint>

#include "platform/sql/sql.h"

namespace cvql::sql {

// Days since 1970-01-01 of a date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// The wall-clock reading of a time at its own zone offset.
struct CivilTime {
  int64_t year;
  unsigned month, day;
  unsigned hour, minute, second;
};
CivilTime ToCivil(const Time& time);

}  // namespace cvql::sql

#endif  // CVQL_PLATFORM_SQL_CIVIL_H_
