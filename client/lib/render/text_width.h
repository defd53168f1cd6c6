// Display width of UTF-8 text in a console, and cutting text by width
// without splitting a character.
#ifndef CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_
#define CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_

#include <cstddef>
#include <string_view>

namespace cvql::render {

// Columns the text takes: wide (CJK) characters count 2, combining marks 0,
// control characters 0; a byte that is not valid UTF-8 counts 1.
size_t DisplayWidth(std::string_view text);

// Length in bytes of the longest prefix of `text` whose display width is at
// most `width`; never ends inside a character.
size_t PrefixFitting(std::string_view text, size_t width);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_TEXT_WIDTH_H_
