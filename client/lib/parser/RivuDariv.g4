grammar RivuDariv;

// The statement language as the completion engine sees it. Token types,
// rule indexes and decision numbers are fixed: the engine names them by
// number, so no lexer or parser rule may be moved, added or removed, and the
// implicit literals (';' ',' '(' ')' '.' ':', metric names, time ranges) must
// keep their first uses in rule order.

tokens { DELIMITER }

// ==== rules 0-87 ====

singleCommand
    : command ';'
    ;

command
    : useStatement                                                        # UseStatementLabel
    | SET setUserdata                                                     # SetUserdataStatement
    | SET DEFAULT ( setDefaultDatabase
                  | setDefaultSchema
                  | setDefaultStore
                  | setDefaultRole
                  | setDefaultOrg
                  | setDefaultComputePool )                               # SetDefaultStatement
    | START ( startComputePool | startSandbox )                           # StartObject
    | createObjects                                                       # AltCreateObjects
    | ALTER ( alterSecurityIntegration
            | alterApiToken
            | alterMetricsIntegration
            | alterPgUser
            | alterQuery
            | alterRelation )                                             # AlterObject
    | DROP ( dropApiToken
           | dropAwsPrivateLink
           | dropComputePool
           | dropDatabase
           | dropDescriptorSource
           | dropEntity
           | dropFunction
           | dropFunctionSource
           | dropMetricsIntegration
           | dropPgUser
           | dropRelation
           | dropRole
           | dropSchema
           | dropSchemaRegistry
           | dropSecret
           | dropSecurityIntegration
           | dropStore
           | dropUser )                                                   # DropObject
    | GENERATE generateTemplate                                           # GenerateCommand
    | UPDATE updateObjects                                                # AltUpdateObjects
    | GRANT ( grantRoleStmt | grantPrivsStmt | grantOwnership )           # GrantStmt
    | REVOKE ( revokeRoleStmt | revokePrivsStmt )                         # RevokeStmt
    | INVITE USER? emailAddresses WITH invitationProperties               # InviteUser
    | ( ACCEPT | REJECT | REVOKE ) INVITATION invitationID                # ProcessInvitation
    | STOP stopComputePool                                                # StopComputePoolRule
    | STOP SANDBOX                                                        # StopSandboxRule
    | TERMINATE ( terminateQuery | terminateConnector )                   # TerminateStatement
    | RESTART restartQuery                                                # RestartStatement
    | PRINT printStmt                                                     # PrintStatement
    | INSERT INTO ENTITY publishToEntityStmt                              # PublishToEntityStatement
    | CONTACT contactStmt                                                 # ContactStatement
    | ( LIST | SHOW ) ( listStores
                      | listSecrets
                      | listOrganizations
                      | listEntities
                      | listComputePools
                      | listDatabases
                      | listSchemas
                      | listRelations
                      | listQueries
                      | listDescriptorSources
                      | listDescriptors
                      | listFunctionSources
                      | listFunctions
                      | listApiTokens
                      | listPgUsers
                      | listSchemaRegistries
                      | listRoles
                      | listInvitations
                      | listConnectors
                      | listUsers
                      | listSecurityIntegrations
                      | listMetricsIntegrations
                      | listAwsPrivateLinks )                             # ListStatement
    | DESCRIBE ( describeStore
               | describeEntity
               | describeRelation
               | describeDescriptorSource
               | describeSandbox
               | describeQuery
               | describeRole
               | describePgUser
               | describeConnector
               | describeUser
               | describeSecurityIntegration )                            # DescribeCommand
    | USE useOrganization                                                 # UseOrganizationStatement
    | COPY ( copyDescriptorSource | copyFunctionSource )                  # CopyCommand
    | version                                                             # VersionCommand
    | logout                                                              # LogoutCommand
    | exit                                                                # ExitCommand
    | canI                                                                # CanICommand
    ;

createObjects
    : CREATE createRivuDarivObjects
    ;

createRivuDarivObjects
    : createApiToken
    | createAwsPrivateLink
    | createComputePool
    | createConnector
    | createDatabase
    | createDescriptorSource
    | createEntity
    | createFunctionSource
    | createMetricsIntegration
    | createOrganization
    | createPgUser
    | createRole
    | createSchema
    | createSchemaRegistry
    | createSecret
    | createSecurityIntegration
    | createStore
    ;

updateObjects
    : updateRivuDarivObjects
    ;

updateRivuDarivObjects
    : updateComputePool
    | updateConnector
    | updateEntity
    | updateOrganization
    | updateSchemaRegistry
    | updateSecret
    | updateStore
    ;

generateTemplate
    : TEMPLATE WITH templateWithProperties
    ;

emailAddresses
    : emailAddress ( ',' emailAddress )*
    ;

roleNameList
    : '(' roleName ( ',' roleName )* ')'
    ;

invitationProperties
    : '(' invitationProperty ( ',' invitationProperty )* ')'
    ;

invitationProperty
    : PROP_ROLES EQ roleNameList                                          # InvitationPropertyRoles
    | PROP_DEFAULT_ROLE EQ roleName                                       # InvitationPropertyDefaultRole
    ;

invitationID
    : UUIDV4
    ;

terminateQuery
    : QUERY? queryIdentifier
    ;

contactStmt
    : SALES
    ;

printStmt
    : STORE? ENTITY? qualifiedEntityName ( IN STORE storeName )?
      ( WITH '(' printOption ( ',' printOption )* ')' )?
    ;

publishToEntityStmt
    : qualifiedEntityName ( IN STORE storeName )?
      ( KEY '(' publishKeyString ')' )? VALUE '(' publishValueString ')'
    ;

publishKeyString
    : stringValue
    ;

publishValueString
    : stringValue
    ;

printOption
    : PROP_FROM_BEGINNING                                                 # PropFromBeginning
    | PROP_FROM_TIMESTAMP EQ fromTimestamp                                # PropFromTimestamp
    | PROP_MESSAGE_RATE EQ messageRate                                    # PropMessageRate
    | LIMIT integerLiteral                                                # PropMessageLimit
    ;

fromTimestamp
    : integerLiteral
    ;

messageRate
    : integerLiteral
    ;

restartQuery
    : QUERY queryIdentifier
    ;

setDefaultDatabase
    : DATABASE databaseName
    ;

setDefaultSchema
    : SCHEMA qualifiedSchemaName
    ;

setDefaultStore
    : STORE storeName
    ;

setDefaultRole
    : ROLE roleName
    ;

setDefaultOrg
    : ORGANIZATION orgNameOrID
    ;

setDefaultComputePool
    : COMPUTE_POOL computePoolName
    ;

setUserdata
    : USERDATA WITH '(' userdataKey EQ userdataValue ')'
    ;

createOrganization
    : ORGANIZATION orgName ( WITH '(' orgOption ( ',' orgOption )* ')' )?
    ;

updateOrganization
    : ORGANIZATION orgNameOrID WITH '(' updateOrgOption ( ',' updateOrgOption )* ')'
    ;

updateOrgOption
    : PROP_ORG_PROFILE_URI EQ stringValue                                 # UpdateOrgProfile
    | PROP_DESCRIPTION EQ stringValue                                     # UpdateOrgDescription
    | PROP_NAME EQ orgName                                                # UpdateOrgNameProp
    ;

orgOption
    : PROP_ORG_PROFILE_URI EQ stringValue                                 # OrgProfile
    | PROP_DESCRIPTION EQ stringValue                                     # OrgDescription
    ;

createConnector
    : CONNECTOR ( IF NOT EXISTS )? connectorName WITH createConnectorProperties
    ;

createConnectorProperties
    : '(' connectorType ( ',' connectorProperties )* ')'
    ;

updateConnector
    : CONNECTOR connectorName WITH updateConnectorProperties
    ;

updateConnectorProperties
    : '(' connectorProperties ( ',' connectorProperties )* ')'
    ;

securityIntegrationName
    : identifier
    ;

metricsIntegrationName
    : identifier
    ;

createSecurityIntegration
    : SECURITY INTEGRATION ( IF NOT EXISTS )? securityIntegrationName
      WITH createSecurityIntegrationProperties
    ;

createSecurityIntegrationProperties
    : '(' securityIntegrationType ( ',' securityIntegrationProperties )* ')'
    ;

securityIntegrationType
    : PROP_TYPE EQ supportedSecurityIntegrationTypes
    ;

supportedSecurityIntegrationTypes
    : SCIM
    ;

securityIntegrationProperties
    : PROP_SCIM_RUN_AS_ROLE EQ roleName                                   # PropScimRunAsRole
    | PROP_SCIM_CLIENT EQ OKTA                                            # PropScimClient
    ;

alterSecurityIntegration
    : SECURITY INTEGRATION securityIntegrationName RENEW TOKEN
    ;

alterQuery
    : QUERY queryIdentifier alterQueryOperations
    ;

alterQueryOperations
    : alterQueryOperation ( ',' alterQueryOperation )*
    ;

alterQueryOperation
    : alterTag
    | alterQueryWith
    ;

alterQueryWith
    : WITH properties
    ;

alterRelation
    : RELATION qualifiedRelationName alterRelationOperations
    ;

alterRelationOperations
    : alterRelationOperation ( ',' alterRelationOperation )*
    ;

alterRelationOperation
    : SET alterDescription
    ;

alterDescription
    : DESCRIPTION EQ stringValue
    ;

alterTag
    : tagOperation TAG tagKey EQ tagValue
    ;

tagOperation
    : ( DROP | ADD )
    ;

tagKey
    : stringValue
    ;

tagValue
    : stringValue
    ;

dropSecurityIntegration
    : SECURITY INTEGRATION securityIntegrationName
    ;

dropMetricsIntegration
    : METRICS INTEGRATION metricsIntegrationName
    ;

createMetricsIntegration
    : METRICS INTEGRATION metricsIntegrationName
      ( WITH '(' createMetricsIntegrationProperties ')' )?
    ;

createMetricsIntegrationProperties
    : createMetricsIntegrationProperty ( ',' createMetricsIntegrationProperty )*
    ;

createMetricsIntegrationProperty
    : PROP_TOKEN_EXPIRES_IN_DAYS EQ integerLiteral                        # PropMetricsExpiresInDays
    ;

alterMetricsIntegration
    : METRICS INTEGRATION metricsIntegrationName RENEW TOKEN
    ;

secretName
    : identifier
    ;

createSecret
    : SECRET ( IF NOT EXISTS )? secretName WITH secretProperties
    ;

createAwsPrivateLink
    : AWS PRIVATE LINK awsPrivateLinkName WITH
      '(' awsPrivateLinkTargetType ',' awsPrivateLinkAttributes ',' awsPrivateLinkHostRemapping ')'
    ;

awsPrivateLinkAttributes
    : awsPrivateLinkServiceName
    | awsPrivateLinkMSKClusterArn
    ;

awsPrivateLinkName
    : identifier
    ;

awsPrivateLinkServiceName
    : PROP_PRIVATE_LINK_SERVICE_NAME EQ stringValue
    ;

awsPrivateLinkMSKClusterArn
    : PROP_PRIVATE_LINK_MSK_CLUSTER_ARN EQ stringValue ',' awsPrivateLinkMSKAuth
    ;

awsPrivateLinkMSKAuth
    : PROP_PRIVATE_LINK_MSK_AUTH_TYPE EQ supportedPrivateLinkAuthTypes
    ;

supportedPrivateLinkAuthTypes
    : ( MSK_AUTH_SASL_IAM | MSK_AUTH_SASL_SCRAM )
    ;

awsPrivateLinkTargetType
    : PROP_PRIVATE_LINK_TARGET_TYPE EQ supportedPrivateLinkTargetTypes
    ;

supportedPrivateLinkTargetTypes
    : ( CONFLUENT_KAFKA | CONFLUENT_SCHEMA_REGISTRY | MSK_CUSTOM_NLB | MSK_PRIVATE_LINK | POSTGRES )
    ;

awsPrivateLinkHostRemapping
    : PROP_PRIVATE_HOSTS '(' awsPrivateLinkHostPort ( ',' awsPrivateLinkHostPort )* ')'
    ;

awsPrivateLinkHostPort
    : hostPort USING PORT privateLinkPort IN awsAvailabilityZoneId
    ;

hostPort
    : stringValue
    ;

privateLinkPort
    : integerLiteral
    ;

awsAvailabilityZoneId
    : stringValue
    ;

dropAwsPrivateLink
    : AWS PRIVATE LINK awsPrivateLinkName
    ;

dropSecret
    : SECRET secretName
    ;

secretProperties
    : '(' secretType ( ',' secretProperty )* ')'
    ;

secretType
    : PROP_TYPE EQ supportedSecretTypes
    ;

supportedSecretTypes
    : GENERIC_STRING
    ;

secretProperty
    : PROP_SECRET_STRING EQ stringValue                                   # PropSecretString
    | PROP_DESCRIPTION EQ stringValue                                     # PropSecretDescription
    | CUSTOM_PROPERTY_NAME EQ stringValue                                 # PropSecretCustomProperty
    ;

updateSecret
    : SECRET secretName WITH updateSecretProperties
    ;

updateSecretProperties
    : '(' updateSecretProperty ( ',' updateSecretProperty )* ')'
    ;

updateSecretProperty
    : PROP_SECRET_STRING EQ stringValue                                   # PropUpdateSecretString
    | PROP_DESCRIPTION EQ stringValue                                     # PropUpdateSecretDescription
    ;

// ==== rules 88-134 ====

createStore
    : STORE (IF NOT EXISTS)? storeName WITH createStoreProperties
    ;

updateStore
    : STORE storeName WITH updateStoreProperties
    ;

createStoreProperties
    : '(' storeType (',' storeProperties)* ')'
    ;

updateStoreProperties
    : '(' storeProperties (',' storeProperties)* ')'
    ;

connectorName
    : identifier
    ;

connectorID
    : UUIDV4
    ;

connectorNameOrId
    : connectorName
    | connectorID
    ;

connectorType
    : PROP_TYPE EQ supportedConnectorTypes
    ;

supportedConnectorTypes
    : NOTIFICATION
    ;

storeType
    : PROP_TYPE EQ supportedStoreTypes
    ;

supportedStoreTypes
    : (KAFKA | CONFLUENT_KAFKA | KINESIS | SNOWFLAKE | POSTGRESQL | DATABRICKS | CLICKHOUSE | ICEBERG_GLUE | ICEBERG_REST | S3 | MONGODB | ORACLE)
    ;

connectorProperties
    : PROP_SOURCE_RELATION EQ qualifiedRelationName # PropConnectorSourceRelation
    | PROP_SINK_STORE EQ storeName                  # PropConnectorSinkStore
    | PROP_DESTINATIONS EQ destinations             # PropConnectorDestinations
    | PROP_SENDER EQ sender                         # PropConnectorSender
    | PROP_TEMPLATE EQ template_                    # PropConnectorTemplate
    ;

destinations
    : '(' destination (',' destination)* ')'
    ;

destination
    : stringValue
    ;

sender
    : stringValue
    ;

// "template" is a C++ keyword; the build sets the rule's name back.
template_
    : stringValue
    ;

storeProperties
    : PROP_URIS EQ stringValue                                             # PropStoreURIs
    | PROP_KAFKA_SASL_HASH_FUNCTION EQ (AWS_MSK_IAM | PLAIN | SHA256 | SHA512 | NONE) # PropKafkaSaslHash
    | PROP_KAFKA_SASL_USERNAME EQ username                                 # PropKafkaSaslUsername
    | PROP_KAFKA_SASL_PASSWORD EQ password                                 # PropKafkaSaslPassword
    | PROP_KAFKA_MSK_IAM_ROLE_ARN EQ stringValue                           # PropKafkaMskIamRoleArn
    | PROP_KAFKA_MSK_AWS_REGION EQ stringValue                             # PropKafkaMskAwsRegion
    | PROP_TLS_DISABLED EQ booleanValue                                    # PropTLSDisabled
    | PROP_TLS_CA_CERT_FILE EQ caCertFile                                  # PropTLSCACertFile
    | PROP_TLS_CLIENT_CERT_FILE EQ certFile                                # PropTLSClientCertFile
    | PROP_TLS_CLIENT_KEY_FILE EQ keyFile                                  # PropTLSClientKeyFile
    | PROP_TLS_VERIFY_SERVER_HOSTNAME EQ booleanValue                      # PropTLSVerifyHostname
    | PROP_TLS_CIPHER_SUITES EQ stringValue                                # PropTLSCipherSuites
    | PROP_TLS_PROTOCOLS EQ stringValue                                    # PropTLSProtocols
    | PROP_TOPIC_CREATE_PREFIX EQ stringValue                              # PropTopicCreatePrefix
    | PROP_SCHEMA_REGISTRY_NAME EQ schemaRegistryName                      # PropSchemaRegistryName
    | PROP_ICEBERG_CATALOG_ID EQ stringValue                               # PropIcebergCatalogID
    | PROP_ICEBERG_REST_CLIENT_ID EQ stringValue                           # PropIcebergRestClientID
    | PROP_ICEBERG_REST_CLIENT_SECRET EQ stringValue                       # PropIcebergRestClientSecret
    | PROP_ICEBERG_REST_S3_REGION EQ cloudProviderRegions                  # PropIcebergRestS3Region
    | PROP_ICEBERG_REST_SCOPE EQ stringValue                               # PropIcebergRestScope
    | PROP_KINESIS_ACCESS_KEY_ID EQ stringValue                            # PropKinesisAccessKeyID
    | PROP_KINESIS_SECRET_ACCESS_KEY EQ stringValue                        # PropKinesisSecretAccessKey
    | PROP_KINESIS_ASSUME_IAM_ROLE_ARN EQ stringValue                      # PropKinesisAssumeRoleArn
    | PROP_KINESIS_ACCOUNT_ID EQ stringValue                               # PropKinesisAccountID
    | PROP_PROPERTIES_FILE EQ stringValue                                  # PropPropertiesFile
    | PROP_AWS_ACCESS_KEY EQ stringValue                                   # PropPropertiesAWSAccessKey
    | PROP_AWS_REGION EQ cloudProviderRegions                              # PropPropertiesAWSRegion
    | PROP_AWS_SECRET_ACCESS_KEY EQ stringValue                            # PropPropertiesAWSSecretAccessKey
    | PROP_AWS_IAM_ROLE_ARN EQ stringValue                                 # PropPropertiesAWSIamRoleArn
    | PROP_AWS_IAM_ROLE_EXTERNAL_ID EQ stringValue                         # PropPropertiesAWSIamExternalID
    | PROP_POSTGRES_USERNAME EQ stringValue                                # PropPropertiesPostgresUsername
    | PROP_POSTGRES_PASSWORD EQ stringValue                                # PropPropertiesPostgresPassword
    | PROP_MONGODB_USERNAME EQ stringValue                                 # PropMongoDbUsername
    | PROP_MONGODB_PASSWORD EQ stringValue                                 # PropMongoDbPassword
    | PROP_MONGODB_SCRAM_MECHANISM EQ (SHA256 | SHA1)                      # PropMongoDbScramMechanism
    | PROP_SNOWFLAKE_USERNAME EQ stringValue                               # PropPropertiesSnowflakeUsername
    | PROP_SNOWFLAKE_PRIVATE_KEY_FILE EQ keyFile                           # PropPropertiesSnowflakePrivateKeyFile
    | PROP_SNOWFLAKE_PRIVATE_KEY_PASSPHRASE EQ stringValue                 # PropPropertiesSnowflakePrivateKeyPassphrase
    | PROP_SNOWFLAKE_ACCOUNT_ID EQ stringValue                             # PropPropertiesSnowflakeAccountID
    | PROP_SNOWFLAKE_ROLE_NAME EQ stringValue                              # PropPropertiesSnowflakeRoleName
    | PROP_SNOWFLAKE_CLOUD_REGION EQ cloudProviderRegions                  # PropPropertiesSnowflakeCloudRegion
    | PROP_SNOWFLAKE_WAREHOUSE_NAME EQ stringValue                         # PropPropertiesSnowflakeWarehouseName
    | PROP_DATABRICKS_APP_TOKEN EQ stringValue                             # PropPropertiesDatabricksAppToken
    | PROP_DATABRICKS_CLOUD_REGION EQ cloudProviderRegions                 # PropPropertiesDatabricksCloudRegion
    | PROP_DATABRICKS_CLOUD_S3_BUCKET EQ stringValue                       # PropPropertiesDatabricksCloudS3Bucket
    | PROP_DATABRICKS_WAREHOUSE_ID EQ stringValue                          # PropPropertiesDatabricksWarehouseId
    | PROP_DATABRICKS_WAREHOUSE_PORT EQ integerLiteral                     # PropPropertiesDatabricksWarehousePort
    | PROP_CLICKHOUSE_USERNAME EQ stringValue                              # PropClickhouseUsername
    | PROP_CLICKHOUSE_PASSWORD EQ stringValue                              # PropClickhousePassword
    | PROP_ORACLE_USERNAME EQ stringValue                                  # PropOracleUsername
    | PROP_ORACLE_PASSWORD EQ stringValue                                  # PropOraclePassword
    | PROP_ORACLE_SERVICE_NAME EQ stringValue                              # PropOracleServiceName
    | CUSTOM_PROPERTY_NAME EQ stringValue                                  # PropCustomStoreProperty
    ;

caCertFile
    : stringValue
    ;

certFile
    : stringValue
    ;

keyFile
    : stringValue
    ;

emailAddress
    : STRING_VALUE
    ;

username
    : stringValue
    ;

password
    : stringValue
    ;

cloudProviderRegions
    : (AWS_US_EAST_1 | AWS_US_EAST_2 | AWS_US_WEST_1 | AWS_US_WEST_2)
    ;

grantOwnership
    : OWNERSHIP ON (
        | DATABASE databaseName
        | SCHEMA qualifiedSchemaName
        | RELATION qualifiedRelationName
        | STORE storeName
        | SCHEMA_REGISTRY schemaRegistryName
        | QUERY queryIdentifier
        | DESCRIPTOR_SOURCE descriptorSourceName
        | FUNCTION_SOURCE functionSourceName
        | FUNCTION functionSpec dataType?
        | ROLE sourceRole
        | CONNECTOR connectorName
        | COMPUTE_POOL computePoolName
      ) TO destRole
    ;

sourceRole
    : roleName
    ;

destRole
    : roleName
    ;

grantRoleStmt
    : ROLE sourceRoleList TO ( | ROLE destRoleList | USER emailAddress)
    ;

grantOptionStmt
    : WITH GRANT OPTION
    ;

revokeRoleStmt
    : ROLE sourceRoleList FROM ( | ROLE destRoleList | USER emailAddress)
    ;

sourceRoleList
    : roleList
    ;

destRoleList
    : roleList
    ;

roleList
    : roleName (',' roleName)*
    ;

grantPrivsStmt
    : orgPrivs (',' orgPrivs)* ON ORGANIZATION TO ROLE? roleList grantOptionStmt?                                         # GrantOrganizationPrivsStmt
    | databaseSchemaPrivs (',' databaseSchemaPrivs)* ON DATABASE databaseName TO ROLE? roleList grantOptionStmt?          # GrantDatabasePrivsStmt
    | databaseSchemaPrivs (',' databaseSchemaPrivs)* ON SCHEMA qualifiedSchemaName TO ROLE? roleList grantOptionStmt?     # GrantSchemaPrivsStmt
    | storePrivs ON STORE storeName TO ROLE? roleList grantOptionStmt?                                                   # GrantStorePrivsStmt
    | schemaRegistryPrivs ON SCHEMA_REGISTRY schemaRegistryName TO ROLE? roleList grantOptionStmt?                       # GrantSchemaRegistryPrivsStmt
    | descriptorSourcePrivs ON DESCRIPTOR_SOURCE descriptorSourceName TO ROLE? roleList grantOptionStmt?                 # GrantDescriptorSourcePrivsStmt
    | queryPrivs ON QUERY queryIdentifier TO ROLE? roleList grantOptionStmt?                                             # GrantQueryPrivsStmt
    | relationPrivs (',' relationPrivs)* ON RELATION qualifiedRelationName TO ROLE? roleList grantOptionStmt?             # GrantRelationPrivsStmt
    | functionSourcePrivs ON FUNCTION_SOURCE functionSourceName TO ROLE? roleList grantOptionStmt?                       # GrantFunctionSourcePrivsStmt
    | functionPrivs ON FUNCTION functionSpec dataType? TO ROLE? roleList grantOptionStmt?                                # GrantFunctionPrivsStmt
    | rolePrivs ON ROLE roleName TO ROLE? roleList grantOptionStmt?                                                      # GrantRolePrivsStmt
    | regionPrivs ON REGION regionName TO ROLE? roleList grantOptionStmt?                                                # GrantRegionPrivsStmt
    | computePoolPrivs ON COMPUTE_POOL computePoolName TO ROLE? roleList grantOptionStmt?                                # GrantComputePoolPrivsStmt
    ;

revokePrivsStmt
    : orgPrivs (',' orgPrivs)* ON ORGANIZATION FROM ROLE? roleList                                                       # RevokeOrganizationPrivsStmt
    | databaseSchemaPrivs (',' databaseSchemaPrivs)* ON DATABASE databaseName FROM ROLE? roleList                        # RevokeDatabasePrivsStmt
    | databaseSchemaPrivs (',' databaseSchemaPrivs)* ON SCHEMA qualifiedSchemaName FROM ROLE? roleList                   # RevokeSchemaPrivsStmt
    | storePrivs ON STORE storeName FROM ROLE? roleList                                                                  # RevokeStorePrivsStmt
    | schemaRegistryPrivs ON SCHEMA_REGISTRY schemaRegistryName FROM ROLE? roleList grantOptionStmt?                     # RevokeSchemaRegistryPrivsStmt
    | descriptorSourcePrivs ON DESCRIPTOR_SOURCE descriptorSourceName FROM ROLE? roleList                                # RevokeDescriptorSourcePrivsStmt
    | queryPrivs ON QUERY queryIdentifier FROM ROLE? roleList                                                            # RevokeQueryPrivsStmt
    | relationPrivs (',' relationPrivs)* ON RELATION qualifiedRelationName FROM ROLE? roleList                           # RevokeRelationPrivsStmt
    | functionSourcePrivs ON FUNCTION_SOURCE functionSourceName FROM ROLE? roleList                                      # RevokeFunctionSourcePrivsStmt
    | functionPrivs ON FUNCTION functionSpec dataType? FROM ROLE? roleList                                               # RevokeFunctionPrivsStmt
    | rolePrivs ON ROLE roleName FROM ROLE? roleList                                                                     # RevokeRolePrivsStmt
    | regionPrivs ON REGION regionName FROM ROLE? roleList grantOptionStmt?                                              # RevokeRegionPrivsStmt
    | computePoolPrivs ON COMPUTE_POOL computePoolName TO ROLE? roleList grantOptionStmt?                                # RevokeComputePoolPrivsStmt
    ;

orgPrivs
    : CREATE_DATABASE
    | CREATE_STORE
    | CREATE_SCHEMA_REGISTRY
    | CREATE_DESCRIPTOR_SOURCE
    | CREATE_FUNCTION_SOURCE
    | CREATE_FUNCTION
    | CREATE_COMPUTE_POOL
    | CREATE_CONNECTOR
    | CREATE_QUERY
    | MANAGE_MEMBERS
    | MANAGE_GRANTS
    | ALL PRIVILEGES?
    ;

databaseSchemaPrivs
    : USAGE
    | CREATE
    | ALL PRIVILEGES?
    ;

schemaRegistryPrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

storePrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

descriptorSourcePrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

queryPrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

functionSourcePrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

functionPrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

relationPrivs
    : SELECT
    | INSERT
    | ALL PRIVILEGES?
    ;

rolePrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

regionPrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

computePoolPrivs
    : USAGE
    | ALL PRIVILEGES?
    ;

// ==== rules 135-208 ====

kinesisTopicCreationProperty
    : PROP_KINESIS_SHARDS EQ integerLiteral # KinesisTopicShards
    ;

kafkaTopicCreationProperty
    : PROP_KAFKA_PARTITIONS EQ integerLiteral # TopicPartitions
    | PROP_KAFKA_REPLICAS EQ integerLiteral   # TopicReplicas
    | stringValue EQ stringValue              # KafkaPropertyWild
    ;

cvqlTopicProperty
    : PROP_KEY_DESCRIPTOR EQ qualifiedDescriptorName   # TopicKeyDescriptor
    | PROP_VALUE_DESCRIPTOR EQ qualifiedDescriptorName # TopicValueDescriptor
    ;

qualifiedEntityName
    : entityName ('.' entityName)*
    ;

createEntity
    : STORE? ENTITY qualifiedEntityName (IN STORE storeName)? (WITH entityCreationProperties)?
    ;

updateEntity
    : STORE? ENTITY qualifiedEntityName (IN STORE storeName)? (WITH entityUpdateProperties)?
    ;

entityCreationProperties
    : '(' entityCreationProperty (',' entityCreationProperty)* ')'
    ;

entityCreationProperty
    : kafkaTopicCreationProperty
    | kinesisTopicCreationProperty
    | cvqlTopicProperty
    ;

entityUpdateProperties
    : '(' entityUpdateProperty (',' entityUpdateProperty)* ')'
    ;

entityUpdateProperty
    : cvqlTopicProperty
    ;

createDatabase
    : DATABASE (IF NOT EXISTS)? databaseName
    ;

createSchema
    : SCHEMA (IF NOT EXISTS)? schemaName (IN DATABASE databaseName)?
    ;

createDescriptorSource
    : DESCRIPTOR_SOURCE (IF NOT EXISTS)? descriptorSourceName WITH '(' PROP_FILE EQ descriptorFile ')'
    ;

descriptorSourceName
    : identifier
    ;

qualifiedDescriptorName
    : descriptorSourceName '.' descriptorName
    | NULL
    ;

descriptorName
    : identifier
    ;

descriptorFile
    : stringValue
    ;

dropDescriptorSource
    : DESCRIPTOR_SOURCE descriptorSourceName
    ;

regionName
    : identifier
    ;

startSandbox
    : SANDBOX (IN regionName)?
    ;

createComputePool
    : COMPUTE_POOL (IF NOT EXISTS)? computePoolName WITH '(' computePoolProperties ')'
    ;

dropComputePool
    : COMPUTE_POOL computePoolName
    ;

updateComputePool
    : COMPUTE_POOL computePoolName WITH '(' computePoolProperties ')'
    ;

startComputePool
    : COMPUTE_POOL computePoolName
    ;

stopComputePool
    : COMPUTE_POOL computePoolName
    ;

computePoolName
    : identifier
    ;

computePoolProperties
    : computePoolProperty (',' computePoolProperty)*
    ;

computePoolProperty
    : PROP_COMPUTE_POOL_SIZE EQ stringValue         # PropComputePoolSize
    | PROP_COMPUTE_POOL_TIMEOUT_MIN EQ integerLiteral # PropComputePoolTimeout
    ;

createApiToken
    : API_TOKEN apiTokenName WITH '(' createTokenProperties ')'
    ;

createTokenProperties
    : createTokenProperty (',' createTokenProperty)*
    ;

createTokenProperty
    : PROP_TOKEN_ROLE_NAME EQ roleName             # PropTokenRoleName
    | PROP_TOKEN_EXPIRES_IN_DAYS EQ integerLiteral # PropTokenExpiresInDays
    ;

alterApiToken
    : API_TOKEN apiTokenName RENEW TOKEN
    ;

dropApiToken
    : API_TOKEN apiTokenName
    ;

apiTokenName
    : identifier
    ;

createPgUser
    : PGUSER pgUserName WITH '(' pgUserProperties ')'
    ;

pgUserProperties
    : pgUserProperty (',' pgUserProperty)*
    ;

pgUserProperty
    : PROP_CREDENTIAL_ROLE_NAME EQ roleName                 # PropCredentialRoleName
    | PROP_CREDENTIAL_EXPIRY_MINUTES EQ integerLiteral      # PropCredentialExpiryMinutes
    ;

alterPgUser
    : PGUSER pgUserName RENEW CREDENTIAL
    ;

dropPgUser
    : PGUSER (IF EXISTS)? pgUserName
    ;

listPgUsers
    : PGUSERS (LIKE STRING)?
    ;

describePgUser
    : PGUSER pgUserName
    ;

pgUserName
    : identifier
    ;

createSchemaRegistry
    : SCHEMA_REGISTRY (IF NOT EXISTS)? schemaRegistryName WITH '(' createSchemaRegistryProperties ')'
    ;

roleName
    : identifier
    ;

createRole
    : ROLE (IF NOT EXISTS)? roleName (WITH '(' createRoleOption (',' createRoleOption)* ')')?
    ;

createRoleOption
    : IN ROLE '(' roleList ')' # InRoleOption
    | ROLE '(' roleList ')'    # RoleOption
    ;

updateSchemaRegistry
    : SCHEMA_REGISTRY schemaRegistryName WITH '(' updateSchemaRegistryProperties ')'
    ;

createSchemaRegistryProperties
    : schemaRegistryType (',' schemaRegistryProperties)+
    ;

updateSchemaRegistryProperties
    : schemaRegistryProperties (',' schemaRegistryProperties)*
    ;

schemaRegistryType
    : PROP_TYPE EQ supportedSchemaRegistryTypes
    ;

supportedSchemaRegistryTypes
    : (CONFLUENT_CLOUD | CONFLUENT)
    ;

schemaRegistryProperties
    : PROP_URIS EQ stringValue                         # PropSchemaRegistryURIs
    | PROP_CONFLUENT_CLOUD_KEY EQ stringValue          # PropConfluentCloudSchemaRegistryKey
    | PROP_CONFLUENT_CLOUD_SECRET EQ stringValue       # PropConfluentCloudSchemaRegistrySecret
    | PROP_CONFLUENT_USERNAME EQ stringValue           # PropConfluentSchemaRegistryUsername
    | PROP_CONFLUENT_PASSWORD EQ stringValue           # PropConfluentSchemaRegistryPassword
    | PROP_TLS_DISABLED EQ booleanValue                # PropSchemaRegistryTLSDisabled
    | PROP_TLS_CA_CERT_FILE EQ caCertFile              # PropSchemaRegistryTLSCACertFile
    | PROP_TLS_CLIENT_CERT_FILE EQ certFile            # PropSchemaRegistryTLSClientCertFile
    | PROP_TLS_CLIENT_KEY_FILE EQ keyFile              # PropSchemaRegistryTLSClientKeyFile
    | PROP_TLS_VERIFY_SERVER_HOSTNAME EQ booleanValue  # PropSchemaRegistryTLSVerifyHostname
    | PROP_TLS_CIPHER_SUITES EQ stringValue            # PropSchemaRegistryTLSCipherSuites
    | PROP_TLS_PROTOCOLS EQ stringValue                # PropSchemaRegistryTLSProtocols
    | PROP_PROPERTIES_FILE EQ stringValue              # PropSchemaPropertiesFile
    | CUSTOM_PROPERTY_NAME EQ stringValue              # PropSchemaRegistryCustomProperty
    ;

schemaRegistryName
    : identifier
    | NULL
    ;

dropSchemaRegistry
    : SCHEMA_REGISTRY schemaRegistryName
    ;

dropRole
    : ROLE roleName
    ;

dropUser
    : USER emailAddress
    ;

userdataKey
    : STRING_VALUE
    ;

userdataValue
    : (NULL | STRING_VALUE)
    ;

createFunctionSource
    : FUNCTION_SOURCE (IF NOT EXISTS)? functionSourceName WITH '(' PROP_FILE EQ functionSourceFile (',' PROP_DESCRIPTION EQ functionSourceDescription)? ')'
    ;

functionSourceName
    : identifier
    ;

functionSourceFile
    : stringValue
    ;

functionSourceDescription
    : stringValue
    ;

dropFunctionSource
    : FUNCTION_SOURCE functionSourceName
    ;

dropFunction
    : FUNCTION functionSpec dataType?
    ;

dropStore
    : STORE storeName
    ;

dropEntity
    : STORE? ENTITY qualifiedEntityName (IN STORE storeName)?
    ;

dropDatabase
    : DATABASE databaseName
    ;

dropSchema
    : SCHEMA qualifiedSchemaName
    ;

dropRelation
    : (RELATION | STREAM | CHANGELOG | TABLE | MATERIALIZED VIEW | INDEX) qualifiedRelationName
    ;

terminateConnector
    : CONNECTOR connectorNameOrId
    ;

templateWithProperties
    : '(' templateType (',' templateProperties)* ')'
    ;

templateType
    : PROP_TYPE EQ templateTypes
    ;

templateTypes
    : (KAFKA_IAM_ROLE | KINESIS_IAM_ROLE)
    ;

templateProperties
    : TEMPLATE_PROP_MSK_CLUSTER_ARN EQ stringValue               # TemplatePropMskClusterArn
    | TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_READ EQ stringValue  # TemplatePropMskAllowsTopicPrefixRead
    | TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_WRITE EQ stringValue # TemplatePropMskAllowsTopicPrefixWrite
    | TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_CREATE EQ stringValue # TemplatePropMskAllowsTopicPrefixCreate
    | TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_DELETE EQ stringValue # TemplatePropMskAllowsTopicPrefixDelete
    | TEMPLATE_PROP_KINESIS_ACCOUNT EQ stringValue               # TemplatePropKinesisAccount
    | TEMPLATE_PROP_KINESIS_REGION EQ stringValue                # TemplatePropKinesisRegion
    | TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_READ EQ stringValue   # TemplatePropKinesisAllowsStreamsRead
    | TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_WRITE EQ stringValue  # TemplatePropKinesisAllowsStreamsWrite
    | TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_CREATE EQ stringValue # TemplatePropKinesisAllowsStreamsCreate
    | TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_DELETE EQ stringValue # TemplatePropKinesisAllowsStreamsDelete
    | TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_LIST EQ stringValue   # TemplatePropKinesisAllowsStreamsList
    ;

// ==== rules 209-298 ====

version
    : VERSION
    ;

logout
    : LOGOUT
    ;

exit
    : (EXIT | QUIT)
    ;

useOrganization
    : ORGANIZATION orgNameOrID
    ;

listStores
    : STORES
    ;

listSecrets
    : SECRETS
    ;

listApiTokens
    : API_TOKENS
    ;

listComputePools
    : COMPUTE_POOLS
    ;

listDatabases
    : DATABASES
    ;

listSchemas
    : SCHEMAS (IN DATABASE databaseName)?
    ;

// Both optional parts begin with IN: the entity path, when present, comes first.
listEntities
    : STORE? ENTITIES (IN qualifiedEntityName)? (IN STORE storeName)?
    ;

listRelations
    : (RELATIONS | STREAMS | CHANGELOGS | TABLES | MATERIALIZED VIEWS | INDEXES) (IN SCHEMA qualifiedSchemaName)?
    ;

listQueries
    : INTERACTIVE? QUERIES (WITH '(' listQueriesProperties (',' listQueriesProperties)* ')')?
    ;

listQueriesProperties
    : PROP_ALL # PropQueryAll
    ;

listDescriptorSources
    : DESCRIPTOR_SOURCES
    ;

listSchemaRegistries
    : SCHEMA_REGISTRIES
    ;

listDescriptors
    : DESCRIPTORS (IN DESCRIPTOR_SOURCE descriptorSourceName)?
    ;

listFunctionSources
    : FUNCTION_SOURCES
    ;

listFunctions
    : FUNCTIONS
    ;

listOrganizations
    : ORGANIZATIONS
    ;

listRoles
    : USER? ROLES
    ;

listInvitations
    : (MY | PENDING) INVITATIONS
    ;

listConnectors
    : CONNECTORS
    ;

listSecurityIntegrations
    : SECURITY INTEGRATIONS
    ;

listMetricsIntegrations
    : METRICS INTEGRATIONS
    ;

listAwsPrivateLinks
    : AWS PRIVATE LINKS
    ;

listUsers
    : USERS
    ;

copyDescriptorSource
    : DESCRIPTOR_SOURCE descriptorSourceName TO descriptorSourceDestination
    ;

copyFunctionSource
    : FUNCTION_SOURCE functionSourceName TO functionSourceDestination
    ;

descriptorSourceDestination
    : stringValue
    ;

describeStore
    : STORE storeName
    ;

describeEntity
    : STORE? ENTITY qualifiedEntityName (IN STORE storeName)?
    ;

describeDescriptorSource
    : DESCRIPTOR_SOURCE descriptorSourceName
    ;

// COLUMNS is non-reserved, so it may also be (the first part of) the name.
describeRelation
    : (RELATION | STREAM | CHANGELOG | TABLE | MATERIALIZED VIEW | INDEX) COLUMNS? qualifiedRelationName
    ;

describeSandbox
    : SANDBOX
    ;

queryIdentifier
    : queryID
    | queryNameVersion
    ;

queryID
    : UUIDV4
    ;

queryNameVersion
    : queryName (':' queryVersion)?
    ;

queryName
    : identifier
    ;

queryVersion
    : INTEGER_VALUE
    ;

describeQuery
    : QUERY (HISTORY | STATE | EVENTS)? queryIdentifier
    | QUERY METRICS queryIdentifier (WITH '(' describeQueryMetricsProps (',' describeQueryMetricsProps)* ')')?
    ;

describeQueryMetricsProps
    : PROP_FROM EQ metricsRanges # FromMetricsRangeProp
    | FOR METRICS '(' metricsList ')' # ForMetricsListProp
    ;

metricsList
    : metricName (',' metricName)*
    ;

// Metric names and range phrases are case-sensitive literal tokens.
metricName
    : ('numRecordsInPerSecond' | 'numRecordsOutPerSecond' | 'numBytesInPerSecond' | 'numBytesOutPerSecond' | 'consumerRecordsLagMax')
    ;

metricsRanges
    : 'LAST 15 MINUTES' # FifteenMinsMetricsRangeProp
    | 'LAST 30 MINUTES' # ThirtyMinsMetricsRangeProp
    | 'LAST HOUR' # AnHourMetricsRangeProp
    | 'LAST 3 HOURS' # ThreeHoursMetricsRangeProp
    | 'LAST 6 HOURS' # SixHoursMetricsRangeProp
    | 'LAST 12 HOURS' # TwelveHoursMetricsRangeProp
    | 'LAST DAY' # ADayMetricsRangeProp
    ;

describeRole
    : ROLE roleName
    ;

describeConnector
    : CONNECTOR connectorNameOrId
    ;

describeSecurityIntegration
    : SECURITY INTEGRATION securityIntegrationName
    ;

describeUser
    : USER emailAddress
    ;

functionSourceDestination
    : stringValue
    ;

canI
    : CAN I (orgPrivType | privType privTarget identifier ('.' identifier)*)
    ;

orgPrivType
    : (CREATE_DATABASE | CREATE_STORE | CREATE_SCHEMA_REGISTRY | CREATE_DESCRIPTOR_SOURCE | CREATE_FUNCTION_SOURCE | CREATE_FUNCTION | CREATE_CONNECTOR | CREATE_QUERY | MANAGE_MEMBERS | MANAGE_GRANTS)
    ;

privType
    : USE
    | CREATE IN
    | SELECT FROM
    | INSERT INTO
    | DROP
    ;

privTarget
    : (DATABASE | SCHEMA | STORE | DESCRIPTOR_SOURCE | QUERY | RELATION | FUNCTION_SOURCE | FUNCTION | ROLE)
    ;

useStatement
    : useDatabase
    | useSchema
    | useStore
    | useComputePool
    | useRole
    | useOrganization
    ;

useDatabase
    : USE DATABASE databaseName
    ;

useSchema
    : USE SCHEMA qualifiedSchemaName
    ;

useStore
    : USE STORE storeName
    ;

useComputePool
    : USE COMPUTE_POOL computePoolName
    ;

useRole
    : USE ROLE roleName
    ;

functionSpec
    : functionName '(' (functionParam (',' functionParam)*)? ')'
    ;

// Some type keywords are non-reserved, so whether a name comes first is predicted.
functionParam
    : identifier? dataType
    ;

orgNameOrID
    : orgID
    | orgName
    ;

orgName
    : identifier
    ;

orgID
    : UUIDV4
    ;

databaseName
    : identifier
    ;

functionName
    : identifier
    ;

schemaName
    : identifier
    ;

relationName
    : identifier
    ;

applicationName
    : identifier
    ;

qualifiedSchemaName
    : (databaseName '.')? schemaName
    ;

qualifiedRelationName
    : (qualifiedSchemaName '.')? relationName
    ;

storeName
    : identifier
    ;

entityName
    : identifier
    ;

properties
    : '(' property (',' property)* ')'
    ;

property
    : stringValue EQ propertyValue
    ;

propertyValue
    : stringValue
    | booleanValue
    | MINUS? number
    | identifier
    ;

booleanValue
    : (FALSE | TRUE)
    ;

stringValue
    : STRING_VALUE
    ;

// The only left-recursive rule: any type may take ARRAY suffixes.
dataType
    : dataType ARRAY
    | ARRAY LT dataType GT
    | MAP LT dataType ',' dataType GT
    | STRUCT LT identifier dataType (',' identifier dataType)* GT
    | baseType
    ;

typeParameter
    : INTEGER_VALUE
    ;

baseType
    : BOOLEAN
    | TINYINT
    | SMALLINT
    | INTEGER
    | INT
    | BIGINT
    | FLOAT
    | DOUBLE
    | DECIMAL ('(' typeParameter ',' typeParameter ')')?
    | DATE
    | TIME ('(' typeParameter ')')?
    | timestampType
    | VARBINARY ('(' typeParameter ')')?
    | BYTES
    | CHAR ('(' typeParameter ')')?
    | VARCHAR ('(' typeParameter ')')?
    | STRING
    ;

timestampType
    : TIMESTAMP ('(' typeParameter ')')? (WITH LOCAL? TIME ZONE)?
    | TIMESTAMP_LTZ ('(' typeParameter ')')?
    ;

identifier
    : IDENTIFIER # UnquotedIdentifier
    | quotedIdentifier # QuotedIdentifierAlternative
    | BACKQUOTED_IDENTIFIER # BackQuotedIdentifier
    | DIGIT_IDENTIFIER # DigitIdentifier
    | nonReserved # UnquotedIdentifier
    ;

// Keywords that may stand as a name without quotes.
nonReserved
    : SHOW
    | TABLES
    | COLUMNS
    | COLUMN
    | PARTITIONS
    | REPLICAS
    | FUNCTIONS
    | FUNCTION
    | SCHEMAS
    | CATALOGS
    | SESSION
    | ADD
    | OFFSET
    | OVER
    | PARTITION
    | RANGE
    | ROWS
    | PRECEDING
    | FOLLOWING
    | CURRENT
    | ROW
    | STRUCT
    | MAP
    | ARRAY
    | TINYINT
    | SMALLINT
    | INTEGER
    | DATE
    | TIME
    | TIMESTAMP
    | INTERVAL
    | ZONE
    | YEAR
    | MONTH
    | DAY
    | HOUR
    | MINUTE
    | SECOND
    | MILLISECOND
    | MILLISECONDS
    | EXPLAIN
    | ANALYZE
    | FORMAT
    | TYPE
    | TEXT
    | GRAPHVIZ
    | LOGICAL
    | DISTRIBUTED
    | TABLESAMPLE
    | SYSTEM
    | BERNOULLI
    | POISSONIZED
    | USE
    | TO
    | RESCALED
    | APPROXIMATE
    | AT
    | CONFIDENCE
    | SET
    | RESET
    | LAST
    | FIRST
    | VIEW
    | REPLACE
    | IF
    | NULLIF
    | COALESCE
    | TRY
    | normalForm
    | PATTERN
    | PERMUTE
    | POSITION
    | SUBSET
    | NO
    | DATA
    | START
    | TRANSACTION
    | COMMIT
    | ROLLBACK
    | WORK
    | ISOLATION
    | LEVEL
    | SERIALIZABLE
    | REPEATABLE
    | COMMITTED
    | UNCOMMITTED
    | READ
    | WRITE
    | ONLY
    | CALL
    | GRANT
    | REVOKE
    | PRIVILEGES
    | PUBLIC
    | OPTION
    | STREAM
    | STRING
    | SUBSTRING
    | BYTES
    | UNBOUNDED
    | VIRTUAL
    | DATABASE
    | SCHEMA
    | COMPUTE_POOL
    | ROLE
    | ORGANIZATION
    ;

normalForm
    : (NFD | NFC | NFKD | NFKC)
    ;

quotedIdentifier
    : QUOTED_IDENTIFIER
    ;

number
    : decimalLiteral
    | integerLiteral
    ;

decimalLiteral
    : DECIMAL_VALUE
    ;

integerLiteral
    : INTEGER_VALUE
    ;

// ==== lexer ====

CUSTOM_PROPERTY_NAME : '\'custom.' LETTER+ [a-zA-Z._\\]* '\'' ;
PROP_COMPUTE_POOL_SIZE : '\'compute_pool.size\'' ;
PROP_COMPUTE_POOL_TIMEOUT_MIN : '\'compute_pool.timeout_min\'' ;
PROP_CREDENTIAL_ROLE_NAME : '\'credential.role_name\'' ;
PROP_CREDENTIAL_EXPIRY_MINUTES : '\'credential.expiry_minutes\'' ;
PROP_TOKEN_ROLE_NAME : '\'token.role_name\'' ;
PROP_TOKEN_EXPIRES_IN_DAYS : '\'token.expires_in_days\'' ;
PROP_AWS_ACCESS_KEY : '\'aws.access_key_id\'' ;
PROP_AWS_IAM_ROLE_ARN : '\'aws.iam_role_arn\'' ;
PROP_AWS_REGION : '\'aws.region\'' ;
PROP_AWS_IAM_ROLE_EXTERNAL_ID : '\'aws.iam_external_id\'' ;
PROP_AWS_SECRET_ACCESS_KEY : '\'aws.secret_access_key\'' ;
PROP_CONFLUENT_CLOUD_KEY : '\'confluent_cloud.key\'' ;
PROP_CONFLUENT_CLOUD_SECRET : '\'confluent_cloud.secret\'' ;
PROP_CONFLUENT_PASSWORD : '\'confluent.password\'' ;
PROP_CONFLUENT_USERNAME : '\'confluent.username\'' ;
PROP_DEFAULT_ROLE : '\'default_role\'' ;
PROP_DESCRIPTION : '\'description\'' ;
PROP_DESTINATIONS : '\'destinations\'' ;
PROP_FILE : '\'file\'' ;
PROP_FROM_BEGINNING : '\'from.beginning\'' ;
PROP_FROM_TIMESTAMP : '\'from.timestamp\'' ;
PROP_ICEBERG_CATALOG_ID : '\'iceberg.catalog.id\'' ;
PROP_ICEBERG_REST_CLIENT_ID : '\'iceberg.rest.client_id\'' ;
PROP_ICEBERG_REST_CLIENT_SECRET : '\'iceberg.rest.client_secret\'' ;
PROP_ICEBERG_REST_S3_REGION : '\'iceberg.rest.s3.region\'' ;
PROP_ICEBERG_REST_SCOPE : '\'iceberg.rest.scope\'' ;
PROP_KAFKA_MSK_AWS_REGION : '\'kafka.msk.aws_region\'' ;
PROP_KAFKA_MSK_IAM_ROLE_ARN : '\'kafka.msk.iam_role_arn\'' ;
PROP_KAFKA_PARTITIONS : '\'kafka.partitions\'' ;
PROP_KAFKA_REPLICAS : '\'kafka.replicas\'' ;
PROP_KAFKA_SASL_HASH_FUNCTION : '\'kafka.sasl.hash_function\'' ;
PROP_KAFKA_SASL_PASSWORD : '\'kafka.sasl.password\'' ;
PROP_KAFKA_SASL_USERNAME : '\'kafka.sasl.username\'' ;
PROP_KEY_DESCRIPTOR : '\'key.descriptor\'' ;
PROP_KINESIS_ACCESS_KEY_ID : '\'kinesis.access_key_id\'' ;
PROP_KINESIS_ASSUME_IAM_ROLE_ARN : '\'kinesis.iam_role_arn\'' ;
PROP_KINESIS_ACCOUNT_ID : '\'kinesis.account.id\'' ;
PROP_KINESIS_SECRET_ACCESS_KEY : '\'kinesis.secret_access_key\'' ;
PROP_KINESIS_SHARDS : '\'kinesis.shards\'' ;
PROP_MESSAGE_RATE : '\'message.rate\'' ;
PROP_NAME : '\'name\'' ;
PROP_FROM : '\'from\'' ;
PROP_ORACLE_USERNAME : '\'oracle.username\'' ;
PROP_ORACLE_PASSWORD : '\'oracle.password\'' ;
PROP_ORACLE_SERVICE_NAME : '\'oracle.service_name\'' ;
PROP_ORG_PROFILE_URI : '\'logo_uri\'' ;
PROP_CLICKHOUSE_USERNAME : '\'clickhouse.username\'' ;
PROP_CLICKHOUSE_PASSWORD : '\'clickhouse.password\'' ;
PROP_POSTGRES_PASSWORD : '\'postgres.password\'' ;
PROP_MONGODB_USERNAME : '\'mongodb.username\'' ;
PROP_MONGODB_PASSWORD : '\'mongodb.password\'' ;
PROP_MONGODB_SCRAM_MECHANISM : '\'mongodb.scram.mechanism\'' ;
PROP_POSTGRES_USERNAME : '\'postgres.username\'' ;
PROP_PRIVATE_LINK_SERVICE_NAME : '\'private_link.service_name\'' ;
PROP_PRIVATE_LINK_MSK_CLUSTER_ARN : '\'private_link.msk_cluster_arn\'' ;
PROP_PRIVATE_LINK_MSK_AUTH_TYPE : '\'private_link.msk_auth_type\'' ;
PROP_PRIVATE_LINK_TARGET_TYPE : '\'private_link.target_type\'' ;
PROP_PRIVATE_HOSTS : '\'private_link.hosts\'' ;
PROP_PROPERTIES_FILE : '\'properties.file\'' ;
PROP_ROLES : '\'roles\'' ;
PROP_SCHEMA_REGISTRY_NAME : '\'schema_registry.name\'' ;
PROP_SCIM_CLIENT : '\'scim.client\'' ;
PROP_SCIM_RUN_AS_ROLE : '\'scim.run_as_role\'' ;
PROP_SECRET_STRING : '\'secret_string\'' ;
PROP_SENDER : '\'sender\'' ;
PROP_SINK_STORE : '\'sink.store\'' ;
PROP_SNOWFLAKE_ACCOUNT_ID : '\'snowflake.account_id\'' ;
PROP_SNOWFLAKE_CLOUD_REGION : '\'snowflake.cloud.region\'' ;
PROP_SNOWFLAKE_PRIVATE_KEY_FILE : '\'snowflake.client.key_file\'' ;
PROP_SNOWFLAKE_PRIVATE_KEY_PASSPHRASE : '\'snowflake.client.key_passphrase\'' ;
PROP_SNOWFLAKE_ROLE_NAME : '\'snowflake.role_name\'' ;
PROP_SNOWFLAKE_USERNAME : '\'snowflake.username\'' ;
PROP_SNOWFLAKE_WAREHOUSE_NAME : '\'snowflake.warehouse_name\'' ;
PROP_DATABRICKS_APP_TOKEN : '\'databricks.app_token\'' ;
PROP_DATABRICKS_CLOUD_REGION : '\'databricks.cloud.region\'' ;
PROP_DATABRICKS_CLOUD_S3_BUCKET : '\'databricks.cloud.s3.bucket\'' ;
PROP_DATABRICKS_WAREHOUSE_ID : '\'databricks.warehouse_id\'' ;
PROP_DATABRICKS_WAREHOUSE_PORT : '\'databricks.warehouse_port\'' ;
PROP_SOURCE_RELATION : '\'source.relation\'' ;
PROP_TEMPLATE : '\'template\'' ;
PROP_TLS_CA_CERT_FILE : '\'tls.ca_cert_file\'' ;
PROP_TLS_CIPHER_SUITES : '\'tls.cipher_suites\'' ;
PROP_TLS_CLIENT_CERT_FILE : '\'tls.client.cert_file\'' ;
PROP_TLS_CLIENT_KEY_FILE : '\'tls.client.key_file\'' ;
PROP_TLS_DISABLED : '\'tls.disabled\'' ;
PROP_TLS_PROTOCOLS : '\'tls.protocols\'' ;
PROP_TLS_VERIFY_SERVER_HOSTNAME : '\'tls.verify_server_hostname\'' ;
PROP_TOPIC_CREATE_PREFIX : '\'topic_create_prefix\'' ;
PROP_TYPE : '\'type\'' ;
PROP_URIS : '\'uris\'' ;
PROP_VALUE_DESCRIPTOR : '\'value.descriptor\'' ;
PROP_VALUE : '\'value\'' ;
TEMPLATE_PROP_KINESIS_ACCOUNT : '\'template.kinesis.aws_account\'' ;
TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_CREATE : '\'template.kinesis.allows.streams.create\'' ;
TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_DELETE : '\'template.kinesis.allows.streams.delete\'' ;
TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_LIST : '\'template.kinesis.allows.streams.list\'' ;
TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_READ : '\'template.kinesis.allows.streams.read\'' ;
TEMPLATE_PROP_KINESIS_ALLOWS_STREAMS_WRITE : '\'template.kinesis.allows.streams.write\'' ;
TEMPLATE_PROP_KINESIS_REGION : '\'template.kinesis.aws_region\'' ;
TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_CREATE : '\'template.msk.allows.topic.prefixes.create\'' ;
TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_DELETE : '\'template.msk.allows.topic.prefixes.delete\'' ;
TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_READ : '\'template.msk.allows.topic.prefixes.read\'' ;
TEMPLATE_PROP_MSK_ALLOWS_TOPIC_PREFIX_WRITE : '\'template.msk.allows.topic.prefixes.write\'' ;
TEMPLATE_PROP_MSK_CLUSTER_ARN : '\'template.msk.cluster.arn\'' ;
ICEBERG_CATALOG_TYPE_AWS_GLUE : '\'AWS Glue\'' ;
ICEBERG_CATALOG_TYPE_REST : '\'REST\'' ;
AWS_US_EAST_1 : '\'AWS us-east-1\'' ;
AWS_US_EAST_2 : '\'AWS us-east-2\'' ;
AWS_US_WEST_1 : '\'AWS us-west-1\'' ;
AWS_US_WEST_2 : '\'AWS us-west-2\'' ;
ACCEPT : A C C E P T ;
ALTER : A L T E R ;
API_TOKEN : A P I '_' T O K E N ;
API_TOKENS : A P I '_' T O K E N S ;
APPLICATION : A P P L I C A T I O N ;
AWS_MSK_IAM : A W S '_' M S K '_' I A M ;
BEGINNING : B E G I N N I N G ;
CA_CERT_FILE : C A '_' C E R T '_' F I L E ;
CIPHER_SUITES : C I P H E R '_' S U I T E S ;
CLIENT_CERT_FILE : C L I E N T '_' C E R T '_' F I L E ;
CLIENT_KEY_FILE : C L I E N T '_' K E Y '_' F I L E ;
COMPUTE_POOL : C O M P U T E '_' P O O L ;
COMPUTE_POOLS : C O M P U T E '_' P O O L S ;
CREDENTIAL : C R E D E N T I A L ;
CONFLUENT_CLOUD : C O N F L U E N T '_' C L O U D ;
CONFLUENT_KAFKA : C O N F L U E N T '_' K A F K A ;
CONFLUENT : C O N F L U E N T ;
CONNECTOR : C O N N E C T O R ;
CONNECTORS : C O N N E C T O R S ;
CONTACT : C O N T A C T ;
CREATE_COMPUTE_POOL : C R E A T E '_' C O M P U T E '_' P O O L ;
CREATE_CONNECTOR : C R E A T E '_' C O N N E C T O R ;
CREATE_DATABASE : C R E A T E '_' D A T A B A S E ;
CREATE_DESCRIPTOR_SOURCE : C R E A T E '_' D E S C R I P T O R '_' S O U R C E ;
CREATE_FUNCTION_SOURCE : C R E A T E '_' F U N C T I O N '_' S O U R C E ;
CREATE_FUNCTION : C R E A T E '_' F U N C T I O N ;
CREATE_QUERY : C R E A T E '_' Q U E R Y ;
CREATE_ROLE : C R E A T E '_' R O L E ;
CREATE_SCHEMA_REGISTRY : C R E A T E '_' S C H E M A '_' R E G I S T R Y ;
CREATE_STORE : C R E A T E '_' S T O R E ;
DATABASE : D A T A B A S E ;
DATABASES : D A T A B A S E S ;
DEFAULT : D E F A U L T ;
DELETE : D E L E T E ;
DESCRIBE : D E S C R I B E ;
DESCRIPTION : D E S C R I P T I O N ;
DESCRIPTOR_SOURCE : D E S C R I P T O R '_' S O U R C E ;
DESCRIPTOR_SOURCES : D E S C R I P T O R '_' S O U R C E S ;
DESCRIPTOR : D E S C R I P T O R ;
DESCRIPTORS : D E S C R I P T O R S ;
DISABLE_TLS : D I S A B L E '_' T L S ;
DROP : D R O P ;
ENTITY : E N T I T Y ;
EVENTS : E V E N T S ;
FILE : F I L E ;
FUNCTION_SOURCE : F U N C T I O N '_' S O U R C E ;
FUNCTION_SOURCES : F U N C T I O N '_' S O U R C E S ;
GENERATE : G E N E R A T E ;
GENERIC_STRING : G E N E R I C '_' S T R I N G ;
INHERIT : I N H E R I T ;
INTEGRATION : I N T E G R A T I O N ;
INTEGRATIONS : I N T E G R A T I O N S ;
INVITATION : I N V I T A T I O N ;
INVITATIONS : I N V I T A T I O N S ;
INVITE : I N V I T E ;
KAFKA_IAM_ROLE : K A F K A '_' I A M '_' R O L E ;
KAFKA : K A F K A ;
KEY_DESCRIPTOR : K E Y '_' D E S C R I P T O R ;
KINESIS_IAM_ROLE : K I N E S I S '_' I A M '_' R O L E ;
KINESIS : K I N E S I S ;
LARGE : L A R G E ;
LINK : L I N K ;
MANAGE_GRANTS : M A N A G E '_' G R A N T S ;
MANAGE_MEMBERS : M A N A G E '_' M E M B E R S ;
MEDIUM : M E D I U M ;
METRICS : M E T R I C S ;
NOINHERIT : N O I N H E R I T ;
NOTIFICATION : N O T I F I C A T I O N ;
OKTA : O K T A ;
ORGANIZATION : O R G A N I Z A T I O N ;
ORGANIZATIONS : O R G A N I Z A T I O N S ;
OWNERSHIP : O W N E R S H I P ;
PASSWORD : P A S S W O R D ;
PLAIN : P L A I N ;
CONFLUENT_SCHEMA_REGISTRY : C O N F L U E N T '_' S C H E M A '_' R E G I S T R Y ;
MSK_CUSTOM_NLB : M S K '_' C U S T O M '_' N L B ;
MSK_PRIVATE_LINK : M S K '_' P R I V A T E '_' L I N K ;
MSK_AUTH_SASL_IAM : M S K '_' A U T H '_' S A S L '_' I A M ;
MSK_AUTH_SASL_SCRAM : M S K '_' A U T H '_' S A S L '_' S C R A M ;
POSTGRES : P O S T G R E S ;
PORT : P O R T ;
POSTGRESQL : P O S T G R E S Q L ;
CLICKHOUSE : C L I C K H O U S E ;
ICEBERG_GLUE : I C E B E R G '_' G L U E ;
ICEBERG_REST : I C E B E R G '_' R E S T ;
S3 : S '3' ;
PRIVATE : P R I V A T E ;
REGION : R E G I O N ;
RENEW : R E N E W ;
RESTART : R E S T A R T ;
ROLE : R O L E ;
ROLES : R O L E S ;
SALES : S A L E S ;
SANDBOX : S A N D B O X ;
SASL_HASH_FUNCTION : S A S L '_' H A S H '_' F U N C T I O N ;
SCHEMA_REGISTRIES : S C H E M A '_' R E G I S T R I E S ;
SCHEMA_REGISTRY : S C H E M A '_' R E G I S T R Y ;
SCHEMA : S C H E M A ;
SCIM : S C I M ;
SECRET : S E C R E T ;
SECRETS : S E C R E T S ;
SECURITY : S E C U R I T Y ;
SHA256 : S H A '256' ;
SHA512 : S H A '512' ;
SHA1 : S H A '1' ;
SMALL : S M A L L ;
SNOWFLAKE : S N O W F L A K E ;
DATABRICKS : D A T A B R I C K S ;
STATE : S T A T E ;
STORES : S T O R E S ;
STREAMS : S T R E A M S ;
MONGODB : M O N G O D B ;
ORACLE : O R A C L E ;
TEMPLATE : T E M P L A T E ;
TERMINATE : T E R M I N A T E ;
TLS_PROTOCOLS : T L S '_' P R O T O C O L S ;
TOKEN : T O K E N ;
URIS : U R I S ;
USAGE : U S A G E ;
USER : U S E R ;
USERDATA : U S E R D A T A ;
USERNAME : U S E R N A M E ;
USERS : U S E R S ;
VALUE_DESCRIPTOR : V A L U E '_' D E S C R I P T O R ;
VALUES : V A L U E S ;
VERIFY_SERVER_HOSTNAME : V E R I F Y '_' S E R V E R '_' H O S T N A M E ;
AWS : A W S ;
PROP_ALL : '\'all\'' ;
CAN : C A N ;
CHANGELOGS : C H A N G E L O G S ;
COPY : C O P Y ;
ENTITIES : E N T I T I E S ;
EXIT : E X I T ;
FAILED : F A I L E D ;
HISTORY : H I S T O R Y ;
I : [iI] ;
INTERACTIVE : I N T E R A C T I V E ;
LIST : L I S T ;
LOGOUT : L O G O U T ;
MY : M Y ;
PENDING : P E N D I N G ;
PGUSER : P G U S E R ;
PGUSERS : P G U S E R S ;
PRINT : P R I N T ;
QUERIES : Q U E R I E S ;
QUIT : Q U I T ;
RELATIONS : R E L A T I O N S ;
SCHEMAS : S C H E M A S ;
SET : S E T ;
SHOW : S H O W ;
VALUE : V A L U E ;
VERSION : V E R S I O N ;
VIEWS : V I E W S ;
LINKS : L I N K S ;
TAG : T A G ;
ADD : A D D ;
ADVANCE : A D V A N C E ;
ALL : A L L ;
ANALYZE : A N A L Y Z E ;
AND : A N D ;
ANY : A N Y ;
APPROXIMATE : A P P R O X I M A T E ;
ARRAY : A R R A Y ;
AS : A S ;
ASC : A S C ;
AT : A T ;
BEGIN : B E G I N ;
BERNOULLI : B E R N O U L L I ;
BETWEEN : B E T W E E N ;
BIGINT : B I G I N T ;
BOOLEAN : B O O L E A N ;
BY : B Y ;
BYTES : B Y T E S ;
CALL : C A L L ;
CASE : C A S E ;
CAST : C A S T ;
CATALOGS : C A T A L O G S ;
CHANGELOG : C H A N G E L O G ;
CHAR : C H A R ;
COALESCE : C O A L E S C E ;
COLUMN : C O L U M N ;
COLUMNS : C O L U M N S ;
COMMIT : C O M M I T ;
COMMITTED : C O M M I T T E D ;
CONFIDENCE : C O N F I D E N C E ;
CONSTRAINT : C O N S T R A I N T ;
CREATE : C R E A T E ;
CROSS : C R O S S ;
CSTREAM : C S T R E A M ;
CUBE : C U B E ;
CUMULATE : C U M U L A T E ;
CURRENT_DATE : C U R R E N T '_' D A T E ;
CURRENT_TIME : C U R R E N T '_' T I M E ;
CURRENT_TIMESTAMP : C U R R E N T '_' T I M E S T A M P ;
CURRENT : C U R R E N T ;
DATA : D A T A ;
DATE : D A T E ;
DAY : D A Y ;
DAYS : D A Y S ;
DECIMAL : D E C I M A L ;
DEFINE : D E F I N E ;
DESC : D E S C ;
DISTINCT : D I S T I N C T ;
DISTRIBUTED : D I S T R I B U T E D ;
DOUBLE : D O U B L E ;
ELSE : E L S E ;
END : E N D ;
ESCAPE : E S C A P E ;
EXCEPT : E X C E P T ;
EXISTS : E X I S T S ;
EXPLAIN : E X P L A I N ;
EXPORT : E X P O R T ;
EXTENDED : E X T E N D E D ;
EXTRACT : E X T R A C T ;
FALSE : F A L S E ;
FIRST : F I R S T ;
FINAL : F I N A L ;
FLOAT : F L O A T ;
FOLLOWING : F O L L O W I N G ;
FOR : F O R ;
FORMAT : F O R M A T ;
FROM : F R O M ;
FULL : F U L L ;
FUNCTION : F U N C T I O N ;
FUNCTIONS : F U N C T I O N S ;
GAP : G A P ;
GRANT : G R A N T ;
GRAPHVIZ : G R A P H V I Z ;
GROUP : G R O U P ;
GROUPING : G R O U P I N G ;
HAVING : H A V I N G ;
HOP : H O P ;
HOPPING : H O P P I N G ;
HOUR : H O U R ;
HOURS : H O U R S ;
IF : I F ;
IN : I N ;
INDEX : I N D E X ;
INDEXES : I N D E X E S ;
INNER : I N N E R ;
INSERT : I N S E R T ;
INT : I N T ;
INTEGER : I N T E G E R ;
INTERSECT : I N T E R S E C T ;
INTERVAL : I N T E R V A L ;
INTO : I N T O ;
IS : I S ;
ISOLATION : I S O L A T I O N ;
JAVA : J A V A ;
JOIN : J O I N ;
KEY : K E Y ;
LANGUAGE : L A N G U A G E ;
LAST : L A S T ;
LATERAL : L A T E R A L ;
LEFT : L E F T ;
LEVEL : L E V E L ;
LIKE : L I K E ;
LIMIT : L I M I T ;
LOAD : L O A D ;
LOCAL : L O C A L ;
LOCALTIME : L O C A L T I M E ;
LOCALTIMESTAMP : L O C A L T I M E S T A M P ;
LOGICAL : L O G I C A L ;
MAP : M A P ;
MATCH_RECOGNIZE : M A T C H '_' R E C O G N I Z E ;
MATERIALIZED : M A T E R I A L I Z E D ;
MEASURES : M E A S U R E S ;
METADATA : M E T A D A T A ;
MILLISECOND : M I L L I S E C O N D ;
MILLISECONDS : M I L L I S E C O N D S ;
MINUTE : M I N U T E ;
MINUTES : M I N U T E S ;
MONTH : M O N T H ;
MONTHS : M O N T H S ;
NFC : N F C ;
NFD : N F D ;
NFKC : N F K C ;
NFKD : N F K D ;
NO : N O ;
NONE : N O N E ;
NORMALIZE : N O R M A L I Z E ;
NOT : N O T ;
NULL : N U L L ;
NULLIF : N U L L I F ;
NULLS : N U L L S ;
OFFSET : O F F S E T ;
ON : O N ;
ONLY : O N L Y ;
OPTION : O P T I O N ;
OR : O R ;
ORDER : O R D E R ;
ORDINALITY : O R D I N A L I T Y ;
OUTER : O U T E R ;
OVER : O V E R ;
PARTITION : P A R T I T I O N ;
PARTITIONS : P A R T I T I O N S ;
PATTERN : P A T T E R N ;
PERMUTE : P E R M U T E ;
POISSONIZED : P O I S S O N I Z E D ;
POSITION : P O S I T I O N ;
PRECEDING : P R E C E D I N G ;
PRIMARY : P R I M A R Y ;
PRIVILEGES : P R I V I L E G E S ;
PROPERTIES : P R O P E R T I E S ;
PUBLIC : P U B L I C ;
PYTHON : P Y T H O N ;
QUERY : Q U E R Y ;
RANGE : R A N G E ;
READ : R E A D ;
RECURSIVE : R E C U R S I V E ;
REGISTER : R E G I S T E R ;
REGISTERED : R E G I S T E R E D ;
REJECT : R E J E C T ;
RELATION : R E L A T I O N ;
RENAME : R E N A M E ;
REPEATABLE : R E P E A T A B L E ;
REPLACE : R E P L A C E ;
REPLICAS : R E P L I C A S ;
RESCALED : R E S C A L E D ;
RESET : R E S E T ;
RETURNS : R E T U R N S ;
REVOKE : R E V O K E ;
RIGHT : R I G H T ;
ROLLBACK : R O L L B A C K ;
ROLLUP : R O L L U P ;
ROW : R O W ;
ROWS : R O W S ;
RUN : R U N ;
SAMPLE : S A M P L E ;
SCRIPT : S C R I P T ;
SECOND : S E C O N D ;
SECONDS : S E C O N D S ;
SELECT : S E L E C T ;
SERIALIZABLE : S E R I A L I Z A B L E ;
SESSION : S E S S I O N ;
SETS : S E T S ;
SIZE : S I Z E ;
SMALLINT : S M A L L I N T ;
SOME : S O M E ;
START : S T A R T ;
STEP : S T E P ;
STOP : S T O P ;
STORE : S T O R E ;
STRATIFY : S T R A T I F Y ;
STREAM : S T R E A M ;
STRING : S T R I N G ;
STRUCT : S T R U C T ;
SUBSET : S U B S E T ;
SUBSTRING : S U B S T R I N G ;
SYSTEM : S Y S T E M ;
TABLE : T A B L E ;
TABLES : T A B L E S ;
TABLESAMPLE : T A B L E S A M P L E ;
TEXT : T E X T ;
THEN : T H E N ;
TIME : T I M E ;
TIMESTAMP_LTZ : T I M E S T A M P '_' L T Z ;
TIMESTAMP : T I M E S T A M P ;
TINYINT : T I N Y I N T ;
TO : T O ;
TRANSACTION : T R A N S A C T I O N ;
TRUE : T R U E ;
TRY_CAST : T R Y '_' C A S T ;
TRY : T R Y ;
TUMBLE : T U M B L E ;
TUMBLING : T U M B L I N G ;
TYPE : T Y P E ;
UNBOUNDED : U N B O U N D E D ;
UNCOMMITTED : U N C O M M I T T E D ;
UNION : U N I O N ;
UNNEST : U N N E S T ;
UNSET : U N S E T ;
UPDATE : U P D A T E ;
USE : U S E ;
USING : U S I N G ;
VARBINARY : V A R B I N A R Y ;
VARCHAR : V A R C H A R ;
VIEW : V I E W ;
VIRTUAL : V I R T U A L ;
WHEN : W H E N ;
WHERE : W H E R E ;
WINDOW : W I N D O W ;
WITH : W I T H ;
WITHIN : W I T H I N ;
WORK : W O R K ;
WRITE : W R I T E ;
YEAR : Y E A R ;
YEARS : Y E A R S ;
ZONE : Z O N E ;
DDL : D D L ;


EQ : '=' ;
NEQ : '<>' | '!=' ;
LT : '<' ;
LTE : '<=' ;
GT : '>' ;
GTE : '>=' ;
PLUS : '+' ;
MINUS : '-' ;
ASTERISK : '*' ;
SLASH : '/' ;
PERCENT : '%' ;
CONCAT : '||' ;
QUESTION_MARK : '?' ;
ASSIGN : ':=' ;
STRUCT_FIELD_REF : '->' ;

STRING_VALUE : '\'' ( ~'\'' | '\'\'' )* '\'' ;
UUIDV4 : HEX8 '-' HEX4 '-' HEX4 '-' HEX4 '-' HEX12 ;
BINARY_LITERAL : 'X\'' ( ~'\'' )* '\'' ;
INTEGER_VALUE : DIGIT+ ;
DECIMAL_VALUE
    : DIGIT+ '.' DIGIT*
    | '.' DIGIT+
    | DIGIT+ ( '.' DIGIT* )? EXPONENT
    | '.' DIGIT+ EXPONENT
    ;
IDENTIFIER : ( LETTER | '_' ) ( LETTER | DIGIT | '@' | '_' )* ;
DIGIT_IDENTIFIER : DIGIT ( LETTER | DIGIT | '@' | '_' )+ ;
QUOTED_IDENTIFIER : '"' ( ~'"' | '""' )+ '"' ;
BACKQUOTED_IDENTIFIER : '`' ( ~'`' | '``' )+ '`' ;

fragment EXPONENT : 'E' [+-]? DIGIT+ ;
fragment DIGIT : [0-9] ;
fragment LETTER : [A-Za-z] ;
fragment HEX12 : HEX8 HEX4 ;
fragment HEX8 : HEX4 HEX4 ;
fragment HEX4 : HEX HEX HEX HEX ;
fragment HEX : [0-9A-Fa-f] ;
fragment A : [aA] ;
fragment B : [bB] ;
fragment C : [cC] ;
fragment D : [dD] ;
fragment E : [eE] ;
fragment F : [fF] ;
fragment G : [gG] ;
fragment H : [hH] ;
fragment J : [jJ] ;
fragment K : [kK] ;
fragment L : [lL] ;
fragment M : [mM] ;
fragment N : [nN] ;
fragment O : [oO] ;
fragment P : [pP] ;
fragment Q : [qQ] ;
fragment R : [rR] ;
fragment S : [sS] ;
fragment T : [tT] ;
fragment U : [uU] ;
fragment V : [vV] ;
fragment W : [wW] ;
fragment X : [xX] ;
fragment Y : [yY] ;
fragment Z : [zZ] ;

// Comments and white space stay in the token stream on the hidden channel so
// that completion sees the exact text before the caret.
SIMPLE_COMMENT : '--' ~[\r\n]* '\r'? '\n'? -> channel(HIDDEN) ;
BRACKETED_COMMENT : '/*' .*? '*/' -> channel(HIDDEN) ;
WS : [ \r\n\t]+ -> channel(HIDDEN) ;

// Anything else is a token of its own, so the lexer never fails.
UNRECOGNIZED : . ;
