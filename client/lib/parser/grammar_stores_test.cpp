// Statements on stores, connectors, store properties, grants and revokes:
// what each one parses into, and where a rejected one fails.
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

using testing::kEnd;

using testing::Case;
using testing::RunTable;

// The first context of that type in the parse tree, with its accessors.
template <typename T>
T* Find(const testing::Parse& parse, std::string_view name) {
  // FindContext hands back a const base pointer, so the const_cast is needed before calling the
  // generated non-const accessors. The dynamic_cast returns nullptr when no context has that name
  // or when the found context is not a T, which is why every caller asserts the result is non-null
  // before using it.
  return dynamic_cast<T*>(const_cast<antlr4::ParserRuleContext*>(FindContext(parse.tree, name)));
}

// Where a token starts in the statement.
size_t At(std::string_view text, std::string_view from) { return text.find(from); }

// Accepted and rejected create and update store statements. They show that the type must come
// first, appear once and appear only in the create form, and they show how the words IF, STORE and
// stream behave as names.
TEST(StoreStatementTest, CreateAndUpdate) {
  // Each row gives a statement, its statement-level context, and a context the parse should
  // contain, with that field empty when none is expected. Rejected rows add the context holding
  // the error and the text where it is reported. For example, a second 'type' fails inside
  // StorePropertiesContext at "'type' = KAFKA)" because only the first slot takes a type. The IF
  // EXISTS row keeps CreateStoreContext and still reports EXISTS, since recovery builds the
  // context. kEnd marks rows whose text runs out mid-rule, such as CREATE STORE IF.
  const Case cases[] = {
      {"CREATE STORE s WITH ('type' = KAFKA);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"CREATE STORE s WITH ('type' = kafka);", "AltCreateObjectsContext", "SupportedStoreTypesContext"},
      {"CREATE STORE s WITH ('type' = Kafka, 'snowflake.warehouse_name' = 'w');", "AltCreateObjectsContext",
       "PropPropertiesSnowflakeWarehouseNameContext"},
      {"create store s with ('type' = confluent_kafka);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"CREATE STORE s WITH ('type' = MONGODB, 'uris' = 'a', 'uris' = 'b');", "AltCreateObjectsContext",
       "PropStoreURIsContext"},
      {"UPDATE STORE s WITH ('uris' = 'a', 'uris' = 'b');", "AltUpdateObjectsContext", "UpdateStoreContext"},
      // IF is a name as well as the start of IF NOT EXISTS.
      {"CREATE STORE IF NOT EXISTS s WITH ('type' = S3);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"CREATE STORE if WITH ('type' = S3);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"CREATE STORE stream WITH ('type' = ORACLE);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"CREATE STORE IF EXISTS s WITH ('type' = S3);", "AltCreateObjectsContext", "CreateStoreContext",
       "CreateStoreContext", "EXISTS"},
      {"CREATE STORE IF", "AltCreateObjectsContext", "", "CreateStoreContext", kEnd},
      // STORE is reserved: the create dispatch cannot tell a store from an
      // entity statement and fails before createStore is entered.
      {"CREATE STORE store WITH ('type' = S3);", "AltCreateObjectsContext", "",
       "CreateRivuDarivObjectsContext", "store WITH"},
      // The type comes first, once, and only in the create form.
      {"CREATE STORE s WITH ();", "AltCreateObjectsContext", "", "StoreTypeContext", ");"},
      {"CREATE STORE s WITH ('uris' = 'x');", "AltCreateObjectsContext", "", "StoreTypeContext", "'uris'"},
      {"CREATE STORE s WITH ('uris' = 'x', 'type' = KAFKA);", "AltCreateObjectsContext", "",
       "StoreTypeContext", "'uris'"},
      {"CREATE STORE s WITH ('TYPE' = KAFKA);", "AltCreateObjectsContext", "", "StoreTypeContext", "'TYPE'"},
      {"CREATE STORE s WITH ('type' = KAFKA, 'type' = KAFKA);", "AltCreateObjectsContext", "",
       "StorePropertiesContext", "'type' = KAFKA)"},
      {"UPDATE STORE s WITH ('type' = KAFKA);", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       "'type'"},
      {"UPDATE STORE s WITH ();", "AltUpdateObjectsContext", "", "StorePropertiesContext", ");"},
      {"CREATE STORE s WITH ('type' = KAFKA, );", "AltCreateObjectsContext", "", "StorePropertiesContext",
       ");"},
      {"UPDATE STORE s WITH ('uris' = 'a', );", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       ");"},
      // Only the twelve kinds, as keywords.
      {"CREATE STORE s WITH ('type' = 'kafka');", "AltCreateObjectsContext", "", "SupportedStoreTypesContext",
       "'kafka'"},
      {"CREATE STORE s WITH ('type' = CONFLUENT);", "AltCreateObjectsContext", "",
       "SupportedStoreTypesContext", "CONFLUENT"},
      {"CREATE STORE s WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext", "",
       "SupportedStoreTypesContext", "NOTIFICATION"},
  };
  // Runs every row of the table. Rows fail independently, so one wrong expectation does not hide
  // the others.
  RunTable(cases);
}

// Walks all twelve store keywords and checks that each one is accepted. The table above only
// checks a few of them.
TEST(StoreStatementTest, EveryStoreKindParses) {
  // These twelve names are exactly the kinds that the "Only the twelve kinds" rows rely on.
  // CONFLUENT and NOTIFICATION are rejected there because they are not in this list.
  for (std::string_view kind :
       {"KAFKA", "CONFLUENT_KAFKA", "KINESIS", "SNOWFLAKE", "POSTGRESQL", "DATABRICKS", "CLICKHOUSE",
        "ICEBERG_GLUE", "ICEBERG_REST", "S3", "MONGODB", "ORACLE"}) {
    // Wraps the kind in the smallest create statement. The type is its only property, so
    // SupportedStoreTypesContext can come only from this token.
    const std::string text = "CREATE STORE s WITH ('type' = " + std::string(kind) + ");";
    // Puts the statement text on any failure below, so a failing kind is identified without a
    // debugger.
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    // Uses ASSERT rather than EXPECT, because a rejected parse may lack the contexts that the next
    // lines dereference.
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* kinds = Find<RivuDarivParser::SupportedStoreTypesContext>(*parse, "SupportedStoreTypesContext");
    ASSERT_NE(kinds, nullptr);
    // The kind context holds one child, the keyword token itself, and no nested rule.
    ASSERT_EQ(kinds->children.size(), 1u);
    // Compares against the spelling written here, all in upper case. getText returns the token's
    // source text, so it keeps the case that was typed.
    EXPECT_EQ(kinds->children[0]->getText(), kind);
  }
}

// Checks accessor results rather than context names. The concern is which tokens and subrules end
// up as direct children of the create and update contexts.
TEST(StoreStatementTest, OptionalClauseAndPropertyLists) {
  // The statement uses the full IF NOT EXISTS clause and two properties. Only the second property
  // ends up in the property list.
  auto with_clause = ParseStatement("CREATE STORE IF NOT EXISTS s WITH ('type' = S3, 'uris' = 'u');");
  ASSERT_TRUE(with_clause->accepted()) << Describe(*with_clause);
  auto* store = Find<RivuDarivParser::CreateStoreContext>(*with_clause, "CreateStoreContext");
  ASSERT_NE(store, nullptr);
  // IF, NOT and EXISTS are each direct token children of CreateStoreContext. The next case shows
  // that a name spelled if is not one of them.
  EXPECT_NE(store->IF(), nullptr);
  EXPECT_NE(store->NOT(), nullptr);
  EXPECT_NE(store->EXISTS(), nullptr);
  EXPECT_EQ(store->storeName()->getText(), "s");
  // The type has its own slot, storeType, separate from the repeated storeProperties.
  EXPECT_NE(store->createStoreProperties()->storeType(), nullptr);
  // Two properties are written here, 'type' and 'uris', but the list holds only one. The type is
  // held by storeType, so only 'uris' is counted.
  ASSERT_EQ(store->createStoreProperties()->storeProperties().size(), 1u);

  // A store named if: the word belongs to the name's subtree, not to the
  // clause, and the list holds the type alone.
  auto named_if = ParseStatement("CREATE STORE if WITH ('type' = S3);");
  // Must be accepted first, because the lines below dereference storeName and
  // createStoreProperties.
  ASSERT_TRUE(named_if->accepted()) << Describe(*named_if);
  store = Find<RivuDarivParser::CreateStoreContext>(*named_if, "CreateStoreContext");
  ASSERT_NE(store, nullptr);
  // IF() looks only at direct children. The if token sits under storeName, so the clause accessor
  // reports nothing.
  EXPECT_EQ(store->IF(), nullptr);
  EXPECT_EQ(store->storeName()->getText(), "if");
  // The list is empty, not absent, because the type alone fills storeType.
  EXPECT_TRUE(store->createStoreProperties()->storeProperties().empty());

  // Repeated properties stay in the order written.
  auto update = ParseStatement("UPDATE STORE s WITH ('uris' = 'a', 'tls.disabled' = TRUE, 'uris' = 'b');");
  // Acceptance matters here: after a recovered error the list could hold fewer entries than
  // written.
  ASSERT_TRUE(update->accepted()) << Describe(*update);
  // The update properties context is searched by its own name. A shared name such as
  // StorePropertiesContext would match the first property instead.
  auto* list = Find<RivuDarivParser::UpdateStorePropertiesContext>(*update, "UpdateStorePropertiesContext");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> kinds;
  // Pairs each entry's labeled-alternative name with its text. getText joins tokens without the
  // whitespace between them, which is why the expected strings read 'uris'='a' with no spaces.
  for (auto* p : list->storeProperties()) kinds.push_back(ContextName(p) + " " + p->getText());
  // Shows order and duplicates together: the first and third entries are both
  // PropStoreURIsContext, with the boolean property between them exactly where it was written.
  EXPECT_EQ(kinds, (std::vector<std::string>{"PropStoreURIsContext 'uris'='a'",
                                             "PropTLSDisabledContext 'tls.disabled'=TRUE",
                                             "PropStoreURIsContext 'uris'='b'"}));
  // There are three entries, at indices 0 to 2. The indexed accessor is expected to return nullptr
  // for index 3 rather than fail.
  EXPECT_EQ(list->storeProperties(3), nullptr);
}

// Connector statements cover the type, the sink store, the source relation, destinations, and the
// sender and template strings. They also cover naming a connector either by name or by an unquoted
// UUID.
TEST(ConnectorTest, NamesTypesAndProperties) {
  // Rows follow the same layout as the store table. The UUID rows are notable: bare, the UUID
  // gives ConnectorIDContext; in double quotes it is a name; in single quotes it is rejected at
  // "'123e4567". The name rule accepts stream but rejects store, and the store row fails at
  // "store;".
  const Case cases[] = {
      {"CREATE CONNECTOR c WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext", "ConnectorTypeContext"},
      {"CREATE CONNECTOR c WITH ('type' = notification, 'sink.store' = s, 'source.relation' = d.s.r, "
       "'destinations' = ('d1', 'd2'), 'sender' = 'x', 'template' = 'y', 'sender' = 'z');",
       "AltCreateObjectsContext", "PropConnectorTemplateContext"},
      {"UPDATE CONNECTOR c WITH ('source.relation' = r, 'source.relation' = s.r);", "AltUpdateObjectsContext",
       "PropConnectorSourceRelationContext"},
      {"UPDATE CONNECTOR c WITH ('destinations' = ('d1'));", "AltUpdateObjectsContext",
       "DestinationsContext"},
      {"CREATE CONNECTOR c WITH ('type' = KAFKA);", "AltCreateObjectsContext", "",
       "SupportedConnectorTypesContext", "KAFKA"},
      {"UPDATE CONNECTOR c WITH ('type' = NOTIFICATION);", "AltUpdateObjectsContext", "",
       "ConnectorPropertiesContext", "'type'"},
      {"UPDATE CONNECTOR c WITH ('uris' = 'x');", "AltUpdateObjectsContext", "", "ConnectorPropertiesContext",
       "'uris'"},
      // Destinations always stand in parentheses, and hold at least one.
      {"UPDATE CONNECTOR c WITH ('destinations' = 'd1');", "AltUpdateObjectsContext", "",
       "DestinationsContext", "'d1'"},
      {"UPDATE CONNECTOR c WITH ('destinations' = ());", "AltUpdateObjectsContext", "", "StringValueContext",
       "));"},
      {"UPDATE CONNECTOR c WITH ('destinations' = ('d1', ));", "AltUpdateObjectsContext", "",
       "StringValueContext", "));"},
      // Sender and template take string literals; a quoted token is no string.
      {"UPDATE CONNECTOR c WITH ('sender' = x);", "AltUpdateObjectsContext", "", "StringValueContext", "x)"},
      {"UPDATE CONNECTOR c WITH ('sender' = \"x\");", "AltUpdateObjectsContext", "", "StringValueContext",
       "\"x\""},
      {"UPDATE CONNECTOR c WITH ('sender' = 'type');", "AltUpdateObjectsContext", "", "StringValueContext",
       "'type')"},
      {"UPDATE CONNECTOR c WITH ('template' = 'name');", "AltUpdateObjectsContext", "", "StringValueContext",
       "'name'"},
      // The sink store is a name; the source relation has at most three parts.
      {"UPDATE CONNECTOR c WITH ('sink.store' = 's');", "AltUpdateObjectsContext", "", "IdentifierContext",
       "'s'"},
      {"UPDATE CONNECTOR c WITH ('source.relation' = a.b.c.d);", "AltUpdateObjectsContext", "",
       "UpdateConnectorPropertiesContext", ".d)"},
      // A connector is named, or given by its UUID without quotes.
      {"TERMINATE CONNECTOR 123e4567-e89b-12d3-a456-426614174000;", "TerminateStatementContext",
       "ConnectorIDContext"},
      {"TERMINATE CONNECTOR \"123e4567-e89b-12d3-a456-426614174000\";", "TerminateStatementContext",
       "ConnectorNameContext"},
      {"TERMINATE CONNECTOR '123e4567-e89b-12d3-a456-426614174000';", "TerminateStatementContext", "",
       "ConnectorNameOrIdContext", "'123e4567"},
      {"DESCRIBE CONNECTOR stream;", "DescribeCommandContext", "ConnectorNameContext"},
      {"DESCRIBE CONNECTOR store;", "DescribeCommandContext", "", "ConnectorNameOrIdContext", "store;"},
  };
  // Runs each connector row through the same table runner as the store cases.
  RunTable(cases);
}

// Looks inside the destinations list and inside the name-or-ID choice of a terminate statement.
TEST(ConnectorTest, DestinationsAndIdentifiers) {
  auto parse = ParseStatement("UPDATE CONNECTOR c WITH ('destinations' = ('d1', 'd2'));");
  ASSERT_TRUE(parse->accepted()) << Describe(*parse);
  auto* dest = Find<RivuDarivParser::DestinationsContext>(*parse, "DestinationsContext");
  ASSERT_NE(dest, nullptr);
  // Two quoted strings inside the parentheses give two destination contexts, in the order written.
  ASSERT_EQ(dest->destination().size(), 2u);
  // The destination text keeps its single quotes, because getText returns the literal token
  // unchanged.
  EXPECT_EQ(dest->destination(0)->getText(), "'d1'");
  EXPECT_EQ(dest->destination(1)->getText(), "'d2'");
  // Index 2 is past the two destinations, so the accessor is expected to yield nullptr.
  EXPECT_EQ(dest->destination(2), nullptr);

  // Parses an unquoted UUID, the form the table maps to ConnectorIDContext.
  auto by_id = ParseStatement("TERMINATE CONNECTOR 123e4567-e89b-12d3-a456-426614174000;");
  auto* id = Find<RivuDarivParser::ConnectorNameOrIdContext>(*by_id, "ConnectorNameOrIdContext");
  ASSERT_NE(id, nullptr);
  // Only one branch of the name-or-ID choice is filled. With the ID branch taken, connectorName
  // stays null.
  EXPECT_EQ(id->connectorName(), nullptr);
  ASSERT_NE(id->connectorID(), nullptr);
  // The ID branch holds the UUID as a single UUIDV4 token, not as a sequence of number and dash
  // tokens.
  EXPECT_NE(id->connectorID()->UUIDV4(), nullptr);
}

// Value rules property by property: quoted property keys, string literals, region tokens, keyword
// enums, unsigned integers, booleans, schema registry names and the custom property pattern.
TEST(StorePropertyTest, ValuesByProperty) {
  // Most rows are rejections that name the value rule that failed and the offending text. For
  // example, 'databricks.warehouse_port' = -443 fails in IntegerLiteralContext at "-443" because
  // the port takes only an unsigned integer. The stray-token row keeps PropStoreURIsContext while
  // still reporting "x 'uris'" in StorePropertiesContext. In the region rows, lower case "aws", a
  // double space and the bare AWS_US_EAST_1 each fail, so only the exact 'AWS us-east-1' form is
  // accepted.
  const Case cases[] = {
      // Property texts are exact and quoted.
      {"UPDATE STORE s WITH ('URIS' = 'x');", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       "'URIS'"},
      {"UPDATE STORE s WITH (uris = 'x');", "AltUpdateObjectsContext", "", "StorePropertiesContext", "uris"},
      {"UPDATE STORE s WITH ('uris' 'x');", "AltUpdateObjectsContext", "", "PropStoreURIsContext", "'x'"},
      // One stray token before a property is dropped, and the property stands.
      {"UPDATE STORE s WITH (x 'uris' = 'a');", "AltUpdateObjectsContext", "PropStoreURIsContext",
       "StorePropertiesContext", "x 'uris'"},
      // String values: a single-quoted literal, not a quoted token.
      {"UPDATE STORE s WITH ('uris' = '');", "AltUpdateObjectsContext", "PropStoreURIsContext"},
      {"UPDATE STORE s WITH ('tls.protocols' = TLSv1);", "AltUpdateObjectsContext", "", "StringValueContext",
       "TLSv1"},
      {"UPDATE STORE s WITH ('uris' = 42);", "AltUpdateObjectsContext", "", "StringValueContext", "42"},
      {"UPDATE STORE s WITH ('uris' = 'type');", "AltUpdateObjectsContext", "", "StringValueContext",
       "'type')"},
      {"UPDATE STORE s WITH ('uris' = 'custom.x');", "AltUpdateObjectsContext", "", "StringValueContext",
       "'custom.x'"},
      {"UPDATE STORE s WITH ('kafka.msk.aws_region' = 'AWS us-east-1');", "AltUpdateObjectsContext", "",
       "StringValueContext", "'AWS us-east-1'"},
      {"UPDATE STORE s WITH ('kafka.sasl.username' = u);", "AltUpdateObjectsContext", "",
       "StringValueContext", "u)"},
      {"UPDATE STORE s WITH ('kafka.sasl.username' = 'u', 'kafka.sasl.password' = 'p');",
       "AltUpdateObjectsContext", "PasswordContext"},
      {"UPDATE STORE s WITH ('tls.ca_cert_file' = '/a', 'tls.client.cert_file' = 'b', "
       "'tls.client.key_file' = 'c', 'snowflake.client.key_file' = 'd');",
       "AltUpdateObjectsContext", "PropPropertiesSnowflakePrivateKeyFileContext"},
      // The four region properties take a region token; the MSK one does not.
      {"UPDATE STORE s WITH ('aws.region' = 'AWS us-east-1');", "AltUpdateObjectsContext",
       "CloudProviderRegionsContext"},
      {"UPDATE STORE s WITH ('iceberg.rest.s3.region' = 'AWS us-west-2', 'snowflake.cloud.region' = "
       "'AWS us-east-2', 'databricks.cloud.region' = 'AWS us-west-1');",
       "AltUpdateObjectsContext", "PropPropertiesDatabricksCloudRegionContext"},
      {"UPDATE STORE s WITH ('aws.region' = 'us-east-1');", "AltUpdateObjectsContext", "",
       "CloudProviderRegionsContext", "'us-east-1'"},
      {"UPDATE STORE s WITH ('aws.region' = 'aws us-east-1');", "AltUpdateObjectsContext", "",
       "CloudProviderRegionsContext", "'aws us-east-1'"},
      {"UPDATE STORE s WITH ('aws.region' = 'AWS  us-east-1');", "AltUpdateObjectsContext", "",
       "CloudProviderRegionsContext", "'AWS  us-east-1'"},
      {"UPDATE STORE s WITH ('aws.region' = AWS_US_EAST_1);", "AltUpdateObjectsContext", "",
       "CloudProviderRegionsContext", "AWS_US_EAST_1"},
      // Keyword values, unquoted, in any case.
      {"UPDATE STORE s WITH ('kafka.sasl.hash_function' = Aws_Msk_Iam);", "AltUpdateObjectsContext",
       "PropKafkaSaslHashContext"},
      {"UPDATE STORE s WITH ('kafka.sasl.hash_function' = 'SHA512');", "AltUpdateObjectsContext", "",
       "PropKafkaSaslHashContext", "'SHA512'"},
      {"UPDATE STORE s WITH ('mongodb.scram.mechanism' = sha1);", "AltUpdateObjectsContext",
       "PropMongoDbScramMechanismContext"},
      {"UPDATE STORE s WITH ('mongodb.scram.mechanism' = SHA512);", "AltUpdateObjectsContext", "",
       "PropMongoDbScramMechanismContext", "SHA512"},
      {"UPDATE STORE s WITH ('mongodb.scram.mechanism' = PLAIN);", "AltUpdateObjectsContext", "",
       "PropMongoDbScramMechanismContext", "PLAIN"},
      // Unsigned integers, booleans, registry names.
      {"UPDATE STORE s WITH ('databricks.warehouse_port' = 443);", "AltUpdateObjectsContext",
       "IntegerLiteralContext"},
      {"UPDATE STORE s WITH ('databricks.warehouse_port' = '443');", "AltUpdateObjectsContext", "",
       "IntegerLiteralContext", "'443'"},
      {"UPDATE STORE s WITH ('databricks.warehouse_port' = 443.0);", "AltUpdateObjectsContext", "",
       "IntegerLiteralContext", "443.0"},
      {"UPDATE STORE s WITH ('databricks.warehouse_port' = -443);", "AltUpdateObjectsContext", "",
       "IntegerLiteralContext", "-443"},
      {"UPDATE STORE s WITH ('tls.disabled' = TRUE, 'tls.verify_server_hostname' = false);",
       "AltUpdateObjectsContext", "PropTLSVerifyHostnameContext"},
      {"UPDATE STORE s WITH ('tls.disabled' = 'true');", "AltUpdateObjectsContext", "", "BooleanValueContext",
       "'true'"},
      {"UPDATE STORE s WITH ('schema_registry.name' = NULL);", "AltUpdateObjectsContext",
       "SchemaRegistryNameContext"},
      {"UPDATE STORE s WITH ('schema_registry.name' = reg1);", "AltUpdateObjectsContext",
       "SchemaRegistryNameContext"},
      {"UPDATE STORE s WITH ('schema_registry.name' = 'reg1');", "AltUpdateObjectsContext", "",
       "SchemaRegistryNameContext", "'reg1'"},
      // Custom properties: custom, a dot, a letter, then letters, dots,
      // underscores and backslashes.
      {"UPDATE STORE s WITH ('custom.batch.size' = 'x');", "AltUpdateObjectsContext",
       "PropCustomStorePropertyContext"},
      {"UPDATE STORE s WITH ('custom.size2' = 'x');", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       "'custom.size2'"},
      {"UPDATE STORE s WITH ('custom.' = 'x');", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       "'custom.'"},
      {"UPDATE STORE s WITH ('custom._x' = 'x');", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       "'custom._x'"},
      {"UPDATE STORE s WITH ('CUSTOM.x' = 'x');", "AltUpdateObjectsContext", "", "StorePropertiesContext",
       "'CUSTOM.x'"},
  };
  // Runs the property-value rows.
  RunTable(cases);
}

// Every property token opens its own labeled alternative.
TEST(StorePropertyTest, EachPropertyHasItsLabel) {
  // A row pairs one property assignment with the labeled-alternative name it must produce.
  struct Row {
    std::string_view property;
    std::string_view label;
  };
  // One row per property token, each with a value its rule accepts. Region properties get a region
  // literal, hash and SCRAM properties get a keyword, the port gets 1, and the booleans get TRUE
  // or FALSE.
  const Row rows[] = {
      {"'uris' = 'v'", "PropStoreURIsContext"},
      {"'kafka.sasl.hash_function' = NONE", "PropKafkaSaslHashContext"},
      {"'kafka.sasl.username' = 'v'", "PropKafkaSaslUsernameContext"},
      {"'kafka.sasl.password' = 'v'", "PropKafkaSaslPasswordContext"},
      {"'kafka.msk.iam_role_arn' = 'v'", "PropKafkaMskIamRoleArnContext"},
      {"'kafka.msk.aws_region' = 'v'", "PropKafkaMskAwsRegionContext"},
      {"'tls.disabled' = FALSE", "PropTLSDisabledContext"},
      {"'tls.ca_cert_file' = 'v'", "PropTLSCACertFileContext"},
      {"'tls.client.cert_file' = 'v'", "PropTLSClientCertFileContext"},
      {"'tls.client.key_file' = 'v'", "PropTLSClientKeyFileContext"},
      {"'tls.verify_server_hostname' = TRUE", "PropTLSVerifyHostnameContext"},
      {"'tls.cipher_suites' = 'v'", "PropTLSCipherSuitesContext"},
      {"'tls.protocols' = 'v'", "PropTLSProtocolsContext"},
      {"'topic_create_prefix' = 'v'", "PropTopicCreatePrefixContext"},
      {"'schema_registry.name' = r", "PropSchemaRegistryNameContext"},
      {"'iceberg.catalog.id' = 'v'", "PropIcebergCatalogIDContext"},
      {"'iceberg.rest.client_id' = 'v'", "PropIcebergRestClientIDContext"},
      {"'iceberg.rest.client_secret' = 'v'", "PropIcebergRestClientSecretContext"},
      {"'iceberg.rest.s3.region' = 'AWS us-east-1'", "PropIcebergRestS3RegionContext"},
      {"'iceberg.rest.scope' = 'v'", "PropIcebergRestScopeContext"},
      {"'kinesis.access_key_id' = 'v'", "PropKinesisAccessKeyIDContext"},
      {"'kinesis.secret_access_key' = 'v'", "PropKinesisSecretAccessKeyContext"},
      {"'kinesis.iam_role_arn' = 'v'", "PropKinesisAssumeRoleArnContext"},
      {"'kinesis.account.id' = 'v'", "PropKinesisAccountIDContext"},
      {"'properties.file' = 'v'", "PropPropertiesFileContext"},
      {"'aws.access_key_id' = 'v'", "PropPropertiesAWSAccessKeyContext"},
      {"'aws.region' = 'AWS us-west-2'", "PropPropertiesAWSRegionContext"},
      {"'aws.secret_access_key' = 'v'", "PropPropertiesAWSSecretAccessKeyContext"},
      {"'aws.iam_role_arn' = 'v'", "PropPropertiesAWSIamRoleArnContext"},
      {"'aws.iam_external_id' = 'v'", "PropPropertiesAWSIamExternalIDContext"},
      {"'postgres.username' = 'v'", "PropPropertiesPostgresUsernameContext"},
      {"'postgres.password' = 'v'", "PropPropertiesPostgresPasswordContext"},
      {"'mongodb.username' = 'v'", "PropMongoDbUsernameContext"},
      {"'mongodb.password' = 'v'", "PropMongoDbPasswordContext"},
      {"'mongodb.scram.mechanism' = SHA256", "PropMongoDbScramMechanismContext"},
      {"'snowflake.username' = 'v'", "PropPropertiesSnowflakeUsernameContext"},
      {"'snowflake.client.key_file' = 'v'", "PropPropertiesSnowflakePrivateKeyFileContext"},
      {"'snowflake.client.key_passphrase' = 'v'", "PropPropertiesSnowflakePrivateKeyPassphraseContext"},
      {"'snowflake.account_id' = 'v'", "PropPropertiesSnowflakeAccountIDContext"},
      {"'snowflake.role_name' = 'v'", "PropPropertiesSnowflakeRoleNameContext"},
      {"'snowflake.cloud.region' = 'AWS us-east-2'", "PropPropertiesSnowflakeCloudRegionContext"},
      {"'snowflake.warehouse_name' = 'v'", "PropPropertiesSnowflakeWarehouseNameContext"},
      {"'databricks.app_token' = 'v'", "PropPropertiesDatabricksAppTokenContext"},
      {"'databricks.cloud.region' = 'AWS us-west-1'", "PropPropertiesDatabricksCloudRegionContext"},
      {"'databricks.cloud.s3.bucket' = 'v'", "PropPropertiesDatabricksCloudS3BucketContext"},
      {"'databricks.warehouse_id' = 'v'", "PropPropertiesDatabricksWarehouseIdContext"},
      {"'databricks.warehouse_port' = 1", "PropPropertiesDatabricksWarehousePortContext"},
      {"'clickhouse.username' = 'v'", "PropClickhouseUsernameContext"},
      {"'clickhouse.password' = 'v'", "PropClickhousePasswordContext"},
      {"'oracle.username' = 'v'", "PropOracleUsernameContext"},
      {"'oracle.password' = 'v'", "PropOraclePasswordContext"},
      {"'oracle.service_name' = 'v'", "PropOracleServiceNameContext"},
      {"'custom.a' = 'v'", "PropCustomStorePropertyContext"},
  };
  // Each property is parsed on its own, so a label mix-up in one cannot be hidden by the
  // properties around it.
  for (const Row& row : rows) {
    // The property goes into an update statement. That form has no type slot, so the single
    // property is the list's only entry.
    const std::string text = "UPDATE STORE s WITH (" + std::string(row.property) + ");";
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    // Requires acceptance. A rejected row would leave the list shorter or point at a recovery
    // context.
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* list = Find<RivuDarivParser::UpdateStorePropertiesContext>(*parse, "UpdateStorePropertiesContext");
    ASSERT_NE(list, nullptr);
    // Exactly one entry, so index 0 below is the property under test.
    ASSERT_EQ(list->storeProperties().size(), 1u);
    // ContextName gives the labeled subclass name, which is how a property is told apart in the
    // tree.
    EXPECT_EQ(ContextName(list->storeProperties(0)), row.label);
    // Every labeled alternative reports the same rule index, RuleStoreProperties. Code that
    // switches on the rule index sees only "a store property"; the label is what distinguishes the
    // properties.
    EXPECT_EQ(list->storeProperties(0)->getRuleIndex(), RivuDarivParser::RuleStoreProperties);
  }
}

// Checks what sits under a keyword-valued property and under a file-name property. It then
// contrasts the second with an e-mail address, whose literal is not wrapped.
TEST(StorePropertyTest, ValueContexts) {
  auto parse = ParseStatement(
      "UPDATE STORE s WITH ('kafka.sasl.hash_function' = sha512, 'tls.ca_cert_file' = 'ca.pem');");
  ASSERT_TRUE(parse->accepted()) << Describe(*parse);
  // The lowercase sha512 in the statement still resolves to this labeled context, so keyword
  // values are matched regardless of case.
  auto* hash = Find<RivuDarivParser::PropKafkaSaslHashContext>(*parse, "PropKafkaSaslHashContext");
  ASSERT_NE(hash, nullptr);
  // Only the token that was written has a non-null accessor. The other four keyword accessors all
  // return nullptr.
  EXPECT_NE(hash->SHA512(), nullptr);
  EXPECT_EQ(hash->SHA256(), nullptr);
  EXPECT_EQ(hash->NONE(), nullptr);
  EXPECT_EQ(hash->PLAIN(), nullptr);
  EXPECT_EQ(hash->AWS_MSK_IAM(), nullptr);
  // File names hold a string value; an e-mail address holds the literal itself.
  auto* ca = FindContext(parse->tree, "CaCertFileContext");
  ASSERT_NE(ca, nullptr);
  ASSERT_EQ(ca->children.size(), 1u);
  // The CA certificate file has a single child, a StringValueContext, so the literal sits one rule
  // level further down.
  EXPECT_EQ(ContextName(ca->children[0]), "StringValueContext");

  // DROP USER takes a quoted address, which provides an EmailAddressContext to compare with.
  auto user = ParseStatement("DROP USER 'a@b.c';");
  ASSERT_TRUE(user->accepted()) << Describe(*user);
  auto* email = Find<RivuDarivParser::EmailAddressContext>(*user, "EmailAddressContext");
  ASSERT_NE(email, nullptr);
  ASSERT_EQ(email->children.size(), 1u);
  // The only child is the very node that STRING_VALUE() returns. The address holds the raw token
  // with no StringValueContext between them.
  EXPECT_EQ(email->children[0], email->STRING_VALUE());
}

// The e-mail rule takes any single-quoted literal, including an empty one or one without an @, but
// rejects a bare name such as bob.
TEST(EmailAddressTest, AnyStringLiteral) {
  // Accepted rows cover DROP, DESCRIBE and GRANT. The two bob rows fail in EmailAddressContext at
  // "bob", whether the address follows DROP USER or GRANT ROLE ... TO USER.
  const Case cases[] = {
      {"DROP USER '';", "DropObjectContext", "EmailAddressContext"},
      {"DESCRIBE USER 'not an address';", "DescribeCommandContext", "EmailAddressContext"},
      {"GRANT ROLE a TO USER 'x@y.z';", "GrantStmtContext", "EmailAddressContext"},
      {"DROP USER bob;", "DropObjectContext", "", "EmailAddressContext", "bob"},
      {"GRANT ROLE a TO USER bob;", "GrantStmtContext", "", "EmailAddressContext", "bob"},
  };
  // Runs the e-mail rows.
  RunTable(cases);
}

// Grants of ownership on each object kind, plus role grants and revokes. The rows include the
// cases where TO, ROLE and to are read as names.
TEST(OwnershipAndRoleGrantTest, Statements) {
  // The ownership target may be left out entirely, as in GRANT OWNERSHIP ON TO r. The receiving
  // role takes no ROLE keyword, so TO ROLE r fails at "r;". Role grants need ';' for an empty
  // target: a missing ';' fails at kEnd, and a bare b fails at "b;". REVOKE with TO fails at "TO".
  // Where the granted role list is empty or ends in a comma, TO is taken into that list, and the
  // statement fails at "ROLE b".
  const Case cases[] = {
      {"GRANT OWNERSHIP ON TO r;", "GrantStmtContext", "GrantOwnershipContext"},
      {"GRANT OWNERSHIP ON DATABASE d TO r;", "GrantStmtContext", "DatabaseNameContext"},
      {"GRANT OWNERSHIP ON SCHEMA d.s TO r;", "GrantStmtContext", "QualifiedSchemaNameContext"},
      {"GRANT OWNERSHIP ON RELATION d.s.t TO r;", "GrantStmtContext", "QualifiedRelationNameContext"},
      {"GRANT OWNERSHIP ON STORE s TO r;", "GrantStmtContext", "StoreNameContext"},
      {"GRANT OWNERSHIP ON SCHEMA_REGISTRY NULL TO r;", "GrantStmtContext", "SchemaRegistryNameContext"},
      {"GRANT OWNERSHIP ON QUERY q:3 TO r;", "GrantStmtContext", "QueryIdentifierContext"},
      {"GRANT OWNERSHIP ON DESCRIPTOR_SOURCE ds TO r;", "GrantStmtContext", "DescriptorSourceNameContext"},
      {"GRANT OWNERSHIP ON FUNCTION_SOURCE fs TO r;", "GrantStmtContext", "FunctionSourceNameContext"},
      {"GRANT OWNERSHIP ON FUNCTION f(INTEGER) STRING TO r;", "GrantStmtContext", "DataTypeContext"},
      {"GRANT OWNERSHIP ON FUNCTION f(INTEGER) TO r;", "GrantStmtContext", "FunctionSpecContext"},
      {"GRANT OWNERSHIP ON ROLE a TO b;", "GrantStmtContext", "SourceRoleContext"},
      {"GRANT OWNERSHIP ON CONNECTOR c TO r;", "GrantStmtContext", "ConnectorNameContext"},
      {"GRANT OWNERSHIP ON COMPUTE_POOL p TO r;", "GrantStmtContext", "ComputePoolNameContext"},
      {"GRANT OWNERSHIP ON ROLE to TO role;", "GrantStmtContext", "DestRoleContext"},
      {"GRANT OWNERSHIP ON REGION x TO r;", "GrantStmtContext", "", "GrantOwnershipContext", "REGION"},
      {"GRANT OWNERSHIP ON DATABASE d r;", "GrantStmtContext", "", "GrantOwnershipContext", "r;"},
      // The receiving role has no ROLE keyword: ROLE is its name.
      {"GRANT OWNERSHIP ON DATABASE d TO ROLE r;", "GrantStmtContext", "", "SingleCommandContext", "r;"},
      {"GRANT ROLE a, b TO ROLE c, d;", "GrantStmtContext", "DestRoleListContext"},
      {"GRANT ROLE a TO;", "GrantStmtContext", "GrantRoleStmtContext"},
      {"REVOKE ROLE a FROM;", "RevokeStmtContext", "RevokeRoleStmtContext"},
      {"REVOKE ROLE a FROM ROLE b;", "RevokeStmtContext", "DestRoleListContext"},
      {"REVOKE ROLE a FROM USER 'a@b.c';", "RevokeStmtContext", "EmailAddressContext"},
      // Only ';' selects the empty target.
      {"GRANT ROLE a TO", "GrantStmtContext", "", "GrantRoleStmtContext", kEnd},
      {"GRANT ROLE a TO b;", "GrantStmtContext", "", "GrantRoleStmtContext", "b;"},
      {"REVOKE ROLE a TO ROLE b;", "RevokeStmtContext", "", "RevokeRoleStmtContext", "TO"},
      // Role grants take no grant option.
      {"GRANT ROLE a TO ROLE b WITH GRANT OPTION;", "GrantStmtContext", "", "SingleCommandContext", "WITH"},
      // TO is a name too: the granted role list swallows it.
      {"GRANT ROLE TO ROLE b;", "GrantStmtContext", "", "GrantRoleStmtContext", "ROLE b"},
      {"GRANT ROLE a, TO ROLE b;", "GrantStmtContext", "", "GrantRoleStmtContext", "ROLE b"},
  };
  // Runs the ownership and role-grant rows.
  RunTable(cases);
}

// Checks which direct children the ownership and role-grant contexts expose when optional parts
// are missing or when names look like keywords.
TEST(OwnershipAndRoleGrantTest, Accessors) {
  auto empty = ParseStatement("GRANT OWNERSHIP ON TO r;");
  auto* own = Find<RivuDarivParser::GrantOwnershipContext>(*empty, "GrantOwnershipContext");
  ASSERT_NE(own, nullptr);
  // With no object kind written, the context still holds OWNERSHIP, ON and TO.
  EXPECT_NE(own->OWNERSHIP(), nullptr);
  EXPECT_NE(own->ON(), nullptr);
  EXPECT_NE(own->TO(), nullptr);
  EXPECT_EQ(own->destRole()->getText(), "r");
  // Every object-kind accessor is null here, whether it is a token like DATABASE or ROLE or a
  // subrule like sourceRole or dataType. The ownership alternative is taken without naming any
  // object.
  EXPECT_EQ(own->DATABASE(), nullptr);
  EXPECT_EQ(own->ROLE(), nullptr);
  EXPECT_EQ(own->sourceRole(), nullptr);
  EXPECT_EQ(own->dataType(), nullptr);

  // Direct children only: the word to inside the source role is not TO.
  auto roles = ParseStatement("GRANT OWNERSHIP ON ROLE to TO role;");
  // Accepted even though the source role is spelled to and the receiving role is spelled role.
  ASSERT_TRUE(roles->accepted()) << Describe(*roles);
  own = Find<RivuDarivParser::GrantOwnershipContext>(*roles, "GrantOwnershipContext");
  ASSERT_NE(own, nullptr);
  // The lowercase to belongs to the source role's subtree, not to the ownership context itself.
  EXPECT_EQ(own->sourceRole()->getText(), "to");
  EXPECT_EQ(own->destRole()->getText(), "role");
  // TO() still finds exactly one direct child token, the uppercase keyword.
  ASSERT_NE(own->TO(), nullptr);
  // Character offsets in "GRANT OWNERSHIP ON ROLE to TO role;" put the name to at 24 and the
  // keyword TO at 27. The keyword's start index must therefore be 27, which proves the accessor
  // did not pick the name.
  EXPECT_EQ(own->TO()->getSymbol()->getStartIndex(), At("GRANT OWNERSHIP ON ROLE to TO role;", "TO role"));

  constexpr std::string_view kGrant = "GRANT ROLE a, b TO ROLE c, d;";
  // Lists on both sides, each introduced by the ROLE keyword.
  auto grant = ParseStatement(kGrant);
  ASSERT_TRUE(grant->accepted()) << Describe(*grant);
  auto* stmt = Find<RivuDarivParser::GrantRoleStmtContext>(*grant, "GrantRoleStmtContext");
  ASSERT_NE(stmt, nullptr);
  // Two ROLE tokens are direct children, one before each list. The names a, b, c and d sit in the
  // nested lists.
  ASSERT_EQ(stmt->ROLE().size(), 2u);
  // The ROLE before a starts at offset 6 and the ROLE before c at offset 19. Indices 0 and 1
  // therefore follow source order.
  EXPECT_EQ(stmt->ROLE(0)->getSymbol()->getStartIndex(), At(kGrant, "ROLE a"));
  EXPECT_EQ(stmt->ROLE(1)->getSymbol()->getStartIndex(), At(kGrant, "ROLE c"));
  std::vector<std::string> granted, receiving;
  // Granted names come from sourceRoleList and receiving names from destRoleList, each through its
  // inner roleList.
  for (auto* r : stmt->sourceRoleList()->roleList()->roleName()) granted.push_back(r->getText());
  for (auto* r : stmt->destRoleList()->roleList()->roleName()) receiving.push_back(r->getText());
  EXPECT_EQ(granted, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(receiving, (std::vector<std::string>{"c", "d"}));
  // The receiving side is a role list, so the user branch is empty.
  EXPECT_EQ(stmt->USER(), nullptr);

  // A single role granted to a user address instead of to a role list.
  auto to_user = ParseStatement("GRANT ROLE a TO USER 'x@y.z';");
  stmt = Find<RivuDarivParser::GrantRoleStmtContext>(*to_user, "GrantRoleStmtContext");
  ASSERT_NE(stmt, nullptr);
  // Only the ROLE before a remains. The receiving side takes USER and no ROLE keyword.
  EXPECT_EQ(stmt->ROLE().size(), 1u);
  EXPECT_NE(stmt->USER(), nullptr);
  EXPECT_EQ(stmt->emailAddress()->getText(), "'x@y.z'");
  // The two receiving branches are exclusive. With a user chosen, destRoleList is null.
  EXPECT_EQ(stmt->destRoleList(), nullptr);
}

// Each object kind maps to its own labeled privilege-grant alternative. The rows also pin which
// kinds take privilege lists and how ROLE after TO is resolved.
TEST(PrivilegeGrantTest, Alternatives) {
  // A repeated or wrong privilege on a store fails in GrantPrivsStmtContext at "STORE", because
  // only organisations, databases, schemas and relations take lists. After TO, a lone ROLE, ROLE
  // followed by a comma, or ROLE ROLE all parse as names or as keyword plus name. ROLE r1 r2 fails
  // at "r2", and a bare TO; fails at ";". GRANT USAGE ON FUNCTION with nothing after it still
  // yields FunctionSpecContext before failing in IdentifierContext at kEnd.
  const Case cases[] = {
      {"GRANT USAGE, CREATE ON SCHEMA db1.s1 TO ROLE r1, r2 WITH GRANT OPTION;", "GrantStmtContext",
       "GrantSchemaPrivsStmtContext"},
      {"GRANT USAGE ON DATABASE db1 TO r1;", "GrantStmtContext", "GrantDatabasePrivsStmtContext"},
      {"GRANT USAGE ON SCHEMA db1.s1 TO r1;", "GrantStmtContext", "GrantSchemaPrivsStmtContext"},
      {"GRANT ALL PRIVILEGES, SELECT ON RELATION db1.s1.t1 TO r1;", "GrantStmtContext",
       "GrantRelationPrivsStmtContext"},
      {"GRANT INSERT ON RELATION t TO r;", "GrantStmtContext", "GrantRelationPrivsStmtContext"},
      {"GRANT ALL PRIVILEGES ON ORGANIZATION TO r1;", "GrantStmtContext",
       "GrantOrganizationPrivsStmtContext"},
      {"GRANT USAGE ON STORE s1 TO r;", "GrantStmtContext", "GrantStorePrivsStmtContext"},
      {"GRANT USAGE ON SCHEMA_REGISTRY sr TO r;", "GrantStmtContext", "GrantSchemaRegistryPrivsStmtContext"},
      {"GRANT USAGE ON DESCRIPTOR_SOURCE ds TO r;", "GrantStmtContext",
       "GrantDescriptorSourcePrivsStmtContext"},
      {"GRANT ALL ON QUERY 123e4567-e89b-12d3-a456-426614174000 TO r;", "GrantStmtContext",
       "GrantQueryPrivsStmtContext"},
      {"GRANT USAGE ON FUNCTION_SOURCE fs TO r;", "GrantStmtContext", "GrantFunctionSourcePrivsStmtContext"},
      {"GRANT USAGE ON FUNCTION f1() STRING TO r1;", "GrantStmtContext", "GrantFunctionPrivsStmtContext"},
      {"GRANT USAGE ON ROLE r1 TO ROLE r2;", "GrantStmtContext", "GrantRolePrivsStmtContext"},
      {"GRANT USAGE ON REGION reg TO r;", "GrantStmtContext", "GrantRegionPrivsStmtContext"},
      {"GRANT USAGE ON COMPUTE_POOL p TO r WITH GRANT OPTION;", "GrantStmtContext",
       "GrantComputePoolPrivsStmtContext"},
      // Lists exist only for organisations, databases, schemas and relations.
      {"GRANT USAGE, USAGE ON STORE s1 TO r1;", "GrantStmtContext", "", "GrantPrivsStmtContext", "STORE"},
      {"GRANT CREATE ON STORE s1 TO r1;", "GrantStmtContext", "", "GrantPrivsStmtContext", "STORE"},
      {"GRANT USAGE ON ORGANIZATION TO r1;", "GrantStmtContext", "", "GrantPrivsStmtContext", "ORGANIZATION"},
      {"GRANT ALL PRIVILEGES ON", "GrantStmtContext", "", "GrantPrivsStmtContext", kEnd},
      // The prediction settles on FUNCTION; the signature then fails.
      {"GRANT USAGE ON FUNCTION", "GrantStmtContext", "FunctionSpecContext", "IdentifierContext", kEnd},
      // ROLE after TO is the keyword only when a role name follows.
      {"GRANT USAGE ON STORE s1 TO ROLE;", "GrantStmtContext", "GrantStorePrivsStmtContext"},
      {"GRANT USAGE ON STORE s1 TO ROLE, r2;", "GrantStmtContext", "GrantStorePrivsStmtContext"},
      {"GRANT USAGE ON STORE s1 TO ROLE WITH GRANT OPTION;", "GrantStmtContext", "GrantOptionStmtContext"},
      {"GRANT USAGE ON STORE s1 TO ROLE ROLE;", "GrantStmtContext", "GrantStorePrivsStmtContext"},
      {"GRANT USAGE ON STORE s1 TO ROLE", "GrantStmtContext", "GrantStorePrivsStmtContext",
       "SingleCommandContext", kEnd},
      {"GRANT USAGE ON STORE s1 TO ROLE r1 r2;", "GrantStmtContext", "", "SingleCommandContext", "r2"},
      {"GRANT USAGE ON STORE s1 TO;", "GrantStmtContext", "", "GrantStorePrivsStmtContext", ";"},
  };
  // Runs the privilege-grant rows.
  RunTable(cases);
}

// Checks the children of the labeled privilege contexts: privilege lists, the optional ROLE
// keyword, the grant option and the function return type.
TEST(PrivilegeGrantTest, Accessors) {
  auto schema = ParseStatement("GRANT USAGE, CREATE ON SCHEMA db1.s1 TO ROLE r1, r2 WITH GRANT OPTION;");
  auto* s = Find<RivuDarivParser::GrantSchemaPrivsStmtContext>(*schema, "GrantSchemaPrivsStmtContext");
  ASSERT_NE(s, nullptr);
  // The labeled schema alternative reports the rule index of the shared grant-privileges rule, not
  // a rule of its own.
  EXPECT_EQ(s->getRuleIndex(), RivuDarivParser::RuleGrantPrivsStmt);
  // USAGE and CREATE give two databaseSchemaPrivs entries, in the order written.
  ASSERT_EQ(s->databaseSchemaPrivs().size(), 2u);
  EXPECT_NE(s->databaseSchemaPrivs(0)->USAGE(), nullptr);
  EXPECT_NE(s->databaseSchemaPrivs(1)->CREATE(), nullptr);
  EXPECT_NE(s->ROLE(), nullptr);
  EXPECT_EQ(s->roleList()->roleName().size(), 2u);
  // WITH GRANT OPTION gives a grantOptionStmt child.
  EXPECT_NE(s->grantOptionStmt(), nullptr);

  // A lone ROLE after TO is the role's name.
  auto named_role = ParseStatement("GRANT USAGE ON STORE s1 TO ROLE;");
  // Here ROLE is the only word after TO, so it is read as the role's name.
  auto* store = Find<RivuDarivParser::GrantStorePrivsStmtContext>(*named_role, "GrantStorePrivsStmtContext");
  ASSERT_NE(store, nullptr);
  // With ROLE read as a name, no ROLE keyword child exists.
  EXPECT_EQ(store->ROLE(), nullptr);
  EXPECT_EQ(store->roleList()->getText(), "ROLE");
  // Nothing follows the role name before ';', so the grant option is absent.
  EXPECT_EQ(store->grantOptionStmt(), nullptr);

  auto keyword_and_name = ParseStatement("GRANT USAGE ON STORE s1 TO ROLE ROLE;");
  store = Find<RivuDarivParser::GrantStorePrivsStmtContext>(*keyword_and_name, "GrantStorePrivsStmtContext");
  ASSERT_NE(store, nullptr);
  // With ROLE ROLE, the first is the keyword and the second is the only name in the list.
  EXPECT_NE(store->ROLE(), nullptr);
  EXPECT_EQ(store->roleList()->getText(), "ROLE");

  constexpr std::string_view kGrantRole = "GRANT USAGE ON ROLE r1 TO ROLE r2;";
  auto role = ParseStatement(kGrantRole);
  auto* r = Find<RivuDarivParser::GrantRolePrivsStmtContext>(*role, "GrantRolePrivsStmtContext");
  ASSERT_NE(r, nullptr);
  // One ROLE before the source role and one before the receiving list.
  ASSERT_EQ(r->ROLE().size(), 2u);
  // In "GRANT USAGE ON ROLE r1 TO ROLE r2;" these tokens start at offsets 15 and 26.
  EXPECT_EQ(r->ROLE(0)->getSymbol()->getStartIndex(), At(kGrantRole, "ROLE r1"));
  EXPECT_EQ(r->ROLE(1)->getSymbol()->getStartIndex(), At(kGrantRole, "ROLE r2"));
  // The granted-on role is a single roleName. The receiving side is a roleList, even with one name
  // in it.
  EXPECT_EQ(r->roleName()->getText(), "r1");
  EXPECT_EQ(r->roleList()->getText(), "r2");

  auto bare = ParseStatement("GRANT USAGE ON FUNCTION f1() TO r1;");
  auto* f = Find<RivuDarivParser::GrantFunctionPrivsStmtContext>(*bare, "GrantFunctionPrivsStmtContext");
  ASSERT_NE(f, nullptr);
  // The return type after the parameter list is optional. Without it, dataType is null.
  EXPECT_EQ(f->dataType(), nullptr);
  auto typed = ParseStatement("GRANT USAGE ON FUNCTION f1() STRING TO r1;");
  f = Find<RivuDarivParser::GrantFunctionPrivsStmtContext>(*typed, "GrantFunctionPrivsStmtContext");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->dataType(), nullptr);
  // STRING after f1() becomes the dataType child.
  EXPECT_EQ(f->dataType()->getText(), "STRING");
}

// The revoke counterparts of the grant alternatives. Compute pools differ: they take TO ROLE and
// an optional grant option, where every other kind takes FROM and ends at its role list.
TEST(PrivilegeRevokeTest, Alternatives) {
  // Compute pool with FROM fails in RevokeComputePoolPrivsStmtContext at "FROM". WITH GRANT OPTION
  // after a store's role list fails at "WITH", and TO in place of FROM fails at "TO r1". SELECT on
  // a store is reported in RevokeRelationPrivsStmtContext at "STORE", so the relation alternative
  // was predicted first. Lowercase create_query is accepted beside MANAGE_GRANTS.
  const Case cases[] = {
      {"REVOKE USAGE, CREATE ON DATABASE db1 FROM ROLE r1, r2;", "RevokeStmtContext",
       "RevokeDatabasePrivsStmtContext"},
      {"REVOKE CREATE ON SCHEMA d.s FROM r;", "RevokeStmtContext", "RevokeSchemaPrivsStmtContext"},
      {"REVOKE ALL PRIVILEGES ON ORGANIZATION FROM r1;", "RevokeStmtContext",
       "RevokeOrganizationPrivsStmtContext"},
      {"REVOKE MANAGE_GRANTS, create_query ON ORGANIZATION FROM r;", "RevokeStmtContext",
       "RevokeOrganizationPrivsStmtContext"},
      {"REVOKE USAGE ON STORE s1 FROM ROLE;", "RevokeStmtContext", "RevokeStorePrivsStmtContext"},
      {"REVOKE USAGE ON STORE s1 FROM ROLE ROLE;", "RevokeStmtContext", "RevokeStorePrivsStmtContext"},
      {"REVOKE USAGE ON SCHEMA_REGISTRY sr1 FROM r1 WITH GRANT OPTION;", "RevokeStmtContext",
       "RevokeSchemaRegistryPrivsStmtContext"},
      {"REVOKE USAGE ON DESCRIPTOR_SOURCE ds FROM r;", "RevokeStmtContext",
       "RevokeDescriptorSourcePrivsStmtContext"},
      {"REVOKE ALL ON QUERY q FROM r;", "RevokeStmtContext", "RevokeQueryPrivsStmtContext"},
      {"REVOKE SELECT, INSERT ON RELATION t FROM r;", "RevokeStmtContext", "RevokeRelationPrivsStmtContext"},
      {"REVOKE USAGE ON FUNCTION_SOURCE fs FROM r;", "RevokeStmtContext",
       "RevokeFunctionSourcePrivsStmtContext"},
      {"REVOKE USAGE ON FUNCTION f1() STRING FROM r1;", "RevokeStmtContext",
       "RevokeFunctionPrivsStmtContext"},
      {"REVOKE USAGE ON ROLE r1 FROM ROLE r2;", "RevokeStmtContext", "RevokeRolePrivsStmtContext"},
      {"REVOKE USAGE ON REGION reg1 FROM r1 WITH GRANT OPTION;", "RevokeStmtContext",
       "RevokeRegionPrivsStmtContext"},
      // Compute pools are revoked TO a role, with an optional grant option.
      {"REVOKE USAGE ON COMPUTE_POOL p1 TO ROLE r1 WITH GRANT OPTION;", "RevokeStmtContext",
       "RevokeComputePoolPrivsStmtContext"},
      {"REVOKE USAGE ON COMPUTE_POOL p1 FROM r1;", "RevokeStmtContext", "",
       "RevokeComputePoolPrivsStmtContext", "FROM"},
      // The other ten end with the role list.
      {"REVOKE USAGE ON STORE s1 FROM r1 WITH GRANT OPTION;", "RevokeStmtContext", "", "SingleCommandContext",
       "WITH"},
      {"REVOKE USAGE ON STORE s1 TO r1;", "RevokeStmtContext", "", "RevokeStorePrivsStmtContext", "TO r1"},
      {"REVOKE USAGE ON FUNCTION f1() TO r1;", "RevokeStmtContext", "", "RevokeFunctionPrivsStmtContext",
       "TO r1"},
      {"REVOKE USAGE ON ORGANIZATION FROM r1;", "RevokeStmtContext", "", "RevokePrivsStmtContext",
       "ORGANIZATION"},
      {"REVOKE USAGE, USAGE ON STORE s1 FROM r1;", "RevokeStmtContext", "", "RevokePrivsStmtContext",
       "STORE"},
      {"REVOKE SELECT ON STORE s1 FROM r1;", "RevokeStmtContext", "", "RevokeRelationPrivsStmtContext",
       "STORE"},
      {"REVOKE USAGE ON FUNCTION", "RevokeStmtContext", "FunctionSpecContext", "IdentifierContext", kEnd},
      {"REVOKE ALL ON", "RevokeStmtContext", "", "RevokePrivsStmtContext", kEnd},
  };
  // Runs the privilege-revoke rows.
  RunTable(cases);
}

TEST(PrivilegeRevokeTest, Accessors) {
  // The only revoke form written with TO and the grant option, so each of those children is
  // checked.
  auto pool = ParseStatement("REVOKE USAGE ON COMPUTE_POOL p1 TO ROLE r1 WITH GRANT OPTION;");
  auto* p =
      Find<RivuDarivParser::RevokeComputePoolPrivsStmtContext>(*pool, "RevokeComputePoolPrivsStmtContext");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->TO(), nullptr);
  EXPECT_NE(p->ROLE(), nullptr);
  EXPECT_NE(p->grantOptionStmt(), nullptr);

  // The wrong word before the role list: the list is never attempted.
  auto wrong = ParseStatement("REVOKE USAGE ON COMPUTE_POOL p1 FROM r1;");
  // The compute-pool context exists even though the statement fails at FROM.
  p = Find<RivuDarivParser::RevokeComputePoolPrivsStmtContext>(*wrong, "RevokeComputePoolPrivsStmtContext");
  ASSERT_NE(p, nullptr);
  // The error comes at FROM, before roleList is reached, so that child is never created.
  EXPECT_EQ(p->roleList(), nullptr);

  constexpr std::string_view kRevokeRole = "REVOKE USAGE ON ROLE r1 FROM ROLE r2;";
  auto role = ParseStatement(kRevokeRole);
  auto* r = Find<RivuDarivParser::RevokeRolePrivsStmtContext>(*role, "RevokeRolePrivsStmtContext");
  ASSERT_NE(r, nullptr);
  // In "REVOKE USAGE ON ROLE r1 FROM ROLE r2;" the ROLE tokens start at offsets 16 and 29.
  ASSERT_EQ(r->ROLE().size(), 2u);
  EXPECT_EQ(r->ROLE(0)->getSymbol()->getStartIndex(), At(kRevokeRole, "ROLE r1"));
  EXPECT_EQ(r->ROLE(1)->getSymbol()->getStartIndex(), At(kRevokeRole, "ROLE r2"));
  // As in the grant form, the source is one roleName and the receiver is a roleList.
  EXPECT_EQ(r->roleName()->getText(), "r1");
  EXPECT_EQ(r->roleList()->getText(), "r2");

  auto named_role = ParseStatement("REVOKE USAGE ON STORE s1 FROM ROLE;");
  auto* s = Find<RivuDarivParser::RevokeStorePrivsStmtContext>(*named_role, "RevokeStorePrivsStmtContext");
  ASSERT_NE(s, nullptr);
  // A lone ROLE after FROM is a name, as it is after TO in grants.
  EXPECT_EQ(s->ROLE(), nullptr);
  EXPECT_EQ(s->roleList()->getText(), "ROLE");
}

// Privilege words: case-insensitive keywords, ALL with or without PRIVILEGES, the eleven
// organisation privileges, and words that are rejected.
TEST(PrivilegeKindTest, Words) {
  // CREATE DATABASE written as two words fails at "DATABASE". Longer or unknown words such as
  // create_databases, usages and CREATE_ROLE fail at GrantStmtContext itself, since no alternative
  // can start there. PRIVILEGES after USAGE, or a second PRIVILEGES, is rejected. USAGE in an
  // organisation list fails in OrgPrivsContext. A stray x is reported as "x CREATE_STORE" while
  // the list continues.
  const Case cases[] = {
      {"GRANT ALL ON ORGANIZATION TO r;", "GrantStmtContext", "OrgPrivsContext"},
      {"grant all privileges on organization to r;", "GrantStmtContext", "OrgPrivsContext"},
      {"GRANT Manage_Grants, create_compute_pool ON ORGANIZATION TO r;", "GrantStmtContext",
       "OrgPrivsContext"},
      {"GRANT CREATE_DATABASE, CREATE_STORE, CREATE_SCHEMA_REGISTRY, CREATE_DESCRIPTOR_SOURCE, "
       "CREATE_FUNCTION_SOURCE, CREATE_FUNCTION, CREATE_COMPUTE_POOL, CREATE_CONNECTOR, CREATE_QUERY, "
       "MANAGE_MEMBERS, MANAGE_GRANTS ON ORGANIZATION TO r;",
       "GrantStmtContext", "GrantOrganizationPrivsStmtContext"},
      {"GRANT USAGE, USAGE ON DATABASE d TO r;", "GrantStmtContext", "GrantDatabasePrivsStmtContext"},
      {"GRANT ALL, CREATE ON SCHEMA d.s TO r;", "GrantStmtContext", "GrantSchemaPrivsStmtContext"},
      // Two words are no organisation privilege, nor is a longer word.
      {"GRANT CREATE DATABASE ON ORGANIZATION TO r;", "GrantStmtContext", "", "GrantPrivsStmtContext",
       "DATABASE"},
      {"GRANT create_databases ON ORGANIZATION TO r;", "GrantStmtContext", "", "GrantStmtContext",
       "create_databases"},
      {"GRANT usages ON STORE s TO r;", "GrantStmtContext", "", "GrantStmtContext", "usages"},
      {"GRANT CREATE_ROLE ON ORGANIZATION TO r;", "GrantStmtContext", "", "GrantStmtContext", "CREATE_ROLE"},
      // PRIVILEGES follows ALL alone.
      {"GRANT USAGE PRIVILEGES ON STORE s TO r;", "GrantStmtContext", "", "GrantPrivsStmtContext",
       "PRIVILEGES"},
      {"GRANT ALL PRIVILEGES PRIVILEGES ON STORE s TO r;", "GrantStmtContext", "", "GrantPrivsStmtContext",
       "PRIVILEGES ON"},
      // SELECT and INSERT are for relations only, USAGE is none of theirs.
      {"GRANT SELECT ON STORE s TO r;", "GrantStmtContext", "", "GrantRelationPrivsStmtContext", "STORE"},
      {"GRANT USAGE ON RELATION d.s.t TO r;", "GrantStmtContext", "", "GrantPrivsStmtContext", "RELATION"},
      {"GRANT CREATE_DATABASE, USAGE ON ORGANIZATION TO r;", "GrantStmtContext", "", "OrgPrivsContext",
       "USAGE"},
      {"GRANT CREATE_DATABASE, x CREATE_STORE ON ORGANIZATION TO r;", "GrantStmtContext", "",
       "OrgPrivsContext", "x CREATE_STORE"},
  };
  // Runs the privilege-word rows.
  RunTable(cases);
}

TEST(PrivilegeKindTest, AllWithAndWithoutPrivileges) {
  auto short_form = ParseStatement("GRANT ALL ON ORGANIZATION TO r;");
  auto* org = Find<RivuDarivParser::OrgPrivsContext>(*short_form, "OrgPrivsContext");
  ASSERT_NE(org, nullptr);
  // ALL is present without PRIVILEGES, and the accessor for the missing word is null.
  EXPECT_NE(org->ALL(), nullptr);
  EXPECT_EQ(org->PRIVILEGES(), nullptr);

  auto long_form = ParseStatement("GRANT ALL PRIVILEGES ON ORGANIZATION TO r;");
  org = Find<RivuDarivParser::OrgPrivsContext>(*long_form, "OrgPrivsContext");
  ASSERT_NE(org, nullptr);
  EXPECT_NE(org->ALL(), nullptr);
  // In the long form, both words are direct children of the same OrgPrivsContext.
  EXPECT_NE(org->PRIVILEGES(), nullptr);

  // A stray word is dropped and the next privilege stands without an error
  // of its own.
  auto stray = ParseStatement("GRANT CREATE_DATABASE, x CREATE_STORE ON ORGANIZATION TO r;");
  // The statement context is found even though an error was reported, because recovery kept the
  // list.
  auto* stmt =
      Find<RivuDarivParser::GrantOrganizationPrivsStmtContext>(*stray, "GrantOrganizationPrivsStmtContext");
  ASSERT_NE(stmt, nullptr);
  // The stray x is not counted, so two privileges remain: CREATE_DATABASE and CREATE_STORE.
  ASSERT_EQ(stmt->orgPrivs().size(), 2u);
  // The second entry is the privilege written after the stray word.
  EXPECT_NE(stmt->orgPrivs(1)->CREATE_STORE(), nullptr);
  // The exception field of the second entry is null. The recovery that dropped x did not mark the
  // privilege that followed it.
  EXPECT_EQ(stmt->orgPrivs(1)->exception, nullptr);
}

// The completion engine walks up from the last context entered and looks
// for these types; labeled contexts must be on that path although no enter
// event announces them.
TEST(CompletionContextTest, TypesOnThePathFromTheLastContextEntered) {
  // Each row is unfinished input paired with a context type that must lie on the path upward from
  // the last context entered. The function rows stop inside the parameter list, and the store row
  // stops inside a property key.
  const testing::PathCase rows[] = {
      {"CREATE STORE s", "CreateStoreContext"},
      {"CREATE STORE s WITH ('type' = KAFKA, 'sink", "CreateStoreContext"},
      {"GRANT USAGE ON FUNCTION f(", "GrantFunctionPrivsStmtContext"},
      {"REVOKE USAGE ON FUNCTION f(", "RevokeFunctionPrivsStmtContext"},
      {"GRANT USAGE ON STORE s TO ROLE r", "GrantStorePrivsStmtContext"},
  };
  // Runs every completion row through the path helper.
  testing::RunPathTable(rows);
}

}  // namespace
}  // namespace cvql::parser
