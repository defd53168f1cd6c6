// Statements of the list, copy, describe, use and permission-check families,
// and the name, property, data-type and literal rules they all share.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "atn/PrecedencePredicateTransition.h"
#include "client/lib/parser/RivuDarivBaseListener.h"
#include "client/lib/parser/grammar_test_support.h"

namespace cvql::parser {
namespace {

using testing::ContextName;
using testing::Describe;
using testing::FindContext;
using testing::ParseStatement;

// '^' marks where the first syntax error is reported; it is no token of the
// language and is dropped before parsing. No marker: the statement parses.
struct Statement {
  // Statement text with at most one '^'. Only the first '^' is looked for, and it is erased before
  // parsing. Its index then equals the offset, in the cleaned text, of the character it stood
  // before. For "LIST ^API TOKENS;" the cleaned text is "LIST API TOKENS;" and the expected error
  // offset is 5, the start of "API".
  std::string text;
  // Compared exactly with parse->command() on every case, including rejected ones, so even a
  // failing statement must still reach the expected command alternative.
  std::string command;  // the command's labeled context
  // Checked only when the text has a marker. It then names the context that the first reported
  // error belongs to. Accepted cases leave it "" so that present and absent can follow it
  // positionally.
  std::string error_context = "";
  // Space-separated context names that must occur in the tree, and that
  // must not.
  std::string present = "";
  // Both lists are split by Words; the default "" yields no names, so nothing is checked.
  std::string absent = "";
};

// Splits on any run of whitespace through stream extraction, so leading, trailing or repeated
// spaces never produce empty words, and an empty or all-blank string yields an empty vector.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A compact form of a subtree: a context as its name less "Context" with its
// children in parentheses, a token as its text ("!" before the text of a
// token that error recovery skipped or made up).
std::string Shape(const antlr4::tree::ParseTree* node) {
  // A missing subtree prints as "-", so a shape comparison on an absent context fails with a
  // readable value instead of dereferencing null.
  if (node == nullptr) return "-";
  // Rule contexts and terminals are told apart by a dynamic cast. Anything that is not a
  // ParserRuleContext is printed as its token text.
  const auto* ctx = dynamic_cast<const antlr4::ParserRuleContext*>(node);
  if (ctx == nullptr) {
    // getText is a non-const member on the runtime's ParseTree, so the const pointer is cast
    // before calling it.
    const std::string text = const_cast<antlr4::tree::ParseTree*>(node)->getText();
    // Error-recovery tokens are marked with '!'. The PropertyValues table relies on this, as in
    // "PropertyValue(!NULL)".
    return dynamic_cast<const antlr4::tree::ErrorNode*>(node) ? "!" + text : text;
  }
  // The resize assumes every context name ends in "Context". "DataTypeContext" has 15 characters;
  // dropping the 7 of "Context" leaves "DataType".
  std::string name = ContextName(ctx);
  name.resize(name.size() - std::string_view("Context").size());
  std::string out = name + "(";
  // Children are printed in tree order, separated by single spaces, with each child shaped
  // recursively. Left-recursive nesting therefore shows up directly, as in
  // "DataType(DataType(BaseType(INT)) ARRAY)".
  for (size_t i = 0; i < ctx->children.size(); ++i) {
    if (i > 0) out += " ";
    out += Shape(ctx->children[i]);
  }
  return out + ")";
}

// Runs each table row through one parse and checks four things: the command name, acceptance or
// the first error's context and offset, names that must be found in the tree, and names that must
// be absent. The presence checks use FindContext and run whether or not the parse was accepted.
void CheckStatements(const std::vector<Statement>& cases) {
  for (const Statement& c : cases) {
    std::string text = c.text;
    // Only the first '^' is treated as a marker, and npos means the statement is expected to
    // parse.
    const size_t marker = text.find('^');
    if (marker != std::string::npos) text.erase(marker, 1);
    // Labels every failure inside this iteration with the cleaned text, so a failing row in a long
    // table can be identified.
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    // A tree is expected even for rejected input. Because this is an ASSERT, a null tree ends the
    // whole CheckStatements call and skips the remaining rows.
    ASSERT_NE(parse->tree, nullptr);
    EXPECT_EQ(parse->command(), c.command);
    if (marker == std::string::npos) {
      EXPECT_TRUE(parse->accepted()) << Describe(*parse);
    } else {
      // The assertion must come first: errors.front() below is only meaningful when at least one
      // error was recorded.
      ASSERT_FALSE(parse->accepted());
      EXPECT_EQ(parse->errors.front().context, c.error_context) << Describe(*parse);
      // The position is a character offset into the cleaned text, not a token index. "USE
      // DATABASE^;" therefore expects 12, the offset of ';'.
      EXPECT_EQ(parse->errors.front().position, marker) << Describe(*parse);
    }
    // Each listed context name must occur somewhere in the tree; absent names below must not occur
    // anywhere.
    for (const std::string& name : Words(c.present)) {
      EXPECT_NE(FindContext(parse->tree, name), nullptr) << name << " missing";
    }
    for (const std::string& name : Words(c.absent)) {
      EXPECT_EQ(FindContext(parse->tree, name), nullptr) << name << " present";
    }
  }
}

// Covers the no-argument commands and every LIST variant, including case-insensitive keywords
// ("qUiT", "show"), optional IN clauses, and the required pairing of the word before
// RELATIONS-style keywords such as MATERIALIZED VIEWS.
TEST(GrammarNamesTest, VersionLogoutExitAndListStatements) {
  // Rows are positional: text, command, error context, present, absent. Accepted rows give "" as
  // the error context to reach the later fields. "LIST ENTITIES IN schema" expects the name read
  // as an entity name with no store, while "LIST ENTITIES IN STORE s" expects the reverse.
  CheckStatements({
      {"VERSION;", "VersionCommandContext", "", "VersionContext"},
      {"LOGOUT;", "LogoutCommandContext", "", "LogoutContext"},
      {"EXIT;", "ExitCommandContext", "", "ExitContext"},
      {"qUiT;", "ExitCommandContext", "", "ExitContext"},
      {"LIST STORES;", "ListStatementContext", "", "ListStoresContext"},
      {"show stores;", "ListStatementContext", "", "ListStoresContext"},
      {"LIST SECRETS;", "ListStatementContext", "", "ListSecretsContext"},
      {"LIST API_TOKENS;", "ListStatementContext", "", "ListApiTokensContext"},
      {"LIST ^API TOKENS;", "ListStatementContext", "ListStatementContext"},
      {"LIST COMPUTE_POOLS;", "ListStatementContext", "", "ListComputePoolsContext"},
      {"LIST DATABASES;", "ListStatementContext", "", "ListDatabasesContext"},
      {"LIST SCHEMAS;", "ListStatementContext", "", "ListSchemasContext"},
      {"LIST SCHEMAS IN DATABASE database;", "ListStatementContext", "",
       "ListSchemasContext DatabaseNameContext NonReservedContext"},
      {"LIST SCHEMAS IN ^d;", "ListStatementContext", "ListSchemasContext"},
      {"LIST STORE ENTITIES;", "ListStatementContext", "", "ListEntitiesContext"},
      {"LIST STORE^;", "ListStatementContext", "ListEntitiesContext"},
      {"LIST ENTITIES IN STORE s;", "ListStatementContext", "", "StoreNameContext",
       "QualifiedEntityNameContext"},
      {"LIST STORE ENTITIES IN a.b IN STORE s;", "ListStatementContext", "",
       "QualifiedEntityNameContext StoreNameContext"},
      {"LIST ENTITIES IN schema;", "ListStatementContext", "", "QualifiedEntityNameContext",
       "StoreNameContext"},
      {"LIST ENTITIES IN \"store\";", "ListStatementContext", "", "QualifiedEntityNameContext"},
      {"LIST ENTITIES IN STORE^;", "ListStatementContext", "IdentifierContext"},
      {"LIST ENTITIES IN STORE s ^IN a;", "ListStatementContext", "SingleCommandContext"},
      {"LIST ENTITIES IN ^'x';", "ListStatementContext", "ListEntitiesContext"},
      {"LIST RELATIONS;", "ListStatementContext", "", "ListRelationsContext"},
      {"LIST STREAMS IN SCHEMA s;", "ListStatementContext", "", "QualifiedSchemaNameContext"},
      {"LIST CHANGELOGS;", "ListStatementContext", "", "ListRelationsContext"},
      {"LIST INDEXES;", "ListStatementContext", "", "ListRelationsContext"},
      {"LIST MATERIALIZED VIEWS;", "ListStatementContext", "", "ListRelationsContext"},
      {"LIST MATERIALIZED ^;", "ListStatementContext", "ListRelationsContext"},
      {"LIST ^VIEWS;", "ListStatementContext", "ListStatementContext"},
      {"LIST TABLES IN SCHEMA db.s;", "ListStatementContext", "", "DatabaseNameContext"},
      {"LIST TABLES IN ^db.s;", "ListStatementContext", "ListRelationsContext"},
      {"LIST QUERIES;", "ListStatementContext", "", "ListQueriesContext", "PropQueryAllContext"},
      {"LIST INTERACTIVE QUERIES WITH ('all');", "ListStatementContext", "", "PropQueryAllContext"},
      {"LIST QUERIES WITH ('all', 'all');", "ListStatementContext", "", "PropQueryAllContext"},
      {"LIST QUERIES WITH (^);", "ListStatementContext", "PropQueryAllContext"},
      {"LIST QUERIES WITH (^'ALL');", "ListStatementContext", "PropQueryAllContext"},
      {"LIST QUERIES WITH ^'all';", "ListStatementContext", "ListQueriesContext"},
      {"LIST DESCRIPTOR_SOURCES;", "ListStatementContext", "", "ListDescriptorSourcesContext"},
      {"LIST SCHEMA_REGISTRIES;", "ListStatementContext", "", "ListSchemaRegistriesContext"},
      {"LIST DESCRIPTORS IN DESCRIPTOR_SOURCE ds;", "ListStatementContext", "",
       "ListDescriptorsContext DescriptorSourceNameContext"},
      {"LIST FUNCTION_SOURCES;", "ListStatementContext", "", "ListFunctionSourcesContext"},
      {"LIST FUNCTIONS;", "ListStatementContext", "", "ListFunctionsContext"},
      {"LIST ORGANIZATIONS;", "ListStatementContext", "", "ListOrganizationsContext"},
      {"LIST ROLES;", "ListStatementContext", "", "ListRolesContext"},
      {"LIST USER ROLES;", "ListStatementContext", "", "ListRolesContext"},
      {"LIST USERS;", "ListStatementContext", "", "ListUsersContext"},
      {"LIST MY INVITATIONS;", "ListStatementContext", "", "ListInvitationsContext"},
      {"LIST PENDING INVITATIONS;", "ListStatementContext", "", "ListInvitationsContext"},
      {"LIST ^INVITATIONS;", "ListStatementContext", "ListStatementContext"},
      {"LIST CONNECTORS;", "ListStatementContext", "", "ListConnectorsContext"},
      {"LIST SECURITY INTEGRATIONS;", "ListStatementContext", "", "ListSecurityIntegrationsContext"},
      {"LIST METRICS INTEGRATIONS;", "ListStatementContext", "", "ListMetricsIntegrationsContext"},
      {"LIST AWS PRIVATE LINKS;", "ListStatementContext", "", "ListAwsPrivateLinksContext"},
      // Only the first ';' ends the statement; the rest is not looked at.
      {"LIST STORES; garbage (", "ListStatementContext", "", "ListStoresContext"},
  });
}

// COPY accepts an empty string and doubled quotes as the destination. It takes "to" as a source
// name, because TO is in the non-reserved list. A double-quoted destination is rejected as a
// string value, and a dotted source name fails at its '.'.
TEST(GrammarNamesTest, CopyStatements) {
  // The last row checks that the error is reported on COPY's own alternatives and that neither
  // copy sub-rule is entered.
  CheckStatements({
      {"COPY DESCRIPTOR_SOURCE src TO '/tmp/src.desc';", "CopyCommandContext", "",
       "CopyDescriptorSourceContext DescriptorSourceDestinationContext StringValueContext"},
      {"COPY FUNCTION_SOURCE fs TO 'lib.jar';", "CopyCommandContext", "",
       "CopyFunctionSourceContext FunctionSourceDestinationContext"},
      {"COPY DESCRIPTOR_SOURCE src TO '';", "CopyCommandContext"},
      {"COPY DESCRIPTOR_SOURCE to TO 'it''s';", "CopyCommandContext"},
      {"COPY DESCRIPTOR_SOURCE TO ^'x';", "CopyCommandContext", "CopyDescriptorSourceContext"},
      {"COPY DESCRIPTOR_SOURCE src TO ^\"x\";", "CopyCommandContext", "StringValueContext"},
      {"COPY DESCRIPTOR_SOURCE db^.src TO 'x';", "CopyCommandContext", "CopyDescriptorSourceContext"},
      {"COPY DESCRIPTOR_SOURCE src TO 'x' ^'y';", "CopyCommandContext", "SingleCommandContext"},
      {"COPY ^DESCRIPTORS x;", "CopyCommandContext", "CopyCommandContext", "",
       "CopyDescriptorSourceContext CopyFunctionSourceContext"},
  });
}

// A reserved word such as "store" is rejected as a name. A UUID-shaped token selects the connector
// ID alternative over the connector name. DESCRIBE USER expects a quoted string, so a bare word
// fails in EmailAddressContext.
TEST(GrammarNamesTest, DescribeStatements) {
  CheckStatements({
      {"DESCRIBE STORE s1;", "DescribeCommandContext", "", "DescribeStoreContext"},
      {"DESCRIBE STORE ENTITY t1;", "DescribeCommandContext", "", "DescribeEntityContext"},
      {"DESCRIBE ENTITY a.b.c IN STORE s1;", "DescribeCommandContext", "",
       "DescribeEntityContext StoreNameContext"},
      {"DESCRIBE ENTITY t1 IN ^s1;", "DescribeCommandContext", "DescribeEntityContext"},
      {"DESCRIBE STORE ^store;", "DescribeCommandContext", "DescribeCommandContext"},
      {"DESCRIBE DESCRIPTOR_SOURCE ds;", "DescribeCommandContext", "", "DescribeDescriptorSourceContext"},
      {"DESCRIBE STREAM s1;", "DescribeCommandContext", "", "DescribeRelationContext"},
      {"DESCRIBE MATERIALIZED VIEW db1.s1.mv1;", "DescribeCommandContext", "", "DescribeRelationContext"},
      {"DESCRIBE MATERIALIZED ^mv1;", "DescribeCommandContext", "DescribeRelationContext"},
      {"DESCRIBE SANDBOX;", "DescribeCommandContext", "", "DescribeSandboxContext"},
      {"DESCRIBE SANDBOX ^x;", "DescribeCommandContext", "SingleCommandContext"},
      {"DESCRIBE ROLE role;", "DescribeCommandContext", "", "DescribeRoleContext"},
      {"DESCRIBE CONNECTOR c1;", "DescribeCommandContext", "",
       "DescribeConnectorContext ConnectorNameContext", "ConnectorIDContext"},
      {"DESCRIBE CONNECTOR 123e4567-e89b-12d3-a456-426614174000;", "DescribeCommandContext", "",
       "ConnectorIDContext", "ConnectorNameContext"},
      {"DESCRIBE USER 'ann@example.com';", "DescribeCommandContext", "", "DescribeUserContext"},
      {"DESCRIBE USER ^ann;", "DescribeCommandContext", "EmailAddressContext"},
      {"DESCRIBE SECURITY INTEGRATION si1;", "DescribeCommandContext", "",
       "DescribeSecurityIntegrationContext"},
      {"DESCRIBE SECURITY ^si1;", "DescribeCommandContext", "DescribeSecurityIntegrationContext"},
  });
}

// The optional COLUMNS keyword against a relation that is itself named
// COLUMNS (a non-reserved word).
TEST(GrammarNamesTest, DescribeRelationColumnsKeyword) {
  // columns_keyword says whether DescribeRelationContext owns a COLUMNS keyword token. name is the
  // text of the relation name that remains.
  struct Case {
    std::string text;
    bool columns_keyword;
    std::string name;
  };
  // COLUMNS followed by another name is read as the keyword. Alone or with a dot it is the
  // relation name itself. "COLUMNS COLUMNS" gives the keyword first and the name second.
  const std::vector<Case> cases = {
      {"DESCRIBE TABLE COLUMNS t1;", true, "t1"},
      {"DESCRIBE TABLE COLUMNS;", false, "COLUMNS"},
      {"DESCRIBE TABLE COLUMNS.t1;", false, "COLUMNS.t1"},
      {"DESCRIBE TABLE COLUMNS COLUMNS;", true, "COLUMNS"},
      {"DESCRIBE INDEX db.s.r;", false, "db.s.r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parse = ParseStatement(c.text);
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    // The downcast reaches the generated accessors. The const_cast after it is needed because
    // those accessors are non-const members.
    auto* rel = dynamic_cast<const RivuDarivParser::DescribeRelationContext*>(
        FindContext(parse->tree, "DescribeRelationContext"));
    ASSERT_NE(rel, nullptr);
    auto* mutable_rel = const_cast<RivuDarivParser::DescribeRelationContext*>(rel);
    // COLUMNS() returns the terminal when the keyword was matched and null otherwise, so comparing
    // it with nullptr yields the flag.
    EXPECT_EQ(mutable_rel->COLUMNS() != nullptr, c.columns_keyword);
    ASSERT_NE(mutable_rel->qualifiedRelationName(), nullptr);
    // getText joins token texts without the skipped whitespace, which is why the dotted name reads
    // "COLUMNS.t1".
    EXPECT_EQ(mutable_rel->qualifiedRelationName()->getText(), c.name);
  }
}

// ListEntities can hold STORE twice, once before ENTITIES and once after IN. The indexed accessors
// tell them apart by source offset.
TEST(GrammarNamesTest, ListEntitiesOptionalParts) {
  {
    auto parse = ParseStatement("LIST STORE ENTITIES IN a.b IN STORE s;");
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* ctx = const_cast<RivuDarivParser::ListEntitiesContext*>(
        dynamic_cast<const RivuDarivParser::ListEntitiesContext*>(
            FindContext(parse->tree, "ListEntitiesContext")));
    ASSERT_NE(ctx, nullptr);
    // Both STORE keywords and both IN keywords are children of the same context, so each accessor
    // returns a list of two.
    ASSERT_EQ(ctx->STORE().size(), 2u);
    // "LIST " is 5 characters, so a STORE starting at offset 5 is the one before ENTITIES, not the
    // one in "IN STORE s".
    EXPECT_EQ(ctx->STORE(0)->getSymbol()->getStartIndex(), 5u);  // the leading one
    EXPECT_EQ(ctx->IN().size(), 2u);
    EXPECT_EQ(ctx->qualifiedEntityName()->getText(), "a.b");
    EXPECT_EQ(ctx->storeName()->getText(), "s");
  }
  {
    auto parse = ParseStatement("LIST ENTITIES IN STORE s;");
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* ctx = const_cast<RivuDarivParser::ListEntitiesContext*>(
        dynamic_cast<const RivuDarivParser::ListEntitiesContext*>(
            FindContext(parse->tree, "ListEntitiesContext")));
    ASSERT_NE(ctx, nullptr);
    // With only the store clause, no entity name is built, and the single STORE is the one after
    // IN.
    EXPECT_EQ(ctx->qualifiedEntityName(), nullptr);
    ASSERT_EQ(ctx->IN().size(), 1u);
    ASSERT_NE(ctx->STORE(0), nullptr);
    // "LIST ENTITIES IN " is 4+1+8+1+2+1 = 17 characters, so offset 17 is the STORE after IN.
    EXPECT_EQ(ctx->STORE(0)->getSymbol()->getStartIndex(), 17u);  // the one after IN
    EXPECT_EQ(ctx->storeName()->getText(), "s");
  }
}

// A query is named either by a UUID (QueryID) or by a name with an optional ':version'. Metric
// ranges are compared literally: lower case, a doubled space or a quoted form is rejected, while
// the exact upper-case text is accepted. Metric names are case-sensitive too, and a bare metric
// name after QUERY is rejected unless it is quoted.
TEST(GrammarNamesTest, QueryIdentifiersAndMetrics) {
  // "q1 : 007" expects spaces around ':' and leading zeros to be allowed. "^2:3" expects a
  // digits-only name to fail. A UUID followed by ":2" fails at the ':', because an ID takes no
  // version.
  CheckStatements({
      {"DESCRIBE QUERY q1;", "DescribeCommandContext", "", "QueryNameVersionContext",
       "QueryVersionContext QueryIDContext"},
      {"DESCRIBE QUERY q1:2;", "DescribeCommandContext", "", "QueryVersionContext"},
      {"DESCRIBE QUERY q1 : 007;", "DescribeCommandContext", "", "QueryVersionContext"},
      {"DESCRIBE QUERY 123E4567-E89B-12D3-A456-426614174000;", "DescribeCommandContext", "", "QueryIDContext",
       "QueryNameVersionContext"},
      {"DESCRIBE QUERY \"state\":1;", "DescribeCommandContext", "",
       "QuotedIdentifierAlternativeContext QueryVersionContext"},
      {"DESCRIBE QUERY `q 1`;", "DescribeCommandContext", "", "BackQuotedIdentifierContext"},
      {"DESCRIBE QUERY 1q:3;", "DescribeCommandContext", "", "DigitIdentifierContext"},
      {"DESCRIBE QUERY last;", "DescribeCommandContext"},
      {"DESCRIBE QUERY day;", "DescribeCommandContext"},
      {"RESTART QUERY ^2:3;", "RestartStatementContext", "QueryIdentifierContext", "",
       "QueryIDContext QueryNameVersionContext"},
      {"RESTART QUERY ^state;", "RestartStatementContext", "QueryIdentifierContext"},
      {"RESTART QUERY q1:^x2;", "RestartStatementContext", "QueryVersionContext"},
      {"RESTART QUERY 123e4567-e89b-12d3-a456-426614174000^:2;", "RestartStatementContext",
       "SingleCommandContext"},
      {"DESCRIBE QUERY HISTORY q1;", "DescribeCommandContext"},
      {"describe query history q1;", "DescribeCommandContext"},
      {"DESCRIBE QUERY EVENTS q1;", "DescribeCommandContext"},
      {"DESCRIBE QUERY STATE^;", "DescribeCommandContext", "QueryIdentifierContext"},
      {"DESCRIBE QUERY ^numRecordsInPerSecond;", "DescribeCommandContext", "DescribeQueryContext"},
      {"DESCRIBE QUERY ^;", "DescribeCommandContext", "DescribeQueryContext"},
      {"DESCRIBE QUERY \"numRecordsInPerSecond\";", "DescribeCommandContext"},
      {"DESCRIBE QUERY METRICS q1;", "DescribeCommandContext", "", "", "DescribeQueryMetricsPropsContext"},
      {"DESCRIBE QUERY METRICS^;", "DescribeCommandContext", "QueryIdentifierContext"},
      {"DESCRIBE QUERY METRICS q1:2 WITH ('from' = LAST 6 HOURS, FOR METRICS "
       "(numBytesInPerSecond, consumerRecordsLagMax));",
       "DescribeCommandContext", "",
       "FromMetricsRangePropContext SixHoursMetricsRangePropContext ForMetricsListPropContext "
       "MetricsListContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = LAST HOUR, 'from' = LAST DAY);", "DescribeCommandContext", "",
       "AnHourMetricsRangePropContext ADayMetricsRangePropContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = LAST 15 MINUTES, 'from' = LAST 30 MINUTES, "
       "'from' = LAST 3 HOURS, 'from' = LAST 12 HOURS);",
       "DescribeCommandContext", "",
       "FifteenMinsMetricsRangePropContext ThirtyMinsMetricsRangePropContext "
       "ThreeHoursMetricsRangePropContext TwelveHoursMetricsRangePropContext"},
      {"DESCRIBE QUERY METRICS q WITH (FOR METRICS (numRecordsInPerSecond, "
       "numRecordsOutPerSecond, numBytesOutPerSecond, numRecordsInPerSecond));",
       "DescribeCommandContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = ^last hour);", "DescribeCommandContext",
       "MetricsRangesContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = ^LAST  HOUR);", "DescribeCommandContext",
       "MetricsRangesContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = ^LAST 2 HOURS);", "DescribeCommandContext",
       "MetricsRangesContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = ^'LAST HOUR');", "DescribeCommandContext",
       "MetricsRangesContext"},
      {"DESCRIBE QUERY METRICS q WITH ('from' = LAST HOUR^S);", "DescribeCommandContext",
       "DescribeQueryContext", "AnHourMetricsRangePropContext"},
      {"DESCRIBE QUERY METRICS q WITH (^);", "DescribeCommandContext", "DescribeQueryMetricsPropsContext"},
      {"DESCRIBE QUERY METRICS q WITH (^from = LAST HOUR);", "DescribeCommandContext",
       "DescribeQueryMetricsPropsContext"},
      {"DESCRIBE QUERY METRICS q WITH (^METRICS (numBytesInPerSecond));", "DescribeCommandContext",
       "DescribeQueryMetricsPropsContext"},
      {"DESCRIBE QUERY METRICS q WITH (FOR METRICS (^numrecordsinpersecond));", "DescribeCommandContext",
       "MetricNameContext"},
      {"DESCRIBE QUERY METRICS q WITH (FOR METRICS (^));", "DescribeCommandContext", "MetricNameContext"},
  });
}

TEST(GrammarNamesTest, PermissionChecks) {
  CheckStatements({
      {"can i manage_members;", "CanICommandContext", "", "OrgPrivTypeContext", "PrivTypeContext"},
      {"CAN I CREATE_FUNCTION;", "CanICommandContext", "", "OrgPrivTypeContext"},
      {"CAN I ^CREATE_ROLE;", "CanICommandContext", "CanIContext", "", "OrgPrivTypeContext PrivTypeContext"},
      {"CAN I CREATE ^DATABASE db;", "CanICommandContext", "PrivTypeContext"},
      {"CAN I CREATE IN DATABASE db;", "CanICommandContext", "", "PrivTargetContext"},
      {"CAN I SELECT FROM RELATION db.sch.rel;", "CanICommandContext"},
      {"CAN I USE DATABASE a.b.c.d;", "CanICommandContext"},
      {"CAN I INSERT INTO ROLE r;", "CanICommandContext"},
      {"CAN I DROP FUNCTION_SOURCE fs;", "CanICommandContext"},
      {"CAN I DROP QUERY ^123e4567-e89b-12d3-a456-426614174000;", "CanICommandContext", "IdentifierContext"},
      {"CAN I USE DATABASE ^i;", "CanICommandContext", "IdentifierContext"},
      {"CAN I USE DATABASE \"i\";", "CanICommandContext"},
      {"CAN I USE DATABASE a.^;", "CanICommandContext", "IdentifierContext"},
      {"^cani manage_members;", "CommandContext", "CommandContext"},
  });
}

// identifier() returns every name part of CanI in source order, so the three parts of the dotted
// relation come back as separate contexts.
TEST(GrammarNamesTest, CanIObjectNameParts) {
  auto parse = ParseStatement("CAN I SELECT FROM RELATION db.sch.rel;");
  ASSERT_TRUE(parse->accepted()) << Describe(*parse);
  auto* ctx = const_cast<RivuDarivParser::CanIContext*>(
      dynamic_cast<const RivuDarivParser::CanIContext*>(FindContext(parse->tree, "CanIContext")));
  ASSERT_NE(ctx, nullptr);
  std::vector<std::string> parts;
  for (auto* id : ctx->identifier()) parts.push_back(id->getText());
  EXPECT_EQ(parts, (std::vector<std::string>{"db", "sch", "rel"}));
  // The privilege keywords land in privType, and the RELATION object keyword lands in privTarget.
  EXPECT_NE(ctx->privType()->SELECT(), nullptr);
  EXPECT_NE(ctx->privType()->FROM(), nullptr);
  EXPECT_NE(ctx->privTarget()->RELATION(), nullptr);
}

// A bare "ORGANIZATION x" goes through the general use statement, while "USE ORGANIZATION x" takes
// its own labeled command that has no UseStatementContext. A quoted UUID is taken as a name, not
// an ID. COMPUTE POOL written as two words fails at COMPUTE.
TEST(GrammarNamesTest, UseStatements) {
  CheckStatements({
      {"use database db;", "UseStatementLabelContext", "", "UseStatementContext UseDatabaseContext"},
      {"USE SCHEMA sch;", "UseStatementLabelContext", "", "UseSchemaContext"},
      {"USE SCHEMA db.sch;", "UseStatementLabelContext", "", "UseSchemaContext DatabaseNameContext"},
      {"USE STORE s;", "UseStatementLabelContext", "", "UseStoreContext"},
      {"USE COMPUTE_POOL compute_pool;", "UseStatementLabelContext", "", "UseComputePoolContext"},
      {"USE ROLE role;", "UseStatementLabelContext", "", "UseRoleContext"},
      {"USE DATABASE database;", "UseStatementLabelContext"},
      {"ORGANIZATION acme;", "UseStatementLabelContext", "",
       "UseStatementContext UseOrganizationContext OrgNameContext"},
      {"USE ORGANIZATION acme;", "UseOrganizationStatementContext", "",
       "UseOrganizationContext OrgNameContext", "UseStatementContext"},
      {"USE ORGANIZATION 123e4567-E89B-12d3-a456-426614174000;", "UseOrganizationStatementContext", "",
       "OrgIDContext", "OrgNameContext"},
      {"USE ORGANIZATION \"123e4567-e89b-12d3-a456-426614174000\";", "UseOrganizationStatementContext", "",
       "OrgNameContext", "OrgIDContext"},
      {"USE ORGANIZATION organization;", "UseOrganizationStatementContext", "", "OrgNameContext"},
      // sales is the reserved keyword of CONTACT SALES, no name.
      {"ORGANIZATION ^sales;", "UseStatementLabelContext", "OrgNameOrIDContext"},
      {"USE ^COMPUTE POOL p1;", "CommandContext", "CommandContext"},
      {"USE STORE ^store;", "UseStatementLabelContext", "IdentifierContext"},
      {"USE DATABASE^;", "UseStatementLabelContext", "IdentifierContext"},
      {"USE DATABASE ^123e4567-e89b-12d3-a456-426614174000;", "UseStatementLabelContext",
       "IdentifierContext"},
      {"USE ORGANIZATION ^;", "UseOrganizationStatementContext", "OrgNameOrIDContext"},
  });
}

// Rule events that a listener attached during the parse receives.
class RuleEvents : public RivuDarivBaseListener {
 public:
  // One entry per callback, in arrival order. The text starts with '+' for enter or '-' for exit,
  // and the address lets tests match an event to a specific context node.
  std::vector<std::pair<std::string, const void*>> events;

  // Only the enter event of UseStatement and UseOrganization is recorded, so their lists contain
  // '+' entries alone.
  void enterUseStatement(RivuDarivParser::UseStatementContext* c) override { Add("+UseStatement", c); }
  void enterUseOrganization(RivuDarivParser::UseOrganizationContext* c) override {
    Add("+UseOrganization", c);
  }
  void enterDataType(RivuDarivParser::DataTypeContext* c) override { Add("+DataType", c); }
  void exitDataType(RivuDarivParser::DataTypeContext* c) override { Add("-DataType", c); }
  void enterBaseType(RivuDarivParser::BaseTypeContext* c) override { Add("+BaseType", c); }
  void exitBaseType(RivuDarivParser::BaseTypeContext* c) override { Add("-BaseType", c); }

 private:
  // The address is stored as const void* so contexts of different generated types can share one
  // vector and be compared by identity.
  void Add(std::string what, const void* ctx) { events.emplace_back(std::move(what), ctx); }
};

// Members are destroyed in reverse order, so the parser goes before the token stream, lexer and
// input it reads from. The listener is destroyed before the parser; ParseListened detaches it
// after parsing so the parser keeps no pointer to it.
struct ListenedParse {
  std::unique_ptr<antlr4::ANTLRInputStream> input;
  std::unique_ptr<RivuDarivLexer> lexer;
  std::unique_ptr<antlr4::CommonTokenStream> tokens;
  std::unique_ptr<RivuDarivParser> parser;
  RuleEvents listener;
  // Points into the tree built by parser and is meaningful only while that parser is alive; it
  // stays null if the input stream could not be created.
  RivuDarivParser::SingleCommandContext* tree = nullptr;
};

// Builds the input, lexer, token stream and parser chain by hand so that a parse listener can
// observe rules while singleCommand runs, rather than in a later tree walk.
std::unique_ptr<ListenedParse> ParseListened(const std::string& text) {
  auto p = std::make_unique<ListenedParse>();
  auto input = NewCharStream(text);
  // On a failed input the EXPECT records the failure, and the caller gets an object whose members
  // and tree are all null.
  EXPECT_TRUE(input.has_value());
  if (!input) return p;
  p->input = std::move(*input);
  p->lexer = NewRivuDarivLexer(p->input.get());
  // Error listeners are removed from the lexer and the parser, which stops error reports to the
  // console. The parser still counts syntax errors, as the array test checks through
  // getNumberOfSyntaxErrors.
  p->lexer->removeErrorListeners();
  p->tokens = std::make_unique<antlr4::CommonTokenStream>(p->lexer.get());
  p->parser = NewRivuDarivParser(p->tokens.get());
  p->parser->removeErrorListeners();
  // A parse listener receives enter and exit as the parser builds contexts, which exposes the
  // order in which left-recursive contexts are created and re-parented.
  p->parser->addParseListener(&p->listener);
  p->tree = p->parser->singleCommand();
  // Detaching here matters because the listener member is destroyed before the parser member.
  p->parser->removeParseListeners();
  return p;
}

// Drops the addresses so that event order can be compared with a plain list of labels.
std::vector<std::string> Names(const RuleEvents& l) {
  std::vector<std::string> out;
  for (const auto& e : l.events) out.push_back(e.first);
  return out;
}

// The bare ORGANIZATION form is expected to enter UseStatement before UseOrganization. The USE
// ORGANIZATION form enters UseOrganization alone.
TEST(GrammarNamesTest, UseOrganizationReachedWithAndWithoutUseStatement) {
  EXPECT_EQ(Names(ParseListened("ORGANIZATION acme;")->listener),
            (std::vector<std::string>{"+UseStatement", "+UseOrganization"}));
  EXPECT_EQ(Names(ParseListened("USE ORGANIZATION acme;")->listener),
            (std::vector<std::string>{"+UseOrganization"}));
}

// In the left-recursive dataType, the base type is parsed first and each ARRAY suffix then wraps
// the context built so far in a new DataType. Each wrapping context is therefore entered only
// after the one it wraps has exited.
TEST(GrammarNamesTest, ArraySuffixesNestAndFireEventsInParseOrder) {
  auto p = ParseListened("DROP FUNCTION f(INT ARRAY ARRAY);");
  ASSERT_EQ(p->parser->getNumberOfSyntaxErrors(), 0u);
  auto* outer = const_cast<RivuDarivParser::DataTypeContext*>(
      dynamic_cast<const RivuDarivParser::DataTypeContext*>(FindContext(p->tree, "DataTypeContext")));
  ASSERT_NE(outer, nullptr);
  // Read outward, the shape is INT, then INT ARRAY, then (INT ARRAY) ARRAY. The outermost context
  // returned by FindContext is the last suffix.
  EXPECT_EQ(Shape(outer), "DataType(DataType(DataType(BaseType(INT)) ARRAY) ARRAY)");
  // dataType(0) is the wrapped child, so two steps down reach the DataType that holds the
  // BaseType.
  auto* middle = outer->dataType(0);
  ASSERT_NE(middle, nullptr);
  auto* inner = middle->dataType(0);
  ASSERT_NE(inner, nullptr);
  const void* base = inner->baseType();
  // Expected events: the innermost DataType encloses the BaseType events, and middle and outer are
  // each entered and exited with nothing between.
  const std::vector<std::pair<std::string, const void*>> want = {
      {"+DataType", inner},  {"+BaseType", base},   {"-BaseType", base},  {"-DataType", inner},
      {"+DataType", middle}, {"-DataType", middle}, {"+DataType", outer}, {"-DataType", outer},
  };
  EXPECT_EQ(p->listener.events, want);
}

// An empty parameter list creates no FunctionParamContext, and a return type after the list is
// accepted. A qualified function name fails at its '.'. A lone name with no type fails where the
// type was expected, and a trailing comma fails in the next parameter.
TEST(GrammarNamesTest, FunctionSignatures) {
  CheckStatements({
      {"DROP FUNCTION f();", "DropObjectContext", "", "DropFunctionContext FunctionSpecContext",
       "FunctionParamContext"},
      {"DROP FUNCTION f(x INTEGER) INTEGER;", "DropObjectContext"},
      {"DROP FUNCTION db^.f(INTEGER);", "DropObjectContext", "FunctionSpecContext"},
      {"DROP FUNCTION f^;", "DropObjectContext", "FunctionSpecContext"},
      {"DROP FUNCTION f(a^);", "DropObjectContext", "DataTypeContext"},
      {"DROP FUNCTION f(x INTEGER,^);", "DropObjectContext", "FunctionParamContext"},
      // Where the list may be empty, a stray token before ')' is dropped.
      {"DROP FUNCTION f(^'x');", "DropObjectContext", "FunctionSpecContext"},
      {"DROP FUNCTION f(x INTEGER, ^'x');", "DropObjectContext", "FunctionParamContext"},
  });
}

// How a parameter list splits into names and types, shown as name|type.
TEST(GrammarNamesTest, FunctionParameterNamesAndTypes) {
  // Each expected entry is "name|shape of type", where the name is "-" when the parameter has no
  // identifier.
  struct Case {
    std::string params;
    std::vector<std::string> want;
  };
  // A non-reserved type word becomes the parameter name when another type follows it: "DATE TIME"
  // yields name DATE with type TIME. "INTEGER ARRAY<INTEGER>" likewise takes INTEGER as the name.
  // "INTEGER ARRAY", with nothing after ARRAY, stays an array type without a name.
  const std::vector<Case> cases = {
      {"INTEGER", {"-|DataType(BaseType(INTEGER))"}},
      {"DATE", {"-|DataType(BaseType(DATE))"}},
      {"DATE TIME", {"DATE|DataType(BaseType(TIME))"}},
      {"INTEGER ARRAY", {"-|DataType(DataType(BaseType(INTEGER)) ARRAY)"}},
      {"INTEGER ARRAY<INTEGER>", {"INTEGER|DataType(ARRAY < DataType(BaseType(INTEGER)) >)"}},
      {"x INTEGER, y VARCHAR(10), BOOLEAN",
       {"x|DataType(BaseType(INTEGER))", "y|DataType(BaseType(VARCHAR ( TypeParameter(10) )))",
        "-|DataType(BaseType(BOOLEAN))"}},
      {"map MAP<STRING, ARRAY<INT>>",
       {"map|DataType(MAP < DataType(BaseType(STRING)) , DataType(ARRAY < "
        "DataType(BaseType(INT)) >) >)"}},
      {"STRUCT<date DATE, time TIME>",
       {"-|DataType(STRUCT < UnquotedIdentifier(NonReserved(date)) DataType(BaseType(DATE)) , "
        "UnquotedIdentifier(NonReserved(time)) DataType(BaseType(TIME)) >)"}},
      {"t TIMESTAMP(3) WITH LOCAL TIME ZONE",
       {"t|DataType(BaseType(TimestampType(TIMESTAMP ( TypeParameter(3) ) WITH LOCAL TIME "
        "ZONE)))"}},
      {"DECIMAL(10, 2) ARRAY",
       {"-|DataType(DataType(BaseType(DECIMAL ( TypeParameter(10) , TypeParameter(2) ))) "
        "ARRAY)"}},
  };
  for (const Case& c : cases) {
    const std::string text = "DROP FUNCTION f(" + c.params + ");";
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    ASSERT_TRUE(parse->accepted()) << Describe(*parse);
    auto* spec = const_cast<RivuDarivParser::FunctionSpecContext*>(
        dynamic_cast<const RivuDarivParser::FunctionSpecContext*>(
            FindContext(parse->tree, "FunctionSpecContext")));
    ASSERT_NE(spec, nullptr);
    std::vector<std::string> got;
    for (auto* param : spec->functionParam()) {
      // identifier() is null for an unnamed parameter, and "-" keeps the expected strings uniform.
      const std::string name = param->identifier() ? param->identifier()->getText() : "-";
      got.push_back(name + "|" + Shape(param->dataType()));
    }
    EXPECT_EQ(got, c.want);
  }
}

// Each type list is wrapped as "DROP FUNCTION f(...);". Because CheckStatements looks for '^' in
// the whole statement, a marker's expected offset counts the 16 characters of "DROP FUNCTION f("
// before the list.
TEST(GrammarNamesTest, DataTypes) {
  auto cases = std::vector<Statement>{};
  // The cases expect one type parameter to be rejected for DECIMAL but accepted for VARCHAR.
  // TIMESTAMP_LTZ and TIME cannot take WITH TIME ZONE. A type parameter must be an unsigned
  // integer. Reserved words such as int are rejected as STRUCT field names unless quoted.
  const std::vector<std::pair<std::string, std::string>> types = {
      // {parameter list with '^' at the first error, context of that error}
      {"ARRAY<INT> ARRAY", ""},
      {"MAP<STRING, ARRAY<INT>>", ""},
      {"DECIMAL", ""},
      {"DECIMAL(10, 2)", ""},
      {"DECIMAL(10^)", "BaseTypeContext"},
      {"TIMESTAMP", ""},
      {"TIMESTAMP(3)", ""},
      {"TIMESTAMP WITH TIME ZONE", ""},
      {"TIMESTAMP(3) WITH LOCAL TIME ZONE", ""},
      {"TIMESTAMP_LTZ(3)", ""},
      {"TIMESTAMP_LTZ ^WITH TIME ZONE", "FunctionSpecContext"},
      {"TIME ^WITH TIME ZONE", "FunctionSpecContext"},
      {"TIMESTAMP WITH ^ZONE", "TimestampTypeContext"},
      {"varchar(10)", ""},
      {"VARBINARY(16) ARRAY", ""},
      {"CHAR(2)", ""},
      {"TINYINT, SMALLINT, BIGINT, FLOAT, DOUBLE, BYTES, STRING, BOOLEAN", ""},
      {"VARCHAR(^x)", "TypeParameterContext"},
      {"VARCHAR(^-1)", "TypeParameterContext"},
      {"VARCHAR(^1.5)", "TypeParameterContext"},
      {"STRUCT^<>", "FunctionParamContext"},  // "<>" is one token
      {"STRUCT< ^>", "IdentifierContext"},
      {"STRUCT<^int INT>", "IdentifierContext"},
      {"STRUCT<\"int\" INT, `b` BOOLEAN>", ""},
      {"MAP<STRING^>", "DataTypeContext"},
      {"ARRAY<INT^)", "DataTypeContext"},
      {"x ^FOO", "DataTypeContext"},
  };
  for (const auto& [params, error] : types) {
    // Accepted rows carry "" as the error context. The present and absent fields stay at their
    // defaults, so these rows check acceptance and the error position only.
    cases.push_back({"DROP FUNCTION f(" + params + ");", "DropObjectContext", error});
  }
  CheckStatements(cases);
}

// Splits of qualified names, in statements that go on correctly after the
// name and in texts cut right after it (as completion parses them).
TEST(GrammarNamesTest, QualifiedNameSplits) {
  // The three parts are checked through the first DatabaseName, SchemaName and RelationName
  // contexts found in the tree.
  struct Case {
    std::string text;
    // A part also reads "-" when its context exists but holds no text.
    std::string database, schema, relation;  // "-": the part is absent
  };
  // Texts cut after the name may split it differently from complete statements. "DROP TABLE s.r;"
  // gives schema s and relation r, but "DROP TABLE s.r" gives database s and schema r. "USE SCHEMA
  // d." gives schema d with no database.
  const std::vector<Case> cases = {
      {"DROP SCHEMA s;", "-", "s", "-"},    {"DROP SCHEMA d.s;", "d", "s", "-"},
      {"DROP TABLE r;", "-", "-", "r"},     {"DROP TABLE s.r;", "-", "s", "r"},
      {"DROP TABLE d.s.r;", "d", "s", "r"}, {"USE SCHEMA d.\"1s\";", "d", "\"1s\"", "-"},
      {"USE SCHEMA 1d.s;", "1d", "s", "-"}, {"USE SCHEMA s", "-", "s", "-"},
      {"USE SCHEMA d.s", "d", "s", "-"},    {"USE SCHEMA d.", "-", "d", "-"},
      {"DROP TABLE r", "-", "-", "r"},      {"DROP TABLE d.s.r", "d", "s", "r"},
      {"DROP TABLE s.r", "s", "r", "-"},    {"DROP TABLE s.", "-", "s", "-"},
  };
  // A null context and an empty one both map to "-". An empty one can appear when error recovery
  // creates a name context without consuming a token.
  auto text_of = [](const antlr4::ParserRuleContext* ctx) {
    const std::string text = ctx == nullptr ? "" : const_cast<antlr4::ParserRuleContext*>(ctx)->getText();
    return text.empty() ? std::string("-") : text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Acceptance is not checked, because the cut texts end without ';' and some are incomplete
    // names.
    auto parse = ParseStatement(c.text);
    EXPECT_EQ(text_of(FindContext(parse->tree, "DatabaseNameContext")), c.database);
    EXPECT_EQ(text_of(FindContext(parse->tree, "SchemaNameContext")), c.schema);
    EXPECT_EQ(text_of(FindContext(parse->tree, "RelationNameContext")), c.relation);
  }
}

// Digit-led names with letters are accepted, while all-digit names and TRUE are rejected. Both
// quote styles accept reserved words. Schema names take at most two parts and table names at most
// three, with the error at the extra '.'.
TEST(GrammarNamesTest, NamePositions) {
  CheckStatements({
      {"USE DATABASE 1abc;", "UseStatementLabelContext", "", "DigitIdentifierContext"},
      {"USE DATABASE ^123;", "UseStatementLabelContext", "IdentifierContext"},
      {"USE DATABASE ^TRUE;", "UseStatementLabelContext", "IdentifierContext"},
      {"USE DATABASE \"select\";", "UseStatementLabelContext", "",
       "QuotedIdentifierAlternativeContext QuotedIdentifierContext"},
      {"USE DATABASE `select`;", "UseStatementLabelContext", "", "BackQuotedIdentifierContext",
       "QuotedIdentifierContext"},
      {"USE SCHEMA d^.1s;", "UseStatementLabelContext", "SingleCommandContext"},
      {"USE SCHEMA ^12.s;", "UseStatementLabelContext", "QualifiedSchemaNameContext"},
      {"USE SCHEMA a.b^.c;", "UseStatementLabelContext", "SingleCommandContext"},
      {"USE SCHEMA ^;", "UseStatementLabelContext", "QualifiedSchemaNameContext"},
      {"DROP TABLE a.b.c^.d;", "DropObjectContext", "SingleCommandContext"},
  });
}

// Which labeled context a name takes, through USE DATABASE.
TEST(GrammarNamesTest, IdentifierAlternatives) {
  // Each name is parsed as "USE DATABASE name;" and the shape is taken from the DatabaseName
  // context's single child.
  struct Case {
    std::string name;
    std::string shape;  // "" when the name is rejected
  };
  // Quoted forms escape their quote by doubling it. Case does not matter for non-reserved words
  // ("Schema"). The normal-form words reach NonReserved through NormalForm. The last rows are
  // reserved keywords, a number and a string, all rejected.
  const std::vector<Case> cases = {
      {"orders", "UnquotedIdentifier(orders)"},
      {"_tmp", "UnquotedIdentifier(_tmp)"},
      {"x1@b", "UnquotedIdentifier(x1@b)"},
      {"database", "UnquotedIdentifier(NonReserved(database))"},
      {"Schema", "UnquotedIdentifier(NonReserved(Schema))"},
      {"compute_pool", "UnquotedIdentifier(NonReserved(compute_pool))"},
      {"nfkc", "UnquotedIdentifier(NonReserved(NormalForm(nfkc)))"},
      {"\"a \"\"b\"\"\"", "QuotedIdentifierAlternative(QuotedIdentifier(\"a \"\"b\"\"\"))"},
      {"`a``b`", "BackQuotedIdentifier(`a``b`)"},
      {"2nd", "DigitIdentifier(2nd)"},
      {"id", "UnquotedIdentifier(id)"},
      {"i", ""},
      {"store", ""},
      {"table", ""},
      {"create", ""},
      {"int", ""},
      {"123", ""},
      {"'s'", ""},
  };
  for (const Case& c : cases) {
    const std::string text = "USE DATABASE " + c.name + ";";
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    const auto* db = FindContext(parse->tree, "DatabaseNameContext");
    ASSERT_NE(db, nullptr);
    // Even a rejected name leaves exactly one child under DatabaseName, which lets the error
    // branch inspect it.
    ASSERT_EQ(db->children.size(), 1u);
    if (c.shape.empty()) {
      ASSERT_FALSE(parse->accepted());
      EXPECT_EQ(parse->errors.front().context, "IdentifierContext");
      // "USE DATABASE " has 3+1+8+1 = 13 characters, so every rejected name is reported at offset
      // 13, its first character.
      EXPECT_EQ(parse->errors.front().position, 13u);
      EXPECT_EQ(ContextName(db->children[0]), "IdentifierContext");
    } else {
      EXPECT_TRUE(parse->accepted()) << Describe(*parse);
      EXPECT_EQ(Shape(db->children[0]), c.shape);
    }
  }
}

// The keywords that may stand as names without quotes. Every other keyword
// of the vocabulary is reserved.
const std::vector<std::string>& NonReservedWords() {
  // The order matters: AlternativeOrder compares this list with the alternatives of the
  // non-reserved rule one by one. An entry joined with '|' stands for one alternative that begins
  // with several tokens. 106 entries, with the normal-form entry counting as 4 words, give the 109
  // words checked below.
  static const std::vector<std::string> kWords = {
      "SHOW",         "TABLES",       "COLUMNS",
      "COLUMN",       "PARTITIONS",   "REPLICAS",
      "FUNCTIONS",    "FUNCTION",     "SCHEMAS",
      "CATALOGS",     "SESSION",      "ADD",
      "OFFSET",       "OVER",         "PARTITION",
      "RANGE",        "ROWS",         "PRECEDING",
      "FOLLOWING",    "CURRENT",      "ROW",
      "STRUCT",       "MAP",          "ARRAY",
      "TINYINT",      "SMALLINT",     "INTEGER",
      "DATE",         "TIME",         "TIMESTAMP",
      "INTERVAL",     "ZONE",         "YEAR",
      "MONTH",        "DAY",          "HOUR",
      "MINUTE",       "SECOND",       "MILLISECOND",
      "MILLISECONDS", "EXPLAIN",      "ANALYZE",
      "FORMAT",       "TYPE",         "TEXT",
      "GRAPHVIZ",     "LOGICAL",      "DISTRIBUTED",
      "TABLESAMPLE",  "SYSTEM",       "BERNOULLI",
      "POISSONIZED",  "USE",          "TO",
      "RESCALED",     "APPROXIMATE",  "AT",
      "CONFIDENCE",   "SET",          "RESET",
      "LAST",         "FIRST",        "VIEW",
      "REPLACE",      "IF",           "NULLIF",
      "COALESCE",     "TRY",          "NFD|NFC|NFKD|NFKC",
      "PATTERN",      "PERMUTE",      "POSITION",
      "SUBSET",       "NO",           "DATA",
      "START",        "TRANSACTION",  "COMMIT",
      "ROLLBACK",     "WORK",         "ISOLATION",
      "LEVEL",        "SERIALIZABLE", "REPEATABLE",
      "COMMITTED",    "UNCOMMITTED",  "READ",
      "WRITE",        "ONLY",         "CALL",
      "GRANT",        "REVOKE",       "PRIVILEGES",
      "PUBLIC",       "OPTION",       "STREAM",
      "STRING",       "SUBSTRING",    "BYTES",
      "UNBOUNDED",    "VIRTUAL",      "DATABASE",
      "SCHEMA",       "COMPUTE_POOL", "ROLE",
      "ORGANIZATION",
  };
  // The function-local static is built on first call and shared by every test in this file.
  return kWords;
}

// Declared here because the keyword test uses it before its definition further down.
std::set<std::string> Split(const std::string& s);

// Types 130 to 519 are the keywords (with the quoted PROP_ALL among them).
TEST(GrammarNamesTest, EveryKeywordIsANameExactlyWhenNonReserved) {
  // merge collapses duplicates, so the count of 109 also shows that no word is listed twice.
  std::set<std::string> allowed;
  for (const std::string& alt : NonReservedWords()) allowed.merge(Split(alt));
  ASSERT_EQ(allowed.size(), 109u);
  // Words that must stay reserved: each is checked to be absent from the allowed set.
  for (const char* excluded : {"NOTIFICATION", "SCIM", "OKTA", "RENEW", "TOKEN", "I"}) {
    EXPECT_EQ(allowed.count(excluded), 0u) << excluded;
  }

  // The parse only supplies a parser whose vocabulary maps token types to names.
  auto probe = ParseStatement("VERSION;");
  const antlr4::dfa::Vocabulary& vocab = probe->parser->getVocabulary();
  size_t keywords = 0, names = 0;
  // The range has 519 - 130 + 1 = 390 types. Types with a literal name are skipped, leaving the
  // keywords that have only a symbolic name. Each is probed by writing that symbolic name as the
  // database name.
  for (size_t type = 130; type <= 519; ++type) {
    if (!vocab.getLiteralName(type).empty()) continue;
    const std::string word = vocab.getSymbolicName(type);
    const std::string text = "USE DATABASE " + word + ";";
    auto parse = ParseStatement(text);
    // Whitespace is kept in the token stream, so index 4 is the word. The check confirms that the
    // symbolic name lexes back to the same type before its acceptance is judged.
    ASSERT_EQ(parse->tokens->get(4)->getType(), type) << word;  // USE, WS, DATABASE, WS, word
    ++keywords;
    // A keyword must be accepted as a name exactly when it is in the non-reserved set, so any
    // mismatch in either direction fails.
    const bool want = allowed.count(word) > 0;
    EXPECT_EQ(parse->accepted(), want) << text << ": " << Describe(*parse);
    if (parse->accepted()) ++names;
  }
  // 389 is the 390 types of the range less the one with a literal name. 109 matches the size of
  // the allowed set, so every non-reserved word was reached through this range.
  EXPECT_EQ(keywords, 389u);
  EXPECT_EQ(names, 109u);
}

// Splits on '|' into a set. A '|' is appended so the last word is flushed, and empty pieces are
// skipped. "FALSE|TRUE" gives {FALSE, TRUE}, while "" and "|" give an empty set.
std::set<std::string> Split(const std::string& s) {
  std::set<std::string> out;
  std::string w;
  for (char ch : s + "|") {
    if (ch != '|') {
      w += ch;
    } else if (!w.empty()) {
      out.insert(w);
      w.clear();
    }
  }
  return out;
}

// The first tokens of each alternative of a decision, in alternative order.
std::vector<std::set<std::string>> AlternativeStarts(const RivuDarivParser& parser,
                                                     const antlr4::atn::DecisionState* decision) {
  const antlr4::atn::ATN& atn = parser.getATN();
  std::vector<std::set<std::string>> out;
  for (const antlr4::atn::Transition* t : decision->transitions) {
    std::set<std::string> names;
    for (ssize_t type : atn.nextTokens(t->target).toList()) {
      names.insert(parser.getVocabulary().getDisplayName(type));
    }
    out.push_back(std::move(names));
  }
  return out;
}

// Turns each '|'-joined string into a set, in the same order as the alternatives it is compared
// with.
std::vector<std::set<std::string>> Sets(const std::vector<std::string>& alternatives) {
  std::vector<std::set<std::string>> out;
  for (const std::string& a : alternatives) out.push_back(Split(a));
  return out;
}

// Alternative numbers are fixed: the order of alternatives is checked
// against their first tokens, by decision number or by rule index.
TEST(GrammarNamesTest, AlternativeOrder) {
  auto probe = ParseStatement("VERSION;");
  const RivuDarivParser& parser = *probe->parser;
  const antlr4::atn::ATN& atn = parser.getATN();
  // Pins the decision count, so that the fixed decision numbers in the cases below refer to the
  // same decision states.
  ASSERT_EQ(atn.decisionToState.size(), 238u);

  // name_starts is every token that can begin a name: the four identifier tokens plus each
  // non-reserved word. Split later expands the normal-form entry into its four words.
  std::string name_starts = "IDENTIFIER|QUOTED_IDENTIFIER|BACKQUOTED_IDENTIFIER|DIGIT_IDENTIFIER";
  for (const std::string& w : NonReservedWords()) name_starts += "|" + w;
  const std::string base_starts =
      "BOOLEAN|TINYINT|SMALLINT|INTEGER|INT|BIGINT|FLOAT|DOUBLE|DECIMAL|DATE|TIME|TIMESTAMP|"
      "TIMESTAMP_LTZ|VARBINARY|BYTES|CHAR|VARCHAR|STRING";

  struct Case {
    size_t rule;
    // With -1, the state reached by the first transition out of the rule's start state is used.
    // That works for rules whose body begins with a choice, and the cast yields null otherwise.
    int decision;  // -1: the rule's own choice of alternatives
    std::vector<std::string> starts;
  };
  const std::vector<Case> cases = {
      {244, -1, {"UUIDV4", name_starts}},
      {249, -1, {"QUERY", "QUERY"}},
      {250, -1, {"''from''", "FOR"}},
      {253,
       -1,
       {"'LAST 15 MINUTES'", "'LAST 30 MINUTES'", "'LAST HOUR'", "'LAST 3 HOURS'", "'LAST 6 HOURS'",
        "'LAST 12 HOURS'", "'LAST DAY'"}},
      {261, -1, {"USE", "CREATE", "SELECT", "INSERT", "DROP"}},
      {263, -1, {"USE", "USE", "USE", "USE", "USE", "ORGANIZATION"}},
      {271, -1, {"UUIDV4", name_starts}},
      {285, -1, {"STRING_VALUE", "FALSE|TRUE", "'-'|INTEGER_VALUE|DECIMAL_VALUE", name_starts}},
      {288, 222, {"ARRAY", "MAP", "STRUCT", base_starts}},
      {290,
       229,
       {"BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "INT", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL", "DATE",
        "TIME", "TIMESTAMP|TIMESTAMP_LTZ", "VARBINARY", "BYTES", "CHAR", "VARCHAR", "STRING"}},
      {291, 234, {"TIMESTAMP", "TIMESTAMP_LTZ"}},
      {292,
       235,
       {"IDENTIFIER", "QUOTED_IDENTIFIER", "BACKQUOTED_IDENTIFIER", "DIGIT_IDENTIFIER",
        name_starts.substr(name_starts.find("DIGIT_IDENTIFIER|") + 17)}},
      {293, 236, NonReservedWords()},
      {296, 237, {"DECIMAL_VALUE", "INTEGER_VALUE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rule " + std::to_string(c.rule));
    const antlr4::atn::DecisionState* decision = nullptr;
    if (c.decision >= 0) {
      // decisionToState is indexed by decision number, so the pinned count above keeps these
      // indices meaningful.
      decision = atn.decisionToState[c.decision];
    } else {
      decision = dynamic_cast<const antlr4::atn::DecisionState*>(
          atn.ruleToStartState[c.rule]->transitions[0]->target);
    }
    ASSERT_NE(decision, nullptr);
    // Guards against a decision number that moved into another rule: the state must belong to the
    // rule named in the case.
    EXPECT_EQ(decision->ruleIndex, c.rule);
    EXPECT_EQ(AlternativeStarts(parser, decision), Sets(c.starts));
  }
}

// Each value is placed into "ALTER QUERY q WITH ('k' = value);", and the shape of its
// PropertyValue context is compared, for accepted and rejected values alike.
TEST(GrammarNamesTest, PropertyValues) {
  struct Case {
    std::string value;  // '^' marks the first error, as in the statement tables
    std::string shape;  // of the property value
    std::string error_context = "";
  };
  // An exponent counts as a decimal only with upper-case E; "1e5" lexes as a digit identifier. A
  // sign is a separate token and may be followed by a space. A 40-digit integer is still accepted,
  // since no range check happens here. The rejected rows show recovery tokens marked with '!'.
  const std::vector<Case> cases = {
      {"1", "PropertyValue(Number(IntegerLiteral(1)))"},
      {"'x'", "PropertyValue(StringValue('x'))"},
      {"'true'", "PropertyValue(StringValue('true'))"},
      {"true", "PropertyValue(BooleanValue(true))"},
      {"False", "PropertyValue(BooleanValue(False))"},
      {"-2.5", "PropertyValue(- Number(DecimalLiteral(2.5)))"},
      {"- 3", "PropertyValue(- Number(IntegerLiteral(3)))"},
      {".5", "PropertyValue(Number(DecimalLiteral(.5)))"},
      {"5.", "PropertyValue(Number(DecimalLiteral(5.)))"},
      {"1E5", "PropertyValue(Number(DecimalLiteral(1E5)))"},
      {"1.5E-3", "PropertyValue(Number(DecimalLiteral(1.5E-3)))"},
      {"1e5", "PropertyValue(DigitIdentifier(1e5))"},
      {"name", "PropertyValue(UnquotedIdentifier(name))"},
      {"date", "PropertyValue(UnquotedIdentifier(NonReserved(date)))"},
      {"1234567890123456789012345678901234567890",
       "PropertyValue(Number(IntegerLiteral(1234567890123456789012345678901234567890)))"},
      {"^+3", "PropertyValue(!+ Number(IntegerLiteral(3)))", "PropertyValueContext"},
      {"-^x", "PropertyValue(- Number(!x))", "NumberContext"},
      {"^NULL", "PropertyValue(!NULL)", "PropertyValueContext"},
      {"^SELECT", "PropertyValue(!SELECT)", "PropertyValueContext"},
  };
  for (const Case& c : cases) {
    std::string value = c.value;
    const size_t marker = value.find('^');
    if (marker != std::string::npos) value.erase(marker, 1);
    // The prefix has 26 characters, so "^+3" expects the error at offset 26 + 0 = 26 and "-^x" at
    // 26 + 1 = 27.
    const std::string prefix = "ALTER QUERY q WITH ('k' = ";
    const std::string text = prefix + value + ");";
    SCOPED_TRACE(text);
    auto parse = ParseStatement(text);
    if (marker == std::string::npos) {
      EXPECT_TRUE(parse->accepted()) << Describe(*parse);
    } else {
      ASSERT_FALSE(parse->accepted());
      EXPECT_EQ(parse->errors.front().context, c.error_context) << Describe(*parse);
      EXPECT_EQ(parse->errors.front().position, prefix.size() + marker) << Describe(*parse);
    }
    EXPECT_EQ(Shape(FindContext(parse->tree, "PropertyValueContext")), c.shape);
  }
}

// Duplicate keys and empty keys and values are accepted, and a newline may appear inside a quoted
// value. "--3" followed by a newline starts a comment, so the value is missing at ')'. Quoted
// texts that lex as tokens of their own are rejected as keys or values, while near spellings such
// as 'custom.' are ordinary strings.
TEST(GrammarNamesTest, PropertyLists) {
  CheckStatements({
      {"ALTER QUERY q WITH ('a' = 1, 'b' = 'x', 'c' = true, 'd' = -2.5, 'e' = name);", "AlterObjectContext",
       "", "PropertiesContext"},
      {"ALTER QUERY q WITH ('a' = 1, 'a' = 2);", "AlterObjectContext"},
      {"ALTER QUERY q WITH ('Value' = 'it''s', '' = '');", "AlterObjectContext"},
      {"ALTER QUERY q WITH ('a' = 'line\nbreak');", "AlterObjectContext"},
      {"ALTER QUERY q WITH (^);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH ('a' = 1,^);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH (^a = 1);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH ('a' = --3\n^);", "AlterObjectContext", "PropertyValueContext"},
      // Quoted texts that are tokens of their own are never string values.
      {"ALTER QUERY q WITH (^'value' = 1);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH (^'all' = 1);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH (^'REST' = 1);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH (^'tls.disabled' = 1);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH (^'custom.owner' = 1);", "AlterObjectContext", "StringValueContext"},
      {"ALTER QUERY q WITH ('custom.' = 1, 'custom.a1' = 2);", "AlterObjectContext"},
      {"ALTER QUERY q WITH ('k' = ^'from');", "AlterObjectContext", "PropertyValueContext"},
  });
}

// The ARRAY suffix of dataType is the grammar's one predicate: a precedence
// check at level 5, which every reference (at level 0) passes.
TEST(GrammarNamesTest, PrecedencePredicate) {
  // Walks every transition of the parser's ATN, counting plain semantic predicates and recording
  // each precedence predicate with its rule and level. It then checks which rules are
  // left-recursive and how sempred answers direct calls.
  auto probe = ParseStatement("DROP FUNCTION f(INT ARRAY);");
  ASSERT_TRUE(probe->accepted()) << Describe(*probe);
  const antlr4::atn::ATN& atn = probe->parser->getATN();
  std::vector<std::pair<size_t, int>> precedence;  // rule, level
  size_t plain = 0;
  for (const antlr4::atn::ATNState* state : atn.states) {
    // Entries of the state list can be null, and they are skipped before their transitions are
    // read.
    if (state == nullptr) continue;
    for (const antlr4::atn::Transition* t : state->transitions) {
      // Plain predicates are identified by serialization type. Precedence predicates are found by
      // a dynamic cast on the next line, so the two counts do not overlap.
      if (t->getSerializationType() == antlr4::atn::Transition::PREDICATE) ++plain;
      if (const auto* p = dynamic_cast<const antlr4::atn::PrecedencePredicateTransition*>(t)) {
        precedence.emplace_back(state->ruleIndex, p->precedence);
      }
    }
  }
  EXPECT_EQ(plain, 0u);
  EXPECT_EQ(precedence, (std::vector<std::pair<size_t, int>>{{288, 5}}));
  // Exactly one rule, 288, may be left-recursive. It matches the single precedence predicate found
  // above.
  for (size_t rule = 0; rule < atn.ruleToStartState.size(); ++rule) {
    EXPECT_EQ(atn.ruleToStartState[rule]->isLeftRecursiveRule, rule == 288) << rule;
  }
  // Called directly after the parse with a null context, predicate 0 of dataType is expected to
  // hold.
  EXPECT_TRUE(probe->parser->sempred(nullptr, RivuDarivParser::RuleDataType, 0));
  // Any other query is the caller's fault, never a predicate that holds.
  struct Query {
    size_t rule, predicate;
    std::string message;
  };
  // Each other rule and predicate pair must throw IllegalArgumentException with this exact
  // message. Returning at all, even false, counts as a failure through ADD_FAILURE.
  for (const Query& q : std::vector<Query>{{RivuDarivParser::RuleDataType, 1, "No predicate with index: 1"},
                                           {0, 0, "No predicate with index: 0"},
                                           {289, 0, "No predicate with index: 289"}}) {
    try {
      probe->parser->sempred(nullptr, q.rule, q.predicate);
      ADD_FAILURE() << q.rule << "/" << q.predicate << " held";
    } catch (const antlr4::IllegalArgumentException& e) {
      EXPECT_EQ(e.what(), q.message);
    }
  }
}

}  // namespace
}  // namespace cvql::parser
