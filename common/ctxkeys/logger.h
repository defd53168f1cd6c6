// A named, levelled structured logger writing to standard error, as JSON
// lines or console text. Messages carry a verbosity (0 for ordinary
// information); errors are always written.
//
//   auto log = ctxkeys::GetLogger(ctx, "sqlshell");
//   log.V(1).Info("statement sent", {{"id", id}});
//   log.Error(err, "error writing history file");
#ifndef CVQL_COMMON_CTXKEYS_LOGGER_H_
#define CVQL_COMMON_CTXKEYS_LOGGER_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"

namespace cvql::ctxkeys {

using KeyValue = std::pair<std::string, nlohmann::json>;

namespace internal {
struct LoggerCore;
}

class Logger {
 public:
  // A logger that writes nothing.
  Logger();

  // The same logger at a higher verbosity (added to the current one).
  Logger V(int level) const;
  Logger WithName(std::string_view name) const;
  Logger WithValues(std::initializer_list<KeyValue> kv) const;
  Logger WithValues(std::vector<KeyValue> kv) const;

  // True when a message at this logger's verbosity is written.
  bool Enabled() const;
  void Info(std::string_view msg, std::initializer_list<KeyValue> kv = {}) const;
  void Error(const ::cvql::Error& err, std::string_view msg, std::initializer_list<KeyValue> kv = {}) const;

  const std::string& name() const { return name_; }

 private:
  friend Logger NewLogger(std::shared_ptr<internal::LoggerCore> core);
  explicit Logger(std::shared_ptr<internal::LoggerCore> core) : core_(std::move(core)) {}
  void Write(bool is_error, const ::cvql::Error* err, std::string_view msg,
             std::initializer_list<KeyValue> kv) const;

  std::shared_ptr<internal::LoggerCore> core_;
  std::string name_;
  int v_ = 0;
  std::vector<KeyValue> values_;
};

struct LoggerOptions {
  int verbosity = 0;
  std::optional<int> stack_level;  // absent: stack traces on errors only
  bool human = false;
  bool discard = false;
  // Where each finished line goes; standard error when empty.
  std::function<void(std::string_view line)> out;
};

Logger NewLogger(const LoggerOptions& options);

// Frames of the calling thread, innermost first, one per line.
std::string StackTrace(int skip);

}  // namespace cvql::ctxkeys

#endif  // CVQL_COMMON_CTXKEYS_LOGGER_H_
