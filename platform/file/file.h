// The one way to the files the program owns (configuration, histories,
// downloads, attachments), safe on a file system that holds links,
// devices, pipes and folders where a file is expected:
//
//   auto text = file::ReadFile(path, file::kConfigLimit);   // never blocks
//   file::WriteFile(path, text, {.mode = 0600});             // never half a file
//
// Reads take a regular file or a character device (read up to the limit,
// so a link to /dev/null reads as empty); a pipe, socket or folder is
// refused at once. Writes follow links to their final target, which need
// not exist yet; a regular or missing target is replaced through a
// temporary file beside it, any other kind is written in place, opened
// without blocking. Every error names the path (escaped) and the cause.
#ifndef CVQL_PLATFORM_FILE_FILE_H_
#define CVQL_PLATFORM_FILE_FILE_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/error/error.h"

namespace cvql::file {

inline constexpr size_t kConfigLimit = size_t{16} << 20;
inline constexpr size_t kHistoryLimit = size_t{16} << 20;
inline constexpr size_t kAttachmentLimit = size_t{256} << 20;
// The largest existing file written in place: its old bytes are held in
// memory until the new ones are down.
inline constexpr size_t kInPlaceLimit = size_t{256} << 20;

// The detail every error of this layer carries (As<FileError>).
struct FileError {
  enum class Kind {
    kMissing,  // nothing at the path, or a link to nothing
    kRefused,  // a kind of file that is not read, or larger than the limit
    kOther,    // what the system said (permission, loop, full disk, ...)
  };
  Kind kind;
  bool opening;  // failed before anything was read or written
};

struct Contents {
  std::string text;
  bool regular = false;  // false: a character device
  // Bytes before `text` that were left unread (ReadFileTail only).
  uint64_t skipped = 0;
};

// The whole file, at most `limit` bytes.
Result<Contents> ReadFile(const std::string& path, size_t limit);
// The last `limit` bytes of a regular file, or all of it when it fits (a
// character device reads as ReadFile reads it): for files that only grow at
// their end, read from their newest part.
Result<Contents> ReadFileTail(const std::string& path, size_t limit);

struct WriteOptions {
  mode_t mode = 0600;  // of a new file; the creation mask applies when `umask`
  bool umask = false;
  bool keep_mode = false;  // an existing file keeps its permissions
  // Where no temporary file can be made beside an existing, writable
  // target (a read-only folder), write it in place instead: its old bytes
  // (up to kInPlaceLimit) are kept and put back when the write fails, and
  // a message that says the file is damaged names the one case where that
  // failed too.
  bool in_place = false;
  // A regular file is left as it was when this is cancelled before the
  // new bytes are down; the error is then the context's.
  const Context* context = nullptr;
};

// The temporary file is "." + name + ".tmp-<pid>-XXXXXX" beside the target,
// removed on every failure. Each write first removes those that earlier
// writes left when their process died: of processes that no longer run or
// of this one, and unnamed ones older than an hour (only regular files of
// this user).
Status WriteFile(const std::string& path, std::string_view data, const WriteOptions& options);

// The file a chain of links at `path` ends at, read link by link; the end
// need not exist. A loop is an error naming `path`.
Result<std::string> ResolveLinks(const std::string& path);

// An exclusive advisory lock on `path` + ".lock" beside the file that the
// links at `path` end at, for read-modify-write of that file by several
// processes. The lock file is never renamed or removed. Held until
// destroyed. Where the lock file cannot be made (a missing or read-only
// folder) the lock holds nothing: no write can succeed there. A lock that
// another process holds for longer than `wait` is an error naming it.
// A second Take in the same process, on any thread, waits as another
// process's would (each Take opens the lock file anew).
class Lock {
 public:
  static Result<Lock> Take(const std::string& path, std::chrono::milliseconds wait);
  // Waits for as long as `ctx` lives; its error when it ends first.
  static Result<Lock> Take(const std::string& path, const Context& ctx);
  Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock();

 private:
  explicit Lock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace cvql::file

#endif  // CVQL_PLATFORM_FILE_FILE_H_
