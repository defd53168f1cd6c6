#include "platform/sql/sql.h"

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace cvql::sql {
namespace {

// A tiny driver: each query text names canned rows ("rows:N" gives N rows
// of (i, "name-i")), "fail" fails, "bad" reports a bad connection, and
// "cols-late" learns its columns only at the first Next.
struct Counters {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> rows_closed{0};
};

class TestRows : public DriverRows {
 public:
  TestRows(Counters& c, int n) : c_(c), n_(n) {}
  std::vector<std::string> Columns() override { return {"id", "name"}; }
  Result<bool> Next(std::span<Value> dest) override {
    if (i_ == n_) return false;
    if (dest.size() != 2) return Unexpected(Errorf("dest size {}", dest.size()));
    dest[0] = int64_t{i_};
    dest[1] = i_ % 2 == 0 ? Value(std::string("name-") + std::to_string(i_)) : Value();
    ++i_;
    return true;
  }
  Status Close() override {
    ++c_.rows_closed;
    return {};
  }
  std::string ColumnTypeDatabaseTypeName(size_t i) override {
    return i == 0 ? "BIGINT" : i == 1 ? "VARCHAR" : "";
  }
  std::optional<bool> ColumnTypeNullable(size_t i) override {
    if (i > 1) return std::nullopt;
    return i == 1;
  }
  std::optional<Kind> ColumnTypeScanType(size_t i) override {
    if (i == 0) return Kind::kInt64;
    return std::nullopt;
  }

 private:
  Counters& c_;
  int n_;
  int i_ = 0;
};

class TestResult : public DriverResult {
 public:
  Result<int64_t> LastInsertId() override { return -1; }
  Result<int64_t> RowsAffected() override { return 7; }
};

class TestConn : public DriverConn {
 public:
  TestConn(Counters& c, int id) : c_(c), id_(id) { ++c_.opened; }
  int id() const { return id_; }

  Result<std::unique_ptr<DriverStmt>> Prepare(std::string_view) override {
    return Unexpected(Error("prepare not supported here"));
  }
  Status Close() override {
    ++c_.closed;
    return {};
  }
  Result<std::unique_ptr<DriverTx>> Begin() override { return Unexpected(Error("no tx")); }

  Result<std::unique_ptr<DriverRows>> QueryContext(const Context& ctx, std::string_view q,
                                                   std::span<const Value>) override {
    if (auto err = ctx.Err()) return Unexpected(*err);
    if (q == "fail") return Unexpected(Error("query failed"));
    if (q == "bad") return Unexpected(Wrap(ErrBadConn(), "lost"));
    if (q.starts_with("rows:")) return std::make_unique<TestRows>(c_, std::stoi(std::string(q.substr(5))));
    return std::make_unique<TestRows>(c_, 0);
  }
  Result<std::unique_ptr<DriverResult>> ExecContext(const Context&, std::string_view q,
                                                    std::span<const Value>) override {
    if (q == "bad") return Unexpected(ErrBadConn());
    return std::make_unique<TestResult>();
  }
  std::string context = "initial";

 private:
  Counters& c_;
  int id_;
};

class TestConnector : public Connector {
 public:
  explicit TestConnector(std::shared_ptr<Driver> d) : driver_(std::move(d)) {}
  Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) override {
    if (auto err = ctx.Err()) return Unexpected(*err);
    return std::make_unique<TestConn>(counters, ++next_id_);
  }
  std::shared_ptr<Driver> GetDriver() override { return driver_; }
  Counters counters;

 private:
  std::shared_ptr<Driver> driver_;
  int next_id_ = 0;
};

class TestDriver : public Driver {
 public:
  Result<std::unique_ptr<DriverConn>> Open(std::string_view dsn) override {
    if (dsn != "ok") return Unexpected(Errorf("bad dsn {}", dsn));
    return std::make_unique<TestConn>(counters, 99);
  }
  Counters counters;
};

// A driver conn of some other type, for RawAs.
class OtherConn : public TestConn {
  using TestConn::TestConn;
};

struct Fixture : ::testing::Test {
  std::shared_ptr<TestDriver> driver = std::make_shared<TestDriver>();
  std::shared_ptr<TestConnector> connector = std::make_shared<TestConnector>(driver);
  DB db = OpenDB(connector);
  Context ctx = Context::Background();
};

using SqlTest = Fixture;

TEST_F(SqlTest, RowsIterateWithValuesTypesAndEnd) {
  auto conn = db.Conn(ctx);
  ASSERT_TRUE(conn) << conn.error().message();
  auto rows = conn->Query(ctx, "rows:3");
  ASSERT_TRUE(rows);
  auto cols = rows->Columns();
  ASSERT_TRUE(cols);
  EXPECT_EQ(*cols, (std::vector<std::string>{"id", "name"}));
  auto types = rows->ColumnTypes();
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0].database_type_name, "BIGINT");
  EXPECT_EQ((*types)[0].scan_type, Kind::kInt64);
  EXPECT_EQ((*types)[0].nullable, false);
  EXPECT_EQ((*types)[1].nullable, true);
  EXPECT_EQ((*types)[1].scan_type, std::nullopt);
  EXPECT_EQ((*types)[1].length, std::nullopt);

  std::vector<std::vector<Value>> got;
  while (rows->Next()) got.push_back(rows->Values());
  EXPECT_FALSE(rows->Err());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0][0], Value(int64_t{0}));
  EXPECT_EQ(got[0][1], Value(std::string("name-0")));
  EXPECT_TRUE(IsNull(got[1][1]));  // a null left in one row does not leak into the next
  EXPECT_EQ(got[2][1], Value(std::string("name-2")));
  // The end closes the rows.
  EXPECT_TRUE(rows->closed());
  EXPECT_EQ(connector->counters.rows_closed, 1);
  EXPECT_TRUE(Is(rows->Columns().error(), ErrRowsClosed()));
  EXPECT_FALSE(rows->Next());
}

TEST_F(SqlTest, QueryErrorsAndCancelledContext) {
  auto conn = db.Conn(ctx);
  ASSERT_TRUE(conn);
  auto failed = conn->Query(ctx, "fail");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "query failed");

  auto [cctx, cancel] = WithCancel(ctx);
  cancel();
  auto r = conn->Query(cctx, "rows:1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled()));
  EXPECT_FALSE(db.Conn(cctx));

  // The connection still works after errors.
  auto ok = conn->Query(ctx, "rows:1");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->Next());
}

TEST_F(SqlTest, ExecGivesDriverResult) {
  auto res = db.Exec(ctx, "anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(*res->LastInsertId(), -1);
  EXPECT_EQ(*res->RowsAffected(), 7);
}

TEST_F(SqlTest, RawReachesTheDriversConnection) {
  auto conn = db.Conn(ctx);
  ASSERT_TRUE(conn);
  Status st = conn->RawAs<TestConn>([](TestConn& c) -> Status {
    c.context = "changed";
    return {};
  });
  ASSERT_TRUE(st);
  std::string seen;
  ASSERT_TRUE(conn->RawAs<TestConn>([&](TestConn& c) -> Status {
    seen = c.context;
    return {};
  }));
  EXPECT_EQ(seen, "changed");
  // A callback's error comes back; the wrong type is refused.
  auto err = conn->Raw([](DriverConn&) -> Status { return Unexpected(Error("from fn")); });
  EXPECT_EQ(err.error().message(), "from fn");
  EXPECT_FALSE(conn->RawAs<OtherConn>([](OtherConn&) -> Status { return {}; }));
}

TEST_F(SqlTest, ConnectionsArePooledAndClosedOnce) {
  int first_id = 0;
  {
    auto c1 = db.Conn(ctx);
    ASSERT_TRUE(c1);
    ASSERT_TRUE(c1->RawAs<TestConn>([&](TestConn& c) -> Status {
      first_id = c.id();
      return {};
    }));
    // While c1 is held, a second Conn is a new connection.
    auto c2 = db.Conn(ctx);
    ASSERT_TRUE(c2);
    EXPECT_EQ(connector->counters.opened, 2);
  }
  // Both went back to the pool; the next one reuses a connection.
  auto c3 = db.Conn(ctx);
  ASSERT_TRUE(c3);
  EXPECT_EQ(connector->counters.opened, 2);
  EXPECT_EQ(connector->counters.closed, 0);

  // After Close, operations on the Conn fail with the closed error.
  ASSERT_TRUE(c3->Close());
  EXPECT_TRUE(Is(c3->Query(ctx, "rows:1").error(), ErrConnDone()));
  EXPECT_TRUE(Is(c3->Raw([](DriverConn&) -> Status { return {}; }).error(), ErrConnDone()));

  // The pooled one is the one handed out first.
  auto c4 = db.Conn(ctx);
  ASSERT_TRUE(c4);
  int reused_id = 0;
  ASSERT_TRUE(c4->RawAs<TestConn>([&](TestConn& c) -> Status {
    reused_id = c.id();
    return {};
  }));
  EXPECT_EQ(reused_id, first_id);

  ASSERT_TRUE(db.Close());
  EXPECT_EQ(connector->counters.closed, 1);  // the idle one; c4 is still out
  ASSERT_TRUE(c4->Close());
  EXPECT_EQ(connector->counters.closed, 2);
  EXPECT_TRUE(Is(db.Conn(ctx).error(), ErrDBClosed()));
}

TEST_F(SqlTest, RowsKeepTheirConnectionUntilClosed) {
  auto rows = db.Query(ctx, "rows:2");
  ASSERT_TRUE(rows);
  // The rows hold their connection: another query needs a second one.
  auto other = db.Query(ctx, "rows:0");
  ASSERT_TRUE(other);
  EXPECT_EQ(connector->counters.opened, 2);
  ASSERT_TRUE(rows->Close());
  ASSERT_TRUE(other->Close());
  auto again = db.Query(ctx, "rows:0");
  ASSERT_TRUE(again);
  EXPECT_EQ(connector->counters.opened, 2);

  // Rows from a Conn outlive the Conn; the connection is released when
  // both are gone.
  auto conn = db.Conn(ctx);
  ASSERT_TRUE(conn);
  auto held = conn->Query(ctx, "rows:2");
  ASSERT_TRUE(held);
  ASSERT_TRUE(conn->Close());
  EXPECT_TRUE(held->Next());
  EXPECT_TRUE(held->Next());
  EXPECT_FALSE(held->Next());
  EXPECT_FALSE(held->Err());
}

TEST_F(SqlTest, BadConnectionIsDroppedAndRetriedOnce) {
  // Warm the pool with one connection.
  ASSERT_TRUE(db.Exec(ctx, "x"));
  EXPECT_EQ(connector->counters.opened, 1);
  // "bad" fails on the pooled connection and then on a new one.
  auto r = db.Query(ctx, "bad");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrBadConn()));
  EXPECT_EQ(connector->counters.opened, 2);
  EXPECT_EQ(connector->counters.closed, 2);  // neither went back to the pool

  // On a dedicated Conn the bad connection is not pooled when given back.
  auto conn = db.Conn(ctx);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->Exec(ctx, "bad"));
  ASSERT_TRUE(conn->Close());
  EXPECT_EQ(connector->counters.closed, 3);
}

TEST(SqlRegistryTest, RegisterLookupAndOpenByName) {
  // The registry lives as long as the process: every run of this test
  // (--gtest_repeat) registers under names of its own.
  static int run = 0;
  const std::string name = "sqltest-driver-" + std::to_string(++run);
  auto driver = std::make_shared<TestDriver>();
  ASSERT_TRUE(Register(name, driver));
  EXPECT_FALSE(Register(name, driver));
  EXPECT_FALSE(Register("sqltest-null-" + std::to_string(run), nullptr));
  auto names = Drivers();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());

  auto missing = Open("no-such-driver", "ok");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrUnknownDriver()));
  EXPECT_EQ(missing.error().message(), "sql: unknown driver \"no-such-driver\"");

  // The default connector opens through Driver::Open with the string.
  auto db = Open(name, "ok");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->GetDriver(), driver);
  auto rows = db->Query(Context::Background(), "rows:1");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->Next());
  auto bad = Open(name, "nope");
  ASSERT_TRUE(bad);  // connects lazily
  auto conn = bad->Conn(Context::Background());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "bad dsn nope");
}

TEST_F(SqlTest, ConcurrentUseOfOneConnIsSerialised) {
  auto conn = db.Conn(ctx);
  ASSERT_TRUE(conn);
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(conn->Raw([&](DriverConn&) -> Status {
        if (inside.fetch_add(1) != 0) ++overlap;
        std::this_thread::yield();
        inside.fetch_sub(1);
        return {};
      }));
    }
  };
  std::jthread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(overlap, 0);
}

}  // namespace
}  // namespace cvql::sql
