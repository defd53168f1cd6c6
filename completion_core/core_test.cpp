/*
 * Tests the completion core against the project's generated parser. Each test lexes a line with a
 * helper that builds a lexer, a filled token stream and an unused parser, then asks for
 * candidates, usually at the EOF token so the caret follows the whole text. Cases cover token and
 * rule candidates, ignored tokens, rule paths and text ranges, stream restoration, start contexts,
 * display names, the trace and the walk bounds.
 */
#include "completion_core/core.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/lib/parser/recognizers.h"

namespace cvql::completion {
namespace {

using P = parser::RivuDarivParser;

// Used as preferred rule indexes, so they must match the generated parser's rule numbering; the
// path test checks the first one by name.
constexpr int kUseDatabase = 274;  // databaseName
constexpr int kDecimalLiteral = 297;
constexpr int kIntegerLiteral = 298;

// A line lexed in full, with a parser over it that has not parsed.
struct Line {
  // fill() lexes the whole text up front, so End and OnChannel see every token; the parser is
  // built over the stream but never run by the helper.
  explicit Line(const std::string& text) {
    input = std::move(*parser::NewCharStream(text));
    lexer = parser::NewRivuDarivLexer(input.get());
    lexer->removeErrorListeners();
    stream = std::make_unique<antlr4::CommonTokenStream>(lexer.get());
    stream->fill();
    parser = parser::NewRivuDarivParser(stream.get());
  }
  // Stream index of the last token (EOF).
  size_t End() const { return stream->size() - 1; }
  // Stream indexes of the on-channel tokens, EOF excluded.
  std::vector<size_t> OnChannel() const {
    std::vector<size_t> out;
    for (auto* t : stream->getTokens()) {
      // Channel 0 is the default channel the parser reads, so only tokens the walk can stand on
      // are used as carets.
      if (t->getChannel() == 0 && t->getType() != antlr4::Token::EOF) out.push_back(t->getTokenIndex());
    }
    return out;
  }
  std::unique_ptr<antlr4::ANTLRInputStream> input;
  std::unique_ptr<parser::RivuDarivLexer> lexer;
  std::unique_ptr<antlr4::CommonTokenStream> stream;
  std::unique_ptr<P> parser;
};

std::vector<int> Keys(const std::map<int, std::vector<int>>& m) {
  std::vector<int> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

std::vector<int> Expand(const antlr4::misc::IntervalSet& set) {
  std::vector<int> out;
  for (ssize_t t : set.toList()) out.push_back(static_cast<int>(t));
  return out;
}

TEST(CodeCompletionCore, StartOfInputOffersWhatTheAtnOffers) {
  // None of these texts has an on-channel token, so the caret is EOF at walk index 0 and rule 0
  // collects from its follow sets at once; the result must equal the ATN's own next tokens for
  // rule 0's start state.
  for (const std::string text : {"", " ", "  -- note\n"}) {
    SCOPED_TRACE(text);
    Line line(text);
    CodeCompletionCore core(line.parser.get(), {}, {});
    auto c = core.CollectCandidates(line.End());
    const auto& atn = line.parser->getATN();
    EXPECT_EQ(Keys(c.Tokens), Expand(atn.nextTokens(atn.ruleToStartState[0])));
    EXPECT_TRUE(c.Rules.empty());
    // Fixed keyword chains come with the keyword, across a set label too.
    EXPECT_EQ(c.Tokens.at(P::ACCEPT), std::vector<int>{P::INVITATION});
    EXPECT_EQ(c.Tokens.at(P::REJECT), std::vector<int>{P::INVITATION});
  }
}

// Every token of a valid statement must be among the candidates at its own
// position: a walk that loses a path fails here.
TEST(CodeCompletionCore, EachTokenOfValidStatementsIsACandidateAtItsPosition) {
  const std::vector<std::string> statements = {
      "USE DATABASE mydb;",
      "LIST SCHEMAS IN DATABASE \"my db\";",
      "LIST ENTITIES IN a.b IN STORE s;",
      "DROP RELATION db.sch.orders;",
      "CREATE DATABASE IF NOT EXISTS x;",
      "ALTER QUERY q1 WITH ('a' = -1.5);",
      "ACCEPT INVITATION 123e4567-e89b-42d3-a456-426614174000;",
      "LIST MATERIALIZED VIEWS IN SCHEMA d.s;",
  };
  for (const auto& text : statements) {
    Line line(text);
    // A fresh core per caret keeps results independent; each token's own type must be offered when
    // the caret sits on it.
    for (size_t index : line.OnChannel()) {
      CodeCompletionCore core(line.parser.get(), {}, {});
      auto c = core.CollectCandidates(index);
      const int type = static_cast<int>(line.stream->get(index)->getType());
      EXPECT_TRUE(c.Tokens.contains(type))
          << text << ": token " << index << " (" << core.GetDisplayName(type) << ") not offered";
    }
  }
}

TEST(CodeCompletionCore, CandidatesAfterGivenInput) {
  struct Case {
    std::string text;
    std::set<int> preferred;
    std::vector<int> present;
    std::vector<int> absent;
    std::vector<int> rules;  // keys of Rules
  };
  // present and absent list token types, and rules lists the expected keys of Rules in ascending
  // order, the order Keys returns them in. After "USE DATABASE mydb" the preferred rule lies
  // behind the caret, so Rules is empty and the next token is offered.
  const std::vector<Case> cases = {
      {"LIST ", {}, {P::DATABASES, P::SCHEMAS, P::STORES, P::MATERIALIZED}, {P::USE, P::IDENTIFIER}, {}},
      {"USE DATABASE ", {}, {P::IDENTIFIER, P::QUOTED_IDENTIFIER}, {1}, {}},
      // A preferred rule at the caret stands instead of its tokens.
      {"USE DATABASE ", {kUseDatabase}, {}, {P::IDENTIFIER, P::QUOTED_IDENTIFIER}, {kUseDatabase}},
      {"USE DATABASE mydb", {kUseDatabase}, {1}, {P::IDENTIFIER}, {}},
      // Two number rules reached through equal paths: only the first stays.
      {"ALTER QUERY q1 WITH ('a' = - ",
       {kDecimalLiteral, kIntegerLiteral},
       {},
       {P::INTEGER_VALUE, P::DECIMAL_VALUE},
       {kDecimalLiteral}},
      {"ALTER QUERY q1 WITH ('a' = - ", {}, {P::INTEGER_VALUE, P::DECIMAL_VALUE}, {P::IDENTIFIER}, {}},
      // Nothing can start with this.
      {"; ;", {}, {}, {P::LIST, P::USE}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Line line(c.text);
    CodeCompletionCore core(line.parser.get(), c.preferred, {});
    auto got = core.CollectCandidates(line.End());
    for (int t : c.present) EXPECT_TRUE(got.Tokens.contains(t)) << core.GetDisplayName(t);
    for (int t : c.absent) EXPECT_FALSE(got.Tokens.contains(t)) << core.GetDisplayName(t);
    EXPECT_EQ(Keys(got.Rules), c.rules);
  }
}

TEST(CodeCompletionCore, PathOfAPreferredRuleIsTheCallStackBeforeIt) {
  Line line("USE DATABASE ");
  CodeCompletionCore core(line.parser.get(), {kUseDatabase}, {});
  auto c = core.CollectCandidates(line.End());
  ASSERT_TRUE(c.Rules.contains(kUseDatabase));
  std::vector<std::string> names;
  for (int r : c.Rules.at(kUseDatabase)) names.push_back(line.parser->getRuleNames()[r]);
  // The path excludes the rule itself and starts at the walk's start rule.
  EXPECT_EQ(names, (std::vector<std::string>{"singleCommand", "command", "useStatement", "useDatabase"}));
}

TEST(CodeCompletionCore, IgnoredTokensAreNeverOfferedButStillShapeLabels) {
  Line line("");
  // ACCEPT stays offered, but its chain stops at the ignored INVITATION, so its following list is
  // empty.
  CodeCompletionCore core(line.parser.get(), {}, {P::INVITATION, P::LIST});
  auto c = core.CollectCandidates(line.End());
  EXPECT_FALSE(c.Tokens.contains(P::LIST));
  EXPECT_FALSE(c.Tokens.contains(P::INVITATION));
  // The chain behind ACCEPT stops at the ignored token.
  EXPECT_EQ(c.Tokens.at(P::ACCEPT), std::vector<int>{});
  EXPECT_TRUE(c.Tokens.contains(P::USE));
}

TEST(CodeCompletionCore, RulePositionsCoverTheRuleText) {
  struct Case {
    std::string text;
    int first, end;  // offsets [first, end)
  };
  // mydb starts at offset 13; the range runs to the EOF token's offset, 17 without the trailing
  // space and 18 with it.
  for (const Case& tc : std::vector<Case>{{"USE DATABASE mydb", 13, 17}, {"USE DATABASE mydb ", 13, 18}}) {
    SCOPED_TRACE(tc.text);
    Line line(tc.text);
    CodeCompletionCore core(line.parser.get(), {kUseDatabase}, {});
    auto c = core.CollectCandidates(line.End());
    std::vector<int> want;
    for (int p = tc.first; p < tc.end; ++p) want.push_back(p);
    EXPECT_EQ(c.RulePositions.at(kUseDatabase), want);
  }
}

TEST(CodeCompletionCore, RepeatedCallsAgreeAndLeaveTheStreamWhereItWas) {
  Line line("LIST SCHEMAS IN DATABASE ");
  // The stream starts away from 0 so the test can see CollectCandidates put it back.
  line.stream->seek(2);
  CodeCompletionCore core(line.parser.get(), {kUseDatabase}, {});
  auto first = core.CollectCandidates(line.End());
  EXPECT_EQ(line.stream->index(), 2u);
  auto second = core.CollectCandidates(line.End());
  EXPECT_EQ(first.Tokens, second.Tokens);
  EXPECT_EQ(first.Rules, second.Rules);
  EXPECT_EQ(first.RulePositions, second.RulePositions);
  // Results are returned by value, so a later call with another caret leaves the earlier ones
  // unchanged.
  auto other = core.CollectCandidates(0);
  EXPECT_FALSE(other.Tokens.empty());
  EXPECT_EQ(first.Rules, second.Rules);  // an earlier result stays intact
}

TEST(CodeCompletionCore, ContextNamesTheStartRuleAndFirstToken) {
  Line line("USE DATABASE mydb;");
  line.parser->removeErrorListeners();
  auto* tree = line.parser->singleCommand();
  auto* use = tree->command();
  ASSERT_NE(use, nullptr);
  CodeCompletionCore core(line.parser.get(), {}, {});
  // The walk starts from the command context's rule and first token rather than from rule 0 at
  // stream index 0.
  auto c = core.CollectCandidates(4, use);  // caret on mydb, walking from command
  EXPECT_TRUE(c.Tokens.contains(P::IDENTIFIER));
  EXPECT_FALSE(c.Tokens.contains(1));  // ';'
}

TEST(CodeCompletionCore, DisplayNames) {
  Line line("");
  CodeCompletionCore core(line.parser.get(), {}, {});
  EXPECT_EQ(core.GetDisplayName(kEpsilon), "<EPSILON>");
  EXPECT_EQ(core.GetDisplayName(kEOF), "<EOF>");
  EXPECT_EQ(core.GetDisplayName(P::ACCEPT), "ACCEPT");  // a keyword has no literal name
  EXPECT_EQ(core.GetDisplayName(P::IDENTIFIER), "IDENTIFIER");
  EXPECT_EQ(core.GetDisplayName(2), "','");
}

TEST(CodeCompletionCore, TraceGoesToTheWriterOnly) {
  Line line("USE DATABASE ");
  std::ostringstream log;
  // The pointer constructor turns on the whole trace, so both the result summary and the collected
  // rule's name appear.
  CodeCompletionCore core(line.parser.get(), {kUseDatabase}, {}, &log);
  core.CollectCandidates(line.End());
  EXPECT_NE(log.str().find("States processed"), std::string::npos);
  EXPECT_NE(log.str().find("databaseName"), std::string::npos);
}

// The walk recurses once per rule it enters: past its depth bound, or when
// told to stop, it stops and says so instead of running off the stack or
// working on. 100,000 nested types used to end the process.
TEST(CodeCompletionCore, WalkStopsAtItsBounds) {
  // deep nests far past the default depth of 1000 rules; wide keeps one struct open over 500
  // fields, enough states for the stop callback to be asked.
  std::string deep = "DROP FUNCTION f(";
  for (int i = 0; i < 100'000; ++i) deep += "ARRAY<";
  std::string wide = "DROP FUNCTION f() STRUCT<";
  for (int i = 0; i < 500; ++i) wide += "a INT, ";
  wide += "b ";
  struct Case {
    std::string name;
    std::string text;
    WalkLimits limits;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"deep nesting, default depth", deep, {}, true},
      {"shallow nesting, default depth", "DROP FUNCTION f() ARRAY<ARRAY<", {}, false},
      {"shallow nesting, depth 3", "DROP FUNCTION f() ARRAY<ARRAY<", {.max_rule_depth = 3}, true},
      {"told to stop", wide, {.stop = [] { return true; }}, true},
      {"not told to stop", wide, {.stop = [] { return false; }}, false},
      {"never told to stop", "LIST ", {.stop = [] { return true; }}, false},  // too short to ask
  };
  // A stopped result must have every map empty; a finished one must offer tokens.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.text);
    CodeCompletionCore core(line.parser.get(), {kUseDatabase}, {});
    core.SetLimits(c.limits);
    auto got = core.CollectCandidates(line.End());
    EXPECT_EQ(got.stopped, c.stopped);
    if (c.stopped) {
      EXPECT_TRUE(got.Tokens.empty());
      EXPECT_TRUE(got.Rules.empty());
      EXPECT_TRUE(got.RulePositions.empty());
    } else {
      EXPECT_FALSE(got.Tokens.empty());
    }
  }
}

}  // namespace
}  // namespace cvql::completion
