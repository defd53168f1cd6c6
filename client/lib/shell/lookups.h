// Catalogue lookups: each sends one statement over the shell's connection
// and returns the names that continue the filter token, in row order.
// Failures give fewer names, never a message (one exception: row-scan
// errors of the security-integration lookup are printed).
#ifndef CVQL_CLIENT_LIB_SHELL_LOOKUPS_H_
#define CVQL_CLIENT_LIB_SHELL_LOOKUPS_H_

#include <iostream>
#include <map>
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

// The catalogue as one Tab press sees it: each statement goes to the service
// once and its answer (or failure) serves every later lookup of the press,
// whatever the filter. Make one per press: nothing is kept across presses.
class Catalogue {
 public:
  struct Answer {
    bool ok = false;
    std::vector<std::string> columns;
    std::vector<std::vector<sql::Value>> rows;
    bool scan_errors_shown = false;  // scan errors are printed once a press
  };

  explicit Catalogue(sql::Conn& conn) : conn_(conn) {}
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  Answer& Query(const Context& ctx, std::string_view statement);
  sql::Conn& conn() { return conn_; }

 private:
  sql::Conn& conn_;
  std::map<std::string, Answer, std::less<>> answers_;
};

// Adds `name` when it continues the filter token (an empty or "." filter
// lets every name through).
void appendWithFilter(Names& list, const antlr4::Token& filter, std::string_view name);

// The signature's name and argument list with the blank between them gone.
Result<std::string> functionSignatureId(std::string_view signature);

Names lookupOrganizations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupDatabases(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupSchemas(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                    std::string_view database);
Names lookupSecurityIntegrations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                                 std::ostream& out = std::cout);
Names lookupStores(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupEntities(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                     std::string_view store);
// `path` is used as typed: its parts are already identifiers of the language.
Names lookupEntitiesIn(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                       std::string_view store, std::string_view path);
Names lookupApiTokens(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupMetricsIntegrations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupSchemaRegistries(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupQueries(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupRelation(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                     std::string_view database, std::string_view schema);
Names lookupDescriptorSources(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupFunctions(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupComputePoolname(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupFunctionSources(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupDescriptors(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue,
                        std::string_view source);
Names lookupRegions(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupRoles(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupUserEmails(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupMyInvitations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupPendingInvitations(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);
Names lookupSecrets(const Context& ctx, const antlr4::Token& filter, Catalogue& catalogue);

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_LOOKUPS_H_
