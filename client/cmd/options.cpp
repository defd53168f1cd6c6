#include "client/cmd/options.h"

#include <cstdlib>

#include <CLI/CLI.hpp>

#include "driver/options.h"

namespace cvql::cmd {

void AddRootOptions(CLI::App& app, config::Store& store, RootOptions& o) {
  // A repeated option takes its last value, as command-line users expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Texts may be given empty ("--org="): an empty value has a meaning.
  o.server_option = app.add_option("--server", o.server, "Corvane server address.")
                        ->default_str(driver::DefaultServer())
                        ->expected(0, 1);
  o.insecure_option = app.add_flag("--insecure", o.insecure, "Skip server certificate verification.");
  o.api_token_option = app.add_option("-a,--api-token", o.api_token,
                                      "API token for client to use. Alternatively set env.CV_TOKEN.")
                           ->expected(0, 1);
  app.add_option("--session-id", o.session_id,
                 "Session ID is used by support to track client requests. If set to empty string, "
                 "a value will be generated.")
      ->expected(0, 1);
  app.add_option("-g,--org", o.org,
                 "Organization ID or name to execute requests within. If set to empty string, the "
                 "default user Organization will be used.")
      ->expected(0, 1);
  app.add_option("-o,--output", o.output, "Output format. One of: json|yaml")
      ->capture_default_str()
      ->expected(0, 1);
  o.command_option = app.add_option("-c,--command", o.command, "Run a statement")->expected(0, 1);
  app.add_option("-l,--limit", o.limit,
                 "Number of rows to print from the statement's resultset. If not provided, it waits "
                 "for all rows to be retrieved before returning. In the case of streaming, e.g. "
                 "PRINT statement, a positive integer must be set for the results to return.")
      ->capture_default_str();
  app.add_option("--config", o.config, "config file (default is $HOME/.corvane.yaml)")->expected(0, 1);
  app.add_option("--inactive-timeout", o.inactive_timeout,
                 "Number of minutes before the client is considered inactive and will exit.")
      ->capture_default_str();
  ctxkeys::AddLogFlags(app, store, o.log);
}

std::optional<std::string> ApiToken(const RootOptions& options) {
  if (options.api_token_option != nullptr && options.api_token_option->count() > 0) return options.api_token;
  const char* env = std::getenv("CV_TOKEN");
  if (env == nullptr || *env == '\0') return std::nullopt;
  return std::string(env);
}

}  // namespace cvql::cmd
