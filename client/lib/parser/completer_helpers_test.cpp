#include "client/lib/parser/completer_helpers.h"

#include <gtest/gtest.h>

#include <string_view>

#include "client/lib/parser/recognizers.h"

namespace cvql::parser {
namespace {

struct TrimCase {
  std::string_view in;
  std::string_view out;
};

TEST(TrimQuoteTest, Cases) {
  const TrimCase cases[] = {
      {"';'", ";"},
      {"'LAST 15 MINUTES'", "LAST 15 MINUTES"},
      {"''compute_pool.size''", "'compute_pool.size'"},
      {"CREATE", "CREATE"},
      {"", ""},
      {"'", ""},
      {"''", ""},
      {"'abc", "abc"},
      {"abc'", "abc"},
      {"a'b", "a'b"},
      // Quotes go before white space: outside spaces shield the quotes.
      {" 'abc' ", "'abc'"},
      {"' abc '", "abc"},
      {"'\t\n\v\f\r abc \r'", "abc"},
      // Unicode white space: next line, no-break space, ideographic space.
      {"\xc2\x85x\xc2\xa0", "x"},
      {"'\xe3\x80\x80x\xe2\x80\xa8'", "x"},
      // Other non-ASCII text stays, as do bytes that are no valid UTF-8.
      {" \xc3\xa9 ", "\xc3\xa9"},
      {"\xff x \xc2", "\xff x \xc2"},
  };
  for (const TrimCase& c : cases) EXPECT_EQ(TrimQuote(c.in), c.out) << "input [" << c.in << "]";
}

TEST(TokenDisplayNameTest, Cases) {
  auto input = NewCharStream("");
  ASSERT_TRUE(input);
  auto lexer = NewRivuDarivLexer(input->get());
  antlr4::CommonTokenStream tokens(lexer.get());
  auto parser = NewRivuDarivParser(&tokens);
  const antlr4::dfa::Vocabulary& vocabulary = parser->getVocabulary();

  const struct {
    ssize_t type;
    std::string_view name;
  } cases[] = {
      {-2, "<EPSILON>"},
      {-1, "<EOF>"},
      {1, "';'"},
      {12, "'LAST 15 MINUTES'"},
      {19, "CUSTOM_PROPERTY_NAME"},
      {20, "''compute_pool.size''"},
      {257, "''all''"},
      {316, "CREATE"},
      {520, "'='"},
      {521, "NEQ"},
      {534, "'->'"},
      {535, "STRING_VALUE"},
      {548, "DELIMITER"},
      {549, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TokenDisplayName(vocabulary, c.type), c.name) << "type " << c.type;
  }
  // Completion offers the trimmed display name.
  EXPECT_EQ(TrimQuote(TokenDisplayName(vocabulary, 20)), "'compute_pool.size'");
  EXPECT_EQ(TrimQuote(TokenDisplayName(vocabulary, 2)), ",");
}

}  // namespace
}  // namespace cvql::parser
