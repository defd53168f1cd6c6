#include "driver/rows.h"

#include <fmt/format.h>

#include "driver/errors.h"
#include "driver/values.h"

namespace cvql::driver {

Status ConvertRow(apiv2::Row& row, const ColumnConversions& columns, std::span<sql::Value> dest) {
  const auto& types = columns.types;
  // A row of another size than its columns would be read past its end.
  size_t want = row.size() != dest.size() ? dest.size() : types.size();
  if (row.size() != want) {
    return Unexpected(ClientError(fmt::format(
        "number of columns does not match size of result slice. expected {}, got {}", row.size(), want)));
  }
  for (size_t i = 0; i < row.size(); ++i) {
    if (!row[i]) {
      dest[i] = std::monostate{};
      continue;
    }
    CVQL_ASSIGN_OR_RETURN(dest[i], ConvertCellAs(columns.how[i], types[i], std::move(*row[i])));
  }
  return {};
}

ResultSetRows::ResultSetRows(std::shared_ptr<ResultSetConn> conn, Context ctx, ResultSet first,
                             bool enable_column_display_hints)
    : conn_(std::move(conn)), ctx_(std::move(ctx)), enableColumnDisplayHints_(enable_column_display_hints) {
  TakePage(std::move(first));
}

void ResultSetRows::TakePage(ResultSet page) {
  currentResultSet_ = std::move(page);
  columns_ = ColumnConversions{};
  for (const auto& c : currentResultSet_.Metadata.Columns) columns_.Add(c.Type);
}

const apiv2::ResultSetMetadataColumn* ResultSetRows::Column(size_t index) const {
  const auto& cols = currentResultSet_.Metadata.Columns;
  return index < cols.size() ? &cols[index] : nullptr;
}

std::vector<std::string> ResultSetRows::Columns() {
  std::vector<std::string> names;
  for (const auto& c : currentResultSet_.Metadata.Columns) names.push_back(c.Name);
  return names;
}

std::string ResultSetRows::ColumnTypeDatabaseTypeName(size_t index) {
  const auto* c = Column(index);
  if (c == nullptr) return "";
  if (enableColumnDisplayHints_ && c->DisplayHint) return c->Type + ";" + *c->DisplayHint;
  return c->Type;
}

std::optional<bool> ResultSetRows::ColumnTypeNullable(size_t index) {
  const auto* c = Column(index);
  if (c == nullptr) return std::nullopt;
  return c->Nullable;
}

std::optional<sql::Kind> ResultSetRows::ColumnTypeScanType(size_t index) {
  const auto* c = Column(index);
  if (c == nullptr) return std::nullopt;
  return ScanTypeOf(c->Type);
}

Result<bool> ResultSetRows::Next(std::span<sql::Value> dest) {
  if (closed_) return Unexpected(sql::ErrRowsClosed());
  int64_t g = static_cast<int64_t>(currentRowIdx_) + 1;
  const auto& partitions = currentResultSet_.Metadata.PartitionInfo;
  std::optional<int32_t> partition;
  for (size_t p = 0; p < partitions.size(); ++p) {
    int64_t count = partitions[p].RowCount;
    if (count < 0) count = 0;
    if (g < count) {
      partition = static_cast<int32_t>(p);
      break;
    }
    g -= count;
  }
  if (!partition) return false;
  if (*partition != currentPartitionIdx_) {
    if (!conn_) return Unexpected(sql::ErrConnDone());
    CVQL_ASSIGN_OR_RETURN(ResultSet page,
                          conn_->getStatement(ctx_, currentResultSet_.StatementID, *partition));
    TakePage(std::move(page));
    currentPartitionIdx_ = *partition;
  }
  ++currentRowIdx_;
  auto* data = currentResultSet_.Data ? &*currentResultSet_.Data : nullptr;
  if (data == nullptr || static_cast<size_t>(g) >= data->size()) {
    return Unexpected(
        InterfaceError(fmt::format("incomplete result page: partition {} holds {} rows, row {} was announced",
                                   *partition, data == nullptr ? 0 : data->size(), g)));
  }
  // Each row is read once: its cells can be moved out.
  CVQL_RETURN_IF_ERROR(ConvertRow((*data)[static_cast<size_t>(g)], columns_, dest));
  return true;
}

Status ResultSetRows::Close() {
  closed_ = true;
  conn_.reset();
  return {};
}

}  // namespace cvql::driver
