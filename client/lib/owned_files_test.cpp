// Every kind of file at the path of each file the program owns: the
// configuration, a history, a download and an attachment, each read and
// written as the program does.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/lib/lineedit/history_file.h"
#include "client/lib/session.h"
#include "driver/conn.h"
#include "driver/errors.h"
#include "driver/test_fixture.h"
#include "platform/config/store.h"
#include "platform/file/file.h"

namespace cvql::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Set as the connection's organization context in SetUp, where the download answer is also
// registered under it.
const apiv2::Uuid kOrg = *apiv2::Uuid::Parse("0190a1b2-c3d4-7e5f-8a6b-00000000000b");
// Two lines: loaded as history it gives two entries, and after a config write the second key must
// still be there beside the new default_server.
constexpr const char* kRegular = "default_server: old\nkeep: me\n";

// Gives the whole content as bytes; it is called only where the path should hold a regular file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The kind of what a path names, links not followed ("" when nothing).
std::string KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISCHR(st.st_mode)) return "device";
  return "other";
}

// One row per kind of node: how to lay it out at a path, and the outcome expected from each of the
// four operations on owned files.
struct Kind {
  const char* name;
  std::function<bool(const std::string& dir, const std::string& name)> make;  // false: skip
  // Outcomes, "" for success, else a part of the error. Config read:
  // "missing", "refused" or "other" (of FileError) for errors.
  std::string config_read, config_write;
  // Two for the two kinds that are readable regular files; zero for every other kind.
  size_t history_entries;
  std::string history_write, download, attachment;
  // Compared with the submission's second part, and only when the attachment is sent.
  std::string sent = "";  // the attachment's content when sent
};

// Creates a character device node; where mknod is not permitted it returns false and the kind is
// skipped.
bool MakeNull(const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

// Fields follow Kind in order. A row that leaves out sent expects empty content whenever its
// attachment is sent.
const Kind kKinds[] = {
    {"missing", [](const std::string&, const std::string&) { return true; }, "missing", "", 0, "", "",
     "no such file or directory"},
    {"regular",
     [](const std::string& d, const std::string& n) {
       std::ofstream(d + "/" + n) << kRegular;
       return true;
     },
     "", "", 2, "", "", "", kRegular},
    {"dangling link",
     [](const std::string& d, const std::string& n) {
       // The target real is never created, so reads find nothing, and writes must leave the link
       // still a link.
       fs::create_symlink("real", d + "/" + n);
       return true;
     },
     "missing", "", 0, "", "", "no such file or directory"},
    {"link to a device",
     [](const std::string& d, const std::string& n) {
       // The link is made before its target; only mknod's result decides whether the kind can be
       // tested.
       fs::create_symlink("null", d + "/" + n);
       return MakeNull(d + "/null");
     },
     "", "", 0, "", "", ""},
    {"link loop",
     [](const std::string& d, const std::string& n) {
       // Each link names the other, so resolving either one fails with too many levels of symbolic
       // links.
       fs::create_symlink("g", d + "/" + n);
       fs::create_symlink(n, d + "/g");
       return true;
     },
     "other", "too many levels of symbolic links", 0, "too many levels of symbolic links",
     "error opening file for writing: open <f>: too many levels of symbolic links",
     "open <f>: too many levels of symbolic links"},
    {"named pipe",
     [](const std::string& d, const std::string& n) { return ::mkfifo((d + "/" + n).c_str(), 0600) == 0; },
     "refused", "read <f>: is a named pipe, not a file", 0, "open <f>: no process reads the named pipe",
     "error opening file for writing: open <f>: no process reads the named pipe", ""},
    {"directory",
     [](const std::string& d, const std::string& n) { return fs::create_directory(d + "/" + n); }, "refused",
     "read <f>: is a directory", 0, "open <f>: is a directory",
     "error opening file for writing: open <f>: is a directory",
     "error building request: read <f>: is a directory"},
    {"device", [](const std::string& d, const std::string& n) { return MakeNull(d + "/" + n); }, "", "", 0,
     "", "", ""},
    {"oversized",
     [](const std::string& d, const std::string& n) {
       // Sparse: larger than every limit, and no disk used.
       int fd = ::open((d + "/" + n).c_str(), O_WRONLY | O_CREAT, 0600);
       // One byte past file::kAttachmentLimit. The table expects both the config read and the
       // attachment to refuse it by size, while the history load, history write and download
       // succeed.
       bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(file::kAttachmentLimit + 1)) == 0;
       ::close(fd);
       return ok;
     },
     "refused", "read <f>: larger than 16 MiB", 0, "", "",
     "error building request: read <f>: larger than 256 MiB"},
    {"read-only",
     [](const std::string& d, const std::string& n) {
       std::ofstream(d + "/" + n) << kRegular;
       // Write permission is removed for everyone, so reads still see both lines and the
       // attachment content, while every write is denied.
       fs::permissions(d + "/" + n, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       return true;
     },
     "", "open <f>: permission denied", 2, "open <f>: permission denied",
     "error opening file for writing: open <f>: permission denied", "", kRegular},
};

class OwnedFilesTest : public driver::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The directory is named by process id and removed before creation, so a leftover from an
    // earlier run starts empty.
    dir_ = fs::temp_directory_path() / ("cvql-owned-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // kOrg must be the connection's organization, because the download answer below is registered
    // for that organization.
    conn_ = Connect();
    apiv2::ResultSetContext rsctx;
    rsctx.OrganizationID = kOrg;
    conn_->SetContext(rsctx);
    state_->SetDownload("descriptor_source", kOrg.String(), "r",
                        driver::testing::corvane::Answer::Raw(200, "", "downloaded"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lays the kind out afresh; false when it cannot be made here.
  bool Make(const Kind& kind, const std::string& name = "f") {
    // Every entry is removed first, so each part starts from an empty directory; name lets the
    // config part use f.yaml instead of f.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    return kind.make(dir_.string(), name);
  }
  std::string F() const { return (dir_ / "f").string(); }
  std::string Expected(std::string text) const {
    // Only the first <f> is replaced; each expected text in the table holds at most one.
    if (auto at = text.find("<f>"); at != std::string::npos) text.replace(at, 3, F());
    return text;
  }
  // Success, or the error holding the expected text.
  void ExpectOutcome(const Status& st, const std::string& expected) const {
    if (expected.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      // The driver's kinds carry their label apart from the text.
      std::string text = st.error().message();
      // The driver's error kinds keep their label in a separate message field, so it is prefixed
      // here to make the table's full texts match as one substring.
      if (const auto* e = As<driver::ErrInterfaceError>(st.error())) text = e->message + ": " + text;
      if (const auto* e = As<driver::ErrClientError>(st.error())) text = e->message + ": " + text;
      EXPECT_THAT(text, HasSubstr(Expected(expected)));
    }
  }
  // What was at the path is still there: a link stays a link, a device a
  // device; only a missing file, or a link's missing target, is created.
  void ExpectKindKept(const Kind& kind, const std::string& before, const std::string& target_before) const {
    std::string now = KindOf(F());
    // An empty before means nothing was there: the operation may leave nothing or create a regular
    // file.
    if (before.empty()) {
      EXPECT_TRUE(now.empty() || now == "file") << now;
    } else {
      EXPECT_EQ(now, before);
    }
    // The device behind the link must still be there as it was, not replaced by a file.
    if (std::string(kind.name) == "link to a device") {
      EXPECT_EQ(KindOf((dir_ / "null").string()), target_before);
    }
  }

  fs::path dir_;
  std::unique_ptr<driver::Conn> conn_;
};

TEST_F(OwnedFilesTest, EachKindOfFileAtEachOwnedPath) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // This first layout only records the original kind and skips kinds this machine cannot create;
    // each part below lays the kind out again.
    if (!Make(kind)) {
      std::cerr << "skipped " << kind.name << ": cannot make the node here\n";
      continue;
    }
    const std::string before = KindOf(F());
    // The kind of the null entry; it is empty for every kind but the link to a device.
    const std::string target_before = KindOf((dir_ / "null").string());
    {
      SCOPED_TRACE("config");
      // The store picks the format from the name.
      ASSERT_TRUE(Make(kind, "f.yaml"));
      const fs::path yaml = dir_ / "f.yaml";
      config::Store store;
      // Warnings are discarded so that only the returned status is judged.
      store.SetWarningHandler([](std::string_view) {});
      store.SetConfigFile(yaml.string());
      auto read = store.ReadInConfig();
      if (kind.config_read.empty()) {
        EXPECT_TRUE(read.has_value()) << read.error().message();
      } else {
        ASSERT_FALSE(read.has_value());
        const auto* why = As<file::FileError>(read.error());
        ASSERT_NE(why, nullptr) << read.error().message();
        const char* names[] = {"missing", "refused", "other"};
        // The enum value indexes names, so FileError's kinds must stay in the order missing,
        // refused, other.
        EXPECT_EQ(names[static_cast<int>(why->kind)], kind.config_read) << read.error().message();
      }
      // The write runs whatever the read gave, so a refused or failed read is still followed by a
      // write to the same path.
      store.Set("default_server", "new");
      std::string expected = kind.config_write;
      // The config part's placeholder stands for f.yaml, not for F().
      if (auto at = expected.find("<f>"); at != std::string::npos) expected.replace(at, 3, yaml.string());
      auto written = store.WriteConfig();
      if (expected.empty()) {
        EXPECT_TRUE(written.has_value()) << written.error().message();
      } else {
        ASSERT_FALSE(written.has_value());
        EXPECT_THAT(written.error().message(), HasSubstr(expected));
      }
      // The node keeps its kind, or becomes a regular file where nothing was.
      EXPECT_EQ(KindOf(yaml.string()), before.empty() ? "file" : before);
      if (written && fs::is_regular_file(yaml)) {
        std::string text = Slurp(yaml.string());
        EXPECT_THAT(text, HasSubstr("default_server: new"));
        // Only the regular kind began with keep: me; the read-only kind fails its write and skips
        // this check.
        if (std::string(kind.name) == "regular") {
          EXPECT_THAT(text, HasSubstr("keep: me"));
        }
      }
    }
    {
      SCOPED_TRACE("history");
      ASSERT_TRUE(Make(kind));
      // Loading gives a result for every kind, and an unreadable one yields zero entries.
      EXPECT_EQ(lineedit::LoadHistoryFile(F()).entries.size(), kind.history_entries);
      ExpectOutcome(lineedit::WriteHistoryFile(F(), {"SELECT 1;"}), kind.history_write);
      ExpectKindKept(kind, before, target_before);
    }
    {
      SCOPED_TRACE("download");
      ASSERT_TRUE(Make(kind));
      ExpectOutcome(conn_->DownloadFile(Context::Background(), "descriptor_source", "r", F()), kind.download);
      ExpectKindKept(kind, before, target_before);
      // Content is read back only where the path held nothing or a regular file; a device or link
      // is left unchecked.
      if (kind.download.empty() && (before.empty() || before == "file")) {
        EXPECT_EQ(Slurp(F()), "downloaded");
      }
    }
    {
      SCOPED_TRACE("attachment");
      ASSERT_TRUE(Make(kind));
      // Counted before the statement runs, so a failure can be shown to have sent nothing.
      const size_t sent_before = state_->Submissions().size();
      // The '@' file reference is read while the context is prepared; its close runs right after
      // the query, before the query's outcome is checked.
      Status st = [&]() -> Status {
        CVQL_ASSIGN_OR_RETURN(PreparedContext prepared,
                              PrepareContext(Context::Background(), "INSERT INTO t FILE = '@" + F() + "';"));
        auto rows = conn_->QueryContext(prepared.ctx, "INSERT INTO t FILE = '@" + F() + "';", {});
        prepared.close();
        if (!rows) return Unexpected(rows.error());
        (void)(*rows)->Close();
        return {};
      }();
      ExpectOutcome(st, kind.attachment);
      auto subs = state_->Submissions();
      if (st) {
        ASSERT_EQ(subs.size(), sent_before + 1);
        // Two parts are expected, and the second holds the attachment's bytes.
        ASSERT_EQ(subs.back().parts.size(), 2u);
        EXPECT_EQ(subs.back().parts[1].content, kind.sent);
      } else {
        EXPECT_EQ(subs.size(), sent_before);  // nothing sent
      }
      ExpectKindKept(kind, before, target_before);
    }
  }
}

}  // namespace
}  // namespace cvql::client
