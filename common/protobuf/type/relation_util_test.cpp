/*
 * Tests the relation helpers through tables of cases. Each case builds a record from protobuf text
 * with Parse, runs it through the function under test and compares the result with the expected
 * JSON, status, text form or descriptor name. The cases cover column JSON writing and reading,
 * including the refusal of repeated members, the empty index accessors, and which topic record
 * GetOptions hands back.
 */
#include "common/protobuf/type/relation_util.h"

#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "common/protobuf/json.h"
#include "common/protobuf/testing_util.h"

namespace io::corvane::protobuf::type {
namespace {

using cvql::schema::testing::Parse;

TEST(ColumnJsonTest, Writing) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Unset and false fields are left out of the output: the empty column gives "{}", and not_null
  // false gives only the name.
  const std::vector<Case> cases = {
      {"", "{}"},
      {R"pb(name: "id" dataType: "BIGINT" not_null: true)pb",
       R"({"name":"id","dataType":"BIGINT","notNull":true})"},
      {R"pb(name: "id" not_null: false)pb", R"({"name":"id"})"},
      {R"pb(properties { additional_properties { name: "k" string_value: "v" } })pb",
       R"({"properties":{"additionalProperties":[{"name":"k","stringValue":"v"}]}})"},
      // Property-set rules are not looked at here.
      {R"pb(properties { additional_properties { name: "" } })pb",
       R"({"properties":{"additionalProperties":[{}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = MarshalJSON(Parse<Column>(c.text));
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(*json, c.json);
  }
  // A data type holding a byte the JSON writer refuses must make marshalling fail.
  Column bad;
  bad.set_datatype("\xfe");
  EXPECT_FALSE(MarshalJSON(bad));
}

TEST(ColumnJsonTest, Reading) {
  struct Case {
    std::string json;
    bool ok;
    std::string text;  // the column afterwards
  };
  // Every case starts from a column with dataType and not_null set. The third case shows both are
  // gone after a successful read. The failures cover data_type, an unknown key, wrong value types,
  // a non-object and trailing input.
  const std::vector<Case> cases = {
      {R"({"name":"a","notNull":true})", true, R"(name: "a" not_null: true)"},
      {R"({"name":"a","not_null":true})", true, R"(name: "a" not_null: true)"},
      {R"({"name":"a"})", true, R"(name: "a")"},  // what was set before is cleared
      {R"({"data_type":"INT"})", false, ""},
      {R"({"nam":"a"})", false, ""},
      {R"({"name":1})", false, ""},
      {R"({"notNull":"true"})", false, ""},
      {R"([])", false, ""},
      {R"({"name":"a"}{"name":"b"})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Column column = Parse<Column>(R"pb(dataType: "before" not_null: true)pb");
    auto status = UnmarshalJSON(c.json, &column);
    EXPECT_EQ(status.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(cvql::schema::TextString(&column), c.text);
    }
  }
}

// A repeated member is refused by name, even where a copy is valid.
TEST(ColumnJsonTest, RepeatedMembersAreRefused) {
  struct Case {
    std::string json;
    std::string member;  // the path the error names
  };
  // The message must start with "repeated member " and the path, with map keys in brackets and
  // list positions as [0]; notNull and not_null count as the same member.
  const std::vector<Case> cases = {
      {R"({"notNull":"yes","notNull":true})", "notNull"},
      {R"({"notNull":true,"not_null":true})", "not_null"},
      {R"({"name":"a","dataType":"INT","name":"a"})", "name"},
      {R"({"metadata":{"k":"a","k":"b"}})", "metadata[k]"},
      {R"({"properties":{"additionalProperties":[{"name":"a","boolValue":"yes"}],"additionalProperties":[]}})",
       "properties.additionalProperties"},
      {R"({"properties":{"additionalProperties":[{"name":"a","config":{"visibility":1,"visibility":2}}]}})",
       "properties.additionalProperties[0].config.visibility"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Column column = Parse<Column>(R"pb(dataType: "before")pb");
    auto status = UnmarshalJSON(c.json, &column);
    EXPECT_FALSE(status);
    if (status) continue;
    // rfind from position 0 returns 0 only when the message starts with that prefix.
    EXPECT_EQ(status.error().message().rfind("repeated member " + c.member, 0), 0)
        << status.error().message();
    // A refused read must leave the column empty rather than still holding its earlier dataType.
    EXPECT_EQ(cvql::schema::TextString(&column), "");
  }
}

TEST(IndexTest, NoPrimaryKeyNorStore) {
  const auto index = Parse<Index>(R"pb(name: "i"
                                       columns { name: "c" }
                                       materialized_view_name: "mv")pb");
  // Null is passed as well, since the helpers never read the index.
  EXPECT_TRUE(GetPrimaryKey(&index).empty());
  EXPECT_TRUE(GetPrimaryKey(nullptr).empty());
  EXPECT_EQ(GetStoreName(&index), "");
  EXPECT_EQ(GetStoreName(nullptr), "");
}

TEST(TopicOptionsTest, StoreSpecificPart) {
  struct Case {
    std::string text;
    std::string want;  // message type name; empty: none
  };
  const std::vector<Case> cases = {
      {R"pb(name: "t"
            kafka_topic { num_partitions: 3 })pb",
       "KafkaTopic"},
      {R"pb(kinesis_topic {})pb", "KinesisTopic"},
      {R"pb(name: "t")pb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Topic topic = Parse<Topic>(c.text);
    const google::protobuf::Message* got = GetOptions(&topic);
    EXPECT_EQ(got == nullptr ? "" : got->GetDescriptor()->name(), c.want);
  }
  // The casts select the const and the non-const overload, and both must return null for a null
  // topic.
  EXPECT_EQ(GetOptions(static_cast<const Topic*>(nullptr)), nullptr);
  EXPECT_EQ(GetOptions(static_cast<Topic*>(nullptr)), nullptr);

  // The result is the topic's own record.
  Topic topic = Parse<Topic>(R"pb(kafka_topic { num_partitions: 3 })pb");
  // Editing through the returned pointer changes the topic itself; setting the Kinesis member then
  // clears the Kafka one, after which GetOptions returns the Kinesis record.
  auto* kafka = dynamic_cast<KafkaTopic*>(GetOptions(&topic));
  ASSERT_NE(kafka, nullptr);
  kafka->set_replication_factor(2);
  EXPECT_EQ(topic.kafka_topic().replication_factor(), 2u);
  topic.mutable_kinesis_topic();
  EXPECT_FALSE(topic.has_kafka_topic());
  EXPECT_EQ(GetOptions(&topic)->GetDescriptor()->name(), "KinesisTopic");
}

}  // namespace
}  // namespace io::corvane::protobuf::type
