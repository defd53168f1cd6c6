/*
 * Table-driven checks of the shell's text helpers: how completion candidates become whole lines,
 * how typed and catalogue names are brought to one comparable form and matched against a typed
 * token, and when a catalogue name is inserted bare or double-quoted. Tokens are built directly as
 * CommonToken values from a lexer type and a text, so no lexing takes place and the type alone
 * decides how the text is read.
 */
#include "client/lib/shell/text.h"

#include <string>
#include <vector>

#include <antlr4-runtime.h>
#include <gtest/gtest.h>

#include "client/lib/parser/RivuDarivLexer.h"
#include "client/lib/shell/lookups.h"

namespace cvql::shell {
namespace {

using L = parser::RivuDarivLexer;

TEST(AppendCompletion, BuildsWholeLines) {
  struct Case {
    std::vector<std::string> prefix;
    size_t drop;
    std::string completion;
    std::string want;
  };
  // With drop 2 the last two texts, "db" and ".", go, and the line still holds a single space
  // before "db.app"; a drop larger than the prefix leaves only the completion.
  const std::vector<Case> cases = {
      {{"LIST", " "}, 0, "DATABASES", "LIST DATABASES"},
      {{"LIST", " ", "DATABASES"}, 0, "DATABASES", "LIST DATABASES"},  // already typed: unchanged
      {{"  ", "LIST", " "}, 0, "DATABASES", "LIST DATABASES"},         // trimmed
      {{}, 0, "ACCEPT INVITATION", "ACCEPT INVITATION"},
      {{"USE", " ", "DATABASE", " "}, 9, "x", "x"},  // drop past the prefix
      {{"DROP", " ", "SCHEMA", " ", "db", "."}, 2, "db.app", "DROP SCHEMA db.app"},
  };
  for (const auto& c : cases) {
    // The list starts with one entry so that each case shows the candidate is appended after it
    // rather than replacing the list.
    std::vector<std::string> list{"earlier"};
    appendCompletion(c.prefix, c.drop, c.completion, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], c.want) << c.completion;
  }
}

TEST(NormalizeIdentifier, QuotedKeepCaseOthersLowered) {
  // Double quotes and backticks are both stripped with the case kept; a lone quote character comes
  // back as it is, and lower-casing also reaches non-ASCII letters such as Ä.
  const std::vector<std::pair<std::string, std::string>> cases =
      {
          {"Sales", "sales"}, {"  Sales ", "sales"}, {"\"Sales\"", "Sales"},   {"`Sales`", "Sales"},
          {"`", "`"},         {"\"", "\""},          {"\"a\"\"b\"", "a\"\"b"}, {"ÄBC", "äbc"},
          {"\"abc", "ab"},  // no check of the closing quote
      };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeIdentifer(in), want) << in;
}

TEST(MatchTokenPrefix, ComparesNormalizedForms) {
  struct Case {
    size_t type;
    std::string text;
    std::string name;
    bool want;
  };
  // White space and end-of-input tokens match any name; an unquoted typed prefix is compared
  // lower-cased, so "SAL" continues "sales".
  const std::vector<Case> cases = {
      {L::IDENTIFIER, "sal", "Sales", true},
      {L::IDENTIFIER, "sal", "sales", true},
      {L::IDENTIFIER, "sal", "psal", false},
      {L::IDENTIFIER, "SAL", "sales", true},
      {L::WS, " ", "anything", true},
      {antlr4::Token::EOF, "<EOF>", "anything", true},
      {L::QUOTED_IDENTIFIER, "\"sal\"", "Sales", true},
      {L::QUOTED_IDENTIFIER, "\"Sal\"", "Sales", false},  // quoted keeps case, names are lowered
  };
  for (const auto& c : cases) {
    antlr4::CommonToken token(c.type, c.text);
    EXPECT_EQ(matchTokenPrefix(token, c.name), c.want) << c.text << " / " << c.name;
  }
}

TEST(AppendWithFilter, EmptyAndDotFiltersLetEverythingThrough) {
  // Neither the empty text nor a lone dot restricts the names, while any other text keeps only the
  // names it continues.
  for (const std::string text : {"", "."}) {
    antlr4::CommonToken token(L::IDENTIFIER, text);
    Names list;
    appendWithFilter(list, token, "x");
    EXPECT_EQ(list, Names{"x"});
  }
  antlr4::CommonToken token(L::IDENTIFIER, "y");
  Names list;
  appendWithFilter(list, token, "x");
  EXPECT_TRUE(list.empty());
}

TEST(FunctionSignatureId, DropsTheBlankBeforeTheArguments) {
  EXPECT_EQ(functionSignatureId(" f (int, text) ").value(), "f(int, text)");
  EXPECT_EQ(functionSignatureId("g()").value(), "g()");
  // A text without an argument list gives an error that names the text.
  auto bad = functionSignatureId("nosig");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid function signature: nosig");
}

TEST(IdentifierText, BareOnlyWhenTheNameReadsAsAPlainIdentifier) {
  // Bare output needs one unquoted token that the identifier rule takes, including one that starts
  // with a digit; anything else, even a name already in quotes, is wrapped in double quotes with
  // inner double quotes doubled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shop", "shop"},
      {"Sales_1", "Sales_1"},
      {"_x@y", "_x@y"},
      {"1abc", "1abc"},      // a digit identifier
      {"tables", "tables"},  // a non-reserved keyword
      {"my store", "\"my store\""},
      {"it's", "\"it's\""},
      {"select", "\"select\""},  // reserved, in any case
      {"Select", "\"Select\""},
      {"a-b", "\"a-b\""},
      {"a.b", "\"a.b\""},
      {"123", "\"123\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // letters outside A-Z
      {"x\"y", "\"x\"\"y\""},
      {"\"q\"", "\"\"\"q\"\"\""},  // quotes that are part of the name
      {"`q`", "\"`q`\""},
      {"x--y", "\"x--y\""},
      {"a\xff", "\"a\xff\""},  // not UTF-8
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(IdentifierText(name), want) << name;

  // IdentifierText quotes "a-b", but an organisation id with hyphens stays bare here.
  EXPECT_EQ(OrgNameOrIDText("0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f71"), "0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f71");
  EXPECT_EQ(OrgNameOrIDText("acme"), "acme");
  EXPECT_EQ(OrgNameOrIDText("my org"), "\"my org\"");
}

TEST(Quoting, DoublesInnerQuotes) {
  EXPECT_EQ(QuoteIdentifier("my \"st"), "\"my \"\"st\"");
  EXPECT_EQ(QuoteString("it's"), "'it''s'");
}

}  // namespace
}  // namespace cvql::shell
