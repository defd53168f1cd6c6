// Test set-up: a stand-in service on loopback and a connection of the
// SQL-access layer to it, with catalogue answers scripted per statement.
#ifndef CVQL_CLIENT_LIB_SHELL_TEST_SERVICE_H_
#define CVQL_CLIENT_LIB_SHELL_TEST_SERVICE_H_

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/conn.h"
#include "driver/test_fixture.h"
#include "platform/sql/sql.h"

namespace cvql::shell::testing {

namespace corvane = ::cvql::fakeservice::corvane;

class CatalogueTest : public driver::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A statement the test did not script is a fault, not a name.
    state_->SetFallback(
        [](const corvane::Submission&) { return corvane::Answer::Failure(400, "unexpected statement"); });
    auto connector = driver::ConnectorWithOptions(Context::Background(), BaseOptions());
    ASSERT_TRUE(connector.has_value());
    db_ = sql::OpenDB(*connector);
    auto conn = db_.Conn(Context::Background());
    ASSERT_TRUE(conn.has_value());
    conn_ = std::move(*conn);
  }

  // Answers `statement` with text columns named c0.. and these rows; every
  // answer carries the session's current objects.
  void Script(const std::string& statement, size_t columns, const std::vector<apiv2::Row>& rows) {
    std::vector<std::pair<std::string, std::string>> cols;
    for (size_t i = 0; i < columns; ++i) cols.emplace_back("c" + std::to_string(i), "VARCHAR");
    state_->SetStatement(statement, {corvane::Answer::Rows(corvane::MakeResultSet(
                                        cols, rows, driver::testing::StandInContext(session_)))});
  }

  void SetSession(apiv2::ResultSetContext session) {
    session_ = session;
    ASSERT_TRUE(conn_
                    .RawAs<driver::Conn>([&](driver::Conn& c) -> Status {
                      c.SetContext(session);
                      return {};
                    })
                    .has_value());
  }

  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const auto& s : state_->Submissions()) out.push_back(s.request.Statement);
    return out;
  }

  apiv2::ResultSetContext session_;
  sql::DB db_;
  sql::Conn conn_;
};

}  // namespace cvql::shell::testing

#endif  // CVQL_CLIENT_LIB_SHELL_TEST_SERVICE_H_
