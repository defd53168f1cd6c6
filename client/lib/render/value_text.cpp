/*
 * Turns result values into display text, dispatching on the variant in AppendValueText. A double
 * first goes through FindShortDecimal, a cheap search for a decimal of at most eight fraction
 * digits that reads back exactly. Otherwise to_chars' scientific output is reshaped into plain or
 * exponent form by the same exponent rule. A time is printed from its civil breakdown with a
 * trimmed fraction, then its offset twice, or UTC in place of the second. Each string-returning
 * form wraps its Append form.
 */
#include "client/lib/render/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "platform/sql/civil.h"

namespace cvql::render {

std::optional<ShortDecimal> FindShortDecimal(double value) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // Below 2^50 the decimals of one length lie more than four doubles
  // apart: at most one of them reads back as the value, and rounding the
  // scaled value finds it.
  constexpr double kLimit = 1125899906842624.0;
  // NaN fails the comparison and is rejected along with the infinities; zero is left to
  // AppendDoubleText, which prints its sign.
  if (!(std::fabs(value) < kLimit) || value == 0) return std::nullopt;
  for (int k = 0; k < static_cast<int>(std::size(kPow10)); ++k) {
    double scaled = value * kPow10[k];
    if (!(std::fabs(scaled) < kLimit)) return std::nullopt;
    // Rounded to nearest, ties to even, in integers (exact below 2^50):
    // nearbyint would be the one call into libm, a library to load at
    // every start for it.
    auto whole = static_cast<int64_t>(scaled);
    double rest = std::fabs(scaled - static_cast<double>(whole));
    // Example: scaled 2.5 truncates to 2 with rest 0.5, and 2 is even, so it stays. Scaled -3.5
    // truncates to -3, which is odd, so it becomes -4.
    if (rest > 0.5 || (rest == 0.5 && whole % 2 != 0)) whole += scaled < 0 ? -1 : 1;
    auto m = static_cast<double>(whole);
    // Both operands are exact, so the quotient is the double nearest to
    // the decimal: what reading its text gives.
    if (m / kPow10[k] != value) continue;
    ShortDecimal d;
    d.negative = m < 0;
    d.digits = static_cast<uint64_t>(std::fabs(m));
    d.fraction_digits = k;
    return d;
  }
  return std::nullopt;
}

namespace {

int DigitCount(uint64_t v) {
  int n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

}  // namespace

// Example: digits 1205 with fraction_digits 2 (12.05) give 4 - 1 - 2 = 1.
int ShortDecimal::Exponent() const { return DigitCount(digits) - 1 - fraction_digits; }

char* ShortDecimal::Write(char* p) const {
  char text[24];
  auto n = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
  if (negative) *p++ = '-';
  // Every digit lies after the point: digits 1 with fraction_digits 3 pad 3 - 1 = 2 zeros and
  // write 0.001.
  if (n <= fraction_digits) {
    *p++ = '0';
    *p++ = '.';
    for (int k = n; k < fraction_digits; ++k) *p++ = '0';
    for (int k = 0; k < n; ++k) *p++ = text[k];
    return p;
  }
  int whole = n - fraction_digits;
  for (int k = 0; k < whole; ++k) *p++ = text[k];
  if (fraction_digits > 0) {
    *p++ = '.';
    for (int k = whole; k < n; ++k) *p++ = text[k];
  }
  return p;
}

void AppendDoubleText(std::string& out, double value) {
  if (auto d = FindShortDecimal(value)) {
    // Exponents from -4 to 5 print in plain notation from the short decimal. Other exponents, and
    // values it finds nothing for, take the general path below.
    if (int e = d->Exponent(); e >= -4 && e < 6) {
      char buf[32];
      out.append(buf, static_cast<size_t>(d->Write(buf) - buf));
      return;
    }
  }
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde-xx".
  char sci[40];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* e = sci;
  while (*e != 'e') ++e;
  int exponent = 0;
  // The exponent text may begin with '+', which from_chars does not accept, so that character is
  // skipped; a '-' is parsed with the number.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  char digits[24] = {};
  size_t n = 0;
  for (const char* p = sci; p < e; ++p) {
    // Only the digits are kept, with sign and point dropped: -1.2345675 gives 12345675.
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  }
  char buf[64];
  char* p = buf;
  if (sci[0] == '-') *p++ = '-';
  auto copy = [&p](const char* from, size_t count) {
    for (size_t k = 0; k < count; ++k) *p++ = from[k];
  };
  if (exponent < -4 || exponent >= 6) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      copy(digits + 1, n - 1);
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    int a = std::abs(exponent);
    // Exponents pad to two digits (1e+06, 1e-05), while 1e+21 and 1e-300 print as they are.
    if (a < 10) *p++ = '0';
    p = std::to_chars(p, buf + sizeof buf, a).ptr;
  } else if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = 0; k < -exponent - 1; ++k) *p++ = '0';
    copy(digits, n);
  } else {
    // Example: digits 12345 with exponent 2 give three whole digits, 123.45; digits 5 with
    // exponent 5 are padded to 500000.
    auto int_digits = static_cast<size_t>(exponent) + 1;
    if (n <= int_digits) {
      copy(digits, n);
      for (size_t k = n; k < int_digits; ++k) *p++ = '0';
    } else {
      copy(digits, int_digits);
      *p++ = '.';
      copy(digits + int_digits, n - int_digits);
    }
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string DoubleText(double value) {
  std::string out;
  AppendDoubleText(out, value);
  return out;
}

void AppendTimeText(std::string& out, const sql::Time& t) {
  sql::CivilTime c = sql::ToCivil(t);
  auto to = std::back_inserter(out);
  fmt::format_to(to, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                 c.second);
  if (t.nanos != 0) {
    char fraction[16];
    size_t n = fmt::format_to_n(fraction, sizeof fraction, "{:09}", t.nanos).size;
    // format_to_n reports the full length even when it truncates, so the length is clamped to the
    // buffer; trailing zeros then go, so 500000000 nanos print as .5.
    n = std::min(n, sizeof fraction);
    while (n > 0 && fraction[n - 1] == '0') --n;
    out += '.';
    out.append(fraction, n);
  }
  char sign = t.offset_seconds < 0 ? '-' : '+';
  // Seconds within a minute of the offset are dropped: -19800 gives 330 minutes, written as -0530.
  int32_t minutes = std::abs(t.offset_seconds) / 60;
  char offset[24];
  size_t n = fmt::format_to_n(offset, sizeof offset, "{}{:02}{:02}", sign, minutes / 60, minutes % 60).size;
  n = std::min(n, sizeof offset);
  out += ' ';
  out.append(offset, n);
  out += ' ';
  if (t.offset_seconds == 0) {
    out += "UTC";
  } else {
    out.append(offset, n);
  }
}

std::string TimeText(const sql::Time& t) {
  std::string out;
  AppendTimeText(out, t);
  return out;
}

void AppendValueText(std::string& out, const sql::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "<null>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          AppendInteger(out, v);
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          out += v.decimal;
        } else if constexpr (std::is_same_v<T, double>) {
          AppendDoubleText(out, v);
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          AppendTimeText(out, v);
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ' ';
            AppendInteger(out, v[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        }
      },
      value);
}

std::string ValueText(const sql::Value& value) {
  std::string out;
  AppendValueText(out, value);
  return out;
}

}  // namespace cvql::render
