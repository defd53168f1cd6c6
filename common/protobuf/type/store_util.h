// Operations written by hand for stores, their details and credentials.
#ifndef CVQL_COMMON_PROTOBUF_TYPE_STORE_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TYPE_STORE_UTIL_H_

#include <string>

#include <google/protobuf/repeated_field.h>

#include "platform/error/error.h"
#include "protobuf/type/confluent_cloud_schema_registry_credential.pb.h"
#include "protobuf/type/confluent_schema_registry_credential.pb.h"
#include "protobuf/type/credential_address.pb.h"
#include "protobuf/type/generic_string_secret.pb.h"
#include "protobuf/type/mview_admin_postgresql_credential.pb.h"
#include "protobuf/type/store_credentials.pb.h"
#include "protobuf/type/store_details.pb.h"

namespace io::corvane::protobuf::type {

// The plain JSON of the Iceberg details that are set: {"region","catalog_id"}
// for AWS Glue or {"warehouse","region"} for REST, empty texts left out. An
// absent record, or one with neither member, is an error.
cvql::Result<std::string> MarshalJSON(const IcebergStoreDetails* details);

// True when the credential record counts as empty (an absent record is
// empty, except for MviewAdminPostgresqlCredential, which never is).
bool IsZero(const AwsCredential* c);
bool IsZero(const ClickhouseCredential* c);
bool IsZero(const ConfluentCloudSchemaRegistryCredential* c);
bool IsZero(const ConfluentSchemaRegistryCredential* c);
bool IsZero(const CredentialAddress* c);
bool IsZero(const DatabricksCredential* c);
bool IsZero(const EncryptedCredential* c);
bool IsZero(const GenericStringSecret* c);
bool IsZero(const IcebergAwsGlueCredential* c);
bool IsZero(const IcebergCredential* c);
bool IsZero(const IcebergRestOauthCredential* c);
bool IsZero(const IcebergRestTokenCredential* c);
bool IsZero(const KafkaCredential* c);
bool IsZero(const KinesisCredential* c);
bool IsZero(const MongoDbCredential* c);
bool IsZero(const MviewAdminPostgresqlCredential* c);
bool IsZero(const OracleCredential* c);
bool IsZero(const PostgresqlCredential* c);
bool IsZero(const S3Credential* c);
bool IsZero(const SnowflakeCredential* c);

// Always empty: the record has no custom properties of its own.
const google::protobuf::RepeatedPtrField<Property>& GetCustomProperties(
    const MviewAdminPostgresqlCredential* c);

}  // namespace io::corvane::protobuf::type

#endif  // CVQL_COMMON_PROTOBUF_TYPE_STORE_UTIL_H_
