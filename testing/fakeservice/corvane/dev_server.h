// The stand-in as a development server: it checks the tokens of the local
// development login and answers the statements that cvql sends at start
// (LIST ORGANIZATIONS;, USE ORGANIZATION "name"; and the shell's query of
// the organisation's messages).
#ifndef CVQL_TESTING_FAKESERVICE_CORVANE_DEV_SERVER_H_
#define CVQL_TESTING_FAKESERVICE_CORVANE_DEV_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "testing/fakeservice/corvane/corvane.h"

namespace cvql::fakeservice::corvane {

struct Organization {
  std::string id;  // a UUID
  std::string name;
};

// Two organisations; the first is the user's default.
std::vector<Organization> DemoOrganizations();

// Accepts only tokens signed with `key` by the local development login.
void InstallDevelopmentLogin(State& state, std::string key);

// LIST ORGANIZATIONS; gives the organisations (columns id, name,
// is_default) and the default one as session context; USE ORGANIZATION
// with a known name (a quoted identifier) selects it, an unknown one is an
// SQL error "organization %s not found" (state 42704).
void InstallStartupStatements(State& state, std::vector<Organization> orgs);

// What InstallStartupStatements answers any statement without a script
// with: USE ORGANIZATION, else the statement echoed back.
StatementHandler StartupFallback(std::vector<Organization> orgs);

// A failed statement as the service answers it: 200 with an SQL state.
Answer SqlError(const std::string& sql_state, const std::string& message);

// "USE ORGANIZATION \"a\"\"b\";" -> a"b; empty when the text is no such statement.
std::optional<std::string> UseOrganizationName(const std::string& statement);

}  // namespace cvql::fakeservice::corvane

#endif  // CVQL_TESTING_FAKESERVICE_CORVANE_DEV_SERVER_H_
