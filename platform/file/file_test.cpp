/*
 * Checks the file layer from outside: whole and tail reads under a byte limit, writes through a
 * temporary file or in place, the modes written files get, and locks taken beside a file. Every
 * test works in its own directory that FileTest makes before and removes after it, and most walk a
 * table of cases under SCOPED_TRACE. Faults and the WriteFaults struct reach the single global
 * hook of internal::SetWriteFaults, so only one may be installed at a time and it must be reset
 * before the next write. Checks that need another user, an address-space limit or a second lock
 * holder run in forked children and report through their exit codes.
 */
#include "platform/file/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file/file_internal.h"

namespace cvql::file {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A path that cannot be opened yields an empty string rather than an error, so callers compare
// contents only.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A character device of our own that reads empty and swallows writes, so
// that no test can harm the system's /dev/null; false when this user may
// not make one.
bool MakeNullDevice(const std::string& path) {
  // Any failure, most often a lack of privilege to make device nodes, gives false, and the calling
  // case or test is skipped instead of failing.
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test binaries and tests out of each other's
    // directories; the remove_all clears what a crashed earlier run may have left.
    dir_ = fs::temp_directory_path() / ("cvql-file-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Some tests take the write bit off the directory, and without giving it back remove_all could
    // not delete its entries.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Hidden entries such as ".f.tmp-..." are counted too, which is how the tests show that no
  // temporary file stayed behind.
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

// What each kind of file at the path gives a read and a write. "f" is the
// path used; `make` lays out the directory.
struct KindCase {
  const char* name;
  // Nodes such as devices and pipes may not be makeable by this user; returning false skips the
  // case.
  std::function<bool(FileTest&, const std::string& dir)> make;  // false: skip
  std::string read;                                             // "" for success, else a part of the error
  // Compared only when the read is expected to fail.
  FileError::Kind read_kind = FileError::Kind::kOther;
  std::string read_text;
  // May hold "<dir>", which the loop replaces with the test directory before matching.
  std::string write;                                  // "" for success, else a part of the error
  std::function<void(const std::string& dir)> after;  // checks after the write
};

TEST_F(FileTest, EachKindOfFileReadAndWritten) {
  constexpr size_t kLimit = 1024;
  // A write through a link must reach its target and leave the link itself in place with the same
  // target text.
  auto is_link_to = [](std::string link, std::string target) {
    return [=](const std::string& d) {
      EXPECT_TRUE(fs::is_symlink(d + "/" + link));
      EXPECT_EQ(fs::read_symlink(d + "/" + link).string(), target);
    };
  };
  auto is_device = [](std::string name) {
    return [=](const std::string& d) {
      struct stat st {};
      ASSERT_EQ(::lstat((d + "/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << name << " is no longer a device";
    };
  };
  const KindCase cases[] = {
      {"missing", [](FileTest&, const std::string&) { return true; }, "no such file or directory",
       FileError::Kind::kMissing, "", "",
       [](const std::string& d) {
         EXPECT_EQ(Slurp(d + "/f"), "new");
         EXPECT_EQ(fs::status(d + "/f").permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"regular",
       [](FileTest&, const std::string& d) {
         std::ofstream(d + "/f") << "old";
         return true;
       },
       "", FileError::Kind::kOther, "old", "",
       [](const std::string& d) { EXPECT_EQ(Slurp(d + "/f"), "new"); }},
      {"dangling link",
       [](FileTest&, const std::string& d) {
         // The link is made while its target's folder is still missing; the read then reports
         // kMissing and the write is expected to create sub/real through the link.
         fs::create_symlink("sub/real", d + "/f");
         fs::create_directory(d + "/sub");
         return true;
       },
       "no such file or directory", FileError::Kind::kMissing, "", "",
       [&](const std::string& d) {
         is_link_to("f", "sub/real")(d);
         EXPECT_EQ(Slurp(d + "/sub/real"), "new");
       }},
      {"link to a device",
       [](FileTest&, const std::string& d) {
         fs::create_symlink("null", d + "/f");
         return MakeNullDevice(d + "/null");
       },
       "", FileError::Kind::kOther, "", "",
       [&](const std::string& d) {
         is_link_to("f", "null")(d);
         is_device("null")(d);
       }},
      {"link loop",
       [](FileTest&, const std::string& d) {
         // A loop fails both ways with the system's ELOOP text rather than being followed forever.
         fs::create_symlink("g", d + "/f");
         fs::create_symlink("f", d + "/g");
         return true;
       },
       "too many levels of symbolic links", FileError::Kind::kOther, "", "too many levels of symbolic links",
       [&](const std::string& d) {
         is_link_to("f", "g")(d);
         is_link_to("g", "f")(d);
       }},
      {"named pipe", [](FileTest&, const std::string& d) { return ::mkfifo((d + "/f").c_str(), 0600) == 0; },
       "is a named pipe, not a file", FileError::Kind::kRefused, "", "no process reads the named pipe",
       [](const std::string& d) { EXPECT_TRUE(fs::is_fifo(d + "/f")); }},
      {"directory",
       [](FileTest&, const std::string& d) {
         fs::create_directory(d + "/f");
         return true;
       },
       "is a directory", FileError::Kind::kRefused, "", "is a directory",
       [](const std::string& d) { EXPECT_TRUE(fs::is_directory(d + "/f")); }},
      {"device", [](FileTest&, const std::string& d) { return MakeNullDevice(d + "/f"); }, "",
       FileError::Kind::kOther, "", "", is_device("f")},
      {"oversized",
       [](FileTest&, const std::string& d) {
         // 1025 bytes against a limit of 1024: the read is refused as kRefused, yet the write has
         // no such limit and replaces the file.
         std::ofstream(d + "/f") << std::string(kLimit + 1, 'x');
         return true;
       },
       "larger than 1024 bytes", FileError::Kind::kRefused, "", "",
       [](const std::string& d) { EXPECT_EQ(Slurp(d + "/f"), "new"); }},
      {"read-only",
       [](FileTest&, const std::string& d) {
         std::ofstream(d + "/f") << "mine";
         // The owner may read but not write, so the read gives "mine" and the write fails at open
         // with the old bytes untouched.
         fs::permissions(d + "/f", fs::perms::owner_read | fs::perms::group_read);
         return true;
       },
       "", FileError::Kind::kOther, "mine", "open " + std::string("<dir>/f: permission denied"),
       [](const std::string& d) { EXPECT_EQ(Slurp(d + "/f"), "mine"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, since the previous case's nodes would change what
    // the next one sees.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    if (!c.make(*this, dir_.string())) {
      std::cerr << "skipped " << c.name << ": cannot make the node here\n";
      continue;
    }
    const std::string path = Path("f");
    auto read = ReadFile(path, kLimit);
    if (c.read.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read->text, c.read_text);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().message(), HasSubstr(c.read));
      EXPECT_THAT(read.error().message(), HasSubstr(path));
      ASSERT_NE(As<FileError>(read.error()), nullptr);
      EXPECT_EQ(As<FileError>(read.error())->kind, c.read_kind);
    }
    // Counted after make, so links and targets laid out by the case are already included.
    const size_t before = Entries();
    auto written = WriteFile(path, "new", {.mode = 0600});
    if (c.write.empty()) {
      EXPECT_TRUE(written.has_value()) << written.error().message();
    } else {
      ASSERT_FALSE(written.has_value());
      std::string want = c.write;
      // 5 is the length of "<dir>".
      if (auto at = want.find("<dir>"); at != std::string::npos) want.replace(at, 5, dir_.string());
      EXPECT_THAT(written.error().message(), HasSubstr(want));
      EXPECT_THAT(written.error().message(), HasSubstr(path));
    }
    c.after(dir_.string());
    // No temporary file stays; only a new file (or a link's new target) came.
    EXPECT_LE(Entries(), before + (std::string(c.name) == "missing" ? 1 : 0));
  }
}

TEST_F(FileTest, TailOfAFilePastTheLimitIsItsNewestBytes) {
  struct Case {
    const char* name;
    std::string body;
    size_t limit;
    std::string text;
    uint64_t skipped;
  };
  const Case cases[] = {
      {"fits: read whole", "abcdef", 6, "abcdef", 0},
      {"empty", "", 4, "", 0},
      {"one byte past", "abcdef", 5, "bcdef", 1},
      {"far past", std::string(1 << 20, 'x') + "end", 3, "end", (1 << 20)},
  };
  for (const auto& c : cases) {
    std::ofstream(Path("f"), std::ios::binary | std::ios::trunc) << c.body;
    auto tail = ReadFileTail(Path("f"), c.limit);
    ASSERT_TRUE(tail) << c.name << ": " << tail.error().message();
    EXPECT_EQ(tail->text, c.text) << c.name;
    EXPECT_EQ(tail->skipped, c.skipped) << c.name;
    EXPECT_TRUE(tail->regular) << c.name;
    // The whole read still refuses what is past the limit.
    EXPECT_EQ(ReadFile(Path("f"), c.limit).has_value(), c.skipped == 0) << c.name;
  }
  // Kinds that are no file are refused as by the whole read.
  fs::create_directory(Path("d"));
  auto folder = ReadFileTail(Path("d"), 10);
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message(), HasSubstr("is a directory"));
  ASSERT_EQ(::mkfifo(Path("p").c_str(), 0600), 0);
  // The pipe has no writer, so this returns only if the tail read refuses it without waiting for
  // one.
  ASSERT_FALSE(ReadFileTail(Path("p"), 10));
}

TEST_F(FileTest, ErrorsEscapeThePath) {
  // The ESC and BEL bytes must come out as \x1b and \x07, so printing the error cannot send
  // control sequences to a terminal.
  auto read = ReadFile(Path("evil\x1b]0;x\x07"), 10);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(),
            "open " + dir_.string() + "/evil\\x1b]0;x\\x07: no such file or directory");
}

TEST_F(FileTest, ModesOfNewAndReplacedFiles) {
  const std::string path = Path("f");
  std::ofstream(path) << "old";
  // The file starts at 0640 so that both a narrower and a kept mode can be seen.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct Case {
    const char* name;
    WriteOptions options;
    mode_t mode;
  } cases[] = {
      {"never wider than asked", {.mode = 0600}, 0600},
      {"kept", {.mode = 0644, .umask = true, .keep_mode = true}, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again each case, since the first case leaves the file at 0600.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteFile(path, "x", c.options).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  // A creation mask of 027 turns the asked 0644 into 0644 & ~027 = 0640 when umask is requested
  // for a new file.
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(WriteFile(Path("new"), "x", {.mode = 0644, .umask = true}).has_value());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileTest, InAPipeWithAReaderTheDataArrives) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets this open return at once; a blocking read-only open of a fifo would wait for a
  // writer.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // A writer of the test's own, so that the reader sees no end before the
  // write has begun; closed once it is done.
  int held = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ::fcntl(reader, F_SETFL, 0);
  const std::string big(256 * 1024, 'p');  // more than the pipe holds
  std::string got;
  // The loop ends at end of file, which comes only after both WriteFile's descriptor and `held`
  // are closed.
  std::jthread drain([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  auto written = WriteFile(fifo, big, {});
  ::close(held);
  drain.join();
  ::close(reader);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(got, big);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(FileTest, InAReadOnlyFolderADownloadIsWrittenInPlace) {
  const std::string path = Path("f");
  std::ofstream(path) << "old";
  // root may write into any folder: then a child that is "nobody" tries.
  const uid_t nobody = 65534;
  // As root, the folder and file are handed to "nobody" so that the child, once it has become that
  // user, owns both yet still cannot create in the folder.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  }
  // No write bit on the folder, so no temporary file can be made beside f.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_exec);
  pid_t child = fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) _exit(2);
    auto replaced = WriteFile(path, "new", {});
    // Exit codes 2 to 6 name the check that failed: the default write must fail at open with the
    // old bytes kept, and only in_place may replace them.
    if (replaced || replaced.error().message() != "open " + path + ": permission denied") _exit(3);
    if (Slurp(path) != "old") _exit(4);
    if (!WriteFile(path, "new", {.in_place = true})) _exit(5);
    _exit(Slurp(path) == "new" ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent confirms the child's in-place write from outside.
  EXPECT_EQ(Slurp(path), "new");
}

// Makes the calls of a write in place fail as a full disk, a quota or a bad
// sector would, for as long as it lives; no temporary file can be made, as
// in a read-only folder.
class Faults {
 public:
  struct Step {
    std::string call;        // "pwrite", "ftruncate" or "fsync"
    int nth;                 // counted from 1 for each call
    int err;                 // 0: the call goes through
    // A value such as 5 makes this pwrite a short write of at most 5 bytes.
    size_t keep = SIZE_MAX;  // bytes that this pwrite takes
    bool cancel = false;     // cancels the write's context first
  };
  // per_write caps every pwrite, so a write of 85 bytes with a cap of 8 takes eleven calls and
  // later-numbered steps can strike mid-file; the hooks capture `this`, so the object must outlive
  // every write made while it is installed.
  Faults(std::vector<Step> steps, size_t per_write, CancelFunc cancel)
      : steps_(std::move(steps)), per_write_(per_write), cancel_(std::move(cancel)) {
    // EACCES on every temporary file sends WriteFile down the in-place path.
    faults_.temp = EACCES;
    faults_.pwrite = [this](int fd, const char* data, size_t size, off_t at) -> ssize_t {
      // The cap is applied before the step is looked up, and a failing step returns without
      // writing any bytes.
      size = std::min(size, per_write_);
      if (const Step* s = Next("pwrite")) {
        if (s->err != 0) return Fail(s->err);
        size = std::min(size, s->keep);
      }
      return ::pwrite(fd, data, size, at);
    };
    faults_.ftruncate = [this](int fd, off_t size) {
      const Step* s = Next("ftruncate");
      return s != nullptr && s->err != 0 ? Fail(s->err) : ::ftruncate(fd, size);
    };
    faults_.fsync = [this](int fd) {
      const Step* s = Next("fsync");
      return s != nullptr && s->err != 0 ? Fail(s->err) : ::fsync(fd);
    };
    internal::SetWriteFaults(&faults_);
  }
  ~Faults() { internal::SetWriteFaults(nullptr); }

 private:
  const Step* Next(const std::string& call) {
    // Calls are counted per name from 1, so {"pwrite", 3, ...} hits the third pwrite whatever
    // ftruncate or fsync calls came between.
    int nth = ++calls_[call];
    for (const Step& s : steps_) {
      if (s.call != call || s.nth != nth) continue;
      // The cancel happens before the call goes on, so the writer first sees the context done at
      // its next check.
      if (s.cancel) cancel_();
      return &s;
    }
    return nullptr;
  }
  static int Fail(int err) {
    // Mimics a failing system call: -1 with errno set.
    errno = err;
    return -1;
  }

  std::vector<Step> steps_;
  size_t per_write_;
  CancelFunc cancel_;
  std::map<std::string, int> calls_;
  internal::WriteFaults faults_;
};

TEST_F(FileTest, AFileWrittenInPlaceKeepsItsOldBytesWhenAWriteFails) {
  const std::string path = Path("f");
  // The ""s literal keeps the embedded NUL, so the restore is checked on every byte rather than up
  // to the first zero.
  const std::string old = "the old content, \0\xff and all, byte for byte"s;
  const std::string longer = "a new resource, longer than the old one was: " + std::string(40, 'n');
  const std::string shorter = "short";
  using Step = Faults::Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string cause;  // "" for success
    std::string data;
    size_t per_write = SIZE_MAX;
  };
  // The suffix added when putting the old bytes back fails as well, as the last two failing cases
  // do.
  const std::string damaged = "; " + path + " is damaged: input/output error";
  const Case cases[] = {
      {"no space at the first write", {{"pwrite", 1, ENOSPC}}, "no space left on device", longer},
      {"quota at the third write", {{"pwrite", 3, EDQUOT}}, "disk quota exceeded", longer, 8},
      {"bad sector at the second write", {{"pwrite", 2, EIO}}, "input/output error", longer, 8},
      {"a short write, then no space",
       {{"pwrite", 1, 0, 5}, {"pwrite", 2, ENOSPC}},
       "no space left on device",
       longer},
      {"fsync fails", {{"fsync", 1, EIO}}, "input/output error", longer},
      {"fsync of a shorter file fails", {{"fsync", 1, EIO}}, "input/output error", shorter},
      {"the cut to a shorter size fails", {{"ftruncate", 1, EIO}}, "input/output error", shorter},
      {"cancelled between two writes", {{"pwrite", 2, 0, SIZE_MAX, true}}, "context canceled", longer, 8},
      {"putting the old bytes back fails too",
       {{"pwrite", 1, ENOSPC}, {"pwrite", 2, EIO}},
       "no space left on device" + damaged,
       longer},
      {"and its fsync fails",
       {{"fsync", 1, ENOSPC}, {"fsync", 2, EIO}},
       "no space left on device" + damaged,
       shorter},
      {"longer, in several writes", {}, "", longer, 7},
      {"shorter: cut to its size", {}, "", shorter},
      {"empty", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << old; }
    // Set to 0640 so that keep_mode with an asked 0644 can be shown to keep it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto [ctx, cancel] = WithCancel(Context::Background());
    Status written;
    {
      // The inner scope uninstalls the hooks before any check, and before the next case installs
      // its own.
      Faults faults(c.steps, c.per_write, cancel);
      written = WriteFile(
          path, c.data, {.mode = 0644, .umask = true, .keep_mode = true, .in_place = true, .context = &ctx});
    }
    if (c.cause.empty()) {
      ASSERT_TRUE(written.has_value()) << written.error().message();
      EXPECT_EQ(Slurp(path), c.data);
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().message(), "write " + path + ": " + c.cause);
      ASSERT_NE(As<FileError>(written.error()), nullptr);
      EXPECT_FALSE(As<FileError>(written.error())->opening);
      // A damaged file's contents are whatever the failed restore left, so only the other failures
      // are checked for the old bytes.
      if (c.cause.find("damaged") == std::string::npos) {
        EXPECT_EQ(Slurp(path), old);
      }
      // Only the cancelled case must keep the context's error, so that callers can tell a cancel
      // from a disk fault.
      EXPECT_EQ(Is(written.error(), ErrCanceled()), c.cause == "context canceled");
    }
    // The same file, its mode as it was, nothing beside it.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode proves the file was written in place, not replaced through a rename.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), 1u);
  }
}

TEST_F(FileTest, WhatCannotBeWrittenSafelyIsLeftAlone) {
  const std::string path = Path("f");
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // The context is already done before any write begins.
  cancel();
  const WriteOptions in_place{.in_place = true};
  const WriteOptions cancelled_in_place{.in_place = true, .context = &cancelled};
  struct Case {
    const char* name;
    uint64_t size;  // of the existing file; none when 0
    bool temp;      // a temporary file can be made beside it
    const WriteOptions& options;
    std::string error;
  };
  const Case cases[] = {
      {"no file before", 0, false, in_place, "open " + path + ": permission denied"},
      {"past the limit", kInPlaceLimit + 1, false, in_place,
       "open " + path + ": larger than 256 MiB to be written in place"},
      {"cancelled before the rename", 3, true, cancelled_in_place, "write " + path + ": context canceled"},
      {"cancelled before the write in place", 3, false, cancelled_in_place,
       "write " + path + ": context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.size > 0) {
      std::ofstream(path) << "old";
      fs::resize_file(path, c.size);  // sparse past the limit
    }
    // temp 0 lets a temporary file be made; EACCES forbids it, leaving only the in-place path.
    internal::WriteFaults faults{.temp = c.temp ? 0 : EACCES};
    internal::SetWriteFaults(&faults);
    auto written = WriteFile(path, "new", c.options);
    internal::SetWriteFaults(nullptr);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), c.error);
    if (c.size == 0) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(fs::file_size(path), c.size);
      std::ifstream in(path);
      char head[3] = {};
      in.read(head, 3);
      EXPECT_EQ(std::string(head, 3), "old");
    }
    // The existing file, or nothing: no temporary file may be left behind by any refusal.
    EXPECT_EQ(Entries(), c.size > 0 ? 1u : 0u);
  }
}

TEST_F(FileTest, StaleTemporaryFilesGoAtTheNextWrite) {
  // The child exits at once and is reaped, so its pid names a process that no longer runs.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  struct Case {
    std::string name;
    bool removed;
    bool old = false;
  };
  const Case cases[] = {
      {".f.tmp-" + std::to_string(dead) + "-Ab12Cd", true},        // its writer was killed
      {".f.tmp-" + std::to_string(getppid()) + "-Qq11Ww", false},  // a writer still running
      {"f.tmp-Ab12Cd", true, /*old=*/true},                        // an earlier release's, old
      {"f.tmp-Ab12Cd.keep", false, /*old=*/true},                  // the user's own
      {".g.tmp-" + std::to_string(dead) + "-Ab12Cd", false},       // another file's
  };
  for (const Case& c : cases) {
    std::ofstream(Path(c.name)) << "x";
    // Aged two hours, since the expected removal of the name without pid and dot relies on the
    // file being old.
    if (c.old) fs::last_write_time(Path(c.name), fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  fs::create_symlink("f", Path("link"));
  // Written through a link: the stale files cleared are those of the target's base name, f, not
  // the link's.
  ASSERT_TRUE(WriteFile(Path("link"), "new", {}).has_value());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(Path(c.name)), !c.removed) << c.name;
}

TEST_F(FileTest, EndlessDeviceEndsWithAnErrorUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
#endif
  auto read_under_limit = [] {
    rlimit limit{};
    // 512 MiB of address space; /dev/zero never ends, so the read must stop at kConfigLimit with a
    // refusal instead of growing until an allocation fails.
    limit.rlim_cur = limit.rlim_max = size_t{512} << 20;
    ::setrlimit(RLIMIT_AS, &limit);
    auto read = ReadFile("/dev/zero", kConfigLimit);
    std::fprintf(stderr, "%s\n", read ? "read it all" : read.error().message().c_str());
    // _Exit ends this death-test child without running destructors or exit handlers, with 0 only
    // for the expected message.
    std::_Exit(!read && read.error().message() == "read /dev/zero: larger than 16 MiB" ? 0 : 1);
  };
  EXPECT_EXIT(read_under_limit(), ::testing::ExitedWithCode(0), "larger than 16 MiB");
}

TEST_F(FileTest, LockIsExclusiveAcrossProcessesAndTimesOut) {
  const std::string path = Path("c.yaml");
  fs::create_symlink("c.yaml", Path("link.yaml"));
  auto held = Lock::Take(path, 1s);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  // The lock lives in a separate regular file named after the path plus ".lock".
  EXPECT_TRUE(fs::is_regular_file(path + ".lock"));
  // Another process, through the link, waits and then gives up.
  pid_t child = fork();
  if (child == 0) {
    // Through the link the child must reach the same c.yaml.lock, and after 300 ms report it as
    // 0.3 seconds.
    auto other = Lock::Take(Path("link.yaml"), 300ms);
    bool ok = !other && other.error().message() ==
                            "lock " + path + ".lock: still held by another process after 0.3 seconds";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Released: the other process gets it.
  { Lock released = std::move(*held); }
  child = fork();
  if (child == 0) _exit(Lock::Take(path, 5s).has_value() ? 0 : 1);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Taking a lock through the link left the link in place.
  EXPECT_TRUE(fs::is_symlink(Path("link.yaml")));
}

// A wait for a lock held elsewhere (here by another descriptor of this
// process, which conflicts as another process's would) ends with its
// context, or when the holder lets go.
TEST_F(FileTest, LockWaitEndsWithItsContextOrTheRelease) {
  const std::string path = Path("c.yaml");
  auto held = Lock::Take(path, 1s);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel comes after 200 ms, while the Take below is still waiting.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto waited = Lock::Take(path, ctx);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(Is(waited.error(), ErrCanceled())) << waited.error().message();

  std::string later = "not yet";
  {
    std::jthread waiter([&] {
      auto taken = Lock::Take(path, Context::Background());
      later = taken ? "taken" : taken.error().message();
    });
    std::this_thread::sleep_for(100ms);
    // Declared after the waiter, so it is destroyed first and the lock is released before the
    // waiter thread is joined; the other order would deadlock.
    Lock released = std::move(*held);
  }
  EXPECT_EQ(later, "taken");
}

TEST_F(FileTest, NoLockFileBesideADevice) {
  const std::string device = Path("null");
  if (!MakeNullDevice(device)) GTEST_SKIP() << "cannot make a device node here";
  fs::create_symlink("null", Path("c.yaml"));
  ASSERT_TRUE(Lock::Take(Path("c.yaml"), 1s).has_value());
  // The lock is still granted, but no lock file is created beside the device.
  EXPECT_FALSE(fs::exists(device + ".lock"));
}

}  // namespace
}  // namespace cvql::file
