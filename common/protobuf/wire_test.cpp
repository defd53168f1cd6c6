// The wire form of the schemas: field numbers and encodings that peers
// depend on.
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "common/protobuf/json.h"
#include "common/protobuf/testing_util.h"
#include "protobuf/rpc/meta_store/v1/request.pb.h"

namespace cvql::schema {
namespace {

using testing::ParseNamed;

// Prints each byte as two lowercase hex digits, space-separated. The bytes "\x20\x04" give "20
// 04", and an empty string gives "".
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    // The high four bits choose the first digit and the low four the second. 0x3f gives '3' then
    // 'f'.
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Fixes the exact serialized bytes of each case. An empty text, or a field left at its default,
// gives no bytes, which shows that defaults are not written.
TEST(WireTest, Encodings) {
  struct Case {
    std::string type;  // below io.corvane.protobuf.
    std::string text;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"type.Entity", "", ""},
      {"type.Property", R"pb(int_value: -1)pb", "30 01"},     // sint32, zigzag
      {"type.Property", R"pb(long_value: 1)pb", "38 02"},     // sint64, zigzag
      {"type.Property", R"pb(string_value: "")pb", "22 00"},  // a set member, even empty
      {"type.CredentialAddress", R"pb(path: "p")pb", "1a 01 70"},
      {"type.Store", R"pb(type: STORE_TYPE_ORACLE tls_enabled: true)pb", "20 0d b8 01 01"},
      {"type.Store", R"pb(schema_registry_name {})pb", "ca 01 00"},
      {"type.Store", R"pb(plain_oracle_credentials {})pb", "8a 04 00"},
      {"type.KafkaRecordMetadata", R"pb(leader_epoch {})pb", "0a 00"},
      {"type.KafkaRecordMetadata", "", ""},
      {"type.Topic", R"pb(kinesis_topic { num_shards: 2 })pb", "62 02 08 02"},
      {"type.DescriptorSource", R"pb(raw_content: "")pb", "32 00"},
      {"model.entity_creation.TopicCreationManifest", R"pb(kafka_topic {})pb", "0a 00"},
      {"model.entity_creation.KafkaTopicCreate", R"pb(num_partitions: 0)pb", ""},
      {"model.print_topic.PrintTopicConfig", R"pb(rate_per_second {})pb", "0a 00"},
      {"rpc.query_service.v1.LookupResult", R"pb(store_lookup_result {})pb", "12 00"},
      {"rpc.query_service.v1.LookupResult", R"pb(error { code: 5 })pb", "0a 02 08 05"},
      {"rpc.query_service.v1.StatementPlanningLookup", R"pb(store_lookup {})pb", "0a 00"},
      {"rpc.cp_manager.v1.CreateOrUpdateRequest", "", ""},
      {"model.state_recovery.FlinkSourceOperatorState", R"pb(store_type: STORE_TYPE_KAFKA)pb", "a8 01 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    // Messages are looked up by full name, so one table can cover types from many files.
    auto m = ParseNamed("io.corvane.protobuf." + c.type, c.text);
    ASSERT_NE(m, nullptr);
    const std::string bytes = m->SerializeAsString();
    EXPECT_EQ(Hex(bytes), c.hex);
    // New() gives an empty message of the same type to parse into, and the equality check proves
    // the bytes round-trip without loss.
    std::unique_ptr<google::protobuf::Message> back(m->New());
    ASSERT_TRUE(back->ParseFromString(bytes));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*m, *back));
  }
}

TEST(WireTest, UnknownNumbersAndFieldsSurvive) {
  // A StoreType of 4 (reserved) and a field 3 that the request no longer has.
  auto store = ParseNamed("io.corvane.protobuf.type.Store", "");
  // The enum value is not among the declared values, yet parsing keeps it as its number instead of
  // dropping it.
  ASSERT_TRUE(store->ParseFromString(std::string("\x20\x04", 2)));
  EXPECT_EQ(store->GetReflection()->GetEnumValue(*store, store->GetDescriptor()->FindFieldByName("type")), 4);
  EXPECT_EQ(store->SerializeAsString(), std::string("\x20\x04", 2));
  // JSON prints the kept value as a bare number because it has no name.
  EXPECT_EQ(*ToJson(*store), R"({"type":4})");

  io::corvane::protobuf::rpc::meta_store::v1::GetInteractiveTopicRequest request;
  const std::string wire("\x0a\x00\x1a\x01x", 5);
  ASSERT_TRUE(request.ParseFromString(wire));
  EXPECT_TRUE(request.has_organization_id());
  // The field the request does not declare is held among the unknown fields and written back, so
  // serializing gives the original bytes.
  EXPECT_EQ(request.GetReflection()->GetUnknownFields(request).field_count(), 1);
  EXPECT_EQ(request.SerializeAsString(), wire);

  // Text fields with invalid UTF-8 are refused on the wire as well.
  EXPECT_FALSE(store->ParseFromString(std::string("\x12\x01\xff", 3)));
}

}  // namespace
}  // namespace cvql::schema
