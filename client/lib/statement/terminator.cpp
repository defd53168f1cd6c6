/*
 * Scans text byte by byte, carrying quote and comment state from one call to the next. Find,
 * FindFirst and Shape all run the one Scan loop: it either stops at the first byte outside quotes
 * and comments that a predicate wants, or writes the text's shape. The free functions each start a
 * fresh scanner at the text's start.
 */
#include "client/lib/statement/terminator.h"

#include "platform/strings/strings.h"

namespace cvql::statement {
namespace {

// White space as strings::IsAsciiSpace takes it, tested inline: every byte
// typed is shaped.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

size_t TerminatorScanner::Find(std::string_view text) {
  size_t at = FindFirst(text, [](char c) { return c == ';'; });
  return at == std::string_view::npos ? at : at + 1;
}

size_t TerminatorScanner::FindFirst(std::string_view text, bool (*wanted)(char)) {
  return Scan(text, wanted, nullptr);
}

void TerminatorScanner::Shape(std::string_view text, std::string& shape) { Scan(text, nullptr, &shape); }

size_t TerminatorScanner::Scan(std::string_view text, bool (*wanted)(char), std::string* shape) {
  // For the shape, kItself keeps a byte unless it is blank, kBlank merges into one ' ', and
  // kHidden writes one kHidden for each byte taken.
  enum class As { kItself, kBlank, kHidden };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    size_t taken = 1;
    As as = As::kBlank;
    if (line_comment_) {
      if (c == '\n') line_comment_ = false;
    } else if (block_comment_) {
      if (c == '*' && next == '/') {
        block_comment_ = false;
        taken = 2;
      }
    } else if (quote_ != 0) {
      // A doubled quote stands for itself and stays inside.
      if (c == quote_) {
        if (next == quote_) {
          taken = 2;
        } else {
          quote_ = 0;
        }
      }
      as = As::kHidden;
    } else if (c == '-' && next == '-') {
      line_comment_ = true;
      taken = 2;
    } else if (c == '/' && next == '*') {
      block_comment_ = true;
      taken = 2;
    } else if (wanted != nullptr && wanted(c)) {
      return i;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote_ = c;
      as = As::kHidden;
    } else {
      as = As::kItself;
    }
    if (shape != nullptr) {
      if (as == As::kItself && !IsBlank(c)) {
        shape->push_back(c);
      } else if (as == As::kHidden) {
        shape->append(taken, kHidden);
      } else if (shape->empty() || shape->back() != ' ') {
        shape->push_back(' ');
      }
    }
    i += taken;
  }
  return std::string_view::npos;
}

bool HoldsStatementText(std::string_view text) {
  TerminatorScanner scanner;
  // " ; ;; " gives false, as no byte is wanted, while "'x'" gives true, because the opening quote
  // counts as outside.
  return scanner.FindFirst(text, [](char c) { return c != ';' && !strings::IsAsciiSpace(c); }) !=
         std::string_view::npos;
}

std::string ShapeOf(std::string_view text) {
  std::string shape;
  shape.reserve(text.size() + 1);
  // The leading blank stands for the start of the text, so a word at offset 0 still follows a
  // blank in the shape.
  shape.push_back(' ');
  TerminatorScanner().Shape(text, shape);
  return shape;
}

std::vector<std::string_view> CutAfterTerminators(std::string_view text) {
  std::vector<std::string_view> pieces;
  TerminatorScanner scanner;
  while (true) {
    // One scanner serves every piece, so a quote open at one ";" stays open into the next piece.
    // "a;" gives "a;" and a last empty piece.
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
