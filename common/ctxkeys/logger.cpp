/*
 * Builds the structured logger. A shared core holds the settings fixed at creation (verbosity,
 * stack level, format, discard, output and an optional sampler), while each Logger copy adds its
 * own name, relative verbosity and fields. A message goes from Info or Error through the level
 * check to Write. Write samples it, gathers the fields, formats one line as JSON or tab-separated
 * console text, escapes terminal controls and hands the finished line to the output in one call.
 * Copies share the core, so every logger derived from one NewLogger call shares one sampler's
 * counts.
 */
#include "common/ctxkeys/logger.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/strings/escape.h"

namespace cvql::ctxkeys {
namespace internal {

// Thins repeated messages: per second and per (level, text) the first 100
// are written, then every 100th.
class Sampler {
 public:
  // Counts are kept per level and text, so the same message at two verbosities is counted
  // separately.
  bool Allow(int level, std::string_view msg) {
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::lock_guard lock(mu_);
    auto& slot = counts_[{level, std::string(msg)}];
    // A slot last touched in another second restarts at zero, so each second starts anew.
    if (slot.second != now) slot = {0, now};
    uint64_t n = ++slot.first;
    // Clearing drops every count, so later messages count from 1 again; it runs after the
    // increment, so this call's n is unaffected.
    if (counts_.size() > 4096) counts_.clear();  // bound the memory of distinct texts
    // n from 1 to 100 passes, then 200, 300 and so on, so 250 repeats in one second write 101
    // lines.
    return n <= 100 || (n - 100) % 100 == 0;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<int, std::string>, std::pair<uint64_t, int64_t>> counts_;
};

struct LoggerCore {
  int verbosity = 0;
  std::optional<int> stack_level;
  bool human = false;
  // True by default, so a default-constructed Logger writes nothing.
  bool discard = true;
  std::function<void(std::string_view)> out;
  // Null at verbosity 2 and above, where every repeat is written.
  std::unique_ptr<Sampler> sampler;
};

}  // namespace internal

namespace {

// The level is held as a negated signed 8-bit number.
int Clamp(int v) { return v < -127 ? -127 : v > 128 ? 128 : v; }

std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  // The milliseconds are what truncating to seconds dropped, so they always lie in 0 to 999.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // gmtime_r gives UTC, which matches the Z suffix.
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

// JSON as nlohmann writes it keeps DEL, the C1 and the direction controls
// raw: valid JSON, but a terminal acts on them, and log lines carry the
// service's words.
void EscapeTerminalBytes(std::string& json) {
  // Every sequence to escape is 0x7f or starts with 0xC2 or 0xE2, so a line without these bytes is
  // left unchanged.
  if (json.find_first_of("\x7f\xC2\xE2") == std::string::npos) return;
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    auto c = static_cast<unsigned char>(json[i]);
    auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (c == 0x7f || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
      unsigned char code = c == 0x7f ? c : next;
      out += fmt::format("\\u{:04x}", code);
      // Skips the continuation byte that the escape already covers.
      if (c == 0xC2) ++i;
      continue;
    }
    if (const std::string_view seq = std::string_view(json).substr(i, 3);
        c == 0xE2 && strings::IsDirectionControl(seq)) {
      strings::AppendDirectionEscape(out, seq);
      // Together with the loop's increment this moves past the three-byte sequence.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  json = std::move(out);
}

void WriteStderr(std::string_view line) {
  // One write per line keeps lines of concurrent loggers apart.
  size_t off = 0;
  while (off < line.size()) {
    // A short write is continued from where it stopped; an error or a zero return abandons the
    // rest of the line.
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// skip + 1 also drops StackTrace's own frame; at most 64 frames are read.
std::string StackTrace(int skip) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = skip + 1; i < n; ++i) {
    // When backtrace_symbols fails, each frame is shown as its address.
    std::string line = symbols ? symbols[i] : fmt::format("{}", frames[i]);
    // "binary(mangled+0x1f) [0x...]": demangle the name when there is one.
    size_t open = line.find('(');
    size_t plus = line.find('+', open == std::string::npos ? 0 : open);
    // plus > open + 1 requires a non-empty name between the parenthesis and the plus; other lines
    // stay raw.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled != nullptr) {
        // For example "bin(_ZN3foo3barEv+0x1f) [0x...]" becomes "foo::bar() +0x1f (bin)".
        line = std::string(demangled) + " " + line.substr(plus, line.find(')', plus) - plus) + " (" +
               line.substr(0, open) + ")";
      }
      std::free(demangled);
    }
    if (!out.empty()) out += '\n';
    out += line;
  }
  std::free(symbols);
  return out;
}

Logger::Logger() : core_(std::make_shared<internal::LoggerCore>()) {}

Logger NewLogger(std::shared_ptr<internal::LoggerCore> core) { return Logger(std::move(core)); }

Logger NewLogger(const LoggerOptions& options) {
  auto core = std::make_shared<internal::LoggerCore>();
  // A verbosity of 1000 is kept as 128.
  core->verbosity = Clamp(options.verbosity);
  core->stack_level = options.stack_level;
  core->human = options.human;
  core->discard = options.discard;
  core->out = options.out ? options.out : WriteStderr;
  // Sampling applies only below verbosity 2.
  if (core->verbosity < 2) core->sampler = std::make_unique<internal::Sampler>();
  return NewLogger(std::move(core));
}

Logger Logger::V(int level) const {
  Logger l = *this;
  // Verbosities add up, so V(1).V(2) is the same as V(3).
  l.v_ += level;
  return l;
}

Logger Logger::WithName(std::string_view name) const {
  Logger l = *this;
  // Names nest with dots: WithName("a").WithName("b") gives "a.b".
  l.name_ = l.name_.empty() ? std::string(name) : l.name_ + "." + std::string(name);
  return l;
}

Logger Logger::WithValues(std::initializer_list<KeyValue> kv) const {
  return WithValues(std::vector<KeyValue>(kv));
}

Logger Logger::WithValues(std::vector<KeyValue> kv) const {
  Logger l = *this;
  for (auto& p : kv) l.values_.push_back(std::move(p));
  return l;
}

// With a core level of 1, V(2) is dropped; a negative core level drops even V(0).
bool Logger::Enabled() const { return !core_->discard && v_ <= core_->verbosity; }

void Logger::Info(std::string_view msg, std::initializer_list<KeyValue> kv) const {
  if (!Enabled()) return;
  Write(false, nullptr, msg, kv);
}

void Logger::Error(const ::cvql::Error& err, std::string_view msg, std::initializer_list<KeyValue> kv) const {
  // Errors skip the verbosity check and are written at any level unless discarded, though the
  // sampler can still thin them.
  if (core_->discard) return;
  Write(true, &err, msg, kv);
}

void Logger::Write(bool is_error, const ::cvql::Error* err, std::string_view msg,
                   std::initializer_list<KeyValue> kv) const {
  const auto& core = *core_;
  // Levels as numbers: error 2, info 0, and each verbosity step one lower
  // (debug -1, -2, ...).
  int level = is_error ? 2 : -v_;
  // Sampling keys on this numeric level, so an error and an info with the same text are counted
  // separately.
  if (core.sampler && !core.sampler->Allow(level, msg)) return;
  // A trace goes on every error and on messages whose verbosity is at most stack_level: stack 1
  // traces V(0) and V(1).
  bool stack = is_error || (core.stack_level && v_ <= *core.stack_level);
  std::string level_name = is_error ? "error" : v_ <= 0 ? "info" : "debug";
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  // Per-call fields are set after the logger's own, so a key present in both takes the call's
  // value.
  for (const auto& [k, v] : values_) fields[k] = v;
  for (const auto& [k, v] : kv) fields[k] = v;
  if (!is_error && v_ > 0) fields["v"] = v_;
  if (err != nullptr) fields["error"] = err->message();
  // Skip 2 plus StackTrace's own frame leaves out StackTrace, Write, and Info or Error, so the
  // trace starts at the caller.
  std::string trace = stack ? StackTrace(2) : std::string();
  std::string line;
  if (core.human) {
    std::string upper = level_name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    line = Timestamp() + "\t" + upper;
    if (!name_.empty()) line += "\t" + name_;
    line += "\t";
    line += strings::EscapeControls(msg);
    if (!fields.empty()) {
      // The replace handler substitutes invalid UTF-8 instead of throwing.
      std::string dumped = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      EscapeTerminalBytes(dumped);
      line += "\t" + dumped;
    }
    // The trace names the program as it was started, which may hold any
    // byte (a link's name, exec -a).
    if (!trace.empty()) line += "\n" + strings::EscapeControls(trace);
  } else {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["level"] = level_name;
    j["ts"] = Timestamp();
    if (!name_.empty()) j["logger"] = name_;
    j["msg"] = std::string(msg);
    // Fields come after level, ts, logger and msg; a field with one of those names overwrites it
    // in place.
    for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = *it;
    if (!trace.empty()) j["stacktrace"] = trace;
    line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EscapeTerminalBytes(line);
  }
  line += '\n';
  // The newline is already on the line, so the output receives the whole line in a single call.
  core.out(line);
}

}  // namespace cvql::ctxkeys
