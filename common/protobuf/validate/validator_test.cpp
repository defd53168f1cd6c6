/*
 * Tests Validator against the library's real property schemas. Broken reduces a result to "path
 * [id]" strings in violation order, and several checks use ElementsAre, so they fix that order as
 * well as the content. The cases cover code-point lengths, the required oneof of Property, CEL
 * rules that tie a key field's name to its value kind, value patterns, enumerated texts and
 * required fields. Rules inside nested sets are checked too. Test messages are built from text
 * format and merged onto sets of valid required fields, so each case breaks only the rule under
 * test.
 */
#include "common/protobuf/validate/validator.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/protobuf/testing_util.h"
#include "protobuf/type/object_properties.pb.h"

namespace cvql::schema {
namespace {

using ::io::corvane::protobuf::type::OrganizationProperties;
using ::io::corvane::protobuf::type::Property;
using ::io::corvane::protobuf::type::QueryProperties;
using ::io::corvane::protobuf::type::RelationProperties;
using ::io::corvane::protobuf::type::StoreProperties;
using testing::Parse;

// "path [id]" of each broken rule, in order; empty when the message is valid.
std::vector<std::string> Broken(const google::protobuf::Message& m) {
  // New is called for every message, and since the rules are cached, each call only shares the
  // same RuleSet.
  auto validator = Validator::New();
  EXPECT_TRUE(validator) << validator.error().message();
  auto status = validator->Validate(m);
  std::vector<std::string> out;
  if (status) return out;
  // As returns null when the error's detail is not a ValidationError, and EXPECT_NE records that
  // as a test failure.
  const ValidationError* detail = As<ValidationError>(status.error());
  EXPECT_NE(detail, nullptr);
  if (detail == nullptr) return out;
  for (const auto& v : detail->violations) out.push_back(v.field_path + " [" + v.rule_id + "]");
  return out;
}

// The four required fields of an organisation set, each valid.
constexpr std::string_view kOrgRequired = R"pb(
  max_queries { name: "queries.max" int_value: 10 }
  flink_default_tm_cpu_limit { name: "flink.default.tm.cpu.limit" string_value: "2" }
  flink_default_tm_cpu_request { name: "flink.default.tm.cpu.request" string_value: "500m" }
  flink_default_tm_mem_limit { name: "flink.default.tm.mem.limit" string_value: "1Gi" }
)pb";

TEST(ValidatorTest, PropertyNameLengthCountsCodePoints) {
  struct Case {
    std::string name;
    bool ok;
  };
  std::string e_acute_254;
  // Builds 254 two-byte characters, 508 bytes in all, just within the character limit, though the
  // byte count passes it.
  for (int i = 0; i < 254; ++i) e_acute_254 += "\xc3\xa9";
  const std::vector<Case> cases = {
      {"", false},
      {"a", true},
      {std::string(254, 'a'), true},
      {std::string(255, 'a'), false},
      {e_acute_254, true},                // 508 bytes, 254 characters
      {e_acute_254 + "\xc3\xa9", false},  // 255 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    Property p;
    p.set_name(c.name);
    // A value is set so that the required oneof is met and only the name rule can break.
    p.set_bool_value(true);
    const auto broken = Broken(p);
    if (c.ok) {
      EXPECT_THAT(broken, ::testing::IsEmpty());
    } else {
      // An empty name breaks min_len and an overlong one breaks max_len; AnyOf accepts either
      // without splitting the table.
      EXPECT_THAT(broken, ::testing::AnyOf(::testing::ElementsAre("name [string.min_len]"),
                                           ::testing::ElementsAre("name [string.max_len]")));
    }
  }
}

TEST(ValidatorTest, PropertyNeedsExactlyOneValue) {
  EXPECT_THAT(Broken(Parse<Property>(R"pb(name: "x")pb")), ::testing::ElementsAre("oneof_value [required]"));
  // An empty text or false is still a value.
  EXPECT_THAT(Broken(Parse<Property>(R"pb(name: "x" string_value: "")pb")), ::testing::IsEmpty());
  EXPECT_THAT(Broken(Parse<Property>(R"pb(name: "x" bool_value: false)pb")), ::testing::IsEmpty());
  // The empty Property breaks both rules, with the oneof reported first because Walk checks
  // required oneofs before fields.
  EXPECT_THAT(Broken(Property()), ::testing::ElementsAre("oneof_value [required]", "name [string.min_len]"));
}

TEST(ValidatorTest, KeyRulesTieNameAndKindOfValue) {
  struct Case {
    std::string field_text;  // one field of an organisation set, on top of the required ones
    std::vector<std::string> broken;
  };
  const std::vector<Case> cases = {
      {R"pb(max_queries { name: "queries.max" int_value: 1 })pb", {}},
      {R"pb(max_queries { name: "queries.max" long_value: 1 })pb", {"max_queries [queries.max]"}},
      {R"pb(max_queries { name: "queries.min" int_value: 1 })pb", {"max_queries [queries.max]"}},
      {R"pb(description { name: "description" string_value: "" })pb", {}},
      {R"pb(description { name: "description" bytes_value: "x" })pb", {"description [description]"}},
      {R"pb(udf_java_enabled { name: "udf.java.enabled" bool_value: false })pb", {}},
      {R"pb(udf_java_enabled { name: "udf.java.enabled" string_value: "true" })pb",
       {"udf_java_enabled [udf.java.enabled]"}},
      // The property's own rules apply inside a key field as well.
      {R"pb(description { name: "description" })pb",
       {"description [description]", "description.oneof_value [required]"}},
      // Free properties are held to the rules of Property alone.
      {R"pb(additional_properties { name: "queries.max" long_value: 3 })pb", {}},
      {R"pb(additional_properties { name: "x" int_value: 1 }
            additional_properties { name: "" int_value: 1 })pb",
       {"additional_properties[1].name [string.min_len]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field_text);
    auto set = Parse<OrganizationProperties>(std::string(kOrgRequired));
    // MergeFrom merges the key field into the valid one. A new name overwrites the old one, and a
    // value of another kind replaces the old value in the oneof. So `long_value: 1` leaves
    // max_queries with a long, not an int.
    set.MergeFrom(Parse<OrganizationProperties>(c.field_text));
    EXPECT_EQ(Broken(set), c.broken);
  }
}

TEST(ValidatorTest, ValuePatterns) {
  struct Case {
    std::string field;  // field of QueryProperties
    std::string key;
    std::string value;
    bool ok;
  };
  const std::vector<Case> cases = {
      // processor amount
      {"flink_tm_cpu_limit", "query.cpu.amount", "2", true},
      {"flink_tm_cpu_limit", "query.cpu.amount", "500m", true},
      {"flink_tm_cpu_limit", "query.cpu.amount", "0.5", false},
      {"flink_tm_cpu_limit", "query.cpu.amount", "500M", false},
      {"flink_tm_cpu_limit", "query.cpu.amount", "m", false},
      {"flink_tm_cpu_limit", "query.cpu.amount", "", false},
      // memory size
      {"flink_tm_mem_limit", "query.memory.size", "1024", true},
      {"flink_tm_mem_limit", "query.memory.size", "512Mi", true},
      {"flink_tm_mem_limit", "query.memory.size", "2G", true},
      {"flink_tm_mem_limit", "query.memory.size", "4ki", true},
      {"flink_tm_mem_limit", "query.memory.size", "2Gb", false},
      {"flink_tm_mem_limit", "query.memory.size", "1.5Gi", false},
      {"flink_tm_mem_limit", "query.memory.size", "Mi", false},
      {"flink_tm_mem_limit", "query.memory.size", "1Gi\n", false},
      // volume size
      {"query_volume_size", "query.volume.size", "10Gi", true},
      {"query_volume_size", "query.volume.size", "1T", true},
      {"query_volume_size", "query.volume.size", "10", false},
      {"query_volume_size", "query.volume.size", "500Mi", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + "=" + c.value);
    auto set = Parse<QueryProperties>(R"pb(
      min_parallelism { name: "parallelism.min" int_value: 1 }
      max_parallelism { name: "parallelism.max" int_value: 2 }
      runtime_artifact_type { name: "runtime.artifact.type" string_value: "jar" }
    )pb");
    // The case value is spliced into text format. The "1Gi\n" case is written as `1Gi\\n`, so the
    // parser puts a real newline into the value, which must be refused.
    set.MergeFrom(Parse<QueryProperties>(c.field + " { name: \"" + c.key + "\" string_value: \"" +
                                         (c.value == "1Gi\n" ? "1Gi\\n" : c.value) + "\" }"));
    const auto broken = Broken(set);
    if (c.ok) {
      EXPECT_THAT(broken, ::testing::IsEmpty());
    } else {
      // The rule id is the key text, so a broken value rule is reported as, for example,
      // "flink_tm_cpu_limit [query.cpu.amount]".
      EXPECT_THAT(broken, ::testing::ElementsAre(c.field + " [" + c.key + "]"));
    }
  }

  // A unit is required for a volume size, not for a memory size.
  auto org = Parse<OrganizationProperties>(std::string(kOrgRequired));
  org.mutable_flink_default_tm_volume_size()->set_name("flink.default.tm.volume.size");
  org.mutable_flink_default_tm_volume_size()->set_string_value("10");
  // The same unitless "10" is valid as a memory size but not as a volume size, so only the volume
  // field is reported.
  org.mutable_flink_default_tm_mem_limit()->set_string_value("10");
  EXPECT_THAT(Broken(org),
              ::testing::ElementsAre("flink_default_tm_volume_size [flink.default.tm.volume.size]"));
}

TEST(ValidatorTest, ValueAmongTexts) {
  struct Case {
    std::string value_text;
    bool ok;
  };
  // The accepted texts are matched exactly and are case sensitive. A value of another kind is
  // refused as well.
  const std::vector<Case> cases = {
      {R"pb(string_value: "ignore")pb", true},    {R"pb(string_value: "ignore_and_log")pb", true},
      {R"pb(string_value: "terminate")pb", true}, {R"pb(string_value: "IGNORE")pb", false},
      {R"pb(string_value: "")pb", false},         {R"pb(bool_value: true)pb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value_text);
    auto set = Parse<RelationProperties>(
        "source_deserialization_error_handling { name: \"source.deserialization.error.handling\" " +
        c.value_text + " }");
    const auto broken = Broken(set);
    if (c.ok) {
      EXPECT_THAT(broken, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(broken, ::testing::ElementsAre("source_deserialization_error_handling "
                                                 "[source.deserialization.error.handling]"));
    }
  }
}

TEST(ValidatorTest, RequiredFields) {
  struct Case {
    std::string text;
    std::vector<std::string> broken;
  };
  // OrganizationProperties.
  const std::vector<Case> org_cases = {
      {"",
       {"max_queries [required]", "flink_default_tm_cpu_limit [required]",
        "flink_default_tm_cpu_request [required]", "flink_default_tm_mem_limit [required]"}},
      {std::string(kOrgRequired), {}},
  };
  // An empty organisation set reports its four required fields in declaration order.
  for (const auto& c : org_cases) EXPECT_EQ(Broken(Parse<OrganizationProperties>(c.text)), c.broken);
  for (const char* missing : {"max_queries", "flink_default_tm_cpu_limit", "flink_default_tm_cpu_request",
                              "flink_default_tm_mem_limit"}) {
    auto set = Parse<OrganizationProperties>(std::string(kOrgRequired));
    // Each required field is cleared in turn through reflection, leaving the other three set, so
    // each gives exactly one violation.
    set.GetReflection()->ClearField(&set, set.GetDescriptor()->FindFieldByName(missing));
    EXPECT_THAT(Broken(set), ::testing::ElementsAre(std::string(missing) + " [required]"));
  }
  EXPECT_THAT(Broken(QueryProperties()),
              ::testing::ElementsAre("min_parallelism [required]", "max_parallelism [required]",
                                     "runtime_artifact_type [required]"));
  // No other set requires anything.
  EXPECT_THAT(Broken(StoreProperties()), ::testing::IsEmpty());
  EXPECT_THAT(Broken(RelationProperties()), ::testing::IsEmpty());
}

TEST(ValidatorTest, RelationKindSetsAreValidatedInside) {
  auto set = Parse<RelationProperties>(R"pb(
    materialized_view_properties { retention_millis { name: "retention.millis" int_value: 5 } }
  )pb");
  // The rule inside the nested set is reported with the full dotted path from the root.
  EXPECT_THAT(Broken(set),
              ::testing::ElementsAre("materialized_view_properties.retention_millis [retention.millis]"));
  // Setting long_value replaces int_value in the oneof, which satisfies the rule.
  set.mutable_materialized_view_properties()->mutable_retention_millis()->set_long_value(5);
  EXPECT_THAT(Broken(set), ::testing::IsEmpty());
  // The rule has no message of its own, so the default text appears; the whole error text is the
  // single formatted violation.
  EXPECT_EQ(Validator::New()
                ->Validate(Parse<RelationProperties>(R"pb(description { name: "d" string_value: "" })pb"))
                .error()
                .message(),
            "description: value does not satisfy the rule [description]");
}

}  // namespace
}  // namespace cvql::schema
