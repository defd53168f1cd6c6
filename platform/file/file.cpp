#include "platform/file/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <thread>

#include "platform/file/file_internal.h"
#include "platform/strings/escape.h"

namespace cvql::file {

namespace internal {

Error SystemError(std::string_view op, const std::string& path, int err, bool opening) {
  FileError detail{err == ENOENT ? FileError::Kind::kMissing : FileError::Kind::kOther, opening};
  return Error::WithDetail(
      detail, fmt::format("{} {}: {}", op, strings::EscapeControls(path, false), SystemCause(err)));
}

Error Refusal(std::string_view op, const std::string& path, std::string_view why) {
  return Error::WithDetail(FileError{FileError::Kind::kRefused, true},
                           fmt::format("{} {}: {}", op, strings::EscapeControls(path, false), why));
}

Error Cancelled(const std::string& path, const Error& why) {
  return Error::WithDetail(FileError{FileError::Kind::kOther, false},
                           fmt::format("write {}: {}", strings::EscapeControls(path, false), why.message()),
                           why);
}

std::string TooLarge(size_t limit) {
  if (limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0) {
    return fmt::format("larger than {} MiB", limit >> 20);
  }
  return fmt::format("larger than {} bytes", limit);
}

std::string WrongKind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a named pipe, not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  if (S_ISBLK(mode)) return "is a block device, not a file";
  return "is not a regular file";
}

}  // namespace internal

namespace {

using internal::Fd;
using internal::Refusal;
using internal::SystemError;

std::pair<std::string, std::string> DirAndBase(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Writes all of `data`. A reader that goes away gives EPIPE, not a SIGPIPE
// that would end the program.
int WriteAll(int fd, std::string_view data) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  int err = 0;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (err == EPIPE) {
    timespec none{};
    (void)sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

// A device or a pipe, written where it is; nothing there to put back.
// The open never waits for a reader.
Status WriteInPlace(const std::string& target, const std::string& path, std::string_view data) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.fd < 0) {
    if (errno == ENXIO) return Unexpected(Refusal("open", path, "no process reads the named pipe"));
    return Unexpected(SystemError("open", path, errno, true));
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Unexpected(SystemError("open", path, errno, true));
  if (S_ISREG(st.st_mode)) return Unexpected(Refusal("open", path, "changed while it was written"));
  // Blocking writes from here: a reader is there and takes its time.
  (void)::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  if (int err = WriteAll(fd.fd, data); err != 0) return Unexpected(SystemError("write", path, err, false));
  if (::close(fd.Release()) != 0) return Unexpected(SystemError("write", path, errno, false));
  return {};
}

// May the user write this file? Not when it is theirs and they took the
// write permission away, even where the system would let them (root).
bool MayWrite(const std::string& target, const struct stat& st) {
  if (st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0) return false;
  return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// A temporary file beside the target, unless a test says that none can be
// made there.
int OpenTemp(const std::string& dir, const std::string& base, mode_t mode, std::string* tmp) {
  if (const auto* faults = internal::CurrentWriteFaults(); faults != nullptr && faults->temp != 0) {
    errno = faults->temp;
    return -1;
  }
  return internal::CreateTemp(dir, base, mode, tmp);
}

void SyncFolder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd >= 0) (void)::fsync(fd.fd);
}

}  // namespace

namespace {

// Opens `path` for a bounded read; with `tail`, a regular file past the
// limit is read from its last `limit` bytes instead of refused.
Result<Contents> ReadBounded(const std::string& path, size_t limit, bool tail) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.fd < 0) return Unexpected(SystemError("open", path, errno, true));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Unexpected(SystemError("read", path, errno, true));
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    return Unexpected(Refusal("read", path, internal::WrongKind(st.st_mode)));
  }
  Contents out;
  out.regular = S_ISREG(st.st_mode);
  if (out.regular) {
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > limit && !tail) return Unexpected(Refusal("read", path, internal::TooLarge(limit)));
    if (size > limit) {
      out.skipped = size - limit;
      if (::lseek(fd.fd, static_cast<off_t>(out.skipped), SEEK_SET) < 0) {
        return Unexpected(SystemError("read", path, errno, true));
      }
    }
    out.text.reserve(static_cast<size_t>(std::min<uint64_t>(size, limit)));
  }
  char buf[65536];
  while (true) {
    // At most one byte past the limit is ever asked for.
    size_t want = std::min(sizeof buf, limit + 1 - out.text.size());
    ssize_t n = ::read(fd.fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // a device with nothing to give now
    if (n < 0) return Unexpected(SystemError("read", path, errno, false));
    if (n == 0) break;
    if (out.text.size() + static_cast<size_t>(n) > limit) {
      // A tail that grew while it was read keeps what it had.
      if (tail && out.regular) break;
      return Unexpected(Refusal("read", path, internal::TooLarge(limit)));
    }
    out.text.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Result<Contents> ReadFile(const std::string& path, size_t limit) { return ReadBounded(path, limit, false); }

Result<Contents> ReadFileTail(const std::string& path, size_t limit) {
  return ReadBounded(path, limit, true);
}

Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n < 0) return Unexpected(SystemError("open", path, errno, true));
    if (static_cast<size_t>(n) >= sizeof target)
      return Unexpected(SystemError("open", path, ENAMETOOLONG, true));
    std::string next(target, static_cast<size_t>(n));
    if (!next.starts_with('/')) {
      size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = std::move(next);
  }
  return Unexpected(SystemError("open", path, ELOOP, true));
}

Status WriteFile(const std::string& path, std::string_view data, const WriteOptions& options) {
  CVQL_ASSIGN_OR_RETURN(std::string target, ResolveLinks(path));
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Unexpected(SystemError("open", path, errno, true));
  if (exists && S_ISDIR(st.st_mode)) return Unexpected(SystemError("open", path, EISDIR, true));
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(target, path, data);
  if (exists && !MayWrite(target, st)) return Unexpected(SystemError("open", path, EACCES, true));

  auto [dir, base] = DirAndBase(target);
  internal::RemoveStaleTemps(dir, base);  // left by a run that died while writing
  // A new file gets the asked mode, never wider whatever the old file had,
  // unless the creation mask is to apply; a kept mode is set afterwards.
  const bool set_mode = !options.umask || (exists && options.keep_mode);
  const mode_t mode = exists && options.keep_mode ? (st.st_mode & 07777) : options.mode;
  std::string tmp;
  Fd fd(OpenTemp(dir, base, set_mode ? 0600 : mode, &tmp));
  if (fd.fd < 0) {
    int err = errno;
    if (options.in_place && exists && (err == EACCES || err == EPERM || err == EROFS)) {
      return internal::WriteKeepingOld(target, path, data, options.context);
    }
    return Unexpected(SystemError("open", path, err, true));
  }
  // Takes the error first: the clean-up may change errno.
  auto discard = [&] {
    if (fd.fd >= 0) ::close(fd.Release());
    ::unlink(tmp.c_str());
  };
  auto fail = [&](std::string_view op, int err) {
    discard();
    return Unexpected(SystemError(op, path, err, false));
  };
  if (set_mode && ::fchmod(fd.fd, mode) != 0) return fail("write", errno);
  if (int err = WriteAll(fd.fd, data); err != 0) return fail("write", err);
  if (::fsync(fd.fd) != 0) return fail("write", errno);
  if (::close(fd.Release()) != 0) return fail("write", errno);
  if (auto cancelled = options.context != nullptr ? options.context->Err() : std::nullopt) {
    discard();
    return Unexpected(internal::Cancelled(path, *cancelled));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  SyncFolder(dir);
  return {};
}

namespace {

// Whether to go on waiting for a lock held elsewhere: an error ends the
// wait. flock() cannot wait for a context, so the wait looks again after a
// pause that grows to a tenth of a second.
using WaitMore = std::function<Status(std::chrono::milliseconds pause, const std::string& lock_path)>;

Result<int> TakeLock(const std::string& path, const WaitMore& wait_more) {
  CVQL_ASSIGN_OR_RETURN(std::string target, ResolveLinks(path));
  // A device or a pipe is written in place, never replaced: nothing to
  // lock, and no lock file belongs beside it (in /dev).
  if (struct stat target_st{}; ::lstat(target.c_str(), &target_st) == 0 && !S_ISREG(target_st.st_mode)) {
    return -1;
  }
  const std::string lock_path = target + ".lock";
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (fd.fd < 0) {
    // Where no lock file can be made, no file can be written either: the
    // write reports why.
    if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == EPERM) return -1;
    return Unexpected(SystemError("lock", lock_path, errno, true));
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Unexpected(SystemError("lock", lock_path, errno, true));
  if (!S_ISREG(st.st_mode)) return Unexpected(Refusal("lock", lock_path, internal::WrongKind(st.st_mode)));
  std::chrono::milliseconds pause{10};
  while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Unexpected(SystemError("lock", lock_path, errno, true));
    CVQL_RETURN_IF_ERROR(wait_more(pause, lock_path));
    pause = std::min(2 * pause, std::chrono::milliseconds(100));
  }
  return fd.Release();
}

}  // namespace

Result<Lock> Lock::Take(const std::string& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  CVQL_ASSIGN_OR_RETURN(
      int fd, TakeLock(path, [&](std::chrono::milliseconds, const std::string& lock_path) -> Status {
        if (std::chrono::steady_clock::now() >= deadline) {
          return Unexpected(
              Error::WithDetail(FileError{FileError::Kind::kOther, true},
                                fmt::format("lock {}: still held by another process after {:g} seconds",
                                            strings::EscapeControls(lock_path, false),
                                            std::chrono::duration<double>(wait).count())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return {};
      }));
  return Lock(fd);
}

Result<Lock> Lock::Take(const std::string& path, const Context& ctx) {
  if (auto err = ctx.Err()) return Unexpected(*err);
  CVQL_ASSIGN_OR_RETURN(int fd,
                        TakeLock(path, [&](std::chrono::milliseconds pause, const std::string&) -> Status {
                          if (!ctx.Wait(pause)) return Unexpected(*ctx.Err());
                          return {};
                        }));
  return Lock(fd);
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace cvql::file
