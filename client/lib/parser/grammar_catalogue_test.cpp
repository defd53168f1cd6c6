// Statements on catalogue objects (entities, databases, schemas, descriptor
// sources, the sandbox, compute pools, API tokens, PostgreSQL users, schema
// registries, roles, user data, function sources, drops and templates): what
// each one parses into, and where a rejected one fails.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/lib/parser/RivuDarivBaseListener.h"
#include "client/lib/parser/grammar_test_support.h"

namespace cvql::parser {
namespace {

using testing::ContextName;
using testing::Describe;
using testing::FindContext;
using testing::ParseStatement;

using testing::Case;
using testing::RunTable;

// The first context of that type in the parse tree, with its accessors.
template <typename T>
T* Find(const testing::Parse& parse, std::string_view name) {
  // FindContext hands back a const pointer; the const_cast lets the generated accessors, which are
  // non-const, be called on the result. The dynamic_cast gives null when nothing by that name is
  // found or when T does not match it, so every caller asserts before use.
  return dynamic_cast<T*>(const_cast<antlr4::ParserRuleContext*>(FindContext(parse.tree, name)));
}

// Turns a vector of child contexts into their texts in order, so an accessor such as entityName()
// for a.b compares directly against {"a", "b"}. An empty input gives an empty vector.
std::vector<std::string> Texts(const auto& nodes) {
  std::vector<std::string> out;
  for (auto* n : nodes) out.push_back(n->getText());
  return out;
}

// Typed entity properties exist only for their exact lower-case keys. kafka.partitions,
// kafka.replicas and kinesis.shards take unsigned integers, and the descriptor keys take a
// source.name pair or NULL in either case. Any other quoted key is a Kafka wildcard pair of two
// strings, and a doubled quote as in 'it''s' stays inside one string. Repeated keys are accepted,
// as the row with kafka.partitions twice shows.
TEST(EntityTest, CreateAndUpdate) {
  // 'Kafka.partitions' = 3 becomes a wildcard and fails at 3) in StringValueContext, because a
  // wildcard value must be quoted. A WITH list placed before IN STORE fails at IN STORE in the top
  // context, since the two clauses have a fixed order. A name ending in a dot, as in a., fails at
  // ';' where one more part is needed.
  const Case cases[] = {
      {"CREATE ENTITY a.b.c WITH ('kafka.partitions' = 3, 'kafka.replicas' = 2, 'cleanup.policy' = "
       "'compact');",
       "AltCreateObjectsContext", "KafkaPropertyWildContext"},
      {"CREATE ENTITY e WITH ('kafka.partitions' = 3, 'kafka.partitions' = 4, 'kinesis.shards' = 2, "
       "'key.descriptor' = s.d);",
       "AltCreateObjectsContext", "KinesisTopicShardsContext"},
      {"CREATE ENTITY e WITH ('it''s' = 'a''b');", "AltCreateObjectsContext", "KafkaPropertyWildContext"},
      {"CREATE STORE ENTITY e IN STORE s;", "AltCreateObjectsContext", "CreateEntityContext"},
      {"CREATE ENTITY e IN STORE s;", "AltCreateObjectsContext", "CreateEntityContext"},
      {"CREATE ENTITY e;", "AltCreateObjectsContext", "CreateEntityContext"},
      {"CREATE ENTITY 1c.\"a\".`b`.stream;", "AltCreateObjectsContext", "QualifiedEntityNameContext"},
      {"UPDATE ENTITY e WITH ('key.descriptor' = src.d1, 'value.descriptor' = NULL);",
       "AltUpdateObjectsContext", "TopicValueDescriptorContext"},
      {"UPDATE STORE ENTITY e IN STORE s WITH ('value.descriptor' = s.d);", "AltUpdateObjectsContext",
       "UpdateEntityContext"},
      {"CREATE ENTITY e WITH ('key.descriptor' = null);", "AltCreateObjectsContext",
       "QualifiedDescriptorNameContext"},
      // Partitions, replicas and shards are unsigned integers.
      {"CREATE ENTITY e WITH ('kafka.partitions' = '3');", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "'3'"},
      {"CREATE ENTITY e WITH ('kafka.partitions' = -3);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "-3"},
      {"CREATE ENTITY e WITH ('kafka.replicas' = 2.5);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "2.5"},
      {"CREATE ENTITY e WITH ('kinesis.shards' = '1');", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "'1'"},
      // Another case is another name: the wildcard, with string values.
      {"CREATE ENTITY e WITH ('Kafka.partitions' = 'x');", "AltCreateObjectsContext",
       "KafkaPropertyWildContext"},
      {"CREATE ENTITY e WITH ('Kafka.partitions' = 3);", "AltCreateObjectsContext", "", "StringValueContext",
       "3)"},
      // A quoted token of the vocabulary is no wildcard name or value.
      {"CREATE ENTITY e WITH ('file' = 'x');", "AltCreateObjectsContext", "", "EntityCreationPropertyContext",
       "'file'"},
      {"CREATE ENTITY e WITH ('all' = 'x');", "AltCreateObjectsContext", "", "EntityCreationPropertyContext",
       "'all'"},
      {"CREATE ENTITY e WITH ('REST' = 'x');", "AltCreateObjectsContext", "", "EntityCreationPropertyContext",
       "'REST'"},
      {"CREATE ENTITY e WITH ('x' = 'file');", "AltCreateObjectsContext", "", "StringValueContext", "'file'"},
      {"CREATE ENTITY e WITH ();", "AltCreateObjectsContext", "", "EntityCreationPropertyContext", ");"},
      {"CREATE ENTITY e WITH ('kafka.partitions' = 3, );", "AltCreateObjectsContext", "",
       "EntityCreationPropertyContext", ");"},
      // An update takes the descriptor properties alone.
      {"UPDATE ENTITY e WITH ('kafka.partitions' = 3);", "AltUpdateObjectsContext", "",
       "CvqlTopicPropertyContext", "'kafka.partitions'"},
      {"UPDATE ENTITY e WITH ('x' = 'y');", "AltUpdateObjectsContext", "", "CvqlTopicPropertyContext", "'x'"},
      // WITH needs its list, and comes after IN STORE.
      {"CREATE ENTITY e WITH;", "AltCreateObjectsContext", "", "EntityCreationPropertiesContext", ";"},
      {"CREATE ENTITY e WITH ('kafka.partitions' = 1) IN STORE s;", "AltCreateObjectsContext", "",
       "SingleCommandContext", "IN STORE"},
      {"CREATE ENTITY e IN s;", "AltCreateObjectsContext", "", "CreateEntityContext", "s;"},
      {"CREATE ENTITY a.;", "AltCreateObjectsContext", "", "IdentifierContext", ";"},
      // A descriptor is a source and a name, or NULL.
      {"CREATE ENTITY e WITH ('key.descriptor' = src);", "AltCreateObjectsContext", "",
       "QualifiedDescriptorNameContext", ");"},
      {"CREATE ENTITY e WITH ('key.descriptor' = src.a.b);", "AltCreateObjectsContext", "",
       "EntityCreationPropertiesContext", ".b"},
      {"CREATE ENTITY e WITH ('key.descriptor' = 'src');", "AltCreateObjectsContext", "",
       "QualifiedDescriptorNameContext", "'src'"},
  };
  RunTable(cases);
}

// Reads accepted statements through the generated accessors. This pins down which child each
// accessor returns when a token repeats or a property has several alternatives.
TEST(EntityTest, Accessors) {
  auto wild = ParseStatement("CREATE STORE ENTITY a.b IN STORE s WITH ('x' = 'y', 'kinesis.shards' = 4);");
  ASSERT_TRUE(wild->accepted()) << Describe(*wild);
  auto* entity = Find<RivuDarivParser::CreateEntityContext>(*wild, "CreateEntityContext");
  ASSERT_NE(entity, nullptr);
  // STORE() returns both STORE tokens in source order: the one before ENTITY and the one after IN.
  // The accessor does not say which clause each came from, so their start indexes are compared
  // with those of ENTITY and IN.
  ASSERT_EQ(entity->STORE().size(), 2u);
  EXPECT_LT(entity->STORE(0)->getSymbol()->getStartIndex(), entity->ENTITY()->getSymbol()->getStartIndex());
  EXPECT_GT(entity->STORE(1)->getSymbol()->getStartIndex(), entity->IN()->getSymbol()->getStartIndex());
  EXPECT_EQ(entity->storeName()->getText(), "s");
  // qualifiedEntityName splits a.b into its parts, so entityName() yields the two name contexts a
  // and b.
  EXPECT_EQ(Texts(entity->qualifiedEntityName()->entityName()), (std::vector<std::string>{"a", "b"}));

  auto* props = entity->entityCreationProperties();
  ASSERT_EQ(props->entityCreationProperty().size(), 2u);
  auto* first = props->entityCreationProperty(0);
  // An entityCreationProperty holds one of three alternatives. For 'x' = 'y' the Kinesis and
  // descriptor accessors are null and only the Kafka one is set.
  EXPECT_EQ(first->kinesisTopicCreationProperty(), nullptr);
  EXPECT_EQ(first->cvqlTopicProperty(), nullptr);
  auto* pair = dynamic_cast<RivuDarivParser::KafkaPropertyWildContext*>(first->kafkaTopicCreationProperty());
  ASSERT_NE(pair, nullptr);
  // stringValue(0) is the key and stringValue(1) the value, each text still carrying its single
  // quotes.
  EXPECT_EQ(pair->stringValue(0)->getText(), "'x'");
  EXPECT_EQ(pair->stringValue(1)->getText(), "'y'");
  auto* shards = props->entityCreationProperty(1)->kinesisTopicCreationProperty();
  ASSERT_NE(shards, nullptr);
  // ContextName reports the label class, KinesisTopicShardsContext, while getRuleIndex still gives
  // the unlabeled rule. Code that dispatches on the rule index alone cannot tell the labels apart.
  EXPECT_EQ(ContextName(shards), "KinesisTopicShardsContext");
  EXPECT_EQ(shards->getRuleIndex(), RivuDarivParser::RuleKinesisTopicCreationProperty);

  // With only IN STORE, the one STORE is the one after IN.
  auto in_store = ParseStatement("CREATE ENTITY e IN STORE s;");
  entity = Find<RivuDarivParser::CreateEntityContext>(*in_store, "CreateEntityContext");
  ASSERT_NE(entity, nullptr);
  ASSERT_EQ(entity->STORE().size(), 1u);
  EXPECT_GT(entity->STORE(0)->getSymbol()->getStartIndex(), entity->IN()->getSymbol()->getStartIndex());
  // Without WITH, entityCreationProperties() is null, so callers must test it before reading the
  // list.
  EXPECT_EQ(entity->entityCreationProperties(), nullptr);

  auto descriptors =
      ParseStatement("UPDATE ENTITY e WITH ('key.descriptor' = src.d1, 'value.descriptor' = NULL);");
  auto* update =
      Find<RivuDarivParser::EntityUpdatePropertiesContext>(*descriptors, "EntityUpdatePropertiesContext");
  ASSERT_NE(update, nullptr);
  ASSERT_EQ(update->entityUpdateProperty().size(), 2u);
  auto* key = dynamic_cast<RivuDarivParser::TopicKeyDescriptorContext*>(
      update->entityUpdateProperty(0)->cvqlTopicProperty());
  ASSERT_NE(key, nullptr);
  // A descriptor written as src.d1 splits into source src and name d1, and NULL_() is null for it.
  EXPECT_EQ(key->qualifiedDescriptorName()->descriptorSourceName()->getText(), "src");
  EXPECT_EQ(key->qualifiedDescriptorName()->descriptorName()->getText(), "d1");
  EXPECT_EQ(key->qualifiedDescriptorName()->NULL_(), nullptr);
  auto* value = dynamic_cast<RivuDarivParser::TopicValueDescriptorContext*>(
      update->entityUpdateProperty(1)->cvqlTopicProperty());
  ASSERT_NE(value, nullptr);
  // For NULL the reverse holds: NULL_() is set, and the source and name accessors return null.
  EXPECT_NE(value->qualifiedDescriptorName()->NULL_(), nullptr);
  EXPECT_EQ(value->qualifiedDescriptorName()->descriptorSourceName(), nullptr);
}

// IF is both a keyword and a legal name; it is read as IF NOT EXISTS only when NOT follows, so
// CREATE DATABASE IF; names the database IF. Keywords also match in lower case, and database
// serves as a descriptor source name, while null does not.
TEST(DatabaseSchemaDescriptorTest, Statements) {
  // IF NOT d fails at d because EXISTS is missing. CREATE SCHEMA d.s fails at .s, since a schema's
  // database comes only from IN DATABASE. A descriptor source needs exactly one lower-case 'file'
  // key with a quoted value, so a second file entry fails at , 'file'.
  const Case cases[] = {
      // IF is the name unless NOT follows.
      {"CREATE DATABASE IF;", "AltCreateObjectsContext", "DatabaseNameContext"},
      {"CREATE SCHEMA IF IN DATABASE d;", "AltCreateObjectsContext", "SchemaNameContext"},
      {"CREATE DESCRIPTOR_SOURCE IF WITH ('file' = 'p');", "AltCreateObjectsContext",
       "DescriptorSourceNameContext"},
      {"create database if not exists d;", "AltCreateObjectsContext", "CreateDatabaseContext"},
      {"CREATE DESCRIPTOR_SOURCE IF NOT EXISTS \"s\" WITH ('file' = '');", "AltCreateObjectsContext",
       "DescriptorFileContext"},
      {"CREATE SCHEMA s IN DATABASE d;", "AltCreateObjectsContext", "CreateSchemaContext"},
      {"DROP DESCRIPTOR_SOURCE src;", "DropObjectContext", "DropDescriptorSourceContext"},
      {"DROP DESCRIPTOR_SOURCE database;", "DropObjectContext", "DropDescriptorSourceContext"},
      {"CREATE DATABASE IF NOT EXISTS;", "AltCreateObjectsContext", "", "IdentifierContext", ";"},
      {"CREATE DATABASE IF NOT d;", "AltCreateObjectsContext", "", "CreateDatabaseContext", "d;"},
      {"CREATE DATABASE;", "AltCreateObjectsContext", "", "CreateDatabaseContext", ";"},
      // The database of a schema is given by IN DATABASE only.
      {"CREATE SCHEMA s IN d;", "AltCreateObjectsContext", "", "CreateSchemaContext", "d;"},
      {"CREATE SCHEMA d.s;", "AltCreateObjectsContext", "", "SingleCommandContext", ".s"},
      // A descriptor source takes exactly its file, as a string.
      {"CREATE DESCRIPTOR_SOURCE src WITH ('FILE' = 'path');", "AltCreateObjectsContext", "",
       "CreateDescriptorSourceContext", "'FILE'"},
      {"CREATE DESCRIPTOR_SOURCE src WITH ('file' = path);", "AltCreateObjectsContext", "",
       "StringValueContext", "path"},
      {"CREATE DESCRIPTOR_SOURCE src WITH ('file' = 'a', 'file' = 'b');", "AltCreateObjectsContext", "",
       "CreateDescriptorSourceContext", ", 'file'"},
      {"CREATE DESCRIPTOR_SOURCE src WITH ('file' = 'a',);", "AltCreateObjectsContext", "",
       "CreateDescriptorSourceContext", ",)"},
      {"CREATE DESCRIPTOR_SOURCE src WITH ();", "AltCreateObjectsContext", "",
       "CreateDescriptorSourceContext", ");"},
      {"CREATE DESCRIPTOR_SOURCE src;", "AltCreateObjectsContext", "", "CreateDescriptorSourceContext", ";"},
      // No IF EXISTS on drop: IF is the name.
      {"DROP DESCRIPTOR_SOURCE IF EXISTS src;", "DropObjectContext", "", "SingleCommandContext", "EXISTS"},
      {"DROP DESCRIPTOR_SOURCE null;", "DropObjectContext", "", "IdentifierContext", "null"},
  };
  RunTable(cases);
}

// IF() and EXISTS() are set only when the IF NOT EXISTS clause was taken. When IF is the schema's
// name, the IF token lies inside schemaName and IF() is null.
TEST(DatabaseSchemaDescriptorTest, Accessors) {
  auto with_clause = ParseStatement("CREATE SCHEMA IF NOT EXISTS s IN DATABASE d;");
  auto* schema = Find<RivuDarivParser::CreateSchemaContext>(*with_clause, "CreateSchemaContext");
  ASSERT_NE(schema, nullptr);
  EXPECT_NE(schema->IF(), nullptr);
  EXPECT_NE(schema->EXISTS(), nullptr);
  EXPECT_EQ(schema->schemaName()->getText(), "s");
  EXPECT_EQ(schema->databaseName()->getText(), "d");

  auto named_if = ParseStatement("CREATE SCHEMA IF;");
  schema = Find<RivuDarivParser::CreateSchemaContext>(*named_if, "CreateSchemaContext");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->IF(), nullptr);
  EXPECT_EQ(schema->schemaName()->getText(), "IF");
  // With no IN DATABASE clause, all three of its accessors return null.
  EXPECT_EQ(schema->IN(), nullptr);
  EXPECT_EQ(schema->DATABASE(), nullptr);
  EXPECT_EQ(schema->databaseName(), nullptr);
}

// START SANDBOX takes an optional IN region name. The compute pool size takes a quoted string and
// the timeout an unsigned integer, so '5', -5 and 5.0 each fail in IntegerLiteralContext. UPDATE
// COMPUTE_POOL has no IF NOT EXISTS: IF is the pool's name, and NOT is where it fails.
TEST(SandboxAndComputePoolTest, Statements) {
  // A quoted string that is itself a token of the vocabulary, such as 'compute_pool.timeout_min',
  // is not a string value. CREATE also needs its WITH list, so CREATE COMPUTE_POOL p; fails at
  // ';'.
  const Case cases[] = {
      {"START SANDBOX;", "StartObjectContext", "StartSandboxContext"},
      {"START SANDBOX IN us_east;", "StartObjectContext", "RegionNameContext"},
      {"CREATE COMPUTE_POOL IF NOT EXISTS p WITH ('compute_pool.size' = 'small');", "AltCreateObjectsContext",
       "PropComputePoolSizeContext"},
      {"CREATE COMPUTE_POOL IF WITH ('compute_pool.size' = 'small');", "AltCreateObjectsContext",
       "ComputePoolNameContext"},
      {"UPDATE COMPUTE_POOL IF WITH ('compute_pool.timeout_min' = 5);", "AltUpdateObjectsContext",
       "PropComputePoolTimeoutContext"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.timeout_min' = 5, 'compute_pool.size' = 'a', "
       "'compute_pool.size' = 'b');",
       "AltCreateObjectsContext", "ComputePoolPropertiesContext"},
      {"DROP COMPUTE_POOL p;", "DropObjectContext", "DropComputePoolContext"},
      {"START COMPUTE_POOL p;", "StartObjectContext", "StartComputePoolContext"},
      {"STOP COMPUTE_POOL p;", "StopComputePoolRuleContext", "StopComputePoolContext"},
      {"START SANDBOX IN;", "StartObjectContext", "", "IdentifierContext", ";"},
      {"UPDATE COMPUTE_POOL IF NOT EXISTS WITH ('compute_pool.size' = 'small');", "AltUpdateObjectsContext",
       "", "UpdateComputePoolContext", "NOT"},
      {"CREATE COMPUTE_POOL p;", "AltCreateObjectsContext", "", "CreateComputePoolContext", ";"},
      {"CREATE COMPUTE_POOL p WITH ();", "AltCreateObjectsContext", "", "ComputePoolPropertyContext", ");"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.size' = 'a',);", "AltCreateObjectsContext", "",
       "ComputePoolPropertyContext", ");"},
      {"CREATE COMPUTE_POOL p WITH ('Compute_pool.size' = 'a');", "AltCreateObjectsContext", "",
       "ComputePoolPropertyContext", "'Compute_pool.size'"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.size' = small);", "AltCreateObjectsContext", "",
       "StringValueContext", "small"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.size' = 3);", "AltCreateObjectsContext", "",
       "StringValueContext", "3"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.size' = 'compute_pool.timeout_min');",
       "AltCreateObjectsContext", "", "StringValueContext", "'compute_pool.timeout_min'"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.timeout_min' = '5');", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "'5'"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.timeout_min' = -5);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "-5"},
      {"CREATE COMPUTE_POOL p WITH ('compute_pool.timeout_min' = 5.0);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "5.0"},
  };
  RunTable(cases);
}

// RENEW takes TOKEN for an API token and CREDENTIAL for a PGUSER, and each rejects the other. The
// role name is an identifier, so double-quoted "r" is accepted and single-quoted 'r' fails. The
// expiry in days is an unsigned integer, and duplicate role names pass.
TEST(ApiTokenTest, Statements) {
  // Property keys are exact lower-case strings, so 'Token.role_name' fails at the key. An empty
  // list and a trailing comma both fail at ).
  const Case cases[] = {
      {"CREATE API_TOKEN t WITH ('token.role_name' = r, 'token.expires_in_days' = 30);",
       "AltCreateObjectsContext", "PropTokenExpiresInDaysContext"},
      {"CREATE API_TOKEN t WITH ('token.expires_in_days' = 1, 'token.role_name' = \"r\", "
       "'token.role_name' = role);",
       "AltCreateObjectsContext", "PropTokenRoleNameContext"},
      {"ALTER API_TOKEN t RENEW TOKEN;", "AlterObjectContext", "AlterApiTokenContext"},
      {"DROP API_TOKEN t;", "DropObjectContext", "DropApiTokenContext"},
      {"ALTER API_TOKEN t RENEW CREDENTIAL;", "AlterObjectContext", "", "AlterApiTokenContext", "CREDENTIAL"},
      {"ALTER API_TOKEN t TOKEN;", "AlterObjectContext", "", "AlterApiTokenContext", "TOKEN;"},
      // No IF NOT EXISTS and no IF EXISTS: IF is the token's name.
      {"CREATE API_TOKEN IF NOT EXISTS t WITH ('token.role_name' = r);", "AltCreateObjectsContext", "",
       "CreateApiTokenContext", "NOT"},
      {"DROP API_TOKEN IF EXISTS t;", "DropObjectContext", "", "SingleCommandContext", "EXISTS"},
      {"CREATE API_TOKEN t WITH ('token.role_name' = 'r');", "AltCreateObjectsContext", "",
       "IdentifierContext", "'r'"},
      {"CREATE API_TOKEN t WITH ('token.expires_in_days' = -1);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "-1"},
      {"CREATE API_TOKEN t WITH ('token.expires_in_days' = '1');", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "'1'"},
      {"CREATE API_TOKEN t WITH ();", "AltCreateObjectsContext", "", "CreateTokenPropertyContext", ");"},
      {"CREATE API_TOKEN t WITH ('token.role_name' = r,);", "AltCreateObjectsContext", "",
       "CreateTokenPropertyContext", ");"},
      {"CREATE API_TOKEN t WITH ('Token.role_name' = r);", "AltCreateObjectsContext", "",
       "CreateTokenPropertyContext", "'Token.role_name'"},
  };
  RunTable(cases);
}

// Unlike API tokens, DROP PGUSER has IF EXISTS, yet DROP PGUSER IF; still names the user IF. LIKE
// takes the keyword STRING in lower or mixed case, and rejects both a quoted pattern such as 'a%'
// and an empty pattern.
TEST(PgUserTest, Statements) {
  // 'credential.expiry_minutes' = 1.5 fails in IntegerLiteralContext, because the expiry is an
  // unsigned integer; IF NOT EXISTS with no name after it fails at NOT.
  const Case cases[] = {
      {"CREATE PGUSER u WITH ('credential.role_name' = r, 'credential.expiry_minutes' = 60);",
       "AltCreateObjectsContext", "PropCredentialExpiryMinutesContext"},
      {"CREATE PGUSER u WITH ('credential.expiry_minutes' = 1, 'credential.role_name' = a, "
       "'credential.role_name' = b);",
       "AltCreateObjectsContext", "PropCredentialRoleNameContext"},
      {"ALTER PGUSER u RENEW CREDENTIAL;", "AlterObjectContext", "AlterPgUserContext"},
      {"DESCRIBE PGUSER u;", "DescribeCommandContext", "DescribePgUserContext"},
      {"LIST PGUSERS;", "ListStatementContext", "ListPgUsersContext"},
      {"SHOW PGUSERS LIKE string;", "ListStatementContext", "ListPgUsersContext"},
      {"DROP PGUSER IF EXISTS u;", "DropObjectContext", "DropPgUserContext"},
      {"DROP PGUSER IF;", "DropObjectContext", "PgUserNameContext"},
      {"LIST PGUSERS LIKE 'a%';", "ListStatementContext", "", "ListPgUsersContext", "'a%'"},
      {"LIST PGUSERS LIKE;", "ListStatementContext", "", "ListPgUsersContext", ";"},
      {"DROP PGUSER IF EXISTS;", "DropObjectContext", "", "IdentifierContext", ";"},
      {"CREATE PGUSER IF NOT EXISTS WITH ('credential.role_name' = r);", "AltCreateObjectsContext", "",
       "CreatePgUserContext", "NOT"},
      {"ALTER PGUSER u RENEW TOKEN;", "AlterObjectContext", "", "AlterPgUserContext", "TOKEN"},
      {"CREATE PGUSER u WITH ('credential.role_name' = 'r');", "AltCreateObjectsContext", "",
       "IdentifierContext", "'r'"},
      {"CREATE PGUSER u WITH ('credential.expiry_minutes' = 1.5);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "1.5"},
      {"CREATE PGUSER u WITH ();", "AltCreateObjectsContext", "", "PgUserPropertyContext", ");"},
      {"CREATE PGUSER u WITH ('credential.role_name' = r,);", "AltCreateObjectsContext", "",
       "PgUserPropertyContext", ");"},
      {"CREATE PGUSER u WITH ('Credential.role_name' = r);", "AltCreateObjectsContext", "",
       "PgUserPropertyContext", "'Credential.role_name'"},
  };
  RunTable(cases);
}

// Runs the same IF test as for schemas, on the drop side, and then the LIKE form, where LIKE
// String sets both the LIKE and the STRING token.
TEST(PgUserTest, Accessors) {
  auto with_clause = ParseStatement("DROP PGUSER IF EXISTS u;");
  auto* drop = Find<RivuDarivParser::DropPgUserContext>(*with_clause, "DropPgUserContext");
  ASSERT_NE(drop, nullptr);
  EXPECT_NE(drop->IF(), nullptr);
  EXPECT_NE(drop->EXISTS(), nullptr);
  EXPECT_EQ(drop->pgUserName()->getText(), "u");

  auto named_if = ParseStatement("DROP PGUSER IF;");
  drop = Find<RivuDarivParser::DropPgUserContext>(*named_if, "DropPgUserContext");
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(drop->IF(), nullptr);
  EXPECT_EQ(drop->pgUserName()->getText(), "IF");

  auto like = ParseStatement("LIST PGUSERS LIKE String;");
  auto* list = Find<RivuDarivParser::ListPgUsersContext>(*like, "ListPgUsersContext");
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->LIKE(), nullptr);
  EXPECT_NE(list->STRING(), nullptr);
}

// The type comes first, once, with at least one other property after it, and UPDATE may not set
// it. Types are the unquoted CONFLUENT and confluent_cloud, booleans are unquoted true or FALSE,
// and the rest take quoted strings. NULL is a valid registry name here, unlike for roles.
TEST(SchemaRegistryTest, Statements) {
  // ('type' = CONFLUENT) alone fails at ); because one more property must follow. ('uris' = 'u',
  // 'type' = CONFLUENT) fails at 'uris', where the type was expected.
  const Case cases[] = {
      {"CREATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT, 'uris' = 'u');", "AltCreateObjectsContext",
       "SchemaRegistryTypeContext"},
      {"CREATE SCHEMA_REGISTRY sr WITH ('type' = confluent_cloud, 'uris' = 'a', 'uris' = 'b', "
       "'confluent.password' = 'p', 'confluent.username' = 'u');",
       "AltCreateObjectsContext", "PropConfluentSchemaRegistryUsernameContext"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('tls.disabled' = true, 'tls.verify_server_hostname' = FALSE);",
       "AltUpdateObjectsContext", "PropSchemaRegistryTLSVerifyHostnameContext"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('uris' = 'u');", "AltUpdateObjectsContext",
       "PropSchemaRegistryURIsContext"},
      {"CREATE SCHEMA_REGISTRY IF NOT EXISTS sr WITH ('type' = CONFLUENT, 'uris' = 'u');",
       "AltCreateObjectsContext", "CreateSchemaRegistryContext"},
      {"CREATE SCHEMA_REGISTRY IF WITH ('type' = CONFLUENT, 'uris' = 'u');", "AltCreateObjectsContext",
       "SchemaRegistryNameContext"},
      {"DROP SCHEMA_REGISTRY NULL;", "DropObjectContext", "DropSchemaRegistryContext"},
      {"CREATE SCHEMA_REGISTRY NULL WITH ('type' = CONFLUENT, 'uris' = 'u');", "AltCreateObjectsContext",
       "CreateSchemaRegistryContext"},
      // The type first, once, and at least one more property after it.
      {"CREATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT);", "AltCreateObjectsContext", "",
       "CreateSchemaRegistryPropertiesContext", ");"},
      {"CREATE SCHEMA_REGISTRY sr WITH ('uris' = 'u', 'type' = CONFLUENT);", "AltCreateObjectsContext", "",
       "SchemaRegistryTypeContext", "'uris'"},
      {"CREATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT, 'type' = CONFLUENT);", "AltCreateObjectsContext",
       "", "SchemaRegistryPropertiesContext", "'type' = CONFLUENT)"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT);", "AltUpdateObjectsContext", "",
       "SchemaRegistryPropertiesContext", "'type'"},
      {"CREATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT_KAFKA, 'uris' = 'u');", "AltCreateObjectsContext",
       "", "SupportedSchemaRegistryTypesContext", "CONFLUENT_KAFKA"},
      {"CREATE SCHEMA_REGISTRY sr WITH ('type' = 'CONFLUENT', 'uris' = 'u');", "AltCreateObjectsContext", "",
       "SupportedSchemaRegistryTypesContext", "'CONFLUENT'"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('URIS' = 'u');", "AltUpdateObjectsContext", "",
       "SchemaRegistryPropertiesContext", "'URIS'"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('tls.disabled' = 'true');", "AltUpdateObjectsContext", "",
       "BooleanValueContext", "'true'"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('tls.ca_cert_file' = 1);", "AltUpdateObjectsContext", "",
       "StringValueContext", "1)"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('uris' = bare);", "AltUpdateObjectsContext", "", "StringValueContext",
       "bare"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('uris' = 'uris');", "AltUpdateObjectsContext", "",
       "StringValueContext", "'uris')"},
      // IF followed by anything but NOT or WITH fits neither reading.
      {"CREATE SCHEMA_REGISTRY IF ('type' = CONFLUENT, 'uris' = 'u');", "AltCreateObjectsContext", "",
       "CreateSchemaRegistryContext", "('type'"},
      {"UPDATE SCHEMA_REGISTRY IF NOT EXISTS WITH ('uris' = 'u');", "AltUpdateObjectsContext", "",
       "UpdateSchemaRegistryContext", "NOT"},
      {"CREATE SCHEMA_REGISTRY 'sr' WITH ('type' = CONFLUENT, 'uris' = 'u');", "AltCreateObjectsContext", "",
       "CreateSchemaRegistryContext", "'sr'"},
      {"DROP SCHEMA_REGISTRY 'sr';", "DropObjectContext", "", "SchemaRegistryNameContext", "'sr'"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ();", "AltUpdateObjectsContext", "", "SchemaRegistryPropertiesContext",
       ");"},
      {"UPDATE SCHEMA_REGISTRY sr WITH ('uris' = 'u',);", "AltUpdateObjectsContext", "",
       "SchemaRegistryPropertiesContext", ");"},
  };
  RunTable(cases);
}

TEST(SchemaRegistryTest, EachPropertyHasItsLabel) {
  struct Row {
    std::string_view property;
    std::string_view label;
  };
  const Row rows[] = {
      {"'uris' = 'v'", "PropSchemaRegistryURIsContext"},
      {"'confluent_cloud.key' = 'v'", "PropConfluentCloudSchemaRegistryKeyContext"},
      {"'confluent_cloud.secret' = 'v'", "PropConfluentCloudSchemaRegistrySecretContext"},
      {"'confluent.username' = 'v'", "PropConfluentSchemaRegistryUsernameContext"},
      {"'confluent.password' = 'v'", "PropConfluentSchemaRegistryPasswordContext"},
      {"'tls.disabled' = TRUE", "PropSchemaRegistryTLSDisabledContext"},
      {"'tls.ca_cert_file' = 'v'", "PropSchemaRegistryTLSCACertFileContext"},
      {"'tls.client.cert_file' = 'v'", "PropSchemaRegistryTLSClientCertFileContext"},
      {"'tls.client.key_file' = 'v'", "PropSchemaRegistryTLSClientKeyFileContext"},
      {"'tls.verify_server_hostname' = FALSE", "PropSchemaRegistryTLSVerifyHostnameContext"},
      {"'tls.cipher_suites' = 'v'", "PropSchemaRegistryTLSCipherSuitesContext"},
      {"'tls.protocols' = 'v'", "PropSchemaRegistryTLSProtocolsContext"},
      {"'properties.file' = 'v'", "PropSchemaPropertiesFileContext"},
      {"'custom.a_b' = 'v'", "PropSchemaRegistryCustomPropertyContext"},
  };
  // Each property is appended after a fixed type entry, since create requires the type first and
  // one more property. The custom row builds CREATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT,
  // 'custom.a_b' = 'v');
  for (const Row& row : rows) {
    const std::string text =
        "CREATE SCHEMA_REGISTRY sr WITH ('type' = CONFLUENT, " + std::string(row.property) + ");";
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* list = Find<RivuDarivParser::CreateSchemaRegistryPropertiesContext>(
        *parse, "CreateSchemaRegistryPropertiesContext");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->schemaRegistryType(), nullptr);
    // The type entry is not among the properties.
    ASSERT_EQ(list->schemaRegistryProperties().size(), 1u);
    EXPECT_EQ(ContextName(list->schemaRegistryProperties(0)), row.label);
    // Every label shares one rule index, so the label class, not the index, tells which property
    // was written.
    EXPECT_EQ(list->schemaRegistryProperties(0)->getRuleIndex(),
              RivuDarivParser::RuleSchemaRegistryProperties);
  }

  // Lower-case null is the NULL token in a registry name, so the name context holds NULL_ and no
  // identifier.
  auto null_name = ParseStatement("DROP SCHEMA_REGISTRY null;");
  auto* name = Find<RivuDarivParser::SchemaRegistryNameContext>(*null_name, "SchemaRegistryNameContext");
  ASSERT_NE(name, nullptr);
  EXPECT_NE(name->NULL_(), nullptr);
  EXPECT_EQ(name->identifier(), nullptr);
}

// IF and ROLE can both name a role, but NULL cannot. Role options need a non-empty list in
// parentheses, and IN must be followed by ROLE. DROP USER takes an email address as a quoted
// string, so a bare bob fails. Userdata keys are quoted strings that are not vocabulary tokens
// such as 'type', and values are quoted strings or NULL.
TEST(RoleAndUserdataTest, Statements) {
  // The x ROLE row names RoleOptionContext as well as its failing context: error recovery passes
  // over x and still builds the ROLE option, so the tree holds it although the statement is
  // rejected.
  const Case cases[] = {
      {"CREATE ROLE r;", "AltCreateObjectsContext", "CreateRoleContext"},
      {"CREATE ROLE IF NOT EXISTS r;", "AltCreateObjectsContext", "CreateRoleContext"},
      {"CREATE ROLE IF;", "AltCreateObjectsContext", "RoleNameContext"},
      {"CREATE ROLE IF WITH (ROLE (a));", "AltCreateObjectsContext", "RoleOptionContext"},
      {"CREATE ROLE ROLE;", "AltCreateObjectsContext", "RoleNameContext"},
      {"DROP ROLE ROLE;", "DropObjectContext", "DropRoleContext"},
      {"DROP ROLE IF;", "DropObjectContext", "DropRoleContext"},
      {"CREATE ROLE r WITH (ROLE (a, b), IN ROLE (c));", "AltCreateObjectsContext", "InRoleOptionContext"},
      {"DROP USER 'anything';", "DropObjectContext", "DropUserContext"},
      {"CREATE ROLE IF NOT EXISTS;", "AltCreateObjectsContext", "", "IdentifierContext", ";"},
      {"CREATE ROLE NULL;", "AltCreateObjectsContext", "", "CreateRoleContext", "NULL"},
      {"CREATE ROLE r WITH ();", "AltCreateObjectsContext", "", "CreateRoleOptionContext", ");"},
      {"CREATE ROLE r WITH (ROLE (a),);", "AltCreateObjectsContext", "", "CreateRoleOptionContext", ");"},
      {"CREATE ROLE r WITH (ROLE ());", "AltCreateObjectsContext", "", "IdentifierContext", "));"},
      {"CREATE ROLE r WITH (IN (a));", "AltCreateObjectsContext", "", "InRoleOptionContext", "(a"},
      {"CREATE ROLE r WITH (x ROLE (a));", "AltCreateObjectsContext", "RoleOptionContext",
       "CreateRoleOptionContext", "x ROLE"},
      {"DROP USER bob;", "DropObjectContext", "", "EmailAddressContext", "bob"},
      {"SET USERDATA WITH ('k' = NULL);", "SetUserdataStatementContext", "UserdataValueContext"},
      {"SET USERDATA WITH ('k' = null);", "SetUserdataStatementContext", "UserdataValueContext"},
      {"SET USERDATA WITH ('k' = 'NULL');", "SetUserdataStatementContext", "UserdataValueContext"},
      {"SET USERDATA WITH ('' = '');", "SetUserdataStatementContext", "UserdataKeyContext"},
      {"SET USERDATA WITH ('k' = 1);", "SetUserdataStatementContext", "", "UserdataValueContext", "1"},
      {"SET USERDATA WITH ('k' = v);", "SetUserdataStatementContext", "", "UserdataValueContext", "v)"},
      {"SET USERDATA WITH ('type' = 'v');", "SetUserdataStatementContext", "", "UserdataKeyContext",
       "'type'"},
  };
  RunTable(cases);
}

// createRoleOption(i) follows the written order, ROLE (a, b) first and IN ROLE (c) second. Both
// are labels of one rule, as the rule index check shows.
TEST(RoleAndUserdataTest, Accessors) {
  auto options = ParseStatement("CREATE ROLE r WITH (ROLE (a, b), IN ROLE (c));");
  auto* role = Find<RivuDarivParser::CreateRoleContext>(*options, "CreateRoleContext");
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->roleName()->getText(), "r");
  ASSERT_EQ(role->createRoleOption().size(), 2u);
  auto* first = dynamic_cast<RivuDarivParser::RoleOptionContext*>(role->createRoleOption(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Texts(first->roleList()->roleName()), (std::vector<std::string>{"a", "b"}));
  auto* second = dynamic_cast<RivuDarivParser::InRoleOptionContext*>(role->createRoleOption(1));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->IN(), nullptr);
  EXPECT_EQ(Texts(second->roleList()->roleName()), (std::vector<std::string>{"c"}));
  EXPECT_EQ(second->getRuleIndex(), RivuDarivParser::RuleCreateRoleOption);

  auto bare = ParseStatement("CREATE ROLE r;");
  role = Find<RivuDarivParser::CreateRoleContext>(*bare, "CreateRoleContext");
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->IF(), nullptr);
  EXPECT_EQ(role->WITH(), nullptr);
  // Without WITH, the option list is an empty vector, not null.
  EXPECT_TRUE(role->createRoleOption().empty());

  auto userdata = ParseStatement("SET USERDATA WITH ('k' = NULL);");
  auto* value = Find<RivuDarivParser::UserdataValueContext>(*userdata, "UserdataValueContext");
  ASSERT_NE(value, nullptr);
  // For a NULL value, NULL_() is set and STRING_VALUE() is null.
  EXPECT_NE(value->NULL_(), nullptr);
  EXPECT_EQ(value->STRING_VALUE(), nullptr);
}

// The file property comes first and is required; the description is optional and second; nothing
// else may follow, and each appears at most once. Values are quoted strings that are not
// vocabulary tokens, so 'all' and 'custom.x' fail. The name is one identifier: IF and backquoted
// `fs` pass, while 'fs', a.b and a missing name fail.
TEST(FunctionSourceTest, Statements) {
  // Order matters: ('description' = 'd', 'file' = 'f.jar') fails at 'description', and three
  // entries fail at , 'x', since only two may appear.
  const Case cases[] = {
      {"CREATE FUNCTION_SOURCE IF NOT EXISTS fs WITH ('file' = 'f.jar');", "AltCreateObjectsContext",
       "FunctionSourceFileContext"},
      {"CREATE FUNCTION_SOURCE IF WITH ('file' = 'f.jar');", "AltCreateObjectsContext",
       "FunctionSourceNameContext"},
      {"CREATE FUNCTION_SOURCE fs WITH ('file' = 'f.jar', 'description' = 'd');", "AltCreateObjectsContext",
       "FunctionSourceDescriptionContext"},
      {"DROP FUNCTION_SOURCE IF;", "DropObjectContext", "DropFunctionSourceContext"},
      {"DROP FUNCTION_SOURCE `fs`;", "DropObjectContext", "DropFunctionSourceContext"},
      {"CREATE FUNCTION_SOURCE fs WITH ('description' = 'd', 'file' = 'f.jar');", "AltCreateObjectsContext",
       "", "CreateFunctionSourceContext", "'description'"},
      {"CREATE FUNCTION_SOURCE fs WITH ('file' = 'a', 'file' = 'b');", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", "'file' = 'b'"},
      {"CREATE FUNCTION_SOURCE fs WITH ('file' = 'a', 'description' = 'd', 'x' = 'y');",
       "AltCreateObjectsContext", "", "CreateFunctionSourceContext", ", 'x'"},
      {"CREATE FUNCTION_SOURCE fs WITH ();", "AltCreateObjectsContext", "", "CreateFunctionSourceContext",
       ");"},
      {"CREATE FUNCTION_SOURCE fs WITH ('file' = 'a',);", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", ");"},
      {"CREATE FUNCTION_SOURCE fs WITH ('File' = 'a');", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", "'File'"},
      {"CREATE FUNCTION_SOURCE fs WITH ('file' = 'all');", "AltCreateObjectsContext", "",
       "StringValueContext", "'all'"},
      {"CREATE FUNCTION_SOURCE fs WITH ('file' = 'a', 'description' = 'custom.x');",
       "AltCreateObjectsContext", "", "StringValueContext", "'custom.x'"},
      {"CREATE FUNCTION_SOURCE IF ('file' = 'a');", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", "('file'"},
      {"CREATE FUNCTION_SOURCE WITH ('file' = 'a');", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", "WITH"},
      {"CREATE FUNCTION_SOURCE 'fs' WITH ('file' = 'a');", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", "'fs'"},
      {"CREATE FUNCTION_SOURCE a.b WITH ('file' = 'a');", "AltCreateObjectsContext", "",
       "CreateFunctionSourceContext", ".b"},
      {"DROP FUNCTION_SOURCE IF NOT EXISTS fs;", "DropObjectContext", "", "SingleCommandContext", "NOT"},
  };
  RunTable(cases);
}

// EQ(i) indexes the '=' tokens in order, so EQ(0) follows the file key and EQ(1) the description
// key. With only a file, EQ(1) returns null rather than failing.
TEST(FunctionSourceTest, Accessors) {
  auto both = ParseStatement("CREATE FUNCTION_SOURCE fs WITH ('file' = 'f.jar', 'description' = 'd');");
  auto* fs = Find<RivuDarivParser::CreateFunctionSourceContext>(*both, "CreateFunctionSourceContext");
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(fs->EQ().size(), 2u);
  EXPECT_LT(fs->PROP_FILE()->getSymbol()->getStartIndex(), fs->EQ(0)->getSymbol()->getStartIndex());
  EXPECT_LT(fs->PROP_DESCRIPTION()->getSymbol()->getStartIndex(), fs->EQ(1)->getSymbol()->getStartIndex());
  EXPECT_EQ(fs->functionSourceDescription()->getText(), "'d'");

  auto file_only = ParseStatement("CREATE FUNCTION_SOURCE IF WITH ('file' = 'f.jar');");
  fs = Find<RivuDarivParser::CreateFunctionSourceContext>(*file_only, "CreateFunctionSourceContext");
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->IF(), nullptr);
  EXPECT_EQ(fs->functionSourceName()->getText(), "IF");
  EXPECT_EQ(fs->EQ().size(), 1u);
  EXPECT_EQ(fs->EQ(1), nullptr);
  EXPECT_EQ(fs->PROP_DESCRIPTION(), nullptr);
  EXPECT_EQ(fs->functionSourceDescription(), nullptr);
}

// DROP FUNCTION takes a signature and an optional return data type, which may carry an ARRAY
// suffix or be a MAP with spaces inside its angle brackets. Relations drop under STREAM, RELATION,
// CHANGELOG, TABLE, INDEX or MATERIALIZED VIEW, and a keyword such as stream may be the name.
// TERMINATE CONNECTOR accepts a UUID as well as a name.
TEST(DropTest, Statements) {
  // VIEW without MATERIALIZED fails at VIEW, and MATERIALIZED without VIEW fails at the name v.
  // Databases are single names, so a.b fails at .b. DROP STORE has no IF EXISTS, so IF is the name
  // and EXISTS is where it fails.
  const Case cases[] = {
      {"DROP FUNCTION f(INTEGER);", "DropObjectContext", "DropFunctionContext"},
      {"DROP FUNCTION f(x INTEGER, STRING) STRING;", "DropObjectContext", "DataTypeContext"},
      {"DROP FUNCTION f() INT ARRAY;", "DropObjectContext", "DataTypeContext"},
      {"DROP FUNCTION f() MAP < STRING , INT >;", "DropObjectContext", "DataTypeContext"},
      {"DROP STORE s;", "DropObjectContext", "DropStoreContext"},
      {"DROP STORE ENTITY e;", "DropObjectContext", "DropEntityContext"},
      {"DROP ENTITY a.b.c;", "DropObjectContext", "DropEntityContext"},
      {"DROP STORE ENTITY e IN STORE s;", "DropObjectContext", "DropEntityContext"},
      {"DROP MATERIALIZED VIEW d.s.v;", "DropObjectContext", "DropRelationContext"},
      {"DROP STREAM stream;", "DropObjectContext", "DropRelationContext"},
      {"DROP RELATION r;", "DropObjectContext", "DropRelationContext"},
      {"DROP CHANGELOG c;", "DropObjectContext", "DropRelationContext"},
      {"DROP TABLE t;", "DropObjectContext", "DropRelationContext"},
      {"DROP INDEX ix;", "DropObjectContext", "DropRelationContext"},
      {"DROP SCHEMA d.s;", "DropObjectContext", "DropSchemaContext"},
      {"DROP DATABASE d;", "DropObjectContext", "DropDatabaseContext"},
      {"TERMINATE CONNECTOR 123e4567-e89b-12d3-a456-426614174000;", "TerminateStatementContext",
       "TerminateConnectorContext"},
      {"TERMINATE CONNECTOR c;", "TerminateStatementContext", "TerminateConnectorContext"},
      // After the signature only a data type or the end may follow.
      {"DROP FUNCTION f() g;", "DropObjectContext", "", "SingleCommandContext", "g;"},
      {"DROP FUNCTION f() 'x';", "DropObjectContext", "", "SingleCommandContext", "'x'"},
      {"DROP ENTITY e IN s;", "DropObjectContext", "", "DropEntityContext", "s;"},
      {"DROP VIEW v;", "DropObjectContext", "", "DropObjectContext", "VIEW"},
      {"DROP MATERIALIZED v;", "DropObjectContext", "", "DropRelationContext", "v;"},
      {"DROP DATABASE a.b;", "DropObjectContext", "", "SingleCommandContext", ".b"},
      {"DROP STORE IF EXISTS s;", "DropObjectContext", "", "SingleCommandContext", "EXISTS"},
  };
  RunTable(cases);
}

TEST(DropTest, Accessors) {
  auto entity = ParseStatement("DROP STORE ENTITY e IN STORE s;");
  auto* drop = Find<RivuDarivParser::DropEntityContext>(*entity, "DropEntityContext");
  ASSERT_NE(drop, nullptr);
  ASSERT_EQ(drop->STORE().size(), 2u);
  // In DROP STORE ENTITY e IN STORE s; the first STORE starts at offset 5, right after "DROP ", so
  // STORE(0) is the leading one and STORE(1) the one in IN STORE.
  EXPECT_EQ(drop->STORE(0)->getSymbol()->getStartIndex(), 5u);
  EXPECT_GT(drop->STORE(1)->getSymbol()->getStartIndex(), drop->IN()->getSymbol()->getStartIndex());
  EXPECT_EQ(drop->storeName()->getText(), "s");

  auto plain = ParseStatement("DROP ENTITY a.b;");
  drop = Find<RivuDarivParser::DropEntityContext>(*plain, "DropEntityContext");
  ASSERT_NE(drop, nullptr);
  // A plain DROP ENTITY has no STORE tokens at all, so STORE() is empty and storeName() is null.
  EXPECT_TRUE(drop->STORE().empty());
  EXPECT_EQ(drop->storeName(), nullptr);

  auto view = ParseStatement("DROP MATERIALIZED VIEW v;");
  auto* rel = Find<RivuDarivParser::DropRelationContext>(*view, "DropRelationContext");
  ASSERT_NE(rel, nullptr);
  EXPECT_NE(rel->MATERIALIZED(), nullptr);
  // MATERIALIZED VIEW sets both of its tokens; RELATION() stays null because the drop took another
  // alternative.
  EXPECT_NE(rel->VIEW(), nullptr);
  EXPECT_EQ(rel->RELATION(), nullptr);

  auto function = ParseStatement("DROP FUNCTION f(INTEGER);");
  auto* fn = Find<RivuDarivParser::DropFunctionContext>(*function, "DropFunctionContext");
  ASSERT_NE(fn, nullptr);
  EXPECT_NE(fn->functionSpec(), nullptr);
  // With no return type after the signature, dataType() is null, while functionSpec() holds the
  // signature.
  EXPECT_EQ(fn->dataType(), nullptr);
}

TEST(TemplateTest, Statements) {
  // A quoted type fails at the type, and a key placed before the type fails at that key. A second
  // type fails at 'type' = KAFKA_IAM_ROLE), and a key with a capital T fails at 'Template.
  const Case cases[] = {
      {"GENERATE TEMPLATE WITH ('type' = KINESIS_IAM_ROLE);", "GenerateCommandContext",
       "TemplateWithPropertiesContext"},
      {"GENERATE TEMPLATE WITH ('type' = kafka_iam_role);", "GenerateCommandContext", "TemplateTypesContext"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE, 'template.kinesis.aws_account' = '1', "
       "'template.msk.cluster.arn' = 'a', 'template.msk.cluster.arn' = 'b');",
       "GenerateCommandContext", "TemplatePropKinesisAccountContext"},
      {"GENERATE TEMPLATE WITH ('type' = 'KAFKA_IAM_ROLE');", "GenerateCommandContext", "",
       "TemplateTypesContext", "'KAFKA_IAM_ROLE'"},
      {"GENERATE TEMPLATE WITH ('template.msk.cluster.arn' = 'a', 'type' = KAFKA_IAM_ROLE);",
       "GenerateCommandContext", "", "TemplateTypeContext", "'template.msk.cluster.arn'"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE, 'type' = KAFKA_IAM_ROLE);", "GenerateCommandContext",
       "", "TemplatePropertiesContext", "'type' = KAFKA_IAM_ROLE)"},
      {"GENERATE TEMPLATE WITH ();", "GenerateCommandContext", "", "TemplateTypeContext", ");"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE,);", "GenerateCommandContext", "",
       "TemplatePropertiesContext", ");"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE, 'Template.msk.cluster.arn' = 'a');",
       "GenerateCommandContext", "", "TemplatePropertiesContext", "'Template"},
      // The keys say prefixes, not prefix.
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE, 'template.msk.allows.topic.prefix.read' = 'a');",
       "GenerateCommandContext", "", "TemplatePropertiesContext", "'template.msk"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE, 'template.msk.cluster.arn' = arn);",
       "GenerateCommandContext", "", "StringValueContext", "arn)"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE, 'template.msk.cluster.arn' = 'all');",
       "GenerateCommandContext", "", "StringValueContext", "'all'"},
  };
  RunTable(cases);
}

TEST(TemplateTest, EachPropertyHasItsLabel) {
  struct Row {
    std::string_view key;
    std::string_view label;
  };
  const Row rows[] = {
      {"'template.msk.cluster.arn'", "TemplatePropMskClusterArnContext"},
      {"'template.msk.allows.topic.prefixes.read'", "TemplatePropMskAllowsTopicPrefixReadContext"},
      {"'template.msk.allows.topic.prefixes.write'", "TemplatePropMskAllowsTopicPrefixWriteContext"},
      {"'template.msk.allows.topic.prefixes.create'", "TemplatePropMskAllowsTopicPrefixCreateContext"},
      {"'template.msk.allows.topic.prefixes.delete'", "TemplatePropMskAllowsTopicPrefixDeleteContext"},
      {"'template.kinesis.aws_account'", "TemplatePropKinesisAccountContext"},
      {"'template.kinesis.aws_region'", "TemplatePropKinesisRegionContext"},
      {"'template.kinesis.allows.streams.read'", "TemplatePropKinesisAllowsStreamsReadContext"},
      {"'template.kinesis.allows.streams.write'", "TemplatePropKinesisAllowsStreamsWriteContext"},
      {"'template.kinesis.allows.streams.create'", "TemplatePropKinesisAllowsStreamsCreateContext"},
      {"'template.kinesis.allows.streams.delete'", "TemplatePropKinesisAllowsStreamsDeleteContext"},
      {"'template.kinesis.allows.streams.list'", "TemplatePropKinesisAllowsStreamsListContext"},
  };
  // Each key is appended after a fixed KINESIS_IAM_ROLE type. MSK keys are accepted with it too,
  // so the grammar does not tie the keys to the type.
  for (const Row& row : rows) {
    const std::string text =
        "GENERATE TEMPLATE WITH ('type' = KINESIS_IAM_ROLE, " + std::string(row.key) + " = 'v');";
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* list =
        Find<RivuDarivParser::TemplateWithPropertiesContext>(*parse, "TemplateWithPropertiesContext");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->templateProperties().size(), 1u);
    EXPECT_EQ(ContextName(list->templateProperties(0)), row.label);
    // As with the registry properties, all labels share one rule index.
    EXPECT_EQ(list->templateProperties(0)->getRuleIndex(), RivuDarivParser::RuleTemplateProperties);
  }

  auto type_only = ParseStatement("GENERATE TEMPLATE WITH ('type' = KINESIS_IAM_ROLE);");
  auto* list =
      Find<RivuDarivParser::TemplateWithPropertiesContext>(*type_only, "TemplateWithPropertiesContext");
  ASSERT_NE(list, nullptr);
  // With the type alone, the property list is empty, and the token accessors show which of the two
  // types was written.
  EXPECT_TRUE(list->templateProperties().empty());
  EXPECT_NE(list->templateType()->templateTypes()->KINESIS_IAM_ROLE(), nullptr);
  EXPECT_EQ(list->templateType()->templateTypes()->KAFKA_IAM_ROLE(), nullptr);
}

// The completion engine walks up from the last context entered and offers
// no existing names while one of these creation contexts is on the path.
TEST(CompletionContextTest, TypesOnThePathFromTheLastContextEntered) {
  // Each row is text typed so far, cut off mid-statement, with a context type that must lie on the
  // path upward. CREATE ROLE r WITH (IN ROLE (a ends inside a role list, yet CreateRoleContext is
  // still above it.
  const testing::PathCase rows[] = {
      {"CREATE ENTITY e", "CreateEntityContext"},
      {"CREATE STORE ENTITY a.", "CreateEntityContext"},
      {"CREATE DATABASE d", "CreateDatabaseContext"},
      {"CREATE SCHEMA s", "CreateSchemaContext"},
      {"CREATE SCHEMA s IN DATABASE d", "CreateSchemaContext"},
      {"CREATE DESCRIPTOR_SOURCE src", "CreateDescriptorSourceContext"},
      {"CREATE COMPUTE_POOL p", "CreateComputePoolContext"},
      {"CREATE API_TOKEN t", "CreateApiTokenContext"},
      {"CREATE ROLE r", "CreateRoleContext"},
      {"CREATE ROLE r WITH (IN ROLE (a", "CreateRoleContext"},
      {"CREATE SCHEMA_REGISTRY sr", "CreateSchemaRegistryContext"},
      {"CREATE FUNCTION_SOURCE fs", "CreateFunctionSourceContext"},
      {"DROP FUNCTION f(", "DropFunctionContext"},
      {"UPDATE ENTITY e", "UpdateEntityContext"},
  };
  testing::RunPathTable(rows);
}

}  // namespace
}  // namespace cvql::parser
