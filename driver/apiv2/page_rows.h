// The rows of one result page, decoded once into storage the page owns:
// the bytes of every cell back to back in one buffer, and for each cell only
// where it ends. Clearing keeps the room, so decoding page after page into
// one PageRows allocates only while the pages grow.
//
// Lifetime: a view that Cell() gives points into the page's buffer. It is
// valid until the page is next changed (cleared, filled, assigned), moved
// or destroyed; copy what must live longer.
#ifndef CVQL_DRIVER_APIV2_PAGE_ROWS_H_
#define CVQL_DRIVER_APIV2_PAGE_ROWS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvql::apiv2 {

// A cell is a text or null; a row is a list of cells.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

class PageRows {
 public:
  // The bytes a page holds at most: a cell's end and its null mark share
  // 32 bits.
  static constexpr size_t kMaxBytes = (size_t{1} << 31) - 1;

  PageRows() = default;
  // The page of these rows (records written by hand, tests).
  PageRows(const std::vector<Row>& rows);  // NOLINT(google-explicit-constructor)

  size_t size() const { return row_ends_.size(); }
  bool empty() const { return row_ends_.empty(); }
  // Number of cells of row `row` (< size()).
  size_t Width(size_t row) const { return RowEnd(row) - RowBegin(row); }
  // Cell `column` (< Width(row)) of row `row`: nullopt for NULL.
  std::optional<std::string_view> Cell(size_t row, size_t column) const {
    size_t i = RowBegin(row) + column;
    uint32_t end = cells_[i];
    if ((end & kNullMark) != 0) return std::nullopt;
    uint32_t begin = i == 0 ? 0 : cells_[i - 1] & ~kNullMark;
    return std::string_view(text_.data() + begin, end - begin);
  }

  // Empties the page and keeps its room.
  void clear() {
    text_.clear();
    cells_.clear();
    row_ends_.clear();
  }
  void Reserve(size_t rows, size_t cells, size_t bytes) {
    row_ends_.reserve(rows);
    cells_.reserve(cells);
    text_.reserve(bytes);
  }
  size_t cell_count() const { return cells_.size(); }
  size_t cell_capacity() const { return cells_.capacity(); }

  // Building, row by row. AddText fails when the page would pass kMaxBytes.
  bool AddText(std::string_view text) {
    if (text.size() > kMaxBytes - text_.size()) return false;
    text_.append(text);
    cells_.push_back(static_cast<uint32_t>(text_.size()));
    return true;
  }
  void AddNull() { cells_.push_back(static_cast<uint32_t>(text_.size()) | kNullMark); }
  void EndRow() { row_ends_.push_back(static_cast<uint32_t>(cells_.size())); }

  std::vector<Row> ToRows() const;

  friend bool operator==(const PageRows&, const PageRows&) = default;
  friend bool operator==(const PageRows& page, const std::vector<Row>& rows);

 private:
  static constexpr uint32_t kNullMark = uint32_t{1} << 31;

  size_t RowBegin(size_t row) const { return row == 0 ? 0 : row_ends_[row - 1]; }
  size_t RowEnd(size_t row) const { return row_ends_[row]; }

  std::string text_;
  std::vector<uint32_t> cells_;     // each cell's end in text_, kNullMark for NULL
  std::vector<uint32_t> row_ends_;  // each row's end in cells_
};

}  // namespace cvql::apiv2

#endif  // CVQL_DRIVER_APIV2_PAGE_ROWS_H_
