// Streams the rows of one statement as one line of compact JSON (an array
// of objects) or as a YAML document (a sequence of rows, each a sequence of
// key/value mappings), row by row, so memory stays flat however many rows
// there are. Texts that are not valid UTF-8 are written with U+FFFD.
//
//   auto writer = NewRowWriter("json", columns, std::cout);
//   while (rows.Next()) CVQL_RETURN_IF_ERROR(writer->Row(rows.Values()));
//   (or rows.NextView() and rows.Views())
//   CVQL_RETURN_IF_ERROR(writer->Finish());
//
// A row that fails (a NaN has no JSON form) leaves nothing of itself in the
// output, and nothing is written after it unless Finish() is called.
#ifndef CVQL_CLIENT_LIB_RENDER_ROW_WRITER_H_
#define CVQL_CLIENT_LIB_RENDER_ROW_WRITER_H_

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/sql/sql.h"

namespace cvql::render {

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // Appends one row; `values` has one value per column.
  virtual Status Row(std::span<const sql::Value> values) = 0;
  // The same from views of the rows' storage (sql::Rows::Views()), printed
  // exactly as the values they stand for; nothing of them is kept.
  virtual Status Row(std::span<const sql::CellView> cells) = 0;
  // Ends the array or document and flushes the stream.
  virtual Status Finish() = 0;
};

// "yaml" in any case gives YAML; anything else JSON.
std::unique_ptr<RowWriter> NewRowWriter(std::string_view output, const std::vector<std::string>& columns,
                                        std::ostream& out);

// Value forms, also used on their own. They append to `out`.
Status AppendJSONValue(std::string& out, const sql::Value& value);
void AppendJSONString(std::string& out, std::string_view text);
// Read back alike by YAML 1.1 and 1.2 readers: doubles always with a point
// ("100.0", "1.0e-07"), texts quoted when a reader would type them
// otherwise, timestamps quoted when a reader cannot hold them (year 0).
void AppendYAMLValue(std::string& out, const sql::Value& value);
// RFC 3339 with the fraction of a second, trailing zeros dropped; fails for
// years outside 0 to 9999.
Status AppendRFC3339Nano(std::string& out, const sql::Time& time);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_ROW_WRITER_H_
