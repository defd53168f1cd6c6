/*
 * Prints a streamed result as a boxed grid, row by row. The first row is only copied into held_.
 * At the second row, AppendTop fixes the widths from the headers and that row, and the top, the
 * held row and the new row go out together. Flush prints whatever is still held, then the bottom
 * line. Later cells wider than their column are broken by Wrap. A failed write is kept in written_
 * and reported by Flush.
 */
#include "client/lib/render/grid.h"

#include <algorithm>

#include "client/lib/render/lines.h"
#include "client/lib/render/shown_text.h"
#include "client/lib/render/text_width.h"
#include "client/lib/render/value_text.h"

namespace cvql::render {

namespace {

// Breaks one line of a cell into pieces no wider than `width`: after the
// last space that still fits, else at the width itself; never inside a
// cluster. A cluster wider than the column gets a line of its own.
void Wrap(std::string_view line, size_t width, std::vector<std::string_view>& out) {
  // left is the display width still to place; each pass cuts one piece and subtracts its width.
  // For example, at width 5, "two three" (9) fits "two t", the break moves back after the space,
  // and the pieces are "two " and "three".
  size_t left = DisplayWidth(line);
  while (left > width) {
    size_t fit = 0;
    size_t used = 0;
    size_t after_space = 0;
    size_t used_at_space = 0;
    while (fit < line.size()) {
      Cluster c = FirstCluster(line.substr(fit));
      if (used + c.width > width) break;
      used += c.width;
      fit += c.bytes;
      // Only a one-byte space is a break point; fit is already past it, so the space ends the
      // piece.
      if (c.bytes == 1 && line[fit - 1] == ' ') after_space = fit, used_at_space = used;
    }
    // The first cluster alone is wider than the column, so it takes a line of its own rather than
    // being split.
    if (fit == 0) {
      Cluster c = FirstCluster(line);
      fit = c.bytes;
      used = c.width;
    }
    if (after_space != 0) fit = after_space, used = used_at_space;
    out.push_back(line.substr(0, fit));
    line.remove_prefix(fit);
    left -= used;
  }
  out.push_back(line);
}

// The rows are written in pieces of this size at the most.
constexpr size_t kGridBufferBytes = size_t{1} << 15;

}  // namespace

StreamingGrid::StreamingGrid(std::ostream& out, std::vector<GridColumn> columns)
    : columns_(std::move(columns)), buffer_(out, kGridBufferBytes) {
  for (auto& c : columns_) {
    MakeShown(c.header);
    show_header_ = show_header_ || !c.header.empty();
  }
  pieces_.resize(columns_.size());
}

void StreamingGrid::FixWidths() {
  widths_.assign(columns_.size(), 0);
  for (size_t c = 0; c < columns_.size(); ++c) {
    // Widths come only from the shown header and the held first row. Each is capped by max_width
    // and kept at least 1, so a column of empty texts still has a cell; later rows never change
    // them.
    size_t w = 0;
    auto measure = [&](const std::string& text) {
      for (std::string_view l : internal::SplitLines(text)) w = std::max(w, DisplayWidth(l));
    };
    if (show_header_) measure(columns_[c].header);
    if (held_) measure((*held_)[c]);
    if (columns_[c].max_width) w = std::min(w, *columns_[c].max_width);
    widths_[c] = std::max<size_t>(w, 1);
  }
}

void StreamingGrid::AppendCells(std::string& out, std::span<const std::string_view> cells) {
  // Most rows are one line of cells that fit: no wrapping to work out.
  bool simple = true;
  for (size_t c = 0; c < cells.size() && simple; ++c) {
    // A cell whose byte length is within its column's width always fits, since no text is wider
    // than its bytes.
    simple = cells[c].size() <= widths_[c] && cells[c].find('\n') == std::string_view::npos;
  }
  if (simple) {
    out.push_back('|');
    for (size_t c = 0; c < cells.size(); ++c) {
      out.push_back(' ');
      internal::AppendPadded(out, cells[c], widths_[c], internal::Align::kLeft);
      out.append(" |");
    }
    out.push_back('\n');
    return;
  }
  // Each line of each cell is wrapped, and the row is as tall as its tallest cell; shorter cells
  // get blank lines.
  size_t height = 1;
  for (size_t c = 0; c < cells.size(); ++c) {
    pieces_[c].clear();
    size_t start = 0;
    while (true) {
      size_t nl = cells[c].find('\n', start);
      Wrap(cells[c].substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start),
           widths_[c], pieces_[c]);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    height = std::max(height, pieces_[c].size());
  }
  for (size_t l = 0; l < height; ++l) {
    out.push_back('|');
    for (size_t c = 0; c < cells.size(); ++c) {
      out.push_back(' ');
      std::string_view text = l < pieces_[c].size() ? pieces_[c][l] : std::string_view();
      internal::AppendPadded(out, text, widths_[c], internal::Align::kLeft);
      out.append(" |");
    }
    out.push_back('\n');
  }
}

void StreamingGrid::AppendTop(std::string& out) {
  FixWidths();
  internal::AppendRule(out, widths_, '+', '-');
  if (!show_header_) return;
  std::vector<std::string_view> headers;
  for (auto& c : columns_) headers.push_back(c.header);
  AppendCells(out, headers);
  internal::AppendRule(out, widths_, '+', '=');
}

Status StreamingGrid::AddRow(std::vector<std::string> cells, bool more_ready) {
  row_cells_.resize(cells.size());
  for (size_t c = 0; c < cells.size(); ++c) {
    MakeShown(cells[c]);
    // These views point into the by-value cells vector, which dies on return; Add copies them if
    // it holds the row.
    row_cells_[c] = cells[c];
  }
  return Add(row_cells_, more_ready);
}

Status StreamingGrid::AddValues(std::span<const sql::Value> values, bool more_ready) {
  row_text_.clear();
  row_ends_.clear();
  for (const sql::Value& v : values) {
    size_t start = row_text_.size();
    AppendValueText(row_text_, v);
    // Views are taken only after the whole row is built, since appending may move row_text_.
    MakeShown(row_text_, start);
    row_ends_.push_back(row_text_.size());
  }
  row_cells_.clear();
  size_t begin = 0;
  for (size_t end : row_ends_) {
    row_cells_.push_back(std::string_view(row_text_).substr(begin, end - begin));
    begin = end;
  }
  return Add(row_cells_, more_ready);
}

Status StreamingGrid::Add(std::span<std::string_view> cells, bool more_ready) {
  if (cells.size() != columns_.size()) {
    return Unexpected(Errorf("row has {} cells, the grid has {} columns", cells.size(), columns_.size()));
  }
  // The widths are not fixed until a second row or Flush, so the first row waits, copied into
  // strings.
  if (printed_ == 0 && !held_) {
    held_.emplace(cells.begin(), cells.end());
    return {};
  }
  std::string& text = buffer_.text();
  if (held_) {
    AppendTop(text);
    std::vector<std::string_view> first(held_->begin(), held_->end());
    AppendCells(text, first);
    held_.reset();
    printed_ = 1;
  }
  internal::AppendRule(text, widths_, '+', '-');
  AppendCells(text, cells);
  ++printed_;
  // The rows still go on; the first failure is told at the end.
  Status written = more_ready ? buffer_.WriteIfFull() : buffer_.Flush();
  // written_ keeps only the first failure; this row still counts as added.
  if (!written && written_) written_ = written;
  return {};
}

Status StreamingGrid::Flush() {
  if (flushed_) return {};
  flushed_ = true;
  std::string& text = buffer_.text();
  // With fewer than two rows, nothing has been printed yet: the top is built here from the header
  // and the held row, if any.
  if (printed_ == 0) {
    AppendTop(text);
    if (held_) {
      std::vector<std::string_view> first(held_->begin(), held_->end());
      AppendCells(text, first);
    }
    held_.reset();
  }
  internal::AppendRule(text, widths_, '+', '-');
  Status written = buffer_.Flush();
  // An earlier failure is returned in place of this last flush's result.
  return written_ ? written : written_;
}

}  // namespace cvql::render
