// Cell values by column type: the service sends every cell as text (or
// null) and the column's type name says what it holds.
#ifndef CVQL_DRIVER_VALUES_H_
#define CVQL_DRIVER_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/multiprecision/cpp_int.hpp>

#include "driver/timeval.h"
#include "platform/error/error.h"

namespace cvql::driver {

using BigInt = boost::multiprecision::cpp_int;

// A byte string (kept apart from text so that callers can tell them apart).
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// What a row hands out for one cell.
using Value = std::variant<std::monostate, std::string, int64_t, BigInt, double, TimeValue, Bytes, bool>;

// Kind of value a column's type promises (its scan type).
enum class ScanType { kNone, kText, kInt8, kInt16, kInt32, kInt64, kFloat64, kTime, kBytes, kBool };

// Scan type of a column's type name; kNone for a type the table lacks.
ScanType ScanTypeOf(std::string_view type);

// Converts one non-null cell by its column's type name.
Result<Value> ConvertCell(std::string_view type, std::string_view text);

// The readers behind ConvertCell, each error naming the value.
Result<int64_t> ParseInt64(std::string_view text);
Result<BigInt> ParseBigInt(std::string_view text);
Result<double> ParseFloat64(std::string_view text);
Result<std::string> DecodeBase64(std::string_view text);
Result<TimeValue> ParseTimeCell(std::string_view type, std::string_view text);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_VALUES_H_
