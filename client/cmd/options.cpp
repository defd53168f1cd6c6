#include "client/cmd/options.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <CLI/CLI.hpp>

#include "driver/options.h"

namespace cvql::cmd {

void AddRootOptions(CLI::App& app, config::Store& store, RootOptions& o) {
  // A repeated option takes its last value, as command-line users expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Each option takes exactly one value, which may be empty ("--org=" or
  // "--org ''"; see ParseRootOptions). The server's default shows in the
  // help alone: a value is always given when the option is.
  o.server_option =
      app.add_option("--server", o.server, "Corvane server address.")->default_str(driver::DefaultServer());
  o.insecure_option = app.add_flag("--insecure", o.insecure, "Skip server certificate verification.");
  o.api_token_option = app.add_option("-a,--api-token", o.api_token,
                                      "API token for client to use. Alternatively set env.CV_TOKEN.");
  app.add_option("--session-id", o.session_id,
                 "Session ID is used by support to track client requests. If set to empty string, "
                 "a value will be generated.");
  app.add_option("-g,--org", o.org,
                 "Organization ID or name to execute requests within. If set to empty string, the "
                 "default user Organization will be used.");
  app.add_option("-o,--output", o.output, "Output format. One of: json|yaml")->capture_default_str();
  o.command_option = app.add_option("-c,--command", o.command, "Run a statement");
  app.add_option("-l,--limit", o.limit,
                 "Number of rows to print from the statement's resultset. If not provided, it waits "
                 "for all rows to be retrieved before returning. In the case of streaming, e.g. "
                 "PRINT statement, a positive integer must be set for the results to return.")
      ->capture_default_str();
  app.add_option("--config", o.config, "config file (default is $HOME/.corvane.yaml)");
  app.add_option("--inactive-timeout", o.inactive_timeout,
                 "Number of minutes before the client is considered inactive and will exit.")
      ->capture_default_str();
  ctxkeys::AddLogFlags(app, store, o.log);
}

namespace {

// Only texts may be empty: CLI11 would read an empty number as 0 and an
// empty switch as true.
void CheckEmptyValue(const CLI::Option& option, std::string_view value) {
  if (!value.empty()) return;
  if (option.get_items_expected_max() == 0) {
    throw CLI::ConversionError(option.get_name() + ": an empty value is neither true nor false");
  }
  if (option.get_type_name() != "TEXT") {
    throw CLI::ConversionError(option.get_name() + ": an empty value is not a number");
  }
}

}  // namespace

void ParseRootOptions(CLI::App& app, const std::vector<std::string>& args) {
  // CLI11 reads "--name=" as "--name" without a value, and takes the
  // option's next argument for it; written "--name" "" the empty value is
  // one, and a value missing at the end stays the parser's error.
  std::vector<std::string> spelled;
  spelled.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {  // the rest is positional
      spelled.insert(spelled.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    spelled.push_back(arg);
    if (arg.size() > 2 && arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      const CLI::Option* option = app.get_option_no_throw(arg.substr(0, eq));
      if (option == nullptr) continue;
      if (eq != std::string::npos) {
        CheckEmptyValue(*option, std::string_view(arg).substr(eq + 1));
        if (eq + 1 < arg.size()) continue;
        spelled.back().pop_back();
        spelled.emplace_back();
      } else if (option->get_items_expected_max() > 0 && i + 1 < args.size()) {
        // Its value, whatever it reads.
        CheckEmptyValue(*option, args[i + 1]);
        spelled.push_back(args[++i]);
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // Short switches run together until one that takes a value: the
      // rest of the argument, or else the next one.
      for (size_t k = 1; k < arg.size(); ++k) {
        const CLI::Option* option = app.get_option_no_throw(std::string{'-', arg[k]});
        if (option == nullptr) break;
        if (option->get_items_expected_max() == 0) continue;
        if (k + 1 == arg.size() && i + 1 < args.size()) {
          CheckEmptyValue(*option, args[i + 1]);
          spelled.push_back(args[++i]);
        }
        break;
      }
    }
  }
  std::reverse(spelled.begin(), spelled.end());  // CLI11 takes them last first
  app.parse(spelled);
}

std::optional<std::string> ApiToken(const RootOptions& options) {
  if (options.api_token_option != nullptr && options.api_token_option->count() > 0) return options.api_token;
  const char* env = std::getenv("CV_TOKEN");
  if (env == nullptr || *env == '\0') return std::nullopt;
  return std::string(env);
}

}  // namespace cvql::cmd
