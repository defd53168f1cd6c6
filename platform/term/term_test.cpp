/*
 * Uses a 100x30 pseudo-terminal and a pipe to check that only the pty is a console with a size. It
 * also checks that RawMode clears canonical input and echo within its scope, that leaving the
 * scope brings back the local flags, and that entering raw mode on a pipe fails.
 */
#include "platform/term/term.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cvql::term {
namespace {

TEST(Term, DetectsConsolesAndRestoresRawMode) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);

  EXPECT_TRUE(IsTerminal(slave));
  EXPECT_FALSE(IsTerminal(fds[0]));
  auto size = GetSize(slave);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->columns, 100);
  EXPECT_FALSE(GetSize(fds[0]).has_value());

  termios before{};
  tcgetattr(slave, &before);
  // A fresh pty starts canonical, so the later checks see a real change.
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    auto raw = RawMode::Enter(slave);
    ASSERT_TRUE(raw.has_value());
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_FALSE(RawMode::Enter(fds[0]).has_value());  // not a console

  close(master);
  close(slave);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace cvql::term
