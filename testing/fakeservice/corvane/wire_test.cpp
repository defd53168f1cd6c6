/*
 * Pins the wire module's output byte for byte against literal JSON text. This checks key order,
 * which optional fields are left out and where null may appear, not just JSON equality. It also
 * checks that statement requests are read strictly, naming the failing key, and that UUID text is
 * normalised or rejected as the header describes.
 */
#include "testing/fakeservice/corvane/wire.h"

#include <gtest/gtest.h>

namespace cvql::fakeservice::corvane {
namespace {

TEST(StandInWireTest, ResultSetKeysOrderAndAbsentFields) {
  ResultSet rs;
  rs.SqlState = "00000";
  // QueryID is left unset below, and so is the second column's DisplayHint. Neither key may appear
  // in the expected text.
  rs.StatementID = "0190a1b2-c3d4-7e5f-8a6b-000000000001";
  rs.Message = "fine";
  rs.Data = std::vector<Row>{{"1", std::nullopt}};
  rs.Metadata.Columns = {{"nowrap", "id", false, "BIGINT"}, {std::nullopt, "name", true, "VARCHAR"}};
  rs.Metadata.Context =
      ResultSetContext{.DatabaseName = "shop", .OrganizationID = "0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f"};
  rs.Metadata.DataplaneRequest = DataplaneRequest{std::nullopt, "print-topic", "s", "t", "http://h/stream/x"};
  rs.Metadata.PartitionInfo = {{1}};
  EXPECT_EQ(
      ToJson(rs),
      R"({"createdOn":0,"data":[["1",null]],"message":"fine","metadata":{"columns":[)"
      R"({"display_hint":"nowrap","name":"id","nullable":false,"type":"BIGINT"},)"
      R"({"name":"name","nullable":true,"type":"VARCHAR"}],)"
      R"("context":{"databaseName":"shop","organizationID":"0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f"},)"
      R"("dataplaneRequest":{"requestType":"print-topic","statementID":"s","token":"t","uri":"http://h/stream/x"},)"
      R"("encoding":"","partitionInfo":[{"rowCount":1}]},"sqlState":"00000",)"
      R"("statementID":"0190a1b2-c3d4-7e5f-8a6b-000000000001"})");
  // A default ResultSet shows every field that is always written: no data, message, context,
  // dataplaneRequest or statementIDs, with the all-zero statement id.
  EXPECT_EQ(ToJson(ResultSet{}),
            R"({"createdOn":0,"metadata":{"columns":[],"encoding":"","partitionInfo":[]},"sqlState":"",)"
            R"("statementID":"00000000-0000-0000-0000-000000000000"})");
}

TEST(StandInWireTest, SmallAnswersAndFrames) {
  const std::pair<std::string, std::string> cases[] = {
      {StatementStatusJson("id-1", "03000"), R"({"createdOn":0,"sqlState":"03000","statementID":"id-1"})"},
      {ErrorResponseJson("no \"such\" thing"), R"({"message":"no \"such\" thing"})"},
      {VersionJson(1, 2, 3), R"({"major":1,"minor":2,"patch":3})"},
      {MetadataFrame({{"id", false, "BIGINT", 0, 0, 0}, {"d", true, "DECIMAL(10,2)", 8, 10, 2}}),
       R"({"type":"metadata","headers":{},"columns":[{"name":"id","type":"BIGINT"},)"
       R"j({"name":"d","nullable":true,"type":"DECIMAL(10,2)","length":8,"precision":10,"scale":2}]})j"},
      {DataFrame({"1", std::nullopt, "Zoë"}), R"({"type":"data","headers":{},"data":["1",null,"Zoë"]})"},
      {ErrorFrame("XX000", "failed"),
       R"({"type":"error","headers":{},"message":"failed","sqlCode":"XX000"})"},
      // Invalid UTF-8 is replaced, never thrown on.
      {DataFrame({std::string("a\xff")}), "{\"type\":\"data\",\"headers\":{},\"data\":[\"a\xef\xbf\xbd\"]}"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(StandInWireTest, StatementRequestsAreReadStrictly) {
  auto full = ParseStatementRequest(
      R"({"computePool":"p","database":"d","organization":"o","parameters":{"sessionID":"s","timezone":"UTC"},)"
      R"("role":"r","schema":"sc","statement":"SELECT 1;","store":"st","unknown":1})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->Statement, "SELECT 1;");
  EXPECT_EQ(full->ComputePool, "p");
  EXPECT_EQ(full->Database, "d");
  EXPECT_EQ(full->Organization, "o");
  EXPECT_EQ(full->Role, "r");
  EXPECT_EQ(full->Schema, "sc");
  EXPECT_EQ(full->Store, "st");
  ASSERT_TRUE(full->Parameters);
  EXPECT_EQ(full->Parameters->SessionID, "s");
  EXPECT_EQ(full->Parameters->Timezone, "UTC");

  const std::pair<const char*, const char*> bad[] = {
      {R"({"Statement":"x"})", "\"statement\" is not a string"},  // keys are exact
      {R"({"statement":1})", "\"statement\" is not a string"},
      {R"({"statement":"x","database":5})", "\"database\" is not a string"},
      {R"({"statement":"x","parameters":[]})", "\"parameters\" is not an object"},
      {R"({"statement":"x","parameters":{"sessionId":"s","timezone":7}})", "\"timezone\" is not a string"},
      {"[1]", "not a JSON object"},
      {"{", "not a JSON object"},
  };
  for (const auto& [body, error] : bad) {
    auto r = ParseStatementRequest(body);
    ASSERT_FALSE(r) << body;
    // The messages are compared exactly, so each one names the key at fault.
    EXPECT_EQ(r.error().message(), error) << body;
  }
}

TEST(StandInWireTest, Uuids) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0190F0A4-1C2B-7D3E-8F40-5A6B7C8D9E0F", "0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f"},
      {"0190f0a41c2b7d3e8f405a6b7c8d9e0f", "0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f"},
      {"demo", std::nullopt},
      {"0190f0a4-1c2b-7d3e-8f40+5a6b7c8d9e0f", std::nullopt},
      {"0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0g", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(CanonicalUuid(text), want) << text;
  const std::string a = RandomUuid();
  // A fresh UUID is already canonical, so normalising it returns it unchanged.
  EXPECT_EQ(CanonicalUuid(a), a);
  // Index 14 is the version digit set by RandomUuid.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(RandomUuid(), a);
}

}  // namespace
}  // namespace cvql::fakeservice::corvane
