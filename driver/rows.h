// Paged result rows: the rows of every partition in order, each partition's
// page fetched when its first row is wanted, each cell converted by its
// column's type.
#ifndef CVQL_DRIVER_ROWS_H_
#define CVQL_DRIVER_ROWS_H_

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/conn_state.h"
#include "driver/values.h"
#include "platform/sql/sql.h"

namespace cvql::driver {

// The columns' type names and how their cells convert.
struct ColumnConversions {
  std::vector<std::string> types;
  std::vector<CellConversion> how;

  void Add(std::string type) {
    how.push_back(ConversionOf(type));
    types.push_back(std::move(type));
  }
};

class ResultSetRows final : public sql::DriverRows {
 public:
  // `first` is the page of partition 0.
  ResultSetRows(std::shared_ptr<ResultSetConn> conn, Context ctx, ResultSet first,
                bool enable_column_display_hints);

  std::vector<std::string> Columns() override;
  Result<bool> Next(std::span<sql::Value> dest) override;
  // Texts and plain integers are views into the current page, valid until
  // the next call on these rows.
  Result<bool> NextView(std::span<sql::CellView> dest, std::span<sql::Value> scratch) override;
  Status Close() override;

  std::string ColumnTypeDatabaseTypeName(size_t index) override;
  std::optional<bool> ColumnTypeNullable(size_t index) override;
  std::optional<sql::Kind> ColumnTypeScanType(size_t index) override;

 private:
  const apiv2::ResultSetMetadataColumn* Column(size_t index) const;
  void TakePage(ResultSet page);
  // Moves to the next row: its index in the current page, or false at the
  // end of the rows.
  Result<std::optional<size_t>> Advance();

  std::shared_ptr<ResultSetConn> conn_;
  Context ctx_;
  int32_t currentRowIdx_ = -1;
  int32_t currentPartitionIdx_ = 0;
  int64_t currentStart_ = -1;  // first row of the current partition, over all; -1 until walked
  ResultSet currentResultSet_;
  ColumnConversions columns_;  // of the current page
  bool enableColumnDisplayHints_;
  bool closed_ = false;
};

// Checks a row's size against the columns and the destination, then
// converts its cells into `dest`, moving text cells out of `row`.
Status ConvertRow(apiv2::Row& row, const ColumnConversions& columns, std::span<sql::Value> dest);
// The same for row `row` of a page.
Status ConvertPageRow(const apiv2::PageRows& page, size_t row, const ColumnConversions& columns,
                      std::span<sql::Value> dest);
// The same as views into the page where a text or integer prints as it
// came, other values converted into `scratch` (see sql::CellView).
Status ViewPageRow(const apiv2::PageRows& page, size_t row, const ColumnConversions& columns,
                   std::span<sql::CellView> dest, std::span<sql::Value> scratch);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_ROWS_H_
