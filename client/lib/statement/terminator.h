// Finding the ";" that ends a statement: a ";" inside a single-quoted text,
// a double- or back-quoted name, or a comment ends nothing.
#ifndef CVQL_CLIENT_LIB_STATEMENT_TERMINATOR_H_
#define CVQL_CLIENT_LIB_STATEMENT_TERMINATOR_H_

#include <string>
#include <string_view>
#include <vector>

namespace cvql::statement {

// A text's shape is what the client looks for words in: one blank for the
// start of the text, then every byte outside quotes and comments as it is,
// except that each run of white space and comments is one blank, and
// kHidden for every byte inside quotes, their marks included: no word,
// blank or punctuation.
inline constexpr char kHidden = '\x01';

// Scans text in pieces (lines typed one by one); quotes and block comments
// carry over from one piece to the next, a "--" comment ends with its line.
class TerminatorScanner {
 public:
  // Offset just past the first terminating ";" in `text`, or npos. The
  // scan state after that point is left as it was before the ";".
  size_t Find(std::string_view text);
  // Offset of the first byte outside quotes and comments for which
  // `wanted` holds (an opening quote counts as outside), or npos. The scan
  // state is left as it was before that byte. A null `wanted` takes in the
  // whole text.
  size_t FindFirst(std::string_view text, bool (*wanted)(char));
  // Takes in `text` and appends its shape to `shape` (without the blank for
  // the start): a run of blanks that `shape` ends in goes on.
  void Shape(std::string_view text, std::string& shape);
  // Ends the current line: a "--" comment stops here.
  void EndLine() { line_comment_ = false; }
  // Inside a quote or a block comment, which a line break does not end.
  bool inside() const { return quote_ != 0 || block_comment_; }
  void Reset() { *this = TerminatorScanner(); }

 private:
  size_t Scan(std::string_view text, bool (*wanted)(char), std::string* shape);

  char quote_ = 0;  // ', " or ` while inside one
  bool line_comment_ = false;
  bool block_comment_ = false;
};

// True when `text` holds more than blanks, ";" and comments: something a
// user would take for a statement.
bool HoldsStatementText(std::string_view text);

// The shape of a whole text scanned from its start.
std::string ShapeOf(std::string_view text);

// Cuts after every terminating ";": each piece keeps its ";"; the text after
// the last one is a last piece without it.
std::vector<std::string_view> CutAfterTerminators(std::string_view text);

}  // namespace cvql::statement

#endif  // CVQL_CLIENT_LIB_STATEMENT_TERMINATOR_H_
