#include "client/lib/statement/gatherer.h"

#include "client/lib/statement/patterns.h"
#include "platform/strings/strings.h"

namespace cvql::statement {

void StatementGatherer::Reset() {
  text_.clear();
  dropped_.clear();
  block_ = false;
  scanner_.Reset();
}

bool StatementGatherer::AddLine(std::string_view line) {
  dropped_.clear();
  // A statement recalled from the history comes back as one read holding
  // its lines.
  while (true) {
    size_t feed = line.find('\n');
    if (feed == std::string_view::npos) {
      if (!AddOneLine(line)) return false;
      break;
    }
    if (AddOneLine(line.substr(0, feed))) {
      dropped_.append(line.substr(feed));
      break;
    }
    line.remove_prefix(feed + 1);
  }
  // Only what a user would take for a statement is worth naming.
  if (HoldsStatementText(dropped_)) {
    dropped_ = std::string(strings::Trim(dropped_));
  } else {
    dropped_.clear();
  }
  return true;
}

bool StatementGatherer::AddOneLine(std::string_view line) {
  if (OpensApplicationBlock(line)) block_ = true;
  std::string_view trimmed = strings::Trim(line);
  if (trimmed.empty()) return text_.empty();
  // A line feed keeps a "--" comment from swallowing the next line and a
  // text typed over two lines keeps its break.
  if (!text_.empty()) text_.push_back(block_ ? ' ' : '\n');
  size_t line_start = text_.size();
  text_.append(trimmed);

  if (strings::Trim(text_).starts_with("/")) return true;
  if (!block_) {
    size_t end = scanner_.Find(trimmed);
    scanner_.EndLine();
    if (end != std::string_view::npos) {
      dropped_ = trimmed.substr(end);
      text_.resize(line_start + end);
      return true;
    }
  }
  return ClosesApplicationBlock(text_);
}

std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> statements;
  bool block = false;
  std::string accumulated;
  for (std::string_view raw : CutAfterTerminators(command)) {
    std::string_view piece = strings::Trim(raw);
    if (piece.empty()) continue;
    if (OpensApplicationBlock(piece)) {
      block = true;
      accumulated.clear();
    }
    if (!block) {
      statements.emplace_back(piece);
      continue;
    }
    if (!accumulated.empty()) accumulated.push_back(' ');
    accumulated.append(piece);
    if (ClosesApplicationBlock(piece)) {
      statements.push_back(std::move(accumulated));
      accumulated.clear();
      block = false;
    }
  }
  // An unclosed block is never sent, as a piece that is never executed.
  return statements;
}

}  // namespace cvql::statement
