/*
 * Tests Details over Entity messages written in text form. Each case is parsed, passed to Details,
 * and the EntityDetails it returns is checked three ways: the short descriptor name of the detail
 * message, its qualified-name parts and its own name. A second table covers entities whose level
 * oneof is unset; some kinds must fail with a fixed message and the rest give an empty optional. A
 * last test shows that the result points at the message inside the Entity, so changes made after
 * Details are seen through it.
 */
#include "common/protobuf/type/entity_util.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/protobuf/testing_util.h"

namespace io::corvane::protobuf::type {
namespace {

using cvql::schema::testing::Parse;
using ::testing::ElementsAreArray;

// One case per detail type. Unset string fields still count as parts, so a missing container name
// shows up as "" in the path. For example, the table with schema_name "" gives {"sales", "",
// "orders"}, and an empty PostgresTable gives three empty parts.
TEST(DetailsTest, EveryKindAndLevel) {
  struct Case {
    std::string entity;  // text form of the Entity
    std::string detail_type;
    // Expected qualified name, outermost container first; the Topic case shows store_name is not
    // part of it.
    std::vector<std::string> parts;
    // Expected own name: the last part, or "" for an S3 folder with an empty path.
    std::string name;
  };
  const std::vector<Case> cases = {
      {R"pb(snowflake_entity { database { name: "d" } })pb", "SnowflakeDatabase", {"d"}, "d"},
      {R"pb(snowflake_entity { schema { name: "s" database_name: "d" } })pb",
       "SnowflakeSchema",
       {"d", "s"},
       "s"},
      {R"pb(snowflake_entity { table { name: "orders" schema_name: "" database_name: "sales" } })pb",
       "SnowflakeTable",
       {"sales", "", "orders"},
       "orders"},
      {R"pb(postgres_entity { database { name: "d" } })pb", "PostgresDatabase", {"d"}, "d"},
      {R"pb(postgres_entity { schema { name: "s" database_name: "d" owner: "o" } })pb",
       "PostgresSchema",
       {"d", "s"},
       "s"},
      {R"pb(postgres_entity { table {} })pb", "PostgresTable", {"", "", ""}, ""},
      {R"pb(mongodb_entity { database { name: "d" } })pb", "MongoDbDatabase", {"d"}, "d"},
      {R"pb(mongodb_entity { collection { name: "c" database_name: "d" } })pb",
       "MongoDbCollection",
       {"d", "c"},
       "c"},
      {R"pb(oracle_entity { schema { name: "HR" } })pb", "OracleSchema", {"HR"}, "HR"},
      {R"pb(oracle_entity { table { name: "EMP" schema_name: "HR" owner: "x" } })pb",
       "OracleTable",
       {"HR", "EMP"},
       "EMP"},
      {R"pb(clickhouse_entity { database { name: "d" } })pb", "ClickhouseDatabase", {"d"}, "d"},
      {R"pb(clickhouse_entity { table { name: "t" database_name: "d" } })pb",
       "ClickhouseTable",
       {"d", "t"},
       "t"},
      {R"pb(iceberg_entity { namespace { name: "n" } })pb", "IcebergNamespace", {"n"}, "n"},
      {R"pb(iceberg_entity { table { name: "t" namespace: "n" } })pb", "IcebergTable", {"n", "t"}, "t"},
      {R"pb(s3_entity { folder { path: "bucket" path: "dir" } })pb", "S3Folder", {"bucket", "dir"}, "dir"},
      {R"pb(s3_entity { object { path: "bucket" path: "dir" path: "data.csv" } })pb",
       "S3Object",
       {"bucket", "dir", "data.csv"},
       "data.csv"},
      {R"pb(s3_entity { object { path: "only" } })pb", "S3Object", {"only"}, "only"},
      {R"pb(s3_entity { folder {} })pb", "S3Folder", {}, ""},
      {R"pb(databricks_entity { catalog { name: "c" } })pb", "DatabricksCatalog", {"c"}, "c"},
      {R"pb(databricks_entity { schema { name: "s" catalog_name: "c" } })pb",
       "DatabricksSchema",
       {"c", "s"},
       "s"},
      {R"pb(databricks_entity { table { name: "t" schema_name: "s" catalog_name: "c" } })pb",
       "DatabricksTable",
       {"c", "s", "t"},
       "t"},
      {R"pb(topic { store_name: "kafka1" name: "orders" })pb", "Topic", {"orders"}, "orders"},
  };
  // SCOPED_TRACE adds the entity text to every failure in this iteration, so a failing row can be
  // told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    const auto entity = Parse<Entity>(c.entity);
    auto details = Details(entity);
    // ASSERT_* returns from the whole test, so no later case runs after the first one that fails
    // here.
    ASSERT_TRUE(details) << details.error().message();
    ASSERT_TRUE(details->has_value());
    // Compares the short descriptor name, so "SnowflakeDatabase" matches without its package
    // prefix.
    EXPECT_EQ((*details)->message().GetDescriptor()->name(), c.detail_type);
    EXPECT_THAT((*details)->GetFullyQualifiedName(), ElementsAreArray(c.parts));
    EXPECT_EQ((*details)->GetName(), c.name);
  }
}

// The empty text parses to an Entity with no kind set. Snowflake, Postgres, MongoDB and Oracle
// must name the kind and "<nil>"; the other kinds give success holding no details.
TEST(DetailsTest, UnsetLevels) {
  struct Case {
    std::string entity;
    std::string error;  // empty: no details and no error
  };
  const std::vector<Case> cases = {
      {"", "unhandled entity type: <nil>"},
      {R"pb(snowflake_entity {})pb", "unhandled snowflake entity type: <nil>"},
      {R"pb(postgres_entity {})pb", "unhandled postgres entity type: <nil>"},
      {R"pb(mongodb_entity {})pb", "unhandled MongoDB entity type: <nil>"},
      {R"pb(oracle_entity {})pb", "unhandled oracle entity type: <nil>"},
      {R"pb(clickhouse_entity {})pb", ""},
      {R"pb(iceberg_entity {})pb", ""},
      {R"pb(s3_entity {})pb", ""},
      {R"pb(databricks_entity {})pb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    auto details = Details(Parse<Entity>(c.entity));
    if (c.error.empty()) {
      ASSERT_TRUE(details);
      EXPECT_FALSE(details->has_value());
    } else {
      ASSERT_FALSE(details);
      EXPECT_EQ(details.error().message(), c.error);
      // These errors are plain leaves: nothing is wrapped inside them.
      EXPECT_FALSE(details.error().Unwrap().has_value());
    }
  }
}

TEST(DetailsTest, RefersToTheMessageInsideTheEntity) {
  Entity entity = Parse<Entity>(R"pb(postgres_entity { table { name: "a" } })pb");
  auto details = Details(entity);
  ASSERT_TRUE(details && details->has_value());
  EXPECT_EQ(&(*details)->message(), &entity.postgres_entity().table());
  entity.mutable_postgres_entity()->mutable_table()->set_name("b");
  EXPECT_EQ((*details)->GetName(), "b");
}

}  // namespace
}  // namespace io::corvane::protobuf::type
