// The few statement shapes that the client recognises itself. Patterns are
// compiled on first use.
#ifndef CVQL_CLIENT_LIB_STATEMENT_PATTERNS_H_
#define CVQL_CLIENT_LIB_STATEMENT_PATTERNS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvql::statement {

// "begin application" or "describe begin application" at the start, any case.
bool OpensApplicationBlock(std::string_view text);

// "end application", optionally " with (...)", then ";", anywhere outside
// quotes and comments, the words starting a word; any run of white space
// and comments outside quotes reads as one blank. `text` starts outside
// quotes and comments.
bool ClosesApplicationBlock(std::string_view text);
// The same over a text's shape (see kHidden).
bool ShapeClosesApplicationBlock(std::string_view shape);

// The words of the first "end application with (" in a shape (any case,
// any blanks before the parenthesis) that start a word: the start of a
// closing that only its ")" and ";" lack. A byte of the shape stands
// before them.
struct Span {
  size_t begin;
  size_t end;
};
std::optional<Span> FindCloserOpening(std::string_view shape);

// The whole statement is a quit word (quit, exit, logout) and ";", with
// optional spaces; "SELECT * FROM exit;" is not.
bool IsQuitStatement(std::string_view statement);

struct CopyDownload {
  enum class Kind { kDescriptorSource, kFunctionSource };
  Kind kind;
  std::string name;  // as written, quotes included
  std::string path;
};
// COPY DESCRIPTOR_SOURCE|FUNCTION_SOURCE <name> TO '<path>';
std::optional<CopyDownload> MatchCopyDownload(std::string_view statement);

// Up to five distinct "@" file references of the form ="@path" (each
// delimiter one of ' " |), in order of first appearance.
std::vector<std::string> FileReferences(std::string_view statement);

}  // namespace cvql::statement

#endif  // CVQL_CLIENT_LIB_STATEMENT_PATTERNS_H_
