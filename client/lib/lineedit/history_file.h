// The history files of the line editor: their text form, and reading and
// writing them through platform/file.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_HISTORY_FILE_H_
#define CVQL_CLIENT_LIB_LINEEDIT_HISTORY_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace cvql::lineedit {

// The history file's text: one entry a line, or, when an entry holds line
// feeds, each entry after a line "#<seconds>" (readline's form with time
// marks), so that it reads back as one entry.
std::string FormatHistory(const std::vector<std::string>& entries);
std::vector<std::string> ParseHistory(std::string_view body);

// The entries of a history file. One that cannot be read (missing, a
// folder, a pipe, too large) gives none, at once.
std::vector<std::string> ReadHistoryFile(const std::string& path);
// Writes the file as FormatHistory does, through platform/file: links
// followed, 0600, never half a file.
Status WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries);

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_HISTORY_FILE_H_
