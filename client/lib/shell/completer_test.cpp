#include "client/lib/shell/completer.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/lib/shell/test_service.h"

namespace cvql::shell {
namespace {

using testing::CatalogueTest;
namespace corvane = ::cvql::fakeservice::corvane;
using Lines = std::vector<std::string>;

constexpr const char* kDatabases = "select name FROM corvane.sys.\"databases\";";

class Completer : public CatalogueTest {
 protected:
  Lines Complete(std::string_view line) {
    return NewCompleter(Context::Background(), conn_)(Context::Background(), line);
  }
};

class CompleterWithCatalogue : public Completer {
 protected:
  void SetUp() override {
    Completer::SetUp();
    apiv2::ResultSetContext s;
    s.DatabaseName = "cur";
    s.SchemaName = "pub";
    s.StoreName = "kafka";
    SetSession(s);
    Script(kDatabases, 1, {{"sales"}, {"analytics"}, {"mydb"}});
    Script(Schemas("mydb"), 1, {{"app"}, {"ops"}});
    Script(Schemas("cur"), 1, {{"pub"}});
    Script(Relations("mydb", "app"), 1, {{"orders"}, {"ordinals"}, {"users"}});
    Script(Relations("cur", "mydb"), 1, {{"t1"}});
    Script(Relations("cur", "pub"), 1, {{"r1"}});
    Script("LIST ENTITIES IN STORE \"kafka\";", 2, {{"topicA", "x"}});
    Script("LIST ENTITIES IN topicA IN STORE \"kafka\";", 2, {{"part", "x"}});
    Script("LIST MY INVITATIONS;", 4, {{"my-inv", "x", "x", "x"}});
    Script("LIST PENDING INVITATIONS;", 9,
           {apiv2::Row{"pending-inv", "x", "x", "x", "x", "x", "x", "x", "x"}});
    Script("SELECT signature FROM corvane.sys.\"functions\";", 1, {{"f (int)"}});
  }
  static std::string Schemas(const std::string& db) {
    return "SELECT name FROM corvane.sys.\"schemas\" WHERE database_name = '" + db + "';";
  }
  static std::string Relations(const std::string& db, const std::string& schema) {
    return "SELECT name FROM corvane.sys.\"relations\" WHERE database_name = '" + db +
           "' AND schema_name = '" + schema + "';";
  }
};

TEST_F(CompleterWithCatalogue, CandidatesForLines) {
  struct Case {
    std::string line;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"LIST DA", {"LIST DATABASES"}},
      {"LIST da", {"LIST DATABASES"}},
      {"ac", {"ACCEPT INVITATION"}},
      {"CREATE DATABASE ", {"CREATE DATABASE IF NOT EXISTS"}},  // no names of a kind being created
      {"CON", {}},                                              // CONTACT is never offered
      // sales and users are reserved keywords: offered quoted.
      {"USE DATABASE ", {"USE DATABASE \"sales\"", "USE DATABASE analytics", "USE DATABASE mydb"}},
      {"DROP DATABASE sa", {"DROP DATABASE \"sales\""}},
      {"REVOKE INVITATION ", {"REVOKE INVITATION pending-inv"}},
      {"revoke invitation ", {"revoke invitation my-inv"}},
      {" REVOKE INVITATION ", {"REVOKE INVITATION my-inv"}},
      {"DROP FUNCTION ", {"DROP FUNCTION f(int)"}},
      {"DROP SCHEMA ",
       {"DROP SCHEMA \"sales\".", "DROP SCHEMA analytics.", "DROP SCHEMA mydb.", "DROP SCHEMA pub"}},
      {"DROP SCHEMA mydb.", {"DROP SCHEMA mydb.", "DROP SCHEMA mydb.app", "DROP SCHEMA mydb.ops"}},
      // Main pass on the dot, extra pass on the part before it.
      {"DROP RELATION mydb.",
       {"DROP RELATION \"cur\".mydb.t1", "DROP RELATION mydb.", "DROP RELATION mydb.app.",
        "DROP RELATION mydb.ops."}},
      // Both passes give the matching relations: they are listed twice.
      {"DROP RELATION mydb.app.ord",
       {"DROP RELATION mydb.app.\"users\"", "DROP RELATION mydb.app.orders", "DROP RELATION mydb.app.orders",
        "DROP RELATION mydb.app.ordinals", "DROP RELATION mydb.app.ordinals"}},
      {"DROP RELATION ",
       {"DROP RELATION \"cur\".\"pub\".r1", "DROP RELATION \"cur\".pub.", "DROP RELATION \"sales\".",
        "DROP RELATION analytics.", "DROP RELATION mydb."}},  // no bare relation names here
      {"LIST ENTITIES IN ", {"LIST ENTITIES IN STORE", "LIST ENTITIES IN topicA"}},
      {"PRINT topicA.", {"PRINT topicA", "PRINT topicA.part"}},
      {"PRINT ENTITY t WITH (LIMIT ", {"PRINT ENTITY t WITH (LIMIT 1"}},
      {"PRINT ENTITY t WITH (LIMIT 5", {}},
      {"ALTER QUERY q1 WITH ('a' = - ", {"ALTER QUERY q1 WITH ('a' = - 1.0"}},
      // A Tab pasted into the line is the user's: kept in the candidates.
      {"USE\tDATABASE an", {"USE\tDATABASE analytics"}},
      {"LIST \xff", {}},  // not UTF-8: nothing, and no crash
      {".", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(c.line), c.want) << "line: [" << c.line << "]";
  }
}

TEST_F(Completer, NamesThatWouldNotParseBareAreOfferedQuoted) {
  Script(kDatabases, 1, {{"my store"}, {"it's"}, {"select"}, {"tables"}, {"Sales_1"}, {"a\"b"}});
  Script("SELECT name FROM corvane.sys.\"schemas\" WHERE database_name = 'mydb';", 1, {{"my sch"}, {"ops"}});
  Script("LIST ORGANIZATIONS;", 7,
         {{"0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f71", "my org", "x", "x", "x", "x", "x"},
          {"0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f72", "acme", "x", "x", "x", "x", "x"}});
  const std::vector<std::pair<std::string, Lines>> cases = {
      // Reserved keywords, spaces, quotes and characters outside the
      // identifier rule are quoted; non-reserved keywords stay bare.
      {"USE DATABASE ",
       {"USE DATABASE \"a\"\"b\"", "USE DATABASE \"it's\"", "USE DATABASE \"my store\"",
        "USE DATABASE \"select\"", "USE DATABASE Sales_1", "USE DATABASE tables"}},
      // The typed word is matched against the name, not its quoted form.
      {"USE DATABASE my", {"USE DATABASE \"my store\""}},
      {"DROP SCHEMA mydb.", {"DROP SCHEMA mydb.\"my sch\"", "DROP SCHEMA mydb.ops"}},
      {"USE ORGANIZATION ",
       {"USE ORGANIZATION \"my org\"", "USE ORGANIZATION 0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f71",
        "USE ORGANIZATION 0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f72", "USE ORGANIZATION acme"}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(Complete(line), want) << "line: [" << line << "]";
}

TEST_F(Completer, NamesThatWouldDriveTheTerminalAreLeftOut) {
  Script(kDatabases, 1,
         {{"ok"},
          {"t\x1b]0;PWN\x07"},
          {"c\x1b[31m"},
          {"c1\xC2\x9B"
           "2J"},
          {"del\x7f"},
          {"nl\nx"}});
  EXPECT_EQ(Complete("USE DATABASE "), Lines{"USE DATABASE ok"});
  // A control typed earlier in the line is the user's: only what Tab puts
  // in is judged.
  EXPECT_EQ(Complete("/* a\u202eb */ USE DATABASE "), Lines{"/* a\u202eb */ USE DATABASE ok"});
  EXPECT_EQ(Complete("  /* \u0085 */ USE DATABASE o"), Lines{"/* \u0085 */ USE DATABASE ok"});
}

TEST_F(CompleterWithCatalogue, WhiteSpaceOnlyOffersStatementKeywordsWithTheirChains) {
  auto got = Complete("  ");
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  for (const std::string want : {"ACCEPT INVITATION", "LIST", "USE", "REJECT INVITATION"}) {
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
  }
  for (const auto& line : got) EXPECT_EQ(line.find("CONTACT"), std::string::npos);
  // Keywords after a complete word and a space.
  auto after_list = Complete("LIST ");
  EXPECT_NE(std::find(after_list.begin(), after_list.end(), "LIST AWS PRIVATE LINKS"), after_list.end());
  EXPECT_NE(std::find(after_list.begin(), after_list.end(), "LIST DATABASES"), after_list.end());
}

TEST_F(CompleterWithCatalogue, WithoutSessionObjectsNoNamesOfThatKind) {
  SetSession({});
  EXPECT_EQ(Complete("LIST ENTITIES IN "), Lines{"LIST ENTITIES IN STORE"});
  EXPECT_EQ(Complete("DROP SCHEMA "),
            (Lines{"DROP SCHEMA \"sales\".", "DROP SCHEMA analytics.", "DROP SCHEMA mydb."}));
}

TEST_F(CompleterWithCatalogue, ClosedConnectionStillOffersKeywords) {
  ASSERT_TRUE(conn_.Close().has_value());
  EXPECT_EQ(Complete("LIST DA"), Lines{"LIST DATABASES"});
  EXPECT_EQ(Complete("USE DATABASE "), Lines{});
  EXPECT_EQ(Complete("PRINT ENTITY t WITH (LIMIT "), Lines{});  // placeholders need the session too
}

TEST_F(CompleterWithCatalogue, LookupsRunUnderTheCompleterContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto complete = NewCompleter(ctx, conn_);
  EXPECT_EQ(complete(Context::Background(), "DROP DATABASE sa"), Lines{"DROP DATABASE \"sales\""});
  cancel();
  EXPECT_EQ(complete(Context::Background(), "DROP DATABASE sa"), Lines{});
  EXPECT_EQ(complete(Context::Background(), "LIST DA"), Lines{"LIST DATABASES"});
}

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

bool AnyEndsWith(const Lines& lines, std::string_view end) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(end); });
}

// Past a bound a press declines at once (nothing offered); within them it
// answers as before. Nesting deeper than ~15,000 levels used to end the
// process (recursion in the parse and the walk), and long lines took
// seconds.
TEST_F(CompleterWithCatalogue, PressesDeclinePastTheirBounds) {
  // Inside the parentheses only function names are offered; after them the
  // type keywords are.
  const std::string drop = "DROP FUNCTION f(";
  const std::string typed = "DROP FUNCTION f() ";
  struct Case {
    std::string name;
    std::string line;
    bool declines;
    std::string answer_ends_with;  // a candidate that must be offered, if any
  };
  const std::vector<Case> cases = {
      {"nesting 1M", drop + Repeat("ARRAY<", 1'000'000), true, ""},
      {"nesting 100k", drop + Repeat("ARRAY<", 100'000), true, ""},
      {"nesting 30k", drop + Repeat("ARRAY<", 30'000), true, ""},
      {"nesting 30k after the parentheses", typed + Repeat("ARRAY<", 30'000), true, ""},
      {"nesting past the bound", typed + Repeat("ARRAY<", kTabMaxNesting + 1) + " ", true, ""},
      {"nesting at the bound", typed + Repeat("ARRAY<", kTabMaxNesting) + " ", false, "ARRAY< BOOLEAN"},
      {"parentheses 100k", "LIST DATABASES " + Repeat("(", 100'000), true, ""},
      // Brackets that close again nest nothing.
      {"many closed types", typed + "STRUCT<" + Repeat("a ARRAY<INT>, ", 200) + "b ", false, "b BOOLEAN"},
      {"100 KB of tokens", typed + "STRUCT<" + Repeat("a INT,", 20'000), true, ""},
      {"tokens past the bound", typed + "STRUCT<" + Repeat("a INT, ", kTabMaxTokens / 5 + 1) + "b ", true,
       ""},
      {"long line within the bounds", typed + "STRUCT<" + Repeat("a INT, ", 400) + "b ", false, "b BOOLEAN"},
      {"line past the byte bound", "LIST DA" + std::string(kTabMaxLineBytes, ' '), true, ""},
      {"inside a long quote", "CREATE STORE s WITH ('p' = '" + Repeat("x ", 60'000), true, ""},
      {"inside a quote of brackets", "CREATE STORE s WITH ('p' = '" + Repeat("(", 60'000), true, ""},
      {"inside a short quote", "CREATE STORE s WITH ('p' = 'x", false, ""},
      // The parse stops after the first statement: what follows costs nothing
      // (and is not completed).
      {"after many statements", Repeat("LIST DATABASES; ", 10'000) + "LIST DA", false, ""},
  };
  const auto press = Context::Background();
  // The counted bounds alone: a sanitizer on a loaded machine may take
  // longer than a press's time for the lines within them.
  auto complete = NewCompleter(Context::Background(), conn_, std::chrono::minutes(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines got = complete(press, c.line);
    if (c.declines) {
      EXPECT_EQ(got, Lines{});
    } else if (!c.answer_ends_with.empty()) {
      EXPECT_TRUE(AnyEndsWith(got, c.answer_ends_with))
          << got.size() << " candidates, first: "
          << (got.empty() ? "" : got[0].substr(got[0].size() > 60 ? got[0].size() - 60 : 0));
    }
  }
  // Many statements before the caret give what two give.
  EXPECT_EQ(complete(press, Repeat("LIST DATABASES; ", 10'000) + "LIST DA"),
            complete(press, "LIST DATABASES; LIST DA"));
  // The shell goes on completing after a declined press.
  EXPECT_EQ(complete(press, "LIST DA"), Lines{"LIST DATABASES"});
}

// A press whose parse or walk outlasts its time declines.
TEST_F(CompleterWithCatalogue, APressPastItsTimeDeclines) {
  const std::string line = "DROP FUNCTION f() STRUCT<" + Repeat("a INT, ", 400) + "b ";
  auto complete = NewCompleter(Context::Background(), conn_, std::chrono::milliseconds(0));
  EXPECT_EQ(complete(Context::Background(), line), Lines{});
}

// The press's context ends the press: at once when it has already ended,
// and during a lookup that the service holds.
TEST_F(CompleterWithCatalogue, AnEndedPressOffersNothing) {
  auto complete = NewCompleter(Context::Background(), conn_);
  auto [ended, end] = WithCancel(Context::Background());
  end();
  EXPECT_EQ(complete(ended, "LIST DA"), Lines{});
  EXPECT_EQ(complete(ended, "DROP DATABASE sa"), Lines{});

  state_->SetStatement(kDatabases,
                       {corvane::Answer::Rows(corvane::MakeResultSet({{"name", "VARCHAR"}}, {{"sales"}}))
                            .After(std::chrono::seconds(60))});
  const size_t sent = Statements().size();
  auto [press, cancel] = WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, p = press] { return complete(p, "DROP DATABASE sa"); });
  // Wait for the lookup to be on its way before Ctrl+C.
  for (int i = 0; i < 1000 && Statements().size() == sent; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), Lines{});
}

// One press asks the catalogue each question once, however many passes and
// rules ask it; the next press asks again.
TEST_F(CompleterWithCatalogue, APressAsksEachQuestionOnce) {
  auto complete = NewCompleter(Context::Background(), conn_);
  for (const std::string line :
       {"DROP FUNCTION f(ARRAY<ARRAY<ARRAY<INT", "DROP RELATION mydb.app.ord", "DROP RELATION ", "GRANT "}) {
    SCOPED_TRACE(line);
    const size_t before = Statements().size();
    (void)complete(Context::Background(), line);
    const Lines all = Statements();
    std::map<std::string, int> asked;
    for (size_t k = before; k < all.size(); ++k) ++asked[all[k]];
    for (const auto& [statement, times] : asked) EXPECT_EQ(times, 1) << statement;
  }
  const size_t before = Statements().size();
  (void)complete(Context::Background(), "USE DATABASE ");
  (void)complete(Context::Background(), "USE DATABASE ");
  EXPECT_EQ(Statements().size(), before + 2);
}

}  // namespace
}  // namespace cvql::shell
