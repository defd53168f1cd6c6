// Streams the rows of one statement as one line of compact JSON (an array
// of objects) or as a YAML document (a sequence of rows, each a sequence of
// key/value mappings), row by row, so memory stays flat however many rows
// there are. Texts that are not valid UTF-8 are written with U+FFFD.
#ifndef CVQL_CLIENT_LIB_ROW_WRITER_H_
#define CVQL_CLIENT_LIB_ROW_WRITER_H_

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/sql/sql.h"

namespace cvql::client {

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // Appends one row; `values` has one value per column.
  virtual Status Row(const std::vector<sql::Value>& values) = 0;
  // Ends the array or document.
  virtual Status Finish() = 0;
};

// "yaml" in any case gives YAML; anything else JSON.
std::unique_ptr<RowWriter> NewRowWriter(std::string_view output, std::vector<std::string> columns,
                                        std::ostream& out);

// Value forms, also used on their own.
Status AppendJSONValue(std::string& out, const sql::Value& value);
void AppendJSONString(std::string& out, std::string_view text);
void AppendYAMLValue(std::string& out, const sql::Value& value);
// RFC 3339 with the fraction of a second, trailing zeros dropped.
Result<std::string> RFC3339Nano(const sql::Time& time);

}  // namespace cvql::client

#endif  // CVQL_CLIENT_LIB_ROW_WRITER_H_
