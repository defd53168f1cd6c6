/*
 * Drives ResultSetRows both through a test service and directly. Covers the walk over partitions
 * and the page fetches it makes, column type reports, malformed pages and cells, a failing page
 * fetch, and views that must stay valid across page changes.
 */
#include "driver/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/test_fixture.h"

namespace cvql::driver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RowsTest : public ServiceTest {};

// Every page claims three partitions of 2, 0 and 3 rows, so partition 2 is the only one that needs
// a fetch after the statement's own page.
corvane::ResultSet Page(const std::string& id, std::vector<corvane::Row> rows) {
  auto rs = corvane::MakeResultSet({{"id", "INTEGER"}, {"name", "VARCHAR(20)"}}, rows);
  rs.StatementID = id;
  rs.Metadata.PartitionInfo = {{2}, {0}, {3}};
  return rs;
}

TEST_F(RowsTest, WalksPartitionsFetchingEachPageOnceAndSkippingEmptyOnes) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a6b-000000000002";
  // The statement's answer is partition 0's page, whose second row has a NULL name.
  state_->SetStatement("Q;", {corvane::Answer::Rows(Page(id, {{"1", "a"}, {"2", std::nullopt}}))});
  state_->SetPage(id, 2, {corvane::Answer::Rows(Page(id, {{"3", "c"}, {"4", "d"}, {"5", "e"}}))});
  auto conn = Connect();
  auto rows = conn->QueryContext(Context::Background(), "Q;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ(std::get<int64_t>((*all)[0][0]), 1);
  EXPECT_TRUE(sql::IsNull((*all)[1][1]));
  EXPECT_EQ(std::get<std::string>((*all)[4][1]), "e");
  // Only GET requests are page fetches. Exactly one is expected, for partition 2; the empty
  // partition 1 is never asked for.
  auto fetched = server_.Requests();
  std::vector<std::string> queries;
  for (const auto& r : fetched) {
    if (r.method == "GET") queries.push_back(r.raw_query);
  }
  EXPECT_THAT(queries, ElementsAre("partitionID=2&timezone=UTC"));
  std::vector<sql::Value> dest(2);
  // Past the last row, Next keeps answering false.
  EXPECT_EQ((*rows)->Next(dest).value(), false);
}

TEST_F(RowsTest, ColumnTypesCarryDisplayHintsAndScanTypes) {
  auto rs = corvane::MakeResultSet({{"a", "VARCHAR"}, {"b", "DECIMAL(10,2)"}, {"c", "FLOAT(5)"}}, {});
  rs.Metadata.Columns[0].DisplayHint = "nowrap,width=10";
  // An empty hint still counts as present.
  rs.Metadata.Columns[1].DisplayHint = "";
  rs.Metadata.Columns[2].Nullable = false;
  ResultSetRows hinted(nullptr, Context::Background(), Decoded(rs), true);
  ResultSetRows plain(nullptr, Context::Background(), Decoded(rs), false);
  EXPECT_EQ(hinted.ColumnTypeDatabaseTypeName(0), "VARCHAR;nowrap,width=10");
  EXPECT_EQ(hinted.ColumnTypeDatabaseTypeName(1), "DECIMAL(10,2);");
  EXPECT_EQ(hinted.ColumnTypeDatabaseTypeName(2), "FLOAT(5)");
  // An index beyond the columns gives an empty type name and, below, no nullability.
  EXPECT_EQ(hinted.ColumnTypeDatabaseTypeName(3), "");
  EXPECT_EQ(plain.ColumnTypeDatabaseTypeName(0), "VARCHAR");
  // The expectations here are that DECIMAL(10,2) scans as a double and FLOAT(5) has no scan type.
  EXPECT_EQ(hinted.ColumnTypeScanType(1), sql::Kind::kDouble);
  EXPECT_EQ(hinted.ColumnTypeScanType(2), std::nullopt);
  EXPECT_EQ(hinted.ColumnTypeNullable(2), false);
  EXPECT_EQ(hinted.ColumnTypeNullable(9), std::nullopt);
  EXPECT_THAT(hinted.Columns(), ElementsAre("a", "b", "c"));
}

TEST_F(RowsTest, BadPagesAndCellsAreErrorsNotCrashes) {
  struct Case {
    const char* name;
    std::vector<apiv2::Row> data;
    std::vector<int32_t> counts;
    bool no_data;
    size_t dest;
    std::string error;
  };
  // Each case builds one page with its own partition counts. The short and long rows show which
  // size the width error names as expected and which as got.
  const Case cases[] = {
      {"short row",
       {{"1"}},
       {1},
       false,
       2,
       "number of columns does not match size of result slice. expected 1, got 2"},
      {"long row",
       {{"1", "a", "x"}},
       {1},
       false,
       2,
       "number of columns does not match size of result slice. expected 3, got 2"},
      {"fewer rows than counted", {{"1", "a"}}, {3}, false, 2, "incomplete result page"},
      {"no data", {}, {1}, true, 2, "incomplete result page"},
      {"bad integer", {{"x1", "a"}}, {1}, false, 2, "parsing \"x1\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rs = corvane::MakeResultSet({{"id", "INTEGER"}, {"name", "VARCHAR"}}, c.data);
    rs.Metadata.PartitionInfo.clear();
    for (auto n : c.counts) rs.Metadata.PartitionInfo.push_back({n});
    if (c.no_data) rs.Data.reset();
    // A null connection is enough, since every case stays in partition 0 and never fetches.
    ResultSetRows rows(nullptr, Context::Background(), Decoded(rs), false);
    std::vector<sql::Value> dest(c.dest);
    auto next = rows.Next(dest);
    // Reading continues until an error shows, because it may come on a later row, as with three
    // counted rows but only one present. The cap of five calls ends a case that never errors, and
    // the ASSERT then fails it.
    for (int i = 0; i < 5 && next && *next; ++i) next = rows.Next(dest);
    ASSERT_FALSE(next);
    EXPECT_THAT(next.error().message(), HasSubstr(c.error));
    // Views meet the same checks.
    ResultSetRows viewed(nullptr, Context::Background(), Decoded(rs), false);
    std::vector<sql::CellView> views(c.dest);
    auto view = viewed.NextView(views, dest);
    for (int i = 0; i < 5 && view && *view; ++i) view = viewed.NextView(views, dest);
    ASSERT_FALSE(view);
    EXPECT_THAT(view.error().message(), HasSubstr(c.error));
  }
  // No partition info: no rows, whatever the data says.
  auto rs = corvane::MakeResultSet({{"id", "INTEGER"}}, {{"1"}});
  rs.Metadata.PartitionInfo.clear();
  ResultSetRows rows(nullptr, Context::Background(), Decoded(rs), false);
  std::vector<sql::Value> dest(1);
  EXPECT_EQ(rows.Next(dest).value(), false);
}

TEST_F(RowsTest, FetchFailureOfALaterPageIsReported) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a6b-000000000003";
  state_->SetStatement("Q;", {corvane::Answer::Rows(Page(id, {{"1", "a"}, {"2", "b"}}))});
  // The 500 answer for partition 2 must reach the reader, after the first page's rows, as a server
  // error carrying the service's message.
  state_->SetPage(id, 2, {corvane::Answer::Failure(500, "page lost")});
  auto conn = Connect();
  auto rows = conn->QueryContext(Context::Background(), "Q;", {});
  ASSERT_TRUE(rows);
  auto all = ReadAll(**rows);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "page lost");
  EXPECT_NE(As<ErrServerError>(all.error()), nullptr);
}

TEST_F(RowsTest, ViewsHoldTheCellsOfEachPageUntilTheNextCall) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a6b-000000000004";
  auto page = [&](std::vector<corvane::Row> rows) {
    auto rs = corvane::MakeResultSet(
        {{"id", "INTEGER"}, {"big", "BIGINT"}, {"name", "VARCHAR"}, {"v", "DOUBLE"}}, rows);
    rs.StatementID = id;
    // Two partitions of two rows each, so rows 3 and 4 come from a fetched page after the first
    // page has been given back.
    rs.Metadata.PartitionInfo = {{2}, {2}};
    return rs;
  };
  // Texts long enough to live outside a string's own room, so that a view
  // into a page already given back shows under AddressSanitizer.
  const std::string long_a(40, 'a'), long_b(40, 'b');
  state_->SetStatement(
      "Q;",
      {corvane::Answer::Rows(page({{"1", "-12", long_a, "0.5"}, {"+7", "007", "x\"y", std::nullopt}}))});
  state_->SetPage(
      id, 1, {corvane::Answer::Rows(page({{"-0", "1.9", long_b, "2"}, {std::nullopt, "-3", "", "1e300"}}))});
  auto conn = Connect();
  auto rows = conn->QueryContext(Context::Background(), "Q;", {});
  ASSERT_TRUE(rows) << rows.error().message();
  using Form = sql::CellView::Form;
  struct Want {
    Form form;
    std::string text;  // kText, kInteger
    sql::Value value;  // kValue
  };
  // For each cell, the form and text the view must show; for kValue, the converted value instead.
  const std::vector<std::vector<Want>> want = {
      {{Form::kInteger, "1", {}},
       {Form::kInteger, "-12", {}},
       {Form::kText, long_a, {}},
       {Form::kDecimal, "0.5", {}}},
      {{Form::kValue, "", int64_t{7}},
       {Form::kValue, "", sql::BigInt{"7"}},
       {Form::kText, "x\"y", {}},
       {Form::kValue, "", {}}},
      {{Form::kValue, "", int64_t{0}},
       {Form::kValue, "", sql::BigInt{"1"}},
       {Form::kText, long_b, {}},
       {Form::kDecimal, "2", {}}},
      {{Form::kValue, "", {}}, {Form::kInteger, "-3", {}}, {Form::kText, "", {}}, {Form::kValue, "", 1e300}},
  };

  std::vector<sql::CellView> views(4);
  std::vector<sql::Value> scratch(4);
  for (size_t r = 0; r < want.size(); ++r) {
    SCOPED_TRACE(r);
    auto more = (*rows)->NextView(views, scratch);
    ASSERT_TRUE(more) << more.error().message();
    ASSERT_TRUE(*more);
    // Every view of the row reads its cell, the page fetched for this row
    // or the one before.
    for (size_t c = 0; c < 4; ++c) {
      SCOPED_TRACE(c);
      const Want& w = want[r][c];
      EXPECT_EQ(views[c].form, w.form);
      if (w.form == Form::kValue) {
        ASSERT_NE(views[c].value, nullptr);
        EXPECT_EQ(*views[c].value, w.value);
      } else {
        EXPECT_EQ(views[c].text, w.text);
      }
    }
  }
  // After four rows, both partitions are used up.
  auto end = (*rows)->NextView(views, scratch);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // The same rows through Next hold values of their own.
  auto again = conn->QueryContext(Context::Background(), "Q;", {});
  ASSERT_TRUE(again);
  auto all = ReadAll(**again);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0][0], sql::Value(int64_t{1}));
  EXPECT_EQ((*all)[0][2], sql::Value(long_a));
  EXPECT_EQ((*all)[2][2], sql::Value(long_b));
  EXPECT_EQ((*all)[3][1], sql::Value(sql::BigInt{"-3"}));
}

}  // namespace
}  // namespace cvql::driver::testing
