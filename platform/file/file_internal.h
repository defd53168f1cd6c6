// What the pieces of the file layer share.
#ifndef CVQL_PLATFORM_FILE_FILE_INTERNAL_H_
#define CVQL_PLATFORM_FILE_FILE_INTERNAL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::file::internal {

// A descriptor closed on every way out.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
  int fd;
};

// "<op> <path>: <cause>", the path escaped, the system's cause in lower
// case; ENOENT is of the kind kMissing.
Error SystemError(std::string_view op, const std::string& path, int err, bool opening);

// "<op> <path>: <why>", of the kind kRefused.
Error Refusal(std::string_view op, const std::string& path, std::string_view why);

// "write <path>: <why the context ended>", the context's error kept.
Error Cancelled(const std::string& path, const Error& why);

// Why a file past `limit` bytes is not read.
std::string TooLarge(size_t limit);

// Why a file of this mode is not read or written as a file.
std::string WrongKind(mode_t mode);

// The one temporary-file name of every owned file: "." + base +
// ".tmp-<pid>-XXXXXX" in `dir`, created exclusively with `mode` (the
// creation mask applies). Gives the descriptor (or -1 with errno) and the
// name in `*path`.
int CreateTemp(const std::string& dir, const std::string& base, mode_t mode, std::string* path);

// Removes the stale temporary files of `base` in `dir` (see WriteFile).
void RemoveStaleTemps(const std::string& dir, const std::string& base);

// An existing regular file written where it is (no temporary file can be
// made beside it): its old bytes are kept first and put back when a write,
// the cut to the new size or the fsync fails, or `context` is cancelled
// before the new bytes are down. `target` is the file the links at `path`
// end at.
Status WriteKeepingOld(const std::string& target, const std::string& path, std::string_view data,
                       const Context* context);

// Where a test makes a write fail; the program never sets it. `temp` is the
// errno that every temporary file beside a target fails with (as in a
// read-only folder); the calls stand for the system calls of their names
// on the descriptor of a file written in place.
struct WriteFaults {
  int temp = 0;
  std::function<ssize_t(int fd, const char* data, size_t size, off_t offset)> pwrite;
  std::function<int(int fd, off_t size)> ftruncate;
  std::function<int(int fd)> fsync;
};
// Not synchronised: set it while no write runs; null resets it.
void SetWriteFaults(const WriteFaults* faults);
const WriteFaults* CurrentWriteFaults();

}  // namespace cvql::file::internal

#endif  // CVQL_PLATFORM_FILE_FILE_INTERNAL_H_
