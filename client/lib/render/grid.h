// The grid of a streamed result: rows are printed as they arrive. Only the
// first row is held back, since it fixes the column widths together with
// the headers; later cells that are wider wrap inside their column.
#ifndef CVQL_CLIENT_LIB_RENDER_GRID_H_
#define CVQL_CLIENT_LIB_RENDER_GRID_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace cvql::render {

struct GridColumn {
  std::string header;
  // Widths are capped here when fixed; none: as wide as header and first row.
  std::optional<size_t> max_width = 256;
};

class StreamingGrid {
 public:
  StreamingGrid(std::ostream& out, std::vector<GridColumn> columns);

  // Prints the row (and, at the second row, everything before it). Fails,
  // printing nothing, when the row's cell count differs from the columns'.
  Status AddRow(std::vector<std::string> cells);

  // Ends the grid: its bottom line, or the whole grid when fewer than two
  // rows came. Idempotent.
  void Flush();

 private:
  void FixWidths();
  // Fixes the widths and appends the top line and the header.
  void AppendTop(std::string& buffer);
  void AppendCells(std::string& out, const std::vector<std::string>& cells) const;
  void Write(std::string& buffer);

  std::ostream& out_;
  std::vector<GridColumn> columns_;
  bool show_header_ = false;
  std::vector<size_t> widths_;
  std::optional<std::vector<std::string>> held_;
  size_t printed_ = 0;
  bool flushed_ = false;
};

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_GRID_H_
