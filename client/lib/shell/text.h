// Text routines shared by the completer, the rule completer and the
// catalogue lookups. A candidate is the whole new text before the cursor.
#ifndef CVQL_CLIENT_LIB_SHELL_TEXT_H_
#define CVQL_CLIENT_LIB_SHELL_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/strings/strings.h"

namespace antlr4 {
class Token;
}

namespace cvql::shell {

// Adds one candidate: the prefix with its last `drop` texts replaced by
// one space and `completion` (or the prefix unchanged when it already ends
// with the completion).
void appendCompletion(const std::vector<std::string>& prefix, size_t drop, std::string_view completion,
                      std::vector<std::string>& list);

// Whether `name` continues the typed token. White space and the end of
// input let every name through.
bool matchTokenPrefix(const antlr4::Token& token, std::string_view name);

// One comparable form of a typed or catalogue name: quoted names lose their
// quotes and keep their case, others are lower-cased.
std::string normalizeIdentifer(std::string_view text);

// Helpers of the same kind.
std::string TrimSpace(std::string_view text);
std::string ToLower(std::string_view text);
// "x" with inner double quotes doubled.
using strings::QuoteIdentifier;
// 'x' with inner single quotes doubled.
std::string QuoteString(std::string_view text);

// A catalogue name as it is inserted where the grammar wants an identifier:
// bare when the name alone reads as a plain identifier (one unquoted token
// that the identifier rule takes, non-reserved keywords included), else
// double-quoted ("my store", "it's", "select").
std::string IdentifierText(std::string_view name);
// The same where an organisation name or id goes: an id stays bare too.
std::string OrgNameOrIDText(std::string_view name);

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_TEXT_H_
