/*
 * Tests the registry against a hand-written table of every library schema file. The table covers
 * registration order, package, imports, and the messages, enums and services each file declares.
 * Further tests cover reserved numbers, enum values, the generate_sql message option, file options
 * and JSON names, lookups by name and index, the pairing of planning lookups with their results,
 * the start-up check, and the gzip descriptor cache. A global environment builds the generated
 * pool before any test in the binary runs, and each RegistryTest suite first asserts that
 * RegisterSchemas succeeds. The expectations are literals and must change together with the
 * schemas.
 */
#include "common/protobuf/registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "common/protobuf/schema_files.h"
#include "protobuf/options/sql_generator.pb.h"

namespace cvql::schema {
namespace {

namespace pb = google::protobuf;
using ::testing::ElementsAreArray;

// Short alias used by every lookup below.
const pb::DescriptorPool& Pool() { return GeneratedPool(); }

// The schema tests look files and types up by name (text forms of a packed
// Any among them): the library registers once before any of them runs.
class RegisteredSchemas : public ::testing::Environment {
 public:
  // Called only for its side effect; the returned reference is discarded.
  void SetUp() override { GeneratedPool(); }
};
// gtest owns the environment once it is added. Holding the result in a namespace-scope constant
// makes the registration happen during static initialization, before any test runs.
[[maybe_unused]] const ::testing::Environment* const kRegisteredSchemas =
    ::testing::AddGlobalTestEnvironment(new RegisteredSchemas);

class RegistryTest : public ::testing::Test {
 protected:
  // A Status tests true when it holds no error; an assertion failure here fails the whole suite's
  // set-up.
  static void SetUpTestSuite() { ASSERT_TRUE(RegisterSchemas()); }
};

// One expected file. The list fields are space-separated names compared as whole strings, and an
// empty string means the file declares none of that kind.
struct FileRow {
  std::string path;
  std::string package;
  // Compared in the order the file writes its imports, outside files included.
  std::vector<std::string> imports;
  std::string messages;  // declaration order, nested ones as Outer.Inner
  std::string enums;
  std::string services;  // Name(method ...)
};

// Appends names depth-first, each message before its nested ones, with the full nesting path as
// prefix. For example, Column with one nested MetadataEntry gives "Column Column.MetadataEntry",
// and a third level would give Outer.Mid.Inner.
void CollectMessages(const pb::Descriptor* d, const std::string& prefix, std::string& out) {
  // The output string is shared across calls for all top-level messages of a file, so this also
  // separates one top-level message from the next.
  if (!out.empty()) out += ' ';
  out += prefix + d->name();
  for (int i = 0; i < d->nested_type_count(); ++i) {
    CollectMessages(d->nested_type(i), prefix + d->name() + ".", out);
  }
}

// The rows must follow registration order exactly, since the first test compares this list element
// by element with SchemaFiles(). A file must appear after every library file it imports.
const std::vector<FileRow>& Files() {
  // Built once and kept for the life of the test binary. Imports outside the library, such as the
  // well-known types, appear in a row's imports but have no row of their own.
  static const std::vector<FileRow> kFiles = {
      {"protobuf/model/printing/result_set.proto",
       "io.corvane.protobuf.model.printing",
       {},
       "ResultSetColumn",
       "ResultSetEncoding",
       ""},
      {"protobuf/options/sql_generator.proto",
       "io.corvane.protobuf.options",
       {"google/protobuf/descriptor.proto"},
       "",
       "",
       ""},
      {"protobuf/model/print_topic/config.proto",
       "io.corvane.protobuf.model.print_topic",
       {"google/protobuf/wrappers.proto"},
       "PrintTopicConfig PrintFromMarker PrintFromOffset PrintFromTimestamp",
       "",
       ""},
      {"protobuf/type/property.proto",
       "io.corvane.protobuf.type",
       {"buf/validate/validate.proto"},
       "PropertyConfig Property",
       "PropertyVisibility",
       ""},
      {"protobuf/type/object_properties.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/property.proto", "buf/validate/validate.proto",
        "protobuf/options/sql_generator.proto"},
       "OrganizationProperties StoreProperties SecretProperties ConnectorProperties DatabaseProperties "
       "SchemaProperties RelationProperties StreamProperties ChangelogProperties MaterializedViewProperties "
       "IndexProperties TableProperties ColumnProperties FunctionProperties DescriptorSourceProperties "
       "PhysicalRegionProperties SchemaRegistryProperties QueryProperties",
       "",
       ""},
      {"protobuf/type/column.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/object_properties.proto"},
       "Column Column.MetadataEntry",
       "",
       ""},
      {"protobuf/type/uuid.proto", "io.corvane.protobuf.type", {}, "UUIDValue", "", ""},
      {"protobuf/type/changelog.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/column.proto", "protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Changelog Changelog.MetadataEntry",
       "",
       ""},
      {"protobuf/type/confluent_cloud_schema_registry_credential.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/property.proto"},
       "ConfluentCloudSchemaRegistryCredential",
       "",
       ""},
      {"protobuf/type/confluent_schema_registry_credential.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto", "protobuf/type/property.proto"},
       "ConfluentSchemaRegistryCredential",
       "ConfluentSchemaRegistryAuthPolicy",
       ""},
      {"protobuf/type/content_storage.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto"},
       "AzureBlobFileSystemStorage AmazonS3Storage OciObjectStorage GoogleGcsStorage",
       "",
       ""},
      {"protobuf/type/credential_address.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/property.proto"},
       "CredentialAddress",
       "",
       ""},
      {"protobuf/type/database.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Database",
       "",
       ""},
      {"protobuf/type/descriptor.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/content_storage.proto", "protobuf/type/object_properties.proto",
        "protobuf/type/uuid.proto"},
       "DescriptorSource Descriptor",
       "DescriptorSourceType",
       ""},
      {"protobuf/type/topic.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/descriptor.proto", "protobuf/type/uuid.proto"},
       "Topic TopicSerde KafkaTopic KafkaTopic.ConfigsEntry KafkaTopicSerde KinesisTopic KinesisTopicSerde "
       "TopicDescriptor",
       "TopicSerdeFormat",
       ""},
      {"protobuf/type/entity.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto", "protobuf/type/topic.proto"},
       "Entity SnowflakeEntity SnowflakeDatabase SnowflakeSchema SnowflakeTable SnowflakeColumnInfo "
       "MongoDbEntity MongoDbDatabase MongoDbCollection MongoDbFieldInfo PostgresEntity PostgresDatabase "
       "PostgresSchema PostgresTable PostgresColumnInfo OracleEntity OracleSchema OracleTable "
       "OracleColumnInfo ClickhouseEntity ClickhouseDatabase ClickhouseTable ClickhouseColumnInfo "
       "IcebergEntity IcebergNamespace IcebergTable IcebergTableColumnInfo S3Entity S3Folder S3Object "
       "DatabricksEntity DatabricksCatalog DatabricksSchema DatabricksTable DatabricksColumnInfo",
       "IcebergTableFormat",
       ""},
      {"protobuf/type/entity_name.proto", "io.corvane.protobuf.type", {}, "EntityName", "", ""},
      {"protobuf/type/function.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Parameter Parameters FunctionSource Function",
       "FunctionType FunctionLanguage",
       ""},
      {"protobuf/type/generic_string_secret.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/property.proto"},
       "GenericStringSecret",
       "",
       ""},
      {"protobuf/type/index.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/column.proto", "protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Index Index.MetadataEntry",
       "",
       ""},
      {"protobuf/type/store_credentials.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto", "protobuf/type/property.proto"},
       "AwsCredential ClickhouseCredential DatabricksCredential EncryptedCredential IcebergCredential "
       "IcebergAwsGlueCredential IcebergRestOauthCredential IcebergRestTokenCredential KafkaCredential "
       "KinesisCredential PostgresqlCredential S3Credential SnowflakeCredential MongoDbCredential "
       "MongoDbScramCredential MongoDbX509Credential OracleCredential",
       "KafkaSASLHashFunction MongoDbScramMechanism",
       ""},
      {"protobuf/type/store_details.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto"},
       "DatabricksStoreDetails IcebergStoreDetails IcebergAwsGlueStoreDetails IcebergRestStoreDetails "
       "KafkaStoreDetails KinesisStoreDetails S3StoreDetails MongoDbStoreDetails SnowflakeStoreDetails "
       "OracleStoreDetails",
       "",
       ""},
      {"protobuf/type/store.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto", "protobuf/type/credential_address.proto",
        "protobuf/type/object_properties.proto", "protobuf/type/store_credentials.proto",
        "protobuf/type/store_details.proto", "protobuf/type/uuid.proto"},
       "Store Store.MetadataEntry",
       "StoreType",
       ""},
      {"protobuf/type/interactive_topic.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/uuid.proto", "protobuf/type/store.proto"},
       "InteractiveTopic",
       "",
       ""},
      {"protobuf/type/kafka_record_metadata.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto"},
       "KafkaHeader KafkaRecordMetadata",
       "",
       ""},
      {"protobuf/type/kinesis_record_metadata.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto"},
       "KinesisRecordMetadata",
       "",
       ""},
      {"protobuf/type/materialized_view.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/column.proto", "protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "MaterializedView MaterializedView.MetadataEntry",
       "",
       ""},
      {"protobuf/type/mview_admin_postgresql_credential.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto", "protobuf/type/property.proto"},
       "MviewAdminPostgresqlCredential",
       "",
       ""},
      {"protobuf/type/organization.proto", "io.corvane.protobuf.type", {}, "", "OrganizationType", ""},
      {"protobuf/type/packet.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/any.proto"},
       "Packet",
       "",
       ""},
      {"protobuf/type/physical_region.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "PhysicalRegion",
       "",
       ""},
      {"protobuf/type/plane.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/physical_region.proto"},
       "Plane",
       "PlaneType",
       ""},
      {"protobuf/type/query_build_info.proto", "io.corvane.protobuf.type", {}, "QueryBuildInfo", "", ""},
      {"protobuf/type/query_identifier.proto",
       "io.corvane.protobuf.type",
       {"google/protobuf/wrappers.proto", "protobuf/type/uuid.proto"},
       "QueryIdentifier QueryIdentifier.NameVersion",
       "",
       ""},
      {"protobuf/type/stream.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/column.proto", "protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Stream Stream.MetadataEntry",
       "",
       ""},
      {"protobuf/type/table.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/column.proto", "protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Table Table.MetadataEntry CreateSqlEntityInfo CreateSqlRelation CreateIcebergEntityInfo",
       "",
       ""},
      {"protobuf/type/relation.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/stream.proto", "protobuf/type/changelog.proto",
        "protobuf/type/materialized_view.proto", "protobuf/type/index.proto", "protobuf/type/table.proto"},
       "Relation",
       "RelationType",
       ""},
      {"protobuf/type/schema.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/object_properties.proto", "protobuf/type/uuid.proto"},
       "Schema",
       "",
       ""},
      {"protobuf/type/schema_registry.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/confluent_cloud_schema_registry_credential.proto",
        "protobuf/type/confluent_schema_registry_credential.proto", "protobuf/type/credential_address.proto",
        "protobuf/type/object_properties.proto"},
       "SchemaRegistry SchemaRegistrySchema ConfluentSchema",
       "SchemaRegistryType ConfluentSchemaType",
       ""},
      {"protobuf/type/secret.proto",
       "io.corvane.protobuf.type",
       {"protobuf/type/object_properties.proto", "protobuf/type/generic_string_secret.proto",
        "protobuf/type/credential_address.proto", "protobuf/type/uuid.proto"},
       "Secret",
       "SecretType",
       ""},
      {"protobuf/model/entity_creation/create_entity_manifest.proto",
       "io.corvane.protobuf.model.entity_creation",
       {"protobuf/type/store.proto", "protobuf/type/table.proto"},
       "EntityCreationManifest",
       "",
       ""},
      {"protobuf/model/entity_creation/create_topic_manifest.proto",
       "io.corvane.protobuf.model.entity_creation",
       {"protobuf/type/property.proto", "protobuf/type/store.proto"},
       "TopicCreationManifest KafkaTopicCreate KinesisTopicCreate",
       "",
       ""},
      {"protobuf/model/state_recovery/flink_operator_state.proto",
       "io.corvane.protobuf.model.state_recovery",
       {"protobuf/type/store.proto"},
       "FlinkJobState FlinkSourceOperatorState KafkaFlinkSourceStateInfo KafkaFlinkSourceStateTopicInfo "
       "KafkaFlinkSourceStatePartitionInfo",
       "",
       ""},
      {"protobuf/model/statement_parser/statement_info.proto",
       "io.corvane.protobuf.model.statement_parser",
       {"protobuf/model/entity_creation/create_topic_manifest.proto", "protobuf/type/changelog.proto",
        "protobuf/type/function.proto", "protobuf/type/index.proto", "protobuf/type/materialized_view.proto",
        "protobuf/type/stream.proto", "protobuf/type/table.proto", "protobuf/type/topic.proto"},
       "CreateTopicInfo CreateStreamInfo CreateChangelogInfo CreateMaterializedViewInfo InsertIntoInfo "
       "InsertIntoBatchInfo FunctionInfo QueryMaterializedViewInfo CreateIndexInfo CreateTableInfo "
       "QueryTableInfo GenerateInfo BatchQueryInfo",
       "StatementType",
       ""},
      {"protobuf/model/statement_parser/query_config.proto",
       "io.corvane.protobuf.model.statement_parser",
       {"protobuf/model/statement_parser/statement_info.proto", "protobuf/type/function.proto",
        "protobuf/type/object_properties.proto", "protobuf/type/query_build_info.proto",
        "protobuf/type/relation.proto", "protobuf/type/schema_registry.proto", "protobuf/type/store.proto",
        "protobuf/type/secret.proto", "protobuf/type/uuid.proto"},
       "QueryConfig QueryConfig.MetadataEntry",
       "",
       ""},
      {"protobuf/rpc/cp_manager/v1/request.proto",
       "io.corvane.protobuf.rpc.cp_manager.v1",
       {"protobuf/type/uuid.proto"},
       "CreateOrUpdateRequest CreateOrUpdateRequest.AnnotationsEntry DeleteRequest",
       "",
       ""},
      {"protobuf/rpc/cp_manager/v1/service.proto",
       "io.corvane.protobuf.rpc.cp_manager.v1",
       {"google/protobuf/empty.proto", "protobuf/rpc/cp_manager/v1/request.proto"},
       "",
       "",
       "CPManagerService(CreateOrUpdate Delete)"},
      {"protobuf/rpc/meta_store/v1/request.proto",
       "io.corvane.protobuf.rpc.meta_store.v1",
       {"protobuf/type/query_identifier.proto", "protobuf/type/uuid.proto"},
       "GetDatabaseRequest GetFunctionSourceRequest GetFunctionsRequest GetInteractiveTopicRequest "
       "GetRelationRequest GetSchemaRequest GetStoreRequest GetTopicRequest GetSchemaRegistrySchemaRequest "
       "GetTopicNameRequest GetSchemaRegistryRequest GetMaterializedViewStoreRequest "
       "GetMaterializedViewIndexRequest GetEntityRequest GetEntityNameRequest GetSecretRequest "
       "GetQueryStateRequest GetQuerySavepointInfoRequest",
       "",
       ""},
      {"protobuf/rpc/meta_store/v1/response.proto",
       "io.corvane.protobuf.rpc.meta_store.v1",
       {"protobuf/model/state_recovery/flink_operator_state.proto", "protobuf/type/database.proto",
        "protobuf/type/entity.proto", "protobuf/type/function.proto", "protobuf/type/index.proto",
        "protobuf/type/interactive_topic.proto", "protobuf/type/schema.proto",
        "protobuf/type/schema_registry.proto", "protobuf/type/secret.proto", "protobuf/type/store.proto",
        "protobuf/type/topic.proto", "protobuf/type/relation.proto"},
       "GetDatabaseResponse GetFunctionSourceResponse GetFunctionsResponse GetInteractiveTopicResponse "
       "GetRelationResponse GetSchemaResponse GetStoreResponse GetTopicResponse "
       "GetSchemaRegistrySchemaResponse GetTopicNameResponse GetSchemaRegistryResponse "
       "GetMaterializedViewStoreResponse GetMaterializedViewIndexResponse GetEntityResponse "
       "GetEntityNameResponse GetSecretResponse GetQueryStateResponse GetQuerySavepointInfoResponse",
       "",
       ""},
      {"protobuf/rpc/meta_store/v1/service.proto",
       "io.corvane.protobuf.rpc.meta_store.v1",
       {"protobuf/rpc/meta_store/v1/request.proto", "protobuf/rpc/meta_store/v1/response.proto"},
       "",
       "",
       "RivuDariv(GetDatabase GetFunctionSource GetFunctions GetInteractiveTopic GetSchema GetStore "
       "GetRelation GetTopic GetTopicName GetEntity GetEntityName GetSchemaRegistry GetMaterializedViewStore "
       "GetSecret GetQueryState GetQuerySavepointInfo GetSchemaRegistrySchema)"},
      {"protobuf/rpc/query_service/v1/request.proto",
       "io.corvane.protobuf.rpc.query_service.v1",
       {"google/rpc/status.proto", "protobuf/rpc/meta_store/v1/response.proto", "protobuf/type/uuid.proto"},
       "StatementPlanningSession GetFunctionSignatureRequest LookupResult RawStatementInfo",
       "RawStatementType",
       ""},
      {"protobuf/rpc/query_service/v1/response.proto",
       "io.corvane.protobuf.rpc.query_service.v1",
       {"protobuf/model/statement_parser/query_config.proto",
        "protobuf/model/statement_parser/statement_info.proto", "protobuf/rpc/meta_store/v1/request.proto",
        "protobuf/type/query_build_info.proto"},
       "StatementParsingSession StatementPlanningLookup PlannedStatement PlannedStatementInfo "
       "GetQueryBuildInfoResponse GetFunctionSignatureResponse",
       "",
       ""},
      {"protobuf/rpc/query_service/v1/service.proto",
       "io.corvane.protobuf.rpc.query_service.v1",
       {"google/protobuf/empty.proto", "protobuf/rpc/query_service/v1/request.proto",
        "protobuf/rpc/query_service/v1/response.proto"},
       "",
       "",
       "QueryService(PlanStatement GetQueryBuildInfo GetFunctionSignature)"},
  };
  // A reference to the static, so callers share the one table.
  return kFiles;
}

// Checks the registration order first, then each file's declared contents, then that every file
// registers after the library files it imports.
TEST_F(RegistryTest, EveryFileIsRegisteredAsDeclared) {
  std::vector<std::string> paths;
  for (const auto& row : Files()) paths.push_back(row.path);
  const auto files = SchemaFiles();
  std::vector<std::string> listed(files.begin(), files.end());
  // ElementsAreArray fails on any difference in count or order, not only in content.
  EXPECT_THAT(listed, ElementsAreArray(paths)) << "registration order";

  for (const auto& row : Files()) {
    SCOPED_TRACE(row.path);
    // The trace names the file, and a missing file ends the test here, since every check after it
    // would dereference the null descriptor.
    const pb::FileDescriptor* file = Pool().FindFileByName(row.path);
    ASSERT_NE(file, nullptr);
    // Every library file is expected to be proto3.
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->package(), row.package);
    std::vector<std::string> imports;
    // dependency(i) follows the order of the import lines, so reordering imports in a schema
    // changes the expectation.
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(imports, row.imports);
    std::string messages, enums, services;
    // Top-level messages in declaration order, each followed by its nested messages.
    for (int i = 0; i < file->message_type_count(); ++i) CollectMessages(file->message_type(i), "", messages);
    for (int i = 0; i < file->enum_type_count(); ++i) {
      enums += (enums.empty() ? "" : " ") + file->enum_type(i)->name();
    }
    for (int i = 0; i < file->service_count(); ++i) {
      const pb::ServiceDescriptor* service = file->service(i);
      // Builds the form "Name(Method1 Method2)" used in the table's services column, with services
      // concatenated without a separator.
      services += service->name() + "(";
      for (int j = 0; j < service->method_count(); ++j) {
        services += (j ? " " : "") + service->method(j)->name();
      }
      services += ")";
    }
    EXPECT_EQ(messages, row.messages);
    EXPECT_EQ(enums, row.enums);
    EXPECT_EQ(services, row.services);
    // Every file registers after the files it imports.
    for (const auto& dep : imports) {
      auto it = std::find(paths.begin(), paths.end(), dep);
      if (it != paths.end()) {
        EXPECT_LT(it - paths.begin(), std::find(paths.begin(), paths.end(), row.path) - paths.begin()) << dep;
      }
    }
  }
}

// Walks every message of the library's files, nested ones included.
template <typename Fn>
void ForEachMessage(Fn fn) {
  // The stack is filled with every library file's top-level messages and then drained from the
  // back. Visits therefore run in no declaration order, so callers judge each message on its own.
  std::vector<const pb::Descriptor*> stack;
  for (const auto& path : SchemaFiles()) {
    // Relies on every listed file being in the pool, which the first test checks file by file.
    const pb::FileDescriptor* file = Pool().FindFileByName(std::string(path));
    for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
  }
  while (!stack.empty()) {
    const pb::Descriptor* d = stack.back();
    stack.pop_back();
    fn(d);
    // Nested messages are pushed after their parent is visited, so they are visited too.
    for (int i = 0; i < d->nested_type_count(); ++i) stack.push_back(d->nested_type(i));
  }
}

// Each message must reserve only single numbers, one range per number, and no names. The table
// gives the expected numbers per message in range order; any message not in the table must reserve
// nothing.
TEST_F(RegistryTest, ReservedNumbersEachAsARangeOfItsOwn) {
  // Keyed by full name; the numbers are the start of each one-number range.
  const std::map<std::string, std::vector<int>> kReserved = {
      {"io.corvane.protobuf.type.OrganizationProperties", {5, 6, 7, 17, 18}},
      {"io.corvane.protobuf.type.PhysicalRegion", {2, 4}},
      {"io.corvane.protobuf.type.Store", {3, 7, 12, 18, 21, 24, 26, 43, 60}},
      {"io.corvane.protobuf.type.Database", {3}},
      {"io.corvane.protobuf.type.Schema", {4}},
      {"io.corvane.protobuf.type.Function", {9}},
      {"io.corvane.protobuf.type.DescriptorSource", {2, 8}},
      {"io.corvane.protobuf.type.SchemaRegistry", {4, 6, 10}},
      {"io.corvane.protobuf.type.Column", {4}},
      {"io.corvane.protobuf.type.Stream", {10}},
      {"io.corvane.protobuf.type.Changelog", {10}},
      {"io.corvane.protobuf.type.MaterializedView", {12}},
      {"io.corvane.protobuf.type.Index", {9}},
      {"io.corvane.protobuf.type.Table", {21, 23, 34}},
      {"io.corvane.protobuf.type.CreateSqlEntityInfo", {2}},
      {"io.corvane.protobuf.type.Topic", {4, 5, 6, 7}},
      {"io.corvane.protobuf.model.statement_parser.QueryConfig", {11}},
      {"io.corvane.protobuf.model.statement_parser.CreateStreamInfo", {2, 3}},
      {"io.corvane.protobuf.model.statement_parser.CreateChangelogInfo", {2, 3}},
      {"io.corvane.protobuf.rpc.meta_store.v1.GetInteractiveTopicRequest", {2, 3}},
      {"io.corvane.protobuf.rpc.meta_store.v1.GetTopicRequest", {6}},
      {"io.corvane.protobuf.rpc.meta_store.v1.GetMaterializedViewStoreRequest", {4, 5}},
      {"io.corvane.protobuf.rpc.query_service.v1.LookupResult", {6, 7, 18}},
      {"io.corvane.protobuf.rpc.query_service.v1.StatementParsingSession", {3}},
      {"io.corvane.protobuf.rpc.query_service.v1.StatementPlanningLookup", {5, 6, 17}},
  };
  size_t seen = 0;
  ForEachMessage([&](const pb::Descriptor* d) {
    SCOPED_TRACE(d->full_name());
    // Messages are expected to reserve only numbers, never field names.
    EXPECT_EQ(d->reserved_name_count(), 0);
    std::vector<int> numbers;
    for (int i = 0; i < d->reserved_range_count(); ++i) {
      // Range ends are exclusive, so reserving 5 alone gives start 5 and end 6.
      EXPECT_EQ(d->reserved_range(i)->end, d->reserved_range(i)->start + 1);
      numbers.push_back(d->reserved_range(i)->start);
    }
    auto it = kReserved.find(d->full_name());
    if (it == kReserved.end()) {
      // A message outside the table that gains a reservation fails here.
      EXPECT_THAT(numbers, ::testing::IsEmpty());
    } else {
      ++seen;
      EXPECT_EQ(numbers, it->second);
    }
  });
  // Proves that every table entry matched a real message, so a misspelled name cannot go silently
  // unchecked.
  EXPECT_EQ(seen, kReserved.size());
}

// Checks each enum's value count, first value, reserved numbers and names, and that the table
// covers every top-level enum of the library's files.
TEST_F(RegistryTest, EnumsHoldTheirDeclaredValues) {
  struct EnumRow {
    std::string name;
    // The number of declared values, not the highest number.
    int count;
    // Start numbers of the reserved ranges; the ends are not checked here.
    std::vector<int> reserved;
    std::vector<std::string> reserved_names;
  };
  // Keyed by full name, one row per enum declared at file level.
  const std::vector<EnumRow> kEnums = {
      {"io.corvane.protobuf.model.printing.ResultSetEncoding", 2, {}, {}},
      {"io.corvane.protobuf.model.statement_parser.StatementType", 17, {14}, {}},
      {"io.corvane.protobuf.rpc.query_service.v1.RawStatementType", 4, {4}, {"RAW_STATEMENT_TYPE_PRE_PLAN"}},
      {"io.corvane.protobuf.type.ConfluentSchemaRegistryAuthPolicy", 3, {}, {}},
      {"io.corvane.protobuf.type.DescriptorSourceType", 2, {}, {}},
      {"io.corvane.protobuf.type.IcebergTableFormat", 3, {}, {}},
      {"io.corvane.protobuf.type.FunctionType", 4, {}, {}},
      {"io.corvane.protobuf.type.FunctionLanguage", 3, {}, {}},
      {"io.corvane.protobuf.type.OrganizationType", 1, {}, {}},
      {"io.corvane.protobuf.type.PlaneType", 3, {}, {}},
      {"io.corvane.protobuf.type.PropertyVisibility", 2, {}, {}},
      {"io.corvane.protobuf.type.RelationType", 6, {}, {}},
      {"io.corvane.protobuf.type.SchemaRegistryType", 5, {}, {}},
      {"io.corvane.protobuf.type.ConfluentSchemaType", 4, {}, {}},
      {"io.corvane.protobuf.type.SecretType", 2, {}, {}},
      {"io.corvane.protobuf.type.StoreType", 13, {4}, {}},
      {"io.corvane.protobuf.type.KafkaSASLHashFunction", 5, {}, {}},
      {"io.corvane.protobuf.type.MongoDbScramMechanism", 3, {}, {}},
      {"io.corvane.protobuf.type.TopicSerdeFormat", 6, {}, {}},
  };
  // Counts only enums declared at file level, matching the rows below. An enum added to a schema
  // without a row fails this count.
  int total = 0;
  for (const auto& path : SchemaFiles()) total += Pool().FindFileByName(std::string(path))->enum_type_count();
  EXPECT_EQ(total, static_cast<int>(kEnums.size()));
  for (const auto& row : kEnums) {
    SCOPED_TRACE(row.name);
    const pb::EnumDescriptor* e = Pool().FindEnumTypeByName(row.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value_count(), row.count);
    // Proto3 requires the first declared value to be zero.
    EXPECT_EQ(e->value(0)->number(), 0);
    std::vector<int> reserved;
    for (int i = 0; i < e->reserved_range_count(); ++i) reserved.push_back(e->reserved_range(i)->start);
    EXPECT_EQ(reserved, row.reserved);
    std::vector<std::string> names;
    for (int i = 0; i < e->reserved_name_count(); ++i) names.push_back(e->reserved_name(i));
    EXPECT_EQ(names, row.reserved_names);
    // A reserved number must not also be held by a value.
    for (int number : row.reserved) EXPECT_EQ(e->FindValueByNumber(number), nullptr);
  }
  // The gaps that the value tables leave.
  EXPECT_EQ(Pool()
                .FindEnumTypeByName("io.corvane.protobuf.model.printing.ResultSetEncoding")
                ->FindValueByNumber(2)
                ->name(),
            "RESULT_SET_ENCODING_V2");
  // A count alone does not fix the highest number, so these checks pin one each. The previous
  // check shows ResultSetEncoding's two values are 0 and 2. StatementType's 17 values with 14
  // reserved fit 0 through 17: 18 numbers less the reserved one.
  EXPECT_EQ(Pool()
                .FindEnumTypeByName("io.corvane.protobuf.model.statement_parser.StatementType")
                ->FindValueByNumber(17)
                ->name(),
            "STATEMENT_TYPE_BATCH_INSERT_INTO");
  // StoreType works the same way: 0 through 13 is 14 numbers, less the reserved 4, leaves its 13
  // values.
  EXPECT_EQ(Pool().FindEnumTypeByName("io.corvane.protobuf.type.StoreType")->FindValueByNumber(13)->name(),
            "STORE_TYPE_ORACLE");
}

// Checks that exactly the listed property messages carry the generate_sql option, all in one file,
// and the shape of the extension itself.
TEST_F(RegistryTest, GenerateSqlMarksExactlyTheStoredPropertySets) {
  // Thirteen of the eighteen messages in object_properties.proto. The stream, changelog,
  // materialized view, index and table property sets are left unmarked.
  const std::set<std::string> kMarked = {"OrganizationProperties",   "StoreProperties",
                                         "SecretProperties",         "ConnectorProperties",
                                         "DatabaseProperties",       "SchemaProperties",
                                         "RelationProperties",       "ColumnProperties",
                                         "FunctionProperties",       "DescriptorSourceProperties",
                                         "PhysicalRegionProperties", "SchemaRegistryProperties",
                                         "QueryProperties"};
  std::set<std::string> marked;
  ForEachMessage([&](const pb::Descriptor* d) {
    // Reads the boolean extension from the message options; a message that does not set it reads
    // false and is skipped.
    if (d->options().GetExtension(io::corvane::protobuf::options::generate_sql)) {
      // A mark in any other file fails here even if the name set below still matches.
      EXPECT_EQ(d->file()->name(), "protobuf/type/object_properties.proto");
      marked.insert(d->name());
    }
  });
  // Set equality fails both on an extra mark and on a missing one.
  EXPECT_EQ(marked, kMarked);

  const pb::FieldDescriptor* ext = Pool().FindExtensionByName("io.corvane.protobuf.options.generate_sql");
  ASSERT_NE(ext, nullptr);
  // The extension's field number on MessageOptions; changing it changes how the option is encoded
  // in every descriptor that sets it.
  EXPECT_EQ(ext->number(), 10000);
  EXPECT_EQ(ext->type(), pb::FieldDescriptor::TYPE_BOOL);
  EXPECT_EQ(ext->containing_type()->full_name(), "google.protobuf.MessageOptions");
  // The JSON name that protoc derives from generate_sql.
  EXPECT_EQ(ext->json_name(), "generateSql");
}

// Drops each underscore and upper-cases the character after it. For example, "schema_registry_id"
// gives "schemaRegistryId" and "field_1" gives "field1", since toupper leaves digits alone. The
// unsigned char cast keeps toupper defined for bytes above 127.
std::string LowerCamel(const std::string& name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

// Files outside the set must set java_package equal to their proto package and turn on
// java_multiple_files. Files in the set must set neither. Every field's JSON name must be the
// plain lower-camel form of its name.
TEST_F(RegistryTest, FileOptionsAndJsonNames) {
  // Files expected to carry no Java options at all.
  const std::set<std::string> kWithoutJavaOptions = {
      "protobuf/options/sql_generator.proto", "protobuf/rpc/cp_manager/v1/request.proto",
      "protobuf/rpc/cp_manager/v1/service.proto", "protobuf/type/physical_region.proto",
      "protobuf/type/plane.proto"};
  for (const auto& path : SchemaFiles()) {
    SCOPED_TRACE(path);
    const pb::FileDescriptor* file = Pool().FindFileByName(std::string(path));
    const bool java = !kWithoutJavaOptions.contains(std::string(path));
    // has_java_package tells a set option from its default, so a file in the set that sets an
    // empty package still fails.
    EXPECT_EQ(file->options().has_java_package(), java);
    EXPECT_EQ(file->options().java_multiple_files(), java);
    if (java) {
      EXPECT_EQ(file->options().java_package(), file->package());
    }
  }
  ForEachMessage([&](const pb::Descriptor* d) {
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      // Fails for any field whose JSON name differs from the lower-camel derivation, such as one
      // with a custom json_name.
      EXPECT_EQ(f->json_name(), LowerCamel(f->name())) << f->full_name();
      // No field may use the proto3 optional keyword.
      EXPECT_FALSE(f->has_optional_keyword()) << f->full_name();
    }
  });
}

// Checks lookups by full name, the index of messages within their files, and the shape of the
// three services.
TEST_F(RegistryTest, LookupsByNameAndIndexPaths) {
  EXPECT_NE(Pool().FindFileByName("protobuf/type/property.proto"), nullptr);
  EXPECT_NE(Pool().FindMessageTypeByName("io.corvane.protobuf.type.Property"), nullptr);
  // An outside type, present because the query service's request file imports it.
  EXPECT_NE(Pool().FindMessageTypeByName("google.rpc.Status"), nullptr);
  // index() is a message's position among its file's top-level messages. RelationProperties is the
  // seventh in object_properties.proto, so 6. The last check takes the seventeenth and last
  // message of the store credentials file, so 16.
  EXPECT_EQ(Pool().FindMessageTypeByName("io.corvane.protobuf.type.RelationProperties")->index(), 6);
  EXPECT_EQ(Pool().FindMessageTypeByName("io.corvane.protobuf.type.OrganizationProperties")->index(), 0);
  EXPECT_EQ(Pool().FindMessageTypeByName("io.corvane.protobuf.type.OracleCredential")->index(), 16);

  // Found by its full name in the meta-store package.
  const pb::ServiceDescriptor* rivu =
      Pool().FindServiceByName("io.corvane.protobuf.rpc.meta_store.v1.RivuDariv");
  ASSERT_NE(rivu, nullptr);
  EXPECT_EQ(rivu->method_count(), 17);
  // The request and response messages for this name exist, but the service declares no such
  // method.
  EXPECT_EQ(rivu->FindMethodByName("GetMaterializedViewIndex"), nullptr);
  for (int i = 0; i < rivu->method_count(); ++i) {
    const pb::MethodDescriptor* m = rivu->method(i);
    // Each method named X takes XRequest, returns XResponse, and streams in neither direction.
    EXPECT_EQ(m->input_type()->name(), m->name() + "Request");
    EXPECT_EQ(m->output_type()->name(), m->name() + "Response");
    EXPECT_FALSE(m->client_streaming() || m->server_streaming());
  }
  const pb::ServiceDescriptor* query =
      Pool().FindServiceByName("io.corvane.protobuf.rpc.query_service.v1.QueryService");
  ASSERT_NE(query, nullptr);
  // The first declared method, PlanStatement, streams both ways.
  EXPECT_TRUE(query->method(0)->client_streaming() && query->method(0)->server_streaming());
  // The second, GetQueryBuildInfo, takes no arguments.
  EXPECT_EQ(query->method(1)->input_type()->full_name(), "google.protobuf.Empty");
  const pb::ServiceDescriptor* cp =
      Pool().FindServiceByName("io.corvane.protobuf.rpc.cp_manager.v1.CPManagerService");
  ASSERT_NE(cp, nullptr);
  for (int i = 0; i < cp->method_count(); ++i) {
    // Both methods return Empty.
    EXPECT_EQ(cp->method(i)->output_type()->full_name(), "google.protobuf.Empty");
  }
}

// Lookup and result members pair by number: result = lookup + 1, 1 is the error.
TEST_F(RegistryTest, PlanningLookupsPairWithTheirResults) {
  // Fields are paired by declaration position. The result's extra first field is the error status,
  // so lookup field i pairs with result field i + 1.
  const pb::Descriptor* lookup =
      Pool().FindMessageTypeByName("io.corvane.protobuf.rpc.query_service.v1.StatementPlanningLookup");
  const pb::Descriptor* result =
      Pool().FindMessageTypeByName("io.corvane.protobuf.rpc.query_service.v1.LookupResult");
  // Eighteen lookups and nineteen results: every lookup plus the error. The reserved numbers line
  // up too, lookup 5, 6 and 17 against result 6, 7 and 18.
  ASSERT_EQ(lookup->field_count(), 18);
  ASSERT_EQ(result->field_count(), 19);
  EXPECT_EQ(result->field(0)->message_type()->full_name(), "google.rpc.Status");
  for (int i = 0; i < lookup->field_count(); ++i) {
    const pb::FieldDescriptor* ask = lookup->field(i);
    const pb::FieldDescriptor* answer = result->field(i + 1);
    SCOPED_TRACE(ask->name());
    // For example, a lookup numbered 2 must have its result numbered 3.
    EXPECT_EQ(answer->number(), ask->number() + 1);
    std::string request = ask->message_type()->name();
    // Strips the seven characters of "Request" and appends "Response", so GetStoreRequest must
    // pair with GetStoreResponse.
    EXPECT_EQ(answer->message_type()->name(),
              request.substr(0, request.size() - std::string("Request").size()) + "Response");
    // A lookup and its result are deprecated together or not at all.
    EXPECT_EQ(answer->options().deprecated(), ask->options().deprecated());
  }
}

// The full table must pass the check. Then two added entries must be named, in order and joined by
// ", ".
TEST_F(RegistryTest, StartUpCheckNamesMissingFiles) {
  const auto table = internal::SchemaFileTable();
  std::vector<internal::SchemaFileEntry> files(table.begin(), table.end());
  EXPECT_EQ(internal::MissingFiles(files), "");
  // Borrows the first entry's real table, which names a different file, so the path does not
  // match.
  files.push_back({"protobuf/type/nope.proto", table[0].table});
  // No table at all.
  files.push_back({"protobuf/type/unlinked.proto", nullptr});
  EXPECT_EQ(internal::MissingFiles(files), "protobuf/type/nope.proto, protobuf/type/unlinked.proto");
}

// Decompresses a whole gzip stream by appending each buffer the stream lends. Next returns false
// at the end of the data or on a stream error, and either one ends the loop.
std::string Gunzip(const std::string& bytes) {
  pb::io::ArrayInputStream source(bytes.data(), static_cast<int>(bytes.size()));
  pb::io::GzipInputStream gzip(&source, pb::io::GzipInputStream::GZIP);
  std::string out;
  const void* data = nullptr;
  int size = 0;
  while (gzip.Next(&data, &size)) out.append(static_cast<const char*>(data), size);
  return out;
}

// Two threads make the first request for a file at the same moment. Both must get the same valid
// gzip bytes, and those bytes must decode to the file's descriptor. A file outside the library
// must get an error.
TEST_F(RegistryTest, GzipFormOfADescriptorIsMadeOnceAndDecodes) {
  const std::string path = "protobuf/type/store.proto";
  std::string a, b;
  {
    // value_or("") turns an error into an empty string, which the assertion below catches. A
    // jthread joins in its destructor, so both threads have finished when the block closes.
    std::jthread t1([&] { a = FileDescriptorGzip(path).value_or(""); });
    std::jthread t2([&] { b = FileDescriptorGzip(path).value_or(""); });
  }
  ASSERT_FALSE(a.empty());
  // Equal because the once flag lets only one thread build the bytes.
  EXPECT_EQ(a, b);
  EXPECT_EQ(static_cast<unsigned char>(a[0]), 0x1f);  // gzip magic
  EXPECT_EQ(static_cast<unsigned char>(a[1]), 0x8b);
  pb::FileDescriptorProto proto;
  // The decompressed bytes must parse as a whole descriptor proto.
  ASSERT_TRUE(proto.ParseFromString(Gunzip(a)));
  EXPECT_EQ(proto.name(), path);
  // Store is the first message the table lists for this file.
  EXPECT_EQ(proto.message_type(0).name(), "Store");

  // any.proto is in the generated pool but not in the library's table, so the call returns the
  // not-a-schema-file error, and an error Result tests false.
  EXPECT_FALSE(FileDescriptorGzip("google/protobuf/any.proto"));
}

}  // namespace
}  // namespace cvql::schema
