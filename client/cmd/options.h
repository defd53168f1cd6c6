// The root command's options as parsed from the command line.
#ifndef CVQL_CLIENT_CMD_OPTIONS_H_
#define CVQL_CLIENT_CMD_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ctxkeys/ctxkeys.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cvql::cmd {

struct RootOptions {
  std::string server;
  bool insecure = false;
  std::string api_token;
  std::string session_id;
  std::string org;
  std::string output = "human";
  std::string command;
  int64_t limit = -1;
  std::string config;
  int64_t inactive_timeout = 15;
  ctxkeys::LogFlags log;

  CLI::Option* server_option = nullptr;
  CLI::Option* api_token_option = nullptr;
  CLI::Option* command_option = nullptr;
  CLI::Option* insecure_option = nullptr;
};

// Registers the options on `app` in their documented order and binds the
// logging options to `store`.
void AddRootOptions(CLI::App& app, config::Store& store, RootOptions& options);

// Parses the arguments after the program's name into the options of
// `app`, as app.parse does (and throwing what it throws): "--name=" and
// "--name ''" give a text option an empty value. An option that takes a
// value and has none after it is the parser's error naming it; so is an
// empty value for a number or a switch ("--limit=", "--insecure=").
void ParseRootOptions(CLI::App& app, const std::vector<std::string>& args);

// The API token to use instead of a login: the api-token option when the
// command line gave it (even empty), else the variable CV_TOKEN when it is
// set and not empty, else none. Read apart from the configuration store,
// so that the token never reaches the configuration file.
std::optional<std::string> ApiToken(const RootOptions& options);

}  // namespace cvql::cmd

#endif  // CVQL_CLIENT_CMD_OPTIONS_H_
