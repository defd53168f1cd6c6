/*
 * Finds the first byte of statement text that is a NUL or breaks UTF-8, and words it for an error
 * message.
 */
#include "client/lib/statement/text.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/strings/utf8.h"

namespace cvql::statement {

std::string UnsendableByte::Describe() const {
  if (value == 0) return fmt::format("a NUL byte at offset {}", offset);
  return fmt::format("byte 0x{:02x} at offset {} is not UTF-8", value, offset);
}

std::optional<UnsendableByte> FindUnsendableByte(std::string_view text) {
  // The smaller of the two positions is whichever problem comes first; find returns npos when
  // there is no NUL, and npos is larger than any size.
  const size_t at = std::min(text.find('\0'), strings::Utf8ValidPrefixLength(text));
  if (at >= text.size()) return std::nullopt;
  return UnsendableByte{at, static_cast<unsigned char>(text[at])};
}

}  // namespace cvql::statement
