// Reading JSON answers into records the lenient way the service expects:
// members matched by name (exact first, then in any letter case), missing
// or null members left empty, a member of the wrong kind an error. Error
// texts never quote the input, which may hold credentials.
#ifndef CVQL_CLIENT_LIB_DEVICELOGIN_JSON_FIELDS_H_
#define CVQL_CLIENT_LIB_DEVICELOGIN_JSON_FIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"

namespace cvql::devicelogin {

// Parses `text` as one JSON object.
Result<nlohmann::json> ParseObject(std::string_view text);

// The member `name` of `object`, or null when missing.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

// Fills `out` from member `name`; leaves it empty when missing or null.
Status ReadText(const nlohmann::json& object, std::string_view name, std::string& out);
Status ReadInt(const nlohmann::json& object, std::string_view name, int64_t& out);

}  // namespace cvql::devicelogin

#endif  // CVQL_CLIENT_LIB_DEVICELOGIN_JSON_FIELDS_H_
