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
#include <functional>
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
  // The walk passed a bound (WalkLimits) and stopped: the maps are empty.
  bool stopped = false;
};

// Bounds of one walk. The walk recurses once per rule entered, so the depth
// bound keeps it off the end of the stack whatever the input's nesting.
struct WalkLimits {
  size_t max_rule_depth = 1000;
  // Asked every few thousand states; true stops the walk (a deadline, Ctrl+C).
  std::function<bool()> stop;
};

// The debug trace: where it goes and which parts it holds. Without a log
// nothing is written, whatever the switches say.
struct TraceOptions {
  std::ostream* log = nullptr;
  bool showResult = true;                  // summary at the end of CollectCandidates
  bool showDebugOutput = true;             // collection and consumption events
  bool debugOutputWithTransitions = true;  // each processed state's transitions
  bool showRuleStack = true;               // the rule stack at each processed state
};

struct Vocabulary {
  std::vector<std::string> LiteralNames;
  std::vector<std::string> SymbolicNames;
};

class CodeCompletionCore {
 public:
  // `log` may be null (no trace). The parser and its token stream must
  // outlive the core.
  CodeCompletionCore(antlr4::Parser* parser, std::set<int> preferred_rules, std::set<int> ignored_tokens,
                     std::ostream* log = nullptr);
  CodeCompletionCore(antlr4::Parser* parser, std::set<int> preferred_rules, std::set<int> ignored_tokens,
                     TraceOptions trace);

  // `caret_token_index` is the stream index of the caret token. A context
  // names the start rule and the first token walked; without one the walk
  // starts at stream index 0 with rule 0. Leaves the stream where it was.
  CandidatesCollection CollectCandidates(size_t caret_token_index,
                                         antlr4::ParserRuleContext* context = nullptr);

  std::string GetDisplayName(int token_type) const;
  const std::set<int>& GetPreferredRules() const { return preferredRules; }
  void SetPreferredRules(std::set<int> rules) { preferredRules = std::move(rules); }
  void SetLimits(WalkLimits limits) { limits_ = std::move(limits); }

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
  // The follow sets of a rule's start state, computed on first use.
  const FollowSetsHolder& FollowSetsOf(antlr4::atn::RuleStartState* start_state);
  // A rule entered at the caret: the rule itself or the tokens it may begin with.
  void CollectAtRuleStart(int rule, const FollowSetsHolder& follow_sets, const RuleList& call_stack);
  // One transition of a walked state: the entries it adds to the pipeline,
  // or, at the caret, the candidates it offers.
  void FollowTransition(const antlr4::atn::Transition* t, const PipelineEntry& e, RuleList& call_stack,
                        const std::string& indentation, std::vector<PipelineEntry>& pipeline);
  // Whether the trace writes its events.
  bool TraceEvents() const { return trace_.log != nullptr && trace_.showDebugOutput; }
  std::vector<FollowSetWithPath> determineFollowSets(antlr4::atn::ATNState* start,
                                                     antlr4::atn::ATNState* stop);
  void collectFollowSets(antlr4::atn::ATNState* s, antlr4::atn::ATNState* stop_state,
                         std::vector<FollowSetWithPath>& follow_sets, std::set<antlr4::atn::ATNState*>& seen,
                         RuleList& rule_stack);
  std::vector<int> getFollowingTokens(const antlr4::atn::Transition* transition) const;
  bool translateToRuleIndex(const RuleList& rule_stack);
  bool checkPredicate(const antlr4::atn::PredicateTransition* transition) const;
  // Sets a token's entry, keeping it only while every source agrees.
  void MergeToken(int type, const FollowingList& following);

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
  std::map<int, FollowingList> candidate_tokens_;
  CandidatesCollection candidates;
  std::map<std::string, std::map<size_t, FollowSetsHolder>> followSetsByATN;
  TraceOptions trace_;
  WalkLimits limits_;
  bool stopped_ = false;
};

}  // namespace cvql::completion

#endif  // CVQL_COMPLETION_CORE_CORE_H_
