// The grid of a streamed result: rows are printed as they arrive. Only the
// first row is held back, since it fixes the column widths together with
// the headers; later cells that are wider wrap inside their column.
//
// Each row is written out with one write to the stream (and the stream
// flushed) as soon as it is added, unless the caller says more rows are
// ready behind it: then its text waits in the grid's buffer until a row is
// added without that hint, or the buffer fills. A caller that adds the last
// row of each arrival burst without the hint gets every row on screen as
// soon as nothing else is ready, with few system calls.
#ifndef CVQL_CLIENT_LIB_RENDER_GRID_H_
#define CVQL_CLIENT_LIB_RENDER_GRID_H_

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/lib/render/output_buffer.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"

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
  Status AddRow(std::vector<std::string> cells, bool more_ready = false);
  // The values' grid texts (as ValueText gives them).
  Status AddValues(std::span<const sql::Value> values, bool more_ready = false);

  // Ends the grid: its bottom line, or the whole grid when fewer than two
  // rows came. Idempotent. Fails when any of the grid could not be written
  // (the rows before went on all the same).
  Status Flush();

 private:
  Status Add(std::span<std::string_view> cells, bool more_ready);
  void FixWidths();
  // Fixes the widths and appends the top line and the header.
  void AppendTop(std::string& out);
  void AppendCells(std::string& out, std::span<const std::string_view> cells);

  std::vector<GridColumn> columns_;
  bool show_header_ = false;
  std::vector<size_t> widths_;
  std::optional<std::vector<std::string>> held_;
  size_t printed_ = 0;
  bool flushed_ = false;
  Status written_;
  OutputBuffer buffer_;
  // Reused from row to row.
  std::string row_text_;
  std::vector<size_t> row_ends_;
  std::vector<std::string_view> row_cells_;
  std::vector<std::vector<std::string_view>> pieces_;
  std::vector<std::string_view> lines_;
};

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_GRID_H_
