// The wait for a key on a real pseudo-terminal, whose line discipline
// discards queued input on Ctrl+C just as a console does.
#include "client/lib/lineedit/key_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace cvql::lineedit {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal in the mode the line editor reads in: no line
// buffering, no echo, signals on (Ctrl+C discards what is queued).
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    tcgetattr(slave_, &mode);
    mode.c_lflag &= ~(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &mode);
  }
  ~PtyPair() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), bytes.size());
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

bool Readable(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(within.count())) == 1 && (p.revents & POLLIN);
}

TEST(KeyWaitTest, KeysArriveInOrderAndEndOfInputShows) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  KeyInput keys(pty.slave());
  EXPECT_NE(keys.fd(), pty.slave());                       // a descriptor of its own
  EXPECT_FALSE(fcntl(pty.slave(), F_GETFL) & O_NONBLOCK);  // the shared one stays as it was
  pty.Type("ab\x1b[A");
  std::string got;
  for (int i = 0; i < 5; ++i) got.push_back(static_cast<char>(keys.Next({})));
  EXPECT_EQ(got, "ab\x1b[A");

  // Not a console: read as it is, to its end.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  KeyInput piped(p[0]);
  EXPECT_EQ(piped.fd(), p[0]);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  close(p[1]);
  EXPECT_EQ(piped.Next({}), 'x');
  EXPECT_EQ(piped.Next({}), KeyInput::kEnd);
  close(p[0]);
}

// A paste is read in bulk; what came after its end is given back and read
// first, before anything still waiting on the console.
TEST(KeyWaitTest, BytesReadInBulkAndGivenBackComeFirst) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  KeyInput keys(pty.slave());
  pty.Type("abcdef");
  std::string got;
  while (got.size() < 4) ASSERT_GT(keys.NextBytes(got, 4 - got.size(), {}), 0);
  EXPECT_EQ(got, "abcd");
  keys.PutBack("cd");
  EXPECT_EQ(keys.put_back(), 2u);
  EXPECT_EQ(keys.Next({}), 'c');
  std::string rest;
  EXPECT_EQ(keys.NextBytes(rest, 64, {}), 1);
  EXPECT_EQ(rest, "d");
  EXPECT_EQ(keys.put_back(), 0u);
  while (rest.size() < 3) ASSERT_GT(keys.NextBytes(rest, 64, {}), 0);
  EXPECT_EQ(rest, "def");
}

// Input that poll() reported, then discarded by Ctrl+C before the read:
// the wait goes on, and a wake-up ends it (it would block in read() for
// ever on a blocking descriptor).
TEST(KeyWaitTest, AWakeUpEndsTheWaitAfterTheConsoleDiscardedItsInput) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  KeyInput keys(pty.slave());
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);
  pty.Type("select 1;\r");
  ASSERT_TRUE(Readable(keys.fd(), 5000ms));
  pty.Type("\x03");  // no process group to signal here; the queue goes all the same
  // The line discipline takes typed bytes in on a thread of its own.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (Readable(keys.fd(), 0ms) && std::chrono::steady_clock::now() < until) usleep(1000);
  ASSERT_FALSE(Readable(keys.fd(), 0ms));

  auto next = std::async(std::launch::async, [&] { return keys.Next({-1, wake}); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next.get(), KeyInput::kWoken);
  EXPECT_TRUE(Readable(wake, 0ms));  // left for the caller

  // The next key typed is not lost.
  uint64_t drained;
  ASSERT_EQ(read(wake, &drained, sizeof drained), static_cast<ssize_t>(sizeof drained));
  pty.Type("x");
  EXPECT_EQ(keys.Next({wake}), 'x');
  close(wake);
}

}  // namespace
}  // namespace cvql::lineedit
