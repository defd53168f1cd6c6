// The lexer's tokens as one Tab press may read them: past a bound (tokens
// read, bracket nesting) or once told to stop, it gives only end of input
// and says that it has declined, so the parse ends at once instead of
// recursing once per nesting level off the end of the stack.
#ifndef CVQL_CLIENT_LIB_SHELL_BOUNDED_TOKENS_H_
#define CVQL_CLIENT_LIB_SHELL_BOUNDED_TOKENS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <antlr4-runtime.h>

namespace cvql::shell {

struct TokenBounds {
  size_t max_tokens;   // tokens read, hidden ones included
  size_t max_nesting;  // brackets open at once
};

class BoundedTokenSource : public antlr4::TokenSource {
 public:
  // `source` must outlive this. `stop` is asked every few hundred tokens.
  BoundedTokenSource(antlr4::Lexer& source, TokenBounds bounds, std::function<bool()> stop);

  std::unique_ptr<antlr4::Token> nextToken() override;
  size_t getLine() const override { return source_.getLine(); }
  size_t getCharPositionInLine() override { return source_.getCharPositionInLine(); }
  antlr4::CharStream* getInputStream() override { return source_.getInputStream(); }
  std::string getSourceName() override { return source_.getSourceName(); }
  antlr4::TokenFactory<antlr4::CommonToken>* getTokenFactory() override { return source_.getTokenFactory(); }

  bool declined() const { return declined_; }
  size_t tokens_read() const { return read_; }

 private:
  std::unique_ptr<antlr4::Token> EndOfInput();

  antlr4::Lexer& source_;
  TokenBounds bounds_;
  std::function<bool()> stop_;
  // Bracket token types by their literal names: +1 opens, -1 closes.
  std::vector<int> bracket_;
  size_t read_ = 0;
  size_t depth_ = 0;
  bool declined_ = false;
};

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_BOUNDED_TOKENS_H_
