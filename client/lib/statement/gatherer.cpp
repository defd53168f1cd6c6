#include "client/lib/statement/gatherer.h"

#include "client/lib/statement/patterns.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::statement {

namespace {

// How far back from a new line the end-of-block pattern can start without
// an opening parenthesis: "end application with" and the line's join.
constexpr size_t kReach = 24;
// Stands for a closing opened further back, which ".*" carries on to here.
constexpr std::string_view kOpenedCloser = "end application with (";

bool StatementStart(char c) { return c == ';' || !strings::IsAsciiSpace(c); }

}  // namespace

void StatementGatherer::Reset() {
  text_.clear();
  dropped_.clear();
  block_ = false;
  holds_statement_ = false;
  scanner_.Reset();
  closer_opening_.reset();
  ill_formed_ = false;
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
  // Where the search for the terminating ";" goes on: the scan has taken in
  // what lies before it.
  size_t scanned = 0;
  // A ";" that ends a piece without a statement ends nothing: that piece,
  // and what was gathered before it, are skipped.
  while (!block_ && !holds_statement_ && !trimmed.empty()) {
    size_t at = scanner_.FindFirst(trimmed, StatementStart);
    if (at == std::string_view::npos) {
      scanned = trimmed.size();
      break;
    }
    if (trimmed[at] != ';') {
      holds_statement_ = true;
      scanned = at;
      break;
    }
    text_.clear();
    closer_opening_.reset();
    ill_formed_ = false;
    trimmed = strings::Trim(trimmed.substr(at + 1));
  }
  if (trimmed.empty()) {
    scanner_.EndLine();
    return text_.empty();
  }
  // A line feed keeps a "--" comment from swallowing the next line and a
  // text typed over two lines keeps its break.
  const size_t before = text_.size();
  if (!text_.empty()) text_.push_back(block_ ? ' ' : '\n');
  size_t line_start = text_.size();
  text_.append(trimmed);

  if (strings::Trim(text_).starts_with("/")) return true;
  if (!block_) {
    size_t end = scanner_.Find(trimmed.substr(scanned));
    scanner_.EndLine();
    if (end != std::string_view::npos) {
      end += scanned;
      dropped_ = trimmed.substr(end);
      text_.resize(line_start + end);
      return true;
    }
  }
  return ClosesNow(before);
}

// The pattern is searched only where a match could end in the new line:
// from a little before it, with an opening further back stood in for.
bool StatementGatherer::ClosesNow(size_t added_at) {
  std::string_view text = text_;
  std::string_view added = text.substr(added_at);
  ill_formed_ = ill_formed_ || !strings::IsValidUtf8(added);
  if (ill_formed_) return ClosesApplicationBlock(text);
  // ".*" stops at a line feed.
  if (added.find('\n') != std::string_view::npos) closer_opening_.reset();
  // A closing ends with ";" and an opening with "(": one that ended before
  // this line was found with its own line.
  const bool may_close = added.find(';') != std::string_view::npos;
  const bool may_open = !closer_opening_ && added.find('(') != std::string_view::npos;
  if (!may_close && !may_open) return false;

  size_t from = added_at > kReach ? added_at - kReach : 0;
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  bool opened_before = false;
  if (closer_opening_) {
    if (closer_opening_->end <= from) {
      opened_before = true;
    } else if (closer_opening_->begin < from) {
      from = closer_opening_->begin;
    }
  }
  std::string_view reach = text.substr(from);
  const bool closes =
      may_close && (opened_before ? ClosesApplicationBlock(std::string(kOpenedCloser).append(reach))
                                  : ClosesApplicationBlock(reach));
  if (may_open) {
    size_t feed = reach.rfind('\n');
    size_t stretch = feed == std::string_view::npos ? 0 : feed + 1;
    if (auto found = FindCloserOpening(reach.substr(stretch))) {
      closer_opening_ = Span{from + stretch + found->begin, from + stretch + found->end};
    }
  }
  return closes;
}

std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> statements;
  bool block = false;
  std::string accumulated;
  for (std::string_view raw : CutAfterTerminators(command)) {
    std::string_view piece = strings::Trim(raw);
    if (piece.empty()) continue;
    // Only ";", blanks and comments: nothing to run.
    if (!block && !HoldsStatementText(piece)) continue;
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
