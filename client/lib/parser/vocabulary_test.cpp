// The fixed vocabulary and tables of the grammar: token types, their names,
// rule indexes and the sizes of the shared tables. Completion relies on these
// numbers, so a transcription slip in the grammar must fail here even where
// parsing still works.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "client/lib/parser/recognizers.h"

namespace cvql::parser {
namespace {

// One expected vocabulary entry per token type: the type number and the symbolic and literal names
// that both vocabularies must return for it, with an empty view meaning the vocabulary reports no
// such name.
struct TokenRow {
  // Compared against a running counter in EveryTokenTypeHasItsNames, so rows must be listed in
  // ascending order from 1 with no gap and no repeat.
  size_t type;
  // For types 19 through 543 this is also the lexer rule name at index type - 1, which
  // LexerRulesKeepTheirOrder relies on; for types 1-18 it stays empty.
  std::string_view symbolic;
  // Literal name exactly as the vocabulary reports it, quote marks included: type 1 is stored as
  // "';'", not ";". It is empty for every type where the vocabulary has no literal name, such as
  // ACCEPT or IDENTIFIER.
  std::string_view literal;
};

// Every token type; types 1-18 have no symbolic name, 548 exists only in the
// parser's vocabulary.
constexpr TokenRow kTokens[] = {
    {1, "", "';'"},
    {2, "", "','"},
    {3, "", "'('"},
    {4, "", "')'"},
    {5, "", "'.'"},
    {6, "", "':'"},
    {7, "", "'numRecordsInPerSecond'"},
    {8, "", "'numRecordsOutPerSecond'"},
    {9, "", "'numBytesInPerSecond'"},
    {10, "", "'numBytesOutPerSecond'"},
    {11, "", "'consumerRecordsLagMax'"},
    {12, "", "'LAST 15 MINUTES'"},
    {13, "", "'LAST 30 MINUTES'"},
    {14, "", "'LAST HOUR'"},
    {15, "", "'LAST 3 HOURS'"},
    {16, "", "'LAST 6 HOURS'"},
    {17, "", "'LAST 12 HOURS'"},
    {18, "", "'LAST DAY'"},
    {19, "CUSTOM_PROPERTY_NAME", ""},
    {20, "PROP_COMPUTE_POOL_SIZE", "''compute_pool.size''"},
    {21, "PROP_COMPUTE_POOL_TIMEOUT_MIN", "''compute_pool.timeout_min''"},
    {22, "PROP_CREDENTIAL_ROLE_NAME", "''credential.role_name''"},
    {23, "PROP_CREDENTIAL_EXPIRY_MINUTES", "''credential.expiry_minutes''"},
    {24, "PROP_TOKEN_ROLE_NAME", "''token.role_name''"},
    {25, "PROP_TOKEN_EXPIRES_IN_DAYS", "''token.expires_in_days''"},
    {26, "PROP_AWS_ACCESS_KEY", "''aws.access_key_id''"},
    {27, "PROP_AWS_IAM_ROLE_ARN", "''aws.iam_role_arn''"},
    {28, "PROP_AWS_REGION", "''aws.region''"},
    {29, "PROP_AWS_IAM_ROLE_EXTERNAL_ID", "''aws.iam_external_id''"},
    {30, "PROP_AWS_SECRET_ACCESS_KEY", "''aws.secret_access_key''"},
    {31, "PROP_CONFLUENT_CLOUD_KEY", "''confluent_cloud.key''"},
    {32, "PROP_CONFLUENT_CLOUD_SECRET", "''confluent_cloud.secret''"},
    {33, "PROP_CONFLUENT_PASSWORD", "''confluent.password''"},
    {34, "PROP_CONFLUENT_USERNAME", "''confluent.username''"},
    {35, "PROP_DEFAULT_ROLE", "''default_role''"},
    {36, "PROP_DESCRIPTION", "''description''"},
    {37, "PROP_DESTINATIONS", "''destinations''"},
    {38, "PROP_FILE", "''file''"},
    {39, "PROP_FROM_BEGINNING", "''from.beginning''"},
    {40, "PROP_FROM_TIMESTAMP", "''from.timestamp''"},
    {41, "PROP_ICEBERG_CATALOG_ID", "''iceberg.catalog.id''"},
    {42, "PROP_ICEBERG_REST_CLIENT_ID", "''iceberg.rest.client_id''"},
    {43, "PROP_ICEBERG_REST_CLIENT_SECRET", "''iceberg.rest.client_secret''"},
    {44, "PROP_ICEBERG_REST_S3_REGION", "''iceberg.rest.s3.region''"},
    {45, "PROP_ICEBERG_REST_SCOPE", "''iceberg.rest.scope''"},
    {46, "PROP_KAFKA_MSK_AWS_REGION", "''kafka.msk.aws_region''"},
    {47, "PROP_KAFKA_MSK_IAM_ROLE_ARN", "''kafka.msk.iam_role_arn''"},
    {48, "PROP_KAFKA_PARTITIONS", "''kafka.partitions''"},
    {49, "PROP_KAFKA_REPLICAS", "''kafka.replicas''"},
    {50, "PROP_KAFKA_SASL_HASH_FUNCTION", "''kafka.sasl.hash_function''"},
    {51, "PROP_KAFKA_SASL_PASSWORD", "''kafka.sasl.password''"},
    {52, "PROP_KAFKA_SASL_USERNAME", "''kafka.sasl.username''"},
    {53, "PROP_KEY_DESCRIPTOR", "''key.descriptor''"},
    {54, "PROP_KINESIS_ACCESS_KEY_ID", "''kinesis.access_key_id''"},
    {55, "PROP_KINESIS_ASSUME_IAM_ROLE_ARN", "''kinesis.iam_role_arn''"},
    {56, "PROP_KINESIS_ACCOUNT_ID", "''kinesis.account.id''"},
    {57, "PROP_KINESIS_SECRET_ACCESS_KEY", "''kinesis.secret_access_key''"},
    {58, "PROP_KINESIS_SHARDS", "''kinesis.shards''"},
    {59, "PROP_MESSAGE_RATE", "''message.rate''"},
    {60, "PROP_NAME", "''name''"},
    {61, "PROP_FROM", "''from''"},
    {62, "PROP_ORACLE_USERNAME", "''oracle.username''"},
    {63, "PROP_ORACLE_PASSWORD", "''oracle.password''"},
    {64, "PROP_ORACLE_SERVICE_NAME", "''oracle.service_name''"},
    {65, "PROP_ORG_PROFILE_URI", "''logo_uri''"},
    {66, "PROP_CLICKHOUSE_USERNAME", "''clickhouse.username''"},
    {67, "PROP_CLICKHOUSE_PASSWORD", "''clickhouse.password''"},
    {68, "PROP_POSTGRES_PASSWORD", "''postgres.password''"},
    {69, "PROP_MONGODB_USERNAME", "''mongodb.username''"},
    {70, "PROP_MONGODB_PASSWORD", "''mongodb.password''"},
    {71, "PROP_MONGODB_SCRAM_MECHANISM", "''mongodb.scram.mechanism''"},
    {72, "PROP_POSTGRES_USERNAME", "''postgres.username''"},
    {73, "PROP_PRIVATE_LINK_SERVICE_NAME", "''private_link.service_name''"},
    {74, "PROP_PRIVATE_LINK_MSK_CLUSTER_ARN", "''private_link.msk_cluster_arn''"},
    {75, "PROP_PRIVATE_LINK_MSK_AUTH_TYPE", "''private_link.msk_auth_type''"},
    {76, "PROP_PRIVATE_LINK_TARGET_TYPE", "''private_link.target_type''"},
    {77, "PROP_PRIVATE_HOSTS", "''private_link.hosts''"},
    {78, "PROP_PROPERTIES_FILE", "''properties.file''"},
    {79, "PROP_ROLES", "''roles''"},
    {80, "PROP_SCHEMA_REGISTRY_NAME", "''schema_registry.name''"},
    {81, "PROP_SCIM_CLIENT", "''scim.client''"},
    {82, "PROP_SCIM_RUN_AS_ROLE", "''scim.run_as_role''"},
    {83, "PROP_SECRET_STRING", "''secret_string''"},
    {84, "PROP_SENDER", "''sender''"},
    {85, "PROP_SINK_STORE", "''sink.store''"},
    {86, "PROP_SNOWFLAKE_ACCOUNT_ID", "''snowflake.account_id''"},
    {87, "PROP_SNOWFLAKE_CLOUD_REGION", "''snowflake.cloud.region''"},
    {88, "PROP_SNOWFLAKE_PRIVATE_KEY_FILE", "''snowflake.client.key_file''"},
    {89, "PROP_SNOWFLAKE_PRIVATE_KEY_PASSPHRASE", "''snowflake.client.key_passphrase''"},
    {90, "PROP_SNOWFLAKE_ROLE_NAME", "''snowflake.role_name''"},
    {91, "PROP_SNOWFLAKE_USERNAME", "''snowflake.username''"},
    {92, "PROP_SNOWFLAKE_WAREHOUSE_NAME", "''snowflake.warehouse_name''"},
    {93, "PROP_DATABRICKS_APP_TOKEN", "''databricks.app_token''"},
    {94, "PROP_DATABRICKS_CLOUD_REGION", "''databricks.cloud.region''"},
    {95, "PROP_DATABRICKS_CLOUD_S3_BUCKET", "''databricks.cloud.s3.bucket''"},
    {96, "PROP_DATABRICKS_WAREHOUSE_ID", "''databricks.warehouse_id''"},
    {97, "PROP_DATABRICKS_WAREHOUSE_PORT", "''databricks.warehouse_port''"},
    {98, "PROP_SOURCE_RELATION", "''source.relation''"},
    {99, "PROP_TEMPLATE", "''template''"},
    {100, "PROP_TLS_CA_CERT_FILE", "''tls.ca_cert_file''"},
    {101, "PROP_TLS_CIPHER_SUITES", "''tls.cipher_suites''"},
    {102, "PROP_TLS_CLIENT_CERT_FILE", "''tls.client.cert_file''"},
    {103, "PROP_TLS_CLIENT_KEY_FILE", "''tls.client.key_file''"},
    {104, "PROP_TLS_DISABLED", "''tls.disabled''"},
    {105, "PROP_TLS_PROTOCOLS", "''tls.protocols''"},
    {106, "PROP_TLS_VERIFY_SERVER_HOSTNAME", "''tls.verify_server_hostname''"},
    {107, "PROP_TOPIC_CREATE_PREFIX", "''topic_create_prefix''"},
    {108, "PROP_TYPE", "''type''"},
    {109, "PROP_URIS", "''uris''"},
    {110, "PROP_VALUE_DESCRIPTOR", "''value.descriptor''"},
    {111, "PROP_VALUE", "''value''"},
    {112, "TEMPLATE_PROP_KINESIS_ACCOUNT", "''template.kinesis.aws_account''"},
    {113, "TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_CREATE", "''template.kinesis.allows.streams.create''"},
    {114, "TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_DELETE", "''template.kinesis.allows.streams.delete''"},
    {115, "TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_LIST", "''template.kinesis.allows.streams.list''"},
    {116, "TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_READ", "''template.kinesis.allows.streams.read''"},
    {117, "TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_WRITE", "''template.kinesis.allows.streams.write''"},
    {118, "TEMPLATE_PROP_KINESIS_REGION", "''template.kinesis.aws_region''"},
    {119, "TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_CREATE", "''template.msk.allows.topic.prefixes.create''"},
    {120, "TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_DELETE", "''template.msk.allows.topic.prefixes.delete''"},
    {121, "TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_READ", "''template.msk.allows.topic.prefixes.read''"},
    {122, "TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_WRITE", "''template.msk.allows.topic.prefixes.write''"},
    {123, "TEMPLATE_PROP_MSK_CLUSTER_ARN", "''template.msk.cluster.arn''"},
    {124, "ICEBERG_CATALOG_TYPE_AWS_GLUE", "''AWS Glue''"},
    {125, "ICEBERG_CATALOG_TYPE_REST", "''REST''"},
    {126, "AWS_US_EAST_1", "''AWS us-east-1''"},
    {127, "AWS_US_EAST_2", "''AWS us-east-2''"},
    {128, "AWS_US_WEST_1", "''AWS us-west-1''"},
    {129, "AWS_US_WEST_2", "''AWS us-west-2''"},
    {130, "ACCEPT", ""},
    {131, "ALTER", ""},
    {132, "API_TOKEN", ""},
    {133, "API_TOKENS", ""},
    {134, "APPLICATION", ""},
    {135, "AWS_MSK_IAM", ""},
    {136, "BEGINNING", ""},
    {137, "CA_CERT_FILE", ""},
    {138, "CIPHER_SUITES", ""},
    {139, "CLIENT_CERT_FILE", ""},
    {140, "CLIENT_KEY_FILE", ""},
    {141, "COMPUTE_POOL", ""},
    {142, "COMPUTE_POOLS", ""},
    {143, "CREDENTIAL", ""},
    {144, "CONFLUENT_CLOUD", ""},
    {145, "CONFLUENT_KAFKA", ""},
    {146, "CONFLUENT", ""},
    {147, "CONNECTOR", ""},
    {148, "CONNECTORS", ""},
    {149, "CONTACT", ""},
    {150, "CREATE_COMPUTE_POOL", ""},
    {151, "CREATE_CONNECTOR", ""},
    {152, "CREATE_DATABASE", ""},
    {153, "CREATE_DESCRIPTOR_SOURCE", ""},
    {154, "CREATE_FUNCTION_SOURCE", ""},
    {155, "CREATE_FUNCTION", ""},
    {156, "CREATE_QUERY", ""},
    {157, "CREATE_ROLE", ""},
    {158, "CREATE_SCHEMA_REGISTRY", ""},
    {159, "CREATE_STORE", ""},
    {160, "DATABASE", ""},
    {161, "DATABASES", ""},
    {162, "DEFAULT", ""},
    {163, "DELETE", ""},
    {164, "DESCRIBE", ""},
    {165, "DESCRIPTION", ""},
    {166, "DESCRIPTOR_SOURCE", ""},
    {167, "DESCRIPTOR_SOURCES", ""},
    {168, "DESCRIPTOR", ""},
    {169, "DESCRIPTORS", ""},
    {170, "DISABLE_TLS", ""},
    {171, "DROP", ""},
    {172, "ENTITY", ""},
    {173, "EVENTS", ""},
    {174, "FILE", ""},
    {175, "FUNCTION_SOURCE", ""},
    {176, "FUNCTION_SOURCES", ""},
    {177, "GENERATE", ""},
    {178, "GENERIC_STRING", ""},
    {179, "INHERIT", ""},
    {180, "INTEGRATION", ""},
    {181, "INTEGRATIONS", ""},
    {182, "INVITATION", ""},
    {183, "INVITATIONS", ""},
    {184, "INVITE", ""},
    {185, "KAFKA_IAM_ROLE", ""},
    {186, "KAFKA", ""},
    {187, "KEY_DESCRIPTOR", ""},
    {188, "KINESIS_IAM_ROLE", ""},
    {189, "KINESIS", ""},
    {190, "LARGE", ""},
    {191, "LINK", ""},
    {192, "MANAGE_GRANTS", ""},
    {193, "MANAGE_MEMBERS", ""},
    {194, "MEDIUM", ""},
    {195, "METRICS", ""},
    {196, "NOINHERIT", ""},
    {197, "NOTIFICATION", ""},
    {198, "OKTA", ""},
    {199, "ORGANIZATION", ""},
    {200, "ORGANIZATIONS", ""},
    {201, "OWNERSHIP", ""},
    {202, "PASSWORD", ""},
    {203, "PLAIN", ""},
    {204, "CONFLUENT_SCHEMA_REGISTRY", ""},
    {205, "MSK_CUSTOM_NLB", ""},
    {206, "MSK_PRIVATE_LINK", ""},
    {207, "MSK_AUTH_SASL_IAM", ""},
    {208, "MSK_AUTH_SASL_SCRAM", ""},
    {209, "POSTGRES", ""},
    {210, "PORT", ""},
    {211, "POSTGRESQL", ""},
    {212, "CLICKHOUSE", ""},
    {213, "ICEBERG_GLUE", ""},
    {214, "ICEBERG_REST", ""},
    {215, "S3", ""},
    {216, "PRIVATE", ""},
    {217, "REGION", ""},
    {218, "RENEW", ""},
    {219, "RESTART", ""},
    {220, "ROLE", ""},
    {221, "ROLES", ""},
    {222, "SALES", ""},
    {223, "SANDBOX", ""},
    {224, "SASL_HASH_FUNCTION", ""},
    {225, "SCHEMA_REGISTRIES", ""},
    {226, "SCHEMA_REGISTRY", ""},
    {227, "SCHEMA", ""},
    {228, "SCIM", ""},
    {229, "SECRET", ""},
    {230, "SECRETS", ""},
    {231, "SECURITY", ""},
    {232, "SHA256", ""},
    {233, "SHA512", ""},
    {234, "SHA1", ""},
    {235, "SMALL", ""},
    {236, "SNOWFLAKE", ""},
    {237, "DATABRICKS", ""},
    {238, "STATE", ""},
    {239, "STORES", ""},
    {240, "STREAMS", ""},
    {241, "MONGODB", ""},
    {242, "ORACLE", ""},
    {243, "TEMPLATE", ""},
    {244, "TERMINATE", ""},
    {245, "TLS_PROTOCOLS", ""},
    {246, "TOKEN", ""},
    {247, "URIS", ""},
    {248, "USAGE", ""},
    {249, "USER", ""},
    {250, "USERDATA", ""},
    {251, "USERNAME", ""},
    {252, "USERS", ""},
    {253, "VALUE_DESCRIPTOR", ""},
    {254, "VALUES", ""},
    {255, "VERIFY_SERVER_HOSTNAME", ""},
    {256, "AWS", ""},
    {257, "PROP_ALL", "''all''"},
    {258, "CAN", ""},
    {259, "CHANGELOGS", ""},
    {260, "COPY", ""},
    {261, "ENTITIES", ""},
    {262, "EXIT", ""},
    {263, "FAILED", ""},
    {264, "HISTORY", ""},
    {265, "I", ""},
    {266, "INTERACTIVE", ""},
    {267, "LIST", ""},
    {268, "LOGOUT", ""},
    {269, "MY", ""},
    {270, "PENDING", ""},
    {271, "PGUSER", ""},
    {272, "PGUSERS", ""},
    {273, "PRINT", ""},
    {274, "QUERIES", ""},
    {275, "QUIT", ""},
    {276, "RELATIONS", ""},
    {277, "SCHEMAS", ""},
    {278, "SET", ""},
    {279, "SHOW", ""},
    {280, "VALUE", ""},
    {281, "VERSION", ""},
    {282, "VIEWS", ""},
    {283, "LINKS", ""},
    {284, "TAG", ""},
    {285, "ADD", ""},
    {286, "ADVANCE", ""},
    {287, "ALL", ""},
    {288, "ANALYZE", ""},
    {289, "AND", ""},
    {290, "ANY", ""},
    {291, "APPROXIMATE", ""},
    {292, "ARRAY", ""},
    {293, "AS", ""},
    {294, "ASC", ""},
    {295, "AT", ""},
    {296, "BEGIN", ""},
    {297, "BERNOULLI", ""},
    {298, "BETWEEN", ""},
    {299, "BIGINT", ""},
    {300, "BOOLEAN", ""},
    {301, "BY", ""},
    {302, "BYTES", ""},
    {303, "CALL", ""},
    {304, "CASE", ""},
    {305, "CAST", ""},
    {306, "CATALOGS", ""},
    {307, "CHANGELOG", ""},
    {308, "CHAR", ""},
    {309, "COALESCE", ""},
    {310, "COLUMN", ""},
    {311, "COLUMNS", ""},
    {312, "COMMIT", ""},
    {313, "COMMITTED", ""},
    {314, "CONFIDENCE", ""},
    {315, "CONSTRAINT", ""},
    {316, "CREATE", ""},
    {317, "CROSS", ""},
    {318, "CSTREAM", ""},
    {319, "CUBE", ""},
    {320, "CUMULATE", ""},
    {321, "CURRENT_DATE", ""},
    {322, "CURRENT_TIME", ""},
    {323, "CURRENT_TIMESTAMP", ""},
    {324, "CURRENT", ""},
    {325, "DATA", ""},
    {326, "DATE", ""},
    {327, "DAY", ""},
    {328, "DAYS", ""},
    {329, "DECIMAL", ""},
    {330, "DEFINE", ""},
    {331, "DESC", ""},
    {332, "DISTINCT", ""},
    {333, "DISTRIBUTED", ""},
    {334, "DOUBLE", ""},
    {335, "ELSE", ""},
    {336, "END", ""},
    {337, "ESCAPE", ""},
    {338, "EXCEPT", ""},
    {339, "EXISTS", ""},
    {340, "EXPLAIN", ""},
    {341, "EXPORT", ""},
    {342, "EXTENDED", ""},
    {343, "EXTRACT", ""},
    {344, "FALSE", ""},
    {345, "FIRST", ""},
    {346, "FINAL", ""},
    {347, "FLOAT", ""},
    {348, "FOLLOWING", ""},
    {349, "FOR", ""},
    {350, "FORMAT", ""},
    {351, "FROM", ""},
    {352, "FULL", ""},
    {353, "FUNCTION", ""},
    {354, "FUNCTIONS", ""},
    {355, "GAP", ""},
    {356, "GRANT", ""},
    {357, "GRAPHVIZ", ""},
    {358, "GROUP", ""},
    {359, "GROUPING", ""},
    {360, "HAVING", ""},
    {361, "HOP", ""},
    {362, "HOPPING", ""},
    {363, "HOUR", ""},
    {364, "HOURS", ""},
    {365, "IF", ""},
    {366, "IN", ""},
    {367, "INDEX", ""},
    {368, "INDEXES", ""},
    {369, "INNER", ""},
    {370, "INSERT", ""},
    {371, "INT", ""},
    {372, "INTEGER", ""},
    {373, "INTERSECT", ""},
    {374, "INTERVAL", ""},
    {375, "INTO", ""},
    {376, "IS", ""},
    {377, "ISOLATION", ""},
    {378, "JAVA", ""},
    {379, "JOIN", ""},
    {380, "KEY", ""},
    {381, "LANGUAGE", ""},
    {382, "LAST", ""},
    {383, "LATERAL", ""},
    {384, "LEFT", ""},
    {385, "LEVEL", ""},
    {386, "LIKE", ""},
    {387, "LIMIT", ""},
    {388, "LOAD", ""},
    {389, "LOCAL", ""},
    {390, "LOCALTIME", ""},
    {391, "LOCALTIMESTAMP", ""},
    {392, "LOGICAL", ""},
    {393, "MAP", ""},
    {394, "MATCH_RECOGNIZE", ""},
    {395, "MATERIALIZED", ""},
    {396, "MEASURES", ""},
    {397, "METADATA", ""},
    {398, "MILLISECOND", ""},
    {399, "MILLISECONDS", ""},
    {400, "MINUTE", ""},
    {401, "MINUTES", ""},
    {402, "MONTH", ""},
    {403, "MONTHS", ""},
    {404, "NFC", ""},
    {405, "NFD", ""},
    {406, "NFKC", ""},
    {407, "NFKD", ""},
    {408, "NO", ""},
    {409, "NONE", ""},
    {410, "NORMALIZE", ""},
    {411, "NOT", ""},
    {412, "NULL", ""},
    {413, "NULLIF", ""},
    {414, "NULLS", ""},
    {415, "OFFSET", ""},
    {416, "ON", ""},
    {417, "ONLY", ""},
    {418, "OPTION", ""},
    {419, "OR", ""},
    {420, "ORDER", ""},
    {421, "ORDINALITY", ""},
    {422, "OUTER", ""},
    {423, "OVER", ""},
    {424, "PARTITION", ""},
    {425, "PARTITIONS", ""},
    {426, "PATTERN", ""},
    {427, "PERMUTE", ""},
    {428, "POISSONIZED", ""},
    {429, "POSITION", ""},
    {430, "PRECEDING", ""},
    {431, "PRIMARY", ""},
    {432, "PRIVILEGES", ""},
    {433, "PROPERTIES", ""},
    {434, "PUBLIC", ""},
    {435, "PYTHON", ""},
    {436, "QUERY", ""},
    {437, "RANGE", ""},
    {438, "READ", ""},
    {439, "RECURSIVE", ""},
    {440, "REGISTER", ""},
    {441, "REGISTERED", ""},
    {442, "REJECT", ""},
    {443, "RELATION", ""},
    {444, "RENAME", ""},
    {445, "REPEATABLE", ""},
    {446, "REPLACE", ""},
    {447, "REPLICAS", ""},
    {448, "RESCALED", ""},
    {449, "RESET", ""},
    {450, "RETURNS", ""},
    {451, "REVOKE", ""},
    {452, "RIGHT", ""},
    {453, "ROLLBACK", ""},
    {454, "ROLLUP", ""},
    {455, "ROW", ""},
    {456, "ROWS", ""},
    {457, "RUN", ""},
    {458, "SAMPLE", ""},
    {459, "SCRIPT", ""},
    {460, "SECOND", ""},
    {461, "SECONDS", ""},
    {462, "SELECT", ""},
    {463, "SERIALIZABLE", ""},
    {464, "SESSION", ""},
    {465, "SETS", ""},
    {466, "SIZE", ""},
    {467, "SMALLINT", ""},
    {468, "SOME", ""},
    {469, "START", ""},
    {470, "STEP", ""},
    {471, "STOP", ""},
    {472, "STORE", ""},
    {473, "STRATIFY", ""},
    {474, "STREAM", ""},
    {475, "STRING", ""},
    {476, "STRUCT", ""},
    {477, "SUBSET", ""},
    {478, "SUBSTRING", ""},
    {479, "SYSTEM", ""},
    {480, "TABLE", ""},
    {481, "TABLES", ""},
    {482, "TABLESAMPLE", ""},
    {483, "TEXT", ""},
    {484, "THEN", ""},
    {485, "TIME", ""},
    {486, "TIMESTAMP_LTZ", ""},
    {487, "TIMESTAMP", ""},
    {488, "TINYINT", ""},
    {489, "TO", ""},
    {490, "TRANSACTION", ""},
    {491, "TRUE", ""},
    {492, "TRY_CAST", ""},
    {493, "TRY", ""},
    {494, "TUMBLE", ""},
    {495, "TUMBLING", ""},
    {496, "TYPE", ""},
    {497, "UNBOUNDED", ""},
    {498, "UNCOMMITTED", ""},
    {499, "UNION", ""},
    {500, "UNNEST", ""},
    {501, "UNSET", ""},
    {502, "UPDATE", ""},
    {503, "USE", ""},
    {504, "USING", ""},
    {505, "VARBINARY", ""},
    {506, "VARCHAR", ""},
    {507, "VIEW", ""},
    {508, "VIRTUAL", ""},
    {509, "WHEN", ""},
    {510, "WHERE", ""},
    {511, "WINDOW", ""},
    {512, "WITH", ""},
    {513, "WITHIN", ""},
    {514, "WORK", ""},
    {515, "WRITE", ""},
    {516, "YEAR", ""},
    {517, "YEARS", ""},
    {518, "ZONE", ""},
    {519, "DDL", ""},
    {520, "EQ", "'='"},
    {521, "NEQ", ""},
    {522, "LT", "'<'"},
    {523, "LTE", "'<='"},
    {524, "GT", "'>'"},
    {525, "GTE", "'>='"},
    {526, "PLUS", "'+'"},
    {527, "MINUS", "'-'"},
    {528, "ASTERISK", "'*'"},
    {529, "SLASH", "'/'"},
    {530, "PERCENT", "'%'"},
    {531, "CONCAT", "'||'"},
    {532, "QUESTION_MARK", "'?'"},
    {533, "ASSIGN", "':='"},
    {534, "STRUCT_FIELD_REF", "'->'"},
    {535, "STRING_VALUE", ""},
    {536, "UUIDV4", ""},
    {537, "BINARY_LITERAL", ""},
    {538, "INTEGER_VALUE", ""},
    {539, "DECIMAL_VALUE", ""},
    {540, "IDENTIFIER", ""},
    {541, "DIGIT_IDENTIFIER", ""},
    {542, "QUOTED_IDENTIFIER", ""},
    {543, "BACKQUOTED_IDENTIFIER", ""},
    {544, "SIMPLE_COMMENT", ""},
    {545, "BRACKETED_COMMENT", ""},
    {546, "WS", ""},
    {547, "UNRECOGNIZED", ""},
    {548, "DELIMITER", ""},
};

// Parser rule names in index order, 299 entries numbered 0 through 298; each trailing comment
// gives the indexes of the four names on the lines it closes. RuleIndexesFollowTheRuleNameTable
// compares this table element by element with getRuleNames(). Inserting a rule in the grammar
// therefore shifts every later index and must be mirrored here and in the Rule* constants checked
// there. For example, dataType sits at 288, the only rule TableSizes expects to be left-recursive.
constexpr std::string_view kRuleNames[] = {
    "singleCommand",
    "command",
    "createObjects",
    "createRivuDarivObjects",  // 0-3
    "updateObjects",
    "updateRivuDarivObjects",
    "generateTemplate",
    "emailAddresses",  // 4-7
    "roleNameList",
    "invitationProperties",
    "invitationProperty",
    "invitationID",  // 8-11
    "terminateQuery",
    "contactStmt",
    "printStmt",
    "publishToEntityStmt",  // 12-15
    "publishKeyString",
    "publishValueString",
    "printOption",
    "fromTimestamp",  // 16-19
    "messageRate",
    "restartQuery",
    "setDefaultDatabase",
    "setDefaultSchema",  // 20-23
    "setDefaultStore",
    "setDefaultRole",
    "setDefaultOrg",
    "setDefaultComputePool",  // 24-27
    "setUserdata",
    "createOrganization",
    "updateOrganization",
    "updateOrgOption",  // 28-31
    "orgOption",
    "createConnector",
    "createConnectorProperties",
    "updateConnector",  // 32-35
    "updateConnectorProperties",
    "securityIntegrationName",
    "metricsIntegrationName",
    "createSecurityIntegration",  // 36-39
    "createSecurityIntegrationProperties",
    "securityIntegrationType",
    "supportedSecurityIntegrationTypes",
    "securityIntegrationProperties",  // 40-43
    "alterSecurityIntegration",
    "alterQuery",
    "alterQueryOperations",
    "alterQueryOperation",  // 44-47
    "alterQueryWith",
    "alterRelation",
    "alterRelationOperations",
    "alterRelationOperation",  // 48-51
    "alterDescription",
    "alterTag",
    "tagOperation",
    "tagKey",  // 52-55
    "tagValue",
    "dropSecurityIntegration",
    "dropMetricsIntegration",
    "createMetricsIntegration",  // 56-59
    "createMetricsIntegrationProperties",
    "createMetricsIntegrationProperty",
    "alterMetricsIntegration",
    "secretName",  // 60-63
    "createSecret",
    "createAwsPrivateLink",
    "awsPrivateLinkAttributes",
    "awsPrivateLinkName",  // 64-67
    "awsPrivateLinkServiceName",
    "awsPrivateLinkMSKClusterArn",
    "awsPrivateLinkMSKAuth",
    "supportedPrivateLinkAuthTypes",  // 68-71
    "awsPrivateLinkTargetType",
    "supportedPrivateLinkTargetTypes",
    "awsPrivateLinkHostRemapping",
    "awsPrivateLinkHostPort",  // 72-75
    "hostPort",
    "privateLinkPort",
    "awsAvailabilityZoneId",
    "dropAwsPrivateLink",  // 76-79
    "dropSecret",
    "secretProperties",
    "secretType",
    "supportedSecretTypes",  // 80-83
    "secretProperty",
    "updateSecret",
    "updateSecretProperties",
    "updateSecretProperty",  // 84-87
    "createStore",
    "updateStore",
    "createStoreProperties",
    "updateStoreProperties",  // 88-91
    "connectorName",
    "connectorID",
    "connectorNameOrId",
    "connectorType",  // 92-95
    "supportedConnectorTypes",
    "storeType",
    "supportedStoreTypes",
    "connectorProperties",  // 96-99
    "destinations",
    "destination",
    "sender",
    "template",  // 100-103
    "storeProperties",
    "caCertFile",
    "certFile",
    "keyFile",  // 104-107
    "emailAddress",
    "username",
    "password",
    "cloudProviderRegions",  // 108-111
    "grantOwnership",
    "sourceRole",
    "destRole",
    "grantRoleStmt",  // 112-115
    "grantOptionStmt",
    "revokeRoleStmt",
    "sourceRoleList",
    "destRoleList",  // 116-119
    "roleList",
    "grantPrivsStmt",
    "revokePrivsStmt",
    "orgPrivs",  // 120-123
    "databaseSchemaPrivs",
    "schemaRegistryPrivs",
    "storePrivs",
    "descriptorSourcePrivs",  // 124-127
    "queryPrivs",
    "functionSourcePrivs",
    "functionPrivs",
    "relationPrivs",  // 128-131
    "rolePrivs",
    "regionPrivs",
    "computePoolPrivs",
    "kinesisTopicCreationProperty",  // 132-135
    "kafkaTopicCreationProperty",
    "cvqlTopicProperty",
    "qualifiedEntityName",
    "createEntity",  // 136-139
    "updateEntity",
    "entityCreationProperties",
    "entityCreationProperty",
    "entityUpdateProperties",  // 140-143
    "entityUpdateProperty",
    "createDatabase",
    "createSchema",
    "createDescriptorSource",  // 144-147
    "descriptorSourceName",
    "qualifiedDescriptorName",
    "descriptorName",
    "descriptorFile",  // 148-151
    "dropDescriptorSource",
    "regionName",
    "startSandbox",
    "createComputePool",  // 152-155
    "dropComputePool",
    "updateComputePool",
    "startComputePool",
    "stopComputePool",  // 156-159
    "computePoolName",
    "computePoolProperties",
    "computePoolProperty",
    "createApiToken",  // 160-163
    "createTokenProperties",
    "createTokenProperty",
    "alterApiToken",
    "dropApiToken",  // 164-167
    "apiTokenName",
    "createPgUser",
    "pgUserProperties",
    "pgUserProperty",  // 168-171
    "alterPgUser",
    "dropPgUser",
    "listPgUsers",
    "describePgUser",  // 172-175
    "pgUserName",
    "createSchemaRegistry",
    "roleName",
    "createRole",  // 176-179
    "createRoleOption",
    "updateSchemaRegistry",
    "createSchemaRegistryProperties",
    "updateSchemaRegistryProperties",  // 180-183
    "schemaRegistryType",
    "supportedSchemaRegistryTypes",
    "schemaRegistryProperties",
    "schemaRegistryName",  // 184-187
    "dropSchemaRegistry",
    "dropRole",
    "dropUser",
    "userdataKey",  // 188-191
    "userdataValue",
    "createFunctionSource",
    "functionSourceName",
    "functionSourceFile",  // 192-195
    "functionSourceDescription",
    "dropFunctionSource",
    "dropFunction",
    "dropStore",  // 196-199
    "dropEntity",
    "dropDatabase",
    "dropSchema",
    "dropRelation",  // 200-203
    "terminateConnector",
    "templateWithProperties",
    "templateType",
    "templateTypes",  // 204-207
    "templateProperties",
    "version",
    "logout",
    "exit",  // 208-211
    "useOrganization",
    "listStores",
    "listSecrets",
    "listApiTokens",  // 212-215
    "listComputePools",
    "listDatabases",
    "listSchemas",
    "listEntities",  // 216-219
    "listRelations",
    "listQueries",
    "listQueriesProperties",
    "listDescriptorSources",  // 220-223
    "listSchemaRegistries",
    "listDescriptors",
    "listFunctionSources",
    "listFunctions",  // 224-227
    "listOrganizations",
    "listRoles",
    "listInvitations",
    "listConnectors",  // 228-231
    "listSecurityIntegrations",
    "listMetricsIntegrations",
    "listAwsPrivateLinks",
    "listUsers",  // 232-235
    "copyDescriptorSource",
    "copyFunctionSource",
    "descriptorSourceDestination",
    "describeStore",  // 236-239
    "describeEntity",
    "describeDescriptorSource",
    "describeRelation",
    "describeSandbox",  // 240-243
    "queryIdentifier",
    "queryID",
    "queryNameVersion",
    "queryName",  // 244-247
    "queryVersion",
    "describeQuery",
    "describeQueryMetricsProps",
    "metricsList",  // 248-251
    "metricName",
    "metricsRanges",
    "describeRole",
    "describeConnector",  // 252-255
    "describeSecurityIntegration",
    "describeUser",
    "functionSourceDestination",
    "canI",  // 256-259
    "orgPrivType",
    "privType",
    "privTarget",
    "useStatement",  // 260-263
    "useDatabase",
    "useSchema",
    "useStore",
    "useComputePool",  // 264-267
    "useRole",
    "functionSpec",
    "functionParam",
    "orgNameOrID",  // 268-271
    "orgName",
    "orgID",
    "databaseName",
    "functionName",  // 272-275
    "schemaName",
    "relationName",
    "applicationName",
    "qualifiedSchemaName",  // 276-279
    "qualifiedRelationName",
    "storeName",
    "entityName",
    "properties",  // 280-283
    "property",
    "propertyValue",
    "booleanValue",
    "stringValue",  // 284-287
    "dataType",
    "typeParameter",
    "baseType",
    "timestampType",  // 288-291
    "identifier",
    "nonReserved",
    "normalForm",
    "quotedIdentifier",  // 292-295
    "number",
    "decimalLiteral",
    "integerLiteral",  // 296-298
};

// Fixture giving each test a fresh lexer, token stream and parser. The tests only read
// vocabularies, rule tables and ATNs, none of which depend on the text being recognized, so an
// empty statement is enough input and the parser is never asked to parse.
class Recognizers : public ::testing::Test {
 protected:
  // Builds the chain in dependency order, each stage taking a raw pointer to the one before it:
  // characters, lexer, token stream, parser. Dereferencing the Result takes its value directly, so
  // setup relies on NewCharStream succeeding for empty text.
  void SetUp() override {
    input_ = std::move(*NewCharStream(""));
    lexer_ = NewRivuDarivLexer(input_.get());
    // The parser reads tokens from this stream, not from the lexer directly, so it has to exist
    // before parser_ is built.
    tokens_ = std::make_unique<antlr4::CommonTokenStream>(lexer_.get());
    // Built with the runtime defaults listed in the header; the tests only query its generated
    // tables.
    parser_ = NewRivuDarivParser(tokens_.get());
  }

  // Members are declared in build order, so destruction runs parser_, tokens_, lexer_, input_.
  // Each object is therefore destroyed before the object it points into, which keeps the header's
  // rule that a stream outlives its reader.
  std::unique_ptr<antlr4::ANTLRInputStream> input_;
  // Source of the lexer vocabulary, lexer rule names, channel and mode names and the lexer ATN.
  std::unique_ptr<RivuDarivLexer> lexer_;
  // Needed only so parser_ has a TokenStream to be built over.
  std::unique_ptr<antlr4::CommonTokenStream> tokens_;
  // Source of the parser vocabulary, parser rule names and parser ATN.
  std::unique_ptr<RivuDarivParser> parser_;
};

// Checks both vocabularies type by type against kTokens. The same loop also proves the table
// itself runs 1, 2, 3 and on with no gap or repeat, so a slip in the table cannot hide a slip in
// the grammar.
TEST_F(Recognizers, EveryTokenTypeHasItsNames) {
  const antlr4::dfa::Vocabulary& lexer = lexer_->getVocabulary();
  const antlr4::dfa::Vocabulary& parser = parser_->getVocabulary();
  // Type the next row must carry; after all 548 rows it has been incremented to 549.
  size_t expected_type = 1;
  for (const TokenRow& row : kTokens) {
    // Prefixes every failure raised in this iteration with the current type, so a mismatch at type
    // 140 reports that number rather than just the two differing strings.
    SCOPED_TRACE("token type " + std::to_string(row.type));
    // ASSERT rather than EXPECT: a missing or repeated row would misalign every later comparison,
    // so the test stops at the first one.
    ASSERT_EQ(row.type, expected_type++);
    // The parser side is checked for all 548 types, DELIMITER included.
    EXPECT_EQ(parser.getSymbolicName(row.type), row.symbolic);
    EXPECT_EQ(parser.getLiteralName(row.type), row.literal);
    // The lexer vocabulary ends at 547, so for DELIMITER (548) only the parser's names are
    // compared.
    if (row.type <= 547) {
      EXPECT_EQ(lexer.getSymbolicName(row.type), row.symbolic);
      EXPECT_EQ(lexer.getLiteralName(row.type), row.literal);
    }
  }
  // Proves the table has exactly 548 rows, so the loop covered every type the parser vocabulary
  // defines.
  EXPECT_EQ(expected_type, 549u);
  // Entry 0 of both tables is empty; nothing lies past the last token.
  EXPECT_EQ(parser.getSymbolicName(0), "");
  // Type 0 has no literal name either, so row 1 is the first entry with any name.
  EXPECT_EQ(parser.getLiteralName(0), "");
  // 548 is past the lexer's maximum, so the lexer reports no name for it even though the parser
  // calls it DELIMITER.
  EXPECT_EQ(lexer.getSymbolicName(548), "");
  // One past the parser's maximum type also yields an empty name.
  EXPECT_EQ(parser.getSymbolicName(549), "");
}

// Pins the sizes and shapes of the generated tables, so adding a token, a rule, a mode or a
// decision fails here until the numbers are updated.
TEST_F(Recognizers, TableSizes) {
  // Symbolic names: 548 in the lexer, 549 in the parser (DELIMITER).
  EXPECT_EQ(lexer_->getVocabulary().getMaxTokenType(), 547u);
  // One higher than the lexer's maximum because DELIMITER (548) exists only on the parser side.
  EXPECT_EQ(parser_->getVocabulary().getMaxTokenType(), 548u);
  // The expected sizes are one entry per type from 0 through the maximum: 547 + 1 = 548 for the
  // lexer, 548 + 1 = 549 for the parser.
  EXPECT_EQ(lexer_->getTokenNames().size(), 548u);
  EXPECT_EQ(parser_->getTokenNames().size(), 549u);

  // 579 lexer rules: 543 token rules, then 32 fragments, then 4 trailing rules.
  // LexerRulesKeepTheirOrder checks that layout entry by entry.
  EXPECT_EQ(lexer_->getRuleNames().size(), 579u);
  // Compared as a whole ordered list, so an added, removed or renamed channel fails here.
  EXPECT_EQ(lexer_->getChannelNames(), (std::vector<std::string>{"DEFAULT_TOKEN_CHANNEL", "HIDDEN"}));
  // A single lexer mode, which is why modeToStartState below has exactly one entry.
  EXPECT_EQ(lexer_->getModeNames(), (std::vector<std::string>{"DEFAULT_MODE"}));
  // Lexer and parser must both report the same grammar file name.
  EXPECT_EQ(lexer_->getGrammarFileName(), "RivuDariv.g4");
  EXPECT_EQ(parser_->getGrammarFileName(), "RivuDariv.g4");

  const antlr4::atn::ATN& lexer_atn = lexer_->getATN();
  // The lexer ATN must be a lexer ATN, and its maxTokenType must agree with the lexer vocabulary's
  // 547.
  EXPECT_EQ(lexer_atn.grammarType, antlr4::atn::ATNType::LEXER);
  EXPECT_EQ(lexer_atn.maxTokenType, 547u);
  // Number of decision points in the lexer ATN; changing alternatives, optional parts or loops in
  // lexer rules moves it.
  EXPECT_EQ(lexer_atn.getNumberOfDecisions(), 32u);
  EXPECT_EQ(lexer_atn.modeToStartState.size(), 1u);
  // One start state per lexer rule, fragments included, so it equals the 579 lexer rule names.
  EXPECT_EQ(lexer_atn.ruleToStartState.size(), 579u);

  const antlr4::atn::ATN& parser_atn = parser_->getATN();
  EXPECT_EQ(parser_atn.grammarType, antlr4::atn::ATNType::PARSER);
  // The parser ATN must cover type 548, one past the lexer ATN's maximum.
  EXPECT_EQ(parser_atn.maxTokenType, 548u);
  // 238 parser decisions; as with the lexer count, any new alternative, optional part or loop in a
  // parser rule changes it.
  EXPECT_EQ(parser_atn.getNumberOfDecisions(), 238u);
  // ASSERT, so the scan below runs only over a start-state table whose indexes line up with the
  // 299 entries of kRuleNames; a wrong size ends the test here.
  ASSERT_EQ(parser_atn.ruleToStartState.size(), 299u);
  // Collects the index of every parser rule whose start state is marked left-recursive, in
  // ascending index order.
  std::vector<size_t> precedence_rules;
  for (size_t rule = 0; rule < parser_atn.ruleToStartState.size(); ++rule) {
    // isLeftRecursiveRule is set on the start state of each left-recursive rule, so the loop
    // visits every rule exactly once.
    if (parser_atn.ruleToStartState[rule]->isLeftRecursiveRule) precedence_rules.push_back(rule);
  }
  // Exactly one such rule is expected: dataType at index 288. Making another rule left-recursive,
  // or removing the left recursion from dataType, fails here.
  EXPECT_EQ(precedence_rules, std::vector<size_t>{RivuDarivParser::RuleDataType});
}

// Checks the parser's rule names against kRuleNames position by position, then pins a few
// generated Rule* index constants to their expected numbers.
TEST_F(Recognizers, RuleIndexesFollowTheRuleNameTable) {
  const std::vector<std::string>& names = parser_->getRuleNames();
  // Checked first with ASSERT, so the loop below never indexes past the end of kRuleNames.
  ASSERT_EQ(names.size(), std::size(kRuleNames));
  for (size_t i = 0; i < names.size(); ++i) {
    // The streamed index names the first position that disagrees. An inserted rule shifts all
    // later names, so one insertion usually produces a run of failures starting there.
    EXPECT_EQ(names[i], kRuleNames[i]) << "rule " << i;
  }
  // Rules the completion engine names by index.
  EXPECT_EQ(RivuDarivParser::RuleInvitationID, 11u);
  // 63 is "secretName", the last name of the 60-63 group.
  EXPECT_EQ(RivuDarivParser::RuleSecretName, 63u);
  // The rule listed as "template" in kRuleNames is named by the constant RuleTemplate_, with a
  // trailing underscore; its index is 103, the last of the 100-103 group.
  EXPECT_EQ(RivuDarivParser::RuleTemplate_, 103u);
  // 298 is the final rule, so this also pins the end of the table.
  EXPECT_EQ(RivuDarivParser::RuleIntegerLiteral, 298u);
}

// Checks the three sections of the lexer rule table in order. Token rules come first, then
// fragment rules, then SIMPLE_COMMENT, BRACKETED_COMMENT, WS and UNRECOGNIZED.
TEST_F(Recognizers, LexerRulesKeepTheirOrder) {
  const std::vector<std::string>& names = lexer_->getRuleNames();
  // ASSERT guards the fixed offsets below, which read indexes up to 578.
  ASSERT_EQ(names.size(), 579u);
  // Token rules first: rule index is token type - 1 up to BACKQUOTED_IDENTIFIER.
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(names[i], "T__" + std::to_string(i));
  // For each named token rule up to BACKQUOTED_IDENTIFIER (543), the rule at index type - 1 must
  // carry the token's symbolic name. For example, PROP_NAME has type 60 and must sit at index 59.
  for (const TokenRow& row : kTokens) {
    // Types 544-547 are left out here because their rules come after the fragments, and 548 has no
    // lexer rule at all.
    if (row.type >= 19 && row.type <= 543) {
      EXPECT_EQ(names[row.type - 1], row.symbolic);
    }
  }
  // Then the 32 fragments, then the hidden tokens and the catch-all.
  const std::vector<std::string> fragments = {
      "EXPONENT", "DIGIT", "LETTER", "HEX12", "HEX8", "HEX4", "HEX", "A", "B", "C", "D",
      "E",        "F",     "G",      "H",     "J",    "K",    "L",   "M", "N", "O", "P",
      "Q",        "R",     "S",      "T",     "U",    "V",    "W",   "X", "Y", "Z"};
  // Fragments fill indexes 543 through 574, the 32 positions right after the last token rule
  // (BACKQUOTED_IDENTIFIER at index 542).
  EXPECT_EQ(std::vector<std::string>(names.begin() + 543, names.begin() + 575), fragments);
  // Indexes 575-578 hold the rules for types 544-547, so SIMPLE_COMMENT, type 544, sits at rule
  // index 575 rather than 543. These four are the only token types whose rule index is not type -
  // 1.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 575, names.end()),
            (std::vector<std::string>{"SIMPLE_COMMENT", "BRACKETED_COMMENT", "WS", "UNRECOGNIZED"}));
}

}  // namespace
}  // namespace cvql::parser
