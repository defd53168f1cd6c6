// The entry rule: one statement up to its first ';', whatever follows, and
// never an exception, however broken the text.
#include <gtest/gtest.h>

#include <string>

#include "client/lib/parser/grammar_test_support.h"

namespace cvql::parser {
namespace {

using testing::ParseStatement;

// next is the character offset of LT(1), the token after the first ';'. In "CONTACT SALES;
// CONTACT" the second CONTACT starts at 15. In "STOP SANDBOX;;;" the second ';' starts at 13.
TEST(EntryRuleTest, StopsAfterTheFirstSemicolon) {
  struct Case {
    std::string_view text;
    size_t next;  // where the first token left unread starts
  };
  const Case cases[] = {
      {"CONTACT SALES; CONTACT", 15},
      {"CONTACT SALES;)'x", 14},
      {"STOP SANDBOX;;;", 13},
      {"contact sales;", 14},
  };
  for (const Case& c : cases) {
    auto parse = ParseStatement(c.text);
    EXPECT_TRUE(parse->accepted()) << c.text << ": " << Describe(*parse);
    ASSERT_NE(parse->tree->getStop(), nullptr);
    EXPECT_EQ(parse->tree->getStop()->getText(), ";");
    // The ';' is the last child of the top context itself, not part of the command below it.
    EXPECT_EQ(parse->tree->children.back()->getText(), ";");
    EXPECT_EQ(parse->tokens->LT(1)->getStartIndex(), c.next) << c.text;
  }
}

// Rejected text still yields a root at rule index 0. Empty text and STOP alone give the unlabeled
// CommandContext, while CONTACT and LIST have already picked their labeled alternative.
TEST(EntryRuleTest, UnfinishedStatementsStillGiveAContext) {
  struct Case {
    std::string_view text;
    std::string_view command;  // "" when the tree has no command child
  };
  const Case cases[] = {
      {"", "CommandContext"},
      {"CONTACT", "ContactStatementContext"},
      {"LIST", "ListStatementContext"},
      {"STOP", "CommandContext"},
  };
  for (const Case& c : cases) {
    auto parse = ParseStatement(c.text);
    ASSERT_NE(parse->tree, nullptr);
    EXPECT_FALSE(parse->accepted()) << c.text;
    EXPECT_EQ(parse->tree->getRuleIndex(), 0u);
    EXPECT_EQ(parse->command(), c.command) << c.text;
  }
  // The unfinished LIST records its error on the labeled context.
  auto list = ParseStatement("LIST");
  EXPECT_NE(list->tree->command()->exception, nullptr);
  EXPECT_EQ(list->errors.front().context, "ListStatementContext");
  EXPECT_EQ(list->errors.front().token, "<EOF>");
}

TEST(EntryRuleTest, NeverThrows) {
  const std::string_view texts[] = {
      ";",
      ";;;;",
      ")",
      "((((((((((",
      "CREATE (",
      "DROP DROP DROP",
      "'unterminated",
      "/* open comment",
      "\"",
      "SET DEFAULT",
      "INSERT INTO ENTITY",
      "\xe2\x82\xac\xe2\x82\xac",
      "CONTACT SALES SALES SALES;",
  };
  for (std::string_view text : texts) {
    // Covers lexing, parsing and error recovery together for each text.
    EXPECT_NO_THROW({
      auto parse = ParseStatement(text);
      EXPECT_NE(parse->tree, nullptr);
    }) << text;
  }
}

// The default console listener writes one line in the form line L:C message for each error; column
// 7 is the offset of ';' in "CONTACT;". With the listeners removed, nothing is printed.
TEST(EntryRuleTest, DefaultErrorListenerPrintsEachError) {
  auto run = [](bool remove_listeners) {
    auto input = NewCharStream("CONTACT;");
    auto lexer = NewRivuDarivLexer(input->get());
    antlr4::CommonTokenStream tokens(lexer.get());
    auto parser = NewRivuDarivParser(&tokens);
    if (remove_listeners) parser->removeErrorListeners();
    ::testing::internal::CaptureStderr();
    parser->singleCommand();
    return ::testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(run(false), "line 1:7 missing SALES at ';'\n");
  EXPECT_EQ(run(true), "");
}

}  // namespace
}  // namespace cvql::parser
