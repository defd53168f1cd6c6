// What a parse listener sees while the parser runs, and what the contexts of
// the finished tree offer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lib/parser/RivuDarivBaseListener.h"
#include "client/lib/parser/RivuDarivBaseVisitor.h"
#include "client/lib/parser/grammar_test_support.h"

namespace cvql::parser {
namespace {

using testing::ContextName;
using testing::ParseStatement;

// Records generic events with the context type and the label-specific ones
// of the rules a CONTACT statement passes through.
class Recording : public RivuDarivBaseListener {
 public:
  // Filled in arrival order, one string per event. Tests compare the whole sequence or search it,
  // and a fresh Recording starts empty.
  std::vector<std::string> events;

  // Tagged with ContextName of the context, so the same rule can show as CommandContext on entry
  // and as a labeled type such as ContactStatementContext later.
  void enterEveryRule(antlr4::ParserRuleContext* ctx) override {
    events.push_back("enterEveryRule " + ContextName(ctx));
  }
  void exitEveryRule(antlr4::ParserRuleContext* ctx) override {
    events.push_back("exitEveryRule " + ContextName(ctx));
  }
  // Tokens the parser actually consumes arrive here with their text, for example CONTACT, SALES
  // and ;.
  void visitTerminal(antlr4::tree::TerminalNode* node) override {
    events.push_back("terminal " + node->getText());
  }
  void visitErrorNode(antlr4::tree::ErrorNode* node) override {
    events.push_back("error " + node->getText());
  }
  void enterSingleCommand(RivuDarivParser::SingleCommandContext*) override {
    events.push_back("enterSingleCommand");
  }
  void exitSingleCommand(RivuDarivParser::SingleCommandContext*) override {
    events.push_back("exitSingleCommand");
  }
  // Not heard while parsing, because the labeled context only exists after the command rule was
  // entered as a plain CommandContext. A tree walk does call it.
  void enterContactStatement(RivuDarivParser::ContactStatementContext*) override {
    events.push_back("enterContactStatement");
  }
  void exitContactStatement(RivuDarivParser::ContactStatementContext*) override {
    events.push_back("exitContactStatement");
  }
  void enterContactStmt(RivuDarivParser::ContactStmtContext*) override {
    events.push_back("enterContactStmt");
  }
  void exitContactStmt(RivuDarivParser::ContactStmtContext*) override { events.push_back("exitContactStmt"); }
};

// Implements only the runtime's four generic operations.
class GenericOnly : public antlr4::tree::ParseTreeListener {
 public:
  // Incremented by each of the four generic operations, so it stays zero if nothing dispatches to
  // them.
  int calls = 0;
  void visitTerminal(antlr4::tree::TerminalNode*) override { ++calls; }
  void visitErrorNode(antlr4::tree::ErrorNode*) override { ++calls; }
  void enterEveryRule(antlr4::ParserRuleContext*) override { ++calls; }
  void exitEveryRule(antlr4::ParserRuleContext*) override { ++calls; }
};

// Builds the lexer, token stream and parser by hand so that a parse listener can be attached
// before singleCommand runs. Every object is moved into *keep, so the caller can still use the
// tree and its tokens after return.
std::vector<std::string> EventsOf(std::string_view text, std::unique_ptr<testing::Parse>* keep) {
  auto input = NewCharStream(text);
  auto parse = std::make_unique<testing::Parse>();
  parse->input = std::move(*input);
  parse->lexer = NewRivuDarivLexer(parse->input.get());
  parse->tokens = std::make_unique<antlr4::CommonTokenStream>(parse->lexer.get());
  parse->parser = NewRivuDarivParser(parse->tokens.get());
  // Keeps the default console listener from printing the syntax errors that inputs such as
  // CONTACT; provoke; error recovery still happens.
  parse->parser->removeErrorListeners();
  Recording recording;
  // A parse listener hears events while the parser builds the tree, in the order rules are entered
  // and exited, unlike a walk of the finished tree.
  parse->parser->addParseListener(&recording);
  parse->tree = parse->parser->singleCommand();
  // Detached before returning, because recording is a local that dies with this call while the
  // parser lives on in *keep.
  parse->parser->removeParseListeners();
  *keep = std::move(parse);
  return recording.events;
}

// The generic enter comes before the rule-specific one. The command rule is entered as a
// CommandContext and the label then takes its place, so only exitContactStatement and a
// ContactStatementContext exit appear.
TEST(ParseEventsTest, LabeledRuleEntersWithItsOwnContextAndExitsWithTheLabel) {
  std::unique_ptr<testing::Parse> parse;
  const std::vector<std::string> expected = {
      "enterEveryRule SingleCommandContext",
      "enterSingleCommand",
      "enterEveryRule CommandContext",
      "terminal CONTACT",
      "enterEveryRule ContactStmtContext",
      "enterContactStmt",
      "terminal SALES",
      "exitContactStmt",
      "exitEveryRule ContactStmtContext",
      "exitContactStatement",
      "exitEveryRule ContactStatementContext",
      "terminal ;",
      "exitSingleCommand",
      "exitEveryRule SingleCommandContext",
  };
  EXPECT_EQ(EventsOf("CONTACT SALES;", &parse), expected);
}

// With SALES missing, recovery puts into the tree a SALES token that the input never held.
TEST(ParseEventsTest, ConjuredTokenIsAnErrorNodeOfTheExpectedType) {
  std::unique_ptr<testing::Parse> parse;
  const std::vector<std::string> events = EventsOf("CONTACT;", &parse);
  // A conjured token is never consumed, so no listener hears of it.
  EXPECT_EQ(std::find(events.begin(), events.end(), "terminal SALES"), events.end());
  // Despite the error, the command still resolves to the ContactStatement label.
  auto* stmt = dynamic_cast<RivuDarivParser::ContactStatementContext*>(parse->tree->command());
  ASSERT_NE(stmt, nullptr);
  ASSERT_NE(stmt->contactStmt(), nullptr);
  antlr4::tree::TerminalNode* sales = stmt->contactStmt()->SALES();
  ASSERT_NE(sales, nullptr);
  // The accessor returns the conjured node, which is an ErrorNode yet carries the expected SALES
  // type.
  EXPECT_NE(dynamic_cast<antlr4::tree::ErrorNode*>(sales), nullptr);
  EXPECT_EQ(sales->getSymbol()->getType(), RivuDarivParser::SALES);
}

// With only a semicolon, no command alternative matches, so the command context stays a plain
// CommandContext and exits as one.
TEST(ParseEventsTest, NoPlainCommandExitWithoutAnAlternative) {
  std::unique_ptr<testing::Parse> parse;
  const std::vector<std::string> events = EventsOf(";", &parse);
  // Events 0 and 1 are the single command's generic and specific enters, so elements 2 and 3 are
  // the command's entry and exit.
  const std::vector<std::string> command_events(events.begin() + 2, events.begin() + 4);
  EXPECT_EQ(command_events,
            (std::vector<std::string>{"enterEveryRule CommandContext", "exitEveryRule CommandContext"}));
  EXPECT_EQ(ContextName(parse->tree->command()), "CommandContext");
}

// A walk over the finished tree sees the command as a ContactStatementContext from the start.
// Events 0 and 1 belong to singleCommand, and event 2 is the labeled context's generic enter.
TEST(ParseEventsTest, WalkingTheTreeCallsLabelEnterOperations) {
  auto parse = ParseStatement("CONTACT SALES;");
  ASSERT_TRUE(parse->accepted());
  Recording recording;
  antlr4::tree::ParseTreeWalker::DEFAULT.walk(&recording, parse->tree);
  EXPECT_NE(std::find(recording.events.begin(), recording.events.end(), "enterContactStatement"),
            recording.events.end());
  EXPECT_EQ(recording.events[2], "enterEveryRule ContactStatementContext");
}

// Calling enterRule and exitRule on a context directly reaches only its rule-specific operations,
// never enterEveryRule or exitEveryRule. A listener that is not a grammar listener receives
// nothing at all.
TEST(ParseEventsTest, EnterRuleDispatchesOnlyToGrammarListeners) {
  auto parse = ParseStatement("CONTACT SALES;");
  Recording recording;
  parse->tree->enterRule(&recording);
  parse->tree->exitRule(&recording);
  EXPECT_EQ(recording.events, (std::vector<std::string>{"enterSingleCommand", "exitSingleCommand"}));

  GenericOnly generic;
  parse->tree->enterRule(&generic);
  parse->tree->exitRule(&generic);
  EXPECT_EQ(generic.calls, 0);
}

TEST(ParseEventsTest, AccessorsFindLabeledChildrenAndNothingElse) {
  auto parse = ParseStatement("CONTACT SALES;");
  ASSERT_TRUE(parse->accepted());
  RivuDarivParser::CommandContext* command = parse->tree->command();
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->getRuleIndex(), RivuDarivParser::RuleCommand);
  auto* contact = dynamic_cast<RivuDarivParser::ContactStatementContext*>(command);
  ASSERT_NE(contact, nullptr);
  EXPECT_NE(contact->CONTACT(), nullptr);
  EXPECT_EQ(contact->contactStmt()->SALES()->getText(), "SALES");
  // A context reports its rule; the entry context has no invoking state.
  EXPECT_EQ(parse->tree->getRuleIndex(), 0u);
  // -1 converted to size_t, the largest value, stands for "no invoking state".
  EXPECT_EQ(parse->tree->invokingState, static_cast<size_t>(-1));
  // Token and list accessors of tokens that are not among the children.
  EXPECT_EQ(parse->tree->getToken(RivuDarivParser::SALES, 0), nullptr);
  EXPECT_TRUE(parse->tree->getTokens(RivuDarivParser::SALES).empty());
}

// Counts visits of children; does not implement the grammar's visitor.
class ChildCounter : public antlr4::tree::AbstractParseTreeVisitor {
 public:
  int children_visits = 0;
  // Counts the call, then delegates to the base, which visits each child in turn. Terminals do not
  // add to the count.
  antlrcpp::Any visitChildren(antlr4::tree::ParseTree* node) override {
    ++children_visits;
    return AbstractParseTreeVisitor::visitChildren(node);
  }
};

// Overrides only visitContactStmt, so every other context still goes through the base visitor's
// default.
class ContactVisitor : public RivuDarivBaseVisitor {
 public:
  antlrcpp::Any visitContactStmt(RivuDarivParser::ContactStmtContext*) override {
    return std::string("contact");
  }
};

// A visitor that is not the grammar's visitor makes each context fall back to visitChildren. The
// grammar's visitor instead gets the label's own operation and its return value.
TEST(ParseEventsTest, AcceptUsesTheGrammarVisitorOrVisitsChildren) {
  auto parse = ParseStatement("CONTACT SALES;");
  ChildCounter counter;
  parse->tree->accept(&counter);
  // singleCommand, the labeled command and contactStmt each visit children.
  EXPECT_EQ(counter.children_visits, 3);

  ContactVisitor visitor;
  auto* contact = dynamic_cast<RivuDarivParser::ContactStatementContext*>(parse->tree->command());
  // accept dispatches to visitContactStmt, and the std::string it returns comes back wrapped in
  // antlrcpp::Any.
  antlrcpp::Any result = contact->contactStmt()->accept(&visitor);
  EXPECT_EQ(result.as<std::string>(), "contact");
}

}  // namespace
}  // namespace cvql::parser
