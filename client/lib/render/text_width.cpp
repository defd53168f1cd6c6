#include "client/lib/render/text_width.h"

#include <utf8proc.h>

namespace cvql::render {
namespace {

// Decodes one character at the front of `text`: its byte length and width.
struct Char {
  size_t bytes;
  size_t width;
};

Char NextChar(std::string_view text) {
  auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {1, (c >= 0x20 && c != 0x7f) ? 1u : 0u};
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                        static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (n <= 0) return {1, 1};
  int w = utf8proc_charwidth(cp);
  return {static_cast<size_t>(n), w > 0 ? static_cast<size_t>(w) : 0u};
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  if (IsPlainAscii(text)) return text.size();
  size_t width = 0;
  size_t i = 0;
  // Plain ASCII is by far the common case: count it without decoding.
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      ++width;
      ++i;
      continue;
    }
    Char ch = NextChar(text.substr(i));
    width += ch.width;
    i += ch.bytes;
  }
  return width;
}

size_t PrefixFitting(std::string_view text, size_t width) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    Char ch = NextChar(text.substr(i));
    if (used + ch.width > width) break;
    used += ch.width;
    i += ch.bytes;
  }
  return i;
}

}  // namespace cvql::render
