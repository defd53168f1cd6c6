/*
 * Converts between UUID text and the 16 bytes of Uuid. Parse strips a "urn:uuid:" prefix or one
 * outer character on each side to reach a 36- or 32-character core, checks the dash positions,
 * then reads 16 pairs of hex digits. String writes the lower-case 8-4-4-4-12 form.
 */
#include "driver/apiv2/uuid.h"

#include <cctype>

#include "platform/strings/strings.h"

namespace cvql::apiv2 {
namespace {

using strings::HexValue;

}  // namespace

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  // 45 characters is the 9-character prefix, matched in any case, plus a 36-character core.
  if (text.size() == 45) {
    constexpr std::string_view kUrn = "urn:uuid:";
    for (size_t i = 0; i < kUrn.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(text[i])) != kUrn[i]) return std::nullopt;
    }
    text.remove_prefix(kUrn.size());
  } else if (text.size() == 38) {
    // 38 characters is a 36-character core with one character on each side.
    text = text.substr(1, 36);  // braces or any other pair: not looked at
  }
  bool dashed = text.size() == 36;
  if (!dashed && text.size() != 32) return std::nullopt;
  if (dashed && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
    return std::nullopt;
  }
  Uuid out;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // In the dashed core, dashes stand at 8, 13, 18 and 23; for example, after 4 bytes pos is 8
    // and steps to 9.
    if (dashed && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    int hi = HexValue(text[pos]);
    int lo = HexValue(text[pos + 1]);
    // HexValue's negative result marks a non-hex digit, which refuses the whole text.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return out;
}

std::string Uuid::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

bool Uuid::IsNil() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace cvql::apiv2
