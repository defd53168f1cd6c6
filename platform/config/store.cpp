#include "platform/config/store.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "platform/config/files.h"
#include "platform/config/formats_internal.h"

namespace cvql::config {

using internal::Lower;

std::string ToText(const Tree& value) {
  std::string out;
  if (value.is_object() || value.is_array()) return "";
  internal::ScalarText(value, &out);
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      out = std::to_string(static_cast<int64_t>(d));
    }
  }
  return out;
}

int64_t ToInt(const Tree& value) {
  switch (value.type()) {
    case Tree::value_t::number_integer: return value.get<int64_t>();
    case Tree::value_t::number_unsigned: return static_cast<int64_t>(value.get<uint64_t>());
    case Tree::value_t::number_float: {
      double d = value.get<double>();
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
      if (ec != std::errc() || p != s.data() + s.size()) return 0;
      return v;
    }
    default: return 0;
  }
}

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

Status Store::ReadInConfig() {
  std::lock_guard lock(mu_);
  file_values_ = Tree::object();
  damaged_file_ = false;
  if (file_.empty()) return Unexpected(Error("no configuration file"));
  CVQL_ASSIGN_OR_RETURN(Format format, FormatForPath(file_));
  struct stat st {};
  bool regular = stat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  auto text = ReadFile(file_);
  if (!text) {
    damaged_file_ = regular;
    return Unexpected(text.error());
  }
  auto tree = Decode(format, *text);
  if (!tree) {
    damaged_file_ = regular;
    return Unexpected(Wrapf(tree.error(), "error parsing {}", file_));
  }
  file_values_ = std::move(*tree);
  return {};
}

void Store::BindFlag(std::string_view key, FlagBinding binding) {
  std::lock_guard lock(mu_);
  flags_[Lower(key)] = std::move(binding);
}

void Store::Set(std::string_view key, Tree value) {
  std::lock_guard lock(mu_);
  overrides_[Lower(key)] = FoldKeys(value);
}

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
  if (auto it = flags_.find(k); it != flags_.end() && it->second.changed && it->second.changed()) {
    return true;
  }
  if (Env(k, EnvLookup::kBound)) return true;
  return file_values_.contains(k);
}

std::optional<Tree> Store::GetLocked(const std::string& k, EnvLookup env) const {
  if (auto it = overrides_.find(k); it != overrides_.end()) return it->second;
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
  std::unique_lock lock(mu_);
  CVQL_ASSIGN_OR_RETURN(Format format, FormatForPath(file_));
  Tree all = Tree::object();
  for (auto it = file_values_.begin(); it != file_values_.end(); ++it) all[it.key()] = *it;
  for (const auto& [k, v] : overrides_) all[k] = v;
  for (const auto& [k, flag] : flags_) all[k] = Tree();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (auto v = GetLocked(it.key())) *it = *v;
  }
  CVQL_ASSIGN_OR_RETURN(std::string text, Encode(format, all));
  std::string warning;
  if (damaged_file_) {
    std::string bak = file_ + ".bak";
    if (rename(file_.c_str(), bak.c_str()) != 0 && errno != ENOENT) {
      return Unexpected(Errorf("cannot move damaged {} aside: {}", file_, std::strerror(errno)));
    }
    damaged_file_ = false;
    warning = fmt::format("configuration file {} could not be read; moved it to {}", file_, bak);
  }
  RemoveStaleTempFiles(file_);  // left by a run that died while writing
  Status written = WriteFileAtomic(file_, text, 0600);
  auto warn = warn_;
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

Store& Global() {
  static Store* store = new Store();  // never destroyed: used until exit
  return *store;
}

}  // namespace cvql::config
