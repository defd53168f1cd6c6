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
#include "platform/sql/sql.h"

namespace cvql::render {

class BoxedTable {
 public:
  explicit BoxedTable(std::vector<std::string> headers);

  // Fails when the row's cell count differs from the header's.
  Status AddRow(std::span<const std::string> cells);
  Status AddRow(std::span<const std::string_view> cells);
  // The values' table texts (as ValueText gives them), made straight into
  // the table's store.
  Status AddValues(std::span<const sql::Value> values);

  size_t row_count() const { return rows_; }

  // Headers centred, numbers right-aligned, other cells left-aligned; a cell
  // with line feeds spans several lines of its row. Headers and cells are
  // shown as ShownText gives them.
  // Fails when the output cannot be written.
  Status Render(std::ostream& out) const;

 private:
  template <class Cells>
  Status Add(const Cells& cells);
  // `plain`: the text is printable ASCII, as wide as its bytes.
  void Measure(size_t column, std::string_view text, bool plain);

  std::vector<std::string> headers_;
  std::vector<size_t> widths_;
  // One arena per chunk of rows: each cell is a head (its length and two
  // flags, seven bits a byte, high bit set while more follow) and then its
  // bytes, so a short cell costs one byte more than its text. Chunks never grow beyond the
  // room they were made with, so growing never copies what is kept.
  struct Chunk {
    explicit Chunk(size_t room);
    ~Chunk();
    Chunk(Chunk&& o) noexcept : data(o.data), size(o.size), room(o.room) { o.data = nullptr; }
    Chunk& operator=(Chunk&&) = delete;
    char* data;
    size_t size = 0;
    size_t room;
  };
  std::vector<Chunk> chunks_;
  size_t rows_ = 0;
  // Reused by AddValues: the texts of one row and their ends.
  std::string row_text_;
  std::vector<size_t> row_ends_;
  std::vector<std::string_view> row_cells_;
  // Reused by Add: each cell as shown, its escaped text when it has one,
  // and whether it is printable ASCII.
  std::vector<std::string_view> shown_;
  std::vector<std::string> escaped_;
  std::vector<char> plain_;
};

// True for a decimal number as the table right-aligns it: optional minus,
// digits plain or grouped by commas in threes, optional point and digits.
bool LooksNumeric(std::string_view text);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_BOXED_TABLE_H_
