#include "client/lib/render/boxed_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "client/lib/render/lines.h"
#include "client/lib/render/output_buffer.h"
#include "client/lib/render/shown_text.h"
#include "client/lib/render/text_width.h"
#include "client/lib/render/value_text.h"
#include "platform/strings/strings.h"

namespace cvql::render {

using internal::Align;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LooksNumeric(std::string_view text) {
  if (text.empty()) return false;
  std::string_view s = text;
  // Only a cell that starts or ends with a blank has any to trim.
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (blank(s.front()) || blank(s.back())) s = strings::Trim(text);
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
  for (size_t c = 0; c < headers_.size(); ++c) {
    MakeShown(headers_[c]);
    Measure(c, headers_[c], IsPlainAscii(headers_[c]));
  }
  shown_.resize(headers_.size());
  escaped_.resize(headers_.size());
  plain_.resize(headers_.size());
}

void BoxedTable::Measure(size_t column, std::string_view text, bool plain) {
  // No text is wider than its bytes: a cell within the width is not measured.
  if (text.size() <= widths_[column]) return;
  if (plain) {
    widths_[column] = text.size();
    return;
  }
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

// What a cell's head records besides its length, found once when the cell
// is added so that printing it looks at its text no more.
constexpr size_t kPlain = 1;    // printable ASCII only (IsPlainAscii)
constexpr size_t kNumeric = 2;  // right-aligned (LooksNumeric)
constexpr int kFlagBits = 2;

size_t HeadBytes(size_t head) {
  size_t bytes = 1;
  while (head >= 0x80) head >>= 7, ++bytes;
  return bytes;
}

struct StoredCell {
  std::string_view text;
  size_t flags;
};

// The cell at `pos` of a chunk; `pos` moves past it.
StoredCell NextCell(std::string_view chunk, size_t& pos) {
  size_t head = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(chunk[pos++]);
    head |= size_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) break;
  }
  size_t n = head >> kFlagBits;
  StoredCell cell{chunk.substr(pos, n), head & (kPlain | kNumeric)};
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
  for (size_t c = 0; c < cells.size(); ++c) {
    std::string_view cell = cells[c];
    bool plain = IsPlainAscii(cell);
    // Kept as the console shows it, so that widths are measured on that.
    if (!plain && !ShownAsIs(cell)) {
      escaped_[c] = ShownText(cell);
      cell = escaped_[c];
      plain = IsPlainAscii(cell);
    }
    shown_[c] = cell;
    plain_[c] = plain;
    bytes += cell.size() + HeadBytes(cell.size() << kFlagBits);
  }
  if (chunks_.empty() || chunks_.back().room - chunks_.back().size < bytes) chunks_.emplace_back(bytes);
  Chunk& chunk = chunks_.back();
  char* p = chunk.data + chunk.size;
  for (size_t c = 0; c < cells.size(); ++c) {
    std::string_view cell = shown_[c];
    bool plain = plain_[c];
    size_t head = cell.size() << kFlagBits | (plain ? kPlain : 0) | (LooksNumeric(cell) ? kNumeric : 0);
    while (head >= 0x80) {
      *p++ = static_cast<char>((head & 0x7f) | 0x80);
      head >>= 7;
    }
    *p++ = static_cast<char>(head);
    p = internal::Copy(p, cell);
    Measure(c, cell, plain);
  }
  chunk.size = static_cast<size_t>(p - chunk.data);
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
// `plain` tells which cells are printable ASCII (as wide as their bytes);
// the others are measured here.
void AppendRow(std::string& out, std::span<const std::string_view> cells, std::span<const bool> plain,
               std::span<const size_t> widths, std::span<const Align> aligns) {
  bool multiline = false;
  for (size_t c = 0; c < cells.size(); ++c) {
    multiline = multiline || (!plain[c] && cells[c].find('\n') != std::string_view::npos);
  }
  if (!multiline) {
    size_t bound = 2;
    for (size_t c = 0; c < cells.size(); ++c) bound += cells[c].size() + widths[c] + 3;
    internal::WithRoom(out, bound, [&](char* p) {
      *p++ = '|';
      for (size_t c = 0; c < cells.size(); ++c) {
        *p++ = ' ';
        std::string_view text = cells[c];
        p = internal::WritePaddedAs(p, text, plain[c] ? text.size() : DisplayWidth(text), widths[c],
                                    aligns[c]);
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

Status BoxedTable::Render(std::ostream& out) const {
  const size_t columns = headers_.size();
  OutputBuffer buffer(out);
  std::string& text = buffer.text();
  std::string rule;
  internal::AppendRule(rule, widths_, '+', '-');

  text += rule;
  std::vector<std::string_view> cells(headers_.begin(), headers_.end());
  // Not std::vector<bool>: its elements make no span.
  auto plain_store = std::make_unique<bool[]>(columns);
  std::span<bool> plain(plain_store.get(), columns);
  std::vector<Align> aligns(columns, Align::kCenter);
  AppendRow(text, cells, plain, widths_, aligns);
  text += rule;

  // Rows of no cells keep no text: they print all the same.
  for (size_t r = 0; columns == 0 && r < rows_; ++r) {
    AppendRow(text, cells, plain, widths_, aligns);
    text += rule;
  }
  for (const Chunk& c : chunks_) {
    std::string_view chunk(c.data, c.size);
    size_t pos = 0;
    while (pos < chunk.size()) {
      for (size_t c = 0; c < columns; ++c) {
        StoredCell cell = NextCell(chunk, pos);
        cells[c] = cell.text;
        plain[c] = (cell.flags & kPlain) != 0;
        aligns[c] = (cell.flags & kNumeric) != 0 ? Align::kRight : Align::kLeft;
      }
      AppendRow(text, cells, plain, widths_, aligns);
      text += rule;
      CVQL_RETURN_IF_ERROR(buffer.WriteIfFull());
    }
  }
  return buffer.Flush();
}

}  // namespace cvql::render
