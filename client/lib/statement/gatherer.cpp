#include "client/lib/statement/gatherer.h"

#include "client/lib/statement/patterns.h"
#include "platform/strings/strings.h"

namespace cvql::statement {

void StatementGatherer::Reset() {
  text_.clear();
  block_ = false;
  scanner_.Reset();
}

bool StatementGatherer::AddLine(std::string_view line) {
  if (OpensApplicationBlock(line)) block_ = true;
  std::string_view trimmed = strings::Trim(line);
  if (trimmed.empty()) return text_.empty();
  if (!text_.empty()) text_.push_back(' ');
  size_t line_start = text_.size();
  text_.append(trimmed);

  if (strings::Trim(text_).starts_with("/")) return true;
  if (!block_) {
    size_t end = scanner_.Find(trimmed);
    scanner_.EndLine();
    if (end != std::string_view::npos) {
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
