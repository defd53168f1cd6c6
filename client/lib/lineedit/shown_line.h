// What the editor writes of text the user typed or pasted: the line being
// edited and a pasted block's echo, with the characters that would drive or
// reorder the console escaped as the rest of the console shows them, and
// readline's own "^X" for a C0 control. Internal to the line editor.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_SHOWN_LINE_H_
#define CVQL_CLIENT_LIB_LINEEDIT_SHOWN_LINE_H_

#include <string_view>

namespace cvql::lineedit {

// readline's display function: the line as the console shows it.
void ShowLine();

// readline's layout for a new width, of the line as the console shows it.
void ResizeShownLine();

// Writes `lines`, whole pasted lines, as a console's echo would show them.
void ShowPastedLines(std::string_view lines);

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_SHOWN_LINE_H_
