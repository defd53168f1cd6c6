/*
 * Strips single quotes and Unicode white space from completion text, and names ANTLR token types
 * for display. TrimQuote removes one trailing and then one leading quote. It then walks UTF-8 code
 * points inward from each end with DecodeAt, dropping those IsUnicodeSpace accepts and stopping at
 * the first malformed sequence or non-space. TokenDisplayName maps the two special negative types
 * to fixed strings, and otherwise asks the vocabulary for a literal name before a symbolic one.
 */
#include "client/lib/parser/completer_helpers.h"

#include <antlr4-runtime.h>

#include <cstddef>
#include <cstdint>

namespace cvql::parser {
namespace {

// Characters with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at text[pos]; returns its length in
// bytes, 0 when the bytes there are no well-formed UTF-8 sequence.
size_t DecodeAt(std::string_view text, size_t pos, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A lead byte whose sequence would run past the end counts as malformed: a lone 0xC2 as the last
  // byte gives 0.
  if (pos + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  *out = cp;
  return len;
}

}  // namespace

std::string TrimQuote(std::string_view text) {
  if (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  if (!text.empty() && text.front() == '\'') text.remove_prefix(1);

  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const size_t len = DecodeAt(text, begin, &cp);
    if (len == 0 || !IsUnicodeSpace(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp = 0;
    const size_t len = DecodeAt(text, start, &cp);
    // The decoded length must reach exactly to end. Otherwise the tail is stray continuation bytes
    // or a broken sequence, and trimming stops there, so such bytes stay in the result.
    if (len != end - start || !IsUnicodeSpace(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string TokenDisplayName(const antlr4::dfa::Vocabulary& vocabulary, ssize_t token_type) {
  if (token_type == -2) return "<EPSILON>";
  if (token_type == -1) return "<EOF>";
  // Any other negative type gets an empty name, since it cannot index the vocabulary.
  if (token_type < 0) return "";
  const auto type = static_cast<size_t>(token_type);
  std::string name = vocabulary.getLiteralName(type);
  if (!name.empty()) return name;
  return vocabulary.getSymbolicName(type);
}

}  // namespace cvql::parser
