/*
 * Wraps a lexer so that the completion parse stops at fixed bounds, handing out only EOF tokens
 * once it declines.
 */
#include "client/lib/shell/bounded_tokens.h"

#include <utility>

namespace cvql::shell {

BoundedTokenSource::BoundedTokenSource(antlr4::Lexer& source, TokenBounds bounds, std::function<bool()> stop)
    : source_(source), bounds_(bounds), stop_(std::move(stop)) {
  const antlr4::dfa::Vocabulary& v = source_.getVocabulary();
  // The table has one slot per token type, indexed by type; any type beyond its end is never
  // treated as a bracket.
  bracket_.assign(v.getMaxTokenType() + 1, 0);
  for (size_t t = 0; t <= v.getMaxTokenType(); ++t) {
    const std::string name = v.getLiteralName(t);
    if (name == "'('" || name == "'['" || name == "'<'") bracket_[t] = 1;
    if (name == "')'" || name == "']'" || name == "'>'") bracket_[t] = -1;
  }
}

std::unique_ptr<antlr4::Token> BoundedTokenSource::EndOfInput() {
  declined_ = true;
  auto eof = std::make_unique<antlr4::CommonToken>(antlr4::Token::EOF);
  eof->setText("<EOF>");
  return eof;
}

std::unique_ptr<antlr4::Token> BoundedTokenSource::nextToken() {
  constexpr size_t kTokensPerStopCheck = 256;
  // Once it has declined it stays declined, so every later call also gives EOF.
  if (declined_) return EndOfInput();
  if (++read_ > bounds_.max_tokens) return EndOfInput();
  // The stop callback runs only on every 256th token, which keeps its cost off each single token.
  if (read_ % kTokensPerStopCheck == 0 && stop_ && stop_()) return EndOfInput();
  std::unique_ptr<antlr4::Token> token = source_.nextToken();
  const size_t type = token->getType();
  if (type < bracket_.size()) {
    // An opening bracket beyond max_nesting declines before the token ever reaches the parser.
    if (bracket_[type] > 0 && ++depth_ > bounds_.max_nesting) return EndOfInput();
    // A stray closing bracket opens nothing again.
    if (bracket_[type] < 0 && depth_ > 0) --depth_;
  }
  return token;
}

}  // namespace cvql::shell
