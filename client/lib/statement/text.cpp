#include "client/lib/statement/text.h"

#include <fmt/format.h>

#include "platform/strings/utf8.h"

namespace cvql::statement {

std::string UnsendableByte::Describe() const {
  if (value == 0) return fmt::format("a NUL byte at offset {}", offset);
  return fmt::format("byte 0x{:02x} at offset {} is not UTF-8", value, offset);
}

std::optional<UnsendableByte> FindUnsendableByte(std::string_view text) {
  size_t nul = text.find('\0');
  if (strings::IsValidUtf8(text)) {
    if (nul == std::string_view::npos) return std::nullopt;
    return UnsendableByte{nul, 0};
  }
  for (size_t i = 0; i < text.size();) {
    size_t length = strings::Utf8SequenceLength(text, i);
    if (length == 0 || text[i] == '\0') return UnsendableByte{i, static_cast<unsigned char>(text[i])};
    i += length;
  }
  return std::nullopt;
}

}  // namespace cvql::statement
