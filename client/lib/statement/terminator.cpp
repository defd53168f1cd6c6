#include "client/lib/statement/terminator.h"

#include "platform/strings/strings.h"

namespace cvql::statement {

size_t TerminatorScanner::Find(std::string_view text) {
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
    } else if (c == '\'' || c == '"' || c == '`') {
      quote_ = c;
    } else if (c == '-' && next == '-') {
      line_comment_ = true;
      ++i;
    } else if (c == '/' && next == '*') {
      block_comment_ = true;
      ++i;
    } else if (c == ';') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool HoldsStatementText(std::string_view text) {
  bool line_comment = false;
  bool block_comment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (line_comment) {
      if (c == '\n') line_comment = false;
    } else if (block_comment) {
      if (c == '*' && next == '/') {
        block_comment = false;
        ++i;
      }
    } else if (c == '-' && next == '-') {
      line_comment = true;
      ++i;
    } else if (c == '/' && next == '*') {
      block_comment = true;
      ++i;
    } else if (c != ';' && !strings::IsAsciiSpace(c)) {
      return true;
    }
  }
  return false;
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
