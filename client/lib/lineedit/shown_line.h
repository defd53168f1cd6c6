// What the editor writes of text the user typed or pasted: the line being
// edited, the incremental search's prompt, the list of Tab's candidates
// and a pasted block's echo, with the characters that would drive or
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

// True when `text` holds what the console shows escaped and readline
// would write raw: a C1 or direction control, a byte that is not UTF-8.
bool ShownEscaped(std::string_view text);

// readline's display of the candidates of a Tab (matches[1] to
// matches[count]), which it writes raw: for candidates that keep a control
// typed into the line.
void ShowMatches(char** matches, int count, int longest);

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_SHOWN_LINE_H_
