#include "client/lib/render/boxed_table.h"

#include <algorithm>

#include "client/lib/render/lines.h"
#include "client/lib/render/text_width.h"
#include "platform/strings/strings.h"

namespace cvql::render {

using internal::Align;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LooksNumeric(std::string_view text) {
  std::string_view s = strings::Trim(text);
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && s[i] == ',') {
    if (digits > 3) return false;
    while (i < s.size() && s[i] == ',') {
      ++i;
      for (int k = 0; k < 3; ++k, ++i) {
        if (i >= s.size() || !IsDigit(s[i])) return false;
      }
    }
    if (i < s.size() && IsDigit(s[i])) return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fraction;
    if (fraction == 0) return false;
  }
  return i == s.size();
}

BoxedTable::BoxedTable(std::vector<std::string> headers) : headers_(std::move(headers)) {
  widths_.assign(headers_.size(), 0);
  for (size_t c = 0; c < headers_.size(); ++c) Measure(c, headers_[c]);
}

void BoxedTable::Measure(size_t column, std::string_view text) {
  size_t w = 0;
  if (text.find('\n') == std::string_view::npos) {
    w = DisplayWidth(text);
  } else {
    for (std::string_view line : internal::SplitLines(text)) w = std::max(w, DisplayWidth(line));
  }
  widths_[column] = std::max(widths_[column], w);
}

namespace {

// Room of a new chunk; a row larger than that gets a chunk of its own size.
constexpr size_t kChunkBytes = size_t{1} << 20;

}  // namespace

template <class Cells>
Status BoxedTable::Add(const Cells& cells) {
  if (cells.size() != headers_.size()) {
    return Unexpected(Errorf("row has {} cells, the table has {} columns", cells.size(),
                             headers_.size()));
  }
  size_t bytes = 0;
  for (const auto& c : cells) bytes += c.size();
  if (chunks_.empty() || chunks_.back().text.capacity() - chunks_.back().text.size() < bytes) {
    Chunk& chunk = chunks_.emplace_back();
    chunk.text.reserve(std::max(bytes, kChunkBytes));
  }
  Chunk& chunk = chunks_.back();
  for (size_t c = 0; c < cells.size(); ++c) {
    chunk.text.append(cells[c]);
    chunk.ends.push_back(chunk.text.size());
    Measure(c, cells[c]);
  }
  ++rows_;
  return {};
}

Status BoxedTable::AddRow(std::span<const std::string> cells) { return Add(cells); }

Status BoxedTable::AddRow(std::span<const std::string_view> cells) { return Add(cells); }

namespace {

// One table row: each cell split into lines, the row as tall as its
// tallest cell.
void AppendRow(std::string& out, std::span<const std::string_view> cells,
               std::span<const size_t> widths, std::span<const Align> aligns) {
  bool multiline = false;
  for (std::string_view c : cells) multiline = multiline || c.find('\n') != std::string_view::npos;
  if (!multiline) {
    out.push_back('|');
    for (size_t c = 0; c < cells.size(); ++c) {
      out.push_back(' ');
      internal::AppendPadded(out, cells[c], widths[c], aligns[c]);
      out.append(" |");
    }
    out.push_back('\n');
    return;
  }
  std::vector<std::vector<std::string_view>> lines;
  size_t height = 0;
  for (std::string_view c : cells) {
    lines.push_back(internal::SplitLines(c));
    height = std::max(height, lines.back().size());
  }
  for (size_t l = 0; l < height; ++l) {
    out.push_back('|');
    for (size_t c = 0; c < cells.size(); ++c) {
      out.push_back(' ');
      std::string_view text = l < lines[c].size() ? lines[c][l] : std::string_view();
      internal::AppendPadded(out, text, widths[c], aligns[c]);
      out.append(" |");
    }
    out.push_back('\n');
  }
}

}  // namespace

void BoxedTable::Render(std::ostream& out) const {
  const size_t columns = headers_.size();
  std::string buffer;
  std::string rule;
  internal::AppendRule(rule, widths_, '+', '-');

  buffer += rule;
  std::vector<std::string_view> cells(headers_.begin(), headers_.end());
  std::vector<Align> aligns(columns, Align::kCenter);
  AppendRow(buffer, cells, widths_, aligns);
  buffer += rule;

  // Rows of no cells keep no text: they print all the same.
  for (size_t r = 0; columns == 0 && r < rows_; ++r) {
    AppendRow(buffer, cells, widths_, aligns);
    buffer += rule;
  }
  for (const Chunk& chunk : chunks_) {
    std::string_view text(chunk.text);
    size_t begin = 0;
    for (size_t i = 0; i < chunk.ends.size(); i += columns) {
      for (size_t c = 0; c < columns; ++c) {
        size_t end = chunk.ends[i + c];
        cells[c] = text.substr(begin, end - begin);
        begin = end;
        aligns[c] = LooksNumeric(cells[c]) ? Align::kRight : Align::kLeft;
      }
      AppendRow(buffer, cells, widths_, aligns);
      buffer += rule;
      internal::FlushIfLarge(buffer, out);
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.flush();
}

}  // namespace cvql::render
