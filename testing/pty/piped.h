// Runs a program with pipes for its standard streams, for tests of what it
// prints without a console: feed its input, collect both outputs, wait for
// its status.
//
//   pty::Piped run{.args = {"-c", "SELECT 1;"}, .env = {"HOME=" + home}};
//   pty::PipedOutcome r = pty::RunPiped(cvql_path, run);
//   EXPECT_EQ(r.status, 0) << r.err;
#ifndef CVQL_TESTING_PTY_PIPED_H_
#define CVQL_TESTING_PTY_PIPED_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvql::pty {

struct Piped {
  std::vector<std::string> args;  // after the program's path
  // The whole environment, PATH and the sanitizers' options added.
  std::vector<std::string> env;
  std::string input;                  // written to standard input, then closed
  const char* stdout_file = nullptr;  // standard output goes here when set
  rlim_t address_space = 0;           // RLIMIT_AS from the start, when not 0
  // Standard streams that the program finds closed.
  bool close_in = false, close_out = false, close_err = false;
  // Called with the program's process id as soon as it runs.
  std::function<void(pid_t)> started;
  // How long the outputs may stay silent before the run is given up and
  // the program killed.
  std::chrono::milliseconds silence{120000};
};

struct PipedOutcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

PipedOutcome RunPiped(const std::string& program, const Piped& run);

// Runs `program` up to `runs` times, for faults that show in some runs only
// (a sanitizer's report at exit, say): the first run that did not exit 0
// in silence, or none.
std::optional<PipedOutcome> FirstFailedRun(const std::string& program, const Piped& run, int runs);

}  // namespace cvql::pty

#endif  // CVQL_TESTING_PTY_PIPED_H_
