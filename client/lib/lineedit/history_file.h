// The history files of the line editor: their text form, and reading and
// writing them through platform/file.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_HISTORY_FILE_H_
#define CVQL_CLIENT_LIB_LINEEDIT_HISTORY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace cvql::lineedit {

// The history file's text: one entry a line or, when an entry holds line
// feeds, each entry after a line "#<seconds>" (readline's form with time
// marks), so that it reads back as one entry. A line of an entry that reads
// as a mark, blanks after it or not, is written with one blank more and
// reads back with one less, as it was (a line inside a quote is sent as
// typed). With a
// limit, only the newest entries whose text fits within it, in their order
// (an entry that alone is larger is left out).
std::string FormatHistory(const std::vector<std::string>& entries, size_t limit = SIZE_MAX);
std::vector<std::string> ParseHistory(std::string_view body);

// What a history file gave at start.
struct LoadedHistory {
  std::vector<std::string> entries;
  // Set when the file is there but gave nothing that can be read back (it
  // cannot be opened or read, or past the read limit its newest part holds
  // no whole entry): it must not be written over. Says why.
  std::optional<Error> left_alone;
};

// A file past the read limit (file::kHistoryLimit) gives its newest entries:
// those wholly within its last kHistoryLimit bytes. A missing file, or one
// that is no file (a folder, a pipe), gives none, at once. Entries holding a
// NUL, which no line can hold, are dropped.
LoadedHistory LoadHistoryFile(const std::string& path);
// Writes the file through platform/file (links followed, 0600, never half
// a file) with the newest entries that fit within the read limit, so that
// the next start reads back all that was written.
Status WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries);

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_HISTORY_FILE_H_
