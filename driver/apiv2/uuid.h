// UUIDs as the service writes them: 36 characters, lower-case hexadecimal in
// groups of 8-4-4-4-12.
#ifndef CVQL_DRIVER_APIV2_UUID_H_
#define CVQL_DRIVER_APIV2_UUID_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvql::apiv2 {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Accepts the canonical form in either case, and also the 32-digit form,
  // the 36-character form with one character on each side (braces, say)
  // and the "urn:uuid:" form in any case.
  static std::optional<Uuid> Parse(std::string_view text);
  // Canonical, lower case.
  std::string String() const;
  bool IsNil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace cvql::apiv2

#endif  // CVQL_DRIVER_APIV2_UUID_H_
