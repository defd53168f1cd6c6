/*
 * Ties the three logging options to the configuration store, copies whatever the store has set
 * into the context's shared LogConfig, and builds named loggers from that config. AddLogFlags must
 * run before parsing so its option pointers exist. The store's bound readers use those pointers
 * and the LogFlags values later, so the LogFlags object must outlive the store's use of it.
 * GetLogger reads the config on each call and adds the context's trace id, session id and labels
 * as fields.
 */
#include "common/ctxkeys/ctxkeys.h"

#include <charconv>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace cvql::ctxkeys {

int64_t LogFlags::CommandLineVerbosity() const {
  // v_option is null until AddLogFlags runs, and a zero count means v holds only its default.
  return v_option != nullptr && v_option->count() > 0 ? v : 0;
}

void AddLogFlags(CLI::App& app, config::Store& store, LogFlags& flags) {
  flags.v_option = app.add_option("-v,--v", flags.v, "number for the log level verbosity")
                       ->default_val(0)
                       ->capture_default_str();
  flags.stacktrace_option =
      app.add_option("--log-stacktrace", flags.log_stacktrace, "log level to print stacktraces")
          ->default_val(2)
          ->capture_default_str();
  flags.human_option =
      app.add_flag("--log-human", flags.log_human, "pretty print log messages. json by default");
  // The lambdas hold this pointer, not a copy, so they see values parsed after binding.
  LogFlags* f = &flags;
  // Each binding pairs a was-given test on the option's count with a reader of the parsed value
  // and a default equal to the option's own default.
  store.BindFlag("log_level", {[f] { return f->v_option->count() > 0; }, [f] { return config::Tree(f->v); },
                               config::Tree(0)});
  store.BindFlag("log_stacktrace", {[f] { return f->stacktrace_option->count() > 0; },
                                    [f] { return config::Tree(f->log_stacktrace); }, config::Tree(2)});
  store.BindFlag("log_human", {[f] { return f->human_option->count() > 0; },
                               [f] { return config::Tree(f->log_human); }, config::Tree(false)});
}

Status CheckLogFlags(const Context& ctx, const config::Store& store) {
  const auto* holder = ctx.Value(kLogConfigKey);
  // A missing key and a null pointer in it give the same error, and nothing is filled.
  if (holder == nullptr || *holder == nullptr) return Unexpected(Error("invalid logger"));
  LogConfig& cfg = **holder;
  // Keys the store has not set leave the field untouched, so it stays nullopt unless something
  // else filled it.
  if (store.IsSet("log_level")) cfg.LogLevel = static_cast<int>(store.GetInt("log_level"));
  if (store.IsSet("log_stacktrace")) cfg.StackLevel = static_cast<int>(store.GetInt("log_stacktrace"));
  if (store.IsSet("log_human")) cfg.HumanFormat = store.GetBool("log_human");
  return {};
}

int getDefaultLevel() {
  const char* v = std::getenv("CV_LOG_LEVEL");
  if (v == nullptr || *v == '\0') return 0;
  std::string_view s(v);
  int level = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), level);
  // Trailing characters reject the whole value, so "3x" gives 0, as does a number outside int
  // range.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return level;
}

Logger newStructuredLogger(const LogConfig& config, std::function<void(std::string_view)> out) {
  LoggerOptions options;
  // An explicit LogLevel wins even when it is 0; only an absent one falls back to CV_LOG_LEVEL.
  options.verbosity = config.LogLevel ? *config.LogLevel : getDefaultLevel();
  options.stack_level = config.StackLevel;
  options.human = config.HumanFormat.value_or(false);
  options.discard = config.NoOpLogger.value_or(false);
  options.out = std::move(out);
  return NewLogger(options);
}

Logger GetLogger(const Context& ctx, std::string_view name) {
  const auto* holder = ctx.Value(kLogConfigKey);
  LogConfig empty;
  // A missing or null config is read as an all-absent one, which gives a default logger rather
  // than an error.
  const LogConfig& cfg = holder != nullptr && *holder != nullptr ? **holder : empty;
  Logger logger;
  // A no-op config is checked first, so a discarding logger is built even when LogOverride is set.
  if (cfg.NoOpLogger.value_or(false)) {
    logger = newStructuredLogger(cfg).WithName(name);
  } else if (cfg.LogOverride) {
    logger = cfg.LogOverride->WithName(name);
  } else {
    logger = newStructuredLogger(cfg).WithName(name);
  }
  std::vector<KeyValue> kv;
  if (std::string trace = GetTraceID(ctx); !trace.empty()) kv.emplace_back("traceId", trace);
  if (const auto* sid = ctx.Value(kSessionIDKey); sid != nullptr && !sid->empty()) {
    kv.emplace_back("sessionId", *sid);
  }
  if (const auto* labels = ctx.Value(kLogLabelsKey)) {
    for (const auto& l : *labels) kv.emplace_back(l.Key, l.Value);
  }
  // Fields are attached only when some exist: trace id first, then session id, then labels in
  // order.
  return kv.empty() ? logger : logger.WithValues(std::move(kv));
}

}  // namespace cvql::ctxkeys
