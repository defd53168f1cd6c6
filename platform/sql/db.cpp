/*
 * A pool of driver connections shared by DB, Conn, Stmt and Rows. A DBState hands out ConnStates
 * through Take, and each holder adds a hold that it later drops through Release. The last release
 * puts a healthy connection back among at most two idle ones, or closes it. Every driver call runs
 * under the connection's own mutex and records ErrBadConn in `bad`, so a broken connection is
 * never pooled. DB-level operations go through WithRetry, which repeats once on a new connection
 * after ErrBadConn.
 */
#include <deque>
#include <mutex>

#include "platform/sql/sql.h"

namespace cvql::sql {
namespace internal {

// One driver connection. `mu` serialises every call into it; `holders`
// counts the Conn, Rows and Stmt objects using it, and the connection goes
// back to the pool when the last one lets go.
struct ConnState {
  std::mutex mu;
  std::unique_ptr<DriverConn> dc;
  // Weak, so held connections don't keep the pool alive. Once it is gone, Release closes the
  // connection instead of pooling it.
  std::weak_ptr<DBState> db;
  bool bad = false;  // guarded by mu

  std::mutex holders_mu;
  // Counted under holders_mu, not mu, so Hold and Release's check never wait on an in-flight
  // driver call.
  int holders = 0;

  // Notes ErrBadConn from a call made under `mu`.
  template <typename T>
  void Note(const Result<T>& r) {
    if (!r && Is(r.error(), ErrBadConn())) bad = true;
  }
};

struct DBState : std::enable_shared_from_this<DBState> {
  // Release closes any connection that would make a third idle one.
  static constexpr size_t kMaxIdle = 2;

  std::shared_ptr<Connector> connector;
  std::mutex mu;
  std::deque<std::shared_ptr<ConnState>> idle;
  bool closed = false;

  // Only idle connections are closed here. Held ones close on their last Release, because the weak
  // lock then fails.
  ~DBState() {
    for (auto& cs : idle) {
      std::lock_guard lock(cs->mu);
      if (cs->dc != nullptr) (void)cs->dc->Close();
      cs->dc.reset();
    }
  }

  // A held connection: a pooled one unless `fresh`, else a new one.
  Result<std::shared_ptr<ConnState>> Take(const Context& ctx, bool fresh) {
    if (auto err = ctx.Err()) return Unexpected(*err);
    {
      std::lock_guard lock(mu);
      if (closed) return Unexpected(ErrDBClosed());
      // `fresh` skips the idle queue. WithRetry uses it for its second attempt.
      if (!fresh && !idle.empty()) {
        auto cs = std::move(idle.front());
        idle.pop_front();
        Hold(*cs);
        return cs;
      }
    }
    // Dialing happens outside `mu`, so a slow connect doesn't block other Take or Release calls.
    CVQL_ASSIGN_OR_RETURN(std::unique_ptr<DriverConn> dc, connector->Connect(ctx));
    if (dc == nullptr) return Unexpected(Error("sql: driver returned no connection"));
    auto cs = std::make_shared<ConnState>();
    cs->dc = std::move(dc);
    // shared_from_this needs DBState to be owned by a shared_ptr, as OpenDB's make_shared ensures.
    cs->db = shared_from_this();
    Hold(*cs);
    {
      // The DB may have closed during Connect. In that case the new connection is closed and
      // ErrDBClosed is returned.
      std::lock_guard lock(mu);
      if (!closed) return cs;
    }
    (void)cs->dc->Close();
    return Unexpected(ErrDBClosed());
  }

  static void Hold(ConnState& cs) {
    std::lock_guard lock(cs.holders_mu);
    ++cs.holders;
  }

  // Drops one hold; the last one pools or closes the connection.
  static void Release(const std::shared_ptr<ConnState>& cs) {
    {
      std::lock_guard lock(cs->holders_mu);
      // Other holders remain, so the connection stays in use.
      if (--cs->holders > 0) return;
    }
    std::shared_ptr<DBState> db = cs->db.lock();
    bool keep = false;
    {
      // Lock order is the connection's mu, then the DB's mu. No other code takes them in the
      // reverse order.
      std::lock_guard conn_lock(cs->mu);
      if (db != nullptr && !cs->bad && cs->dc != nullptr) {
        std::lock_guard lock(db->mu);
        if (!db->closed && db->idle.size() < kMaxIdle) {
          db->idle.push_back(cs);
          keep = true;
        }
      }
      // Not pooled because the DB is gone or closed, the connection is bad, or the pool is full.
      // Resetting `dc` makes later calls see ErrConnDone.
      if (!keep && cs->dc != nullptr) {
        (void)cs->dc->Close();
        cs->dc.reset();
      }
    }
  }
};

}  // namespace internal

using internal::ConnState;
using internal::DBState;

// ---------------------------------------------------------------------------
// Rows

Rows::Rows(std::shared_ptr<ConnState> conn, std::unique_ptr<DriverRows> rows, std::function<void()> on_close)
    : conn_(std::move(conn)), rows_(std::move(rows)), on_close_(std::move(on_close)) {}

// Members start empty, so the assignment's Close on *this returns at once.
Rows::Rows(Rows&& o) noexcept { *this = std::move(o); }

Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    (void)Close();
    conn_ = std::move(o.conn_);
    rows_ = std::move(o.rows_);
    on_close_ = std::move(o.on_close_);
    values_ = std::move(o.values_);
    views_ = std::move(o.views_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Rows::~Rows() { (void)Close(); }

template <class Step>
bool Rows::Advance(Step step) {
  if (rows_ == nullptr) return false;
  Result<bool> more = [&] {
    std::lock_guard lock(conn_->mu);
    if (values_.empty()) {
      // Sized on first use: a driver may learn its columns late.
      values_.resize(rows_->Columns().size());
    }
    auto r = step();
    conn_->Note(r);
    return r;
  }();
  // Rows stay open only while there is another row. At the end or on error the buffers are
  // cleared, and Close drops the connection hold. An error is kept in err_.
  if (more && *more) return true;
  if (!more) err_ = more.error();
  values_.clear();
  views_.clear();
  (void)Close();
  return false;
}

bool Rows::Next() {
  return Advance([this] {
    // Clears the previous row so a cell the driver doesn't set reads as an empty Value.
    std::fill(values_.begin(), values_.end(), Value{});
    return rows_->Next(std::span<Value>(values_));
  });
}

bool Rows::NextView() {
  return Advance([this] {
    // The scratch values are the driver's to set: only those it points at
    // are read.
    views_.resize(values_.size());
    return rows_->NextView(std::span<CellView>(views_), std::span<Value>(values_));
  });
}

Result<std::vector<std::string>> Rows::Columns() const {
  if (rows_ == nullptr) return Unexpected(ErrRowsClosed());
  std::lock_guard lock(conn_->mu);
  return rows_->Columns();
}

Result<std::vector<ColumnType>> Rows::ColumnTypes() const {
  if (rows_ == nullptr) return Unexpected(ErrRowsClosed());
  std::lock_guard lock(conn_->mu);
  // Names and per-column types are read under one lock, so they describe the same result set.
  std::vector<std::string> names = rows_->Columns();
  std::vector<ColumnType> types;
  types.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    types.push_back(ColumnType{
        .name = std::move(names[i]),
        .database_type_name = rows_->ColumnTypeDatabaseTypeName(i),
        .nullable = rows_->ColumnTypeNullable(i),
        .scan_type = rows_->ColumnTypeScanType(i),
        .length = rows_->ColumnTypeLength(i),
        .precision_scale = rows_->ColumnTypePrecisionScale(i),
    });
  }
  return types;
}

Status Rows::Close() {
  if (rows_ == nullptr) return {};
  Status st;
  {
    std::lock_guard lock(conn_->mu);
    st = rows_->Close();
    conn_->Note(st);
    // Released under the lock, while on_close_ runs after it, because Release locks `mu` again and
    // std::mutex can't be taken twice by one thread.
    rows_.reset();
  }
  // Exchanged first so the release runs at most once.
  if (on_close_) std::exchange(on_close_, nullptr)();
  conn_.reset();
  return st;
}

// ---------------------------------------------------------------------------
// Stmt

Stmt::Stmt(std::shared_ptr<ConnState> conn, std::unique_ptr<DriverStmt> stmt)
    : conn_(std::move(conn)), stmt_(std::move(stmt)) {}

Stmt::Stmt(Stmt&& o) noexcept { *this = std::move(o); }

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    (void)Close();
    conn_ = std::move(o.conn_);
    stmt_ = std::move(o.stmt_);
  }
  return *this;
}

Stmt::~Stmt() { (void)Close(); }

Result<Rows> Stmt::Query(const Context& ctx, std::span<const Value> args) {
  if (stmt_ == nullptr) return Unexpected(ErrStmtClosed());
  std::unique_lock lock(conn_->mu);
  auto rows = stmt_->QueryContext(ctx, args);
  conn_->Note(rows);
  if (!rows) return Unexpected(rows.error());
  lock.unlock();
  // The rows take their own hold, released through on_close, so they can outlive the Stmt.
  DBState::Hold(*conn_);
  auto conn = conn_;
  return Rows(conn_, std::move(*rows), [conn] { DBState::Release(conn); });
}

Result<ExecResult> Stmt::Exec(const Context& ctx, std::span<const Value> args) {
  if (stmt_ == nullptr) return Unexpected(ErrStmtClosed());
  std::lock_guard lock(conn_->mu);
  auto r = stmt_->ExecContext(ctx, args);
  conn_->Note(r);
  if (!r) return Unexpected(r.error());
  return ExecResult(std::move(*r));
}

int Stmt::NumInput() {
  // A closed statement reports -1 instead of asking the driver.
  if (stmt_ == nullptr) return -1;
  std::lock_guard lock(conn_->mu);
  return stmt_->NumInput();
}

Status Stmt::Close() {
  if (stmt_ == nullptr) return {};
  Status st;
  {
    std::lock_guard lock(conn_->mu);
    st = stmt_->Close();
    stmt_.reset();
  }
  // Outside `mu` for the same reason as in Rows::Close.
  DBState::Release(conn_);
  conn_.reset();
  return st;
}

// ---------------------------------------------------------------------------
// Conn

Conn::Conn(Conn&& o) noexcept { *this = std::move(o); }

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    (void)Close();
    conn_ = std::move(o.conn_);
  }
  return *this;
}

Conn::~Conn() { (void)Close(); }

Status Conn::Check() const {
  if (conn_ == nullptr) return Unexpected(ErrConnDone());
  return {};
}

Result<Rows> Conn::Query(const Context& ctx, std::string_view query, std::span<const Value> args) {
  CVQL_RETURN_IF_ERROR(Check());
  std::unique_lock lock(conn_->mu);
  if (conn_->dc == nullptr) return Unexpected(ErrConnDone());
  auto rows = conn_->dc->QueryContext(ctx, query, args);
  conn_->Note(rows);
  if (!rows) return Unexpected(rows.error());
  lock.unlock();
  DBState::Hold(*conn_);
  auto conn = conn_;
  return Rows(conn_, std::move(*rows), [conn] { DBState::Release(conn); });
}

Result<ExecResult> Conn::Exec(const Context& ctx, std::string_view query, std::span<const Value> args) {
  CVQL_RETURN_IF_ERROR(Check());
  std::lock_guard lock(conn_->mu);
  if (conn_->dc == nullptr) return Unexpected(ErrConnDone());
  auto r = conn_->dc->ExecContext(ctx, query, args);
  conn_->Note(r);
  if (!r) return Unexpected(r.error());
  return ExecResult(std::move(*r));
}

Result<Stmt> Conn::Prepare(const Context& ctx, std::string_view query) {
  CVQL_RETURN_IF_ERROR(Check());
  if (auto err = ctx.Err()) return Unexpected(*err);
  std::unique_lock lock(conn_->mu);
  if (conn_->dc == nullptr) return Unexpected(ErrConnDone());
  auto stmt = conn_->dc->Prepare(query);
  conn_->Note(stmt);
  if (!stmt) return Unexpected(stmt.error());
  lock.unlock();
  DBState::Hold(*conn_);
  return Stmt(conn_, std::move(*stmt));
}

Status Conn::Ping(const Context& ctx) {
  CVQL_RETURN_IF_ERROR(Check());
  std::lock_guard lock(conn_->mu);
  if (conn_->dc == nullptr) return Unexpected(ErrConnDone());
  Status st = conn_->dc->Ping(ctx);
  conn_->Note(st);
  return st;
}

// `fn` runs while holding `mu`, so it must not call back into this Conn.
Status Conn::Raw(const std::function<Status(DriverConn&)>& fn) {
  CVQL_RETURN_IF_ERROR(Check());
  std::lock_guard lock(conn_->mu);
  if (conn_->dc == nullptr) return Unexpected(ErrConnDone());
  Status st = fn(*conn_->dc);
  conn_->Note(st);
  return st;
}

Status Conn::Close() {
  // A second Close reports ErrConnDone, while Stmt and Rows return success when closed twice.
  if (conn_ == nullptr) return Unexpected(ErrConnDone());
  DBState::Release(conn_);
  conn_.reset();
  return {};
}

// ---------------------------------------------------------------------------
// DB

DB OpenDB(std::shared_ptr<Connector> connector) {
  auto state = std::make_shared<DBState>();
  state->connector = std::move(connector);
  return DB(std::move(state));
}

Result<DB> Open(std::string_view driver_name, std::string_view dsn) {
  CVQL_ASSIGN_OR_RETURN(std::shared_ptr<Driver> driver, LookupDriver(driver_name));
  CVQL_ASSIGN_OR_RETURN(std::shared_ptr<Connector> connector, driver->OpenConnector(dsn));
  if (connector == nullptr) return Unexpected(Error("sql: driver returned no connector"));
  return OpenDB(std::move(connector));
}

Result<Conn> DB::Conn(const Context& ctx) {
  if (state_ == nullptr) return Unexpected(ErrDBClosed());
  // The Conn inherits the hold Take made and drops it in Close.
  CVQL_ASSIGN_OR_RETURN(auto cs, state_->Take(ctx, false));
  return sql::Conn(std::move(cs));
}

namespace {

// Runs `op` on a pooled connection; when that one turns out bad, once more
// on a new one.
template <typename T, typename Op>
Result<T> WithRetry(const std::shared_ptr<DBState>& state, const Context& ctx, Op op) {
  if (state == nullptr) return Unexpected(ErrDBClosed());
  // Each attempt's op must drop or hand over the hold Take gave it.
  Result<T> out = Unexpected(ErrBadConn());
  for (bool fresh : {false, true}) {
    auto cs = state->Take(ctx, fresh);
    if (!cs) return Unexpected(cs.error());
    out = op(*cs);
    // Only ErrBadConn retries. Because Note marked the connection bad and op released it, the
    // failed connection is closed, not pooled. A second ErrBadConn is returned as is.
    if (out || !Is(out.error(), ErrBadConn())) return out;
  }
  return out;
}

}  // namespace

Result<Rows> DB::Query(const Context& ctx, std::string_view query, std::span<const Value> args) {
  return WithRetry<Rows>(state_, ctx, [&](const std::shared_ptr<ConnState>& cs) -> Result<Rows> {
    std::unique_lock lock(cs->mu);
    auto rows = cs->dc->QueryContext(ctx, query, args);
    cs->Note(rows);
    lock.unlock();
    if (!rows) {
      // The failed attempt drops its hold here, since no Rows will own it.
      DBState::Release(cs);
      return Unexpected(rows.error());
    }
    // The rows inherit the hold that Take made.
    return Rows(cs, std::move(*rows), [cs] { DBState::Release(cs); });
  });
}

Result<ExecResult> DB::Exec(const Context& ctx, std::string_view query, std::span<const Value> args) {
  return WithRetry<ExecResult>(state_, ctx, [&](const std::shared_ptr<ConnState>& cs) -> Result<ExecResult> {
    Result<std::unique_ptr<DriverResult>> r = [&] {
      std::lock_guard lock(cs->mu);
      auto res = cs->dc->ExecContext(ctx, query, args);
      cs->Note(res);
      return res;
    }();
    // Exec keeps nothing open, so the hold is dropped whether or not the call failed.
    DBState::Release(cs);
    if (!r) return Unexpected(r.error());
    return ExecResult(std::move(*r));
  });
}

Status DB::Ping(const Context& ctx) {
  auto r = WithRetry<bool>(state_, ctx, [&](const std::shared_ptr<ConnState>& cs) -> Result<bool> {
    Status st = [&] {
      std::lock_guard lock(cs->mu);
      Status s = cs->dc->Ping(ctx);
      cs->Note(s);
      return s;
    }();
    DBState::Release(cs);
    if (!st) return Unexpected(st.error());
    // The bool only fits WithRetry's Result<T>. Callers see a plain Status.
    return true;
  });
  if (!r) return Unexpected(r.error());
  return {};
}

std::shared_ptr<Driver> DB::GetDriver() const {
  if (state_ == nullptr) return nullptr;
  return state_->connector->GetDriver();
}

Status DB::Close() {
  if (state_ == nullptr) return {};
  std::deque<std::shared_ptr<ConnState>> idle;
  {
    std::lock_guard lock(state_->mu);
    // `closed` stops Take from handing out connections and Release from pooling. Swapping the
    // queue lets closing happen outside the DB mutex. Held connections close later, on their last
    // Release.
    state_->closed = true;
    idle.swap(state_->idle);
  }
  Status first;
  for (auto& cs : idle) {
    std::lock_guard lock(cs->mu);
    if (cs->dc == nullptr) continue;
    Status st = cs->dc->Close();
    // Keeps the first failure and still closes the rest.
    if (!st && first) first = st;
    cs->dc.reset();
  }
  return first;
}

}  // namespace cvql::sql
