/*
 * Keeps configuration values from several sources and answers each key by precedence: a value from
 * Set, then a flag the user changed, then an environment variable, then the configuration file,
 * then the flag's default. ReadInConfig replaces the file's values; WriteConfig rereads the file
 * under a cross-process lock, lays this run's own changes over it and writes the result, moving an
 * undecodable file aside. LockFile holds that lock across several calls on one thread, and
 * WriteConfig then skips taking it. One mutex, mu_, guards the store's state, and unwritten_
 * tracks keys set since the last successful write.
 */
#include "platform/config/store.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/config/formats_internal.h"
#include "platform/file/file.h"
#include "platform/strings/escape.h"

namespace cvql::config {

using internal::Lower;

namespace {
// Another process's write of the file takes milliseconds.
constexpr std::chrono::seconds kLockWait{5};
}  // namespace

// Text of a scalar, empty for a map or list; a whole float under 1e15 in size is given as an
// integer, so 3.0 becomes "3", while 1e15 and up keep ScalarText's form.
std::string ToText(const Tree& value) {
  std::string out;
  if (value.is_object() || value.is_array()) return "";
  internal::ScalarText(value, &out);
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bound keeps the cast well inside int64, where every such double is exact.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      out = std::to_string(static_cast<int64_t>(d));
    }
  }
  return out;
}

// Converts any scalar to an integer, with 0 for anything that does not convert, such as a map or
// "abc".
int64_t ToInt(const Tree& value) {
  switch (value.type()) {
    case Tree::value_t::number_integer: return value.get<int64_t>();
    case Tree::value_t::number_unsigned: return static_cast<int64_t>(value.get<uint64_t>());
    case Tree::value_t::number_float: {
      double d = value.get<double>();
      // Past about 9.2e18 in size the cast would overflow int64, so such values and NaN or
      // infinity give 0; others truncate toward zero, 2.7 giving 2.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
      return static_cast<int64_t>(d);
    }
    case Tree::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Tree::value_t::string: {
      std::string_view s = internal::TrimSpace(value.get_ref<const std::string&>());
      // "5.0" reads as 5, as a whole number written as a decimal.
      if (size_t dot = s.find('.'); dot != std::string_view::npos &&
                                    s.substr(dot + 1).find_first_not_of('0') == std::string_view::npos) {
        s = s.substr(0, dot);
      }
      if (s.starts_with('+')) s.remove_prefix(1);
      int64_t v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // Trailing text such as "12abc" gives 0, not 12.
      if (ec != std::errc() || p != s.data() + s.size()) return 0;
      return v;
    }
    default: return 0;
  }
}

// Numbers go through ToInt, so 0.5 truncates to 0 and is false; for strings only six spellings of
// true count, so "yes" is false.
bool ToBool(const Tree& value) {
  switch (value.type()) {
    case Tree::value_t::boolean: return value.get<bool>();
    case Tree::value_t::number_integer:
    case Tree::value_t::number_unsigned:
    case Tree::value_t::number_float: return ToInt(value) != 0;
    case Tree::value_t::string: {
      std::string_view s = value.get_ref<const std::string&>();
      return s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True";
    }
    default: return false;
  }
}

void Store::SetConfigFile(std::string path) {
  std::lock_guard lock(mu_);
  file_ = std::move(path);
}

std::string Store::ConfigFile() const {
  std::lock_guard lock(mu_);
  return file_;
}

void Store::AutomaticEnv() {
  std::lock_guard lock(mu_);
  env_ = true;
}

void Store::BindEnv(std::string_view key) {
  std::lock_guard lock(mu_);
  env_keys_.insert(Lower(key));
}

void Store::SetWarningHandler(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(mu_);
  warn_ = std::move(handler);
}

// File values are cleared first, so a failed read leaves none; a file whose top level is not a map
// reads as empty and still succeeds.
Status Store::ReadInConfig() {
  std::lock_guard lock(mu_);
  file_values_ = Tree::object();
  if (file_.empty()) return Unexpected(Error("no configuration file"));
  CVQL_ASSIGN_OR_RETURN(Format format, FormatForPath(file_));
  CVQL_ASSIGN_OR_RETURN(file::Contents contents, file::ReadFile(file_, file::kConfigLimit));
  auto tree = Decode(format, contents.text);
  if (!tree) {
    return Unexpected(Wrapf(tree.error(), "error parsing {}", strings::EscapeControls(file_, false)));
  }
  if (tree->is_object()) file_values_ = std::move(*tree);
  return {};
}

void Store::BindFlag(std::string_view key, FlagBinding binding) {
  std::lock_guard lock(mu_);
  flags_[Lower(key)] = std::move(binding);
}

// The key joins unwritten_, so the next WriteConfig writes this value even over one another
// process put in the file.
void Store::Set(std::string_view key, Tree value) {
  std::lock_guard lock(mu_);
  std::string k = Lower(key);
  overrides_[k] = FoldKeys(value);
  unwritten_.insert(std::move(k));
}

// Expects mu_ to be held. With kBound only keys given to BindEnv or BindFlag are looked up; the
// name is the key in ASCII upper case, log_level reading LOG_LEVEL, and an empty variable counts
// as unset.
std::optional<std::string> Store::Env(const std::string& key, EnvLookup env) const {
  if (!env_ || (env == EnvLookup::kBound && !env_keys_.contains(key) && !flags_.contains(key))) {
    return std::nullopt;
  }
  std::string name = key;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool Store::IsSet(std::string_view key) const {
  std::lock_guard lock(mu_);
  std::string k = Lower(key);
  if (overrides_.contains(k)) return true;
  // A flag counts only when its changed callback says the user set it.
  if (auto it = flags_.find(k); it != flags_.end() && it->second.changed && it->second.changed()) {
    return true;
  }
  if (Env(k, EnvLookup::kBound)) return true;
  return file_values_.contains(k);
}

// Expects mu_ to be held. Overrides are skipped when with_set is false, which lets WriteConfig see
// what the file and other sources give beneath them.
std::optional<Tree> Store::GetLocked(const std::string& k, EnvLookup env, bool with_set) const {
  if (auto it = overrides_.find(k); with_set && it != overrides_.end()) return it->second;
  auto flag = flags_.find(k);
  if (flag != flags_.end() && flag->second.changed && flag->second.changed()) {
    return flag->second.value();
  }
  if (auto text = Env(k, env)) return Tree(*text);
  if (auto it = file_values_.find(k); it != file_values_.end()) return *it;
  if (flag != flags_.end()) return flag->second.default_value;
  return std::nullopt;
}

std::optional<Tree> Store::Get(std::string_view key, EnvLookup env) const {
  std::lock_guard lock(mu_);
  return GetLocked(Lower(key), env);
}

// Absent keys give "", 0 and false through the three getters.
std::string Store::GetString(std::string_view key) const {
  auto v = Get(key);
  return v ? ToText(*v) : std::string();
}

int64_t Store::GetInt(std::string_view key) const {
  auto v = Get(key);
  return v ? ToInt(*v) : 0;
}

bool Store::GetBool(std::string_view key) const {
  auto v = Get(key);
  return v ? ToBool(*v) : false;
}

Status Store::WriteConfig() {
  std::string path;
  bool held = false;
  {
    std::lock_guard lock(mu_);
    path = file_;
    // True when this thread holds the lock through LockFile, so the file lock is not taken a
    // second time.
    held = lock_holder_ == std::this_thread::get_id();
  }
  CVQL_ASSIGN_OR_RETURN(Format format, FormatForPath(path));
  // Another process may have changed the file since it was read: read it
  // again under the lock and put only this run's own changes on top. The
  // lock is taken before the store's own, which its holder may need.
  std::optional<file::Lock> file_lock;
  if (!held) {
    CVQL_ASSIGN_OR_RETURN(file::Lock taken, file::Lock::Take(path, kLockWait));
    file_lock.emplace(std::move(taken));
  }
  std::unique_lock lock(mu_);
  bool damaged = false;
  Tree fresh = Tree::object();
  if (auto contents = file::ReadFile(file_, file::kConfigLimit)) {
    auto tree = Decode(format, contents->text);
    if (tree && tree->is_object()) fresh = std::move(*tree);
    // A regular file that reads but does not decode is moved aside before writing; a missing file
    // starts from an empty map.
    damaged = !tree && contents->regular;  // only a regular file is moved aside
  } else if (const auto* why = As<file::FileError>(contents.error());
             why == nullptr || why->kind != file::FileError::Kind::kMissing) {
    return Unexpected(contents.error());  // not replaced: nothing is lost
  }
  file_values_ = std::move(fresh);
  Tree all = Tree::object();
  // Every key from the file, from Set and from bound flags gets a slot; flag slots start null and
  // are filled below.
  for (auto it = file_values_.begin(); it != file_values_.end(); ++it) all[it.key()] = *it;
  for (const auto& [k, v] : overrides_) all[k] = v;
  for (const auto& [k, flag] : flags_) all[k] = Tree();
  for (auto it = all.begin(); it != all.end(); ++it) {
    const std::string& k = it.key();
    // A value set and written earlier in this run yields to the file's,
    // which another process may have changed since.
    bool own = unwritten_.contains(k) || (overrides_.contains(k) && !file_values_.contains(k));
    // Keys not this run's own are resolved without Set and with only bound variables, so a changed
    // flag or bound variable is written but a variable for an unbound key never is.
    if (auto v =
            own ? std::optional<Tree>(overrides_.at(k)) : GetLocked(k, EnvLookup::kBound, /*with_set=*/false))
      *it = *v;
  }
  CVQL_ASSIGN_OR_RETURN(std::string text, Encode(format, all));
  std::string warning;
  if (damaged) {
    // The link's target is renamed, not the link; a file already gone, ENOENT, is no error.
    CVQL_ASSIGN_OR_RETURN(std::string target, file::ResolveLinks(file_));
    std::string bak = target + ".bak";
    if (rename(target.c_str(), bak.c_str()) != 0 && errno != ENOENT) {
      return Unexpected(Errorf("cannot move damaged {} aside: {}", strings::EscapeControls(file_, false),
                               std::strerror(errno)));
    }
    warning = fmt::format("configuration file {} could not be read; moved it to {}",
                          strings::EscapeControls(file_, false), strings::EscapeControls(bak, false));
  }
  Status written = file::WriteFile(file_, text, {.mode = 0600});
  // Only a successful write clears unwritten_, so a failed one is retried with the same changes.
  if (written) unwritten_.clear();
  auto warn = warn_;
  // The handler is copied and called after unlocking, so it may call back into the store.
  lock.unlock();
  if (!warning.empty()) {
    if (warn) {
      warn(warning);
    } else {
      std::fprintf(stderr, "%s\n", warning.c_str());
    }
  }
  return written;
}

// Nulls the source's store_, so only one of the two clears lock_holder_.
Store::FileLock::FileLock(FileLock&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), lock_(std::move(other.lock_)) {
  other.lock_.reset();
}

Store::FileLock::~FileLock() {
  // A FileLock made for a nested LockFile holds no lock and leaves the outer one's holder in
  // place.
  if (store_ == nullptr || !lock_) return;
  std::lock_guard lock(store_->mu_);
  store_->lock_holder_ = std::thread::id();
}

Result<Store::FileLock> Store::LockFile(const Context& ctx) {
  std::string path;
  {
    std::lock_guard lock(mu_);
    // Nested calls on the holding thread return at once with an empty FileLock.
    if (lock_holder_ == std::this_thread::get_id()) return FileLock(this, std::nullopt);
    path = file_;
  }
  // The file lock is awaited without mu_, so other threads can use the store meanwhile.
  CVQL_ASSIGN_OR_RETURN(file::Lock taken, file::Lock::Take(path, ctx));
  std::lock_guard lock(mu_);
  lock_holder_ = std::this_thread::get_id();
  RereadLocked();
  return FileLock(this, std::move(taken));
}

// Expects mu_ to be held. A file that no longer decodes, or cannot be read for a reason other than
// being missing, leaves the earlier values.
void Store::RereadLocked() {
  auto format = FormatForPath(file_);
  if (!format) return;
  Tree fresh = Tree::object();
  if (auto contents = file::ReadFile(file_, file::kConfigLimit)) {
    auto tree = Decode(*format, contents->text);
    if (!tree) return;  // what was read before stays
    if (tree->is_object()) fresh = std::move(*tree);
  } else if (const auto* why = As<file::FileError>(contents.error());
             why == nullptr || why->kind != file::FileError::Kind::kMissing) {
    return;
  }
  file_values_ = std::move(fresh);
  // Overrides already written and present in the file are dropped, so the file's value, perhaps
  // changed by another process, wins; unwritten ones stay.
  for (auto it = overrides_.begin(); it != overrides_.end();) {
    if (!unwritten_.contains(it->first) && file_values_.contains(it->first)) {
      it = overrides_.erase(it);
    } else {
      ++it;
    }
  }
}

Store& Global() {
  static Store* store = new Store();  // never destroyed: used until exit
  return *store;
}

}  // namespace cvql::config
