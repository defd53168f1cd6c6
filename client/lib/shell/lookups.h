// Catalogue lookups: each sends one statement over the shell's connection
// and returns the names that continue the filter token, in row order.
// Failures give fewer names, never a message (one exception: row-scan
// errors of the security-integration lookup are printed).
#ifndef CVQL_CLIENT_LIB_SHELL_LOOKUPS_H_
#define CVQL_CLIENT_LIB_SHELL_LOOKUPS_H_

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"

namespace antlr4 {
class Token;
}

namespace cvql::shell {

using Names = std::vector<std::string>;

// Adds `name` when it continues the filter token (an empty or "." filter
// lets every name through).
void appendWithFilter(Names& list, const antlr4::Token& filter, std::string_view name);

// The signature's name and argument list with the blank between them gone.
Result<std::string> functionSignatureId(std::string_view signature);

Names lookupOrganizations(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupDatabases(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupSchemas(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn,
                    std::string_view database);
Names lookupSecurityIntegrations(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn,
                                 std::ostream& out = std::cout);
Names lookupStores(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupEntities(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn,
                     std::string_view store);
// `path` is used as typed: its parts are already identifiers of the language.
Names lookupEntitiesIn(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn,
                       std::string_view store, std::string_view path);
Names lookupApiTokens(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupMetricsIntegrations(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupSchemaRegistries(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupQueries(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupRelation(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn,
                     std::string_view database, std::string_view schema);
Names lookupDescriptorSources(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupFunctions(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupComputePoolname(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupFunctionSources(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupDescriptors(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn,
                        std::string_view source);
Names lookupRegions(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupRoles(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupUserEmails(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupMyInvitations(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupPendingInvitations(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);
Names lookupSecrets(const Context& ctx, const antlr4::Token& filter, sql::Conn& conn);

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_LOOKUPS_H_
