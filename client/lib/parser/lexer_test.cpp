// How the lexer cuts text into tokens: keyword case, quoted literals that win
// over strings, numbers, comments and the catch-all for stray characters.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "client/lib/parser/completer_helpers.h"
#include "client/lib/parser/recognizers.h"

namespace cvql::parser {
namespace {

// Every token up to EOF as NAME(text), hidden ones marked with "~", joined by
// spaces; NAME is the token's display name.
std::string Lex(std::string_view text) {
  auto input = NewCharStream(text);
  if (!input) return "error: " + input.error().message();
  auto lexer = NewRivuDarivLexer(input->get());
  std::string out;
  for (;;) {
    std::unique_ptr<antlr4::Token> token = lexer->nextToken();
    if (token->getType() == antlr4::Token::EOF) break;
    if (!out.empty()) out += ' ';
    if (token->getChannel() == 1) out += '~';
    out += TokenDisplayName(lexer->getVocabulary(), static_cast<ssize_t>(token->getType()));
    out += "(" + token->getText() + ")";
  }
  return out;
}

struct LexCase {
  std::string_view input;
  std::string_view tokens;
  // A failure names the input, not the bytes of this struct.
  friend void PrintTo(const LexCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class LexerCases : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerCases, Tokens) { EXPECT_EQ(Lex(GetParam().input), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(
    Vocabulary, LexerCases,
    ::testing::Values(
        // Keywords in any case; a longer word is an identifier.
        LexCase{"create", "CREATE(create)"}, LexCase{"CrEaTe", "CREATE(CrEaTe)"},
        LexCase{"created", "IDENTIFIER(created)"}, LexCase{"i", "I(i)"}, LexCase{"I", "I(I)"},
        LexCase{"invite", "INVITE(invite)"}, LexCase{"create_database", "CREATE_DATABASE(create_database)"},
        LexCase{"create database", "CREATE(create) ~WS( ) DATABASE(database)"},
        LexCase{"compute_pools2", "IDENTIFIER(compute_pools2)"},
        LexCase{"Sha256 s3", "SHA256(Sha256) ~WS( ) S3(s3)"}, LexCase{"join", "JOIN(join)"},
        LexCase{"delimiter", "IDENTIFIER(delimiter)"},
        // Quoted literals beat STRING_VALUE only on their exact text.
        LexCase{"'compute_pool.size'", "''compute_pool.size''('compute_pool.size')"},
        LexCase{"'Compute_pool.size'", "STRING_VALUE('Compute_pool.size')"},
        LexCase{"'compute_pool.size '", "STRING_VALUE('compute_pool.size ')"},
        LexCase{"'AWS us-east-1'", "''AWS us-east-1''('AWS us-east-1')"},
        LexCase{"'all' all", "''all''('all') ~WS( ) ALL(all)"},
        LexCase{"'custom.owner'", "CUSTOM_PROPERTY_NAME('custom.owner')"},
        LexCase{"'custom.a_b.c\\d'", "CUSTOM_PROPERTY_NAME('custom.a_b.c\\d')"},
        LexCase{"'custom.'", "STRING_VALUE('custom.')"}, LexCase{"'custom.a1'", "STRING_VALUE('custom.a1')"},
        LexCase{"'Custom.owner'", "STRING_VALUE('Custom.owner')"},
        // Strings keep their text, doubled quotes included.
        LexCase{"'it''s'", "STRING_VALUE('it''s')"}, LexCase{"''", "STRING_VALUE('')"},
        LexCase{"'a\nb'", "STRING_VALUE('a\nb')"}, LexCase{"'abc", "UNRECOGNIZED(') IDENTIFIER(abc)"},
        // Phrases and metric names match exactly, single spaces, case kept.
        LexCase{"LAST 15 MINUTES", "'LAST 15 MINUTES'(LAST 15 MINUTES)"},
        LexCase{"last 15 minutes", "LAST(last) ~WS( ) INTEGER_VALUE(15) ~WS( ) MINUTES(minutes)"},
        LexCase{"LAST  15 MINUTES", "LAST(LAST) ~WS(  ) INTEGER_VALUE(15) ~WS( ) MINUTES(MINUTES)"},
        LexCase{"LAST 15 MINUTESx", "'LAST 15 MINUTES'(LAST 15 MINUTES) IDENTIFIER(x)"},
        LexCase{"'LAST 15 MINUTES'", "STRING_VALUE('LAST 15 MINUTES')"},
        LexCase{"LAST DAY", "'LAST DAY'(LAST DAY)"},
        LexCase{"numRecordsInPerSecond", "'numRecordsInPerSecond'(numRecordsInPerSecond)"},
        LexCase{"numrecordsinpersecond", "IDENTIFIER(numrecordsinpersecond)"},
        // Numbers.
        LexCase{"123", "INTEGER_VALUE(123)"}, LexCase{"007", "INTEGER_VALUE(007)"},
        LexCase{"123abc", "DIGIT_IDENTIFIER(123abc)"}, LexCase{"1E5", "DECIMAL_VALUE(1E5)"},
        LexCase{"1.5E-3", "DECIMAL_VALUE(1.5E-3)"}, LexCase{".5E+2", "DECIMAL_VALUE(.5E+2)"},
        LexCase{"1.5", "DECIMAL_VALUE(1.5)"}, LexCase{"1.", "DECIMAL_VALUE(1.)"},
        LexCase{".5", "DECIMAL_VALUE(.5)"}, LexCase{"1e5", "DIGIT_IDENTIFIER(1e5)"},
        LexCase{"1.5e3", "DECIMAL_VALUE(1.5) IDENTIFIER(e3)"},
        LexCase{"1..2", "DECIMAL_VALUE(1.) DECIMAL_VALUE(.2)"},
        LexCase{"a.b", "IDENTIFIER(a) '.'(.) IDENTIFIER(b)"},
        LexCase{"a.1b", "IDENTIFIER(a) DECIMAL_VALUE(.1) IDENTIFIER(b)"},
        LexCase{"q1:3", "IDENTIFIER(q1) ':'(:) INTEGER_VALUE(3)"}, LexCase{"_a@b", "IDENTIFIER(_a@b)"},
        // UUIDs, whatever the version digits; binary literals.
        LexCase{"abcdefab-cdef-4abc-9def-abcdefabcdef", "UUIDV4(abcdefab-cdef-4abc-9def-abcdefabcdef)"},
        LexCase{"FFFFFFFF-FFFF-0FFF-0FFF-FFFFFFFFFFFF", "UUIDV4(FFFFFFFF-FFFF-0FFF-0FFF-FFFFFFFFFFFF)"},
        LexCase{"X'0A'", "BINARY_LITERAL(X'0A')"}, LexCase{"x'0A'", "IDENTIFIER(x) STRING_VALUE('0A')"},
        LexCase{"X'0A", "IDENTIFIER(X) UNRECOGNIZED(') DIGIT_IDENTIFIER(0A)"},
        // Operators.
        LexCase{"<> != !", "NEQ(<>) ~WS( ) NEQ(!=) ~WS( ) UNRECOGNIZED(!)"},
        LexCase{"<=>=", "'<='(<=) '>='(>=)"}, LexCase{"->", "'->'(->)"}, LexCase{":=", "':='(:=)"},
        LexCase{"||", "'||'(||)"}, LexCase{"a-b", "IDENTIFIER(a) '-'(-) IDENTIFIER(b)"},
        // Comments and white space go to the hidden channel.
        LexCase{"a--b\nc", "IDENTIFIER(a) ~SIMPLE_COMMENT(--b\n) IDENTIFIER(c)"},
        LexCase{"--c\r\nx", "~SIMPLE_COMMENT(--c\r\n) IDENTIFIER(x)"},
        LexCase{"--end", "~SIMPLE_COMMENT(--end)"},
        LexCase{"/*a*/b*/", "~BRACKETED_COMMENT(/*a*/) IDENTIFIER(b) '*'(*) '/'(/)"},
        LexCase{"/*a/*b*/", "~BRACKETED_COMMENT(/*a/*b*/)"}, LexCase{"/*a", "'/'(/) '*'(*) IDENTIFIER(a)"},
        LexCase{"a\t\r\n b", "IDENTIFIER(a) ~WS(\t\r\n ) IDENTIFIER(b)"},
        // Quoted identifiers need at least one element.
        LexCase{"`a``b`", "BACKQUOTED_IDENTIFIER(`a``b`)"}, LexCase{"``", "UNRECOGNIZED(`) UNRECOGNIZED(`)"},
        LexCase{"\"a \"\"b\"", "QUOTED_IDENTIFIER(\"a \"\"b\")"},
        LexCase{"\"\"", "UNRECOGNIZED(\") UNRECOGNIZED(\")"},
        LexCase{"\"abc", "UNRECOGNIZED(\") IDENTIFIER(abc)"},
        // Anything else is one UNRECOGNIZED token per character.
        LexCase{"\f", "UNRECOGNIZED(\f)"}, LexCase{"\v", "UNRECOGNIZED(\v)"},
        LexCase{"caf\xc3\xa9", "IDENTIFIER(caf) UNRECOGNIZED(\xc3\xa9)"},
        LexCase{"\xc2\xa0", "UNRECOGNIZED(\xc2\xa0)"}, LexCase{"", ""}),
    // Stable names: the default ones print the bytes, pointers included.
    [](const ::testing::TestParamInfo<LexCase>& info) { return "Case" + std::to_string(info.index); });

TEST(LexerTest, PositionsAndEndOfInput) {
  auto input = NewCharStream("ab\n  'x'");
  ASSERT_TRUE(input);
  auto lexer = NewRivuDarivLexer(input->get());
  auto first = lexer->nextToken();
  EXPECT_EQ(first->getLine(), 1u);
  EXPECT_EQ(first->getCharPositionInLine(), 0u);
  lexer->nextToken();  // white space
  auto str = lexer->nextToken();
  EXPECT_EQ(str->getType(), RivuDarivLexer::STRING_VALUE);
  EXPECT_EQ(str->getLine(), 2u);
  EXPECT_EQ(str->getCharPositionInLine(), 2u);
  EXPECT_EQ(str->getStartIndex(), 5u);
  EXPECT_EQ(str->getStopIndex(), 7u);
  // EOF, and again on every further call.
  EXPECT_EQ(lexer->nextToken()->getType(), antlr4::Token::EOF);
  EXPECT_EQ(lexer->nextToken()->getType(), antlr4::Token::EOF);
}

TEST(LexerTest, InvalidUtf8IsAnErrorNotAnException) {
  auto input = NewCharStream("list \xff\xfe;");
  ASSERT_FALSE(input);
  EXPECT_NE(input.error().message().find("UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace cvql::parser
