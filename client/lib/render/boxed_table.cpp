#include "client/lib/render/boxed_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "client/lib/render/lines.h"
#include "client/lib/render/output_buffer.h"
#include "client/lib/render/text_width.h"
#include "client/lib/render/value_text.h"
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
  // No text is wider than its bytes: a cell within the width is not measured.
  if (text.size() <= widths_[column]) return;
  size_t w = 0;
  if (text.find('\n') == std::string_view::npos) {
    w = DisplayWidth(text);
  } else {
    for (std::string_view line : internal::SplitLines(text)) w = std::max(w, DisplayWidth(line));
  }
  widths_[column] = std::max(widths_[column], w);
}

namespace {

// A row larger than a chunk gets a chunk of its own size.
// Room of a new chunk, also the step its room is rounded up to: the size of
// a huge page, so that filling a chunk takes one page fault, not 512.
constexpr size_t kChunkBytes = size_t{2} << 20;

size_t LengthBytes(size_t n) {
  size_t bytes = 1;
  while (n >= 0x80) n >>= 7, ++bytes;
  return bytes;
}

// The cell at `pos` of a chunk; `pos` moves past it.
std::string_view NextCell(std::string_view chunk, size_t& pos) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(chunk[pos++]);
    n |= size_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) break;
  }
  std::string_view cell = chunk.substr(pos, n);
  pos += n;
  return cell;
}

}  // namespace

BoxedTable::Chunk::Chunk(size_t at_least)
    : room((std::max(at_least, size_t{1}) + kChunkBytes - 1) / kChunkBytes * kChunkBytes) {
  data = static_cast<char*>(std::aligned_alloc(kChunkBytes, room));
  if (data == nullptr) throw std::bad_alloc();
  // A hint only: without huge pages the chunk fills page by page.
  (void)madvise(data, room, MADV_HUGEPAGE);
}

BoxedTable::Chunk::~Chunk() { std::free(data); }

template <class Cells>
Status BoxedTable::Add(const Cells& cells) {
  if (cells.size() != headers_.size()) {
    return Unexpected(Errorf("row has {} cells, the table has {} columns", cells.size(), headers_.size()));
  }
  size_t bytes = 0;
  for (const auto& c : cells) bytes += c.size() + LengthBytes(c.size());
  if (chunks_.empty() || chunks_.back().room - chunks_.back().size < bytes) chunks_.emplace_back(bytes);
  Chunk& chunk = chunks_.back();
  char* end = [&cells](char* p) {
    for (const auto& cell : cells) {
      size_t n = cell.size();
      while (n >= 0x80) {
        *p++ = static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
      }
      *p++ = static_cast<char>(n);
      p = internal::Copy(p, cell);
    }
    return p;
  }(chunk.data + chunk.size);
  chunk.size = static_cast<size_t>(end - chunk.data);
  for (size_t c = 0; c < cells.size(); ++c) Measure(c, cells[c]);
  ++rows_;
  return {};
}

Status BoxedTable::AddRow(std::span<const std::string> cells) { return Add(cells); }

Status BoxedTable::AddRow(std::span<const std::string_view> cells) { return Add(cells); }

Status BoxedTable::AddValues(std::span<const sql::Value> values) {
  row_text_.clear();
  row_ends_.clear();
  for (const sql::Value& v : values) {
    AppendValueText(row_text_, v);
    row_ends_.push_back(row_text_.size());
  }
  row_cells_.clear();
  size_t begin = 0;
  for (size_t end : row_ends_) {
    row_cells_.push_back(std::string_view(row_text_).substr(begin, end - begin));
    begin = end;
  }
  return Add(row_cells_);
}

namespace {

// One table row: each cell split into lines, the row as tall as its
// tallest cell.
void AppendRow(std::string& out, std::span<const std::string_view> cells, std::span<const size_t> widths,
               std::span<const Align> aligns) {
  bool multiline = false;
  for (std::string_view c : cells) multiline = multiline || c.find('\n') != std::string_view::npos;
  if (!multiline) {
    size_t bound = 2;
    for (size_t c = 0; c < cells.size(); ++c) bound += cells[c].size() + widths[c] + 3;
    internal::WithRoom(out, bound, [&](char* p) {
      *p++ = '|';
      for (size_t c = 0; c < cells.size(); ++c) {
        *p++ = ' ';
        p = internal::WritePadded(p, cells[c], widths[c], aligns[c]);
        *p++ = ' ';
        *p++ = '|';
      }
      *p++ = '\n';
      return p;
    });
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
  OutputBuffer buffer(out);
  std::string& text = buffer.text();
  std::string rule;
  internal::AppendRule(rule, widths_, '+', '-');

  text += rule;
  std::vector<std::string_view> cells(headers_.begin(), headers_.end());
  std::vector<Align> aligns(columns, Align::kCenter);
  AppendRow(text, cells, widths_, aligns);
  text += rule;

  // Rows of no cells keep no text: they print all the same.
  for (size_t r = 0; columns == 0 && r < rows_; ++r) {
    AppendRow(text, cells, widths_, aligns);
    text += rule;
  }
  for (const Chunk& c : chunks_) {
    std::string_view chunk(c.data, c.size);
    size_t pos = 0;
    while (pos < chunk.size()) {
      for (size_t c = 0; c < columns; ++c) {
        cells[c] = NextCell(chunk, pos);
        aligns[c] = LooksNumeric(cells[c]) ? Align::kRight : Align::kLeft;
      }
      AppendRow(text, cells, widths_, aligns);
      text += rule;
      (void)buffer.WriteIfFull();
    }
  }
  (void)buffer.Flush();
}

}  // namespace cvql::render
