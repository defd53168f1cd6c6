// Text from a result (cells, column names) as the console shows it: a
// value may hold any byte, and an ESC, BEL or C1 character written raw
// would be obeyed by the terminal.
//
//   ShownText("a\x1b[31mb\tc\nd")   // "a\\x1b[31mb c\nd"
//
// Line feeds stay (a cell spans lines); a tab becomes a space, which keeps
// the columns aligned; every other control character and every byte that
// is not UTF-8 is written as strings::EscapeControls writes it.
#ifndef CVQL_CLIENT_LIB_RENDER_SHOWN_TEXT_H_
#define CVQL_CLIENT_LIB_RENDER_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace cvql::render {

// True when `text` is shown as it is (ShownText would give it back).
bool ShownAsIs(std::string_view text);

std::string ShownText(std::string_view text);

// Replaces `text` from byte `from` on by its shown form, when that differs.
void MakeShown(std::string& text, size_t from = 0);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_SHOWN_TEXT_H_
