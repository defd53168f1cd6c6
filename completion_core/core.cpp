/*
 * Finds which token types and which preferred rules may stand at a caret token by walking the
 * parser's ATN over the tokens before it, without parsing. CollectCandidates resets the per-call
 * state, copies the walked tokens and hands the start rule to processRule. processRule drives a
 * stack of (state, token index) entries through FollowTransition, which recurses into processRule
 * for each rule call and records candidates at the caret. Rule ends are memoized in shortcutMap
 * for one call; follow sets stay cached across calls. A shared stopped_ flag, set by the depth
 * bound or the stop callback, unwinds every level and empties the result.
 */
#include "completion_core/core.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

namespace cvql::completion {
namespace {

using antlr4::Token;
using antlr4::atn::ATNState;
using antlr4::atn::Transition;
using antlr4::misc::IntervalSet;

// The cast through ssize_t turns a size_t type with every bit set into -1, which is how an EOF
// token compares equal to kEOF.
int TypeOf(const Token* token) { return static_cast<int>(static_cast<ssize_t>(token->getType())); }

// Token types of a set in ascending order, interval by interval.
std::vector<int> Expand(const IntervalSet& set) {
  std::vector<int> out;
  for (const auto& interval : set.getIntervals()) {
    // Interval bounds are inclusive: {3..5, 9} expands to 3, 4, 5, 9. The epsilon value -2 expands
    // like any other type, so callers can receive kEpsilon.
    for (ssize_t t = interval.a; t <= interval.b; ++t) out.push_back(static_cast<int>(t));
  }
  return out;
}

// Indexed by the ATN state type, so the table's order must follow the runtime's numbering of state
// types; any kind past the table reads Unknown.
std::string StateKindName(size_t kind) {
  static const char* const kNames[] = {
      "Invalid",          "Basic",          "Rule start", "Block start", "Plus block start",
      "Star block start", "Token start",    "Rule stop",  "Block end",   "Star loop back",
      "Star loop entry",  "Plus loop back", "Loop end"};
  return kind < std::size(kNames) ? kNames[kind] : "Unknown";
}

}  // namespace

// Only the log is given; the other trace switches keep their defaults, so a non-null log gets the
// full trace.
CodeCompletionCore::CodeCompletionCore(antlr4::Parser* parser_in, std::set<int> preferred_rules,
                                       std::set<int> ignored_tokens, std::ostream* log_in)
    : CodeCompletionCore(parser_in, std::move(preferred_rules), std::move(ignored_tokens),
                         TraceOptions{.log = log_in}) {}

CodeCompletionCore::CodeCompletionCore(antlr4::Parser* parser_in, std::set<int> preferred_rules,
                                       std::set<int> ignored_tokens, TraceOptions trace_in)
    : ignoredTokens(std::move(ignored_tokens)),
      preferredRules(std::move(preferred_rules)),
      parser(parser_in),
      atn(parser_in->getATN()),
      ruleNames(parser_in->getRuleNames()),
      trace_(trace_in) {
  // Copies both name tables for every type from 0 to the largest, so GetDisplayName indexes plain
  // vectors; reserving max + 1 covers the inclusive bound.
  const auto& v = parser->getVocabulary();
  const size_t max = v.getMaxTokenType();
  vocabulary.LiteralNames.reserve(max + 1);
  vocabulary.SymbolicNames.reserve(max + 1);
  for (size_t t = 0; t <= max; ++t) {
    vocabulary.LiteralNames.push_back(v.getLiteralName(t));
    vocabulary.SymbolicNames.push_back(v.getSymbolicName(t));
  }
}

// Prefers a type's literal name and falls back to its symbolic name: a type with a literal such as
// ',' shows that literal, while a keyword with an empty literal shows its symbolic name. Negative
// types other than the two markers, and types past the tables, give an empty string.
std::string CodeCompletionCore::GetDisplayName(int token_type) const {
  if (token_type == kEpsilon) return "<EPSILON>";
  if (token_type == kEOF) return "<EOF>";
  if (token_type < 0) return "";
  const auto t = static_cast<size_t>(token_type);
  if (t < vocabulary.LiteralNames.size() && !vocabulary.LiteralNames[t].empty()) {
    return vocabulary.LiteralNames[t];
  }
  return t < vocabulary.SymbolicNames.size() ? vocabulary.SymbolicNames[t] : "";
}

CandidatesCollection CodeCompletionCore::CollectCandidates(size_t caret_token_index,
                                                           antlr4::ParserRuleContext* context) {
  // Everything reset here depends on the tokens of one call; followSetsByATN is left alone because
  // it depends only on the ATN.
  shortcutMap.clear();
  candidate_tokens_.clear();
  candidates = CandidatesCollection{};
  statesProcessed = 0;
  stopped_ = false;
  tokenStartIndex = 0;
  // Walk indexes count from this token: index 0 in tokens is the context's first token.
  if (context != nullptr && context->start != nullptr) tokenStartIndex = context->start->getTokenIndex();

  auto* stream = parser->getTokenStream();
  const size_t current = stream->index();
  stream->seek(tokenStartIndex);
  // The loop collects tokens up to and including the first one whose stream index reaches the
  // caret, or up to EOF when the caret lies beyond it. The last entry is the caret token, and
  // every TokenIndex in the walk indexes this vector, not the stream.
  tokens.clear();
  // LT(k) walks k tokens each time; stepping with consume keeps a long
  // line linear.
  for (;;) {
    Token* token = stream->LT(1);
    tokens.push_back(token);
    if (token->getTokenIndex() >= caret_token_index || TypeOf(token) == kEOF) break;
    stream->consume();
  }
  // The stream is put back before the walk and again after it, so the caller's position survives
  // the call.
  stream->seek(current);

  RuleList call_stack;
  const size_t start_rule = context != nullptr ? context->getRuleIndex() : 0;
  // The indentation starts with a newline, so each trace piece written with it begins a new line.
  processRule(atn.ruleToStartState[start_rule], 0, call_stack, "\n");
  stream->seek(current);
  // A stopped walk discards whatever it had collected; a partial answer is never returned.
  if (stopped_) {
    candidate_tokens_.clear();
    candidates = CandidatesCollection{};
    candidates.stopped = true;
    return candidates;
  }

  const size_t caret = tokens.size() - 1;
  // For each preferred rule the walk entered, the range starts at the last token index where the
  // rule was entered and ends at the last end index stored for that start, or at the caret when
  // none is stored. A rule entered only at the caret has an empty inner map, so its range starts
  // at token 0.
  for (int rule : preferredRules) {
    auto it = shortcutMap.find(rule);
    if (it == shortcutMap.end()) continue;
    const size_t start = it->second.empty() ? 0 : it->second.rbegin()->first;
    size_t end = caret;
    if (auto s = it->second.find(start); s != it->second.end() && !s->second.empty()) {
      end = *s->second.rbegin();
    }
    const Token* start_token = tokens[std::min(start, caret)];
    const Token* end_token = tokens[std::min(end, caret)];
    const ssize_t first = static_cast<ssize_t>(start_token->getStartIndex());
    ssize_t last = first;
    // When the end is EOF the range runs up to EOF's offset: for "USE DATABASE mydb" the rule
    // entered at mydb covers offsets 13 to 16, and one trailing space moves the last offset to 17.
    if (TypeOf(end_token) == kEOF) {
      last = static_cast<ssize_t>(end_token->getStartIndex());
    } else if (end > 0) {
      last = static_cast<ssize_t>(tokens[std::min(end - 1, caret)]->getStartIndex()) + 1;
    }
    auto& positions = candidates.RulePositions[rule];
    for (ssize_t p = first; p < last; ++p) positions.push_back(static_cast<int>(p));
  }

  // Absent following lists, from epsilon and wildcard sets, come out as empty vectors.
  for (auto& [type, following] : candidate_tokens_) {
    candidates.Tokens[type] = following.value_or(std::vector<int>{});
  }

  if (trace_.log != nullptr && trace_.showResult) {
    *trace_.log << "States processed: " << statesProcessed << "\n\nCollected rules:\n";
    for (const auto& [rule, path] : candidates.Rules) {
      *trace_.log << "  " << ruleNames[rule] << ", path:";
      for (int r : path) *trace_.log << " " << ruleNames[r];
      *trace_.log << "\n";
    }
    *trace_.log << "\nCollected tokens:\n";
    for (const auto& [type, following] : candidates.Tokens) {
      *trace_.log << "  " << GetDisplayName(type);
      for (int f : following) *trace_.log << " " << GetDisplayName(f);
      *trace_.log << "\n";
    }
    *trace_.log << "\n";
  }
  return candidates;
}

// Finds the outermost preferred rule on the stack and records the rules before it as its path. If
// a different preferred rule was already recorded with that same path, the new one is dropped, so
// of two alternatives reached the same way only the first stays. Returns true whenever a preferred
// rule is on the stack, telling the caller to offer the rule instead of tokens.
bool CodeCompletionCore::translateToRuleIndex(const RuleList& rule_stack) {
  if (preferredRules.empty()) return false;
  for (size_t i = 0; i < rule_stack.size(); ++i) {
    const int rule = rule_stack[i];
    if (!preferredRules.contains(rule)) continue;
    RuleList path(rule_stack.begin(), rule_stack.begin() + static_cast<ptrdiff_t>(i));
    for (const auto& [other, other_path] : candidates.Rules) {
      if (other != rule && other_path == path) return true;
    }
    candidates.Rules[rule] = std::move(path);
    if (TraceEvents()) *trace_.log << "=====> collected: " << ruleNames[rule] << "\n";
    return true;
  }
  return false;
}

// Gathers the fixed token chain after a transition: only atom transitions with exactly one token
// type are followed, so the chain ends at any epsilon, set, rule or ignored transition. In the
// tests' grammar ACCEPT yields the chain INVITATION.
std::vector<int> CodeCompletionCore::getFollowingTokens(const Transition* transition) const {
  std::vector<int> result;
  std::vector<ATNState*> pipeline{transition->target};
  while (!pipeline.empty()) {
    ATNState* state = pipeline.back();
    pipeline.pop_back();
    for (const Transition* t : state->transitions) {
      if (t->getSerializationType() != Transition::ATOM) continue;
      const IntervalSet label = t->label();
      if (label.size() != 1) continue;
      const int type = static_cast<int>(label.getMinElement());
      if (ignoredTokens.contains(type)) continue;
      result.push_back(type);
      pipeline.push_back(t->target);
    }
  }
  return result;
}

std::vector<CodeCompletionCore::FollowSetWithPath> CodeCompletionCore::determineFollowSets(ATNState* start,
                                                                                           ATNState* stop) {
  std::vector<FollowSetWithPath> result;
  std::set<ATNState*> seen;
  RuleList rule_stack;
  collectFollowSets(start, stop, result, seen, rule_stack);
  return result;
}

void CodeCompletionCore::collectFollowSets(ATNState* s, ATNState* stop_state,
                                           std::vector<FollowSetWithPath>& follow_sets,
                                           std::set<ATNState*>& seen, RuleList& rule_stack) {
  // Each state is visited once per determineFollowSets call, so a state reachable along two paths
  // contributes only through the first.
  if (!seen.insert(s).second) return;
  // Reaching the target stop state, or the stop of a nested rule, records epsilon: the rule may be
  // passed without a token from here. A nested rule's stop ends the search rather than continuing
  // after the call. Path holds the nested rules entered, innermost first.
  if (s == stop_state || s->getStateType() == ATNState::RULE_STOP) {
    FollowSetWithPath set;
    set.Intervals = IntervalSet::of(kEpsilon);
    set.Path.assign(rule_stack.rbegin(), rule_stack.rend());
    follow_sets.push_back(std::move(set));
    return;
  }
  const auto max_type = static_cast<ssize_t>(atn.maxTokenType);
  for (const Transition* t : s->transitions) {
    switch (t->getSerializationType()) {
      case Transition::RULE: {
        const auto* rt = static_cast<const antlr4::atn::RuleTransition*>(t);
        const int rule = static_cast<int>(rt->ruleIndex);
        // A rule already on the stack is skipped, which keeps recursive rules from looping.
        if (std::find(rule_stack.begin(), rule_stack.end(), rule) != rule_stack.end()) continue;
        rule_stack.push_back(rule);
        collectFollowSets(t->target, stop_state, follow_sets, seen, rule_stack);
        rule_stack.pop_back();
        break;
      }
      case Transition::PREDICATE:
        if (checkPredicate(static_cast<const antlr4::atn::PredicateTransition*>(t))) {
          collectFollowSets(t->target, stop_state, follow_sets, seen, rule_stack);
        }
        break;
      case Transition::WILDCARD: {
        FollowSetWithPath set;
        // A wildcard offers every type from 1 to one below the largest, with no following list.
        set.Intervals.add(1, max_type - 1);
        set.Path.assign(rule_stack.rbegin(), rule_stack.rend());
        follow_sets.push_back(std::move(set));
        break;
      }
      default:
        if (t->isEpsilon()) {
          collectFollowSets(t->target, stop_state, follow_sets, seen, rule_stack);
          break;
        }
        IntervalSet label = t->label();
        if (label.isEmpty()) break;
        // A not-set label is complemented over 1 to the largest type, so it lists the types it
        // matches.
        if (t->getSerializationType() == Transition::NOT_SET) label = label.complement(1, max_type);
        FollowSetWithPath set;
        set.Intervals = std::move(label);
        set.Path.assign(rule_stack.rbegin(), rule_stack.rend());
        set.Following = getFollowingTokens(t);
        follow_sets.push_back(std::move(set));
        break;
    }
  }
}

bool CodeCompletionCore::checkPredicate(const antlr4::atn::PredicateTransition* transition) const {
  // With no parse tree, a context-dependent predicate is evaluated against the empty context and
  // any other with no context.
  antlr4::RuleContext* local = transition->isCtxDependent ? &antlr4::ParserRuleContext::EMPTY : nullptr;
  return parser->sempred(local, transition->ruleIndex, transition->predIndex);
}

// The first source sets the entry; a later source with a different list resets it to empty, so {A:
// [B]} then {A: [C]} gives {A: []}, and once empty it stays empty.
void CodeCompletionCore::MergeToken(int type, const FollowingList& following) {
  auto it = candidate_tokens_.find(type);
  if (it == candidate_tokens_.end()) {
    candidate_tokens_.emplace(type, following);
  } else if (it->second != following) {
    it->second = std::vector<int>{};
  }
}

const CodeCompletionCore::FollowSetsHolder& CodeCompletionCore::FollowSetsOf(
    antlr4::atn::RuleStartState* start_state) {
  // Cached under the parser's dynamic type name and the start state's number, and never cleared,
  // so follow sets are computed once per rule for the core's lifetime. Combined unions every set
  // for the quick rejection in processRule.
  auto& by_state = followSetsByATN[typeid(*parser).name()];
  auto it = by_state.find(start_state->stateNumber);
  if (it == by_state.end()) {
    FollowSetsHolder holder;
    holder.Sets = determineFollowSets(start_state, atn.ruleToStopState[start_state->ruleIndex]);
    for (const auto& set : holder.Sets) holder.Combined.addAll(set.Intervals);
    it = by_state.emplace(start_state->stateNumber, std::move(holder)).first;
  }
  return it->second;
}

void CodeCompletionCore::CollectAtRuleStart(int rule, const FollowSetsHolder& follow_sets,
                                            const RuleList& call_stack) {
  // The call stack already ends with this rule, so a preferred rule records itself with its
  // callers as path.
  if (preferredRules.contains(rule)) {
    translateToRuleIndex(call_stack);
    return;
  }
  for (const auto& set : follow_sets.Sets) {
    // A set reached through a preferred rule records that rule instead of its tokens.
    if (translateToRuleIndex(set.Path)) continue;
    for (int type : Expand(set.Intervals)) {
      if (ignoredTokens.contains(type)) continue;
      if (TraceEvents()) *trace_.log << "=====> collected: " << GetDisplayName(type) << "\n";
      MergeToken(type, set.Following);
    }
  }
}

void CodeCompletionCore::FollowTransition(const Transition* t, const PipelineEntry& e, RuleList& call_stack,
                                          const std::string& indentation,
                                          std::vector<PipelineEntry>& pipeline) {
  const size_t caret = tokens.size() - 1;
  // At or past the caret the walk offers candidates; before it, it consumes tokens.
  const bool at_caret = e.TokenIndex >= caret;
  const auto max_type = static_cast<ssize_t>(atn.maxTokenType);
  switch (t->getSerializationType()) {
    case Transition::RULE: {
      const auto* rt = static_cast<const antlr4::atn::RuleTransition*>(t);
      // The called rule returns the token indexes where it can end; each becomes an entry at the
      // call's follow state, which is how the walk returns from a call.
      auto ends = processRule(static_cast<antlr4::atn::RuleStartState*>(t->target), e.TokenIndex, call_stack,
                              indentation);
      if (stopped_) return;
      for (size_t p : ends) pipeline.push_back({rt->followState, p});
      return;
    }
    case Transition::PREDICATE:
      if (checkPredicate(static_cast<const antlr4::atn::PredicateTransition*>(t))) {
        pipeline.push_back({t->target, e.TokenIndex});
      }
      return;
    case Transition::WILDCARD:
      // Before the caret a wildcard consumes any token. At the caret it offers every non-ignored
      // type from 1 to one below the largest, overwriting their following lists with empty ones.
      if (!at_caret) {
        pipeline.push_back({t->target, e.TokenIndex + 1});
      } else if (!translateToRuleIndex(call_stack)) {
        for (int u = 1; u < static_cast<int>(max_type); ++u) {
          if (!ignoredTokens.contains(u)) candidate_tokens_[u] = std::vector<int>{};
        }
      }
      return;
    default: break;
  }
  if (t->isEpsilon()) {
    pipeline.push_back({t->target, e.TokenIndex});
    return;
  }
  IntervalSet label = t->label();
  if (label.isEmpty()) return;
  if (t->getSerializationType() == Transition::NOT_SET) label = label.complement(1, max_type);
  // Before the caret a label either matches the current token and advances by one, or drops this
  // path.
  if (!at_caret) {
    const int type = TypeOf(tokens[e.TokenIndex]);
    if (label.contains(static_cast<ssize_t>(type))) {
      if (TraceEvents()) *trace_.log << "=====> consumed: " << GetDisplayName(type) << "\n";
      pipeline.push_back({t->target, e.TokenIndex + 1});
    }
    return;
  }
  if (translateToRuleIndex(call_stack)) return;
  // Ignored types still count here: one type alone brings its fixed followers.
  const bool single = label.size() == 1;
  // Entries are assigned, not merged, so the last path to offer a type decides its following list;
  // a label of one type gets its fixed chain, a wider label gets none.
  for (int u : Expand(label)) {
    if (ignoredTokens.contains(u)) {
      if (TraceEvents()) *trace_.log << "=====> ignored: " << GetDisplayName(u) << "\n";
      continue;
    }
    if (TraceEvents()) *trace_.log << "=====> collected: " << GetDisplayName(u) << "\n";
    candidate_tokens_[u] = single ? getFollowingTokens(t) : std::vector<int>{};
  }
}

// Returns the token indexes at which the rule can end when entered at token_index; the set is
// empty when the rule is entered at the caret, cannot start there, or the walk stopped.
std::set<size_t> CodeCompletionCore::processRule(antlr4::atn::RuleStartState* start_state, size_t token_index,
                                                 RuleList& call_stack, std::string indentation) {
  const int rule = static_cast<int>(start_state->ruleIndex);
  if (stopped_) return {};
  // call_stack holds the rules currently entered, so its size is the recursion depth; reaching the
  // bound stops the whole walk.
  if (call_stack.size() >= limits_.max_rule_depth) {
    stopped_ = true;
    return {};
  }
  // A rule entered again at the same token index reuses its stored ends. operator[] creates the
  // rule's entry even when nothing is stored later, which is why a rule entered only at the caret
  // still gets a range.
  auto& positions = shortcutMap[rule];
  if (auto it = positions.find(token_index); it != positions.end()) {
    if (TraceEvents()) *trace_.log << "=====> shortcut\n";
    return it->second;
  }
  const FollowSetsHolder& follow_sets = FollowSetsOf(start_state);

  call_stack.push_back(rule);
  const size_t caret = tokens.size() - 1;
  std::set<size_t> result;
  // At the caret the rule offers candidates and walks no further; the result is not stored, so
  // each entry at the caret collects again with its own call stack.
  if (token_index >= caret) {
    CollectAtRuleStart(rule, follow_sets, call_stack);
    call_stack.pop_back();
    return result;
  }
  // A rule that cannot begin with this token (nor be passed empty) is left at once.
  const int current_type = TypeOf(tokens[token_index]);
  if (!follow_sets.Combined.contains(static_cast<ssize_t>(kEpsilon)) &&
      !follow_sets.Combined.contains(static_cast<ssize_t>(current_type))) {
    call_stack.pop_back();
    return result;
  }

  // The pipeline is a stack walked depth first. statesProcessed counts across the whole call, and
  // the stop callback is asked only every 4096 states, so a short walk never asks it.
  constexpr size_t kStatesPerStopCheck = 4096;
  std::vector<PipelineEntry> pipeline{{start_state, token_index}};
  while (!pipeline.empty() && !stopped_) {
    const PipelineEntry e = pipeline.back();
    pipeline.pop_back();
    ++statesProcessed;
    if (statesProcessed % kStatesPerStopCheck == 0 && limits_.stop && limits_.stop()) {
      stopped_ = true;
      break;
    }
    if (trace_.log != nullptr) {
      printDescription(indentation, e.State, generateBaseDescription(e.State), e.TokenIndex);
      if (trace_.showRuleStack) printRuleState(call_stack);
    }
    const size_t kind = e.State->getStateType();
    // Indentation only shapes the trace and is a copy, so nested calls indent without affecting
    // their caller.
    if (kind == ATNState::RULE_START) indentation += "  ";
    // A rule stop records where this rule ended; its transitions back to callers are not followed,
    // because the caller resumes at its own follow state.
    if (kind == ATNState::RULE_STOP) {
      result.insert(e.TokenIndex);
      continue;
    }
    for (const Transition* t : e.State->transitions)
      FollowTransition(t, e, call_stack, indentation, pipeline);
  }

  call_stack.pop_back();
  // A stopped walk stores nothing, so the memo never holds a partial result.
  if (stopped_) return {};
  shortcutMap[rule][token_index] = result;
  return result;
}

// Gives text such as "[12 Basic] in " followed by the rule name; an unknown rule index shows "?".
std::string CodeCompletionCore::generateBaseDescription(ATNState* state) const {
  const std::string number =
      state->stateNumber == ATNState::INVALID_STATE_NUMBER ? "Invalid" : std::to_string(state->stateNumber);
  const std::string rule = state->ruleIndex < ruleNames.size() ? ruleNames[state->ruleIndex] : "?";
  return "[" + number + " " + StateKindName(state->getStateType()) + "] in " + rule;
}

void CodeCompletionCore::printDescription(const std::string& indentation, ATNState* state,
                                          const std::string& base_description, size_t token_index) {
  if (!trace_.showDebugOutput) return;
  const size_t caret = tokens.size() - 1;
  // The caret position is marked <<n>> and earlier ones <n>, where n is the walk index offset by
  // the first walked token's stream index.
  const std::string where = token_index >= caret
                                ? "<<" + std::to_string(tokenStartIndex + token_index) + ">> "
                                : "<" + std::to_string(tokenStartIndex + token_index) + "> ";
  *trace_.log << indentation << where << "Current state: " << base_description;
  if (trace_.debugOutputWithTransitions) {
    for (const Transition* t : state->transitions) {
      std::string labels;
      // Epsilon and wildcard transitions are listed without labels.
      if (!t->isEpsilon() && t->getSerializationType() != Transition::WILDCARD) {
        for (int type : Expand(t->label())) labels += " " + GetDisplayName(type);
      }
      *trace_.log << indentation << "\t(" << labels << ") [" << t->target->stateNumber << " "
                  << StateKindName(t->target->getStateType()) << "] in "
                  << (t->target->ruleIndex < ruleNames.size() ? ruleNames[t->target->ruleIndex] : "?");
    }
  }
  *trace_.log << "\n";
}

// Lists the stack outermost first, one rule per line.
void CodeCompletionCore::printRuleState(const RuleList& stack) {
  if (stack.empty()) {
    *trace_.log << "<empty stack>\n";
    return;
  }
  for (int rule : stack) *trace_.log << "  " << ruleNames[rule] << "\n";
}

}  // namespace cvql::completion
