/*
 * Turns a catalog Entity into an EntityDetails view and derives the qualified and short names of
 * each source's database, schema, table and similar types. Details finds the set branch of the
 * entity oneof, then the first present sub-message, and stores a pointer to it. EntityDetails
 * dispatches with std::visit over that pointer to the free overloads below. Because only a pointer
 * into the Entity is kept, the Entity must outlive the details built from it.
 */
#include "common/protobuf/type/entity_util.h"

#include <fmt/format.h>

namespace io::corvane::protobuf::type {
namespace {

using Parts = std::vector<std::string>;

// Gives the final path element, or an empty string when the path is empty.
std::string LastOf(const google::protobuf::RepeatedPtrField<std::string>& path) {
  return path.empty() ? std::string() : path[path.size() - 1];
}

// The text of an unset oneof, as the default text form prints it.
constexpr std::string_view kUnset = "<nil>";

}  // namespace

// Each overload lists name parts from the outermost container inward, so a Snowflake table with
// database "db", schema "s" and name "t" gives {"db", "s", "t"}.
Parts GetFullyQualifiedName(const SnowflakeDatabase& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const SnowflakeSchema& e) { return {e.database_name(), e.name()}; }
Parts GetFullyQualifiedName(const SnowflakeTable& e) {
  return {e.database_name(), e.schema_name(), e.name()};
}
Parts GetFullyQualifiedName(const PostgresDatabase& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const PostgresSchema& e) { return {e.database_name(), e.name()}; }
Parts GetFullyQualifiedName(const PostgresTable& e) { return {e.database_name(), e.schema_name(), e.name()}; }
Parts GetFullyQualifiedName(const MongoDbDatabase& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const MongoDbCollection& e) { return {e.database_name(), e.name()}; }
Parts GetFullyQualifiedName(const OracleSchema& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const OracleTable& e) { return {e.schema_name(), e.name()}; }
Parts GetFullyQualifiedName(const ClickhouseDatabase& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const ClickhouseTable& e) { return {e.database_name(), e.name()}; }
Parts GetFullyQualifiedName(const IcebergNamespace& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const IcebergTable& e) { return {e.namespace_(), e.name()}; }
Parts GetFullyQualifiedName(const DatabricksCatalog& e) { return {e.name()}; }
Parts GetFullyQualifiedName(const DatabricksSchema& e) { return {e.catalog_name(), e.name()}; }
Parts GetFullyQualifiedName(const DatabricksTable& e) {
  return {e.catalog_name(), e.schema_name(), e.name()};
}
// S3 types keep their whole location as a repeated path, so the qualified name is a copy of that
// path, element by element.
Parts GetFullyQualifiedName(const S3Folder& e) { return {e.path().begin(), e.path().end()}; }
Parts GetFullyQualifiedName(const S3Object& e) { return {e.path().begin(), e.path().end()}; }
Parts GetFullyQualifiedName(const Topic& e) { return {e.name()}; }

// S3 types have no name field, so their short name is the last path element; for a path {"bucket",
// "dir", "a.csv"} it is "a.csv".
std::string GetName(const S3Folder& e) { return LastOf(e.path()); }
std::string GetName(const S3Object& e) { return LastOf(e.path()); }

std::vector<std::string> EntityDetails::GetFullyQualifiedName() const {
  // The type:: qualifier is needed because inside this member an unqualified call would find the
  // member itself rather than the free overloads.
  return std::visit([](const auto* e) { return type::GetFullyQualifiedName(*e); }, detail_);
}

std::string EntityDetails::GetName() const {
  return std::visit(
      [](const auto* e) -> std::string {
        using T = std::remove_cvref_t<decltype(*e)>;
        // The S3 types are split off at compile time because they have no name() accessor to call.
        if constexpr (std::is_same_v<T, S3Folder> || std::is_same_v<T, S3Object>) {
          return type::GetName(*e);
        } else {
          return e->name();
        }
      },
      detail_);
}

const google::protobuf::Message& EntityDetails::message() const {
  // Hands back the stored entity through its Message base, without copying it.
  return *std::visit([](const auto* e) -> const google::protobuf::Message* { return e; }, detail_);
}

// Sub-messages are checked in the order written and the first present one wins. Snowflake,
// Postgres, MongoDB and Oracle entities with none present give an error. ClickHouse, Iceberg, S3
// and Databricks give an empty optional instead.
cvql::Result<std::optional<EntityDetails>> Details(const Entity& entity) {
  using Out = std::optional<EntityDetails>;
  const auto fail = [](std::string_view kind) {
    // With kind "snowflake " the message reads "unhandled snowflake entity type: <nil>"; an unset
    // oneof passes "" and gives "unhandled entity type: <nil>".
    return cvql::Unexpected(cvql::Errorf("unhandled {}entity type: {}", kind, kUnset));
  };
  switch (entity.oneof_entity_case()) {
    case Entity::kSnowflakeEntity: {
      const auto& e = entity.snowflake_entity();
      if (e.has_database()) return Out(EntityDetails(&e.database()));
      if (e.has_schema()) return Out(EntityDetails(&e.schema()));
      if (e.has_table()) return Out(EntityDetails(&e.table()));
      return fail("snowflake ");
    }
    case Entity::kPostgresEntity: {
      const auto& e = entity.postgres_entity();
      if (e.has_database()) return Out(EntityDetails(&e.database()));
      if (e.has_schema()) return Out(EntityDetails(&e.schema()));
      if (e.has_table()) return Out(EntityDetails(&e.table()));
      return fail("postgres ");
    }
    case Entity::kMongodbEntity: {
      const auto& e = entity.mongodb_entity();
      if (e.has_database()) return Out(EntityDetails(&e.database()));
      if (e.has_collection()) return Out(EntityDetails(&e.collection()));
      return fail("MongoDB ");
    }
    case Entity::kOracleEntity: {
      const auto& e = entity.oracle_entity();
      if (e.has_schema()) return Out(EntityDetails(&e.schema()));
      if (e.has_table()) return Out(EntityDetails(&e.table()));
      return fail("oracle ");
    }
    case Entity::kClickhouseEntity: {
      const auto& e = entity.clickhouse_entity();
      if (e.has_database()) return Out(EntityDetails(&e.database()));
      if (e.has_table()) return Out(EntityDetails(&e.table()));
      // Here, unlike the sources above, an entity with no sub-message set is not an error; it
      // yields no details.
      return Out();
    }
    case Entity::kIcebergEntity: {
      const auto& e = entity.iceberg_entity();
      if (e.has_namespace_()) return Out(EntityDetails(&e.namespace_()));
      if (e.has_table()) return Out(EntityDetails(&e.table()));
      return Out();
    }
    case Entity::kS3Entity: {
      const auto& e = entity.s3_entity();
      if (e.has_folder()) return Out(EntityDetails(&e.folder()));
      if (e.has_object()) return Out(EntityDetails(&e.object()));
      return Out();
    }
    case Entity::kDatabricksEntity: {
      const auto& e = entity.databricks_entity();
      if (e.has_catalog()) return Out(EntityDetails(&e.catalog()));
      if (e.has_schema()) return Out(EntityDetails(&e.schema()));
      if (e.has_table()) return Out(EntityDetails(&e.table()));
      return Out();
    }
    // A topic has no nested levels, so it is wrapped directly.
    case Entity::kTopic: return Out(EntityDetails(&entity.topic()));
    case Entity::ONEOF_ENTITY_NOT_SET: break;
  }
  // Reached for an unset oneof and for any case value not listed in the switch.
  return fail("");
}

}  // namespace io::corvane::protobuf::type
