/*
 * Tests the property helpers. Scan is checked for refusing non-byte values, decode failures,
 * validation failures and repeated JSON members; Value for its JSON output and a round trip
 * through Scan. UserProperty is checked for each value kind and for logging only when a visible
 * property has no value, and Merge for OrganizationProperties. Stored and AsText convert between
 * JSON text and stored bytes, and LogCapture gives a context whose loggers append lines to a
 * shared list.
 */
#include "common/protobuf/type/property_util.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "common/ctxkeys/ctxkeys.h"
#include "common/protobuf/json.h"
#include "common/protobuf/testing_util.h"

namespace io::corvane::protobuf::type {
namespace {

using cvql::schema::testing::Parse;
using ::google::protobuf::util::MessageDifferencer;

// Wraps JSON text as the Bytes alternative, the only kind Scan accepts.
cvql::sql::Value Stored(std::string_view json) { return cvql::sql::Bytes(json.begin(), json.end()); }

// std::get throws unless v holds Bytes, so use this only on a successful Value result.
std::string AsText(const cvql::sql::Value& v) {
  const auto& b = std::get<cvql::sql::Bytes>(v);
  return std::string(b.begin(), b.end());
}

// An OrganizationProperties document that passes validation, as the StoredJson case reading it
// without error shows. Other cases keep its tail from "flinkDefaultTmCpuLimit" onward and replace
// the maxQueries entry.
constexpr std::string_view kOrgJson =
    R"({"maxQueries":{"name":"queries.max","intValue":10},)"
    R"("flinkDefaultTmCpuLimit":{"name":"flink.default.tm.cpu.limit","stringValue":"2"},)"
    R"("flinkDefaultTmCpuRequest":{"name":"flink.default.tm.cpu.request","stringValue":"1"},)"
    R"("flinkDefaultTmMemLimit":{"name":"flink.default.tm.mem.limit","stringValue":"1Gi"}})";

// One value of every kind except bytes. Each must fail with an error naming the full set type, and
// the set must equal its state before the call, which shows the kind check runs before any
// decoding.
TEST(ScanTest, OnlyBytesAreRead) {
  const std::vector<cvql::sql::Value> not_bytes = {
      std::monostate{}, std::string("{}"), int64_t{1}, cvql::sql::BigInt{"1"}, 1.5, cvql::sql::Time{}, true};
  for (const auto& v : not_bytes) {
    SCOPED_TRACE(v.index());
    StoreProperties set =
        Parse<StoreProperties>(R"pb(credentials_hash { name: "credentials.hash" string_value: "h" })pb");
    const StoreProperties before = set;
    auto status = Scan(&set, v);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), ::testing::HasSubstr("io.corvane.protobuf.type.StoreProperties"));
    EXPECT_TRUE(MessageDifferencer::Equals(set, before));
  }
}

// Each case starts from an empty set of the named type and calls the typed Scan overload chosen by
// that name. A non-empty error must be the start of the message. A non-empty text must equal the
// set's text form afterwards.
TEST(ScanTest, StoredJson) {
  struct Case {
    std::string type;  // a property set, below io.corvane.protobuf.type.
    std::string json;
    std::string error;  // empty: read; else the start of the error
    std::string text;   // the set afterwards
  };
  const std::string org(kOrgJson);
  const std::vector<Case> cases = {
      {"StoreProperties", "{}", "", ""},
      {"OrganizationProperties", "{}", "validation failed: max_queries: value is required [required]", ""},
      {"OrganizationProperties", org, "",
       R"(max_queries { name: "queries.max" int_value: 10 } flink_default_tm_cpu_limit { name: "flink.default.tm.cpu.limit" string_value: "2" } )"
       R"(flink_default_tm_cpu_request { name: "flink.default.tm.cpu.request" string_value: "1" } flink_default_tm_mem_limit { name: "flink.default.tm.mem.limit" string_value: "1Gi" })"},
      // Field names are read like JSON names.
      {"OrganizationProperties",
       R"({"max_queries":{"name":"queries.max","int_value":10},)" +
           org.substr(org.find("\"flinkDefaultTmCpuLimit")),
       "", ""},
      // A broken rule keeps what was decoded.
      {"StoreProperties", R"({"credentialsHash":{"name":"credentials.hash","intValue":1}})",
       "validation failed: credentials_hash: value does not satisfy the rule [credentials.hash]",
       R"(credentials_hash { name: "credentials.hash" int_value: 1 })"},
      {"StoreProperties", R"({"additionalProperties":[{"name":"x"}]})",
       "validation failed: additional_properties[0].oneof_value: exactly one field is required in oneof "
       "[required]",
       R"(additional_properties { name: "x" })"},
      // Decoding errors come unwrapped.
      {"StoreProperties", R"({"credentialsHash":{},"nope":1})", "", ""},
      {"StoreProperties", "not json", "invalid JSON text", ""},
      {"RelationProperties",
       R"({"streamProperties":{},"description":{"name":"description","stringValue":""}})", "",
       R"(description { name: "description" string_value: "" } stream_properties { })"},
      {"QueryProperties", R"({"queryName":{"name":"query.name","bytesValue":"cQ=="}})",
       "validation failed: min_parallelism: value is required [required]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.json);
    // The empty text builds an empty message of the named type.
    auto set = cvql::schema::testing::ParseNamed("io.corvane.protobuf.type." + c.type, "");
    cvql::Status status;
    if (c.type == "StoreProperties") status = Scan(static_cast<StoreProperties*>(set.get()), Stored(c.json));
    if (c.type == "OrganizationProperties") {
      status = Scan(static_cast<OrganizationProperties*>(set.get()), Stored(c.json));
    }
    if (c.type == "RelationProperties")
      status = Scan(static_cast<RelationProperties*>(set.get()), Stored(c.json));
    if (c.type == "QueryProperties") status = Scan(static_cast<QueryProperties*>(set.get()), Stored(c.json));
    // The case containing "nope" must fail in decoding. Its message must not mention validation
    // and must wrap nothing, and the other checks are skipped; its error column is empty only
    // because this branch handles it.
    if (c.json.find("nope") != std::string::npos) {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), ::testing::Not(::testing::HasSubstr("validation")));
      EXPECT_FALSE(status.error().Unwrap().has_value());
      continue;
    }
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), ::testing::StartsWith(c.error));
    }
    // An empty text skips this check, so those cases do not assert that the set ended empty.
    if (!c.text.empty()) {
      EXPECT_EQ(cvql::schema::TextString(set.get()), c.text);
    }
  }
}

// A repeated member fails the decoding, unwrapped and naming the member,
// whichever copy would have passed the kind check.
TEST(ScanTest, RepeatedMembersAreRefused) {
  // The camelCase and snake_case spellings of one field count as the same member, as the
  // credentials_hash and int_value cases show.
  struct Case {
    std::string json;
    std::string member;  // the path the error names
  };
  const std::string org(kOrgJson);
  const std::vector<Case> cases = {
      {R"({"additionalProperties":{"name":"a","boolValue":"yes"},"additionalProperties":[]})",
       "additionalProperties"},
      {R"({"additionalProperties":[],"additionalProperties":{"name":"a","boolValue":"yes"}})",
       "additionalProperties"},
      {R"({"additionalProperties":[{"name":"a","boolValue":"yes","boolValue":true}]})",
       "additionalProperties[0].boolValue"},
      {R"({"credentialsHash":{"name":"credentials.hash","stringValue":"h"},"credentials_hash":null})",
       "credentials_hash"},
      {R"({"maxQueries":{"name":"queries.max","intValue":10,"int_value":11},)" +
           org.substr(org.find("\"flinkDefaultTmCpuLimit")),
       "maxQueries.int_value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    StoreProperties store;
    OrganizationProperties organization;
    // The case mentioning maxQueries is read into OrganizationProperties and the rest into
    // StoreProperties. Both sets are checked to be empty afterwards, so a refused document changes
    // neither.
    auto status = c.json.find("maxQueries") == std::string::npos ? Scan(&store, Stored(c.json))
                                                                 : Scan(&organization, Stored(c.json));
    EXPECT_FALSE(status);
    if (status) continue;
    // rfind with position 0 is a starts-with check on the message.
    EXPECT_EQ(status.error().message().rfind("repeated member " + c.member, 0), 0)
        << status.error().message();
    EXPECT_FALSE(status.error().Unwrap().has_value());
    EXPECT_EQ(cvql::schema::TextString(&store), "");
    EXPECT_EQ(cvql::schema::TextString(&organization), "");
  }
}

// Value writes fields in declaration order. 64-bit values come out as JSON strings and bytes as
// base64, following the protobuf JSON mapping. Reading the output back must give an equal set.
TEST(ValueTest, StoresValidJsonAndReadsBack) {
  EXPECT_EQ(AsText(Value(StoreProperties()).value()), "{}");

  const auto org = Parse<OrganizationProperties>(R"pb(
    max_queries {
      name: "queries.max"
      int_value: 100
      config { visibility: PROPERTY_VISIBILITY_USER }
    }
    flink_default_tm_cpu_limit { name: "flink.default.tm.cpu.limit" string_value: "2" }
    flink_default_tm_cpu_request { name: "flink.default.tm.cpu.request" string_value: "500m" }
    flink_default_tm_mem_limit { name: "flink.default.tm.mem.limit" string_value: "1Gi" }
    flink_default_tm_volume_size { name: "flink.default.tm.volume.size" string_value: "10Gi" }
    additional_properties { name: "big" long_value: 9007199254740993 }
    additional_properties { name: "raw" bytes_value: "\001\002" }
  )pb");
  auto stored = Value(org);
  ASSERT_TRUE(stored) << stored.error().message();
  // Declaration order: flink_default_tm_volume_size (21) before flink_default_tm_mem_limit (4).
  EXPECT_EQ(
      AsText(*stored),
      R"({"maxQueries":{"name":"queries.max","config":{"visibility":"PROPERTY_VISIBILITY_USER"},"intValue":100},)"
      R"("flinkDefaultTmCpuLimit":{"name":"flink.default.tm.cpu.limit","stringValue":"2"},)"
      R"("flinkDefaultTmCpuRequest":{"name":"flink.default.tm.cpu.request","stringValue":"500m"},)"
      R"("flinkDefaultTmVolumeSize":{"name":"flink.default.tm.volume.size","stringValue":"10Gi"},)"
      R"("flinkDefaultTmMemLimit":{"name":"flink.default.tm.mem.limit","stringValue":"1Gi"},)"
      R"("additionalProperties":[{"name":"big","longValue":"9007199254740993"},{"name":"raw","bytesValue":"AQI="}]})");
  OrganizationProperties back;
  ASSERT_TRUE(Scan(&back, *stored));
  EXPECT_TRUE(MessageDifferencer::Equals(org, back));

  auto broken = org;
  // Setting long_value displaces int_value in the oneof, which breaks the queries.max rule. Unlike
  // decode errors, this failure wraps the validator's error.
  broken.mutable_max_queries()->set_long_value(100);
  auto refused = Value(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "validation failed: max_queries: value does not satisfy the rule [queries.max]");
  EXPECT_TRUE(refused.error().Unwrap().has_value());

  // A string_value holding the byte \377 must make Value fail; only the failure is checked, not
  // which step refuses it.
  auto bad_text =
      Parse<StoreProperties>(R"pb(credentials_hash { name: "credentials.hash" string_value: "\377" })pb");
  EXPECT_FALSE(Value(bad_text));
}

// Captures the lines that loggers of the returned context write.
struct LogCapture {
  // Held by shared_ptr so the logger's callback and the test see one list, even though ctx()
  // returns copies.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  cvql::Context ctx() const {
    auto cfg = std::make_shared<cvql::ctxkeys::LogConfig>();
    cvql::ctxkeys::LoggerOptions options;
    options.out = [lines = lines](std::string_view line) { lines->emplace_back(line); };
    // LogOverride routes every logger taken from this context through options.out.
    cfg->LogOverride = std::make_shared<cvql::ctxkeys::Logger>(cvql::ctxkeys::NewLogger(options));
    return cvql::Context::Background().WithValue(cvql::ctxkeys::kLogConfigKey, cfg);
  }
};

// Every value kind is checked under user visibility, including empty-looking values (an empty
// string, false) that still count as set. A missing config, an empty config, or a property with no
// config and no value give nothing; none of these cases may log.
TEST(UserPropertyTest, VisibleValuesByKind) {
  struct Case {
    std::string text;
    std::optional<PropertyValue> want;  // none: not shown
  };
  const std::vector<Case> cases = {
      {R"pb(name: "n"
            int_value: 5
            config { visibility: PROPERTY_VISIBILITY_USER })pb",
       std::int32_t{5}},
      {R"pb(name: "n"
            long_value: 5
            config { visibility: PROPERTY_VISIBILITY_USER })pb",
       std::int64_t{5}},
      {R"pb(name: "n"
            double_value: 0.5
            config { visibility: PROPERTY_VISIBILITY_USER })pb",
       0.5},
      {R"pb(name: "n"
            string_value: ""
            config { visibility: PROPERTY_VISIBILITY_USER })pb",
       std::string()},
      {R"pb(name: "n"
            bool_value: false
            config { visibility: PROPERTY_VISIBILITY_USER })pb",
       false},
      {R"pb(name: "n"
            bytes_value: "\001"
            config { visibility: PROPERTY_VISIBILITY_USER })pb",
       std::vector<std::uint8_t>{1}},
      {R"pb(name: "n" int_value: 5)pb", std::nullopt},
      {R"pb(name: "n"
            int_value: 5
            config {})pb",
       std::nullopt},
      {R"pb(name: "n"
            config {})pb",
       std::nullopt},
      {R"pb(name: "n")pb", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    const auto p = Parse<Property>(c.text);
    const auto got = UserProperty(&p, log.ctx());
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.visible, c.want.has_value());
    // The name is filled only when the property is shown.
    EXPECT_EQ(got.name, c.want ? "n" : "");
    EXPECT_THAT(*log.lines, ::testing::IsEmpty());
  }
  // A null property gives the default result, read from a plain background context.
  EXPECT_FALSE(UserProperty(nullptr, cvql::Context::Background()).visible);
}

TEST(UserPropertyTest, VisibleWithoutValueLogsOneError) {
  LogCapture log;
  const auto p = Parse<Property>(R"pb(name: "quota"
                                      config { visibility: PROPERTY_VISIBILITY_USER })pb");
  const auto got = UserProperty(&p, log.ctx());
  EXPECT_FALSE(got.visible);
  EXPECT_EQ(got.name, "");
  EXPECT_FALSE(got.value);
  ASSERT_EQ(log.lines->size(), 1u);
  // Each captured line is one JSON object holding the logger name, the message, the error text and
  // the given key-value fields.
  const auto entry = nlohmann::json::parse((*log.lines)[0]);
  EXPECT_EQ(entry["logger"], "UserProperty");
  EXPECT_EQ(entry["msg"], "unable to handle property value type");
  EXPECT_EQ(entry["error"], "unknown property value type <nil>");
  EXPECT_EQ(entry["PropertyName"], "quota");
}

// Each case merges other into self and compares the result with want. Other must be unchanged
// afterwards, which is why it is copied before the call.
TEST(MergeTest, OtherFieldsReplaceWholeAndListsAppend) {
  struct Case {
    std::string self, other, want;
  };
  const std::vector<Case> cases = {
      {R"pb(max_queries { name: "queries.max" int_value: 1 }
            additional_properties { name: "x" bool_value: true })pb",
       R"pb(max_queries { name: "queries.max" int_value: 2 }
            description { name: "description" string_value: "D" }
            additional_properties { name: "y" bool_value: true }
            additional_properties { name: "x" bool_value: false })pb",
       R"pb(max_queries { name: "queries.max" int_value: 2 }
            description { name: "description" string_value: "D" }
            additional_properties { name: "x" bool_value: true }
            additional_properties { name: "y" bool_value: true }
            additional_properties { name: "x" bool_value: false })pb"},
      // The whole property is replaced: nothing of this set's one survives.
      {R"pb(query_timeout {
              name: "query.timeout"
              int_value: 1
              config { visibility: PROPERTY_VISIBILITY_USER }
            })pb",
       R"pb(query_timeout { name: "query.timeout" long_value: 2 })pb",
       R"pb(query_timeout { name: "query.timeout" long_value: 2 })pb"},
      // A field that other lacks keeps this set's value.
      {R"pb(agent_enabled { name: "agent.enabled" bool_value: true }
            mview_max_size { name: "mview.max.size" string_value: "1G" })pb",
       R"pb(mview_max_size { name: "mview.max.size" string_value: "2G" })pb",
       R"pb(agent_enabled { name: "agent.enabled" bool_value: true }
            mview_max_size { name: "mview.max.size" string_value: "2G" })pb"},
      {R"pb(sandbox_enabled { name: "sandbox.enabled" bool_value: true })pb", "",
       R"pb(sandbox_enabled { name: "sandbox.enabled" bool_value: true })pb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    auto self = Parse<OrganizationProperties>(c.self);
    const auto other = Parse<OrganizationProperties>(c.other);
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the state before Merge
    const auto other_before = other;
    Merge(&self, &other);
    EXPECT_TRUE(MessageDifferencer::Equals(self, Parse<OrganizationProperties>(c.want)))
        << self.ShortDebugString();
    EXPECT_TRUE(MessageDifferencer::Equals(other, other_before));
  }
  // Every one of the 27 key fields is taken over.
  OrganizationProperties all;
  const auto* d = OrganizationProperties::descriptor();
  int keys = 0;
  // Sets only the name of each singular field through reflection; that is enough to create the
  // sub-message, so HasField is true for all of them.
  for (int i = 0; i < d->field_count(); ++i) {
    if (d->field(i)->is_repeated()) continue;
    ++keys;
    all.GetReflection()
        ->MutableMessage(&all, d->field(i))
        ->GetReflection()
        ->SetString(all.GetReflection()->MutableMessage(&all, d->field(i)),
                    Property::descriptor()->FindFieldByName("name"), d->field(i)->name());
  }
  // Pins the singular field count, so adding a field to the set changes this test.
  EXPECT_EQ(keys, 27);
  OrganizationProperties empty;
  Merge(&empty, &all);
  EXPECT_TRUE(MessageDifferencer::Equals(empty, all));

  auto self = Parse<OrganizationProperties>(R"pb(additional_properties { name: "x" bool_value: true })pb");
  // A null other leaves self unchanged.
  Merge(&self, nullptr);
  EXPECT_EQ(self.additional_properties_size(), 1);
  // A self-merge appends a copy of the list, taking it from 1 entry to 2.
  Merge(&self, &self);
  EXPECT_EQ(self.additional_properties_size(), 2);
}

}  // namespace
}  // namespace io::corvane::protobuf::type
