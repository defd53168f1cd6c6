/*
 * Starts the cvql client. Execute registers process-wide pieces, parses the root options with
 * CLI11, rejects leftover unknown flags, loads the configuration through initConfig and then calls
 * Run. Run settles the server address from the option, cv_server or default_server, and falls back
 * to a console prompt when none is set. It then builds the shared HTTP client and the driver
 * options, opens one connection, initialises its result-set context and saves a changed address as
 * default_server. The connection then goes to the one-shot runner or to RunShell. Every failure
 * comes back to Execute as a Status, which prints one escaped "Error:" line and returns 1.
 */
#include "client/cmd/root.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "api-server/server/adapters/tracer.h"
#include "client/cmd/options.h"
#include "client/cmd/shell_entry.h"
#include "client/lib/http_client.h"
#include "client/lib/login.h"
#include "client/lib/oneshot.h"
#include "client/lib/session.h"
#include "common/ctxkeys/ctxkeys.h"
#include "common/errors/errors.h"
#include "common/protobuf/registry.h"
#include "driver/driver.h"
#include "platform/config/files.h"
#include "platform/config/store.h"
#include "platform/file/file.h"
#include "platform/http/url.h"
#include "platform/interrupt/interrupt.h"
#include "platform/strings/escape.h"
#include "platform/strings/scope_guard.h"
#include "platform/term/term.h"

namespace cvql::cmd {
namespace {

constexpr std::string_view kNoServer =
    "server address must be set with --server or CV_SERVER environment variable";

// An unset variable and one set to "" both give an empty string, so callers only test empty().
std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Points the store at the file getConfigFile picks, enables environment lookup and routes store
// warnings to the "config" logger. A non-empty CV_SERVER is copied into the cv_server key, which
// is why a later WriteConfig saves it to the file.
Status initConfig(const Context& root, config::Store& store, const RootOptions& options) {
  CVQL_ASSIGN_OR_RETURN(std::string file, getConfigFile(options.config));
  store.SetConfigFile(file);
  store.AutomaticEnv();
  // Only the program's own keys take their variable's value into the file.
  for (std::string_view key : {"default_server", "cv_server", "log_level", "log_stacktrace", "log_human"}) {
    store.BindEnv(key);
  }
  store.SetWarningHandler(
      [root](std::string_view warning) { ctxkeys::GetLogger(root, "config").Info(warning); });
  if (std::string cv = EnvText("CV_SERVER"); !cv.empty()) store.Set("cv_server", cv);
  // A missing, unreadable or damaged file counts as empty; one that is no
  // file (a pipe, a folder) or too large to be one ends the run.
  if (auto read = store.ReadInConfig(); !read) {
    // Only a FileError of kind kRefused ends start-up. Any other error, including one that is no
    // FileError (why is null), is dropped and the run goes on with what the store holds.
    const auto* why = As<file::FileError>(read.error());
    if (why != nullptr && why->kind == file::FileError::Kind::kRefused) return Unexpected(read.error());
  }
  return {};
}

// Asks on the console until a non-empty address is typed.
Result<std::string> PromptServer() {
  // A line of only blanks is trimmed to nothing and asks again, so answering "   " prints the
  // prompt a second time.
  while (true) {
    std::cout << "server address: " << std::flush;
    std::string line;
    std::getline(std::cin, line);
    // Closed or failed input returns an "EOF" error instead of looping forever on the dead stream.
    if (std::cin.eof() || std::cin.fail()) return Unexpected(Error("EOF"));
    std::string_view t = line;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    if (!t.empty()) return std::string(t);
  }
}

Status Run(const Context& root, config::Store& store, RootOptions& options) {
  // The guard cancels the derived context on every return path, including early error returns.
  auto [ctx, cancel] = WithCancel(root);
  ScopeGuard cancel_on_return([c = cancel] { c(); });

  CVQL_RETURN_IF_ERROR(ctxkeys::CheckLogFlags(ctx, store));

  const std::string cv_server = store.GetString("cv_server");
  // A given option counts even when empty: "--server=" keeps the empty address and later fails
  // with kNoServer, with no fallback to cv_server or default_server.
  bool server_given = options.server_option->count() > 0;
  if (!server_given && !cv_server.empty()) {
    options.server = cv_server;
    server_given = true;
  }

  // Process-wide on purpose: --insecure holds for every user of the shared
  // transport, and the program's client becomes the process default.
  if (options.insecure) client::SkipCertificateChecksOnSharedTransport();
  std::shared_ptr<http::Client> http_client =
      client::GetHTTPClient({options.log.CommandLineVerbosity(), nullptr}, std::chrono::milliseconds(0));
  // One client serves the driver (WithHTTPClient) and the login clients, and it also becomes the
  // process default.
  http::SetDefaultClient(http_client);
  std::vector<driver::ConnectionOption> conn_options = {driver::WithHTTPClient(http_client),
                                                        driver::WithColumnDisplayHints()};

  const std::string default_server = store.GetString("default_server");
  std::string server = server_given ? options.server : default_server;
  if (server.empty()) {
    // Without a console on standard input there is no one to ask, so the run ends with kNoServer
    // before any request is made.
    if (!term::IsTerminal(0)) return Unexpected(Error(std::string(kNoServer)));
    CVQL_ASSIGN_OR_RETURN(server, PromptServer());
  }

  const std::optional<std::string> api_token = ApiToken(options);
  const bool static_token = api_token.has_value();
  // The presence of -c selects one-shot mode, whatever its text.
  const bool one_shot = options.command_option->count() > 0;
  // One-shot mode keeps standard output for the rows alone.
  std::ostream& login_messages = one_shot ? std::cerr : std::cout;
  conn_options.push_back(driver::WithServer(server));
  // A token from ApiToken replaces the login client. Otherwise the driver's login client prints
  // its messages on login_messages.
  if (static_token) {
    conn_options.push_back(driver::WithStaticToken(*api_token));
  } else {
    conn_options.push_back(
        driver::WithAuthClient(client::NewLoginClient(http_client, server, login_messages)));
  }
  if (!options.session_id.empty()) conn_options.push_back(driver::WithSessionID(options.session_id));

  const int64_t inactive_minutes = options.inactive_timeout;

  CVQL_ASSIGN_OR_RETURN(std::shared_ptr<sql::Connector> connector,
                        driver::ConnectorWithOptions(ctx, conn_options));
  sql::DB db = sql::OpenDB(connector);
  // Guards run in reverse order, so the connection closes before the database; close errors are
  // discarded.
  ScopeGuard close_db([&db] { (void)db.Close(); });
  CVQL_ASSIGN_OR_RETURN(sql::Conn conn, db.Conn(ctx));
  ScopeGuard close_conn([&conn] { (void)conn.Close(); });

  // This runs before the address is saved, so a server that fails here is never remembered as
  // default_server.
  CVQL_RETURN_IF_ERROR(client::InitResultSetContext(ctx, conn, options.org, true));

  // The config is written only when the address changed, so reusing the stored address leaves the
  // file as it was.
  if (server != default_server) {
    store.Set("default_server", server);
    if (auto st = store.WriteConfig(); !st) {
      return Unexpected(Wrap(st.error(), "failed to write config file"));
    }
  }

  if (one_shot) {
    client::OneShot oneshot(conn, std::cout, std::cerr);
    return oneshot.Run(ctx, options.command, {options.output, options.limit});
  }

  // The banner shows the address with its password masked and control bytes escaped.
  std::cout << "cvcli - (server " << strings::EscapeControls(http::MaskPassword(server)) << ")\n"
            << std::flush;
  ShellSession session;
  session.server = server;
  session.static_token = api_token.value_or("");
  // The agent gets a login client of its own, built without a message stream and separate from the
  // driver's.
  if (!static_token) session.auth_client = client::NewLoginClient(http_client, server);
  session.insecure = options.insecure;
  session.session_id = options.session_id;
  return RunShell(ctx, inactive_minutes, conn, std::cout, session);
}

}  // namespace

Result<std::string> getConfigFile(const std::string& config_option) {
  // An explicit --config path is used as given. Otherwise HomeDir must succeed even when CV_HOME
  // is set, because its error is returned first.
  if (!config_option.empty()) return config_option;
  CVQL_ASSIGN_OR_RETURN(std::string home, config::HomeDir());
  std::string dir = EnvText("CV_HOME");
  if (dir.empty()) dir = home;
  // Example: CV_HOME=/tmp/x gives "/tmp/x/.corvane.yaml"; an unset or empty CV_HOME uses the home
  // directory instead.
  return config::CleanPath(dir + "/.corvane.yaml");
}

int Execute(int argc, char** argv) {
  // Process start: what must exist before any option is read.
  (void)driver::Register();
  errors::BuildAll();
  (void)adapters::GetTracer();
  std::ios::sync_with_stdio(false);
  // A schema failure ends the run before options are parsed, so not even --help is answered.
  if (auto schemas = schema::RegisterSchemas(); !schemas) {
    std::cerr << "Error: " << strings::EscapeControls(schemas.error().message()) << "\n" << std::flush;
    return 1;
  }

  auto log_config = std::make_shared<ctxkeys::LogConfig>();
  Context root = Context::Background().WithValue(ctxkeys::kLogConfigKey, log_config);
  // Standard output is flushed first so rows already written appear before the error line.
  auto fail = [](const Error& err) {
    std::cout << std::flush;
    // Messages carry outside text (addresses, the service's words): no byte
    // of it may drive the terminal.
    std::cerr << "Error: " << strings::EscapeControls(err.message()) << "\n" << std::flush;
    return 1;
  };

  config::Store& store = config::Global();
  RootOptions options;
  CLI::App app("Corvane Client", "cvql");
  app.allow_extras();  // positional arguments are accepted and ignored
  AddRootOptions(app, store, options);
  try {
    // argv[0] is skipped; std::min keeps the range empty when argc is 0.
    ParseRootOptions(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    return fail(Error(e.what()));
  }
  // Extra positional arguments are ignored; unknown options are errors.
  for (const std::string& extra : app.remaining()) {
    // Example: "--bogus=1" is reported as "unknown flag: --bogus", keeping only the part before
    // "=".
    if (extra.size() > 2 && extra.starts_with("--")) {
      return fail(Errorf("unknown flag: {}", extra.substr(0, extra.find('='))));
    }
    // A lone "-" or "--" passes as positional. "-xy" reports "unknown shorthand flag: 'x' in -xy".
    if (extra.size() > 1 && extra[0] == '-' && extra[1] != '-') {
      return fail(Errorf("unknown shorthand flag: '{}' in {}", extra[1], extra));
    }
  }

  if (auto st = initConfig(root, store, options); !st) return fail(st.error());
  if (auto st = Run(root, store, options); !st) {
    // An interrupt ends through EndByInterrupt after flushing output; fail runs only if that call
    // returns.
    if (Is(st.error(), ErrEndedByInterrupt())) {
      // Without a word, as an uncaught Ctrl+C ends one-shot mode.
      std::cout << std::flush;
      EndByInterrupt();
    }
    return fail(st.error());
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace cvql::cmd
