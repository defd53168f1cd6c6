// The boxed result table of the shell: every row is kept until Render(),
// since column widths depend on all of them.
//
//   +------+-------+
//   | name | count |
//   +------+-------+
//   | a    |    12 |
//   +------+-------+
#ifndef CVQL_CLIENT_LIB_RENDER_BOXED_TABLE_H_
#define CVQL_CLIENT_LIB_RENDER_BOXED_TABLE_H_

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace cvql::render {

class BoxedTable {
 public:
  explicit BoxedTable(std::vector<std::string> headers);

  // Fails when the row's cell count differs from the header's.
  Status AddRow(std::span<const std::string> cells);
  Status AddRow(std::span<const std::string_view> cells);

  size_t row_count() const { return rows_; }

  // Headers centred, numbers right-aligned, other cells left-aligned; a cell
  // with line feeds spans several lines of its row.
  void Render(std::ostream& out) const;

 private:
  // Whole rows, their cells back to back: far less memory and allocation
  // than a string per cell when a result has millions of them. Chunks of
  // bounded size, so that growing never copies what is already kept.
  struct Chunk {
    std::string text;
    std::vector<size_t> ends;  // cell ends in `text`
  };

  template <class Cells>
  Status Add(const Cells& cells);
  void Measure(size_t column, std::string_view text);

  std::vector<std::string> headers_;
  std::vector<size_t> widths_;
  std::vector<Chunk> chunks_;
  size_t rows_ = 0;
};

// True for a decimal number as the table right-aligns it: optional minus,
// digits plain or grouped by commas in threes, optional point and digits.
bool LooksNumeric(std::string_view text);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_BOXED_TABLE_H_
