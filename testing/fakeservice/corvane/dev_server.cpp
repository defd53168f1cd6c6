#include "testing/fakeservice/corvane/dev_server.h"

#include "api-server/server/adapters/authn/fake/fake.h"

namespace cvql::fakeservice::corvane {
namespace {

// Keeps the request's own session context but replaces its organisation with `org`'s id, so the
// client sees the organisation it listed or selected.
ResultSetContext ContextFor(const Submission& s, const Organization& org) {
  ResultSetContext c = ContextOf(s.request);
  c.OrganizationID = org.id;
  return c;
}

}  // namespace

Answer SqlError(const std::string& sql_state, const std::string& message) {
  ResultSet rs;
  rs.SqlState = sql_state;
  rs.Message = message;
  // Every SQL error carries this same fixed statement ID.
  rs.StatementID = "00000000-0000-7000-8000-000000000001";
  return Answer::Rows(rs);
}

std::vector<Organization> DemoOrganizations() {
  return {{"0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f", "demo"},
          {"0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e10", "team \"blue\""}};
}

void InstallDevelopmentLogin(State& state, std::string key) {
  // A token passes only when the fake verifier returns a value for it under `key`.
  state.SetTokenCheck([key = std::move(key)](const std::string& token) {
    return authn::fake::VerifyUserToken(token, key).has_value();
  });
}

std::optional<std::string> UseOrganizationName(const std::string& statement) {
  constexpr std::string_view kPrefix = "USE ORGANIZATION \"";
  // Matching is exact: lowercase keywords, extra spaces or a missing closing `";` all give
  // nullopt.
  if (!statement.starts_with(kPrefix) || !statement.ends_with("\";")) return std::nullopt;
  std::string_view quoted(statement);
  // Drops the prefix and the trailing `";` (two characters), so `USE ORGANIZATION "a""b";` leaves
  // `a""b`.
  quoted = quoted.substr(kPrefix.size(), quoted.size() - kPrefix.size() - 2);
  std::string name;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '"') {
      // Inside the quotes a quote must be doubled: in `a""b` the pair at index 1 becomes one `"`,
      // giving a"b, while a lone quote such as `a"b` gives nullopt.
      if (i + 1 >= quoted.size() || quoted[i + 1] != '"') return std::nullopt;
      ++i;
    }
    name += quoted[i];
  }
  return name;
}

void InstallStartupStatements(State& state, std::vector<Organization> orgs) {
  auto shared = std::make_shared<std::vector<Organization>>(std::move(orgs));
  state.SetStatementHandler("LIST ORGANIZATIONS;", [shared](const Submission& s) {
    std::vector<Row> rows;
    for (size_t i = 0; i < shared->size(); ++i) {
      const auto& o = (*shared)[i];
      // Only the first organisation is marked as the default.
      rows.push_back({o.id, o.name, i == 0 ? "true" : "false"});
    }
    ResultSet rs = MakeResultSet({{"id", "VARCHAR"}, {"name", "VARCHAR"}, {"is_default", "BOOLEAN"}}, rows,
                                 ContextFor(s, shared->front()));
    return Answer::Rows(rs);
  });
  // The shell reads the organisation's messages before its first prompt.
  state.SetStatement("select messages from corvane.sys.\"organizations\";",
                     {Answer::Rows(MakeResultSet({{"messages", "VARCHAR"}},
                                                 {{R"(["Connected to the Corvane stand-in service."])"}}))});
  // USE ORGANIZATION texts are open-ended: route them through the fallback.
  state.SetFallback(StartupFallback(*shared));
}

StatementHandler StartupFallback(std::vector<Organization> orgs) {
  return [orgs = std::move(orgs)](const Submission& s) {
    if (auto name = UseOrganizationName(s.request.Statement)) {
      for (const auto& o : orgs) {
        if (o.name == *name) {
          ResultSet rs = MakeResultSet({{"message", "VARCHAR"}}, {{"organization " + o.name + " in use"}},
                                       ContextFor(s, o));
          return Answer::Rows(rs);
        }
      }
      // The unquoted name goes into the message, and no organisation is switched.
      return SqlError("42704", "organization " + *name + " not found");
    }
    // Anything else is echoed back in its request's unchanged context.
    return Answer::Rows(
        MakeResultSet({{"statement", "VARCHAR"}}, {{s.request.Statement}}, ContextOf(s.request)));
  };
}

}  // namespace cvql::fakeservice::corvane
