#include "client/lib/shell/completer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <antlr4-runtime.h>

#include "client/lib/parser/RivuDarivBaseListener.h"
#include "client/lib/parser/completer_helpers.h"
#include "client/lib/parser/recognizers.h"
#include "client/lib/shell/bounded_tokens.h"
#include "client/lib/shell/lookups.h"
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

// `prefix`: the texts of the tokens before `caret`. None: the walk passed a
// bound and the press declines.
std::optional<Lines> collectCandidates(const Context& ctx, parser::RivuDarivParser& p,
                                       const antlr4::Token& caret, const ContextChain& chain,
                                       antlr4::BufferedTokenStream& stream, const Lines& prefix,
                                       Catalogue& conn, completion::WalkLimits limits) {
  const size_t i = caret.getTokenIndex();
  std::string word;
  for (size_t k = i; k < stream.size() && stream.get(k)->getType() != antlr4::Token::EOF; ++k) {
    word += stream.get(k)->getText();
  }

  completion::CodeCompletionCore core(&p, PreferredRules(), {}, nullptr);
  core.SetLimits(std::move(limits));
  const completion::CandidatesCollection c = core.CollectCandidates(i);
  if (c.stopped) return std::nullopt;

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

// How much of `candidate` stands at its start as typed, with or without
// the blanks before it: Tab puts in only what follows. Cut at the start of
// a character.
size_t KeptOfTyped(std::string_view candidate, std::string_view typed) {
  auto common = [candidate](std::string_view t) {
    return static_cast<size_t>(std::mismatch(candidate.begin(), candidate.end(), t.begin(), t.end()).first -
                               candidate.begin());
  };
  size_t kept = std::max(common(typed), common(strings::Trim(typed)));
  while (kept > 0 && kept < candidate.size() &&
         (static_cast<unsigned char>(candidate[kept]) & 0xc0) == 0x80) {
    --kept;
  }
  return kept;
}

Lines Complete(const Context& ctx, const Context& press, sql::Conn& shell_conn, std::string_view text,
               std::chrono::milliseconds max_work) {
  // Beyond the bounds the press declines at once: a real statement never
  // reaches them, and the grammar's runtime recurses once per nesting level.
  if (text.size() > kTabMaxLineBytes) return {};
  // The parse and each walk have their own time: a slow lookup between
  // them is not work of ours.
  auto stop_after_work = [&press, max_work] {
    const auto deadline = std::chrono::steady_clock::now() + max_work;
    return [&press, deadline] { return press.Done() || std::chrono::steady_clock::now() >= deadline; };
  };

  // Invalid UTF-8 cannot be lexed: nothing to offer.
  auto input = parser::NewCharStream(text);
  if (!input.has_value()) return {};
  auto lexer = parser::NewRivuDarivLexer(input->get());
  // Syntax errors are the norm while typing; nothing may reach the console.
  lexer->removeErrorListeners();
  // Only the data types recurse in this grammar, each level inside '<': the
  // nesting bound also bounds how deep the parse and its prediction go.
  // The parse's time starts once the parser is made: the first press of
  // the process may wait there for the grammar's shared tables.
  std::function<bool()> parse_stop;
  BoundedTokenSource bounded(*lexer, {.max_tokens = kTabMaxTokens, .max_nesting = kTabMaxNesting},
                             [&parse_stop] { return parse_stop && parse_stop(); });
  antlr4::CommonTokenStream stream(&bounded, antlr4::Token::DEFAULT_CHANNEL);
  auto p = parser::NewRivuDarivParser(&stream);
  parse_stop = stop_after_work();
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
  if (bounded.declined()) return {};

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

  // Lookups end with the shell and with the press (Ctrl+C).
  auto [lookup_ctx, cancel_lookups] = WithCancel(ctx);
  CancelRegistration press_ends = press.OnCancel([cancel = cancel_lookups] { cancel(); });
  // Each question goes to the service once a press, however many passes ask it.
  Catalogue catalogue(shell_conn);
  auto limits = [&] {
    return completion::WalkLimits{.max_rule_depth = kTabMaxRuleDepth, .stop = stop_after_work()};
  };

  const size_t i = caret->getTokenIndex();
  // One prefix for all passes, shortened as the caret steps back: building
  // it anew for each pass cost most of the time on a long line.
  Lines prefix;
  prefix.reserve(i);
  for (size_t k = 0; k < i; ++k) prefix.push_back(stream.get(k)->getText());
  std::optional<Lines> main =
      collectCandidates(lookup_ctx, *p, *caret, chain, stream, prefix, catalogue, limits());
  if (!main) return {};
  Lines result = std::move(*main);
  // Each step collects anew over the whole statement: a long run of tokens
  // without a space (pasted text) would cost quadratic time.
  constexpr size_t kMaxStepsBack = 64;
  size_t walked = i;
  for (size_t b = 1; b < i && b <= kMaxStepsBack; ++b) {
    const antlr4::Token* t = stream.get(i - b);
    if (t->getText() == " ") break;
    walked += i - b;
    if (walked > kTabMaxWalkedTokens) return {};
    prefix.resize(i - b);
    std::optional<Lines> more =
        collectCandidates(lookup_ctx, *p, *t, chain, stream, prefix, catalogue, limits());
    if (!more) return {};
    result.insert(result.end(), more->begin(), more->end());
    if (!result.empty()) break;
  }
  // A press cut short by Ctrl+C offers nothing rather than what it had.
  if (press.Done()) return {};
  // A candidate is shown in the list and put into the line as it is: one
  // that would put in a byte that a terminal acts on (a name from the
  // catalogue) is left out rather than shown. What it keeps of the typed
  // text is the user's, controls and all (the editor shows them escaped),
  // and so is a Tab pasted into the line: the editor shows it as spaces,
  // and the list as ^I.
  std::erase_if(result, [text](std::string c) {
    c.erase(0, KeptOfTyped(c, text));
    std::erase(c, '\t');
    return strings::NeedsEscape(c, false);
  });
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

CompletionFunction NewCompleter(const Context& ctx, sql::Conn& conn, std::chrono::milliseconds max_work) {
  return [ctx, &conn, max_work, warm_up = WarmUpGrammar()](const Context& press,
                                                           std::string_view before_cursor) {
    (void)warm_up;  // joined when the last copy of the function goes
    return Complete(ctx, press, conn, before_cursor, max_work);
  };
}

}  // namespace cvql::shell
