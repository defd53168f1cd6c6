#include "testing/pty/ansi.h"

#include "testing/pty/pty.h"

namespace cvql::pty {
namespace internal {

std::string StripAnsiMapped(std::string_view text, std::vector<std::size_t>* ends) {
  std::string out;
  out.reserve(text.size());
  if (ends) ends->clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x07) {
      ++i;
      continue;
    }
    if (c != 0x1b) {
      out.push_back(static_cast<char>(c));
      if (ends) ends->push_back(i + 1);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // cut off
    char kind = text[i + 1];
    if (kind == '[') {
      // CSI: parameters and intermediates, then one final byte in @..~.
      std::size_t j = i + 2;
      while (j < n && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      i = j < n ? j + 1 : n;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
      // OSC and other strings: up to BEL or ESC '\'.
      std::size_t j = i + 2;
      while (j < n && text[j] != 0x07 && !(text[j] == 0x1b && j + 1 < n && text[j + 1] == '\\')) ++j;
      if (j >= n) {
        i = n;
      } else {
        i = text[j] == 0x07 ? j + 1 : j + 2;
      }
    } else if (kind == '(' || kind == ')' || kind == '*' || kind == '+' || kind == '#') {
      // Character set and line-attribute selection: one more byte.
      i = i + 3 <= n ? i + 3 : n;
    } else {
      i += 2;  // ESC 7, ESC 8, ESC =, ESC >, ESC M, ...
    }
  }
  return out;
}

}  // namespace internal

std::string StripAnsi(std::string_view text) { return internal::StripAnsiMapped(text, nullptr); }

}  // namespace cvql::pty
