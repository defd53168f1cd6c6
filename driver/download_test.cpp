/*
 * Tests Conn::DownloadFile against a fake service, where state_->SetDownload registers an answer
 * for a resource type, organization and name, and server_ records each request that arrives. SetUp
 * gives every test a fresh temporary folder and a connection whose result-set context carries
 * kOrg; TearDown empties the folder and removes it. The tests check the bytes that reach the
 * target, how the request path is escaped, and that a failure leaves an existing file as it was.
 * They count folder entries to show that no temporary file is left behind.
 * file::internal::SetWriteFaults makes the creation of the temporary file or a chosen pwrite fail.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/conn.h"
#include "driver/test_fixture.h"
#include "platform/file/file_internal.h"

namespace cvql::driver::testing {
namespace {

using ::testing::HasSubstr;

// The organization that SetUp puts into the context. Answers are registered under its string form,
// so the request path must carry it.
const apiv2::Uuid kOrg = *apiv2::Uuid::Parse("0190a1b2-c3d4-7e5f-8a6b-00000000000a");

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, because the
// stream buffer yields no characters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lists the names in dir, leaving out "." and "..". An unreadable folder gives an empty list. The
// tests compare the count, so a leftover temporary file would make it larger.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

class DownloadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // mkdtemp replaces the XXXXXX in place, so after the call tmpl holds the path of the folder it
    // created.
    char tmpl[] = "/tmp/cvql-download-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    conn_ = Connect();
    // DownloadFile refuses to run without an organization in the context, so each test starts with
    // one.
    ResultSetContext rsctx;
    rsctx.OrganizationID = kOrg;
    conn_->SetContext(rsctx);
  }
  void TearDown() override {
    // Removes the files, links and pipes that the tests leave; rmdir only succeeds on an empty
    // folder.
    for (const auto& e : DirEntries(dir_)) ::unlink((dir_ + "/" + e).c_str());
    ::rmdir(dir_.c_str());
  }
  // Truncates the target and writes content to it, standing in for a file that was there before
  // the download.
  void Existing(const std::string& content) { std::ofstream(Target()) << content; }
  std::string Target() const { return dir_ + "/out.proto"; }

  std::string dir_;
  std::unique_ptr<Conn> conn_;
};

TEST_F(DownloadTest, WritesTheResourceAndReplacesAnExistingFile) {
  state_->SetDownload("descriptor_source", kOrg.String(), "a/b c.proto",
                      corvane::Answer::Raw(200, "text/plain", "syntax = \"proto3\";\n"));
  // The old content is longer than the new body, so any leftover tail of the old file would show
  // in the comparison below.
  Existing("old content that is longer than the new one");
  ASSERT_TRUE(conn_->DownloadFile(Context::Background(), "descriptor_source", "a/b c.proto", Target()));
  EXPECT_EQ(ReadFile(Target()), "syntax = \"proto3\";\n");
  auto req = server_.Requests().back();
  // The resource name is escaped as a single path segment: "a/b c.proto" becomes
  // "a%2Fb%20c.proto".
  EXPECT_EQ(req.target, "/v2/download/descriptor_source/" + kOrg.String() + "/a%2Fb%20c.proto");
  EXPECT_EQ(req.headers.Value("Authorization"), std::string("Bearer ") + kToken);
  // A single entry means the temporary file was renamed over the target and nothing else was left.
  EXPECT_EQ(DirEntries(dir_).size(), 1u);

  // An empty resource empties the file; "." and ".." stay one segment.
  state_->SetDownload("function_source", kOrg.String(), "..", corvane::Answer::Raw(200, "", ""));
  ASSERT_TRUE(conn_->DownloadFile(Context::Background(), "function_source", "..", Target()));
  EXPECT_EQ(ReadFile(Target()), "");
  EXPECT_EQ(server_.Requests().back().target, "/v2/download/function_source/" + kOrg.String() + "/%2E%2E");
}

TEST_F(DownloadTest, FailuresLeaveAnExistingFileUntouched) {
  struct Case {
    const char* name;
    std::string resource;
    std::string error;
    // When set, the returned error must wrap this sentinel, as checked with Is.
    const Error* cause = nullptr;
  };
  state_->SetDownload("t", kOrg.String(), "missing", corvane::Answer::Failure(404, "no such source"));
  state_->SetDownload("t", kOrg.String(), "busy", corvane::Answer::Failure(503, "try later"));
  state_->SetDownload("t", kOrg.String(), "teapot", corvane::Answer::Raw(418, "text/plain", "tea"));
  // The "cut half-way" case expects the one-second deadline to end the reading of this answer.
  state_->SetBrokenDownload("t", kOrg.String(), "broken", std::string(4096, 'x'));
  const Case cases[] = {
      {"404", "missing", "no such source"},
      {"503", "busy", "try later: service temporarily unavailable", &ErrServiceUnavailable()},
      {"undocumented", "teapot", "unexpected response from server. status code: 418"},
      {"cut half-way", "broken", "deadline exceeded", &cvql::ErrDeadlineExceeded()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Existing("keep me");
    // The timeout keeps the broken answer from blocking the loop; it produces the deadline error
    // of the last case.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1s);
    auto st = conn_->DownloadFile(ctx, "t", c.resource, Target());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr(c.error));
    if (c.cause != nullptr) {
      EXPECT_TRUE(Is(st.error(), *c.cause));
    }
    EXPECT_EQ(ReadFile(Target()), "keep me");
    // A single entry shows that no temporary file survives a failure.
    EXPECT_EQ(DirEntries(dir_).size(), 1u);
  }
}

// Where no temporary file can be made beside the file (a read-only folder),
// a download cut short while it is written in place leaves the old bytes.
TEST_F(DownloadTest, AWriteInPlaceThatFailsLeavesTheOldFile) {
  // 3 << 20 is 3145728 bytes, so writing the body takes more than one pwrite and the second call
  // can be made to fail.
  const std::string body(3 << 20, 'n');  // more than one write
  state_->SetDownload("t", kOrg.String(), "r", corvane::Answer::Raw(200, "", body));
  struct Case {
    const char* name;
    int err;  // of the second write; 0: it cancels the download instead
    std::string message;
  };
  const Case cases[] = {
      {"no space left", ENOSPC, "write " + Target() + ": no space left on device"},
      {"Ctrl+C", 0, "write " + Target() + ": context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Existing("keep me");
    auto [ctx, cancel] = WithCancel(Context::Background());
    int writes = 0;
    // Making temporary-file creation fail with EACCES forces the in-place write, where the old
    // bytes must be put back.
    file::internal::WriteFaults faults{.temp = EACCES};
    // On the second call, either fail with c.err, or cancel the context and still write, so that
    // the cancellation is noticed at a later check.
    faults.pwrite = [&](int fd, const char* data, size_t size, off_t at) -> ssize_t {
      if (++writes == 2 && c.err != 0) {
        errno = c.err;
        return -1;
      }
      if (writes == 2) cancel();
      return ::pwrite(fd, data, size, at);
    };
    file::internal::SetWriteFaults(&faults);
    auto st = conn_->DownloadFile(ctx, "t", "r", Target());
    // The hook refers to locals on this stack, so it is cleared before any ASSERT can return
    // early.
    file::internal::SetWriteFaults(nullptr);
    ASSERT_FALSE(st);
    ASSERT_NE(As<ErrInterfaceError>(st.error()), nullptr);
    // The open succeeded, so WriteDownload picks the writing message rather than the opening one.
    EXPECT_EQ(As<ErrInterfaceError>(st.error())->message, "error writing to file");
    EXPECT_EQ(st.error().message(), c.message);
    // Only the cancel case wraps ErrCanceled; ENOSPC must not look like a cancellation.
    EXPECT_EQ(Is(st.error(), cvql::ErrCanceled()), c.err == 0);
    EXPECT_GE(writes, 2);
    EXPECT_EQ(ReadFile(Target()), "keep me");
    EXPECT_EQ(DirEntries(dir_).size(), 1u);
  }
}

// Relative, absolute, chained and dangling links must all lead the download to real.proto. The
// links stay links, an existing file keeps its mode, and no temporary file is left.
TEST_F(DownloadTest, ThroughSymbolicLinksTheLinkedFileIsUpdated) {
  state_->SetDownload("t", kOrg.String(), "r", corvane::Answer::Raw(200, "", "new"));
  const std::string real = dir_ + "/real.proto";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link path, its text
    std::string path;
    bool existing;
  };
  const Case cases[] = {
      {"relative", {{"link.proto", "real.proto"}}, "link.proto", true},
      {"absolute", {{"link.proto", real}}, "link.proto", true},
      {"chain", {{"a.proto", "b.proto"}, {"b.proto", "real.proto"}}, "a.proto", true},
      {"dangling", {{"link.proto", "real.proto"}}, "link.proto", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own links, so the folder is cleared first.
    for (const auto& e : DirEntries(dir_)) ::unlink((dir_ + "/" + e).c_str());
    if (c.existing) {
      std::ofstream(real) << "old";
      // 0640 differs from the 0644 a new file gets, so the check below shows that the mode was
      // kept.
      ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    }
    for (const auto& [link, text] : c.links)
      ASSERT_EQ(::symlink(text.c_str(), (dir_ + "/" + link).c_str()), 0);
    ASSERT_TRUE(conn_->DownloadFile(Context::Background(), "t", "r", dir_ + "/" + c.path));
    EXPECT_EQ(ReadFile(real), "new");
    struct stat st;
    for (const auto& link : c.links) {
      ASSERT_EQ(::lstat((dir_ + "/" + link.first).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.first;
    }
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (c.existing) {
      // In the dangling case the file is new, and its mode depends on the creation mask, so it is
      // not checked.
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // One entry for each link plus the real file.
    EXPECT_EQ(DirEntries(dir_).size(), c.links.size() + 1);  // no temporary file left
  }
}

TEST_F(DownloadTest, APipeIsWrittenNotReplaced) {
  state_->SetDownload("t", kOrg.String(), "r", corvane::Answer::Raw(200, "", "through the pipe"));
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink("pipe", link.c_str()), 0);
  for (const std::string& path : {fifo, link}) {
    SCOPED_TRACE(path);
    // No reader: an error at once, not a wait.
    auto alone = conn_->DownloadFile(Context::Background(), "t", "r", path);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().message(), "open " + path + ": no process reads the named pipe");
    // A reader there: the resource goes through (it fits the pipe's buffer).
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(conn_->DownloadFile(Context::Background(), "t", "r", path));
    char buf[64];
    ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    // A failed read returns -1; clamping it to 0 makes that case compare as an empty string.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "through the pipe");
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The pipe and the link: the pipe was written through, not replaced by a regular file.
    EXPECT_EQ(DirEntries(dir_).size(), 2u);
  }
}

TEST_F(DownloadTest, FileAndContextProblems) {
  state_->SetDownload("t", kOrg.String(), "r", corvane::Answer::Raw(200, "", "data"));
  // The missing parent folder makes the open fail, so the opening message is expected.
  auto st = conn_->DownloadFile(Context::Background(), "t", "r", dir_ + "/no/such/dir/file");
  ASSERT_FALSE(st);
  ASSERT_NE(As<ErrInterfaceError>(st.error()), nullptr);
  EXPECT_EQ(As<ErrInterfaceError>(st.error())->message, "error opening file for writing");
  EXPECT_EQ(st.error().message(), "open " + dir_ + "/no/such/dir/file: no such file or directory");

  // An empty ResultSetContext has no OrganizationID, which DownloadFile reports as a client error.
  conn_->SetContext(ResultSetContext{});
  auto no_org = conn_->DownloadFile(Context::Background(), "t", "r", Target());
  ASSERT_FALSE(no_org);
  EXPECT_NE(As<ErrClientError>(no_org.error()), nullptr);

  // After Close the connection has no client, so DownloadFile returns ErrConnDone before any
  // request is made.
  ASSERT_TRUE(conn_->Close());
  EXPECT_TRUE(Is(conn_->DownloadFile(Context::Background(), "t", "r", Target()).error(), sql::ErrConnDone()));
}

}  // namespace
}  // namespace cvql::driver::testing
