// Defaults of the driver-side interfaces.
#include <algorithm>

#include "platform/sql/sql.h"

namespace cvql::sql {
namespace {

// Rows that own the statement they came from.
class StmtRows : public DriverRows {
 public:
  // Takes ownership of the statement so that it stays open while rows_ still reads from it. Every
  // other call is passed straight to rows_.
  StmtRows(std::unique_ptr<DriverStmt> stmt, std::unique_ptr<DriverRows> rows)
      : stmt_(std::move(stmt)), rows_(std::move(rows)) {}

  std::vector<std::string> Columns() override { return rows_->Columns(); }
  Result<bool> Next(std::span<Value> dest) override { return rows_->Next(dest); }
  Result<bool> NextView(std::span<CellView> dest, std::span<Value> scratch) override {
    return rows_->NextView(dest, scratch);
  }
  bool RowReady() override { return rows_->RowReady(); }
  // Both are closed even when the first fails, rows before their statement. The rows' error wins:
  // if the rows fail and the statement closes fine, the rows' error is returned; otherwise the
  // statement's status is returned.
  Status Close() override {
    Status rows = rows_->Close();
    Status stmt = stmt_->Close();
    if (!rows) return rows;
    return stmt;
  }
  std::string ColumnTypeDatabaseTypeName(size_t i) override { return rows_->ColumnTypeDatabaseTypeName(i); }
  std::optional<bool> ColumnTypeNullable(size_t i) override { return rows_->ColumnTypeNullable(i); }
  std::optional<Kind> ColumnTypeScanType(size_t i) override { return rows_->ColumnTypeScanType(i); }
  std::optional<int64_t> ColumnTypeLength(size_t i) override { return rows_->ColumnTypeLength(i); }
  std::optional<PrecisionScale> ColumnTypePrecisionScale(size_t i) override {
    return rows_->ColumnTypePrecisionScale(i);
  }

 private:
  std::unique_ptr<DriverStmt> stmt_;
  std::unique_ptr<DriverRows> rows_;
};

// The default Connector: each Connect opens a new connection through the driver with the stored
// connection string.
class DsnConnector : public Connector {
 public:
  DsnConnector(std::shared_ptr<Driver> driver, std::string dsn)
      : driver_(std::move(driver)), dsn_(std::move(dsn)) {}
  Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) override {
    // Driver::Open takes no context, so only a context that is already done is refused here.
    // Cancellation after this check does not reach Open.
    if (auto err = ctx.Err()) return Unexpected(*err);
    return driver_->Open(dsn_);
  }
  std::shared_ptr<Driver> GetDriver() override { return driver_; }

 private:
  std::shared_ptr<Driver> driver_;
  std::string dsn_;
};

}  // namespace

// The scratch cells are reset to NULL first, so a cell that Next leaves untouched never carries
// the previous row's value. Each view is then a kValue pointing at its scratch cell, for as many
// cells as both spans have. On error, dest is left as it was.
Result<bool> DriverRows::NextView(std::span<CellView> dest, std::span<Value> scratch) {
  std::fill(scratch.begin(), scratch.end(), Value{});
  CVQL_ASSIGN_OR_RETURN(bool more, Next(scratch));
  for (size_t i = 0; i < dest.size() && i < scratch.size(); ++i) dest[i] = CellView{.value = &scratch[i]};
  return more;
}

Result<std::unique_ptr<DriverRows>> DriverConn::QueryContext(const Context& ctx, std::string_view query,
                                                             std::span<const Value> args) {
  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<DriverStmt> stmt, Prepare(query));
  auto rows = stmt->QueryContext(ctx, args);
  // No StmtRows takes the statement on this path, so it is closed here. Its close status is
  // dropped in favour of the query's error.
  if (!rows) {
    (void)stmt->Close();
    return Unexpected(rows.error());
  }
  // The returned rows own the statement, and StmtRows::Close closes it after the rows.
  return std::make_unique<StmtRows>(std::move(stmt), std::move(*rows));
}

Result<std::unique_ptr<DriverResult>> DriverConn::ExecContext(const Context& ctx, std::string_view query,
                                                              std::span<const Value> args) {
  CVQL_ASSIGN_OR_RETURN(std::unique_ptr<DriverStmt> stmt, Prepare(query));
  auto result = stmt->ExecContext(ctx, args);
  (void)stmt->Close();
  return result;
}

Result<std::shared_ptr<Connector>> Driver::OpenConnector(std::string_view dsn) {
  // shared_from_this requires this driver to be owned by a shared_ptr. The connector keeps the
  // driver alive through that pointer.
  return std::make_shared<DsnConnector>(shared_from_this(), std::string(dsn));
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kString: return "string";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kBigInt: return "bigint";
    case Kind::kDouble: return "float64";
    case Kind::kTime: return "time";
    case Kind::kBytes: return "bytes";
    case Kind::kBool: return "bool";
  }
  // A value outside the listed enumerators falls through the switch and gets "unknown".
  return "unknown";
}

CVQL_FIXED_ERROR(ErrConnDoneValue, "sql: connection is already closed")
CVQL_FIXED_ERROR(ErrBadConnValue, "driver: bad connection")
CVQL_FIXED_ERROR(ErrRowsClosedValue, "sql: Rows are closed")
CVQL_FIXED_ERROR(ErrStmtClosedValue, "sql: statement is closed")
CVQL_FIXED_ERROR(ErrUnknownDriverValue, "sql: unknown driver")
CVQL_FIXED_ERROR(ErrDBClosedValue, "sql: database is closed")

const Error& ErrConnDone() { return ErrConnDoneValue(); }
// Each accessor returns the error object made by the matching CVQL_FIXED_ERROR line above.
const Error& ErrBadConn() { return ErrBadConnValue(); }
const Error& ErrRowsClosed() { return ErrRowsClosedValue(); }
const Error& ErrStmtClosed() { return ErrStmtClosedValue(); }
const Error& ErrUnknownDriver() { return ErrUnknownDriverValue(); }
const Error& ErrDBClosed() { return ErrDBClosedValue(); }

}  // namespace cvql::sql
