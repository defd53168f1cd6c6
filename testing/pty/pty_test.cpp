/*
 * Checks Terminal and StripAnsi against real programs such as cat and /bin/sh running on a
 * pseudo-terminal. Each test starts a program through MustStart, drives it with Send, Press,
 * SendLine or Resize, and reads the results with Expect, WaitFor and WaitExit. Expect shares one
 * cursor across calls, so successive Expects match only newer output, while WaitFor searches from
 * offset 0.
 */
#include "testing/pty/pty.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cvql::pty {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Records a failed start with its message but returns nullptr instead of ending the test, so each
// caller must ASSERT_NE on the result.
std::unique_ptr<Terminal> MustStart(Options options) {
  auto term = Terminal::Start(std::move(options));
  EXPECT_TRUE(term.has_value()) << term.error().message();
  return term ? std::move(*term) : nullptr;
}

TEST(TerminalTest, TypesLinesIntoCatAndEndsItWithCtrlD) {
  auto term = MustStart({.argv = {"cat"}});
  ASSERT_NE(term, nullptr);
  ASSERT_TRUE(term->SendLine("hello there").has_value());
  // The terminal echoes the line, then cat prints it back.
  auto echoed = term->Expect("hello there\r\n", 5s);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  // The same text matches a second time only because the first Expect moved the cursor past the
  // echoed copy.
  auto printed = term->Expect("hello there\r\n", 5s);
  ASSERT_TRUE(printed.has_value()) << printed.error().message();
  EXPECT_TRUE(term->Running());
  // On an empty line in the default canonical mode, Ctrl-D makes cat's read return 0, so cat ends
  // with status 0.
  ASSERT_TRUE(term->Press(Key::kCtrlD).has_value());
  auto status = term->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(term->Running());
}

TEST(TerminalTest, ProgramGetsItsEnvironmentDirectoryAndWindowSize) {
  std::string dir = std::filesystem::temp_directory_path() / "cvql-pty-test-XXXXXX";
  // mkdtemp overwrites the trailing XXXXXX in place, which is why it gets the string's writable
  // buffer.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  auto term = MustStart({.argv = {"/bin/sh", "-c", "echo \"$GREETING from $(pwd)\"; stty size; exit 3"},
                         .env = std::vector<std::string>{"GREETING=hi", "PATH=/usr/bin:/bin"},
                         .cwd = dir,
                         .rows = 30,
                         .cols = 100});
  ASSERT_NE(term, nullptr);
  auto status = term->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 3);
  std::string out = term->Output();
  EXPECT_THAT(out, HasSubstr("hi from " + std::filesystem::canonical(dir).string()));
  // stty size prints "rows cols", so "30 100" shows that Options.rows and cols reached the
  // pseudo-terminal.
  EXPECT_THAT(out, HasSubstr("30 100"));
  std::filesystem::remove(dir);
}

TEST(TerminalTest, CtrlCInterruptsAndResizeReachesTheProgram) {
  // The WINCH trap prints the size on every window change, and the short sleeps let the trap run
  // soon after Resize.
  auto term = MustStart({.argv = {"/bin/sh", "-c",
                                  "trap 'stty size' WINCH; echo ready; "
                                  "while :; do sleep 0.02; done"}});
  ASSERT_NE(term, nullptr);
  ASSERT_TRUE(term->Expect("ready", 5s).has_value());
  ASSERT_TRUE(term->Resize(40, 120).has_value());
  auto resized = term->Expect("40 120", 5s);
  EXPECT_TRUE(resized.has_value()) << resized.error().message();
  ASSERT_TRUE(term->Press(Key::kCtrlC).has_value());
  auto status = term->WaitExit(5s);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  // SIGINT ends sh, and WaitExit reports that as 128 + the signal number.
  EXPECT_EQ(*status, 128 + SIGINT);
}

TEST(TerminalTest, KeysArriveAsTerminalBytes) {
  // Raw mode, no echo: the program sees exactly the bytes of each key.
  auto term = MustStart({.argv = {"/bin/sh", "-c",
                                  "stty raw -echo; echo go; head -c 23 | od -An -tx1 | tr -d ' \\n'; "
                                  "echo; echo end"}});
  ASSERT_NE(term, nullptr);
  ASSERT_TRUE(term->Expect("go", 5s).has_value());
  for (Key k : {Key::kUp, Key::kDown, Key::kRight, Key::kLeft, Key::kTab, Key::kEnter, Key::kCtrlC,
                Key::kCtrlD, Key::kBackspace, Key::kDelete}) {
    ASSERT_TRUE(term->Press(k).has_value());
  }
  ASSERT_TRUE(term->Send("ab").has_value());
  auto got = term->Expect("1b5b411b5b421b5b431b5b44090d03047f1b5b337e6162", 5s);
  EXPECT_TRUE(got.has_value()) << got.error().message();
}

TEST(TerminalTest, ExpectMovesPastEachMatchAndReportsWhatItSaw) {
  auto term = MustStart({.argv = {"/bin/sh", "-c",
                                  "printf '\\033[1;32mprompt>\\033[0m one\\n'; "
                                  "printf 'prompt> two\\n'; sleep 5"}});
  ASSERT_NE(term, nullptr);
  // Matching strips escapes by default, so the colour codes between "prompt>" and " one" do not
  // block this match.
  ASSERT_TRUE(term->Expect("prompt> one", 5s).has_value());  // colours do not count
  // The cursor now lies past the first line, so this matches the "prompt>" of the second line.
  ASSERT_TRUE(term->Expect("prompt>", 5s).has_value());
  ASSERT_TRUE(term->Expect(" two", 5s).has_value());
  // "one" lies before the cursor now.
  auto missing = term->Expect("one", 200ms);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), HasSubstr("timed out after 200ms waiting for \"one\""));
  // WaitFor ignores the cursor, and with strip_ansi false it must match the colour escape bytes
  // literally.
  auto raw = term->WaitFor("\x1b[1;32mprompt>", 1s, false);
  EXPECT_TRUE(raw.has_value());
  // The trailing sleep 5 keeps the shell running, so a 100ms WaitExit times out.
  auto early = term->WaitExit(100ms);
  ASSERT_FALSE(early.has_value());
  EXPECT_THAT(early.error().message(), HasSubstr("still running"));
}

TEST(TerminalTest, OutputEndingIsReportedAndDestructionKillsTheProgram) {
  {
    auto term = MustStart({.argv = {"/bin/sh", "-c", "echo bye"}});
    ASSERT_NE(term, nullptr);
    // The shell ends after printing "bye", so Expect fails on the end of output instead of waiting
    // the full 5s.
    auto never = term->Expect("never printed", 5s);
    ASSERT_FALSE(never.has_value());
    EXPECT_THAT(never.error().message(), HasSubstr("output ended"));
    EXPECT_THAT(never.error().message(), HasSubstr("bye"));
  }
  pid_t pid;
  auto start = std::chrono::steady_clock::now();
  {
    auto term = MustStart({.argv = {"sleep", "100"}});
    ASSERT_NE(term, nullptr);
    pid = term->pid();
  }
  // Destruction sends SIGKILL instead of waiting out the 100 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Signal 0 would still reach a zombie, so failure here shows the destructor reaped the child.
  EXPECT_EQ(::kill(pid, 0), -1) << "reaped, not a zombie";
}

TEST(TerminalTest, StartFailsClearly) {
  struct Case {
    Options options;
    std::string want;
  };
  // In the last case only the given PATH is searched, so even cat is not found.
  std::vector<Case> cases = {
      {{}, "no program given"},
      {{.argv = {"no-such-program-cvql"}}, "\"no-such-program-cvql\" not found"},
      {{.argv = {"cat"}, .cwd = "/no/such/dir"}, "\"/no/such/dir\" does not exist"},
      {{.argv = {"cat"}, .env = std::vector<std::string>{"PATH=/nonexistent"}}, "not found"},
  };
  for (const Case& c : cases) {
    auto term = Terminal::Start(c.options);
    ASSERT_FALSE(term.has_value()) << c.want;
    EXPECT_THAT(term.error().message(), HasSubstr(c.want));
  }
}

TEST(StripAnsiTest, RemovesEscapeSequencesOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The cases cover multibyte UTF-8 text kept intact, OSC ended by BEL or by ESC backslash, and
  // escapes cut off at the end being dropped.
  std::vector<Case> cases = {
      {"plain text\r\n", "plain text\r\n"},
      {"\x1b[1;36mcyan\x1b[0m", "cyan"},
      {"\x1b[?2004hprompt> \x1b[?2004l", "prompt> "},
      {"\x1b]0;title\x07"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      {"\x1b(Bset\x1b=\x1b>", "set"},
      {"bell\x07", "bell"},
      {"ünï\x1b[2Kcødé", "ünïcødé"},
      {"cut \x1b[1;3", "cut "},
      {"cut \x1b", "cut "},
  };
  for (const Case& c : cases) EXPECT_EQ(StripAnsi(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace cvql::pty
