// Every labeled alternative has a context type of its own that derives from
// its rule's context, reports its rule's index and has its listener and
// visitor operations; the labeled rules have the stated number of labels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>

#include "client/lib/parser/RivuDarivListener.h"
#include "client/lib/parser/RivuDarivVisitor.h"
#include "client/lib/parser/recognizers.h"

namespace cvql::parser {
namespace {

using P = RivuDarivParser;

// One row per LABEL entry, built at test time from a real labeled context. The first test compares
// rule with reported_rule, and the second counts rows per rule.
struct LabelRow {
  // The label's name as written in CVQL_LABELS. The macro stringizes it, and it is streamed into
  // failure messages so a mismatch names the label it came from.
  std::string label;
  // The index the row should report, taken from the parser's P::Rule<rule> constant for the rule
  // named beside the label. It is also the key under which the second test counts labels.
  size_t rule;
  size_t reported_rule;  // what a context of the label says it is
};

// LABEL(label, Rule): the label's context is made from its rule's own
// context, as the parse methods make it.
#define CVQL_LABELS \
  LABEL(UseStatementLabel, Command) \
  LABEL(SetUserdataStatement, Command) \
  LABEL(SetDefaultStatement, Command) \
  LABEL(StartObject, Command) \
  LABEL(AltCreateObjects, Command) \
  LABEL(AlterObject, Command) \
  LABEL(DropObject, Command) \
  LABEL(GenerateCommand, Command) \
  LABEL(AltUpdateObjects, Command) \
  LABEL(GrantStmt, Command) \
  LABEL(RevokeStmt, Command) \
  LABEL(InviteUser, Command) \
  LABEL(ProcessInvitation, Command) \
  LABEL(StopComputePoolRule, Command) \
  LABEL(StopSandboxRule, Command) \
  LABEL(TerminateStatement, Command) \
  LABEL(RestartStatement, Command) \
  LABEL(PrintStatement, Command) \
  LABEL(PublishToEntityStatement, Command) \
  LABEL(ContactStatement, Command) \
  LABEL(ListStatement, Command) \
  LABEL(DescribeCommand, Command) \
  LABEL(UseOrganizationStatement, Command) \
  LABEL(CopyCommand, Command) \
  LABEL(VersionCommand, Command) \
  LABEL(LogoutCommand, Command) \
  LABEL(ExitCommand, Command) \
  LABEL(CanICommand, Command) \
  LABEL(InvitationPropertyRoles, InvitationProperty) \
  LABEL(InvitationPropertyDefaultRole, InvitationProperty) \
  LABEL(PropFromBeginning, PrintOption) \
  LABEL(PropFromTimestamp, PrintOption) \
  LABEL(PropMessageRate, PrintOption) \
  LABEL(PropMessageLimit, PrintOption) \
  LABEL(UpdateOrgProfile, UpdateOrgOption) \
  LABEL(UpdateOrgDescription, UpdateOrgOption) \
  LABEL(UpdateOrgNameProp, UpdateOrgOption) \
  LABEL(OrgProfile, OrgOption) \
  LABEL(OrgDescription, OrgOption) \
  LABEL(PropScimRunAsRole, SecurityIntegrationProperties) \
  LABEL(PropScimClient, SecurityIntegrationProperties) \
  LABEL(PropMetricsExpiresInDays, CreateMetricsIntegrationProperty) \
  LABEL(PropSecretString, SecretProperty) \
  LABEL(PropSecretDescription, SecretProperty) \
  LABEL(PropSecretCustomProperty, SecretProperty) \
  LABEL(PropUpdateSecretString, UpdateSecretProperty) \
  LABEL(PropUpdateSecretDescription, UpdateSecretProperty) \
  LABEL(PropConnectorSourceRelation, ConnectorProperties) \
  LABEL(PropConnectorSinkStore, ConnectorProperties) \
  LABEL(PropConnectorDestinations, ConnectorProperties) \
  LABEL(PropConnectorSender, ConnectorProperties) \
  LABEL(PropConnectorTemplate, ConnectorProperties) \
  LABEL(PropStoreURIs, StoreProperties) \
  LABEL(PropKafkaSaslHash, StoreProperties) \
  LABEL(PropKafkaSaslUsername, StoreProperties) \
  LABEL(PropKafkaSaslPassword, StoreProperties) \
  LABEL(PropKafkaMskIamRoleArn, StoreProperties) \
  LABEL(PropKafkaMskAwsRegion, StoreProperties) \
  LABEL(PropTLSDisabled, StoreProperties) \
  LABEL(PropTLSCACertFile, StoreProperties) \
  LABEL(PropTLSClientCertFile, StoreProperties) \
  LABEL(PropTLSClientKeyFile, StoreProperties) \
  LABEL(PropTLSVerifyHostname, StoreProperties) \
  LABEL(PropTLSCipherSuites, StoreProperties) \
  LABEL(PropTLSProtocols, StoreProperties) \
  LABEL(PropTopicCreatePrefix, StoreProperties) \
  LABEL(PropSchemaRegistryName, StoreProperties) \
  LABEL(PropIcebergCatalogID, StoreProperties) \
  LABEL(PropIcebergRestClientID, StoreProperties) \
  LABEL(PropIcebergRestClientSecret, StoreProperties) \
  LABEL(PropIcebergRestS3Region, StoreProperties) \
  LABEL(PropIcebergRestScope, StoreProperties) \
  LABEL(PropKinesisAccessKeyID, StoreProperties) \
  LABEL(PropKinesisSecretAccessKey, StoreProperties) \
  LABEL(PropKinesisAssumeRoleArn, StoreProperties) \
  LABEL(PropKinesisAccountID, StoreProperties) \
  LABEL(PropPropertiesFile, StoreProperties) \
  LABEL(PropPropertiesAWSAccessKey, StoreProperties) \
  LABEL(PropPropertiesAWSRegion, StoreProperties) \
  LABEL(PropPropertiesAWSSecretAccessKey, StoreProperties) \
  LABEL(PropPropertiesAWSIamRoleArn, StoreProperties) \
  LABEL(PropPropertiesAWSIamExternalID, StoreProperties) \
  LABEL(PropPropertiesPostgresUsername, StoreProperties) \
  LABEL(PropPropertiesPostgresPassword, StoreProperties) \
  LABEL(PropMongoDbUsername, StoreProperties) \
  LABEL(PropMongoDbPassword, StoreProperties) \
  LABEL(PropMongoDbScramMechanism, StoreProperties) \
  LABEL(PropPropertiesSnowflakeUsername, StoreProperties) \
  LABEL(PropPropertiesSnowflakePrivateKeyFile, StoreProperties) \
  LABEL(PropPropertiesSnowflakePrivateKeyPassphrase, StoreProperties) \
  LABEL(PropPropertiesSnowflakeAccountID, StoreProperties) \
  LABEL(PropPropertiesSnowflakeRoleName, StoreProperties) \
  LABEL(PropPropertiesSnowflakeCloudRegion, StoreProperties) \
  LABEL(PropPropertiesSnowflakeWarehouseName, StoreProperties) \
  LABEL(PropPropertiesDatabricksAppToken, StoreProperties) \
  LABEL(PropPropertiesDatabricksCloudRegion, StoreProperties) \
  LABEL(PropPropertiesDatabricksCloudS3Bucket, StoreProperties) \
  LABEL(PropPropertiesDatabricksWarehouseId, StoreProperties) \
  LABEL(PropPropertiesDatabricksWarehousePort, StoreProperties) \
  LABEL(PropClickhouseUsername, StoreProperties) \
  LABEL(PropClickhousePassword, StoreProperties) \
  LABEL(PropOracleUsername, StoreProperties) \
  LABEL(PropOraclePassword, StoreProperties) \
  LABEL(PropOracleServiceName, StoreProperties) \
  LABEL(PropCustomStoreProperty, StoreProperties) \
  LABEL(GrantOrganizationPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantDatabasePrivsStmt, GrantPrivsStmt) \
  LABEL(GrantSchemaPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantStorePrivsStmt, GrantPrivsStmt) \
  LABEL(GrantSchemaRegistryPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantDescriptorSourcePrivsStmt, GrantPrivsStmt) \
  LABEL(GrantQueryPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantRelationPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantFunctionSourcePrivsStmt, GrantPrivsStmt) \
  LABEL(GrantFunctionPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantRolePrivsStmt, GrantPrivsStmt) \
  LABEL(GrantRegionPrivsStmt, GrantPrivsStmt) \
  LABEL(GrantComputePoolPrivsStmt, GrantPrivsStmt) \
  LABEL(RevokeOrganizationPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeDatabasePrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeSchemaPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeStorePrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeSchemaRegistryPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeDescriptorSourcePrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeQueryPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeRelationPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeFunctionSourcePrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeFunctionPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeRolePrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeRegionPrivsStmt, RevokePrivsStmt) \
  LABEL(RevokeComputePoolPrivsStmt, RevokePrivsStmt) \
  LABEL(KinesisTopicShards, KinesisTopicCreationProperty) \
  LABEL(TopicPartitions, KafkaTopicCreationProperty) \
  LABEL(TopicReplicas, KafkaTopicCreationProperty) \
  LABEL(KafkaPropertyWild, KafkaTopicCreationProperty) \
  LABEL(TopicKeyDescriptor, CvqlTopicProperty) \
  LABEL(TopicValueDescriptor, CvqlTopicProperty) \
  LABEL(PropComputePoolSize, ComputePoolProperty) \
  LABEL(PropComputePoolTimeout, ComputePoolProperty) \
  LABEL(PropTokenRoleName, CreateTokenProperty) \
  LABEL(PropTokenExpiresInDays, CreateTokenProperty) \
  LABEL(PropCredentialRoleName, PgUserProperty) \
  LABEL(PropCredentialExpiryMinutes, PgUserProperty) \
  LABEL(InRoleOption, CreateRoleOption) \
  LABEL(RoleOption, CreateRoleOption) \
  LABEL(PropSchemaRegistryURIs, SchemaRegistryProperties) \
  LABEL(PropConfluentCloudSchemaRegistryKey, SchemaRegistryProperties) \
  LABEL(PropConfluentCloudSchemaRegistrySecret, SchemaRegistryProperties) \
  LABEL(PropConfluentSchemaRegistryUsername, SchemaRegistryProperties) \
  LABEL(PropConfluentSchemaRegistryPassword, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSDisabled, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSCACertFile, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSClientCertFile, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSClientKeyFile, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSVerifyHostname, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSCipherSuites, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryTLSProtocols, SchemaRegistryProperties) \
  LABEL(PropSchemaPropertiesFile, SchemaRegistryProperties) \
  LABEL(PropSchemaRegistryCustomProperty, SchemaRegistryProperties) \
  LABEL(TemplatePropMskClusterArn, TemplateProperties) \
  LABEL(TemplatePropMskAllowsTopicPrefixRead, TemplateProperties) \
  LABEL(TemplatePropMskAllowsTopicPrefixWrite, TemplateProperties) \
  LABEL(TemplatePropMskAllowsTopicPrefixCreate, TemplateProperties) \
  LABEL(TemplatePropMskAllowsTopicPrefixDelete, TemplateProperties) \
  LABEL(TemplatePropKinesisAccount, TemplateProperties) \
  LABEL(TemplatePropKinesisRegion, TemplateProperties) \
  LABEL(TemplatePropKinesisAllowsStreamsRead, TemplateProperties) \
  LABEL(TemplatePropKinesisAllowsStreamsWrite, TemplateProperties) \
  LABEL(TemplatePropKinesisAllowsStreamsCreate, TemplateProperties) \
  LABEL(TemplatePropKinesisAllowsStreamsDelete, TemplateProperties) \
  LABEL(TemplatePropKinesisAllowsStreamsList, TemplateProperties) \
  LABEL(PropQueryAll, ListQueriesProperties) \
  LABEL(FromMetricsRangeProp, DescribeQueryMetricsProps) \
  LABEL(ForMetricsListProp, DescribeQueryMetricsProps) \
  LABEL(FifteenMinsMetricsRangeProp, MetricsRanges) \
  LABEL(ThirtyMinsMetricsRangeProp, MetricsRanges) \
  LABEL(AnHourMetricsRangeProp, MetricsRanges) \
  LABEL(ThreeHoursMetricsRangeProp, MetricsRanges) \
  LABEL(SixHoursMetricsRangeProp, MetricsRanges) \
  LABEL(TwelveHoursMetricsRangeProp, MetricsRanges) \
  LABEL(ADayMetricsRangeProp, MetricsRanges) \
  LABEL(UnquotedIdentifier, Identifier) \
  LABEL(QuotedIdentifierAlternative, Identifier) \
  LABEL(BackQuotedIdentifier, Identifier) \
  LABEL(DigitIdentifier, Identifier)

// Each entry becomes an immediately invoked lambda followed by a comma, so expanding CVQL_LABELS
// inside braces yields a list of LabelRow values. The static_asserts check at compile time that
// the label's context derives from its rule's context. They also check that the listener's enter
// and exit operations and the visitor's visit operation take exactly the label's context pointer,
// and that visit returns antlrcpp::Any. A missing or misspelled label therefore stops the build
// rather than failing a test. The rule context has no parent, and the labeled context is made from
// a pointer to it.
#define LABEL(label, rule) \
  []() { \
    static_assert(std::is_base_of_v<P::rule##Context, P::label##Context>); \
    static_assert(std::is_same_v<decltype(&RivuDarivListener::enter##label), \
                                 void (RivuDarivListener::*)(P::label##Context*)>); \
    static_assert(std::is_same_v<decltype(&RivuDarivListener::exit##label), \
                                 void (RivuDarivListener::*)(P::label##Context*)>); \
    static_assert(std::is_same_v<decltype(&RivuDarivVisitor::visit##label), \
                                 antlrcpp::Any (RivuDarivVisitor::*)(P::label##Context*)>); \
    P::rule##Context own(nullptr, 7); \
    P::label##Context labeled(&own); \
    return LabelRow{#label, P::Rule##rule, labeled.getRuleIndex()}; \
  }(),

// Rebuilds every row on each call, constructing one pair of contexts per label; the second test
// calls it twice. The rows follow the order of CVQL_LABELS, but neither test depends on that
// order, since one checks row by row and the other counts into a map.
std::vector<LabelRow> Labels() {
  // Two alternatives of identifier share one label, so one type.
  return {CVQL_LABELS};
}

#undef LABEL

// Requires that the list holds exactly 185 labels and that every labeled context reports its
// rule's index. For example, a ContactStatement context made from a CommandContext must report
// P::RuleCommand.
TEST(LabelsTest, EveryLabelHasItsContextType) {
  // Kept in a local so the loop below walks the same rows that the size check counted.
  const std::vector<LabelRow> labels = Labels();
  // 185 is the number of LABEL entries. Adding or removing a LABEL line without updating this
  // fails here first, and the per-rule counts in the second test must change to the same total.
  EXPECT_EQ(labels.size(), 185u);
  for (const LabelRow& row : labels) {
    // Checked row by row, so a single label with a wrong index fails on its own and the streamed
    // label names it.
    EXPECT_EQ(row.reported_rule, row.rule) << row.label;
  }
}

// Checks which rules carry labels and how many each has, then the total of listener operation
// pairs. 299 rules less the 26 labeled ones keyed in the map leaves 273, and adding the 185 labels
// gives 458.
TEST(LabelsTest, LabeledRulesAndTheirLabelCounts) {
  // Keyed by rule index rather than by name. A rule listed here but given no labels, or a labeled
  // rule missing here, changes the key set and fails the comparison. The largest groups are
  // StoreProperties with 53 and Command with 28, and the values add up to 185.
  const std::map<size_t, size_t> expected = {
      {P::RuleCommand, 28},
      {P::RuleInvitationProperty, 2},
      {P::RulePrintOption, 4},
      {P::RuleUpdateOrgOption, 3},
      {P::RuleOrgOption, 2},
      {P::RuleSecurityIntegrationProperties, 2},
      {P::RuleCreateMetricsIntegrationProperty, 1},
      {P::RuleSecretProperty, 3},
      {P::RuleUpdateSecretProperty, 2},
      {P::RuleConnectorProperties, 5},
      {P::RuleStoreProperties, 53},
      {P::RuleGrantPrivsStmt, 13},
      {P::RuleRevokePrivsStmt, 13},
      {P::RuleKinesisTopicCreationProperty, 1},
      {P::RuleKafkaTopicCreationProperty, 3},
      {P::RuleCvqlTopicProperty, 2},
      {P::RuleComputePoolProperty, 2},
      {P::RuleCreateTokenProperty, 2},
      {P::RulePgUserProperty, 2},
      {P::RuleCreateRoleOption, 2},
      {P::RuleSchemaRegistryProperties, 14},
      {P::RuleTemplateProperties, 12},
      {P::RuleListQueriesProperties, 1},
      {P::RuleDescribeQueryMetricsProps, 2},
      {P::RuleMetricsRanges, 7},
      {P::RuleIdentifier, 4},
  };
  // Starts empty. operator[] inserts a zero on a rule's first row before incrementing, so each
  // rule ends with its number of rows.
  std::map<size_t, size_t> counted;
  for (const LabelRow& row : Labels()) ++counted[row.rule];
  // Map equality needs the same keys with the same counts, so both a wrong count and a rule
  // present on only one side fail here.
  EXPECT_EQ(counted, expected);
  // 273 unlabeled rules and 185 labels have listener operations: 458.
  EXPECT_EQ(299 - expected.size() + Labels().size(), 458u);
}

}  // namespace
}  // namespace cvql::parser
