// The layered configuration store: for each key, highest first, a value the
// program set, a bound option given on the command line, the environment
// variable named as the key in upper case, the file, the bound option's
// default. Keys are folded to lower case. Safe to use from several threads.
#ifndef CVQL_PLATFORM_CONFIG_STORE_H_
#define CVQL_PLATFORM_CONFIG_STORE_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/config/formats.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/file/file.h"

namespace cvql::config {

// An option bound to a key: whether the command line gave it, its value
// then, and its default.
struct FlagBinding {
  std::function<bool()> changed;
  std::function<Tree()> value;
  Tree default_value;
};

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void SetConfigFile(std::string path);
  std::string ConfigFile() const;

  // Turns on the environment lookup of the keys bound with BindEnv or
  // BindFlag (and of a Get that asks for it).
  void AutomaticEnv();

  // A key that is also looked up as its environment variable: the
  // program's own keys, never the user's other keys of the file, which a
  // variable of the same name (USER, TERM, ...) must not replace.
  void BindEnv(std::string_view key);

  // Reads the file whole. On any failure the store holds no file values.
  Status ReadInConfig();

  void BindFlag(std::string_view key, FlagBinding binding);

  // A program value: wins over everything else for the rest of the run.
  void Set(std::string_view key, Tree value);

  // True when the program set the key, its bound option was given, its
  // environment variable is set and not empty, or the file holds it.
  bool IsSet(std::string_view key) const;

  // Whether a lookup reads the environment variable of a key that is not
  // bound: kAlso for a key the program owns though it cannot bind it ahead
  // (a login entry).
  enum class EnvLookup { kBound, kAlso };

  // The value by precedence (a bound option's default included).
  std::optional<Tree> Get(std::string_view key, EnvLookup env = EnvLookup::kBound) const;
  std::string GetString(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;

  // Writes every key that has a value, in the format of the file's
  // extension, through a temporary file renamed over the file. Under a lock
  // beside the file, the file is read again: its keys are kept, and a value
  // set in this run wins only until it has been written (another process's
  // later change of it then wins). A regular file that does not parse is
  // moved aside to "<file>.bak"; one that cannot be read is not replaced.
  Status WriteConfig();

  // The lock beside the file, held across a change that reads the file,
  // waits for someone else and writes it (a login's refresh), so that
  // another process's change waits for this one and then sees it. While it
  // is held, WriteConfig on the thread that took it writes under it; other
  // threads wait for it as other processes do.
  class FileLock {
   public:
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

   private:
    friend class Store;
    FileLock(Store* store, std::optional<file::Lock> lock) : store_(store), lock_(std::move(lock)) {}
    Store* store_;
    std::optional<file::Lock> lock_;  // none: taken again on the same thread
  };

  // Waits for the lock as long as `ctx` lives, then reads the file again: a
  // key that this run set and has written yields to what the file holds now
  // (as WriteConfig lets it). On the thread that holds it already, holds
  // nothing more.
  Result<FileLock> LockFile(const Context& ctx);

  // Where warnings go (a damaged file moved aside); stderr by default.
  void SetWarningHandler(std::function<void(std::string_view)> handler);

 private:
  // `with_set`: a value the program set counts.
  std::optional<Tree> GetLocked(const std::string& key, EnvLookup env = EnvLookup::kBound,
                                bool with_set = true) const;
  std::optional<std::string> Env(const std::string& key, EnvLookup env) const;
  void RereadLocked();

  mutable std::mutex mu_;
  std::string file_;
  bool env_ = false;
  std::set<std::string> env_keys_;
  Tree file_values_ = Tree::object();
  std::map<std::string, Tree> overrides_;
  std::set<std::string> unwritten_;  // set since the last write
  std::map<std::string, FlagBinding> flags_;
  std::function<void(std::string_view)> warn_;
  std::thread::id lock_holder_;  // the thread holding a FileLock, if any
};

// The process-wide store, made on first use.
Store& Global();

// Text forms of values as the getters read them.
std::string ToText(const Tree& value);
int64_t ToInt(const Tree& value);
bool ToBool(const Tree& value);

}  // namespace cvql::config

#endif  // CVQL_PLATFORM_CONFIG_STORE_H_
