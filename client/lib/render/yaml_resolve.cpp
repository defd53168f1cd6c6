#include "client/lib/render/yaml_resolve.h"

#include <cstddef>

namespace cvql::render {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrSeparator(char c) { return IsDigit(c) || c == '_'; }
bool IsBinary(char c) { return c == '0' || c == '1' || c == '_'; }
bool IsOctal(char c) { return (c >= '0' && c <= '7') || c == '_'; }
bool IsHex(char c) { return IsDigitOrSeparator(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks one scalar; each step takes what it matches.
class Scan {
 public:
  explicit Scan(std::string_view s) : s_(s) {}
  bool AtEnd() const { return i_ == s_.size(); }
  bool Next(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Take(char c) {
    if (!Next(c)) return false;
    ++i_;
    return true;
  }
  template <class Pred>
  size_t TakeWhile(Pred pred) {
    size_t from = i_;
    while (i_ < s_.size() && pred(s_[i_])) ++i_;
    return i_ - from;
  }
  // The rest from here on is one or more characters of `pred`.
  template <class Pred>
  bool RestIs(Pred pred) {
    return TakeWhile(pred) > 0 && AtEnd();
  }
  // An exponent, its sign optional (YAML 1.2), ends the scalar.
  bool ExponentToEnd() {
    if (!Take('e') && !Take('E')) return false;
    if (!Take('+')) Take('-');
    return RestIs(IsDigit);
  }
  // One or more ":" and a base-60 digit (0 to 59 in one or two digits).
  bool TakeBase60() {
    size_t groups = 0;
    while (Take(':')) {
      size_t from = i_;
      size_t n = TakeWhile(IsDigit);
      if (n != 1 && !(n == 2 && s_[from] <= '5')) return false;
      ++groups;
    }
    return groups > 0;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// `word` (lower case) in one of the three spellings the readers take:
// lower case, capitalised, upper case.
bool InThreeSpellings(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  bool lower = true, upper = true, capital = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char l = word[i];
    auto u = static_cast<char>(l - 'a' + 'A');
    lower = lower && s[i] == l;
    upper = upper && s[i] == u;
    capital = capital && s[i] == (i == 0 ? u : l);
  }
  return lower || upper || capital;
}

// YAML 1.1's booleans (y and n included) and null.
bool IsBooleanOrNull(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y", "n", "yes", "no", "true", "false", "on", "off", "null"};
  for (std::string_view w : kWords) {
    if (InThreeSpellings(s, w)) return true;
  }
  return false;
}

// Integers: binary, octal (0o and, in 1.1, a leading 0), hexadecimal,
// decimal, all with "_" anywhere after the prefix, and 1.1's base 60
// ("1:20"); floats with a point, with an exponent alone (1.2), a leading
// point, base 60 ("1:20.5"), and the infinities and NaN.
bool IsNumber(std::string_view s) {
  Scan in(s);
  const bool sign = in.Take('+') || in.Take('-');
  const std::string_view rest = s.substr(sign ? 1 : 0);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
  if (!sign && (rest == ".nan" || rest == ".NaN" || rest == ".NAN")) return true;
  if (rest.starts_with("0b")) return in.Take('0') && in.Take('b') && in.RestIs(IsBinary);
  if (rest.starts_with("0o")) return in.Take('0') && in.Take('o') && in.RestIs(IsOctal);
  if (rest.starts_with("0x")) return in.Take('0') && in.Take('x') && in.RestIs(IsHex);
  if (in.Take('.')) return in.TakeWhile(IsDigitOrSeparator) > 0 && (in.AtEnd() || in.ExponentToEnd());
  // A "_" begins a number only after a sign: the readers try a number only
  // for a scalar that begins with a sign, a digit or a point.
  if (rest.starts_with('_')) return sign && in.RestIs(IsDigitOrSeparator);
  if (rest.empty() || !IsDigit(rest[0])) return false;
  in.TakeWhile(IsDigitOrSeparator);
  if (in.AtEnd()) return true;
  if (in.Take('.')) {
    in.TakeWhile(IsDigitOrSeparator);
    return in.AtEnd() || in.ExponentToEnd();
  }
  if (in.Next('e') || in.Next('E')) return in.ExponentToEnd();
  if (!in.TakeBase60()) return false;
  // A base-60 integer has no leading 0; a base-60 float may.
  if (in.AtEnd()) return rest[0] != '0';
  if (!in.Take('.')) return false;
  in.TakeWhile(IsDigitOrSeparator);
  return in.AtEnd();
}

// A date (2001-12-14), or a date and a time of day with an optional
// fraction and zone: "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43 Z".
bool IsTimestamp(std::string_view s) {
  Scan in(s);
  if (in.TakeWhile(IsDigit) != 4 || !in.Take('-')) return false;
  size_t month = in.TakeWhile(IsDigit);
  if (month < 1 || month > 2 || !in.Take('-')) return false;
  size_t day = in.TakeWhile(IsDigit);
  if (day < 1 || day > 2) return false;
  if (in.AtEnd()) return month == 2 && day == 2;
  if (!in.Take('T') && !in.Take('t') && in.TakeWhile(IsBlank) == 0) return false;
  size_t hour = in.TakeWhile(IsDigit);
  if (hour < 1 || hour > 2 || !in.Take(':')) return false;
  if (in.TakeWhile(IsDigit) != 2 || !in.Take(':')) return false;
  if (in.TakeWhile(IsDigit) != 2) return false;
  if (in.Take('.')) in.TakeWhile(IsDigit);
  if (in.AtEnd()) return true;
  in.TakeWhile(IsBlank);
  if (in.Take('Z')) return in.AtEnd();
  if (!in.Take('+') && !in.Take('-')) return false;
  size_t zone_hour = in.TakeWhile(IsDigit);
  if (zone_hour < 1 || zone_hour > 2) return false;
  if (in.AtEnd()) return true;
  return in.Take(':') && in.TakeWhile(IsDigit) == 2 && in.AtEnd();
}

}  // namespace

bool ReadsAsNonText(std::string_view s) {
  if (s.empty()) return true;  // null
  // Most texts are decided by their first character alone.
  switch (s[0]) {
    case '~':
    case '=': return s.size() == 1;  // null; the value key
    case '<': return s == "<<";      // the merge key
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O': return IsBooleanOrNull(s);
    case '+':
    case '-':
    case '.': return IsNumber(s);
    default: return IsDigit(s[0]) && (IsNumber(s) || IsTimestamp(s));
  }
}

}  // namespace cvql::render
