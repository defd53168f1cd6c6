// Logging configuration carried in the call context, the logging options,
// and the factory of named loggers.
#ifndef CVQL_COMMON_CTXKEYS_CTXKEYS_H_
#define CVQL_COMMON_CTXKEYS_CTXKEYS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ctxkeys/logger.h"
#include "common/ctxkeys/trace.h"
#include "platform/config/store.h"
#include "platform/context/context.h"
#include "platform/error/error.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cvql::ctxkeys {

// Every field optional; absent means "not configured".
struct LogConfig {
  std::optional<int> LogLevel;
  std::optional<int> StackLevel;
  std::optional<bool> HumanFormat;
  std::optional<bool> NoOpLogger;
  std::shared_ptr<Logger> LogOverride;
};

struct LogLabel {
  std::string Key;
  std::string Value;
};

// The context entries of logging: 1 the LogConfig (shared, filled once at
// start), 2 the session id, 3 the labels.
enum class ContextKey : int { kLogConfig = 1, kSessionID = 2, kLogLabels = 3 };
inline constexpr cvql::ContextKey<std::shared_ptr<LogConfig>> kLogConfigKey{"ctxkeys.LogConfig"};
inline constexpr cvql::ContextKey<std::string> kSessionIDKey{"ctxkeys.SessionID"};
inline constexpr cvql::ContextKey<std::vector<LogLabel>> kLogLabelsKey{"ctxkeys.LogLabels"};

// The three logging options' values as parsed from the command line.
struct LogFlags {
  int64_t v = 0;
  int64_t log_stacktrace = 2;
  bool log_human = false;
  CLI::Option* v_option = nullptr;
  CLI::Option* stacktrace_option = nullptr;
  CLI::Option* human_option = nullptr;

  // The `v` option's value when given on the command line, else 0.
  int64_t CommandLineVerbosity() const;
};

// Registers `v`, `log-stacktrace` and `log-human` on `app` and binds them
// to log_level, log_stacktrace and log_human of `store`.
void AddLogFlags(CLI::App& app, config::Store& store, LogFlags& flags);

// Fills the context's LogConfig from whichever logging keys are set.
Status CheckLogFlags(const Context& ctx, const config::Store& store);

// A new logger named `name` for the context's configuration, carrying the
// context's trace id, session id and labels.
Logger GetLogger(const Context& ctx, std::string_view name);

// CV_LOG_LEVEL as a verbosity: 0 when unset, empty or not a whole number.
int getDefaultLevel();

// A logger for `config` (internal; `out` only redirects the lines).
Logger newStructuredLogger(const LogConfig& config, std::function<void(std::string_view)> out = {});

}  // namespace cvql::ctxkeys

#endif  // CVQL_COMMON_CTXKEYS_CTXKEYS_H_
