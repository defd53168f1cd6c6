/*
 * Tests the configuration Store end to end: the precedence of its layers, lower-case keys, the
 * getters' conversions, and writing. The writing tests cover sorted output with mode 0600, file
 * keys kept, a damaged or too-deep file moved aside, failed writes, stale temporary files,
 * concurrent writers, and the file lock shared by two stores. A CleanPath table closes the file.
 * Each test gets a fresh directory under the system temp path, and EnvVar scopes one environment
 * variable to a block.
 */
#include "platform/config/store.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "platform/config/files.h"

namespace cvql::config {
namespace {

namespace fs = std::filesystem;

// Sets the variable, or unsets it when `value` is null, for the object's lifetime; on destruction
// the variable is unset whatever it held before the object existed.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing a directory;
    // removing it first clears anything a killed run left behind.
    dir_ =
        fs::temp_directory_path() / fs::path("cvql-store-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // The option `v` bound to log_level, as the program binds it.
  struct Flag {
    bool given = false;
    int64_t value = 0;
  };
  // The lambdas capture `f` by reference, so `f` must outlive every lookup on `s`; the option
  // counts only while `given` is true, and its default is 0.
  static void BindLevel(Store& s, Flag& f) {
    s.BindFlag("log_level", {[&f] { return f.given; }, [&f] { return Tree(f.value); }, Tree(0)});
  }

  fs::path dir_;
};

TEST_F(StoreTest, PrecedenceSetThenOptionThenEnvThenFileThenDefault) {
  // Each row turns layers on or off; for example, row two has no program value but a given option
  // worth 4, so 4 wins over the variable's 3 and the file's 2.
  struct Case {
    bool set;
    bool option;
    const char* env;
    bool file;
    int64_t want;
    bool want_is_set;
  } cases[] = {
      {true, true, "3", true, 5, true},
      {false, true, "3", true, 4, true},
      {false, false, "3", true, 3, true},
      {false, false, "", true, 2, true},  // empty variable counts as not set
      {false, false, nullptr, true, 2, true},
      {false, false, nullptr, false, 0, false},  // the default does not count as set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "want " << c.want);
    // A new file and a new Store for each row, so no earlier row's value or override reaches the
    // next.
    std::string path = Path("c.yaml");
    // The file without the key still parses, so ReadInConfig succeeds in every row.
    Spit(path, c.file ? "log_level: 2\n" : "other: x\n");
    EnvVar env("LOG_LEVEL", c.env);
    Store s;
    s.SetConfigFile(path);
    s.AutomaticEnv();
    ASSERT_TRUE(s.ReadInConfig().has_value());
    // The option always holds 4; only `given` decides whether that layer takes part.
    Flag f{c.option, 4};
    BindLevel(s, f);
    if (c.set) s.Set("log_level", 5);
    EXPECT_EQ(s.GetInt("log_level"), c.want);
    EXPECT_EQ(s.IsSet("log_level"), c.want_is_set);
  }
}

TEST_F(StoreTest, KeysFoldToLowerCaseEverywhere) {
  std::string path = Path("c.yaml");
  // The mixed-case key in the file is found by an all-upper lookup, so folding applies to file
  // keys as well as to Set.
  Spit(path, "Default_Server: http://file\n");
  Store s;
  s.SetConfigFile(path);
  ASSERT_TRUE(s.ReadInConfig().has_value());
  EXPECT_EQ(s.GetString("DEFAULT_SERVER"), "http://file");
  s.Set("CV_Server", "http://set");
  EXPECT_EQ(s.GetString("cv_server"), "http://set");
}

TEST_F(StoreTest, GettersConvertTextsFromEnvironmentAndFile) {
  std::string path = Path("c.properties");
  // In a properties file every value is text: "true" and "7" convert, while "x" gives 0 and false,
  // and a missing key gives an empty string.
  Spit(path, "log_human = true\nlog_level = 7\nbad = x\n");
  Store s;
  s.SetConfigFile(path);
  ASSERT_TRUE(s.ReadInConfig().has_value());
  EXPECT_TRUE(s.GetBool("log_human"));
  EXPECT_EQ(s.GetInt("log_level"), 7);
  EXPECT_EQ(s.GetInt("bad"), 0);
  EXPECT_FALSE(s.GetBool("bad"));
  EXPECT_EQ(s.GetString("missing"), "");
}

TEST_F(StoreTest, FirstWriteStoresLoggingKeysAndSortedYaml) {
  std::string path = Path("sub.yaml");
  // AutomaticEnv is on, but the key is neither bound nor in the file, so the variable must not
  // reach the written file.
  EnvVar env("DEFAULT_SERVER", "http://env-only");
  Store s;
  s.SetConfigFile(path);
  s.AutomaticEnv();
  EXPECT_FALSE(s.ReadInConfig().has_value());  // missing file: ignored by callers
  Flag level;
  BindLevel(s, level);
  // `changed` is false, so the default 2 is written, not the value 9.
  s.BindFlag("log_stacktrace", {[] { return false; }, [] { return Tree(9); }, Tree(2)});
  s.BindFlag("log_human", {[] { return false; }, [] { return Tree(true); }, Tree(false)});
  s.Set("cv_server", "http://cv");
  ASSERT_TRUE(s.WriteConfig().has_value());
  // The environment-only DEFAULT_SERVER is not written.
  EXPECT_EQ(Slurp(path), "cv_server: http://cv\nlog_human: false\nlog_level: 0\nlog_stacktrace: 2\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, WriteKeepsFileKeysWithTheirEffectiveValues) {
  std::string path = Path("c.json");
  Spit(path, R"({"default_server": "http://old", "abc": {"token_data": {"expiresat": 5}}})");
  EnvVar env("DEFAULT_SERVER", "http://env");
  Store s;
  s.SetConfigFile(path);
  s.AutomaticEnv();
  // Binding the key lets the variable win, and that effective value replaces the file's when
  // written, while the unbound nested key is kept as read.
  s.BindEnv("default_server");
  ASSERT_TRUE(s.ReadInConfig().has_value());
  ASSERT_TRUE(s.WriteConfig().has_value());
  auto tree = Tree::parse(Slurp(path));
  EXPECT_EQ(tree["default_server"], "http://env");
  EXPECT_EQ(tree["abc"]["token_data"]["expiresat"], 5);
}

TEST_F(StoreTest, EnvironmentLooksUpOnlyTheProgramsOwnKeys) {
  std::string path = Path("c.yaml");
  // `term` and `entry` are the user's file keys and are never bound, so TERM and ENTRY must not
  // replace them.
  Spit(path, "default_server: http://file\nterm: own\nentry: {token_data: {expiresat: 5}}\n");
  EnvVar server("DEFAULT_SERVER", "http://env");
  EnvVar term("TERM", "xterm");
  EnvVar entry("ENTRY", "text");
  Store s;
  s.SetConfigFile(path);
  s.AutomaticEnv();
  s.BindEnv("default_server");
  ASSERT_TRUE(s.ReadInConfig().has_value());
  EXPECT_EQ(s.GetString("default_server"), "http://env");
  EXPECT_EQ(s.GetString("term"), "own");
  EXPECT_TRUE(s.Get("entry")->is_object());
  // kAlso makes even an unbound key read its variable.
  EXPECT_EQ(s.Get("entry", Store::EnvLookup::kAlso), Tree("text"));  // a login entry's lookup
  ASSERT_TRUE(s.WriteConfig().has_value());
  EXPECT_EQ(Slurp(path), "default_server: http://env\nentry:\n  token_data:\n    expiresat: 5\nterm: own\n");
}

TEST_F(StoreTest, DamagedFileIsMovedAsideNotOverwritten) {
  std::string path = Path("c.yaml");
  // An unclosed flow sequence, which the YAML reader refuses.
  const std::string damaged = "default_server: [unclosed\n";
  Spit(path, damaged);
  Store s;
  s.SetConfigFile(path);
  std::string warning;
  s.SetWarningHandler([&](std::string_view w) { warning = w; });
  // The failed read leaves no file values, hence the empty string.
  EXPECT_FALSE(s.ReadInConfig().has_value());
  EXPECT_EQ(s.GetString("default_server"), "");
  s.Set("default_server", "http://new");
  ASSERT_TRUE(s.WriteConfig().has_value());
  EXPECT_EQ(Slurp(path + ".bak"), damaged);
  EXPECT_EQ(Slurp(path), "default_server: http://new\n");
  EXPECT_NE(warning.find(path + ".bak"), std::string::npos);
  // Only the first write moves the file aside.
  warning.clear();
  // The file written above parses now, so this write moves nothing aside and leaves the first
  // backup and the warning handler untouched.
  ASSERT_TRUE(s.WriteConfig().has_value());
  EXPECT_EQ(Slurp(path + ".bak"), damaged);
  EXPECT_TRUE(warning.empty());
}

TEST_F(StoreTest, DeeplyNestedFileIsDamagedAndMovedAside) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Builds `n` openers followed by `n` closers.
  auto nest = [](std::string_view open, std::string_view close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // In d.json each opener `{"a":` is five characters, so inserting "1" at 5 * 30000 puts the value
  // right after the 30000th opener, before the first closer.
  const Case cases[] = {
      {"c.json", R"({"default_server":)" + nest("[", "]", 100000) + "}"},
      {"d.json", R"({"k":)" + nest(R"({"a":)", "}", 30000).insert(5 * 30000, "1") + "}"},
      {"c.yaml", "default_server: " + nest("[", "]", 100000) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    Spit(path, c.text);
    Store s;
    s.SetConfigFile(path);
    s.SetWarningHandler([](std::string_view) {});
    auto read = s.ReadInConfig();
    ASSERT_FALSE(read.has_value());
    // The reader must refuse with the depth message naming 256 levels; each file is then moved
    // aside and rewritten like any damaged file.
    EXPECT_NE(read.error().message().find("nested deeper than 256 levels"), std::string::npos)
        << read.error().message();
    s.Set("default_server", "http://new");
    ASSERT_TRUE(s.WriteConfig().has_value());
    EXPECT_EQ(Slurp(path + ".bak"), c.text);
    EXPECT_NE(Slurp(path).find("http://new"), std::string::npos);
  }
}

TEST_F(StoreTest, WriteFailuresLeaveNoFile) {
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {Path("noext"), "config type could not be determined for " + Path("noext")},
      {Path("c.xml"), "Unsupported Config Type \"xml\""},
      {Path("missing-dir/c.yaml"), "open " + Path("missing-dir/c.yaml") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    Store s;
    s.SetConfigFile(c.path);
    s.Set("default_server", "x");
    auto st = s.WriteConfig();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_FALSE(fs::exists(c.path));
  }
  // An empty directory shows no temporary file survived any of the three failures.
  EXPECT_TRUE(fs::is_empty(dir_));  // no temporary file left behind
}

TEST_F(StoreTest, StaleTempFilesAreRemovedOnTheNextWrite) {
  // The child exits at once and is reaped, which yields the id of a process no longer running.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string path = Path("c.yaml");
  struct Case {
    std::string name;
    bool removed;
    bool old = false;
  };
  const Case cases[] = {
      {".c.yaml.tmp-" + std::to_string(dead) + "-Ab12Cd", true},        // its writer was killed
      {".c.yaml.tmp-" + std::to_string(getpid()) + "-Zz99Yy", true},    // an earlier write of this process
      {".c.yaml.tmp-" + std::to_string(getppid()) + "-Qq11Ww", false},  // a writer still running
      {".c.yaml.tmp-Ab12Cd", true, /*old=*/true},                       // unnamed and old
      {".c.yaml.tmp-Ef34Gh", false},                                    // unnamed and fresh
      {".other.yaml.tmp-" + std::to_string(dead) + "-Ab12Cd", false},   // another file's
  };
  for (const Case& c : cases) {
    Spit(Path(c.name), "accesstoken: secret\n");
    if (c.old) {
      // Backdated two hours, so this file counts as old.
      auto when = fs::file_time_type::clock::now() - std::chrono::hours(2);
      fs::last_write_time(Path(c.name), when);
    }
  }
  Store s;
  s.SetConfigFile(path);
  s.Set("default_server", "x");
  ASSERT_TRUE(s.WriteConfig().has_value());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(Path(c.name)), !c.removed) << c.name;
  EXPECT_EQ(Slurp(path), "default_server: x\n");
}

TEST_F(StoreTest, ConcurrentSetsAndWritesKeepTheFileWhole) {
  std::string path = Path("c.yaml");
  Store s;
  s.SetConfigFile(path);
  {
    // The jthreads join when the block ends, so every write has finished before the file is read
    // back.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&s, t] {
        for (int i = 0; i < 25; ++i) {
          // Each thread owns one key, so the last value written for it is `i` = 24.
          s.Set("key" + std::to_string(t), i);
          ASSERT_TRUE(s.WriteConfig().has_value());
        }
      });
    }
  }
  Store back;
  back.SetConfigFile(path);
  ASSERT_TRUE(back.ReadInConfig().has_value());
  for (int t = 0; t < 4; ++t) EXPECT_EQ(back.GetInt("key" + std::to_string(t)), 24);
}

// Two stores of one file stand for two processes: the holder of the lock
// writes under it, and the other, once it has the lock, reads the file again
// and takes the holder's change over its own earlier written value.
TEST_F(StoreTest, FileLockLetsItsHolderWriteAndOthersSeeTheChange) {
  const std::string file = Path("c.yaml");
  Spit(file, "k: old\n");
  Store a, b;
  for (Store* s : {&a, &b}) {
    s->SetConfigFile(file);
    ASSERT_TRUE(s->ReadInConfig());
  }
  b.Set("k", "b's");
  // b has written its value, so on its next lock that key yields to whatever the file then holds.
  ASSERT_TRUE(b.WriteConfig());

  std::string seen;
  {
    auto held = a.LockFile(Context::Background());
    ASSERT_TRUE(held) << held.error().message();
    // Blocks in LockFile until `a` releases its lock, as another process would.
    std::jthread other([&] {
      // Bounded only so that a failed check above cannot leave it waiting.
      auto [bounded, stop] = WithTimeout(Context::Background(), std::chrono::seconds(60));
      auto taken = b.LockFile(bounded);
      ASSERT_TRUE(taken) << taken.error().message();
      seen = b.GetString("k");
    });
    // The second lock on the same thread holds nothing, so destroying it does not release the
    // outer lock.
    auto again = a.LockFile(Context::Background());  // the same thread: nothing more to take
    ASSERT_TRUE(again);
    a.Set("k", "a's");
    auto written = a.WriteConfig();
    ASSERT_TRUE(written) << written.error().message();
    // b is still waiting for the lock and has not read the file again, so it keeps its own value.
    EXPECT_EQ(b.GetString("k"), "b's");  // not read before b holds the lock
    // `held` goes before `other` is joined.
    [[maybe_unused]] Store::FileLock released = std::move(*held);
  }
  // b read the file again once it took the lock, and its written key yielded to a's newer value.
  EXPECT_EQ(seen, "a's");

  // a holds the lock again, so b can only wait until its context is cancelled after 200 ms.
  auto held = a.LockFile(Context::Background());
  ASSERT_TRUE(held);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto waited = b.LockFile(ctx);
  ASSERT_FALSE(waited);
  // A cancelled wait returns ErrCanceled rather than a lock.
  EXPECT_TRUE(Is(waited.error(), ErrCanceled())) << waited.error().message();
}

TEST(Files, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/home//u/./.corvane.yaml", "/home/u/.corvane.yaml"},
      {"dir/../x", "x"},
      {"/..", "/"},
      {"", "."},
      {"a/", "a"},
      {"../a", "../a"},
  };
  // Examples: a repeated slash and "." collapse, ".." above the root stays "/", an empty path
  // becomes ".", and a leading ".." is kept.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cvql::config
