// The statement lexer and parser on arbitrary text, with the completer's
// set-up: no listener prints, the default error strategy recovers.
#include <exception>

#include "client/lib/parser/recognizers.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = cvql::parser::NewCharStream(cvql::fuzz::Text(data, size));
  if (!input.has_value()) return 0;
  auto lexer = cvql::parser::NewRivuDarivLexer(input->get());
  lexer->removeErrorListeners();
  antlr4::CommonTokenStream tokens(lexer.get());
  auto parser = cvql::parser::NewRivuDarivParser(&tokens);
  parser->removeErrorListeners();
  try {
    parser->singleCommand();
  } catch (const std::exception&) {
  }
  return 0;
}
