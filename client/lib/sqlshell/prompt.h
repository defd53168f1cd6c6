#ifndef CVQL_CLIENT_LIB_SQLSHELL_PROMPT_H_
#define CVQL_CLIENT_LIB_SQLSHELL_PROMPT_H_

#include <string>
#include <vector>

#include "driver/apiv2/records.h"
#include "platform/error/error.h"

namespace cvql::sqlshell {

inline constexpr const char* kContinuationPrompt = "> ";

// "db.schema/store# ", with <no-organization>, <no-db>, <no-schema> and
// <no-store> standing for what the session lacks.
std::string getPrompt(const apiv2::ResultSetContext& session);

// The organisation's messages from the text of its "messages" column: a
// JSON array of strings. NULL, an empty text and JSON null mean none.
Result<std::vector<std::string>> ParseOrgMessages(const std::optional<std::string>& text);

}  // namespace cvql::sqlshell

#endif  // CVQL_CLIENT_LIB_SQLSHELL_PROMPT_H_
