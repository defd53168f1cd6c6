// Hand-written helpers beside the generated recognizers: how completion
// names a token type and turns that name into the text it offers.
#ifndef CVQL_CLIENT_LIB_PARSER_COMPLETER_HELPERS_H_
#define CVQL_CLIENT_LIB_PARSER_COMPLETER_HELPERS_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace antlr4::dfa {
class Vocabulary;
}

namespace cvql::parser {

// Drops one closing and then one opening single quote, then the Unicode
// white space at both ends: "';'" gives ";", CREATE stays CREATE.
std::string TrimQuote(std::string_view text);

// "<EPSILON>" for -2, "<EOF>" for -1; otherwise the literal name when the
// vocabulary has one for the type, else its symbolic name ("" past the end).
std::string TokenDisplayName(const antlr4::dfa::Vocabulary& vocabulary, ssize_t token_type);

}  // namespace cvql::parser

#endif  // CVQL_CLIENT_LIB_PARSER_COMPLETER_HELPERS_H_
