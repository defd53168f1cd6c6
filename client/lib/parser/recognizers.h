// Entry points to the statement grammar's recognizers. The first lexer and
// the first parser of the process build their shared tables (ATN, DFA
// caches, name tables); later ones reuse them.
#ifndef CVQL_CLIENT_LIB_PARSER_RECOGNIZERS_H_
#define CVQL_CLIENT_LIB_PARSER_RECOGNIZERS_H_

#include <memory>
#include <string_view>

#include "client/lib/parser/RivuDarivLexer.h"
#include "client/lib/parser/RivuDarivParser.h"
#include "platform/error/error.h"

namespace cvql::parser {

// A character stream over UTF-8 text; invalid UTF-8 is an error, not an
// exception.
Result<std::unique_ptr<antlr4::ANTLRInputStream>> NewCharStream(std::string_view text);

// A lexer over the stream; the stream must outlive it.
std::unique_ptr<RivuDarivLexer> NewRivuDarivLexer(antlr4::CharStream* input);

// A parser over the token stream (which must outlive it), with the runtime's
// defaults: LL prediction, default error strategy, the console error
// listener, parse-tree building on.
std::unique_ptr<RivuDarivParser> NewRivuDarivParser(antlr4::TokenStream* input);

}  // namespace cvql::parser

#endif  // CVQL_CLIENT_LIB_PARSER_RECOGNIZERS_H_
