#include "client/lib/statement/gatherer.h"

#include <algorithm>

#include "client/lib/statement/patterns.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::statement {

namespace {

constexpr size_t kNone = std::string_view::npos;
// How far back from a new line the end-of-block pattern can start without
// an opening parenthesis: the byte before "end application with" and its
// blanks, each a single one in the shape.
constexpr size_t kReach = 24;
// Stands for a closing opened further back, which ".*" carries on to here.
// Its last byte stands for the one before the reach: no closing that begins
// there can end in the new line, and a letter starts none.
constexpr std::string_view kOpenedCloser = " end application with (x";

bool StatementStart(char c) { return c == ';' || !strings::IsAsciiSpace(c); }

// Just past the first ";" from `first` on where a closing in `window` ends,
// or kNone.
size_t FirstClosing(std::string_view window, size_t first) {
  if (!ShapeClosesApplicationBlock(window)) return kNone;
  std::vector<size_t> ends;
  for (size_t at = window.find(';', first); at != kNone; at = window.find(';', at + 1))
    ends.push_back(at + 1);
  // A closing found in a part of the window is found in every longer part:
  // a line of many ";" costs a few matches, not one for each.
  auto found = std::partition_point(ends.begin(), ends.end(), [&](size_t end) {
    return !ShapeClosesApplicationBlock(window.substr(0, end));
  });
  return found == ends.end() ? window.size() : *found;
}

// Just past the `count`-th terminating ";" of `text` as `scan` goes on.
size_t PastTerminators(TerminatorScanner scan, std::string_view text, size_t count) {
  size_t at = 0;
  for (; count > 0; --count) {
    const size_t found = scan.Find(text.substr(at));
    if (found == kNone) return text.size();
    at += found;
  }
  return at;
}

// A comment left open at the end of a command is sent as typed, so that the
// service names it, as it names a text left open.
bool EndsInComment(std::string_view piece) {
  TerminatorScanner scan;
  scan.FindFirst(piece, nullptr);
  return scan.inside();
}

// A line of the piece begins with the words, and the lines before it hold
// only comments: as the shell would find it, line by line.
bool PieceOpensBlock(std::string_view piece) {
  TerminatorScanner scan;
  while (true) {
    const size_t feed = piece.find('\n');
    const std::string_view line = piece.substr(0, feed);
    if (!scan.inside() && OpensApplicationBlock(line)) return true;
    if (feed == kNone || scan.FindFirst(line, [](char c) { return !strings::IsAsciiSpace(c); }) != kNone) {
      return false;
    }
    scan.EndLine();
    piece.remove_prefix(feed + 1);
  }
}

}  // namespace

void StatementGatherer::Reset() {
  ClearGathered();
  dropped_.clear();
  block_ = false;
  holds_statement_ = false;
  scanner_.Reset();
}

void StatementGatherer::ClearGathered() {
  text_.clear();
  shape_.assign(1, ' ');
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
  // A line that goes on inside a quote or a block comment is kept as typed,
  // and opens no block.
  bool carried = scanner_.inside();
  if (!carried && OpensApplicationBlock(line)) block_ = true;
  std::string_view piece = carried ? line : strings::TrimLeft(line);
  // The scan as it stood where `piece` starts.
  TerminatorScanner at_piece = scanner_;
  // Where the search for the terminating ";" goes on: the scan has taken in
  // what lies before it.
  size_t scanned = 0;
  // A ";" that ends a piece without a statement ends nothing: that piece,
  // and what was gathered before it, are skipped.
  while (!block_ && !holds_statement_ && !piece.empty()) {
    size_t at = scanner_.FindFirst(piece, StatementStart);
    if (at == kNone) {
      scanned = piece.size();
      break;
    }
    if (piece[at] != ';') {
      holds_statement_ = true;
      scanned = at;
      break;
    }
    ClearGathered();
    carried = false;
    piece = strings::TrimLeft(piece.substr(at + 1));
    at_piece = scanner_;
  }
  // A one-line command; a "/*" comment starts a statement.
  if (text_.empty() && piece.starts_with('/') && !piece.starts_with("/*")) {
    text_ = strings::TrimRight(piece);
    return true;
  }
  // A block's end is looked for in its shape: the scan only takes the line in.
  size_t end = block_ ? scanner_.FindFirst(piece, nullptr) : scanner_.Find(piece.substr(scanned));
  std::string_view kept = piece;
  if (end != kNone) {
    end += scanned;
    kept = piece.substr(0, end);
  } else {
    scanner_.EndLine();
    // Blanks at the end are the line's own unless a quote or comment goes
    // on past it.
    if (!scanner_.inside()) kept = strings::TrimRight(piece);
    if (kept.empty() && !carried) return text_.empty();
  }
  // A line feed keeps a "--" comment from swallowing the next line and a
  // text typed over two lines keeps its break.
  const size_t before = shape_.size();
  if (!text_.empty()) {
    text_.push_back('\n');
    at_piece.Shape("\n", shape_);
  }
  const size_t line_start = text_.size();
  text_.append(kept);
  const TerminatorScanner at_line = at_piece;
  at_piece.Shape(kept, shape_);
  if (end != kNone) {
    dropped_ = piece.substr(end);
    return true;
  }
  const size_t closing = ClosingEnd(before);
  if (closing == kNone) return false;
  // The shape keeps every terminating ";" of the line, in order.
  const auto terminators =
      static_cast<size_t>(std::count(shape_.begin() + static_cast<std::ptrdiff_t>(before),
                                     shape_.begin() + static_cast<std::ptrdiff_t>(closing), ';'));
  const size_t cut = PastTerminators(at_line, kept, terminators);
  // As after a statement's ";": the rest of the line does not run.
  dropped_ = piece.substr(cut);
  text_.resize(line_start + cut);
  shape_.resize(closing);
  return true;
}

// The pattern is searched only where a match could end in the new line:
// from a little before it, with an opening further back stood in for. The
// text before the line held no closing, so one ends at a ";" of the line.
// Offsets are the shape's.
size_t StatementGatherer::ClosingEnd(size_t added_at) {
  std::string_view shape = shape_;
  std::string_view added = shape.substr(added_at);
  ill_formed_ = ill_formed_ || !strings::IsValidUtf8(added);
  // A closing ends with ";" and an opening with "(": one that ended before
  // this line was found with its own line.
  const bool may_close = added.find(';') != kNone;
  if (ill_formed_) return may_close ? FirstClosing(shape, added_at) : kNone;
  const bool may_open = !closer_opening_ && added.find('(') != kNone;
  if (!may_close && !may_open) return kNone;

  size_t from = added_at > kReach ? added_at - kReach : 0;
  bool opened_before = false;
  if (closer_opening_) {
    if (closer_opening_->end <= from) {
      opened_before = true;
    } else {
      // With the byte before the words, which tells that they start a word.
      from = std::min(from, closer_opening_->begin - 1);
    }
  }
  while (from > 0 && (static_cast<unsigned char>(shape[from]) & 0xC0) == 0x80) --from;
  std::string_view reach = shape.substr(from);
  size_t closing = kNone;
  if (may_close && opened_before) {
    const std::string window = std::string(kOpenedCloser).append(reach);
    const size_t found = FirstClosing(window, kOpenedCloser.size() + added_at - from);
    if (found != kNone) closing = from + found - kOpenedCloser.size();
  } else if (may_close) {
    const size_t found = FirstClosing(reach, added_at - from);
    if (found != kNone) closing = from + found;
  }
  if (may_open) {
    if (auto found = FindCloserOpening(reach)) {
      closer_opening_ = Span{from + found->begin, from + found->end};
    }
  }
  return closing;
}

CommandStatements SplitCommand(std::string_view command) {
  CommandStatements cut;
  bool block = false;
  std::string accumulated;
  // A line break lies in the blanks since the last piece.
  bool parted = false;
  for (std::string_view raw : CutAfterTerminators(command)) {
    std::string_view piece = strings::Trim(raw);
    if (piece.empty()) {
      parted = parted || raw.find('\n') != std::string_view::npos;
      continue;
    }
    const size_t lead = static_cast<size_t>(piece.data() - raw.data());
    const bool parted_before = parted || raw.substr(0, lead).find('\n') != std::string_view::npos;
    parted = raw.substr(lead + piece.size()).find('\n') != std::string_view::npos;
    // Only ";", blanks and complete comments: nothing to run.
    if (!block && !HoldsStatementText(piece) && !EndsInComment(piece)) continue;
    if (!block && PieceOpensBlock(piece)) block = true;
    if (!block) {
      cut.statements.emplace_back(piece);
      continue;
    }
    if (!accumulated.empty()) accumulated.push_back(parted_before ? '\n' : ' ');
    accumulated.append(piece);
    if (ClosesApplicationBlock(piece)) {
      cut.statements.push_back(std::move(accumulated));
      accumulated.clear();
      block = false;
    }
  }
  cut.unclosed_block = block;
  return cut;
}

}  // namespace cvql::statement
