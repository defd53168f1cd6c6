/*
 * Tests the store helpers. Iceberg JSON output is compared case by case, and each IsZero overload
 * is run through ExpectZero over records written in protobuf text form. ExpectZero also checks a
 * null pointer and expects empty for every type except MviewAdminPostgresqlCredential. Custom()
 * builds a custom-property entry, optionally followed by more text, to show which types count
 * custom properties and which ignore them.
 */
#include "common/protobuf/type/store_util.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/protobuf/testing_util.h"

namespace io::corvane::protobuf::type {
namespace {

using cvql::schema::testing::Parse;

TEST(IcebergJsonTest, InnerRecordOnly) {
  struct Case {
    std::string text;  // of the IcebergStoreDetails
    std::string json;  // empty: an error
    std::string error;
  };
  // Output keys follow the code's order, not the text's: catalog_id set before region still prints
  // region first. Quotes inside values are escaped by the JSON writer.
  const std::vector<Case> cases = {
      {R"pb(iceberg_aws_glue_details {})pb", "{}", ""},
      {R"pb(iceberg_aws_glue_details { region: "eu-west-1" })pb", R"({"region":"eu-west-1"})", ""},
      {R"pb(iceberg_aws_glue_details { catalog_id: "c" region: "r" })pb",
       R"({"region":"r","catalog_id":"c"})", ""},
      {R"pb(iceberg_rest_details { region: "r" warehouse: "w" })pb", R"({"warehouse":"w","region":"r"})", ""},
      {R"pb(iceberg_rest_details { region: "r" })pb", R"({"region":"r"})", ""},
      {R"pb(iceberg_rest_details { warehouse: "say \"hi\"" })pb", R"({"warehouse":"say \"hi\""})", ""},
      {"", "", "unhandled IcebergStoreDetails type: "},
  };
  // An empty expected json marks a case that must fail with the given message; the empty details
  // print as an empty text form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto details = Parse<IcebergStoreDetails>(c.text);
    auto got = MarshalJSON(&details);
    if (c.json.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.json);
    }
  }
  // For a null pointer, the error names the record as <nil>, the text form given for null.
  auto absent = MarshalJSON(nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "unhandled IcebergStoreDetails type: <nil>");

  // A region byte the JSON writer rejects makes the Dump step return an error.
  IcebergStoreDetails bad;
  bad.mutable_iceberg_rest_details()->set_region("\xff");
  EXPECT_FALSE(MarshalJSON(&bad));
}

// One case: a record given in text form and whether it counts as empty.
struct ZeroCase {
  std::string text;
  bool zero;
};

// Runs IsZero on each parsed record and then on a null pointer of type T. The traces carry the
// type name and case text, so a failure shows which record broke.
template <typename T>
void ExpectZero(const std::vector<ZeroCase>& cases) {
  SCOPED_TRACE(T::descriptor()->name());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const T record = Parse<T>(c.text);
    EXPECT_EQ(IsZero(&record), c.zero);
  }
  // Only this type treats null as non-empty, because its IsZero ignores its argument.
  constexpr bool kNeverEmpty = std::is_same_v<T, MviewAdminPostgresqlCredential>;
  EXPECT_EQ(IsZero(static_cast<const T*>(nullptr)), !kNeverEmpty);
}

// The spaces around it let it follow another field in one text.
// clang-format off
constexpr char kCustom[] = R"pb( custom_properties { name: "k" int_value: 1 } )pb";
// clang-format on
std::string Custom(std::string rest = "") { return kCustom + rest; }

TEST(IsZeroTest, Aws) {
  ExpectZero<AwsCredential>({
      {"", true},
      {R"pb(use_iam_role { value: true })pb", true},
      {R"pb(assume_role_arn {})pb", false},
      {R"pb(assume_role_external_id {})pb", false},
      {R"pb(access_key_id: "a")pb", false},
      {R"pb(secret_access_key: "s")pb", false},
  });
  ExpectZero<S3Credential>({{"", true}, {R"pb(credentials {})pb", false}, {Custom(), false}});
  // Glue ignores custom properties; only credentials counts.
  ExpectZero<IcebergAwsGlueCredential>({{"", true}, {R"pb(credentials {})pb", false}, {Custom(), true}});
  ExpectZero<DatabricksCredential>({
      {"", true},
      {R"pb(s3_credentials {})pb", true},
      {R"pb(s3_credentials { access_key_id: "a" })pb", false},
      {R"pb(app_token: "t")pb", false},
      {Custom(), false},
  });
}

TEST(IsZeroTest, TextAndStringValueRecords) {
  ExpectZero<ClickhouseCredential>(
      {{"", true}, {R"pb(username {})pb", false}, {R"pb(password {})pb", false}, {Custom(), false}});
  // Key or secret alone is empty; both together, or custom properties, make the record non-empty.
  ExpectZero<ConfluentCloudSchemaRegistryCredential>({
      {R"pb(key: "k")pb", true},
      {R"pb(secret: "s")pb", true},
      {R"pb(key: "k" secret: "s")pb", false},
      {Custom(R"pb(key: "k")pb"), false},
  });
  // These types look at one text only, so custom properties alone leave them empty.
  ExpectZero<CredentialAddress>({{Custom(), true}, {R"pb(path: "p")pb", false}});
  ExpectZero<EncryptedCredential>({{Custom(), true}, {R"pb(credential: "c")pb", false}});
  ExpectZero<GenericStringSecret>({{Custom(), true}, {R"pb(value: "v")pb", false}});
  ExpectZero<IcebergRestOauthCredential>({{Custom(), true},
                                          {R"pb(client_id: "i")pb", false},
                                          {R"pb(client_secret: "s")pb", false},
                                          {R"pb(scope: "s")pb", false}});
  ExpectZero<IcebergRestTokenCredential>({{Custom(), true}, {R"pb(token: "t")pb", false}});
  ExpectZero<SnowflakeCredential>({{R"pb(key_passphrase {})pb", true},
                                   {R"pb(username: "u")pb", false},
                                   {R"pb(private_key: "k")pb", false},
                                   {Custom(), false}});
  // Never empty, even with nothing set, and GetCustomProperties is always empty for it, null
  // included.
  ExpectZero<MviewAdminPostgresqlCredential>({{"", false}, {R"pb(ca_cert {})pb", false}});
  EXPECT_TRUE(GetCustomProperties(nullptr).empty());
  const auto mview = Parse<MviewAdminPostgresqlCredential>(R"pb(ca_cert { value: "x" })pb");
  EXPECT_TRUE(GetCustomProperties(&mview).empty());
}

TEST(IsZeroTest, PostgresqlAndOracle) {
  // Shared by both types because their IsZero bodies match; the password fields alone do not
  // count.
  const std::vector<ZeroCase> cases = {
      {"", true},
      {R"pb(password { value: "p" })pb", true},
      {R"pb(tls_key_password { value: "p" })pb", true},
      {R"pb(username {})pb", false},
      {R"pb(tls_cert {})pb", false},
      {R"pb(tls_key {})pb", false},
      {R"pb(ca_cert {})pb", false},
      {Custom(), false},
  };
  ExpectZero<PostgresqlCredential>(cases);
  ExpectZero<OracleCredential>(cases);
}

TEST(IsZeroTest, Kafka) {
  // Credentials count only as the pair the hash function names: username and password for PLAIN
  // and the SHA variants, region and role ARN for MSK IAM. No function, or an unknown value like
  // 9, leaves the record empty, while TLS material and custom properties count regardless.
  ExpectZero<KafkaCredential>({
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_PLAIN
            username {}
            password {})pb",
       false},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_SHA256
            username {}
            password {})pb",
       false},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_SHA512
            username {}
            password {})pb",
       false},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_PLAIN
            username { value: "u" })pb",
       true},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_PLAIN
            msk_aws_region {}
            msk_iam_role_arn {})pb",
       true},
      {R"pb(username {}
            password {})pb",
       true},
      {R"pb(tls_key_password {})pb", false},
      {R"pb(ca_cert {})pb", false},
      {R"pb(tls_cert {})pb", false},
      {R"pb(tls_key {})pb", false},
      {Custom(), false},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_AWS_MSK_IAM
            msk_aws_region {}
            msk_iam_role_arn {})pb",
       false},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_AWS_MSK_IAM
            msk_aws_region {}
            msk_iam_role_external_id {})pb",
       true},
      {R"pb(sasl_hash_function: KAFKA_SASL_HASH_FUNCTION_AWS_MSK_IAM
            username {}
            password {})pb",
       true},
      {R"pb(sasl_hash_function: 9
            username {}
            password {})pb",
       true},
  });
}

TEST(IsZeroTest, ConfluentSchemaRegistry) {
  // An unspecified policy counts only custom properties, so a CA certificate alone stays empty.
  // Unknown policy 3 is empty unless a TLS cert or key is set, and SASL_INHERIT is never empty.
  ExpectZero<ConfluentSchemaRegistryCredential>({
      {"", true},
      {Custom(), false},
      {R"pb(ca_cert {})pb", true},
      {R"pb(auth_policy: 3)pb" + Custom(), true},
      {R"pb(auth_policy: 3
            tls_cert {})pb",
       false},
      {R"pb(tls_key {})pb", false},
      {R"pb(auth_policy: CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_USER_INFO
            username {})pb",
       true},
      {R"pb(auth_policy: CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_USER_INFO
            username {})pb" +
           Custom(),
       false},
      {R"pb(auth_policy: CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_USER_INFO
            username {}
            password {})pb",
       false},
      {R"pb(auth_policy: CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_SASL_INHERIT)pb", false},
  });
}

TEST(IsZeroTest, Kinesis) {
  // With use_iam_role true, the keys are ignored and only the assume-role members count; with it
  // false, the assume-role members are ignored and any key counts.
  ExpectZero<KinesisCredential>({
      {"", true},
      {Custom(), false},
      {R"pb(use_iam_role { value: true }
            access_key_id: "a"
            secret_access_key: "s")pb",
       true},
      {R"pb(use_iam_role { value: true }
            assume_role_arn {})pb",
       false},
      {R"pb(use_iam_role { value: true }
            assume_role_external_id {})pb",
       false},
      {R"pb(use_iam_role { value: false }
            assume_role_arn {})pb",
       true},
      {R"pb(use_iam_role { value: false }
            access_key_id: "a")pb",
       false},
      {R"pb(secret_access_key: "s")pb", false},
  });
}

TEST(IsZeroTest, MongoDbAndIceberg) {
  // Empty inner records, such as aws_credentials {} or a SCRAM record with only a mechanism, do
  // not count, but a CA certificate does.
  ExpectZero<MongoDbCredential>({
      {"", true},
      {Custom(), false},
      {R"pb(aws_credentials {})pb", true},
      {R"pb(aws_credentials { access_key_id: "a" })pb", false},
      {R"pb(scram_credentials { scram_mechanism: MONGODB_SCRAM_MECHANISM_SHA_1 })pb", true},
      {R"pb(scram_credentials { scram_mechanism: MONGODB_SCRAM_MECHANISM_SHA_1 }
            ca_cert {})pb",
       false},
      {R"pb(scram_credentials { username: "u" })pb", false},
      {R"pb(scram_credentials { password: "p" })pb", false},
      {R"pb(x509_credentials {})pb", true},
      {R"pb(x509_credentials { tls_key {} })pb", false},
      {R"pb(ca_cert {})pb", false},
  });
  // Only the chosen inner record counts, so custom properties on the outer record or the Glue
  // record leave it empty.
  ExpectZero<IcebergCredential>({
      {Custom(), true},
      {Custom(R"pb(iceberg_aws_glue_credentials { custom_properties { name: "k" int_value: 1 } })pb"), true},
      {R"pb(iceberg_aws_glue_credentials { credentials {} })pb", false},
      {R"pb(iceberg_rest_oauth_credentials {})pb", true},
      {R"pb(iceberg_rest_oauth_credentials { scope: "s" })pb", false},
      {R"pb(iceberg_rest_token_credentials { token: "t" })pb", false},
      {R"pb(iceberg_rest_token_credentials {})pb", true},
  });
}

}  // namespace
}  // namespace io::corvane::protobuf::type
