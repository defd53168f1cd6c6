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
  Status Close() override;

  std::string ColumnTypeDatabaseTypeName(size_t index) override;
  std::optional<bool> ColumnTypeNullable(size_t index) override;
  std::optional<sql::Kind> ColumnTypeScanType(size_t index) override;

 private:
  const apiv2::ResultSetMetadataColumn* Column(size_t index) const;
  void TakePage(ResultSet page);

  std::shared_ptr<ResultSetConn> conn_;
  Context ctx_;
  int32_t currentRowIdx_ = -1;
  int32_t currentPartitionIdx_ = 0;
  ResultSet currentResultSet_;
  ColumnConversions columns_;  // of the current page
  bool enableColumnDisplayHints_;
  bool closed_ = false;
};

// Checks a row's size against the columns and the destination, then
// converts its cells into `dest`, moving text cells out of `row`.
Status ConvertRow(apiv2::Row& row, const ColumnConversions& columns, std::span<sql::Value> dest);

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_ROWS_H_
