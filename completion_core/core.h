// Code completion over a parser's ATN: given the tokens up to a caret token,
// which token types may stand at the caret and which of a chosen set of
// rules (the preferred rules) may begin or continue there. It never parses;
// it walks the ATN over the tokens before the caret along every path that
// they allow. Works for any ANTLR 4 parser.
//
//   CodeCompletionCore core(parser, {kDatabaseName}, {}, nullptr);
//   CandidatesCollection c = core.CollectCandidates(caret->getTokenIndex());
//
// Token type -2 stands for epsilon (the start rule may end here), -1 for
// the end of input.
#ifndef CVQL_COMPLETION_CORE_CORE_H_
#define CVQL_COMPLETION_CORE_CORE_H_

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <antlr4-runtime.h>

namespace cvql::completion {

inline constexpr int kEpsilon = -2;
inline constexpr int kEOF = -1;

struct CandidatesCollection {
  // Token type -> the token types that must follow it (empty when none or
  // when they differ between the paths that offer it).
  std::map<int, std::vector<int>> Tokens;
  // Preferred rule -> the rules through which it was reached (outermost
  // first, the rule itself excluded).
  std::map<int, std::vector<int>> Rules;
  // Preferred rule entered by the walk -> the character offsets its text
  // covers.
  std::map<int, std::vector<int>> RulePositions;
};

struct Vocabulary {
  std::vector<std::string> LiteralNames;
  std::vector<std::string> SymbolicNames;
};

class CodeCompletionCore {
 public:
  // `log` may be null (no trace). The parser and its token stream must
  // outlive the core.
  CodeCompletionCore(antlr4::Parser* parser, std::set<int> preferred_rules,
                     std::set<int> ignored_tokens, std::ostream* log = nullptr);

  // `caret_token_index` is the stream index of the caret token. A context
  // names the start rule and the first token walked; without one the walk
  // starts at stream index 0 with rule 0. Leaves the stream where it was.
  CandidatesCollection CollectCandidates(size_t caret_token_index,
                                         antlr4::ParserRuleContext* context = nullptr);

  std::string GetDisplayName(int token_type) const;
  const std::set<int>& GetPreferredRules() const { return preferredRules; }
  void SetPreferredRules(std::set<int> rules) { preferredRules = std::move(rules); }

  // Trace switches; all on by default, but nothing is written without a log.
  bool showResult = true;
  bool showDebugOutput = true;
  bool debugOutputWithTransitions = true;
  bool showRuleStack = true;

 private:
  using RuleList = std::vector<int>;
  // Absent is distinct from empty: the epsilon and wildcard sets have no
  // fixed following tokens at all.
  using FollowingList = std::optional<std::vector<int>>;

  struct FollowSetWithPath {
    antlr4::misc::IntervalSet Intervals;
    RuleList Path;
    FollowingList Following;
  };
  struct FollowSetsHolder {
    std::vector<FollowSetWithPath> Sets;
    antlr4::misc::IntervalSet Combined;
  };
  struct PipelineEntry {
    antlr4::atn::ATNState* State;
    size_t TokenIndex;
  };

  std::set<size_t> processRule(antlr4::atn::RuleStartState* start_state, size_t token_index,
                               RuleList& call_stack, std::string indentation);
  std::vector<FollowSetWithPath> determineFollowSets(antlr4::atn::ATNState* start,
                                                     antlr4::atn::ATNState* stop);
  void collectFollowSets(antlr4::atn::ATNState* s, antlr4::atn::ATNState* stop_state,
                         std::vector<FollowSetWithPath>& follow_sets,
                         std::set<antlr4::atn::ATNState*>& seen, RuleList& rule_stack);
  std::vector<int> getFollowingTokens(const antlr4::atn::Transition* transition) const;
  bool translateToRuleIndex(const RuleList& rule_stack);
  bool checkPredicate(const antlr4::atn::PredicateTransition* transition) const;
  // Sets a token's entry, keeping it only while every source agrees.
  void mergeToken(int type, const FollowingList& following);

  std::string generateBaseDescription(antlr4::atn::ATNState* state) const;
  void printDescription(const std::string& indentation, antlr4::atn::ATNState* state,
                        const std::string& base_description, size_t token_index);
  void printRuleState(const RuleList& stack);

  std::set<int> ignoredTokens;
  std::set<int> preferredRules;
  antlr4::Parser* parser;
  const antlr4::atn::ATN& atn;
  Vocabulary vocabulary;
  std::vector<std::string> ruleNames;
  std::vector<antlr4::Token*> tokens;
  size_t tokenStartIndex = 0;
  size_t statesProcessed = 0;
  std::map<int, std::map<size_t, std::set<size_t>>> shortcutMap;
  std::map<int, FollowingList> candidateTokens;
  CandidatesCollection candidates;
  std::map<std::string, std::map<size_t, FollowSetsHolder>> followSetsByATN;
  std::ostream* log;
};

}  // namespace cvql::completion

#endif  // CVQL_COMPLETION_CORE_CORE_H_
