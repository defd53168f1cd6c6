/*
 * Converts between the packed PageRows storage and the plain list-of-rows form: building a page
 * from rows, expanding a page back into rows, and comparing the two forms cell by cell.
 */
#include "driver/apiv2/page_rows.h"

namespace cvql::apiv2 {

// Each source row ends with EndRow, so an empty row still counts as a row of width 0.
PageRows::PageRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      if (cell) {
        (void)AddText(*cell);
      } else {
        AddNull();
      }
    }
    EndRow();
  }
}

std::vector<Row> PageRows::ToRows() const {
  std::vector<Row> rows(size());
  for (size_t r = 0; r < size(); ++r) {
    rows[r].reserve(Width(r));
    for (size_t c = 0; c < Width(r); ++c) {
      auto cell = Cell(r, c);
      rows[r].push_back(cell ? apiv2::Cell(std::in_place, *cell) : apiv2::Cell());
    }
  }
  return rows;
}

// A null cell and an empty text differ: presence must match before contents are compared.
bool operator==(const PageRows& page, const std::vector<Row>& rows) {
  if (page.size() != rows.size()) return false;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (page.Width(r) != rows[r].size()) return false;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      auto cell = page.Cell(r, c);
      if (cell.has_value() != rows[r][c].has_value() || (cell && *cell != *rows[r][c])) return false;
    }
  }
  return true;
}

}  // namespace cvql::apiv2
