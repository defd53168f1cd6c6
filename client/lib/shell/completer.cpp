#include "client/lib/shell/completer.h"

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include <antlr4-runtime.h>

#include "client/lib/parser/RivuDarivBaseListener.h"
#include "client/lib/parser/completer_helpers.h"
#include "client/lib/parser/recognizers.h"
#include "client/lib/shell/rules.h"
#include "client/lib/shell/text.h"
#include "completion_core/core.h"
#include "platform/strings/escape.h"

namespace cvql::shell {
namespace {

using Lines = std::vector<std::string>;

// Rules whose text comes from the catalogue or a placeholder rather than
// from raw token types.
const std::set<int>& PreferredRules() {
  using P = parser::RivuDarivParser;
  static const std::set<int> kRules = {
      P::RuleDatabaseName,
      P::RuleSchemaName,
      P::RuleRelationName,
      P::RuleStoreName,
      P::RuleDescriptorName,
      P::RuleEntityName,
      P::RuleQualifiedEntityName,
      P::RuleQueryIdentifier,
      P::RuleQualifiedSchemaName,
      P::RuleQualifiedDescriptorName,
      P::RuleQualifiedRelationName,
      P::RuleIntegerLiteral,
      P::RuleDecimalLiteral,
      P::RuleDescriptorSourceName,
      P::RuleFunctionSourceName,
      P::RuleFunctionSpec,
      P::RuleStringValue,
      P::RuleRegionName,
      P::RuleApiTokenName,
      P::RuleSchemaRegistryName,
      P::RuleRoleName,
      P::RuleOrgNameOrID,
      P::RuleInvitationID,
      P::RuleConnectorName,
      P::RuleSecurityIntegrationName,
      P::RuleEmailAddress,
      P::RuleMetricsIntegrationName,
      P::RuleSecretName,
      P::RuleComputePoolName,
  };
  return kRules;
}

bool Excluded(const std::string& name) { return name == "CONTACT"; }

class lastTreeNodeContextListener : public parser::RivuDarivBaseListener {
 public:
  void enterEveryRule(antlr4::ParserRuleContext* ctx) override { lastContext = ctx; }
  antlr4::ParserRuleContext* lastContext = nullptr;
};

// `prefix`: the texts of the tokens before `caret`.
Lines collectCandidates(const Context& ctx, parser::RivuDarivParser& p, const antlr4::Token& caret,
                        const ContextChain& chain, antlr4::BufferedTokenStream& stream, const Lines& prefix,
                        sql::Conn& conn) {
  const size_t i = caret.getTokenIndex();
  std::string word;
  for (size_t k = i; k < stream.size() && stream.get(k)->getType() != antlr4::Token::EOF; ++k) {
    word += stream.get(k)->getText();
  }

  completion::CodeCompletionCore core(&p, PreferredRules(), {}, nullptr);
  const completion::CandidatesCollection c = core.CollectCandidates(i);

  Lines out = completeRules(ctx, prefix, c.Rules, chain, stream, caret, conn);
  const std::string lower_word = ToLower(word);
  const bool any = TrimSpace(word).empty();
  for (const auto& [type, following] : c.Tokens) {
    const std::string name = parser::TrimQuote(core.GetDisplayName(type));
    if (Excluded(name)) continue;
    if (!any && !ToLower(name).starts_with(lower_word)) continue;
    std::string text = name;
    for (int f : following) text += " " + parser::TrimQuote(core.GetDisplayName(f));
    appendCompletion(prefix, 0, text, out);
  }
  return out;
}

Lines Complete(const Context& ctx, sql::Conn& conn, std::string_view text) {
  // Invalid UTF-8 cannot be lexed: nothing to offer.
  auto input = parser::NewCharStream(text);
  if (!input.has_value()) return {};
  auto lexer = parser::NewRivuDarivLexer(input->get());
  // Syntax errors are the norm while typing; nothing may reach the console.
  lexer->removeErrorListeners();
  antlr4::CommonTokenStream stream(lexer.get(), antlr4::Token::DEFAULT_CHANNEL);
  auto p = parser::NewRivuDarivParser(&stream);
  p->removeErrorListeners();
  p->setBuildParseTree(true);
  lastTreeNodeContextListener listener;
  p->addParseListener(&listener);
  try {
    p->singleCommand();
  } catch (const std::exception&) {
    // The default strategy recovers; anything else still leaves the tokens read so far.
  }
  p->removeParseListeners();

  const antlr4::Token* caret = nullptr;
  for (size_t k = stream.size(); k-- > 0;) {
    if (stream.get(k)->getType() != antlr4::Token::EOF) {
      caret = stream.get(k);
      break;
    }
  }
  if (caret == nullptr) return {};

  ContextChain chain;
  for (antlr4::RuleContext* c = listener.lastContext; c != nullptr;
       c = dynamic_cast<antlr4::RuleContext*>(c->parent)) {
    if (auto* prc = dynamic_cast<antlr4::ParserRuleContext*>(c)) chain.push_back(prc);
  }
  std::reverse(chain.begin(), chain.end());

  const size_t i = caret->getTokenIndex();
  // One prefix for all passes, shortened as the caret steps back: building
  // it anew for each pass cost most of the time on a long line.
  Lines prefix;
  prefix.reserve(i);
  for (size_t k = 0; k < i; ++k) prefix.push_back(stream.get(k)->getText());
  Lines result = collectCandidates(ctx, *p, *caret, chain, stream, prefix, conn);
  // Each step collects anew over the whole statement: a long run of tokens
  // without a space (pasted text) would cost quadratic time.
  constexpr size_t kMaxStepsBack = 64;
  for (size_t b = 1; b < i && b <= kMaxStepsBack; ++b) {
    const antlr4::Token* t = stream.get(i - b);
    if (t->getText() == " ") break;
    prefix.resize(i - b);
    Lines more = collectCandidates(ctx, *p, *t, chain, stream, prefix, conn);
    result.insert(result.end(), more.begin(), more.end());
    if (!result.empty()) break;
  }
  // A candidate is shown in the list and put into the line as it is: one
  // with a byte that a terminal acts on (a name from the catalogue) is left
  // out rather than shown.
  std::erase_if(result, [](const std::string& c) { return strings::NeedsEscape(c, false); });
  std::sort(result.begin(), result.end());
  return result;
}

// Building the grammar's shared tables takes tens of milliseconds; doing it
// while the user types the first line keeps the first Tab quick. A Tab
// pressed before it is done waits for the same build.
std::shared_ptr<std::jthread> WarmUpGrammar() {
  if (parser::RivuDarivLexer::sharedTablesBuilt() && parser::RivuDarivParser::sharedTablesBuilt())
    return nullptr;
  return std::make_shared<std::jthread>([] {
    antlr4::ANTLRInputStream input;
    auto lexer = parser::NewRivuDarivLexer(&input);
    antlr4::CommonTokenStream stream(lexer.get());
    parser::NewRivuDarivParser(&stream);
  });
}

}  // namespace

CompletionFunction NewCompleter(const Context& ctx, sql::Conn& conn) {
  return [ctx, &conn, warm_up = WarmUpGrammar()](std::string_view before_cursor) {
    (void)warm_up;  // joined when the last copy of the function goes
    return Complete(ctx, conn, before_cursor);
  };
}

}  // namespace cvql::shell
