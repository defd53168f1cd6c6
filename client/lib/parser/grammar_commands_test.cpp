// Statements of the command rule and of rules 2-87: the labeled command
// context each one yields, a context its tree must hold, and for a rejected
// statement the context in which the first syntax error arose and where.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "client/lib/parser/grammar_test_support.h"

namespace cvql::parser {
namespace {

using testing::Describe;
using testing::FindContext;
using testing::ParseStatement;

using testing::kEnd;

using testing::Case;
using testing::RunTable;

// Each row gives the statement, then the labeled command context it must produce, then a context
// that must appear somewhere in its tree. Rows for rejected input leave the third entry empty and
// add two more: the context holding the first error, and the input text from that error onward,
// cut short (kEnd when the error falls at the end). For example, "SET x;" is reported at "x;": SET
// alone starts no known alternative, so the error comes from the word after it.
TEST(CommandsTest, Dispatch) {
  // Keyword case does not matter ("list stores;" matches "LIST STORES;"). "ORGANIZATION o1;"
  // without USE gives UseStatementLabelContext, while "USE ORGANIZATION o1;" gives its own
  // UseOrganizationStatementContext. REVOKE INVITATION shares ProcessInvitationContext with ACCEPT
  // and REJECT. "STOP SANDBOX IN r1;" still yields the stop rule: that rule ends after SANDBOX, so
  // the error on the leftover "IN r1" falls to SingleCommandContext. "LIST STORES; LIST" names no
  // error, while a bare "LIST" is flagged at kEnd.
  const Case cases[] = {
      {"LIST STORES; LIST", "ListStatementContext", "ListStoresContext"},
      {"SHOW STORES;", "ListStatementContext", "ListStoresContext"},
      {"list stores;", "ListStatementContext", "ListStoresContext"},
      {"LIST USER ROLES;", "ListStatementContext", "ListRolesContext"},
      {"LIST STORE ENTITIES;", "ListStatementContext", "ListEntitiesContext"},
      {"ORGANIZATION o1;", "UseStatementLabelContext", "UseOrganizationContext"},
      {"USE ORGANIZATION o1;", "UseOrganizationStatementContext", "UseOrganizationContext"},
      {"USE DATABASE db1;", "UseStatementLabelContext", "UseDatabaseContext"},
      {"REVOKE INVITATION abcdefab-cdef-4abc-9def-abcdefabcdef;", "ProcessInvitationContext",
       "InvitationIDContext"},
      {"REVOKE ROLE r1 FROM ROLE r2;", "RevokeStmtContext", "RevokeRoleStmtContext"},
      {"GRANT ROLE r1 TO USER 'a@b';", "GrantStmtContext", "GrantRoleStmtContext"},
      {"STOP SANDBOX;", "StopSandboxRuleContext"},
      {"STOP COMPUTE_POOL p1;", "StopComputePoolRuleContext", "StopComputePoolContext"},
      {"STOP SANDBOX IN r1;", "StopSandboxRuleContext", "", "SingleCommandContext", "IN r1"},
      {"START SANDBOX IN r1;", "StartObjectContext", "StartSandboxContext"},
      {"START COMPUTE_POOL p1;", "StartObjectContext", "StartComputePoolContext"},
      {"DROP STORE ENTITY e;", "DropObjectContext", "DropEntityContext"},
      {"DROP STORE s;", "DropObjectContext", "DropStoreContext"},
      {"DESCRIBE STORE ENTITY e;", "DescribeCommandContext", "DescribeEntityContext"},
      {"DESCRIBE STORE s;", "DescribeCommandContext", "DescribeStoreContext"},
      {"INVITE 'a@b' WITH ('default_role' = r1);", "InviteUserContext", "EmailAddressesContext"},
      {"CREATE ENTITY e;", "AltCreateObjectsContext", "CreateEntityContext"},
      {"UPDATE ENTITY e;", "AltUpdateObjectsContext", "UpdateEntityContext"},
      {"COPY DESCRIPTOR_SOURCE d TO 'f';", "CopyCommandContext", "CopyDescriptorSourceContext"},
      {"EXIT;", "ExitCommandContext", "ExitContext"},
      {"QUIT;", "ExitCommandContext", "ExitContext"},
      {"VERSION;", "VersionCommandContext", "VersionContext"},
      {"LOGOUT;", "LogoutCommandContext", "LogoutContext"},
      {"CAN I CREATE_DATABASE;", "CanICommandContext", "CanIContext"},
      {"TERMINATE CONNECTOR c1;", "TerminateStatementContext", "TerminateConnectorContext"},
      // No alternative: the plain context carries the error.
      {"", "CommandContext", "", "CommandContext", kEnd},
      {";", "CommandContext", "", "CommandContext", ";"},
      {"SELECT 1;", "CommandContext", "", "CommandContext", "SELECT"},
      {"SET x;", "CommandContext", "", "CommandContext", "x;"},
      {"USE x;", "CommandContext", "", "CommandContext", "x;"},
      // A stray first word is dropped when the next one starts a statement.
      {"please CONTACT SALES;", "ContactStatementContext", "", "CommandContext", "please"},
      // Inside an alternative the labeled context carries it.
      {"INSERT INTO e VALUE ('v');", "PublishToEntityStatementContext", "", "PublishToEntityStatementContext",
       "e VALUE"},
      {"ALTER STREAM orders SET DESCRIPTION = 'x';", "AlterObjectContext", "", "AlterObjectContext",
       "STREAM"},
      {"LIST", "ListStatementContext", "", "ListStatementContext", kEnd},
  };
  // The array's length is deduced from its rows, so adding a row needs no other change here.
  RunTable(cases);
}

// Create and update statements for stores and entities, in both keyword cases. STORE is optional
// before ENTITY. The lowercase word "if" can name a store, but a second "store" cannot. An unknown
// object type after CREATE is reported in CreateRivuDarivObjectsContext, and one after UPDATE in
// UpdateRivuDarivObjectsContext.
TEST(CommandsTest, CreateAndUpdateDispatch) {
  // A store name in single quotes is a string, not a name, so "CREATE STORE 'x';" is flagged at
  // "'x'". GENERATE TEMPLATE needs WITH before its parenthesised list, so the error points at "(".
  const Case cases[] = {
      {"CREATE STORE ENTITY e;", "AltCreateObjectsContext", "CreateEntityContext"},
      {"create store entity e;", "AltCreateObjectsContext", "CreateEntityContext"},
      {"CREATE STORE s WITH ('type' = KAFKA);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"CREATE STORE if WITH ('type' = KAFKA);", "AltCreateObjectsContext", "CreateStoreContext"},
      {"UPDATE STORE ENTITY e;", "AltUpdateObjectsContext", "UpdateEntityContext"},
      {"UPDATE STORE s WITH ('uris' = 'u');", "AltUpdateObjectsContext", "UpdateStoreContext"},
      {"GENERATE TEMPLATE WITH ('type' = KAFKA_IAM_ROLE);", "GenerateCommandContext",
       "GenerateTemplateContext"},
      {"CREATE TABLE t;", "AltCreateObjectsContext", "", "CreateRivuDarivObjectsContext", "TABLE"},
      {"CREATE;", "AltCreateObjectsContext", "", "CreateRivuDarivObjectsContext", ";"},
      {"UPDATE DATABASE d;", "AltUpdateObjectsContext", "", "UpdateRivuDarivObjectsContext", "DATABASE"},
      {"CREATE STORE 'x';", "AltCreateObjectsContext", "", "CreateRivuDarivObjectsContext", "'x'"},
      // STORE is reserved: the second STORE fits neither create rule.
      {"CREATE STORE store WITH ('type' = KAFKA);", "AltCreateObjectsContext", "",
       "CreateRivuDarivObjectsContext", "store"},
      {"GENERATE TEMPLATE ('type' = KAFKA_IAM_ROLE);", "GenerateCommandContext", "",
       "GenerateTemplateContext", "("},
  };
  // Runs each row of the create and update table.
  RunTable(cases);
}

// Invitations. USER is optional after INVITE. Roles must be a parenthesised, non-empty list with
// no trailing comma. Both "()" and "(r1,)" are flagged in IdentifierContext at "));", where a name
// was expected. A repeated 'roles' entry is accepted. Property keys are case-sensitive, so 'ROLES'
// is rejected. The address inside the quotes is not checked: "'not an address'" parses. An
// unquoted address (user1) is rejected.
TEST(CommandsTest, Invitations) {
  // An invitation ID is an unquoted, hyphenated hex value in either case; the all-f value also
  // parses. Quoting it makes it a string, so the error starts at "'abcdefab".
  const Case cases[] = {
      {"INVITE USER 'user1', 'user2' WITH ('roles' = (r1, r2), 'default_role' = r1);", "InviteUserContext",
       "InvitationPropertyRolesContext"},
      {"INVITE 'user1' WITH ('default_role' = r1);", "InviteUserContext",
       "InvitationPropertyDefaultRoleContext"},
      {"INVITE 'user1' WITH ('roles' = (r1), 'roles' = (r2));", "InviteUserContext", "RoleNameListContext"},
      {"INVITE 'not an address' WITH ('default_role' = r1);", "InviteUserContext"},
      {"INVITE 'user1' WITH ();", "InviteUserContext", "", "InvitationPropertyContext", ")"},
      {"INVITE 'user1' WITH ('roles' = ());", "InviteUserContext", "", "IdentifierContext", "));"},
      {"INVITE 'user1' WITH ('roles' = (r1,));", "InviteUserContext", "", "IdentifierContext", "));"},
      {"INVITE 'user1' WITH ('roles' = r1);", "InviteUserContext", "", "RoleNameListContext", "r1)"},
      {"INVITE 'user1' WITH ('ROLES' = (r1));", "InviteUserContext", "", "InvitationPropertyContext",
       "'ROLES'"},
      {"INVITE user1 WITH ('default_role' = r1);", "InviteUserContext", "", "InviteUserContext", "user1"},
      {"ACCEPT INVITATION abcdefab-cdef-4abc-9def-abcdefabcdef;", "ProcessInvitationContext",
       "InvitationIDContext"},
      {"ACCEPT INVITATION ABCDEFAB-CDEF-4ABC-9DEF-ABCDEFABCDEF;", "ProcessInvitationContext"},
      {"REJECT INVITATION ffffffff-ffff-ffff-ffff-ffffffffffff;", "ProcessInvitationContext"},
      {"ACCEPT INVITATION 'abcdefab-cdef-4abc-9def-abcdefabcdef';", "ProcessInvitationContext", "",
       "InvitationIDContext", "'abcdefab"},
  };
  // Runs each invitation row.
  RunTable(cases);
}

// TERMINATE accepts a query with or without QUERY, given as a name, name:version (q1:3) or UUID.
// RESTART needs QUERY, so "RESTART q1;" is flagged at "q1". CONTACT needs SALES. PRINT takes
// optional ENTITY or STORE words, and a WITH list of options that may repeat (LIMIT 1, LIMIT 2
// parses). 'from.beginning' is a bare flag, so "= 1" after it is rejected. LIMIT takes an integer
// with no '='. The integer options reject "-1" and "1.5" in IntegerLiteralContext. Option keys are
// case-sensitive.
TEST(CommandsTest, TerminatePrintPublishContact) {
  // INSERT needs ENTITY, and a VALUE clause that takes a single-quoted string; a doubled quote
  // inside it ('it''s') parses. KEY must come before VALUE: after VALUE the statement is complete,
  // so a later KEY is left over in SingleCommandContext. Strings spelled like property keys, such
  // as 'roles' or 'custom.x', are rejected as values in StringValueContext.
  const Case cases[] = {
      {"TERMINATE QUERY q1;", "TerminateStatementContext", "TerminateQueryContext"},
      {"TERMINATE q1;", "TerminateStatementContext", "TerminateQueryContext"},
      {"TERMINATE QUERY q1:3;", "TerminateStatementContext", "QueryNameVersionContext"},
      {"TERMINATE QUERY abcdefab-cdef-4abc-9def-abcdefabcdef;", "TerminateStatementContext",
       "QueryIDContext"},
      {"RESTART QUERY q1;", "RestartStatementContext", "RestartQueryContext"},
      {"RESTART q1;", "RestartStatementContext", "", "RestartQueryContext", "q1"},
      {"CONTACT SALES;", "ContactStatementContext", "ContactStmtContext"},
      {"CONTACT;", "ContactStatementContext", "", "ContactStmtContext", ";"},
      {"PRINT e;", "PrintStatementContext", "PrintStmtContext"},
      {"PRINT ENTITY e;", "PrintStatementContext", "PrintStmtContext"},
      {"PRINT STORE e;", "PrintStatementContext", "PrintStmtContext"},
      {"PRINT STORE ENTITY e;", "PrintStatementContext", "PrintStmtContext"},
      {"PRINT ENTITY a.b.c IN STORE s WITH ('from.beginning', LIMIT 10);", "PrintStatementContext",
       "PropMessageLimitContext"},
      {"PRINT ENTITY e WITH ('from.timestamp' = 12, 'message.rate' = 5, 'from.beginning', LIMIT 1, "
       "LIMIT 2);",
       "PrintStatementContext", "PropMessageRateContext"},
      {"PRINT ENTITY e WITH ();", "PrintStatementContext", "", "PrintOptionContext", ")"},
      {"PRINT ENTITY e WITH (LIMIT = 10);", "PrintStatementContext", "", "IntegerLiteralContext", "= 10"},
      {"PRINT ENTITY e WITH ('from.beginning' = 1);", "PrintStatementContext", "", "PrintStmtContext", "= 1"},
      {"PRINT ENTITY e WITH ('message.rate' = 1.5);", "PrintStatementContext", "", "IntegerLiteralContext",
       "1.5"},
      {"PRINT ENTITY e WITH (LIMIT -1);", "PrintStatementContext", "", "IntegerLiteralContext", "-1"},
      {"PRINT ENTITY e WITH ('FROM.BEGINNING');", "PrintStatementContext", "", "PrintOptionContext", "'FROM"},
      {"INSERT INTO ENTITY e VALUE ('v');", "PublishToEntityStatementContext", "PublishValueStringContext"},
      {"INSERT INTO ENTITY e IN STORE s KEY ('k') VALUE ('v');", "PublishToEntityStatementContext",
       "PublishKeyStringContext"},
      {"INSERT INTO ENTITY e VALUE ('it''s');", "PublishToEntityStatementContext"},
      {"INSERT INTO ENTITY e KEY ('k');", "PublishToEntityStatementContext", "", "PublishToEntityStmtContext",
       ";"},
      {"INSERT INTO ENTITY e VALUE ('v') KEY ('k');", "PublishToEntityStatementContext", "",
       "SingleCommandContext", "KEY"},
      {"INSERT INTO ENTITY e VALUE (42);", "PublishToEntityStatementContext", "", "StringValueContext", "42"},
      {"INSERT INTO ENTITY e VALUE ('roles');", "PublishToEntityStatementContext", "", "StringValueContext",
       "'roles'"},
      {"INSERT INTO ENTITY e VALUE ('custom.x');", "PublishToEntityStatementContext", "",
       "StringValueContext", "'custom.x'"},
  };
  // Runs each print, publish, terminate and contact row.
  RunTable(cases);
}

// SET DEFAULT takes DATABASE, SCHEMA, STORE, ROLE, COMPUTE_POOL or ORGANIZATION. A one-part schema
// name still produces QualifiedSchemaNameContext. ORGANIZATION takes a UUID (OrgIDContext) or a
// name (OrgNameContext). The words "database" and "role" work as names, but "store" does not and
// is flagged in IdentifierContext. An unknown target such as TABLE is reported in the statement
// context itself.
TEST(CommandsTest, DefaultsAndUserdata) {
  // SET USERDATA holds exactly one pair, so a second pair is flagged at ", 'b'". The key must be a
  // quoted string other than 'type'. The value is a quoted string or NULL in any case, and a bare
  // word (v) is rejected in UserdataValueContext.
  const Case cases[] = {
      {"SET DEFAULT DATABASE db1;", "SetDefaultStatementContext", "SetDefaultDatabaseContext"},
      {"SET DEFAULT SCHEMA db1.s1;", "SetDefaultStatementContext", "SetDefaultSchemaContext"},
      {"SET DEFAULT SCHEMA s1;", "SetDefaultStatementContext", "QualifiedSchemaNameContext"},
      {"SET DEFAULT STORE s1;", "SetDefaultStatementContext", "SetDefaultStoreContext"},
      {"SET DEFAULT ROLE r1;", "SetDefaultStatementContext", "SetDefaultRoleContext"},
      {"SET DEFAULT COMPUTE_POOL p1;", "SetDefaultStatementContext", "SetDefaultComputePoolContext"},
      {"SET DEFAULT ORGANIZATION abcdefab-cdef-4abc-9def-abcdefabcdef;", "SetDefaultStatementContext",
       "OrgIDContext"},
      {"SET DEFAULT ORGANIZATION o1;", "SetDefaultStatementContext", "OrgNameContext"},
      {"SET DEFAULT DATABASE database;", "SetDefaultStatementContext"},
      {"SET DEFAULT ROLE role;", "SetDefaultStatementContext"},
      {"SET DEFAULT STORE store;", "SetDefaultStatementContext", "", "IdentifierContext", "store;"},
      {"SET DEFAULT DATABASE;", "SetDefaultStatementContext", "", "IdentifierContext", ";"},
      {"SET DEFAULT TABLE t;", "SetDefaultStatementContext", "", "SetDefaultStatementContext", "TABLE"},
      {"SET USERDATA WITH ('k' = 'v');", "SetUserdataStatementContext", "SetUserdataContext"},
      {"SET USERDATA WITH ('k' = NULL);", "SetUserdataStatementContext"},
      {"SET USERDATA WITH ('k' = null);", "SetUserdataStatementContext"},
      {"SET USERDATA WITH ('a' = '1', 'b' = '2');", "SetUserdataStatementContext", "", "SetUserdataContext",
       ", 'b'"},
      {"SET USERDATA WITH (k = 'v');", "SetUserdataStatementContext", "", "UserdataKeyContext", "k ="},
      {"SET USERDATA WITH ('k' = v);", "SetUserdataStatementContext", "", "UserdataValueContext", "v)"},
      {"SET USERDATA ('k' = 'v');", "SetUserdataStatementContext", "", "SetUserdataContext", "("},
      {"SET USERDATA WITH ('type' = 'v');", "SetUserdataStatementContext", "", "UserdataKeyContext",
       "'type'"},
  };
  // Runs each default and userdata row.
  RunTable(cases);
}

// Organisation names are identifiers: a double-quoted name and even the word "organization" parse,
// while a single-quoted 'acme' is rejected. In CREATE, option keys are case-sensitive, the list
// must not be empty, and 'name' is not an option. UPDATE accepts 'name' with an identifier value,
// not a string, and also accepts a UUID for the organisation. UPDATE requires a WITH list and
// allows 'description' twice. A description whose text is 'name' is rejected in
// StringValueContext.
TEST(CommandsTest, Organisations) {
  // Each row's first entry is passed as a string literal or a std::string. The rows differ only in
  // the option list after the name.
  const Case cases[] = {
      {"CREATE ORGANIZATION acme;", "AltCreateObjectsContext", "CreateOrganizationContext"},
      {"CREATE ORGANIZATION acme WITH ('description' = 'Data team', 'logo_uri' = 'logo.png');",
       "AltCreateObjectsContext", "OrgProfileContext"},
      {"CREATE ORGANIZATION \"acme co\";", "AltCreateObjectsContext"},
      {"CREATE ORGANIZATION organization;", "AltCreateObjectsContext"},
      {"CREATE ORGANIZATION acme WITH ();", "AltCreateObjectsContext", "", "OrgOptionContext", ")"},
      {"CREATE ORGANIZATION acme WITH ('name' = other);", "AltCreateObjectsContext", "", "OrgOptionContext",
       "'name'"},
      {"CREATE ORGANIZATION 'acme';", "AltCreateObjectsContext", "", "IdentifierContext", "'acme'"},
      {"CREATE ORGANIZATION acme WITH ('description' = 'name');", "AltCreateObjectsContext", "",
       "StringValueContext", "'name'"},
      {"CREATE ORGANIZATION acme WITH ('Description' = 'x');", "AltCreateObjectsContext", "",
       "OrgOptionContext", "'Description'"},
      {"UPDATE ORGANIZATION acme WITH ('name' = acme2, 'description' = 'x');", "AltUpdateObjectsContext",
       "UpdateOrgNamePropContext"},
      {"UPDATE ORGANIZATION acme WITH ('name' = 'acme2');", "AltUpdateObjectsContext", "",
       "IdentifierContext", "'acme2'"},
      {"UPDATE ORGANIZATION 0b7e4a2c-5f1d-4e8a-9c3b-6d2f7a1e5b9c WITH ('logo_uri' = 'logo.png');",
       "AltUpdateObjectsContext", "UpdateOrgProfileContext"},
      {"UPDATE ORGANIZATION acme;", "AltUpdateObjectsContext", "", "UpdateOrganizationContext", ";"},
      {"UPDATE ORGANIZATION acme WITH ('description' = 'a', 'description' = 'b');", "AltUpdateObjectsContext",
       "UpdateOrgDescriptionContext"},
  };
  // Runs each organisation row.
  RunTable(cases);
}

// 'type' must be the first connector property and may appear only once; 'sender' first is flagged
// in ConnectorTypeContext. The type value is case-insensitive (NOTIFICATION or notification). A
// bare notification cannot be the connector's name, though the quoted "notification" can. "if" can
// be the name, even right after IF NOT EXISTS. After IF, the parser expects NOT, so "WITH2" is
// where the error lands.
TEST(CommandsTest, Connectors) {
  // UPDATE CONNECTOR may not change 'type' and needs at least one property. It takes no IF NOT
  // EXISTS (flagged at "NOT"). It also rejects a UUID as the name, reporting it in
  // IdentifierContext at its first hex group.
  const Case cases[] = {
      {"CREATE CONNECTOR alerts WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext",
       "CreateConnectorPropertiesContext"},
      {"CREATE CONNECTOR IF NOT EXISTS alerts WITH ('type' = notification, 'sender' = 'bot');",
       "AltCreateObjectsContext", "CreateConnectorContext"},
      {"CREATE CONNECTOR if WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext"},
      {"CREATE CONNECTOR IF NOT EXISTS if WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext"},
      {"CREATE CONNECTOR \"notification\" WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext"},
      {"CREATE CONNECTOR alerts WITH ('sender' = 'bot', 'type' = NOTIFICATION);", "AltCreateObjectsContext",
       "", "ConnectorTypeContext", "'sender'"},
      {"CREATE CONNECTOR alerts WITH ('type' = NOTIFICATION, 'type' = NOTIFICATION);",
       "AltCreateObjectsContext", "", "ConnectorPropertiesContext", "'type' = NOTIFICATION)"},
      {"CREATE CONNECTOR alerts;", "AltCreateObjectsContext", "", "CreateConnectorContext", ";"},
      {"CREATE CONNECTOR notification WITH ('type' = NOTIFICATION);", "AltCreateObjectsContext", "",
       "CreateConnectorContext", "notification"},
      {"CREATE CONNECTOR IF WITH2;", "AltCreateObjectsContext", "", "CreateConnectorContext", "WITH2"},
      {"UPDATE CONNECTOR alerts WITH ('sender' = 'bot2');", "AltUpdateObjectsContext",
       "UpdateConnectorPropertiesContext"},
      {"UPDATE CONNECTOR alerts WITH ('type' = NOTIFICATION);", "AltUpdateObjectsContext", "",
       "ConnectorPropertiesContext", "'type'"},
      {"UPDATE CONNECTOR alerts WITH ();", "AltUpdateObjectsContext", "", "ConnectorPropertiesContext", ")"},
      {"UPDATE CONNECTOR IF NOT EXISTS alerts WITH ('sender' = 'bot');", "AltUpdateObjectsContext", "",
       "UpdateConnectorContext", "NOT"},
      {"UPDATE CONNECTOR 0b7e4a2c-5f1d-4e8a-9c3b-6d2f7a1e5b9c WITH ('sender' = 'bot');",
       "AltUpdateObjectsContext", "", "IdentifierContext", "0b7e4a2c"},
  };
  // Runs each connector row.
  RunTable(cases);
}

// As with connectors, 'type' must be the first security integration property. The type value is
// case-insensitive (SCIM or scim). 'scim.client' takes a bare word, so the quoted 'okta' is
// rejected. 'scim.run_as_role' accepts a double-quoted identifier. ALTER needs RENEW TOKEN. A bare
// okta is rejected as a name in IdentifierContext, while the quoted "okta" parses. CREATE needs a
// WITH list.
TEST(CommandsTest, SecurityIntegrations) {
  // Rows that give only two entries are checked just for the command context.
  const Case cases[] = {
      {"CREATE SECURITY INTEGRATION okta_scim WITH ('type' = SCIM, 'scim.client' = OKTA, "
       "'scim.run_as_role' = provisioner);",
       "AltCreateObjectsContext", "PropScimRunAsRoleContext"},
      {"CREATE SECURITY INTEGRATION IF NOT EXISTS idp WITH ('type' = scim);", "AltCreateObjectsContext",
       "SupportedSecurityIntegrationTypesContext"},
      {"CREATE SECURITY INTEGRATION if WITH ('type' = SCIM);", "AltCreateObjectsContext"},
      {"CREATE SECURITY INTEGRATION idp WITH ('type' = SCIM, 'scim.run_as_role' = \"role one\");",
       "AltCreateObjectsContext", "QuotedIdentifierAlternativeContext"},
      {"CREATE SECURITY INTEGRATION idp WITH ('scim.client' = OKTA, 'type' = SCIM);",
       "AltCreateObjectsContext", "", "SecurityIntegrationTypeContext", "'scim.client'"},
      {"CREATE SECURITY INTEGRATION idp WITH ('type' = SCIM, 'scim.client' = 'okta');",
       "AltCreateObjectsContext", "", "PropScimClientContext", "'okta'"},
      {"CREATE SECURITY INTEGRATION idp;", "AltCreateObjectsContext", "", "CreateSecurityIntegrationContext",
       ";"},
      {"ALTER SECURITY INTEGRATION idp RENEW TOKEN;", "AlterObjectContext",
       "AlterSecurityIntegrationContext"},
      {"ALTER SECURITY INTEGRATION \"okta\" RENEW TOKEN;", "AlterObjectContext"},
      {"ALTER SECURITY INTEGRATION idp;", "AlterObjectContext", "", "AlterSecurityIntegrationContext", ";"},
      {"ALTER SECURITY INTEGRATION okta RENEW TOKEN;", "AlterObjectContext", "", "IdentifierContext", "okta"},
      {"DROP SECURITY INTEGRATION sso1;", "DropObjectContext", "DropSecurityIntegrationContext"},
  };
  // Runs each security integration row.
  RunTable(cases);
}

// ALTER QUERY takes a name, name:version or UUID, then operations separated by commas: ADD TAG,
// DROP TAG and WITH. Two operations without a comma leave the second, DROP, over in
// SingleCommandContext. A trailing comma, or no operation at all, is flagged in
// AlterQueryOperationContext. DROP TAG needs "= value" too. WITH needs parentheses and at least
// one entry. Tag keys and values are strings, and '' parses.
TEST(CommandsTest, QueryAndRelationAlteration) {
  // Some string values are rejected in StringValueContext while close variants parse: 'all' but
  // not 'ALL', 'custom.team' but not 'custom.team1', and 'value' as a key. SET DESCRIPTION is only
  // a relation operation and is flagged at SET for queries.
  const Case cases[] = {
      {"ALTER QUERY q1 ADD TAG 'team' = 'core';", "AlterObjectContext", "TagOperationContext"},
      {"ALTER QUERY q1 DROP TAG 'team' = 'core';", "AlterObjectContext", "AlterTagContext"},
      {"ALTER QUERY q1 ADD TAG 'a' = '1', WITH ('b' = 'x'), DROP TAG 'a' = '1', WITH ('c' = 'y');",
       "AlterObjectContext", "AlterQueryWithContext"},
      {"ALTER QUERY 3f2a8c10-5b7d-4e21-9c3a-0d4e5f6a7b8c ADD TAG 'a' = '1';", "AlterObjectContext",
       "QueryIDContext"},
      {"ALTER QUERY q1:3 ADD TAG 'a' = '1';", "AlterObjectContext", "QueryNameVersionContext"},
      {"ALTER QUERY q1 ADD TAG '' = '';", "AlterObjectContext"},
      {"ALTER QUERY q1 ADD TAG 'env' = 'ALL', ADD TAG 'custom.team1' = 'x';", "AlterObjectContext"},
      {"alter query q1 add tag 'a' = '1';", "AlterObjectContext"},
      {"ALTER QUERY q1 DROP TAG 'team';", "AlterObjectContext", "", "AlterTagContext", ";"},
      {"ALTER QUERY q1;", "AlterObjectContext", "", "AlterQueryOperationContext", ";"},
      {"ALTER QUERY q1 ADD TAG 'a' = '1',;", "AlterObjectContext", "", "AlterQueryOperationContext", ";"},
      {"ALTER QUERY q1 ADD TAG 'a' = '1' DROP TAG 'b' = '2';", "AlterObjectContext", "",
       "SingleCommandContext", "DROP"},
      {"ALTER QUERY q1 WITH ();", "AlterObjectContext", "", "StringValueContext", ")"},
      {"ALTER QUERY q1 WITH 'b' = 'x';", "AlterObjectContext", "", "PropertiesContext", "'b'"},
      {"ALTER QUERY q1 ADD TAG team = 'core';", "AlterObjectContext", "", "StringValueContext", "team"},
      {"ALTER QUERY q1 ADD TAG 'env' = 'all';", "AlterObjectContext", "", "StringValueContext", "'all'"},
      {"ALTER QUERY q1 ADD TAG 'value' = 'x';", "AlterObjectContext", "", "StringValueContext", "'value'"},
      {"ALTER QUERY q1 ADD TAG 'custom.team' = 'x';", "AlterObjectContext", "", "StringValueContext",
       "'custom.team'"},
      {"ALTER QUERY q1 SET DESCRIPTION = 'x';", "AlterObjectContext", "", "AlterQueryOperationContext",
       "SET"},
      {"ALTER RELATION orders SET DESCRIPTION = 'Orders';", "AlterObjectContext", "AlterDescriptionContext"},
      {"ALTER RELATION s1.orders SET DESCRIPTION = 'Orders';", "AlterObjectContext",
       "QualifiedSchemaNameContext"},
      {"ALTER RELATION db1.s1.orders SET DESCRIPTION = 'Orders';", "AlterObjectContext",
       "DatabaseNameContext"},
      {"ALTER RELATION orders SET DESCRIPTION = 'a', SET DESCRIPTION = 'b';", "AlterObjectContext",
       "AlterRelationOperationsContext"},
      {"ALTER RELATION orders SET DESCRIPTION = 'REST';", "AlterObjectContext", "", "StringValueContext",
       "'REST'"},
      {"ALTER RELATION orders SET DESCRIPTION 'x';", "AlterObjectContext", "", "AlterDescriptionContext",
       "'x'"},
      {"ALTER RELATION orders SET DESCRIPTION = x;", "AlterObjectContext", "", "StringValueContext", "x;"},
      {"ALTER RELATION orders ADD TAG 'a' = '1';", "AlterObjectContext", "", "AlterRelationOperationContext",
       "ADD"},
  };
  // ALTER RELATION takes a one-, two- or three-part name, giving QualifiedSchemaNameContext or
  // DatabaseNameContext. SET DESCRIPTION needs '=' and a quoted string, and may repeat after a
  // comma. ADD TAG is not a relation operation. The description 'REST' is rejected in
  // StringValueContext.
  RunTable(cases);
}

// 'token.expires_in_days' takes an unsigned integer; 0, 007 and a repeated entry all parse. A
// sign, decimal point or quotes are flagged in IntegerLiteralContext. The key must be quoted and
// in lowercase. Any other key, even 'token.role_name', is reported in
// PropMetricsExpiresInDaysContext. WITH needs parentheses, and a missing ")" is flagged at ";". A
// bare token is rejected as a name but parses in double quotes or backquotes.
TEST(CommandsTest, MetricsIntegrations) {
  // The WITH list is optional on CREATE but not allowed on DROP, where the leftover WITH lands in
  // SingleCommandContext.
  const Case cases[] = {
      {"DROP METRICS INTEGRATION m1;", "DropObjectContext", "DropMetricsIntegrationContext"},
      {"CREATE METRICS INTEGRATION m1;", "AltCreateObjectsContext", "CreateMetricsIntegrationContext"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 30);", "AltCreateObjectsContext",
       "PropMetricsExpiresInDaysContext"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 30, "
       "'token.expires_in_days' = 7);",
       "AltCreateObjectsContext"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 0);", "AltCreateObjectsContext"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 007);", "AltCreateObjectsContext"},
      {"create metrics integration m1;", "AltCreateObjectsContext"},
      {"ALTER METRICS INTEGRATION m1 RENEW TOKEN;", "AlterObjectContext", "AlterMetricsIntegrationContext"},
      {"alter metrics integration m1 renew token;", "AlterObjectContext"},
      {"ALTER METRICS INTEGRATION \"token\" RENEW TOKEN;", "AlterObjectContext"},
      {"ALTER METRICS INTEGRATION `token` RENEW TOKEN;", "AlterObjectContext"},
      {"DROP METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 1);", "DropObjectContext", "",
       "SingleCommandContext", "WITH"},
      {"CREATE METRICS INTEGRATION m1 WITH ();", "AltCreateObjectsContext", "",
       "PropMetricsExpiresInDaysContext", ")"},
      {"CREATE METRICS INTEGRATION m1 WITH 'token.expires_in_days' = 30;", "AltCreateObjectsContext", "",
       "CreateMetricsIntegrationContext", "'token"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 30;", "AltCreateObjectsContext", "",
       "CreateMetricsIntegrationContext", ";"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = -1);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "-1"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 30.5);", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "30.5"},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.expires_in_days' = '30');", "AltCreateObjectsContext", "",
       "IntegerLiteralContext", "'30'"},
      {"CREATE METRICS INTEGRATION m1 WITH ('TOKEN.EXPIRES_IN_DAYS' = 30);", "AltCreateObjectsContext", "",
       "PropMetricsExpiresInDaysContext", "'TOKEN"},
      {"CREATE METRICS INTEGRATION m1 WITH (token.expires_in_days = 30);", "AltCreateObjectsContext", "",
       "PropMetricsExpiresInDaysContext", "token."},
      {"CREATE METRICS INTEGRATION m1 WITH ('token.role_name' = 'r');", "AltCreateObjectsContext", "",
       "PropMetricsExpiresInDaysContext", "'token.role_name'"},
      {"ALTER METRICS INTEGRATION m1 RENEW;", "AlterObjectContext", "", "AlterMetricsIntegrationContext",
       ";"},
      {"ALTER METRICS INTEGRATION m1 WITH ('token.expires_in_days' = 30);", "AlterObjectContext", "",
       "AlterMetricsIntegrationContext", "WITH"},
      {"ALTER METRICS INTEGRATION token RENEW TOKEN;", "AlterObjectContext", "", "IdentifierContext",
       "token"},
  };
  // ALTER METRICS INTEGRATION only takes RENEW TOKEN; a missing TOKEN or a WITH list is reported
  // in AlterMetricsIntegrationContext.
  RunTable(cases);
}

// "if" can name a secret, with or without IF NOT EXISTS. "CREATE SECRET IF" is flagged at ";", or
// at kEnd when there is no semicolon. 'type' must come first and only once. The type value is a
// bare word in any case, so 'generic_string' in quotes is rejected. 'description' may repeat.
// 'custom.owner' is accepted, but 'custom.owner2' and 'Description' are not. A description whose
// text is 'type' is rejected in StringValueContext.
TEST(CommandsTest, Secrets) {
  // The third row checks for SupportedSecretTypesContext, the rule that accepts the mixed-case
  // Generic_String.
  const Case cases[] = {
      {"CREATE SECRET if WITH ('type' = generic_string);", "AltCreateObjectsContext", "CreateSecretContext"},
      {"CREATE SECRET IF NOT EXISTS if WITH ('type' = generic_string);", "AltCreateObjectsContext",
       "SecretNameContext"},
      {"CREATE SECRET s WITH ('type' = GENERIC_STRING);", "AltCreateObjectsContext",
       "SupportedSecretTypesContext"},
      {"CREATE SECRET s WITH ('type' = Generic_String, 'secret_string' = 'x', 'description' = 'a', "
       "'description' = 'b', 'custom.owner' = 'o');",
       "AltCreateObjectsContext", "PropSecretCustomPropertyContext"},
      {"CREATE SECRET IF;", "AltCreateObjectsContext", "", "CreateSecretContext", ";"},
      {"CREATE SECRET IF", "AltCreateObjectsContext", "", "CreateSecretContext", kEnd},
      {"CREATE SECRET s WITH ();", "AltCreateObjectsContext", "", "SecretTypeContext", ")"},
      {"CREATE SECRET s WITH ('description' = 'd', 'type' = generic_string);", "AltCreateObjectsContext", "",
       "SecretTypeContext", "'description'"},
      {"CREATE SECRET s WITH ('type' = generic_string, 'type' = generic_string);", "AltCreateObjectsContext",
       "", "SecretPropertyContext", "'type' = generic_string)"},
      {"CREATE SECRET s WITH ('type' = 'generic_string');", "AltCreateObjectsContext", "",
       "SupportedSecretTypesContext", "'generic_string'"},
      {"CREATE SECRET s WITH ('type' = generic_string, 'description' = 'type');", "AltCreateObjectsContext",
       "", "StringValueContext", "'type')"},
      {"CREATE SECRET s WITH ('type' = generic_string, 'Description' = 'x');", "AltCreateObjectsContext", "",
       "SecretPropertyContext", "'Description'"},
      {"CREATE SECRET s WITH ('type' = generic_string, 'custom.owner2' = 'x');", "AltCreateObjectsContext",
       "", "SecretPropertyContext", "'custom.owner2'"},
      {"UPDATE SECRET s WITH ('secret_string' = 'x', 'description' = 'd');", "AltUpdateObjectsContext",
       "PropUpdateSecretDescriptionContext"},
      {"UPDATE SECRET s WITH ();", "AltUpdateObjectsContext", "", "UpdateSecretPropertyContext", ")"},
      {"UPDATE SECRET s WITH ('type' = generic_string);", "AltUpdateObjectsContext", "",
       "UpdateSecretPropertyContext", "'type'"},
      {"UPDATE SECRET s WITH ('custom.owner' = 'x');", "AltUpdateObjectsContext", "",
       "UpdateSecretPropertyContext", "'custom.owner'"},
      {"DROP SECRET s;", "DropObjectContext", "DropSecretContext"},
      {"DROP SECRET IF EXISTS s;", "DropObjectContext", "", "SingleCommandContext", "EXISTS"},
  };
  // UPDATE SECRET accepts 'secret_string' and 'description' but not 'type' or 'custom.owner', and
  // needs at least one entry. DROP SECRET takes no IF EXISTS; the error comes at EXISTS, so IF
  // itself is taken as the name.
  RunTable(cases);
}

// AWS private links. Each statement is built from shared pieces, so its rows vary one property at
// a time.
TEST(CommandsTest, AwsPrivateLinks) {
  // The hosts entry shared by most statements: one remapping of a host to a port and a zone. Its
  // key is followed directly by the list, with no '='.
  constexpr std::string_view kHosts = "'private_link.hosts' ('host:5432' USING PORT 5432 IN 'az1')";
  // std::string has no operator+ that takes a std::string_view, so kHosts is turned into a
  // std::string before being joined. The first operand is a std::string, so the following literals
  // append one by one.
  const std::string service =
      std::string("CREATE AWS PRIVATE LINK pl WITH ('private_link.target_type' = POSTGRES, ") +
      "'private_link.service_name' = 'svc', " + std::string(kHosts) + ");";
  // Adjacent literals merge at compile time, so no std::string is needed here. The MSK form takes
  // a cluster ARN and an auth type instead of a service name, and a hosts list with two
  // remappings.
  const std::string msk =
      "CREATE AWS PRIVATE LINK pl WITH ('private_link.target_type' = MSK_PRIVATE_LINK, "
      "'private_link.msk_cluster_arn' = 'arn', 'private_link.msk_auth_type' = MSK_AUTH_SASL_IAM, "
      "'private_link.hosts' ('h:1' USING PORT 1 IN 'az1', 'h:2' USING PORT 2 IN 'az2'));";
  // The merged literal joins a std::string through the const char* overload of operator+. The
  // target type is POSTGRES, yet the MSK properties are accepted: the target type does not decide
  // which properties may follow.
  const std::string mixed =
      "CREATE AWS PRIVATE LINK pl WITH ('private_link.target_type' = POSTGRES, "
      "'private_link.msk_cluster_arn' = 'arn', 'private_link.msk_auth_type' = "
      "MSK_AUTH_SASL_SCRAM, " +
      std::string(kHosts) + ");";
  // Keywords and the target type value are written in lowercase, to show both are matched in any
  // case.
  const std::string lower =
      "create aws private link pl with ('private_link.target_type' = confluent_kafka, "
      "'private_link.service_name' = 'svc', " +
      std::string(kHosts) + ");";
  // Wraps a list of property entries in the full statement, so each case below spells out only its
  // property list.
  auto with = [&](std::string_view entries) {
    // Only entries supplies the differing part; the name pl and the closing ");" are the same for
    // every statement built here.
    return "CREATE AWS PRIVATE LINK pl WITH (" + std::string(entries) + ");";
  };
  // 'private_link.target_type' must be the first entry, so a leading service name is rejected.
  const std::string service_first = with(
      "'private_link.service_name' = 'svc', 'private_link.target_type' = POSTGRES, " + std::string(kHosts));
  // The hosts entry must come last; the service name after it is flagged at 'private_link.hosts'.
  const std::string hosts_early = with("'private_link.target_type' = POSTGRES, " + std::string(kHosts) +
                                       ", 'private_link.service_name' = 'svc'");
  // An '=' between the hosts key and its list is rejected at "= (". Only that one error is
  // reported, as the check after RunTable shows.
  const std::string hosts_eq = with(
      "'private_link.target_type' = POSTGRES, 'private_link.service_name' = 'svc', "
      "'private_link.hosts' = ('h' USING PORT 1 IN 'a')");
  // A cluster ARN must be followed by the auth type, so going straight to hosts is reported in
  // AwsPrivateLinkMSKAuthContext.
  const std::string no_auth =
      with("'private_link.target_type' = POSTGRES, 'private_link.msk_cluster_arn' = 'arn', " +
           std::string(kHosts));
  // An empty hosts list is rejected in StringValueContext at "))", where the host string was
  // expected.
  const std::string no_hosts = with(
      "'private_link.target_type' = POSTGRES, 'private_link.service_name' = 'svc', "
      "'private_link.hosts' ()");
  // A trailing comma in the hosts list is rejected at the same "))" as an empty list.
  const std::string trailing_comma = with(
      "'private_link.target_type' = POSTGRES, 'private_link.service_name' = 'svc', "
      "'private_link.hosts' ('h' USING PORT 1 IN 'a',)");
  // The port must be an unquoted integer, so '5432' is flagged in IntegerLiteralContext.
  const std::string quoted_port = with(
      "'private_link.target_type' = POSTGRES, 'private_link.service_name' = 'svc', "
      "'private_link.hosts' ('h' USING PORT '5432' IN 'a')");
  // POSTGRESQL is not an accepted target type, though POSTGRES is.
  const std::string postgresql = with(
      "'private_link.target_type' = POSTGRESQL, 'private_link.service_name' = 'svc', " + std::string(kHosts));
  // AWS_MSK_IAM is not an accepted auth type, though MSK_AUTH_SASL_IAM and MSK_AUTH_SASL_SCRAM
  // are.
  const std::string aws_msk_iam = with(
      "'private_link.target_type' = POSTGRES, 'private_link.msk_cluster_arn' = 'arn', "
      "'private_link.msk_auth_type' = AWS_MSK_IAM, " +
      std::string(kHosts));
  // Property keys are case-sensitive, so the upper-case hosts key is rejected.
  const std::string upper_hosts = with(
      "'private_link.target_type' = POSTGRES, 'private_link.service_name' = 'svc', "
      "'PRIVATE_LINK.HOSTS' ('h' USING PORT 1 IN 'a')");

  // The std::string statements and string literals in these rows make up a single array of Case.
  const Case cases[] = {
      {service, "AltCreateObjectsContext", "AwsPrivateLinkServiceNameContext"},
      {msk, "AltCreateObjectsContext", "AwsPrivateLinkMSKAuthContext"},
      {mixed, "AltCreateObjectsContext", "AwsPrivateLinkMSKClusterArnContext"},
      {lower, "AltCreateObjectsContext", "SupportedPrivateLinkTargetTypesContext"},
      {service_first, "AltCreateObjectsContext", "", "AwsPrivateLinkTargetTypeContext",
       "'private_link.service_name'"},
      {hosts_early, "AltCreateObjectsContext", "", "AwsPrivateLinkAttributesContext", "'private_link.hosts'"},
      {hosts_eq, "AltCreateObjectsContext", "", "AwsPrivateLinkHostRemappingContext", "= ("},
      {no_auth, "AltCreateObjectsContext", "", "AwsPrivateLinkMSKAuthContext", "'private_link.hosts'"},
      {no_hosts, "AltCreateObjectsContext", "", "StringValueContext", "))"},
      {trailing_comma, "AltCreateObjectsContext", "", "StringValueContext", "))"},
      {quoted_port, "AltCreateObjectsContext", "", "IntegerLiteralContext", "'5432'"},
      {postgresql, "AltCreateObjectsContext", "", "SupportedPrivateLinkTargetTypesContext", "POSTGRESQL"},
      {aws_msk_iam, "AltCreateObjectsContext", "", "SupportedPrivateLinkAuthTypesContext", "AWS_MSK_IAM"},
      {upper_hosts, "AltCreateObjectsContext", "", "AwsPrivateLinkHostRemappingContext",
       "'PRIVATE_LINK.HOSTS'"},
      {"DROP AWS PRIVATE LINK pl;", "DropObjectContext", "DropAwsPrivateLinkContext"},
      {"DROP AWS PRIVATE LINKS pl;", "DropObjectContext", "", "DropAwsPrivateLinkContext", "LINKS"},
  };
  // Runs each private link row. DROP takes the singular LINK only, and LINKS is flagged.
  RunTable(cases);

  // Only the errant '=' is reported; the rest of the list parses.
  EXPECT_EQ(ParseStatement(hosts_eq)->errors.size(), 1u);
}

// Accessors of optional parts give nothing when the part was left out.
TEST(CommandsTest, AccessorsOfOptionalParts) {
  // The parse result stays in a named variable for the rest of the test. The context pointers
  // taken from its tree are used only while it is in scope.
  auto secret = ParseStatement("CREATE SECRET if WITH ('type' = generic_string);");
  // FindContext gives a const base pointer, so the const is removed in order to call the generated
  // accessors. dynamic_cast yields null if the context found is of another type, which the assert
  // below stops on.
  auto* create = dynamic_cast<RivuDarivParser::CreateSecretContext*>(
      const_cast<antlr4::ParserRuleContext*>(FindContext(secret->tree, "CreateSecretContext")));
  // ASSERT rather than EXPECT: every line after this dereferences create.
  ASSERT_NE(create, nullptr);
  // The lowercase "if" here is the secret's name, not the optional IF of IF NOT EXISTS, so the IF
  // token accessor has nothing to return.
  EXPECT_EQ(create->IF(), nullptr);
  // getText joins the token text without spaces; for this one-token name that gives "if".
  EXPECT_EQ(create->secretName()->getText(), "if");
  // The name being created has the create context as its parent.
  EXPECT_EQ(create->secretName()->parent, create);

  // Here the leading IF is the keyword and the trailing "if" is the name, so IF() and EXISTS()
  // both return tokens.
  auto with_clause = ParseStatement("CREATE SECRET IF NOT EXISTS if WITH ('type' = generic_string);");
  // Searched afresh in the second tree: contexts from the first parse are not reused.
  auto* create2 = dynamic_cast<RivuDarivParser::CreateSecretContext*>(
      const_cast<antlr4::ParserRuleContext*>(FindContext(with_clause->tree, "CreateSecretContext")));
  // Stops the test before create2 is dereferenced.
  ASSERT_NE(create2, nullptr);
  // Filled only because this statement spells out IF NOT EXISTS.
  EXPECT_NE(create2->IF(), nullptr);
  // EXISTS, like IF, is present only when IF NOT EXISTS is written.
  EXPECT_NE(create2->EXISTS(), nullptr);

  // USER is left out after INVITE, so its accessor below returns null.
  auto invite = ParseStatement("INVITE 'a' WITH ('default_role' = r1);");
  // command() returns the labeled alternative for the statement; the cast checks that it is the
  // INVITE alternative.
  auto* user = dynamic_cast<RivuDarivParser::InviteUserContext*>(invite->tree->command());
  // Stops the test before user is dereferenced.
  ASSERT_NE(user, nullptr);
  // USER was not written, so no token is held for it.
  EXPECT_EQ(user->USER(), nullptr);
  // WITH is present in this statement, so its accessor returns a token.
  EXPECT_NE(user->WITH(), nullptr);

  // SHOW and LIST are two spellings of the same statement.
  auto show = ParseStatement("SHOW STORES;");
  // Both spellings give a ListStatementContext; only the keyword token held differs.
  auto* list = dynamic_cast<RivuDarivParser::ListStatementContext*>(show->tree->command());
  // Stops the test before list is dereferenced.
  ASSERT_NE(list, nullptr);
  // Only the keyword actually written has a token: SHOW here.
  EXPECT_NE(list->SHOW(), nullptr);
  // LIST was not written, so this accessor returns null.
  EXPECT_EQ(list->LIST(), nullptr);
  // Of the list targets, only the one parsed has a child context.
  EXPECT_NE(list->listStores(), nullptr);
  // No secrets target was parsed, so this accessor returns null.
  EXPECT_EQ(list->listSecrets(), nullptr);

  // CREATE sits under createObjects, UPDATE under the command itself.
  auto created = ParseStatement("CREATE ENTITY e;");
  // Casting the command context checks that CREATE maps to the create alternative.
  auto* alt = dynamic_cast<RivuDarivParser::AltCreateObjectsContext*>(created->tree->command());
  // Stops the test before alt is dereferenced.
  ASSERT_NE(alt, nullptr);
  // The CREATE token is reached through the createObjects child, not through the labeled context.
  EXPECT_NE(alt->createObjects()->CREATE(), nullptr);
  // The UPDATE statement is parsed separately, so its tree is independent of the one above.
  auto updated = ParseStatement("UPDATE ENTITY e;");
  // Casting the command context checks that UPDATE maps to the update alternative.
  auto* upd = dynamic_cast<RivuDarivParser::AltUpdateObjectsContext*>(updated->tree->command());
  // Stops the test before upd is dereferenced.
  ASSERT_NE(upd, nullptr);
  // The UPDATE token is held directly by the labeled context.
  EXPECT_NE(upd->UPDATE(), nullptr);
  // updateObjects has one child here, the entity rule, and no keyword of its own.
  EXPECT_EQ(upd->updateObjects()->children.size(), 1u);

  // PRINT STORE e IN STORE s: two STORE tokens, in order.
  auto print = ParseStatement("PRINT STORE e IN STORE s;");
  // Finds the print rule inside the tree rather than reading the command context.
  auto* stmt = dynamic_cast<RivuDarivParser::PrintStmtContext*>(
      const_cast<antlr4::ParserRuleContext*>(FindContext(print->tree, "PrintStmtContext")));
  // Stops the test before stmt is dereferenced.
  ASSERT_NE(stmt, nullptr);
  // STORE() with no argument returns every STORE token in the rule: here the optional word after
  // PRINT and the one in IN STORE.
  EXPECT_EQ(stmt->STORE().size(), 2u);
  // The index is zero-based, so STORE(1) is the second STORE. Counting characters in "PRINT STORE
  // e IN STORE s;" from 0, that token starts at offset 17.
  EXPECT_EQ(stmt->STORE(1)->getSymbol()->getStartIndex(), 17u);
  // Only two STORE tokens exist, so index 2 is past the end and returns null.
  EXPECT_EQ(stmt->STORE(2), nullptr);
}

}  // namespace
}  // namespace cvql::parser
