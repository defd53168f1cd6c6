// One view of every kind and level of store entity: its fully qualified
// name as parts (outermost container first, its own name last) and its own
// name, taken straight from an Entity whatever it holds.
#ifndef CVQL_COMMON_PROTOBUF_TYPE_ENTITY_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TYPE_ENTITY_UTIL_H_

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <google/protobuf/message.h>

#include "platform/error/error.h"
#include "protobuf/type/entity.pb.h"
#include "protobuf/type/topic.pb.h"

namespace io::corvane::protobuf::type {

std::vector<std::string> GetFullyQualifiedName(const SnowflakeDatabase& e);
std::vector<std::string> GetFullyQualifiedName(const SnowflakeSchema& e);
std::vector<std::string> GetFullyQualifiedName(const SnowflakeTable& e);
std::vector<std::string> GetFullyQualifiedName(const PostgresDatabase& e);
std::vector<std::string> GetFullyQualifiedName(const PostgresSchema& e);
std::vector<std::string> GetFullyQualifiedName(const PostgresTable& e);
std::vector<std::string> GetFullyQualifiedName(const MongoDbDatabase& e);
std::vector<std::string> GetFullyQualifiedName(const MongoDbCollection& e);
std::vector<std::string> GetFullyQualifiedName(const OracleSchema& e);
std::vector<std::string> GetFullyQualifiedName(const OracleTable& e);
std::vector<std::string> GetFullyQualifiedName(const ClickhouseDatabase& e);
std::vector<std::string> GetFullyQualifiedName(const ClickhouseTable& e);
std::vector<std::string> GetFullyQualifiedName(const IcebergNamespace& e);
std::vector<std::string> GetFullyQualifiedName(const IcebergTable& e);
std::vector<std::string> GetFullyQualifiedName(const DatabricksCatalog& e);
std::vector<std::string> GetFullyQualifiedName(const DatabricksSchema& e);
std::vector<std::string> GetFullyQualifiedName(const DatabricksTable& e);
std::vector<std::string> GetFullyQualifiedName(const S3Folder& e);
std::vector<std::string> GetFullyQualifiedName(const S3Object& e);
std::vector<std::string> GetFullyQualifiedName(const Topic& e);

// The last element of the path; empty text for an empty path.
std::string GetName(const S3Folder& e);
std::string GetName(const S3Object& e);

// Refers to the detail message inside an Entity (no copy): valid while the
// Entity holds it, and it sees later changes of it.
class EntityDetails {
 public:
  using Detail =
      std::variant<const SnowflakeDatabase*, const SnowflakeSchema*, const SnowflakeTable*,
                   const PostgresDatabase*, const PostgresSchema*, const PostgresTable*,
                   const MongoDbDatabase*, const MongoDbCollection*, const OracleSchema*, const OracleTable*,
                   const ClickhouseDatabase*, const ClickhouseTable*, const IcebergNamespace*,
                   const IcebergTable*, const DatabricksCatalog*, const DatabricksSchema*,
                   const DatabricksTable*, const S3Folder*, const S3Object*, const Topic*>;

  explicit EntityDetails(Detail detail) : detail_(detail) {}

  std::vector<std::string> GetFullyQualifiedName() const;
  std::string GetName() const;
  const google::protobuf::Message& message() const;

 private:
  Detail detail_;
};

// The details of the entity's level. An unset oneof is an error for the
// Snowflake, PostgreSQL, MongoDB and Oracle kinds and for the Entity
// itself; for the ClickHouse, Iceberg, S3 and Databricks kinds it gives no
// details and no error.
cvql::Result<std::optional<EntityDetails>> Details(const Entity& entity);

}  // namespace io::corvane::protobuf::type

#endif  // CVQL_COMMON_PROTOBUF_TYPE_ENTITY_UTIL_H_
