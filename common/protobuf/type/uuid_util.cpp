/*
 * Parses UUID text from a UUIDValue into 16 bytes and prints a QueryIdentifier as text. ToUUID
 * picks a layout by length and fills the output through Plain or Hyphenated, both of which decode
 * hex with HexValue.
 */
#include "common/protobuf/type/uuid_util.h"

#include <string_view>

#include <fmt/format.h>

#include "common/protobuf/json.h"
#include "platform/strings/strings.h"

namespace io::corvane::protobuf::type {
namespace {

using cvql::strings::HexValue;

bool Hyphenated(std::string_view s, UUID& out) {
  if (s.size() != 36) return false;
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    // Each pair of hex digits becomes one byte, high digit first; skipping the four hyphens leaves
    // 32 digits for 16 bytes.
    const int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

bool Plain(std::string_view s, UUID& out) {
  if (s.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = HexValue(s[2 * i]), lo = HexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool IsUrnPrefix(std::string_view s) {
  constexpr std::string_view kPrefix = "urn:uuid:";
  if (s.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    // Only the prefix is compared case-insensitively, so "URN:UUID:" also passes.
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

cvql::Result<UUID> ToUUID(const UUIDValue* value) {
  UUID out{};
  // A null or empty value is not an error; it returns the zero-initialised UUID.
  if (value == nullptr || value->value().empty()) return out;
  const std::string_view s = value->value();
  bool ok = false;
  switch (s.size()) {
    case 32: ok = Plain(s, out); break;
    case 36: ok = Hyphenated(s, out); break;
    case 38: ok = Hyphenated(s.substr(1, 36), out); break;  // braces, not examined
    // 45 is the nine-character prefix plus 36, so the hyphenated part starts at offset 9.
    case 45: ok = IsUrnPrefix(s) && Hyphenated(s.substr(9), out); break;
    default: break;
  }
  if (!ok) return cvql::Unexpected(cvql::Errorf("invalid UUID: \"{}\"", s));
  return out;
}

std::string CvString(const QueryIdentifier* id) {
  if (id != nullptr && id->has_id()) return id->id().value();
  if (id != nullptr && id->has_name_version()) {
    const auto& nv = id->name_version();
    // A name with version 3 prints as name:3. An identifier with neither member set, or null,
    // falls back to its text form.
    return fmt::format("{}:{}", nv.name(), nv.version().value());
  }
  return cvql::schema::TextString(id);
}

}  // namespace io::corvane::protobuf::type
