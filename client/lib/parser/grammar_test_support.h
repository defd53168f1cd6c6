// Shared by the grammar's table tests: parses one statement with error
// listeners replaced by a recorder, and names contexts by their type.
#ifndef CVQL_CLIENT_LIB_PARSER_GRAMMAR_TEST_SUPPORT_H_
#define CVQL_CLIENT_LIB_PARSER_GRAMMAR_TEST_SUPPORT_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/lib/parser/recognizers.h"

namespace cvql::parser::testing {

struct SyntaxError {
  // The context in force when the error was reported: the context of the
  // rule in which it arose ("CommandContext", "StringValueContext", ...).
  std::string context;
  size_t rule_index = 0;
  // The offending token: its text ("<EOF>" at the end) and where it starts
  // in the statement (the text's length at the end).
  std::string token;
  size_t position = 0;
  std::string message;
};

struct Parse {
  std::unique_ptr<antlr4::ANTLRErrorListener> recorder;
  std::unique_ptr<antlr4::ANTLRInputStream> input;
  std::unique_ptr<RivuDarivLexer> lexer;
  std::unique_ptr<antlr4::CommonTokenStream> tokens;
  std::unique_ptr<RivuDarivParser> parser;
  RivuDarivParser::SingleCommandContext* tree = nullptr;
  std::vector<SyntaxError> errors;

  bool accepted() const { return errors.empty(); }
  // Type name of the command's context ("ListStatementContext"), or "" when
  // the tree has none.
  std::string command() const;
};

// Parses text with SingleCommand; fails the current test on invalid UTF-8.
std::unique_ptr<Parse> ParseStatement(std::string_view text);

// The context's class name without namespaces ("ContactStatementContext").
std::string ContextName(const antlr4::tree::ParseTree* node);

// The first context of that type name in a pre-order walk, or null.
const antlr4::ParserRuleContext* FindContext(const antlr4::tree::ParseTree* root,
                                             std::string_view context_name);

// "accepted" or "rejected in <context> at <position> <token>", for readable
// failures in table tests.
std::string Describe(const Parse& parse);

// Offending-token text of an error at the end of the input.
inline constexpr std::string_view kEnd = "<EOF>";

// One statement of a table. An empty error_in means the statement is
// accepted; otherwise error_in names the context in which the first syntax
// error arose and error_at is the text from the offending token on (its
// first occurrence in the statement), or kEnd for the end of the input.
struct Case {
  std::string_view text;
  std::string_view command;     // the command rule's labeled context
  std::string_view holds = "";  // a context the tree must contain, or ""
  std::string_view error_in = "";
  std::string_view error_at = "";
};

// Parses every statement of the table and checks it against its row.
void RunTable(std::span<const Case> cases);

// One row of a path table: after parsing `text` (an unfinished statement,
// as the completer sees it), a context named `on_path` must stand on the
// path from the last context entered up to the root.
struct PathCase {
  std::string_view text;
  std::string_view on_path;
};
void RunPathTable(std::span<const PathCase> cases);

}  // namespace cvql::parser::testing

#endif  // CVQL_CLIENT_LIB_PARSER_GRAMMAR_TEST_SUPPORT_H_
