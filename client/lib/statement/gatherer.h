// Gathers typed lines into one statement, joined by line feeds: outside
// quotes and comments lines are trimmed and empty ones skipped; what lies
// inside them is kept as typed. Outside an application block the statement
// ends at the first terminating ";", a block at the ";" that ends its
// closing words (the rest of that line is dropped, and kept to be named to
// the user). Pieces before it that hold only ";", blanks and comments are
// no statement and are skipped. Each line costs its own length, whatever
// was gathered before it.
#ifndef CVQL_CLIENT_LIB_STATEMENT_GATHERER_H_
#define CVQL_CLIENT_LIB_STATEMENT_GATHERER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Where the shape ends when it holds the end of a block, `added_at` bytes
  // of it taken in before this line; npos when it does not.
  size_t ClosingEnd(size_t added_at);
  void ClearGathered();

  std::string text_;
  // The text's shape (see kHidden): where the end of a block is looked for.
  std::string shape_ = " ";
  std::string dropped_;
  bool block_ = false;
  // Something other than ";", blanks and comments has been gathered.
  bool holds_statement_ = false;
  TerminatorScanner scanner_;
  // The first "end application with (" in the shape.
  std::optional<Span> closer_opening_;
  // The shape holds bytes that are not UTF-8, which the pattern's "." does
  // not match: only the whole shape tells.
  bool ill_formed_ = false;
};

// The statements of a one-shot command: cut after every terminating ";",
// trimmed, pieces of only ";", blanks and complete comments skipped (a
// comment left open goes as typed), the pieces of an application block
// joined into one (by a line feed where a line break parted them, else a
// blank). A piece opens a block as the shell's lines do: when a line of it
// begins with the words, after lines of comments alone; inside a block
// every piece is one more of it.
struct CommandStatements {
  std::vector<std::string> statements;
  // An application block was opened and never closed: never sent.
  bool unclosed_block = false;
};
CommandStatements SplitCommand(std::string_view command);

}  // namespace cvql::statement

#endif  // CVQL_CLIENT_LIB_STATEMENT_GATHERER_H_
