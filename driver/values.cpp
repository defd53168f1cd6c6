/*
 * Converts the service's text cells into driver values according to the column's type name.
 * ConversionOf maps a type name to a CellConversion, and ConvertCell, ConvertCellAs and
 * ConvertCellText dispatch on it to the integer, big-integer, float, time, base64 or boolean
 * reader. Big integers go through SplitDecimal, which yields exact decimal digits, and are then
 * rounded to a 64-bit binary mantissa and cut toward zero; short plain integers skip that
 * arithmetic. ScanTypeOf gives the sql::Kind reported for a column type. PlainDecimal and
 * IsPlainInteger test whether a cell's text is already in a plain numeric form.
 */
#include "driver/values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/strings/escape.h"
#include "platform/strings/strings.h"

namespace cvql::driver {
namespace {

// A big integer cell may hold this many integer digits at most: beyond it an
// exponent would ask for gigabytes.
constexpr int64_t kMaxIntegerDigits = 4096;
// Significant digits kept exactly; longer mantissas are refused.
constexpr size_t kMaxMantissaDigits = 8192;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Decimal number split into sign, significant digits and a power of ten.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int64_t exp10 = 0;   // value = digits * 10^exp10
};

// Accepts an optional sign, digits with an optional "." and fraction (at least one digit overall),
// and an optional exponent that needs digits; anything else, such as spaces, gives nullopt.
// "-12.50e3" becomes negative, digits "1250", exp10 = 3 - 2 = 1, which is -12500.
std::optional<Decimal> SplitDecimal(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  size_t int_digits = 0, frac_digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++int_digits) d.digits.push_back(s[i]);
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++frac_digits) d.digits.push_back(s[i]);
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t start = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Saturate: anything this large is refused or rounds to zero anyway.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == start) return std::nullopt;
    if (neg) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  size_t lead = d.digits.find_first_not_of('0');
  // Removing leading zeros does not change the value, because exp10 depends only on the fraction's
  // length: "0.05" becomes digits "5" with exp10 -2.
  d.digits = lead == std::string::npos ? std::string() : d.digits.substr(lead);
  d.exp10 = exponent - static_cast<int64_t>(frac_digits);
  return d;
}

// Callers pass only non-negative n, bounded by the digit limits checked in ParseBigInt.
BigInt Pow10(int64_t n) { return boost::multiprecision::pow(BigInt(10), static_cast<unsigned>(n)); }

// num/den rounded to a 64-bit binary mantissa (nearest, ties to even), then
// cut toward zero. num, den > 0.
BigInt RoundToMantissaAndTruncate(const BigInt& num, const BigInt& den) {
  using boost::multiprecision::msb;
  // e starts from the bit-length difference so that num / (den * 2^e) has about 64 bits; the loop
  // then moves e by one until the quotient lies in [2^63, 2^64).
  int64_t e = static_cast<int64_t>(msb(num)) - static_cast<int64_t>(msb(den)) - 63;
  const BigInt lower = BigInt(1) << 63;
  const BigInt upper = BigInt(1) << 64;
  BigInt q, r, divisor;
  for (;;) {
    BigInt n = num, d = den;
    if (e < 0) {
      n <<= static_cast<unsigned>(-e);
    } else {
      d <<= static_cast<unsigned>(e);
    }
    divide_qr(n, d, q, r);
    divisor = d;
    if (q >= upper) {
      ++e;
    } else if (q < lower) {
      --e;
    } else {
      break;
    }
  }
  BigInt twice = r * 2;
  // Rounds half to even. For 2^64 + 1 over 1, e is 1, q is 2^63 and r is 1; twice equals the
  // divisor, q is even, so q stays and the result is 2^64.
  if (twice > divisor || (twice == divisor && bit_test(q, 0))) ++q;
  if (e >= 0) return q << static_cast<unsigned>(e);
  // Shifting right drops the fractional bits, which cuts toward zero because the value is
  // positive: 25 / 10 gives q = 5 * 2^61 with e = -62, and the shift gives 2.
  return q >> static_cast<unsigned>(-e);
}

// A cell may be megabytes long: a message shows its first bytes (never half
// a UTF-8 sequence), quoted with its control characters escaped, and its
// length.
constexpr size_t kShownCellBytes = 64;

std::string NamedCell(std::string_view text) {
  if (text.size() <= kShownCellBytes) return strings::Quote(text);
  size_t cut = kShownCellBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} bytes)", strings::Quote(text.substr(0, cut)), text.size());
}

// Built in place: a temporary string inside the variant trips a false
// -Wfree-nonheap-object of this compiler.
Value TextValue(std::string_view text) {
  Value v;
  v.emplace<std::string>(text);
  return v;
}

}  // namespace

std::optional<sql::Kind> ScanTypeOf(std::string_view type) {
  // Prefix checks come first, so parameterised names such as "VARCHAR(10)" or "DECIMAL(10, 2)"
  // match; other names must equal a table entry, and an unknown type gives nullopt.
  if (StartsWith(type, "VARCHAR")) return sql::Kind::kString;
  if (StartsWith(type, "DECIMAL")) return sql::Kind::kDouble;
  if (StartsWith(type, "TIMESTAMP") || StartsWith(type, "TIME")) return sql::Kind::kTime;
  if (StartsWith(type, "ARRAY") || StartsWith(type, "STRUCT") || StartsWith(type, "MAP")) {
    return sql::Kind::kString;
  }
  struct Entry {
    std::string_view name;
    sql::Kind kind;
  };
  static constexpr Entry kTable[] = {
      {"VARCHAR", sql::Kind::kString},  {"TINYINT", sql::Kind::kInt8},   {"SMALLINT", sql::Kind::kInt16},
      {"INTEGER", sql::Kind::kInt32},   {"BIGINT", sql::Kind::kInt64},   {"FLOAT", sql::Kind::kDouble},
      {"DOUBLE", sql::Kind::kDouble},   {"DECIMAL", sql::Kind::kDouble}, {"TIMESTAMP", sql::Kind::kTime},
      {"DATE", sql::Kind::kTime},       {"TIME", sql::Kind::kTime},      {"TIMESTAMP_LTZ", sql::Kind::kTime},
      {"VARBINARY", sql::Kind::kBytes}, {"BYTES", sql::Kind::kBytes},    {"ARRAY", sql::Kind::kString},
      {"MAP", sql::Kind::kString},      {"STRUCT", sql::Kind::kString},  {"BOOLEAN", sql::Kind::kBool},
  };
  for (const auto& e : kTable) {
    if (e.name == type) return e.kind;
  }
  return std::nullopt;
}

Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Accepts one optional "+" or "-"; a bare sign or an empty text is invalid syntax.
  if (digits.empty()) return Unexpected(Errorf("strconv.ParseInt: parsing \"{}\": invalid syntax", text));
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return Unexpected(Errorf("strconv.ParseInt: parsing \"{}\": invalid syntax", text));
    }
    // The flag is set only when multiplying by 10 could pass 2^64 - 1. Past that point the value
    // already exceeds 2^63, so the range error that follows is correct.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // Negative values may reach 2^63, so "-9223372036854775808" fits; 0 - magnitude wraps in
  // unsigned arithmetic before the cast.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) {
    return Unexpected(Errorf("strconv.ParseInt: parsing \"{}\": value out of range", text));
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

Result<BigInt> ParseBigInt(std::string_view text) {
  auto d = SplitDecimal(text);
  if (!d) return Unexpected(Errorf("invalid BIGINT value \"{}\"", text));
  if (d->digits.empty()) return BigInt(0);
  // n + exp10 is the number of integer digits: "1.5e3" has n 2 and exp10 2, so 4 digits, which is
  // 1500.
  const auto n = static_cast<int64_t>(d->digits.size());
  if (n + d->exp10 > kMaxIntegerDigits) {
    return Unexpected(Errorf("invalid BIGINT value \"{}\": more than {} digits", text, kMaxIntegerDigits));
  }
  // Below 0.1 in magnitude the value cuts to zero whatever its digits.
  if (n + d->exp10 < 0) return BigInt(0);
  if (d->digits.size() > kMaxMantissaDigits) {
    return Unexpected(
        Errorf("invalid BIGINT value \"{}\": more than {} significant digits", text, kMaxMantissaDigits));
  }
  BigInt num(d->digits);
  BigInt den(1);
  if (d->exp10 >= 0) {
    num *= Pow10(d->exp10);
  } else {
    den = Pow10(-d->exp10);
  }
  // Values wider than 64 significant bits come back with their low bits rounded away, not exact.
  BigInt out = RoundToMantissaAndTruncate(num, den);
  // The sign is applied after truncating, so negative values are also cut toward zero.
  return d->negative ? BigInt(-out) : out;
}

Result<double> ParseFloat64(std::string_view text) {
  std::string_view s = text;
  // One optional sign, "+" or "-"; from_chars itself takes only "-".
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto syntax = [&] {
    return Unexpected(Errorf("strconv.ParseFloat: parsing \"{}\": invalid syntax", text));
  };
  // A second sign after the first, as in "+-1", is refused.
  if (s.empty() || s[0] == '+' || s[0] == '-') return syntax();
  if (s[0] == 'i' || s[0] == 'I' || s[0] == 'n' || s[0] == 'N') {
    std::string lower = strings::AsciiLower(s);
    if (lower == "inf" || lower == "infinity") {
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // The sign of "nan" is dropped.
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  }
  // Only plain decimal forms; no hex, no "nan(...)".
  for (char c : s) {
    // This also refuses whitespace, hexadecimal forms and "nan(...)", none of which the decimal
    // from_chars call below should see.
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return syntax();
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return syntax();
  }
  if (ec == std::errc::result_out_of_range) {
    auto d = SplitDecimal(s);
    // A value with at least one integer digit (n + exp10 > 0) overflowed: "1e400" is a range
    // error, while "1e-400" reads as 0, or -0 with a leading "-".
    bool overflow = d && !d->digits.empty() && static_cast<int64_t>(d->digits.size()) + d->exp10 > 0;
    if (overflow) return Unexpected(Errorf("strconv.ParseFloat: parsing \"{}\": value out of range", text));
    v = 0;  // underflow reads as zero
  }
  return negative ? -v : v;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // Standard alphabet. "-" and "_" map to -1 and are refused.
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto illegal = [&](size_t at) {
    return Unexpected(Errorf("parsing base64 {}: illegal base64 data at input byte {}", NamedCell(text), at));
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  size_t have = 0;
  size_t padding = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;  // line breaks are skipped, as usual for this alphabet
    if (padding > 0) {
      if (c != '=') return illegal(i);
      ++padding;
      ++have;
    } else if (c == '=') {
      // Padding may start only after at least two data characters of a quad: "xx==" yields one
      // byte and "xxx=" two, while "x===" is refused at the first "=".
      if (have < 2) return illegal(i);
      padding = 1;
      ++have;
    } else {
      int v = value_of(c);
      if (v < 0) return illegal(i);
      quad[have++] = static_cast<uint32_t>(v);
    }
    if (have == 4) {
      size_t data = 4 - padding;
      uint32_t bits = 0;
      // Each character carries 6 bits, placed from the top of a 24-bit group; padded positions
      // stay zero and are not emitted.
      for (size_t k = 0; k < data; ++k) bits |= quad[k] << (18 - 6 * k);
      out.push_back(static_cast<char>(bits >> 16 & 0xFF));
      if (data > 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      if (data > 3) out.push_back(static_cast<char>(bits & 0xFF));
      have = 0;
      if (padding > 0) {
        // Only line breaks may follow the padding.
        for (++i; i < text.size(); ++i) {
          if (text[i] != '\r' && text[i] != '\n') return illegal(i);
        }
        return out;
      }
    }
  }
  // An unfinished quad is refused, so input without padding whose length is not a multiple of four
  // fails at its end; reported offsets count skipped line breaks too.
  if (have != 0) return illegal(text.size());
  return out;
}

Result<TimeValue> ParseTimeCell(std::string_view type, std::string_view value) {
  auto pieces = [](std::string_view v) {
    // Counts the space-separated pieces; a timestamp needs exactly one space, between its date and
    // its clock.
    size_t n = 1;
    for (char c : v) n += c == ' ';
    return n;
  };
  auto has_any = [](std::string_view v, std::string_view chars) {
    return v.find_first_of(chars) != std::string_view::npos;
  };
  auto ends_with = [](std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
  };
  // This test must come first, because "TIMESTAMP(3) WITH LOCAL TIME ZONE" also starts with
  // "TIMESTAMP(" and would otherwise be read without a zone.
  if (ends_with(type, "WITH LOCAL TIME ZONE") || StartsWith(type, "TIMESTAMP_LTZ")) {
    if (pieces(value) != 2) return Unexpected(Errorf("invalid timestamp_ltz {}", value));
    std::string_view clock = value.substr(value.find(' ') + 1);
    // Zone characters are searched only in the clock part, because the date's own "-" would
    // otherwise look like an offset; a "." marks a fraction.
    return ParseDateTime(value, has_any(clock, "."), has_any(clock, "Z+-"));
  }
  if (type == "TIMESTAMP" || StartsWith(type, "TIMESTAMP(")) {
    if (pieces(value) != 2) return Unexpected(Errorf("invalid timestamp {}", value));
    std::string_view clock = value.substr(value.find(' ') + 1);
    if (has_any(clock, "Z+-")) {
      return Unexpected(
          Error("timestamp cannot be parsed with timezone. timestamp_ltz must be used instead"));
    }
    return ParseDateTime(value, has_any(clock, "."), false);
  }
  if (type == "TIME" || StartsWith(type, "TIME(")) {
    if (has_any(value, "Z+-")) return Unexpected(Error("time cannot be parsed with timezone"));
    return ParseTimeOfDay(value, has_any(value, "."));
  }
  return Unexpected(Errorf("unsupported column type {}", type));
}

CellConversion ConversionOf(std::string_view type) {
  // DATE stays text, so ParseTimeCell never receives it through ConvertCell; any unknown type is
  // also kept as text.
  if (StartsWith(type, "VARCHAR") || type == "DATE" || StartsWith(type, "ARRAY") || StartsWith(type, "MAP") ||
      StartsWith(type, "STRUCT")) {
    return CellConversion::kText;
  }
  if (type == "TINYINT" || type == "SMALLINT" || type == "INTEGER") return CellConversion::kInt64;
  if (type == "BIGINT") return CellConversion::kBigInt;
  if (type == "FLOAT" || type == "DOUBLE" || StartsWith(type, "DECIMAL")) return CellConversion::kFloat64;
  // Covers TIME, TIMESTAMP, TIMESTAMP_LTZ and their parameterised forms.
  if (StartsWith(type, "TIME")) return CellConversion::kTime;
  if (type == "VARBINARY" || type == "BYTES") return CellConversion::kBytes;
  if (type == "BOOLEAN") return CellConversion::kBool;
  return CellConversion::kText;
}

namespace {

// A plain integer below 2^64 in magnitude survives the 64-bit mantissa
// exactly: only its sign and leading zeros need tidying.
std::optional<std::string> PlainBigInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Up to 19 digits stay below 10^19, which is less than 2^64, so the text needs no rounding; "+"
  // is dropped and "-0" or "000" become "0".
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string_view::npos) return std::string("0");
  digits.remove_prefix(lead);
  std::string out;
  out.reserve(digits.size() + 1);
  if (negative) out.push_back('-');
  out.append(digits);
  return out;
}

}  // namespace

Result<Value> ConvertCellText(CellConversion how, std::string_view type, std::string_view text) {
  switch (how) {
    case CellConversion::kText: return TextValue(text);
    case CellConversion::kInt64: {
      CVQL_ASSIGN_OR_RETURN(int64_t v, ParseInt64(text));
      return Value(v);
    }
    case CellConversion::kBigInt: {
      // The fast path avoids big-number arithmetic for ordinary values, and both paths produce a
      // canonical decimal string.
      if (auto plain = PlainBigInt(text)) return Value(sql::BigInt{std::move(*plain)});
      CVQL_ASSIGN_OR_RETURN(BigInt v, ParseBigInt(text));
      return Value(sql::BigInt{v.str()});
    }
    case CellConversion::kFloat64: {
      CVQL_ASSIGN_OR_RETURN(double v, ParseFloat64(text));
      return Value(v);
    }
    case CellConversion::kTime: {
      CVQL_ASSIGN_OR_RETURN(TimeValue v, ParseTimeCell(type, text));
      return Value(v);
    }
    case CellConversion::kBytes: {
      CVQL_ASSIGN_OR_RETURN(std::string v, DecodeBase64(text));
      return Value(sql::Bytes(v.begin(), v.end()));
    }
    // Any text other than "true" in any letter case reads as false, including empty or malformed
    // text.
    case CellConversion::kBool: return Value(strings::AsciiLower(text) == "true");
  }
  return TextValue(text);
}

Result<Value> ConvertCellAs(CellConversion how, std::string_view type, std::string&& text) {
  if (how == CellConversion::kText) {
    Value v;
    // Text cells take over the caller's string, while the other conversions parse from a view of
    // it.
    v.emplace<std::string>(std::move(text));
    return v;
  }
  return ConvertCellText(how, type, text);
}

std::optional<std::string_view> PlainDecimal(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Accepts an optional "-", 1 to 6 integer digits with no leading zero except a lone "0", and an
  // optional "." followed by at least one digit; "1.", "1e5" and "+1" give nullopt.
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t i = start;
  while (i < text.size() && digit(text[i])) ++i;
  size_t int_digits = i - start;
  // No leading zeros, and below 10^6.
  if (int_digits == 0 || int_digits > 6) return std::nullopt;
  bool zero_int = text[start] == '0';
  if (zero_int && int_digits > 1) return std::nullopt;
  size_t end = i;  // of the form kept: fraction zeros at the end are dropped
  size_t frac_start = i + 1;
  if (i < text.size()) {
    if (text[i] != '.' || frac_start == text.size()) return std::nullopt;
    for (size_t k = frac_start; k < text.size(); ++k) {
      if (!digit(text[k])) return std::nullopt;
      // `end` moves only past non-zero fraction digits, so trailing zeros are dropped and an
      // all-zero fraction drops the point too: "12.000" is kept as "12".
      if (text[k] != '0') end = k + 1;
    }
  }
  // Counts digits in the kept form without the point: "-120.500" keeps "-120.5", which has 4
  // significant digits.
  size_t significant = end - start - (end > frac_start ? 1 : 0);
  if (zero_int) {
    if (end <= frac_start) return std::nullopt;  // zero
    size_t first = frac_start;
    while (text[first] == '0') ++first;
    // Zero itself is refused, and so are magnitudes below 0.0001: "0.000123" passes with 3
    // significant digits, but "0.0000123" does not.
    if (first - frac_start > 3) return std::nullopt;  // below 0.0001
    significant = end - first;
  }
  if (significant > 15) return std::nullopt;
  return text.substr(0, end);
}

bool IsPlainInteger(CellConversion how, std::string_view text) {
  if (how != CellConversion::kInt64 && how != CellConversion::kBigInt) return false;
  std::string_view digits = text;
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 19) return false;
  // Leading zeros, "-0" and "+" are refused, so only canonical integer text passes.
  if (digits[0] == '0') return digits.size() == 1 && !negative;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // Nineteen-digit strings of equal length compare in numeric order; a BIGINT column takes any of
  // them.
  if (digits.size() < 19 || how == CellConversion::kBigInt) return true;
  // Nineteen digits: within 64 bits only up to 2^63 - 1, or 2^63 below zero.
  return digits <=
         (negative ? std::string_view("9223372036854775808") : std::string_view("9223372036854775807"));
}

Result<Value> ConvertCell(std::string_view type, std::string_view text) {
  CellConversion how = ConversionOf(type);
  // Text cells are built straight from the view, without the extra string that ConvertCellAs would
  // take.
  if (how == CellConversion::kText) return TextValue(text);
  return ConvertCellAs(how, type, std::string(text));
}

}  // namespace cvql::driver
