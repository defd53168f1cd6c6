// Generic SQL access with pluggable drivers.
//
// Two sides meet here. A driver implements Driver / Connector / DriverConn /
// DriverRows and registers itself by name (an explicit call early in main,
// never from a static constructor). A program opens a DB from a driver name
// and a connection string, or from a connector it built itself, and runs
// statements through it:
//
//   sql::DB db = sql::OpenDB(connector);
//   CVQL_ASSIGN_OR_RETURN(sql::Conn conn, db.Conn(ctx));
//   CVQL_ASSIGN_OR_RETURN(sql::Rows rows, conn.Query(ctx, "LIST ORGANIZATIONS;"));
//   while (rows.Next()) Use(rows.Values());
//   if (auto err = rows.Err()) return Unexpected(*err);
//
// Driver connections are used by one caller at a time: every call into a
// DriverConn, and every call into rows made from it, holds that
// connection's lock, so a driver need not lock its own connection state
// against this layer (it still must against its own threads). A Next that
// blocks (a streamed result) holds the lock meanwhile: Raw() on the same
// connection waits for it.
#ifndef CVQL_PLATFORM_SQL_SQL_H_
#define CVQL_PLATFORM_SQL_SQL_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::sql {

// ---------------------------------------------------------------------------
// Values

// An integer of any size, as canonical decimal text: an optional "-" then
// digits without leading zeros ("0" for zero, never "-0").
struct BigInt {
  std::string decimal;
  friend bool operator==(const BigInt&, const BigInt&) = default;
};

// A point in time: whole seconds since 1970-01-01 00:00 UTC (negative
// before; year 0 fits), a nanosecond part in [0, 1e9) and the zone offset
// east of UTC in which the value was written (0 for UTC). Two values with
// the same instant but different offsets compare unequal.
struct Time {
  int64_t seconds = 0;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;
  friend auto operator<=>(const Time&, const Time&) = default;
};

using Bytes = std::vector<uint8_t>;

// A cell. std::monostate is SQL NULL.
using Value = std::variant<std::monostate, std::string, int64_t, BigInt, double, Time, Bytes, bool>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// A cell of the current row as the driver holds it, for callers that print
// rows and need no value of their own. These come as the driver's own bytes:
// a text cell; an integer whose text is already the value's decimal form
// (an optional "-", digits without leading zeros, never "-0"); a non-zero
// floating-point number at least 0.0001 and below 1,000,000 in magnitude
// whose text is the shortest decimal that reads back as it, in plain
// notation ("-12.5", "0.001", "500000"). Every other cell, NULL included,
// comes as a value.
//
// Lifetime: `text` and `value` point into the rows' storage. They are valid
// until the next call on the rows that gave them (Next, NextView, Close,
// destruction, moving the Rows); copy what must live longer.
struct CellView {
  enum class Form : uint8_t { kValue, kText, kInteger, kDecimal };
  Form form = Form::kValue;
  std::string_view text;         // kText, kInteger, kDecimal
  const Value* value = nullptr;  // kValue
};

// The kind of value a column holds (a driver's "scan type").
enum class Kind {
  kString,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kBigInt,
  kDouble,
  kTime,
  kBytes,
  kBool,
};
std::string_view KindName(Kind kind);

// ---------------------------------------------------------------------------
// Errors of this layer

// "sql: connection is already closed": the connection (or the driver's
// connection behind it) has been closed.
const Error& ErrConnDone();
// "driver: bad connection": the driver says its connection is unusable; the
// layer drops such a connection instead of handing it out again.
const Error& ErrBadConn();
// "sql: Rows are closed".
const Error& ErrRowsClosed();
// "sql: statement is closed".
const Error& ErrStmtClosed();
// "sql: unknown driver" (the cause of the error naming the driver).
const Error& ErrUnknownDriver();
// "sql: database is closed".
const Error& ErrDBClosed();

// ---------------------------------------------------------------------------
// Driver side

// Result of an execution.
class DriverResult {
 public:
  virtual ~DriverResult() = default;
  virtual Result<int64_t> LastInsertId() = 0;
  virtual Result<int64_t> RowsAffected() = 0;
};

// A driver's result rows. Column indexes outside the columns give the empty
// answer of each column call.
class DriverRows {
 public:
  virtual ~DriverRows() = default;

  virtual std::vector<std::string> Columns() = 0;
  // Fills `dest`, whose size is the number of columns, with the next row.
  // true: a row was read; false: no more rows.
  virtual Result<bool> Next(std::span<Value> dest) = 0;
  // The same row as views (see CellView): `dest` and `scratch` have one
  // element per column; values that the views point at may be kept in
  // `scratch` or in the driver's own storage. The default reads the row
  // into `scratch` through Next.
  virtual Result<bool> NextView(std::span<CellView> dest, std::span<Value> scratch);
  // Called once by the layer; the rows are not used afterwards.
  virtual Status Close() = 0;
  // Whether Next would answer without waiting (a row is at hand or the rows
  // have ended). Lets callers hold output while more rows are coming.
  virtual bool RowReady() { return false; }

  // The database's own type name of a column ("" when unknown).
  virtual std::string ColumnTypeDatabaseTypeName(size_t /*index*/) { return ""; }
  // Whether the column may hold NULL; nullopt when not known.
  virtual std::optional<bool> ColumnTypeNullable(size_t /*index*/) { return std::nullopt; }
  virtual std::optional<Kind> ColumnTypeScanType(size_t /*index*/) { return std::nullopt; }
  virtual std::optional<int64_t> ColumnTypeLength(size_t /*index*/) { return std::nullopt; }
  struct PrecisionScale {
    int64_t precision = 0;
    int64_t scale = 0;
  };
  virtual std::optional<PrecisionScale> ColumnTypePrecisionScale(size_t /*index*/) { return std::nullopt; }
};

// A driver's prepared statement.
class DriverStmt {
 public:
  virtual ~DriverStmt() = default;
  virtual Status Close() = 0;
  // Number of placeholders, or -1 when the driver does not know.
  virtual int NumInput() = 0;
  // The context forms below under a context that is never cancelled.
  virtual Result<std::unique_ptr<DriverResult>> Exec(std::span<const Value> args) = 0;
  virtual Result<std::unique_ptr<DriverRows>> Query(std::span<const Value> args) = 0;
  virtual Result<std::unique_ptr<DriverResult>> ExecContext(const Context& ctx,
                                                            std::span<const Value> args) = 0;
  virtual Result<std::unique_ptr<DriverRows>> QueryContext(const Context& ctx,
                                                           std::span<const Value> args) = 0;
};

// A driver's transaction (this layer hands none out; drivers may refuse).
class DriverTx {
 public:
  virtual ~DriverTx() = default;
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;
};

// A driver's connection. Callers reach the concrete type through
// Conn::Raw / Conn::RawAs.
class DriverConn {
 public:
  virtual ~DriverConn() = default;

  virtual Result<std::unique_ptr<DriverStmt>> Prepare(std::string_view query) = 0;
  virtual Status Close() = 0;
  virtual Result<std::unique_ptr<DriverTx>> Begin() = 0;

  // Direct execution. The defaults prepare the statement, run it and close
  // it (the rows own the statement until they close).
  virtual Result<std::unique_ptr<DriverRows>> QueryContext(const Context& ctx, std::string_view query,
                                                           std::span<const Value> args);
  virtual Result<std::unique_ptr<DriverResult>> ExecContext(const Context& ctx, std::string_view query,
                                                            std::span<const Value> args);
  // Liveness check; ErrBadConn() marks the connection unusable. Default: ok.
  virtual Status Ping(const Context& /*ctx*/) { return {}; }
};

class Driver;

// Opens connections with settings fixed at its creation.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) = 0;
  virtual std::shared_ptr<Driver> GetDriver() = 0;
};

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  virtual ~Driver() = default;
  // Opens a connection from a connection string.
  virtual Result<std::unique_ptr<DriverConn>> Open(std::string_view dsn) = 0;
  // A connector for a connection string. The default one calls Open.
  virtual Result<std::shared_ptr<Connector>> OpenConnector(std::string_view dsn);
};

// Registers `driver` under `name`. Fails when the name is taken or the
// driver is null. Thread-safe.
Status Register(std::string name, std::shared_ptr<Driver> driver);
// Names of the registered drivers, sorted.
std::vector<std::string> Drivers();
// The registered driver, or ErrUnknownDriver() wrapped with the name.
Result<std::shared_ptr<Driver>> LookupDriver(std::string_view name);

// ---------------------------------------------------------------------------
// Program side

namespace internal {
struct DBState;
struct ConnState;
}  // namespace internal

class ExecResult {
 public:
  explicit ExecResult(std::unique_ptr<DriverResult> r) : r_(std::move(r)) {}
  Result<int64_t> LastInsertId() const { return r_->LastInsertId(); }
  Result<int64_t> RowsAffected() const { return r_->RowsAffected(); }

 private:
  std::shared_ptr<DriverResult> r_;
};

// Type facts about one column.
struct ColumnType {
  std::string name;
  std::string database_type_name;
  std::optional<bool> nullable;
  std::optional<Kind> scan_type;
  std::optional<int64_t> length;
  std::optional<DriverRows::PrecisionScale> precision_scale;
};

// Result rows; closed on destruction. Move-only.
class Rows {
 public:
  Rows() = default;
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  // Advances to the next row. false at the end or on error (see Err); the
  // rows close themselves then.
  bool Next();
  // The current row, valid after Next() returned true until the next call.
  const std::vector<Value>& Values() const { return values_; }
  // Advances like Next, the row then given by Views() instead of Values():
  // for callers that only print the row, it saves converting and copying
  // texts and integers.
  bool NextView();
  // The current row after NextView() returned true. The views point into
  // the driver's storage and are valid until the next call on these Rows
  // (Next, NextView, Close, moving or destroying them).
  std::span<const CellView> Views() const { return views_; }
  // Whether Next() would answer without waiting for the driver.
  bool RowReady() const { return rows_ == nullptr || rows_->RowReady(); }
  // The error that ended the iteration, if any (never the normal end).
  std::optional<Error> Err() const { return err_; }

  Result<std::vector<std::string>> Columns() const;
  Result<std::vector<ColumnType>> ColumnTypes() const;

  // Idempotent; releases the connection the rows hold.
  Status Close();
  bool closed() const { return rows_ == nullptr; }

 private:
  friend class DB;
  friend class Conn;
  friend class Stmt;
  Rows(std::shared_ptr<internal::ConnState> conn, std::unique_ptr<DriverRows> rows,
       std::function<void()> on_close);

  std::shared_ptr<internal::ConnState> conn_;
  std::unique_ptr<DriverRows> rows_;
  std::function<void()> on_close_;
  // Advances through `step`, which reads the next row under the lock.
  template <class Step>
  bool Advance(Step step);

  std::vector<Value> values_;
  std::vector<CellView> views_;
  std::optional<Error> err_;
};

// A prepared statement bound to one connection.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  Result<Rows> Query(const Context& ctx, std::span<const Value> args = {});
  Result<ExecResult> Exec(const Context& ctx, std::span<const Value> args = {});
  int NumInput();
  Status Close();

 private:
  friend class Conn;
  Stmt(std::shared_ptr<internal::ConnState> conn, std::unique_ptr<DriverStmt> stmt);
  std::shared_ptr<internal::ConnState> conn_;
  std::shared_ptr<DriverStmt> stmt_;
};

// One dedicated connection taken from a DB until Close() (or destruction)
// gives it back. Move-only. Rows made from it keep the driver connection
// alive after the Conn itself is gone.
class Conn {
 public:
  Conn() = default;
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  Result<Rows> Query(const Context& ctx, std::string_view query, std::span<const Value> args = {});
  Result<ExecResult> Exec(const Context& ctx, std::string_view query, std::span<const Value> args = {});
  Result<Stmt> Prepare(const Context& ctx, std::string_view query);
  Status Ping(const Context& ctx);

  // Runs `fn` with the driver's own connection, under the connection's
  // lock (so `fn` must not call back into this Conn).
  Status Raw(const std::function<Status(DriverConn&)>& fn);
  // Raw() for a known driver type; fails when the connection is another.
  template <typename T>
  Status RawAs(const std::function<Status(T&)>& fn) {
    return Raw([&](DriverConn& dc) -> Status {
      auto* t = dynamic_cast<T*>(&dc);
      if (t == nullptr) return Unexpected(Error("sql: driver connection is of another type"));
      return fn(*t);
    });
  }

  // Gives the connection back to its DB. Idempotent.
  Status Close();

 private:
  friend class DB;
  explicit Conn(std::shared_ptr<internal::ConnState> conn) : conn_(std::move(conn)) {}
  Status Check() const;
  std::shared_ptr<internal::ConnState> conn_;
};

// A handle to a pool of connections of one connector. Copies share the pool.
class DB {
 public:
  DB() = default;

  // A dedicated connection: an idle one, or a new one from the connector.
  Result<sql::Conn> Conn(const Context& ctx);

  // Runs on any connection; the connection is held until the rows close.
  Result<Rows> Query(const Context& ctx, std::string_view query, std::span<const Value> args = {});
  Result<ExecResult> Exec(const Context& ctx, std::string_view query, std::span<const Value> args = {});
  Status Ping(const Context& ctx);

  std::shared_ptr<Driver> GetDriver() const;

  // Closes the idle connections and refuses new work; connections in use
  // are closed when given back.
  Status Close();

 private:
  friend DB OpenDB(std::shared_ptr<Connector>);
  explicit DB(std::shared_ptr<internal::DBState> s) : state_(std::move(s)) {}
  std::shared_ptr<internal::DBState> state_;
};

// A DB over `connector`; connects lazily, sends nothing now.
DB OpenDB(std::shared_ptr<Connector> connector);
// A DB over the registered driver `driver_name` and connection string `dsn`.
Result<DB> Open(std::string_view driver_name, std::string_view dsn);

}  // namespace cvql::sql

#endif  // CVQL_PLATFORM_SQL_SQL_H_
