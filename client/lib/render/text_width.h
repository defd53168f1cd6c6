// Display width of UTF-8 text in a console, and cutting text by width
// without splitting a character.
#ifndef CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_
#define CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_

#include <cstddef>
#include <string_view>

namespace cvql::render {

// True when every byte is printable ASCII: the text is one line as wide
// as its bytes.
inline bool IsPlainAscii(std::string_view text) {
  // No early exit: the loop stays branch-free for the short texts of cells.
  unsigned char odd = 0;
  for (char c : text) odd |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x20) >= 0x5f;
  return odd == 0;
}

// Columns the text takes: wide (CJK) characters count 2, combining marks 0,
// control characters 0; a byte that is not valid UTF-8 counts 1.
size_t DisplayWidth(std::string_view text);

// Length in bytes of the longest prefix of `text` whose display width is at
// most `width`; never ends inside a character.
size_t PrefixFitting(std::string_view text, size_t width);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_
