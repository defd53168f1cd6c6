/*
 * Tests InputStream against real files in a per-process temporary directory. A table covers
 * regular files, devices, an empty pipe and a folder, with limits on either side of their sizes. A
 * FIFO whose writer writes late, or never, covers pipes; when the writer never writes, only a
 * cancel of the context ends the wait. Each case reads everything as a driver would, then compares
 * the text and StreamError.
 */
#include "platform/file/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace cvql::file {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything the stream gives, as a driver reads an attachment.
std::string ReadAll(std::istream& in) {
  std::string out;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) out.append(buf, static_cast<size_t>(in.gcount()));
  return out;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps concurrent test processes from sharing or removing each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("cvql-stream-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(StreamTest, KindsOfFile) {
  std::ofstream(Path("data.csv")) << "a,b\n1,2\n";
  fs::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  // The data file is 8 bytes, so limit 8 reads it whole and limit 7 refuses it. /dev/zero never
  // ends, so only the counted limit stops it. The folder is refused by kind in Open and reported
  // at the first read.
  struct Case {
    std::string path;
    size_t limit;
    std::string text;   // what is read
    std::string error;  // "" or a part of the stream's error
  } cases[] = {
      {Path("data.csv"), 100, "a,b\n1,2\n", ""},
      {Path("data.csv"), 8, "a,b\n1,2\n", ""},
      {Path("data.csv"), 7, "", "read " + Path("data.csv") + ": larger than 7 bytes"},
      {"/dev/null", 100, "", ""},
      {"/dev/zero", size_t{1} << 20, "", "read /dev/zero: larger than 1 MiB"},
      // No writer: the end, at once.
      {Path("pipe"), 100, "", ""},
      {Path("folder"), 100, "", "read " + Path("folder") + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    auto in = InputStream::Open(c.path, Context::Background(), c.limit);
    ASSERT_TRUE(in.has_value()) << in.error().message();
    std::string got = ReadAll(**in);
    auto err = StreamError(**in);
    if (c.error.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
      EXPECT_EQ(got, c.text);
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message(), c.error);
      // At most the limit reaches the caller, since underflow never exposes the chunk that crossed
      // it.
      EXPECT_LE(got.size(), c.limit);
    }
  }
  auto missing = InputStream::Open(Path("missing"), Context::Background(), 100);
  ASSERT_FALSE(missing.has_value());
  // A missing path fails Open itself, unlike the refusals above, which arrive through StreamError.
  EXPECT_EQ(missing.error().message(), "open " + Path("missing") + ": no such file or directory");
  std::istringstream other("x");
  EXPECT_FALSE(StreamError(other).has_value());
}

TEST_F(StreamTest, APipeIsReadAsItsWriterWritesUntilTheContextEnds) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that is there before the read and writes a little later.
  int writer_end = -1;
  {
    // A held read end lets the nonblocking write open succeed; it is closed once the stream has
    // its own read end.
    int reader_hold = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer_end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer_end, 0);
    auto in = InputStream::Open(fifo, Context::Background(), 1 << 20);
    ::close(reader_hold);
    ASSERT_TRUE(in.has_value());
    std::jthread writer([&] {
      std::this_thread::sleep_for(200ms);
      // Closing the only writer after the write lets the reader see end of input right after
      // "late".
      ASSERT_EQ(::write(writer_end, "late", 4), 4);
      ::close(writer_end);
    });
    EXPECT_EQ(ReadAll(**in), "late");
    EXPECT_FALSE(StreamError(**in).has_value());
  }
  // A writer that never writes: the end of the context ends the wait.
  int reader_hold = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // Here the writer stays open and silent, so reads keep getting EAGAIN and only the cancel after
  // 200 ms ends ReadAll.
  writer_end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer_end, 0);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto in = InputStream::Open(fifo, ctx, 1 << 20);
  ::close(reader_hold);
  ASSERT_TRUE(in.has_value());
  std::jthread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  EXPECT_EQ(ReadAll(**in), "");
  auto err = StreamError(**in);
  ASSERT_TRUE(err.has_value());
  // The message prefixes the context's error with the read and the path, and Is still matches the
  // cancellation.
  EXPECT_EQ(err->message(), "read " + fifo + ": context canceled");
  EXPECT_TRUE(Is(*err, ErrCanceled()));
  ::close(writer_end);
}

}  // namespace
}  // namespace cvql::file
