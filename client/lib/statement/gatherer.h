// Gathers typed lines into one statement: lines are trimmed and joined by
// line feeds (by single spaces inside an application block); outside an
// application block the statement ends at the first terminating ";" (the
// rest of that line is dropped, and kept to be named to the user). Pieces
// before it that hold only ";", blanks and comments are no statement and are
// skipped. Each line costs its own length, whatever was gathered before it.
#ifndef CVQL_CLIENT_LIB_STATEMENT_GATHERER_H_
#define CVQL_CLIENT_LIB_STATEMENT_GATHERER_H_

#include <optional>
#include <string>
#include <string_view>

#include "client/lib/statement/patterns.h"
#include "client/lib/statement/terminator.h"

namespace cvql::statement {

class StatementGatherer {
 public:
  // Adds one line as read; true when the statement is complete. Line feeds
  // inside it end lines too: whatever follows the completing line is dropped.
  bool AddLine(std::string_view line);

  // The gathered text (empty for a statement of one empty line).
  const std::string& text() const { return text_; }
  // What the completing read held after the statement and will not run,
  // trimmed; empty when that was only blanks, ";" or comments.
  const std::string& dropped() const { return dropped_; }
  bool in_application_block() const { return block_; }

  void Reset();

 private:
  bool AddOneLine(std::string_view line);
  // Whether the text, `added_at` bytes of it gathered before this line,
  // now matches the end-of-block pattern.
  bool ClosesNow(size_t added_at);

  std::string text_;
  std::string dropped_;
  bool block_ = false;
  // Something other than ";", blanks and comments has been gathered.
  bool holds_statement_ = false;
  TerminatorScanner scanner_;
  // The first "end application with (" after the text's last line feed, as
  // offsets into it.
  std::optional<Span> closer_opening_;
  // The text holds bytes that are not UTF-8, which the pattern's "." does
  // not match: only the whole text tells.
  bool ill_formed_ = false;
};

// Cuts a one-shot command into the statements to run: after every ";",
// trimmed, empty pieces skipped, application blocks joined into one.
std::vector<std::string> SplitCommand(std::string_view command);

}  // namespace cvql::statement

#endif  // CVQL_CLIENT_LIB_STATEMENT_GATHERER_H_
