#include "client/lib/statement/terminator.h"

#include "platform/strings/strings.h"

namespace cvql::statement {

size_t TerminatorScanner::Find(std::string_view text) {
  size_t at = FindFirst(text, [](char c) { return c == ';'; });
  return at == std::string_view::npos ? at : at + 1;
}

size_t TerminatorScanner::FindFirst(std::string_view text, bool (*wanted)(char)) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (line_comment_) {
      if (c == '\n') line_comment_ = false;
    } else if (block_comment_) {
      if (c == '*' && next == '/') {
        block_comment_ = false;
        ++i;
      }
    } else if (quote_ != 0) {
      // A doubled quote stands for itself and stays inside.
      if (c == quote_) {
        if (next == quote_) {
          ++i;
        } else {
          quote_ = 0;
        }
      }
    } else if (c == '-' && next == '-') {
      line_comment_ = true;
      ++i;
    } else if (c == '/' && next == '*') {
      block_comment_ = true;
      ++i;
    } else if (wanted(c)) {
      return i;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote_ = c;
    }
  }
  return std::string_view::npos;
}

bool HoldsStatementText(std::string_view text) {
  TerminatorScanner scanner;
  return scanner.FindFirst(text, [](char c) { return c != ';' && !strings::IsAsciiSpace(c); }) !=
         std::string_view::npos;
}

std::vector<std::string_view> CutAfterTerminators(std::string_view text) {
  std::vector<std::string_view> pieces;
  TerminatorScanner scanner;
  while (true) {
    size_t end = scanner.Find(text);
    if (end == std::string_view::npos) {
      pieces.push_back(text);
      return pieces;
    }
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace cvql::statement
