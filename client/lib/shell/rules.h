// Fills the preferred rules that the completion core reports at the caret:
// catalogue names, numeric placeholders, qualified names built from the
// dotted text before the caret, or nothing.
#ifndef CVQL_CLIENT_LIB_SHELL_RULES_H_
#define CVQL_CLIENT_LIB_SHELL_RULES_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/lib/shell/lookups.h"
#include "platform/context/context.h"

namespace antlr4 {
class BufferedTokenStream;
class ParserRuleContext;
class Token;
}  // namespace antlr4

namespace cvql::shell {

// The last rule context entered and its ancestors, root first.
using ContextChain = std::vector<antlr4::ParserRuleContext*>;

// The current objects of the session that completion uses.
struct SessionObjects {
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> store;
};

// What a qualified-name completer reads of the line.
struct QualifiedInput {
  const Context& ctx;
  const SessionObjects& session;
  antlr4::BufferedTokenStream& stream;
  const std::vector<std::string>& prefix;
  const antlr4::Token& caret;
  const antlr4::Token& end;
  Catalogue& conn;
};

std::vector<std::string> completeRules(const Context& ctx, const std::vector<std::string>& prefix,
                                       const std::map<int, std::vector<int>>& rules,
                                       const ContextChain& chain, antlr4::BufferedTokenStream& stream,
                                       const antlr4::Token& caret, Catalogue& conn);

std::vector<std::string> completeQualifiedDescriptorName(const QualifiedInput& in);
std::vector<std::string> completeQualifiedSchemaName(const QualifiedInput& in);
std::vector<std::string> completeQualifiedRelationName(const QualifiedInput& in);
std::vector<std::string> completeQualifiedEntityName(const QualifiedInput& in);

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_RULES_H_
