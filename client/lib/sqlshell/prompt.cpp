#include "client/lib/sqlshell/prompt.h"

#include <nlohmann/json.hpp>

#include "platform/json/json.h"
#include "platform/strings/escape.h"

namespace cvql::sqlshell {

std::string getPrompt(const apiv2::ResultSetContext& s) {
  if (!s.OrganizationID) return "<no-organization># ";
  // The names come from the service: escaped, on the one line of the prompt.
  auto shown = [](const std::string& name) { return strings::EscapeControls(name, false); };
  std::string prompt;
  if (!s.DatabaseName) {
    prompt = "<no-db>";
  } else {
    prompt = shown(*s.DatabaseName) + "." + (s.SchemaName ? shown(*s.SchemaName) : "<no-schema>");
  }
  prompt += "/" + (s.StoreName ? shown(*s.StoreName) : std::string("<no-store>"));
  return prompt + "# ";
}

Result<std::vector<std::string>> ParseOrgMessages(const std::optional<std::string>& text) {
  std::vector<std::string> messages;
  // An organisation without messages may answer NULL or nothing at all;
  // that must not keep the shell from starting.
  if (!text || text->empty()) return messages;
  // Read as every other document from the service, within the same limits.
  Result<nlohmann::json> parsed = json::Parse(*text);
  if (!parsed) return Unexpected(Wrap(parsed.error(), "error parsing organization messages"));
  if (parsed->is_null()) return messages;
  if (!parsed->is_array()) {
    return Unexpected(Errorf("error parsing organization messages: not a list of texts"));
  }
  for (auto& m : *parsed) {
    if (!m.is_string()) {
      return Unexpected(Errorf("error parsing organization messages: not a list of texts"));
    }
    messages.push_back(std::move(m.get_ref<std::string&>()));
  }
  return messages;
}

}  // namespace cvql::sqlshell
