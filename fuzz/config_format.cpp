// One configuration format (CVQL_FUZZ_FORMAT): what the reader accepts, the
// writer writes, and the reader reads back to the same values.
#include <cmath>

#include "fuzz/fuzz.h"
#include "platform/config/formats.h"

namespace {

// Writers replace invalid UTF-8 with U+FFFD by design: such input cannot
// come back the same.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n;
  }
  return true;
}

// The tree's own == has NaN unequal to itself; a NaN read back with its
// sign is the same value. Integers and big integers, dates and times (binary
// literals) compare by ==.
bool SameValues(const cvql::config::Tree& a, const cvql::config::Tree& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    if (std::isnan(x) || std::isnan(y))
      return std::isnan(x) && std::isnan(y) && std::signbit(x) == std::signbit(y);
    return x == y;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !SameValues(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameValues(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using cvql::config::Format;
  constexpr Format kFormat = Format::CVQL_FUZZ_FORMAT;
  auto tree = cvql::config::Decode(kFormat, cvql::fuzz::Text(data, size));
  if (!tree.has_value() || !ValidUtf8(cvql::fuzz::Text(data, size))) return 0;
  auto text = cvql::config::Encode(kFormat, *tree);
  if (!text.has_value()) return 0;
  auto again = cvql::config::Decode(kFormat, *text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(SameValues(*again, *tree));
  // Written again, nothing changes.
  auto second = cvql::config::Encode(kFormat, *again);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(*second == *text);
  return 0;
}
