// Shared set-up of the driver's tests: a stand-in service on loopback and a
// connection to it.
#ifndef CVQL_DRIVER_TEST_FIXTURE_H_
#define CVQL_DRIVER_TEST_FIXTURE_H_

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/apiv2/records.h"
#include "driver/driver.h"
#include "platform/http/raw_test_server.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::driver::testing {

namespace corvane = ::cvql::fakeservice::corvane;
using namespace std::chrono_literals;

using ::cvql::http::testing::ClearProxyEnvironment;

inline constexpr const char* kToken = "test-token";
inline constexpr auto kPoll = 100ms;

// A page as the driver reads it from the stand-in's JSON.
inline apiv2::ResultSet Decoded(const corvane::ResultSet& rs) {
  auto decoded = apiv2::json::Decode<apiv2::ResultSet>(corvane::ToJson(rs));
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  return decoded.value_or(apiv2::ResultSet{});
}

// The driver's session context as the stand-in echoes it.
inline corvane::ResultSetContext StandInContext(const apiv2::ResultSetContext& c) {
  corvane::ResultSetContext out;
  out.ComputePoolName = c.ComputePoolName;
  out.DatabaseName = c.DatabaseName;
  if (c.OrganizationID) out.OrganizationID = c.OrganizationID->String();
  out.RoleName = c.RoleName;
  out.SchemaName = c.SchemaName;
  out.StoreName = c.StoreName;
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    corvane::InstallCorvaneRoutes(server_, state_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  std::string ServerUrl() const { return server_.BaseUrl() + "/v2"; }

  // Options every test starts from; `extra` come after them.
  std::vector<ConnectionOption> BaseOptions(std::vector<ConnectionOption> extra = {}) const {
    std::vector<ConnectionOption> opts{WithHTTPClient(http_client_), WithColumnDisplayHints(),
                                       WithServer(ServerUrl()), WithStaticToken(kToken),
                                       WithPollInterval(kPoll)};
    for (auto& o : extra) opts.push_back(std::move(o));
    return opts;
  }

  std::unique_ptr<Conn> Connect(std::vector<ConnectionOption> extra = {}) {
    auto connector = ConnectorWithOptions(Context::Background(), BaseOptions(std::move(extra)));
    EXPECT_TRUE(connector.has_value()) << connector.error().message();
    auto conn = (*connector)->Connect(Context::Background());
    return std::unique_ptr<Conn>(static_cast<Conn*>(conn->release()));
  }

  // All rows of a query as text cells ("<null>" for null).
  static Result<std::vector<std::vector<sql::Value>>> ReadAll(sql::DriverRows& rows) {
    std::vector<std::vector<sql::Value>> out;
    for (;;) {
      std::vector<sql::Value> row(rows.Columns().size());
      CVQL_ASSIGN_OR_RETURN(bool more, rows.Next(row));
      if (!more) return out;
      out.push_back(std::move(row));
    }
  }

  std::shared_ptr<http::Client> http_client_ = std::make_shared<http::Client>();
  std::shared_ptr<corvane::State> state_ = std::make_shared<corvane::State>();
  fakeservice::Server server_;
};

}  // namespace cvql::driver::testing

#endif  // CVQL_DRIVER_TEST_FIXTURE_H_
