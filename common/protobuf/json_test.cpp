/*
 * Tests the JSON and text forms end to end. Messages parsed from text are written as JSON and
 * one-line text in declaration order, and they read back equal. Invalid UTF-8, also inside packed
 * Any messages and deep nesting, makes ToJson fail with a path. FromJson refuses repeated members,
 * wrong kinds and packed wrappers with extra members, naming the member's path.
 */
#include "common/protobuf/json.h"

#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "common/protobuf/testing_util.h"
#include "protobuf/model/statement_parser/statement_info.pb.h"
#include "protobuf/type/function.pb.h"
#include "protobuf/type/organization.pb.h"
#include "protobuf/type/packet.pb.h"
#include "protobuf/type/store.pb.h"

namespace cvql::schema {
namespace {

using ::google::protobuf::util::MessageDifferencer;
using testing::ParseNamed;

// One message in three forms: the text it is parsed from, and the JSON and one-line text it should
// give.
struct FormCase {
  std::string type;  // below io.corvane.protobuf.
  std::string text;  // the message in text form, as parsed
  std::string json;  // its JSON form
  std::string line;  // its one-line text form
};

// Each message through both forms and back: the JSON form is written in
// declaration order, reads back equal, and the one-line text form follows
// the same order.
TEST(JsonTest, FormsInDeclarationOrder) {
  // Text inputs list fields out of declaration order, so each expected output shows the rewrite:
  // the Store text starts with schema_registry_name and additional_firewall_uris, yet both outputs
  // start with name, type and uris.
  const std::vector<FormCase> cases = {
      {"type.Store",
       R"pb(schema_registry_name { value: "" }
            additional_firewall_uris: "fw"
            tls_enabled: true
            properties {}
            uris: "b"
            uris: "a"
            uris: "b"
            name: "s"
            type: STORE_TYPE_KAFKA
            plain_kafka_credentials { username { value: "u" } }
            kafka_store_details {})pb",
       R"({"name":"s","type":"STORE_TYPE_KAFKA","uris":["b","a","b"],"properties":{},"tlsEnabled":true,)"
       R"("plainKafkaCredentials":{"username":"u"},"additionalFirewallUris":["fw"],"schemaRegistryName":"",)"
       R"("kafkaStoreDetails":{}})",
       R"(name: "s" type: STORE_TYPE_KAFKA uris: "b" uris: "a" uris: "b" properties { } tls_enabled: true )"
       R"(plain_kafka_credentials { username { value: "u" } } additional_firewall_uris: "fw" )"
       R"(schema_registry_name { } kafka_store_details { })"},
      // The same order inside lists of records.
      {"model.statement_parser.InsertIntoBatchInfo",
       R"pb(tables {
              properties {}
              sql_create_statements: "c"
              name: "t"
            }
            sql_statement: "q")pb",
       R"({"tables":[{"name":"t","sqlCreateStatements":["c"],"properties":{}}],"sqlStatement":"q"})",
       R"(tables { name: "t" sql_create_statements: "c" properties { } } sql_statement: "q")"},
      {"type.PostgresqlCredential", R"pb(ca_cert { value: "ca" }
                                         custom_properties { name: "k" int_value: 1 }
                                         password { value: "" })pb",
       R"({"password":"","customProperties":[{"name":"k","intValue":1}],"caCert":"ca"})",
       R"(password { } custom_properties { name: "k" int_value: 1 } ca_cert { value: "ca" })"},
      // A member set to its default still shows: the oneof records it.
      {"type.DescriptorSource", R"pb(properties {}
                                     raw_content: ""
                                     type: DESCRIPTOR_SOURCE_TYPE_PROTOBUF_DESCRIPTOR)pb",
       R"({"type":"DESCRIPTOR_SOURCE_TYPE_PROTOBUF_DESCRIPTOR","rawContent":"","properties":{}})",
       R"(type: DESCRIPTOR_SOURCE_TYPE_PROTOBUF_DESCRIPTOR raw_content: "" properties { })"},
      {"type.Secret", R"pb(properties {}
                           generic_string_secret { value: "v" }
                           name: "n")pb",
       R"({"name":"n","genericStringSecret":{"value":"v"},"properties":{}})",
       R"(name: "n" generic_string_secret { value: "v" } properties { })"},
      // 64-bit integers quoted, bytes in base64, enums by name, numbers without names as numbers.
      {"type.Property", R"pb(name: "n" long_value: -5)pb", R"({"name":"n","longValue":"-5"})",
       R"(name: "n" long_value: -5)"},
      {"type.Property", R"pb(bytes_value: "\377a"
                             config { visibility: PROPERTY_VISIBILITY_USER })pb",
       R"({"config":{"visibility":"PROPERTY_VISIBILITY_USER"},"bytesValue":"/2E="})",
       R"(config { visibility: PROPERTY_VISIBILITY_USER } bytes_value: "\377a")"},
      {"model.statement_parser.QueryConfig", R"pb(statement_type: 14 cvql: "x")pb",
       R"({"cvql":"x","statementType":14})", R"(cvql: "x" statement_type: 14)"},
      {"type.Parameter", R"pb(dataType: "INT" name: "p")pb", R"({"name":"p","dataType":"INT"})",
       R"(name: "p" dataType: "INT")"},
      {"type.Function", R"pb(inputs {})pb", R"({"inputs":{}})", R"(inputs { })"},
      {"type.KafkaRecordMetadata", R"pb(leader_epoch {}
                                        offset: 7)pb",
       R"({"leaderEpoch":0,"offset":"7"})", R"(leader_epoch { } offset: 7)"},
      {"model.state_recovery.FlinkSourceOperatorState",
       R"pb(store_type: STORE_TYPE_KAFKA
            kafka_source_state_info { topic_info { partition_info { partition: 1 offset: 9 } } })pb",
       R"({"kafkaSourceStateInfo":{"topicInfo":[{"partitionInfo":[{"partition":1,"offset":"9"}]}]},)"
       R"("storeType":"STORE_TYPE_KAFKA"})",
       R"(kafka_source_state_info { topic_info { partition_info { partition: 1 offset: 9 } } } )"
       R"(store_type: STORE_TYPE_KAFKA)"},
      {"rpc.query_service.v1.StatementPlanningSession", R"pb(raw_statement {
                                                               type: RAW_STATEMENT_TYPE_REGULAR
                                                               cvql: "LIST STORES;"
                                                               organization_id { value: "o" }
                                                             })pb",
       R"({"rawStatement":{"organizationId":{"value":"o"},"cvql":"LIST STORES;","type":"RAW_STATEMENT_TYPE_REGULAR"}})",
       R"(raw_statement { organization_id { value: "o" } cvql: "LIST STORES;" type: RAW_STATEMENT_TYPE_REGULAR })"},
      {"type.Entity", "", "{}", ""},
      {"type.Store", R"pb(metadata { key: "k" value: "v" })pb", R"({"metadata":{"k":"v"}})",
       R"(metadata { key: "k" value: "v" })"},
      {"type.Column", R"pb(name: "\303\251")pb", "{\"name\":\"\xc3\xa9\"}", "name: \"\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    // The case's type is joined to the package prefix, so "type.Store" names
    // io.corvane.protobuf.type.Store.
    auto message = ParseNamed("io.corvane.protobuf." + c.type, c.text);
    ASSERT_NE(message, nullptr);
    auto json = ToJson(*message);
    // ASSERT ends the case on a failed write, so the *json below is never read from an error.
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(*json, c.json);
    // The text form must follow the same declaration order as the JSON, checked on the message
    // parsed from text.
    EXPECT_EQ(TextString(message.get()), c.line);

    // New() makes an empty message of the same type, so the JSON reads back into matching fields.
    std::unique_ptr<google::protobuf::Message> back(message->New());
    ASSERT_TRUE(FromJson(*json, back.get()));
    EXPECT_TRUE(MessageDifferencer::Equals(*message, *back)) << back->DebugString();
  }
}

TEST(JsonTest, AnyCarriesThePackedMessageInDeclarationOrder) {
  io::corvane::protobuf::type::Packet packet;
  io::corvane::protobuf::type::Store store;
  store.set_tls_enabled(true);
  // Touching properties makes it present, so the packed JSON shows "properties":{} although it
  // holds nothing.
  store.mutable_properties();
  // PackFrom stores the Store under a type.googleapis.com URL, which the expected "@type" member
  // shows.
  packet.mutable_message()->PackFrom(store);
  packet.set_response(true);
  auto json = ToJson(packet);
  ASSERT_TRUE(json) << json.error().message();
  // "@type" leads, and the Store's fields follow in declaration order, properties before
  // tlsEnabled. Packet's own response comes after the Any.
  EXPECT_EQ(*json, R"({"message":{"@type":"type.googleapis.com/io.corvane.protobuf.type.Store",)"
                   R"("properties":{},"tlsEnabled":true},"response":true})");
  io::corvane::protobuf::type::Packet back;
  // Reading it back must resolve the URL to the Store type and fill the Any.
  ASSERT_TRUE(FromJson(*json, &back));
  EXPECT_TRUE(MessageDifferencer::Equals(packet, back));
}

TEST(JsonTest, InvalidUtf8IsAnErrorNotAnEmptyText) {
  io::corvane::protobuf::type::Store store;
  store.set_name("ok");
  store.add_uris("a");
  // The second list entry holds the bad byte, so the path is uris[1].
  store.add_uris("bad\xff");
  auto json = ToJson(store);
  ASSERT_FALSE(json);
  // The error names the field path and the top-level type, not the text itself.
  EXPECT_EQ(json.error().message(), "invalid UTF-8 in text field uris[1] of io.corvane.protobuf.type.Store");

  store.clear_uris();
  store.mutable_plain_kafka_credentials()->mutable_password()->set_value("\xc0\x80");  // overlong
  // A bad text inside a wrapper inside the credentials is still found.
  EXPECT_FALSE(ToJson(store));
  store.clear_plain_kafka_credentials();
  // A bad string value in a list of custom properties is found as well.
  store.mutable_plain_kafka_credentials()->add_custom_properties()->set_string_value(
      "\xed\xa0\x80");  // a surrogate
  EXPECT_FALSE(ToJson(store));
  // Bytes are not text.
  io::corvane::protobuf::type::DescriptorSource source;
  source.set_raw_content("\xff");
  // raw_content is a bytes field, so the same byte is written as base64 rather than refused.
  EXPECT_TRUE(ToJson(source));
}

// Inside an Any the check reads the packed message, nested Any included,
// and names the path through it.
TEST(JsonTest, InvalidUtf8InsidePackedMessagesIsAnError) {
  io::corvane::protobuf::type::Store store;
  // The literal is split after the escape: written together, the b would be read as part of the
  // hex escape and change the byte.
  store.set_name(
      "a\xff"
      "b");
  io::corvane::protobuf::type::Packet packet;
  packet.mutable_message()->PackFrom(store);
  auto json = ToJson(packet);
  ASSERT_FALSE(json) << *json;
  // The path goes through the Any field's name, message, into the packed Store's own field name.
  EXPECT_EQ(json.error().message(),
            "invalid UTF-8 in text field message.name of io.corvane.protobuf.type.Packet");

  store.set_name("ok");
  store.add_uris("a");
  store.add_uris("b\xff");
  io::corvane::protobuf::type::Packet inner;
  inner.mutable_message()->PackFrom(store);
  // The Store sits two Any levels down, Packet in Packet, so the path has message twice.
  packet.mutable_message()->PackFrom(inner);
  json = ToJson(packet);
  ASSERT_FALSE(json) << *json;
  EXPECT_EQ(json.error().message(),
            "invalid UTF-8 in text field message.message.uris[1] of io.corvane.protobuf.type.Packet");

  store.clear_uris();
  // PackFrom serializes the Store as it is at the call, so the cleared Store must be packed again,
  // and inner with it.
  inner.mutable_message()->PackFrom(store);
  packet.mutable_message()->PackFrom(inner);
  json = ToJson(packet);
  ASSERT_TRUE(json) << json.error().message();
  // Each packed message opens with its own "@type", the nested Any included.
  EXPECT_EQ(*json,
            R"({"message":{"@type":"type.googleapis.com/io.corvane.protobuf.type.Packet",)"
            R"("message":{"@type":"type.googleapis.com/io.corvane.protobuf.type.Store","name":"ok"}}})");
}

// Packets inside one another, `count` of them, the store in the last.
io::corvane::protobuf::type::Packet Nested(int count, const io::corvane::protobuf::type::Store& store) {
  // The first Packet holds the Store, and each loop round wraps the packet so far in a new outer
  // one. So Nested(3, s) is three packets deep, and a count of one or less gives one packet.
  io::corvane::protobuf::type::Packet packet;
  packet.mutable_message()->PackFrom(store);
  for (int i = 1; i < count; ++i) {
    io::corvane::protobuf::type::Packet outer;
    outer.mutable_message()->PackFrom(packet);
    packet = std::move(outer);
  }
  return packet;
}

// Deep down the check still looks; a message nested deeper than the reader
// reads back (each packet one level) is refused, not written.
TEST(JsonTest, PackedMessagesDeepDown) {
  io::corvane::protobuf::type::Store store;
  store.set_name("a\xff");
  // Ninety-nine packets stay inside the limit, so the walk reaches the name and reports UTF-8, not
  // depth.
  auto json = ToJson(Nested(99, store));
  ASSERT_FALSE(json);
  std::string path;
  // One "message." per Any level, 99 in all, comes before name.
  for (int i = 0; i < 99; ++i) path += "message.";
  EXPECT_EQ(json.error().message(),
            "invalid UTF-8 in text field " + path + "name of io.corvane.protobuf.type.Packet");

  store.set_name("a");
  json = ToJson(Nested(99, store));
  ASSERT_TRUE(json) << json.error().message();
  io::corvane::protobuf::type::Packet back;
  // What was written at 99 levels reads back, so the writer's limit matches the reader's.
  auto read = FromJson(*json, &back);
  EXPECT_TRUE(read) << read.error().message();
  // One more packet crosses the 100 level limit: the error now names depth, and its path names the
  // hundredth message field.
  json = ToJson(Nested(100, store));
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message(),
            "field " + path + "message of io.corvane.protobuf.type.Packet is nested deeper than 100 levels");
}

TEST(JsonTest, RepeatedMembersAreRefusedAtEveryDepth) {
  struct Case {
    std::string type;  // below io.corvane.protobuf.
    std::string json;
    std::string member;  // the path the error names; empty: read
  };
  // These "@type" members are spliced into Any objects in the cases below.
  const std::string store_url = R"("@type":"type.googleapis.com/io.corvane.protobuf.type.Store")";
  const std::string packet_url = R"("@type":"type.googleapis.com/io.corvane.protobuf.type.Packet")";
  // The refused cases include the same name twice, even with equal values, and a JSON name beside
  // its field name. They also cover null beside a list, and repeats inside nested messages, list
  // elements, map keys and packed messages on either side of "@type". A second "@type" is refused
  // too.
  const std::vector<Case> cases = {
      {"type.Store", R"({"name":"a","name":"b"})", "name"},
      {"type.Store", R"({"name":"a","name":"a"})", "name"},
      {"type.Store", R"({"tlsEnabled":true,"tls_enabled":false})", "tls_enabled"},
      {"type.Store", R"({"uris":null,"uris":["a"]})", "uris"},
      {"type.Store", R"({"schemaRegistryName":"a","schemaRegistryName":"b"})", "schemaRegistryName"},
      {"type.Store", R"({"plainKafkaCredentials":{"username":"u","username":"v"}})",
       "plainKafkaCredentials.username"},
      {"type.Store",
       R"({"plainKafkaCredentials":{"customProperties":[{"name":"x"},{"name":"y","name":"z"}]}})",
       "plainKafkaCredentials.customProperties[1].name"},
      {"type.Column", R"({"metadata":{"k":"1","j":"2","k":"3"}})", "metadata[k]"},
      {"type.Packet", R"({"message":{)" + store_url + R"(,"name":"a","name":"b"}})", "message.name"},
      {"type.Packet", R"({"message":{"name":"a","name":"b",)" + store_url + "}}", "message.name"},
      {"type.Packet", R"({"message":{)" + store_url + R"(,"tlsEnabled":true,"tls_enabled":true}})",
       "message.tls_enabled"},
      {"type.Packet", R"({"message":{)" + store_url + "," + packet_url + "}}", "message.@type"},
      {"type.Packet",
       R"({"message":{)" + packet_url + R"(,"message":{)" + store_url + R"(,"uris":[],"uris":[]}}})",
       "message.message.uris"},
      // The same name in different objects is no repeat.
      {"type.Store",
       R"({"name":"n","plainKafkaCredentials":{"customProperties":[{"name":"x"},{"name":"y"}]}})", ""},
      {"type.Packet", R"({"message":{)" + packet_url + R"(,"message":{)" + store_url + R"(,"name":"n"}}})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Each case reads into an empty message of its type, found from the package prefix and name.
    auto message = ParseNamed("io.corvane.protobuf." + c.type, "");
    ASSERT_NE(message, nullptr);
    auto status = FromJson(c.json, message.get());
    if (c.member.empty()) {
      EXPECT_TRUE(status) << status.error().message();
      continue;
    }
    EXPECT_FALSE(status);
    // A case that wrongly read has nothing further to check, so the loop moves on.
    if (status) continue;
    // rfind from position 0 equals 0 only when the message starts with the expected text.
    EXPECT_EQ(status.error().message().rfind("repeated member " + c.member, 0), 0)
        << status.error().message();
    // Nothing was taken from any copy.
    EXPECT_EQ(TextString(message.get()), "");
  }
}

// Reads into a Store that already holds a name, so each successful case also shows the old name
// cleared.
TEST(JsonTest, Reading) {
  struct Case {
    std::string json;
    bool ok;
    std::string text;  // what the store holds afterwards, when read
  };
  // JSON names and field names both read. Refused: a misspelled member, a string for a bool (even
  // "true"), a lone value for a list, a non-object root, trailing text, a number for a text
  // wrapper and invalid UTF-8. Enum numbers without names are kept as numbers, and null leaves a
  // field unset.
  const std::vector<Case> cases = {
      {R"({"tlsEnabled":true})", true, "tls_enabled: true"},
      {R"({"tls_enabled":true})", true, "tls_enabled: true"},
      {R"({"name":"a","nome":"b"})", false, ""},
      {R"({"tlsEnabled":"yes"})", false, ""},
      {R"({"uris":"a"})", false, ""},
      {R"([{"name":"a"}])", false, ""},
      {R"({"name":"a"} x)", false, ""},
      {"not json", false, ""},
      {R"({"type":"STORE_TYPE_S3"})", true, "type: STORE_TYPE_S3"},
      {R"({"type":4})", true, "type: 4"},
      {R"({"schemaRegistryName":""})", true, R"(schema_registry_name { })"},
      {R"({"tlsEnabled":"true"})", false, ""},
      {R"({"plainKafkaCredentials":{"username":5}})", false, ""},
      {R"({"plainKafkaCredentials":{"customProperties":{"name":"x"}}})", false, ""},
      {R"({"uris":null,"properties":null})", true, ""},
      {"{\"name\":\"\xff\"}", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    io::corvane::protobuf::type::Store store;
    store.set_name("before");
    auto status = FromJson(c.json, &store);
    // Only the outcome is checked on a refusal, since a failed read may leave the store partly
    // filled.
    EXPECT_EQ(status.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(TextString(&store), c.text);
    }
  }
}

// protobuf's reader is as lenient inside an Any as outside: the kinds of a
// packed message's members are checked against its own type.
TEST(JsonTest, PackedMessagesAreReadStrictly) {
  // Each prefix opens an Any field and leaves its URL unfinished; each case appends the type's
  // name and the rest of the object.
  const std::string any = R"({"message":{"@type":"type.googleapis.com/io.corvane.protobuf.type.)";
  const std::string wrapper = R"({"message":{"@type":"type.googleapis.com/google.protobuf.StringValue)";
  struct Case {
    std::string json;
    std::string error;  // empty: read
  };
  // Wrong kinds are found inside the packed message and inside an Any packed within it. A packed
  // StringValue with any member besides "value" is refused, wherever that member stands.
  const std::vector<Case> cases = {
      {any + R"(Property","boolValue":"yes"}})",
       "invalid value for field message.boolValue: string is not a bool"},
      {any + R"(Store","uris":"a"}})", "invalid value for field message.uris: not a list"},
      {any + R"(Store","plainKafkaCredentials":{"customProperties":{"name":"x"}}}})",
       "invalid value for field message.plainKafkaCredentials.customProperties: not a list"},
      {any + R"(Packet","message":{"@type":"type.googleapis.com/io.corvane.protobuf.type.Store",)"
             R"("tlsEnabled":"true"}}})",
       "invalid value for field message.message.tlsEnabled: string is not a bool"},
      {any + R"(Store","tlsEnabled":true,"uris":["a"]}})", ""},
      // A packed wrapper holds "value" alone.
      {wrapper + R"(","value":"a"}})", ""},
      {wrapper + R"(","value":"a","y":2}})",
       "invalid member message.y: a packed google.protobuf.StringValue holds only \"value\""},
      {wrapper + R"(","x":"a","value":"b"}})",
       "invalid member message.x: a packed google.protobuf.StringValue holds only \"value\""},
      {any + R"(Packet","message":{"@type":"type.googleapis.com/google.protobuf.StringValue",)"
             R"("value":"a","v":1}}})",
       "invalid member message.message.v: a packed google.protobuf.StringValue holds only \"value\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    io::corvane::protobuf::type::Packet packet;
    // Each case reads into a fresh Packet, so no earlier case can leave fields behind.
    auto status = FromJson(c.json, &packet);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      // On an unexpected success, the message shows what the reader took.
      ASSERT_FALSE(status) << packet.ShortDebugString();
      // The whole message is compared, path and wording included.
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST(JsonTest, TextAndEnumNames) {
  EXPECT_EQ(TextString(nullptr), "<nil>");
  // A default instance has no fields set, so its text form is empty rather than "<nil>".
  EXPECT_EQ(TextString(&io::corvane::protobuf::type::Store::default_instance()), "");
  const auto* org_type = io::corvane::protobuf::type::OrganizationType_descriptor();
  EXPECT_EQ(EnumString(org_type, 0), "ORGANIZATION_TYPE_UNSPECIFIED");
  // 7 has no name in OrganizationType, so it prints as its digits.
  EXPECT_EQ(EnumString(org_type, 7), "7");
  // StoreType has no name for 4 either, matching the "type: 4" that the Reading test reads.
  EXPECT_EQ(EnumString(io::corvane::protobuf::type::StoreType_descriptor(), 4), "4");
}

}  // namespace
}  // namespace cvql::schema
