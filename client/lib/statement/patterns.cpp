/*
 * Holds the statement patterns, each a function-local RE2 compiled once on first use. Block
 * opening is a case-insensitive prefix test on a line. Block closing and the closer's opening
 * words are matched over a shape from terminator.h. Statements are also matched for quit commands
 * and COPY downloads. Up to five distinct "@" file references are collected.
 */
#include "client/lib/statement/patterns.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "client/lib/statement/terminator.h"

namespace cvql::statement {
namespace {

// Over a shape, whose blanks are single: the words start a word, and
// comments and white space between them read as one blank.
const RE2& EndOfBlock() {
  // A match needs one byte before "end" that is not a letter, digit or underscore. The with-group
  // may be absent or repeat, so " end application;" matches as well as " end application with
  // (x);".
  static const RE2 kPattern(R"([^\pL\pN_](?i)(end application)( with( )*\(.*\))*( )*;)");
  return kPattern;
}
// The part of the end-of-block pattern before its ".*"; the words alone
// are captured.
const RE2& CloserOpening() {
  static const RE2 kPattern(R"([^\pL\pN_]((?i)end application with( )*\())");
  return kPattern;
}
const RE2& Quit() {
  // Line feeds stand where a statement typed over several lines was joined.
  static const RE2 kPattern(R"(^[ \n]*(?i)(quit|exit|logout)[ \n]*;$)");
  return kPattern;
}
const RE2& DescriptorCopy() {
  static const RE2 kPattern(R"((?i)COPY\s+DESCRIPTOR_SOURCE\s+([^\s]+)\s+TO\s+'([^']+)'\s*;)");
  return kPattern;
}
const RE2& FunctionCopy() {
  static const RE2 kPattern(R"((?i)COPY\s+FUNCTION_SOURCE\s+([^\s]+)\s+TO\s+'([^']+)'\s*;)");
  return kPattern;
}
const RE2& FileReference() {
  static const RE2 kPattern(R"(=[ ]*['|"]@(.*?)['|"])");
  return kPattern;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char want, char got) {
           // Only `got` is lowered, so the prefixes must be lowercase; then "BEGIN Application x"
           // matches.
           return std::tolower(static_cast<unsigned char>(got)) == want;
         });
}

}  // namespace

bool OpensApplicationBlock(std::string_view text) {
  return StartsWithNoCase(text, "begin application") || StartsWithNoCase(text, "describe begin application");
}

bool ClosesApplicationBlock(std::string_view text) { return ShapeClosesApplicationBlock(ShapeOf(text)); }

bool ShapeClosesApplicationBlock(std::string_view shape) { return RE2::PartialMatch(shape, EndOfBlock()); }

std::optional<Span> FindCloserOpening(std::string_view shape) {
  re2::StringPiece found;
  if (!RE2::PartialMatch(re2::StringPiece(shape.data(), shape.size()), CloserOpening(), &found)) {
    return std::nullopt;
  }
  // The capture points into `shape`, so pointer difference gives its offset. The span covers the
  // words through "(", without the byte before them.
  size_t begin = static_cast<size_t>(found.data() - shape.data());
  return Span{begin, begin + found.size()};
}

// The pattern is anchored at both ends: "quit;" with blanks or line feeds around it matches, while
// "quit now;" and "quit; select 1;" do not.
bool IsQuitStatement(std::string_view statement) { return RE2::PartialMatch(statement, Quit()); }

std::optional<CopyDownload> MatchCopyDownload(std::string_view statement) {
  CopyDownload copy;
  // The descriptor form is tried first. Both forms capture the name up to white space, and the
  // path between single quotes, which cannot itself contain one.
  if (RE2::PartialMatch(statement, DescriptorCopy(), &copy.name, &copy.path)) {
    copy.kind = CopyDownload::Kind::kDescriptorSource;
    return copy;
  }
  if (RE2::PartialMatch(statement, FunctionCopy(), &copy.name, &copy.path)) {
    copy.kind = CopyDownload::Kind::kFunctionSource;
    return copy;
  }
  return std::nullopt;
}

std::vector<std::string> FileReferences(std::string_view statement) {
  std::vector<std::string> paths;
  re2::StringPiece input(statement.data(), statement.size());
  std::string path;
  // Each match is consumed left to right, and the scan stops after five matches, duplicates
  // included. For example, `a='@x.csv', b="@x.csv"` takes two matches and yields the single path
  // "x.csv".
  for (int found = 0; found < 5 && RE2::FindAndConsume(&input, FileReference(), &path); ++found) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

}  // namespace cvql::statement
