#include "driver/dpconn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/conn.h"
#include "driver/test_fixture.h"

namespace cvql::driver::testing {
namespace {

const std::string kId = "0190a1b2-c3d4-7e5f-8a6b-0000000000d1";

// The control plane names a second server as the data plane.
class DataplaneTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    corvane::InstallCorvaneRoutes(dataplane_, dp_state_);
    ASSERT_TRUE(dataplane_.Start().has_value());
    dp_state_->SetAcceptedTokens({"dp-token"});
  }

  // The control plane's answer: no rows, a data-plane request, a context.
  void NameDataplane(const std::string& uri) {
    auto rs = corvane::MakeResultSet({}, {}, context_);
    rs.StatementID = kId;
    rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{"q-1", "result-set", "ignored", "dp-token", uri};
    state_->SetStatement("SELECT * FROM big;", {corvane::Answer::Rows(rs)});
  }

  static corvane::ResultSet DpPage(std::vector<corvane::Row> rows) {
    auto rs = corvane::MakeResultSet({{"v", "BIGINT"}}, rows, corvane::ResultSetContext{});
    rs.Metadata.PartitionInfo = {{1}, {1}};
    rs.StatementID = kId;
    return rs;
  }

  corvane::ResultSetContext context_ = [] {
    corvane::ResultSetContext c;
    c.SchemaName = "from-control-plane";
    return c;
  }();
  std::shared_ptr<corvane::State> dp_state_ = std::make_shared<corvane::State>();
  fakeservice::Server dataplane_;
};

TEST_F(DataplaneTest, ReadsPagesUnderV2WithItsOwnToken) {
  NameDataplane(dataplane_.BaseUrl() + "/results?x=1");
  dp_state_->SetPage(kId, 0,
                     {corvane::Answer::Running(kId), corvane::Answer::Running(kId),
                      corvane::Answer::Rows(DpPage({{"10"}}))});
  dp_state_->SetPage(kId, 1, {corvane::Answer::Rows(DpPage({{"11"}}))});
  auto conn = Connect({WithSessionID("sid")});
  auto start = std::chrono::steady_clock::now();
  auto rows = conn->QueryContext(Context::Background(), "SELECT * FROM big;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kPoll - 10ms);
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(std::get<sql::BigInt>((*all)[1][0]).decimal, "11");

  auto asked = dataplane_.RequestsTo("/v2/statements/" + kId);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].raw_query, "partitionID=0&sessionID=sid&timezone=UTC");
  EXPECT_EQ(asked[3].raw_query, "partitionID=1&sessionID=sid&timezone=UTC");
  EXPECT_EQ(asked[0].headers.Value("Authorization"), "Bearer dp-token");
  // Data-plane answers leave the session context alone.
  EXPECT_EQ(conn->GetContext().SchemaName, context_.SchemaName);
  EXPECT_EQ(conn->GetContext(), apiv2::ResultSetContext{.SchemaName = context_.SchemaName});
}

// Invalid UTF-8 in either plane's page reads as U+FFFD; valid text stays.
TEST_F(DataplaneTest, InvalidUtf8InPagesBecomesTheReplacementCharacter) {
  auto page = [](const std::string& cells, int partitions) {
    std::string info = partitions == 2 ? R"([{"rowCount":1},{"rowCount":1}])" : R"([{"rowCount":1}])";
    return corvane::Answer::Raw(200, "application/json",
                                R"({"sqlState":"00000","statementID":")" + kId + R"(","data":[)" + cells +
                                    R"(],"metadata":{"columns":[{"name":"a","type":"VARCHAR"},)"
                                    R"({"name":"b","type":"VARCHAR"}],"partitionInfo":)" +
                                    info + "}}");
  };
  NameDataplane(dataplane_.BaseUrl() + "/results");
  dp_state_->SetPage(kId, 0, {page("[\"caf\xC3\", \"caf\xC3\xA9\"]", 2)});
  dp_state_->SetPage(kId, 1, {page("[\"\xFF\", null]", 2)});
  state_->SetStatement("SELECT 'x';", {page("[\"a\xE2\x82\", \"\xF0\x9F\x98\x80\"]", 1)});
  auto conn = Connect();
  const std::pair<const char*, std::vector<std::vector<std::string>>> cases[] = {
      {"SELECT * FROM big;", {{"caf\xEF\xBF\xBD", "caf\xC3\xA9"}, {"\xEF\xBF\xBD", "<null>"}}},
      {"SELECT 'x';", {{"a\xEF\xBF\xBD", "\xF0\x9F\x98\x80"}}},
  };
  for (const auto& [statement, want] : cases) {
    SCOPED_TRACE(statement);
    auto rows = conn->QueryContext(Context::Background(), statement, {});
    ASSERT_TRUE(rows) << rows.error().message();
    auto all = ReadAll(**rows);
    ASSERT_TRUE(all) << all.error().message();
    std::vector<std::vector<std::string>> got;
    for (const auto& row : *all) {
      auto& cells = got.emplace_back();
      for (const auto& v : row) cells.push_back(sql::IsNull(v) ? "<null>" : std::get<std::string>(v));
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(DataplaneTest, AnswersThatEndTheQuery) {
  struct Case {
    const char* name;
    corvane::Answer answer;
    std::string text;
  };
  const Case cases[] = {
      {"401", corvane::Answer::Failure(401, "x"), "unexpected response"},
      {"502 html", corvane::Answer::Raw(502, "text/html", "<html/>"), "unexpected response"},
      {"503", corvane::Answer::Failure(503, "later"), "later: service temporarily unavailable"},
      {"404", corvane::Answer::Failure(404, "gone"), "gone"},
  };
  NameDataplane(dataplane_.BaseUrl());
  auto conn = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dp_state_->SetPage(kId, 0, {c.answer});
    auto rows = conn->QueryContext(Context::Background(), "SELECT * FROM big;", {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), c.text);
  }
}

TEST_F(DataplaneTest, OverrideAndBadAddresses) {
  // The answer names a host that does not exist; the override points at ours.
  NameDataplane("http://dataplane.invalid:1/x");
  dp_state_->SetPage(kId, 0, {corvane::Answer::Rows(DpPage({{"1"}}))});
  auto conn = Connect({WithDataplaneOverride("", "127.0.0.1:" + std::to_string(dataplane_.port()))});
  auto rows = conn->QueryContext(Context::Background(), "SELECT * FROM big;", {});
  ASSERT_TRUE(rows) << rows.error().message();

  NameDataplane("http://[::1");
  auto bad = Connect()->QueryContext(Context::Background(), "SELECT * FROM big;", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid dataplane uri");
  EXPECT_NE(As<ErrClientError>(bad.error()), nullptr);
}

TEST(RewriteDataplaneURITest, ReplacesOnlyWhatIsGiven) {
  const struct {
    const char* uri;
    const char* scheme;
    const char* host;
    const char* want;
  } cases[] = {
      {"https://dp.example:8443/a/b?c=d", "", "127.0.0.1:9", "https://127.0.0.1:9/a/b?c=d"},
      {"https://dp.example:8443/a/b?c=d", "http", "", "http://dp.example:8443/a/b?c=d"},
      {"https://dp.example/a", "", "", "https://dp.example/a"},
      {"https://dp.example/a", "http", "h", "http://h/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteDataplaneURI(c.uri, c.scheme, c.host), c.want) << c.uri;
}

}  // namespace
}  // namespace cvql::driver::testing
