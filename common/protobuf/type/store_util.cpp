/*
 * Turns Iceberg store details into a small JSON object and decides, for each credential record
 * type, whether the record counts as empty. The JSON goes through Dump, which turns a writer
 * exception into an error result. The IsZero overloads share no state. Most treat null as empty
 * and look for custom properties or set members; AwsHolds is reused for the Databricks and MongoDB
 * checks.
 */
#include "common/protobuf/type/store_util.h"

#include <nlohmann/json.hpp>

#include "common/protobuf/json.h"

namespace io::corvane::protobuf::type {
namespace {

cvql::Result<std::string> Dump(const nlohmann::ordered_json& j) {
  try {
    // nlohmann's dump throws on text it cannot write, such as invalid UTF-8; the catch returns
    // that as an error instead of letting it escape.
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return cvql::Unexpected(cvql::Error(e.what()));
  }
}

}  // namespace

cvql::Result<std::string> MarshalJSON(const IcebergStoreDetails* details) {
  // ordered_json keeps insertion order, so Glue output is region then catalog_id even when the
  // text sets catalog_id first: {"region":"r","catalog_id":"c"}.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Glue is checked before REST. Empty texts are skipped, so a Glue record with nothing set writes
  // {}.
  if (details != nullptr && details->has_iceberg_aws_glue_details()) {
    const auto& glue = details->iceberg_aws_glue_details();
    if (!glue.region().empty()) j["region"] = glue.region();
    if (!glue.catalog_id().empty()) j["catalog_id"] = glue.catalog_id();
    return Dump(j);
  }
  if (details != nullptr && details->has_iceberg_rest_details()) {
    const auto& rest = details->iceberg_rest_details();
    if (!rest.warehouse().empty()) j["warehouse"] = rest.warehouse();
    if (!rest.region().empty()) j["region"] = rest.region();
    return Dump(j);
  }
  // A null pointer, or details with neither member set, falls through to an error that names the
  // record's text form.
  return cvql::Unexpected(
      cvql::Errorf("unhandled IcebergStoreDetails type: {}", cvql::schema::TextString(details)));
}

namespace {

// The AWS rule; use_iam_role is not looked at.
bool AwsHolds(const AwsCredential& c) {
  // An ARN or external ID counts whenever it is present, even if empty, while the keys count only
  // when non-empty.
  return c.has_assume_role_arn() || c.has_assume_role_external_id() || !c.access_key_id().empty() ||
         !c.secret_access_key().empty();
}

}  // namespace

bool IsZero(const AwsCredential* c) { return c == nullptr || !AwsHolds(*c); }

bool IsZero(const ClickhouseCredential* c) {
  return c == nullptr || !(c->custom_properties_size() > 0 || c->has_username() || c->has_password());
}

bool IsZero(const ConfluentCloudSchemaRegistryCredential* c) {
  // Key and secret count only together; one of them alone, such as key "k" with no secret, is
  // empty unless custom properties exist.
  return c == nullptr || !((!c->key().empty() && !c->secret().empty()) || c->custom_properties_size() > 0);
}

bool IsZero(const ConfluentSchemaRegistryCredential* c) {
  if (c == nullptr) return true;
  // A TLS cert or key makes the record non-empty whatever the auth policy.
  if (c->has_tls_cert() || c->has_tls_key()) return false;
  const bool custom = c->custom_properties_size() > 0;
  switch (c->auth_policy()) {
    case CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_UNSPECIFIED: return !custom;
    case CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_USER_INFO:
      return !((c->has_username() && c->has_password()) || custom);
    case CONFLUENT_SCHEMA_REGISTRY_AUTH_POLICY_SASL_INHERIT: return false;
    // An unknown policy value, such as 3, is empty even when custom properties are set.
    default: return true;
  }
}

bool IsZero(const CredentialAddress* c) { return c == nullptr || c->path().empty(); }

bool IsZero(const DatabricksCredential* c) {
  if (c == nullptr) return true;
  if (c->custom_properties_size() > 0) return false;
  // An S3 member holding nothing that AwsHolds accepts, such as s3_credentials {}, does not count.
  if (c->has_s3_credentials() && AwsHolds(c->s3_credentials())) return false;
  return c->app_token().empty();
}

bool IsZero(const EncryptedCredential* c) { return c == nullptr || c->credential().empty(); }

bool IsZero(const GenericStringSecret* c) { return c == nullptr || c->value().empty(); }

bool IsZero(const IcebergAwsGlueCredential* c) { return c == nullptr || !c->has_credentials(); }

bool IsZero(const IcebergCredential* c) {
  if (c == nullptr) return true;
  // Only the chosen inner record is checked; custom properties on the outer record do not count.
  switch (c->oneof_iceberg_credentials_case()) {
    case IcebergCredential::kIcebergAwsGlueCredentials: return IsZero(&c->iceberg_aws_glue_credentials());
    case IcebergCredential::kIcebergRestOauthCredentials: return IsZero(&c->iceberg_rest_oauth_credentials());
    case IcebergCredential::kIcebergRestTokenCredentials: return IsZero(&c->iceberg_rest_token_credentials());
    case IcebergCredential::ONEOF_ICEBERG_CREDENTIALS_NOT_SET: return true;
  }
  return true;
}

bool IsZero(const IcebergRestOauthCredential* c) {
  return c == nullptr || (c->client_id().empty() && c->client_secret().empty() && c->scope().empty());
}

bool IsZero(const IcebergRestTokenCredential* c) { return c == nullptr || c->token().empty(); }

bool IsZero(const KafkaCredential* c) {
  if (c == nullptr) return true;
  if (c->custom_properties_size() > 0 || c->has_ca_cert() || c->has_tls_cert() || c->has_tls_key() ||
      c->has_tls_key_password()) {
    return false;
  }
  // Without TLS material or custom properties, the SASL hash function decides which pair must both
  // be present. An unspecified or unknown function leaves the record empty.
  switch (c->sasl_hash_function()) {
    case KAFKA_SASL_HASH_FUNCTION_PLAIN:
    case KAFKA_SASL_HASH_FUNCTION_SHA256:
    case KAFKA_SASL_HASH_FUNCTION_SHA512: return !(c->has_username() && c->has_password());
    case KAFKA_SASL_HASH_FUNCTION_AWS_MSK_IAM: return !(c->has_msk_aws_region() && c->has_msk_iam_role_arn());
    default: return true;
  }
}

bool IsZero(const KinesisCredential* c) {
  if (c == nullptr) return true;
  if (c->custom_properties_size() > 0) return false;
  // With use_iam_role true, only the assume-role members count and the keys are ignored; otherwise
  // either key alone makes the record non-empty.
  if (c->has_use_iam_role() && c->use_iam_role().value()) {
    return !(c->has_assume_role_arn() || c->has_assume_role_external_id());
  }
  return c->access_key_id().empty() && c->secret_access_key().empty();
}

bool IsZero(const MongoDbCredential* c) {
  if (c == nullptr) return true;
  if (c->custom_properties_size() > 0) return false;
  if (c->has_aws_credentials() && AwsHolds(c->aws_credentials())) return false;
  if (c->has_scram_credentials() &&
      (!c->scram_credentials().username().empty() || !c->scram_credentials().password().empty())) {
    return false;
  }
  if (c->has_x509_credentials() &&
      (c->x509_credentials().has_tls_cert() || c->x509_credentials().has_tls_key())) {
    return false;
  }
  // A CA certificate alone is enough to make the record non-empty.
  return !c->has_ca_cert();
}

bool IsZero(const MviewAdminPostgresqlCredential*) { return false; }

bool IsZero(const OracleCredential* c) {
  // Password and TLS key password are not checked, so a record holding only those is empty.
  return c == nullptr || !(c->custom_properties_size() > 0 || c->has_username() || c->has_tls_cert() ||
                           c->has_tls_key() || c->has_ca_cert());
}

bool IsZero(const PostgresqlCredential* c) {
  return c == nullptr || !(c->custom_properties_size() > 0 || c->has_username() || c->has_tls_cert() ||
                           c->has_tls_key() || c->has_ca_cert());
}

bool IsZero(const S3Credential* c) {
  return c == nullptr || !(c->custom_properties_size() > 0 || c->has_credentials());
}

bool IsZero(const SnowflakeCredential* c) {
  return c == nullptr ||
         !(c->custom_properties_size() > 0 || !c->username().empty() || !c->private_key().empty());
}

const google::protobuf::RepeatedPtrField<Property>& GetCustomProperties(
    const MviewAdminPostgresqlCredential*) {
  // Allocated once and never freed, so the reference stays valid for the whole run for any
  // argument, null included.
  static const auto* const kEmpty = new google::protobuf::RepeatedPtrField<Property>();
  return *kEmpty;
}

}  // namespace io::corvane::protobuf::type
