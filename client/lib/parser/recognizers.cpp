/*
 * Builds owned recognizer objects from text: a character stream, a lexer over it, then a parser
 * over a caller-built token stream passed by raw pointer.
 */
#include "client/lib/parser/recognizers.h"

#include <exception>
#include <string>

namespace cvql::parser {

Result<std::unique_ptr<antlr4::ANTLRInputStream>> NewCharStream(std::string_view text) {
  try {
    return std::make_unique<antlr4::ANTLRInputStream>(text.data(), text.size());
  } catch (const std::exception& e) {
    return Unexpected(Errorf("statement text is not valid UTF-8: {}", e.what()));
  }
}

std::unique_ptr<RivuDarivLexer> NewRivuDarivLexer(antlr4::CharStream* input) {
  return std::make_unique<RivuDarivLexer>(input);
}

std::unique_ptr<RivuDarivParser> NewRivuDarivParser(antlr4::TokenStream* input) {
  return std::make_unique<RivuDarivParser>(input);
}

}  // namespace cvql::parser
