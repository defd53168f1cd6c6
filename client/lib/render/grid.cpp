#include "client/lib/render/grid.h"

#include <algorithm>

#include "client/lib/render/lines.h"
#include "client/lib/render/text_width.h"

namespace cvql::render {

namespace {

// Breaks one line of a cell into pieces no wider than `width`: after the
// last space that still fits, else at the width itself.
void Wrap(std::string_view line, size_t width, std::vector<std::string_view>& out) {
  while (DisplayWidth(line) > width) {
    size_t fit = PrefixFitting(line, width);
    if (fit == 0) {
      // A character wider than the column: give it a line of its own.
      fit = PrefixFitting(line, 2);
      if (fit == 0) fit = 1;
    }
    size_t space = line.substr(0, fit).rfind(' ');
    size_t cut = space != std::string_view::npos ? space + 1 : fit;
    out.push_back(line.substr(0, cut));
    line.remove_prefix(cut);
  }
  out.push_back(line);
}

std::string TabsToSpaces(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

}  // namespace

StreamingGrid::StreamingGrid(std::ostream& out, std::vector<GridColumn> columns)
    : out_(out), columns_(std::move(columns)) {
  for (auto& c : columns_) {
    c.header = TabsToSpaces(std::move(c.header));
    show_header_ = show_header_ || !c.header.empty();
  }
}

void StreamingGrid::FixWidths() {
  widths_.assign(columns_.size(), 0);
  for (size_t c = 0; c < columns_.size(); ++c) {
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

void StreamingGrid::AppendCells(std::string& out, const std::vector<std::string>& cells) const {
  std::vector<std::vector<std::string_view>> pieces(cells.size());
  size_t height = 1;
  for (size_t c = 0; c < cells.size(); ++c) {
    for (std::string_view l : internal::SplitLines(cells[c])) Wrap(l, widths_[c], pieces[c]);
    height = std::max(height, pieces[c].size());
  }
  for (size_t l = 0; l < height; ++l) {
    out.push_back('|');
    for (size_t c = 0; c < cells.size(); ++c) {
      out.push_back(' ');
      std::string_view text = l < pieces[c].size() ? pieces[c][l] : std::string_view();
      internal::AppendPadded(out, text, widths_[c], internal::Align::kLeft);
      out.append(" |");
    }
    out.push_back('\n');
  }
}

void StreamingGrid::AppendTop(std::string& buffer) {
  FixWidths();
  internal::AppendRule(buffer, widths_, '+', '-');
  if (!show_header_) return;
  std::vector<std::string> headers;
  for (auto& c : columns_) headers.push_back(c.header);
  AppendCells(buffer, headers);
  internal::AppendRule(buffer, widths_, '+', '=');
}

void StreamingGrid::Write(std::string& buffer) {
  out_.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out_.flush();
}

Status StreamingGrid::AddRow(std::vector<std::string> cells) {
  if (cells.size() != columns_.size()) {
    return Unexpected(Errorf("row has {} cells, the grid has {} columns", cells.size(),
                             columns_.size()));
  }
  for (auto& c : cells) c = TabsToSpaces(std::move(c));
  if (printed_ == 0 && !held_) {
    held_ = std::move(cells);
    return {};
  }
  std::string buffer;
  if (held_) {
    AppendTop(buffer);
    AppendCells(buffer, *held_);
    held_.reset();
    printed_ = 1;
  }
  internal::AppendRule(buffer, widths_, '+', '-');
  AppendCells(buffer, cells);
  ++printed_;
  Write(buffer);
  return {};
}

void StreamingGrid::Flush() {
  if (flushed_) return;
  flushed_ = true;
  std::string buffer;
  if (printed_ == 0) {
    AppendTop(buffer);
    if (held_) AppendCells(buffer, *held_);
    held_.reset();
  }
  internal::AppendRule(buffer, widths_, '+', '-');
  Write(buffer);
}

}  // namespace cvql::render
