/*
 * Checks each catalogue lookup against a scripted service: which statement it sends, which columns
 * it reads, how it filters and quotes names, and that failures give no names. Every lookup runs on
 * a new Catalogue from Press(), so no answer cached by one case can serve another. Script()
 * answers one exact statement text, and Statements() lists every statement sent so far, in order.
 */
#include "client/lib/shell/lookups.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <antlr4-runtime.h>
#include <gtest/gtest.h>

#include "client/lib/parser/RivuDarivLexer.h"
#include "client/lib/shell/test_service.h"

namespace cvql::shell {
namespace {

using L = parser::RivuDarivLexer;
using testing::CatalogueTest;
namespace corvane = ::cvql::fakeservice::corvane;
using Lookup = std::function<Names(const Context&, const antlr4::Token&, Catalogue&)>;

// Hands out one Catalogue per call and keeps each one alive in presses_. Lookups take the
// catalogue by reference, and unique_ptr keeps each catalogue at a fixed address while the vector
// grows.
class Lookups : public CatalogueTest {
 protected:
  // The catalogue of a new Tab press.
  Catalogue& Press() { return *presses_.emplace_back(std::make_unique<Catalogue>(conn_)); }

 private:
  std::vector<std::unique_ptr<Catalogue>> presses_;
};

TEST_F(Lookups, EachLookupSendsItsStatementAndReadsItsColumns) {
  // columns is the number of text columns c0.. in the answer; rows fill them, and a std::nullopt
  // cell is a NULL.
  struct Case {
    std::string name;
    Lookup lookup;
    std::string statement;
    size_t columns;
    std::vector<apiv2::Row> rows;
    std::string filter;  // typed identifier; empty: end of input
    Names want;
  };
  const auto none = std::nullopt;
  // The filter "sal" keeps "Sales" and "sales" but not "psal", and a NULL name adds nothing.
  // Organizations give the second column before the first. Queries give name:version and then the
  // id, the name alone when the version is NULL, and nothing when the id is NULL. A signature with
  // no argument list ("broken") is dropped, while "f (int)" loses its blank. E-mails come from the
  // fourth column in single quotes. The last case scripts two columns for a one-column statement
  // and gets no names.
  const std::vector<Case> cases = {
      {"databases",
       lookupDatabases,
       "select name FROM corvane.sys.\"databases\";",
       1,
       {{"Sales"}, {"psal"}, {"sales"}, {none}},
       "sal",
       {"Sales", "sales"}},
      {"organizations",
       lookupOrganizations,
       "LIST ORGANIZATIONS;",
       7,
       {{"id-1", "acme", "a", "b", "c", "d", "e"}},
       "",
       {"acme", "id-1"}},
      {"stores",
       lookupStores,
       "SELECT name FROM corvane.sys.\"stores\";",
       1,
       {{"kafka"}, {"pg"}},
       "",
       {"kafka", "pg"}},
      {"api tokens", lookupApiTokens, "LIST API_TOKENS;", 5, {{"t1", "x", "x", "x", "x"}}, "", {"t1"}},
      {"metrics",
       lookupMetricsIntegrations,
       "LIST METRICS INTEGRATIONS;",
       4,
       {{"m1", "x", "x", "x"}},
       "m",
       {"m1"}},
      {"registries",
       lookupSchemaRegistries,
       "SELECT name FROM corvane.sys.\"schema_registries\";",
       1,
       {{"r"}},
       "",
       {"r"}},
      {"queries",
       lookupQueries,
       "SELECT id, name, \"version\" FROM corvane.sys.\"queries\" where intended_state = 'running';",
       3,
       {{"id1", "q", "2"}, {"id2", none, none}, {none, "lost", "1"}, {"id3", "n", none}},
       "",
       {"q:2", "id1", "id2", "n", "id3"}},
      {"descriptor sources",
       lookupDescriptorSources,
       "SELECT name FROM corvane.sys.\"descriptor_sources\";",
       1,
       {{"ds"}},
       "",
       {"ds"}},
      {"functions",
       lookupFunctions,
       "SELECT signature FROM corvane.sys.\"functions\";",
       1,
       {{"f (int)"}, {"broken"}, {"g(text, int)"}},
       "",
       {"f(int)", "g(text, int)"}},
      {"compute pools",
       lookupComputePoolname,
       "SELECT name FROM corvane.sys.\"compute_pools\";",
       1,
       {{"cp"}},
       "",
       {"cp"}},
      {"function sources",
       lookupFunctionSources,
       "SELECT name FROM corvane.sys.\"function_sources\";",
       1,
       {{"fs"}},
       "",
       {"fs"}},
      {"regions", lookupRegions, "LIST REGIONS;", 3, {{"aws-us", "x", "x"}}, "", {"aws-us"}},
      {"roles",
       lookupRoles,
       "SELECT name FROM corvane.sys.\"roles\";",
       1,
       {{"admin"}, {"dev"}},
       "ad",
       {"admin"}},
      {"emails",
       lookupUserEmails,
       "LIST USERS;",
       6,
       {{"a", "b", "c", "me@x.io", "e", "f"}},
       "",
       {"'me@x.io'"}},
      {"my invitations", lookupMyInvitations, "LIST MY INVITATIONS;", 4, {{"i1", "x", "x", "x"}}, "", {"i1"}},
      {"pending invitations",
       lookupPendingInvitations,
       "LIST PENDING INVITATIONS;",
       9,
       {{"p1", "x", "x", "x", "x", "x", "x", "x", "x"}},
       "",
       {"p1"}},
      {"secrets", lookupSecrets, "SELECT name FROM corvane.sys.\"secrets\";", 1, {{"s"}}, "", {"s"}},
      // A result of another shape fails every row.
      {"wrong columns", lookupStores, "SELECT name FROM corvane.sys.\"stores\";", 2, {{"a", "b"}}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.statement, c.columns, c.rows);
    // An empty filter stands for end of input, which passes every name, as the cases without a
    // filter show.
    antlr4::CommonToken filter = c.filter.empty() ? antlr4::CommonToken(antlr4::Token::EOF, "<EOF>")
                                                  : antlr4::CommonToken(L::IDENTIFIER, c.filter);
    EXPECT_EQ(c.lookup(Context::Background(), filter, Press()), c.want);
    // Only the last submission is checked, because earlier cases' statements stay in the log. A
    // wrong statement would meet the fallback failure instead of the scripted rows.
    EXPECT_EQ(Statements().back(), c.statement);
  }
}

// String arguments become single-quoted literals, and store and source names become double-quoted
// identifiers, with any quote inside doubled. The entity path is spliced in as typed.
TEST_F(Lookups, NamesGivenToLookupsAreQuoted) {
  antlr4::CommonToken any(antlr4::Token::EOF, "<EOF>");
  const auto ctx = Context::Background();
  struct Case {
    std::function<Names()> run;
    std::string statement;
    size_t columns;
  };
  const std::vector<Case> cases = {
      {[&] { return lookupSchemas(ctx, any, Press(), "my'db"); },
       "SELECT name FROM corvane.sys.\"schemas\" WHERE database_name = 'my''db';", 1},
      {[&] { return lookupRelation(ctx, any, Press(), "d'b", "s'c"); },
       "SELECT name FROM corvane.sys.\"relations\" WHERE database_name = 'd''b' AND schema_name = 's''c';",
       1},
      {[&] { return lookupDescriptors(ctx, any, Press(), "my \"src"); },
       "LIST DESCRIPTORS IN DESCRIPTOR_SOURCE \"my \"\"src\";", 7},
      {[&] { return lookupEntities(ctx, any, Press(), "my \"st"); }, "LIST ENTITIES IN STORE \"my \"\"st\";",
       2},
      {[&] { return lookupEntitiesIn(ctx, any, Press(), "kafka", "a.\"B\""); },
       "LIST ENTITIES IN a.\"B\" IN STORE \"kafka\";", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each answer is one row with "n" in every column, so the test holds whichever column a lookup
    // reads.
    Script(c.statement, c.columns, {apiv2::Row(c.columns, std::string("n"))});
    EXPECT_EQ(c.run(), Names{"n"});
  }
}

// A service error and a cancelled context both end as an empty list, with nothing printed.
TEST_F(Lookups, FailuresGiveNoNames) {
  antlr4::CommonToken any(antlr4::Token::EOF, "<EOF>");
  state_->SetStatement("SELECT name FROM corvane.sys.\"stores\";", {corvane::Answer::Failure(500, "boom")});
  EXPECT_TRUE(lookupStores(Context::Background(), any, Press()).empty());

  // The statement is scripted so it would succeed; only the cancelled context keeps the names
  // away.
  Script("select name FROM corvane.sys.\"databases\";", 1, {{"d"}});
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(lookupDatabases(ctx, any, Press()).empty());
}

// The second row's NULL name is reported on out, and the first row's name is still returned.
TEST_F(Lookups, SecurityIntegrationScanErrorsArePrinted) {
  antlr4::CommonToken any(antlr4::Token::EOF, "<EOF>");
  Script("LIST SECURITY INTEGRATIONS;", 5,
         {{"okta", "x", "x", "x", "x"}, {std::nullopt, "x", "x", "x", "x"}});
  std::ostringstream out;
  EXPECT_EQ(lookupSecurityIntegrations(Context::Background(), any, Press(), out), Names{"okta"});
  EXPECT_EQ(out.str(),
            "sql: Scan error on column index 0, name \"c0\": converting NULL to string is unsupported\n");

  // A column name of the service's is shown with its controls escaped.
  state_->SetStatement(
      "LIST SECURITY INTEGRATIONS;",
      {corvane::Answer::Rows(corvane::MakeResultSet({{"\x1b]0;t\x07\xE2\x80\xAEn", "VARCHAR"},
                                                     {"c1", "VARCHAR"},
                                                     {"c2", "VARCHAR"},
                                                     {"c3", "VARCHAR"},
                                                     {"c4", "VARCHAR"}},
                                                    {{std::nullopt, "x", "x", "x", "x"}},
                                                    driver::testing::StandInContext(session_)))});
  std::ostringstream escaped;
  // The only row has a NULL name, so no names come back, yet the error is still printed once, with
  // the column name escaped as the expected text shows.
  EXPECT_EQ(lookupSecurityIntegrations(Context::Background(), any, Press(), escaped), Names{});
  EXPECT_EQ(
      escaped.str(),
      "sql: Scan error on column index 0, name \"\\x1b]0;t\\x07\\u202en\": converting NULL to string is "
      "unsupported\n");
}

}  // namespace
}  // namespace cvql::shell
