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
#include "platform/sql/sql.h"

namespace cvql::driver {

using BigInt = boost::multiprecision::cpp_int;

// What a row hands out for one cell.
using Value = sql::Value;

// Scan type of a column's type name; none for a type the table lacks.
std::optional<sql::Kind> ScanTypeOf(std::string_view type);

// How the cells of a column convert, decided once per column from its type
// name by the conversion table.
enum class CellConversion { kText, kInt64, kBigInt, kFloat64, kTime, kBytes, kBool };
CellConversion ConversionOf(std::string_view type);

// Converts one non-null cell by its column's type name.
Result<Value> ConvertCell(std::string_view type, std::string_view text);
// The same with the column's conversion already looked up; a text cell is
// moved, not copied.
Result<Value> ConvertCellAs(CellConversion how, std::string_view type, std::string&& text);

// The same from a text that is not kept (a view into a page).
Result<Value> ConvertCellText(CellConversion how, std::string_view type, std::string_view text);
// Whether an integer cell's text (kInt64 or kBigInt) is already the decimal
// form of the value it converts to, so that it can be printed as it came:
// an optional "-", digits without leading zeros, not "-0", and within the
// conversion's range (64 bits; below 10^19 in magnitude for kBigInt).
bool IsPlainInteger(CellConversion how, std::string_view text);

// For a kFloat64 cell: the shortest decimal that reads back as the double
// the text converts to, in plain notation, when the text shows it and the
// value is not zero and at least 0.0001 and below 1,000,000 in magnitude
// (see sql::CellView). The text may end in fraction zeros ("2.50" gives
// "2.5", "3.0" gives "3"). Fifteen significant digits at most: each such
// decimal is the shortest form of its nearest double.
std::optional<std::string_view> PlainDecimal(std::string_view text);

// The readers behind ConvertCell, each error naming the value.
Result<int64_t> ParseInt64(std::string_view text);
Result<BigInt> ParseBigInt(std::string_view text);
Result<double> ParseFloat64(std::string_view text);
Result<std::string> DecodeBase64(std::string_view text);
Result<TimeValue> ParseTimeCell(std::string_view type, std::string_view text);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_VALUES_H_
