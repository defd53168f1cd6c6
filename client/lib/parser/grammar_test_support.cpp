/*
 * Parses single statements of the RivuDariv grammar and checks them against test tables.
 * ParseStatement builds the input, lexer, token stream and parser inside one Parse, so the tree
 * lives as long as the streams it points into. A Recorder in the same Parse appends each parser
 * error to its errors. ContextName names any node by its demangled dynamic type. RunTable and
 * RunPathTable compare these names with each row.
 */
#include "client/lib/parser/grammar_test_support.h"

#include "client/lib/parser/RivuDarivBaseListener.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <typeinfo>

namespace cvql::parser::testing {
namespace {

// Converts each reported syntax error into a SyntaxError and appends it to a vector it does not
// own, so that vector must outlive the listener.
class Recorder : public antlr4::BaseErrorListener {
 public:
  explicit Recorder(std::vector<SyntaxError>* out) : out_(out) {}

  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offending, size_t /*line*/,
                   size_t /*column*/, const std::string& msg, std::exception_ptr /*e*/) override {
    SyntaxError err;
    err.message = msg;
    if (auto* parser = dynamic_cast<antlr4::Parser*>(recognizer)) {
      antlr4::ParserRuleContext* ctx = parser->getContext();
      err.context = ContextName(ctx);
      // With no current context, both the context name and rule_index stay empty or zero.
      err.rule_index = ctx ? ctx->getRuleIndex() : 0;
    }
    if (offending != nullptr) {
      err.token = offending->getType() == antlr4::Token::EOF ? "<EOF>" : offending->getText();
      err.position = offending->getStartIndex();
    }
    out_->push_back(std::move(err));
  }

 private:
  std::vector<SyntaxError>* out_;
};

}  // namespace

std::string Parse::command() const {
  if (tree == nullptr || tree->command() == nullptr) return "";
  return ContextName(tree->command());
}

std::unique_ptr<Parse> ParseStatement(std::string_view text) {
  auto parse = std::make_unique<Parse>();
  auto input = NewCharStream(text);
  // On invalid UTF-8 the returned Parse has a null tree, and RunTable's ASSERT_NE then stops that
  // table.
  if (!input) {
    ADD_FAILURE() << input.error().message();
    return parse;
  }
  parse->input = std::move(*input);
  parse->lexer = NewRivuDarivLexer(parse->input.get());
  // Without its error listeners the lexer neither prints nor records errors, so errors holds only
  // parser errors.
  parse->lexer->removeErrorListeners();
  parse->tokens = std::make_unique<antlr4::CommonTokenStream>(parse->lexer.get());
  parse->parser = NewRivuDarivParser(parse->tokens.get());
  parse->parser->removeErrorListeners();
  parse->recorder = std::make_unique<Recorder>(&parse->errors);
  parse->parser->addErrorListener(parse->recorder.get());
  parse->tree = parse->parser->singleCommand();
  // Detaching the recorder after parsing leaves the parser holding no pointer into Parse.
  parse->parser->removeErrorListeners();
  return parse;
}

std::string ContextName(const antlr4::tree::ParseTree* node) {
  if (node == nullptr) return "";
  const char* mangled = typeid(*node).name();
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence free. On failure the mangled name is kept.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // For example, "RivuDarivParser::ListStatementContext" becomes "ListStatementContext".
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

const antlr4::ParserRuleContext* FindContext(const antlr4::tree::ParseTree* root,
                                             std::string_view context_name) {
  // Terminal nodes are not rule contexts, so they end the pre-order search along that branch.
  const auto* ctx = dynamic_cast<const antlr4::ParserRuleContext*>(root);
  if (ctx == nullptr) return nullptr;
  if (ContextName(ctx) == context_name) return ctx;
  for (const antlr4::tree::ParseTree* child : ctx->children) {
    if (const auto* found = FindContext(child, context_name)) return found;
  }
  return nullptr;
}

std::string Describe(const Parse& parse) {
  if (parse.accepted()) return "accepted";
  // front() is valid here because accepted() is false only when errors is non-empty.
  const SyntaxError& e = parse.errors.front();
  return "rejected in " + e.context + " at " + std::to_string(e.position) + " " + e.token;
}

void RunTable(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto parse = ParseStatement(c.text);
    ASSERT_NE(parse->tree, nullptr);
    EXPECT_EQ(parse->command(), c.command);
    if (!c.holds.empty()) {
      EXPECT_NE(FindContext(parse->tree, c.holds), nullptr) << "no " << c.holds;
    }
    if (c.error_in.empty()) {
      // gtest evaluates the streamed message only when the check fails, which is the only time
      // errors is non-empty.
      EXPECT_TRUE(parse->accepted()) << Describe(*parse) << ": " << parse->errors.front().message;
      continue;
    }
    ASSERT_FALSE(parse->accepted()) << "expected an error in " << c.error_in;
    const testing::SyntaxError& first = parse->errors.front();
    EXPECT_EQ(first.context, c.error_in) << first.message;
    if (c.error_at == kEnd) {
      EXPECT_EQ(first.token, kEnd) << first.message;
      // An error at the end must report the text's length as its position.
      EXPECT_EQ(first.position, c.text.size());
    } else {
      // A row whose error_at does not occur in its text is a table mistake. Otherwise its first
      // occurrence gives the expected position.
      ASSERT_NE(c.text.find(c.error_at), std::string_view::npos) << "bad table row";
      EXPECT_EQ(first.position, c.text.find(c.error_at)) << first.message;
      // The row may give more or less text than the token itself.
      EXPECT_TRUE(c.error_at.starts_with(first.token) ||
                  std::string_view(first.token).starts_with(c.error_at))
          << first.token;
    }
  }
}

namespace {

class LastEntered : public RivuDarivBaseListener {
 public:
  // Runs as a parse listener during parsing, so last ends as the most recently entered rule, even
  // in unfinished input.
  void enterEveryRule(antlr4::ParserRuleContext* ctx) override { last = ctx; }
  antlr4::ParserRuleContext* last = nullptr;
};

}  // namespace

void RunPathTable(std::span<const PathCase> cases) {
  for (const PathCase& row : cases) {
    SCOPED_TRACE(std::string(row.text));
    LastEntered listener;
    auto input = NewCharStream(row.text);
    ASSERT_TRUE(input.has_value());
    auto lexer = NewRivuDarivLexer(input->get());
    antlr4::CommonTokenStream tokens(lexer.get());
    auto parser = NewRivuDarivParser(&tokens);
    parser->removeErrorListeners();
    parser->addParseListener(&listener);
    parser->singleCommand();
    ASSERT_NE(listener.last, nullptr);
    bool found = false;
    // parent is a ParseTree*, and the cast yields null above the root, ending the walk.
    for (antlr4::RuleContext* c = listener.last; c != nullptr;
         c = dynamic_cast<antlr4::RuleContext*>(c->parent)) {
      if (ContextName(c) == row.on_path) found = true;
    }
    EXPECT_TRUE(found) << "last entered " << ContextName(listener.last);
  }
}

}  // namespace cvql::parser::testing
