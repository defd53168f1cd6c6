// A regular file written where it stands, for a folder where no temporary
// file can be made: a write cut short by a full disk or a bad sector would
// otherwise leave half of the new bytes, or none, where the old ones were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file/file.h"
#include "platform/file/file_internal.h"
#include "platform/strings/escape.h"

namespace cvql::file::internal {
namespace {

const WriteFaults* write_faults = nullptr;

// Each write asks for at most this much, so that a cancel is seen between.
constexpr size_t kChunk = size_t{1} << 20;

ssize_t Pwrite(int fd, const char* data, size_t size, off_t offset) {
  if (write_faults != nullptr && write_faults->pwrite) return write_faults->pwrite(fd, data, size, offset);
  return ::pwrite(fd, data, size, offset);
}

int Ftruncate(int fd, off_t size) {
  if (write_faults != nullptr && write_faults->ftruncate) return write_faults->ftruncate(fd, size);
  return ::ftruncate(fd, size);
}

int Fsync(int fd) {
  if (write_faults != nullptr && write_faults->fsync) return write_faults->fsync(fd);
  return ::fsync(fd);
}

constexpr int kCancelled = -1;

// Writes `data` from the start of the file: 0, an errno, or kCancelled once
// `context` has ended.
int PutAtStart(int fd, std::string_view data, const Context* context) {
  size_t off = 0;
  while (off < data.size()) {
    if (context != nullptr && context->Done()) return kCancelled;
    ssize_t n = Pwrite(fd, data.data() + off, std::min(kChunk, data.size() - off), static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // a write that takes nothing would never end
    off += static_cast<size_t>(n);
  }
  return 0;
}

Result<std::string> ReadOld(int fd, const std::string& path, size_t size) {
  std::string old;
  old.reserve(size);
  char buf[65536];
  while (true) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(old.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(SystemError("read", path, errno, true));
    if (n == 0) return old;
    if (old.size() + static_cast<size_t>(n) > kInPlaceLimit) {
      return Unexpected(Refusal("open", path, TooLarge(kInPlaceLimit) + " to be written in place"));
    }
    old.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

void SetWriteFaults(const WriteFaults* faults) { write_faults = faults; }
const WriteFaults* CurrentWriteFaults() { return write_faults; }

Status WriteKeepingOld(const std::string& target, const std::string& path, std::string_view data,
                       const Context* context) {
  Fd fd(::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.fd < 0) {
    // It may be written (that was checked) but not read.
    if (errno == EACCES)
      return Unexpected(Refusal("open", path, "cannot be read back to be written in place"));
    return Unexpected(SystemError("open", path, errno, true));
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Unexpected(SystemError("open", path, errno, true));
  if (!S_ISREG(st.st_mode)) return Unexpected(Refusal("open", path, "changed while it was written"));
  if (static_cast<uint64_t>(st.st_size) > kInPlaceLimit) {
    return Unexpected(Refusal("open", path, TooLarge(kInPlaceLimit) + " to be written in place"));
  }
  CVQL_ASSIGN_OR_RETURN(std::string old, ReadOld(fd.fd, path, static_cast<size_t>(st.st_size)));

  // Puts the old bytes back and reports `cause`; or, when that fails too,
  // says that the file is damaged and why.
  auto failed = [&](Error cause) -> Status {
    int err = 0;
    if (Ftruncate(fd.fd, static_cast<off_t>(old.size())) != 0) {
      err = errno;
    } else if (err = PutAtStart(fd.fd, old, nullptr); err == 0 && Fsync(fd.fd) != 0) {
      err = errno;
    }
    if (err == 0) return Unexpected(std::move(cause));
    std::string text = fmt::format("{}; {} is damaged: {}", cause.message(),
                                   strings::EscapeControls(path, false), SystemCause(err));
    return Unexpected(Error::WithDetail(FileError{FileError::Kind::kOther, false}, std::move(text), cause));
  };
  auto cancelled = [&] { return Cancelled(path, *context->Err()); };

  if (int err = PutAtStart(fd.fd, data, context); err != 0) {
    return failed(err == kCancelled ? cancelled() : SystemError("write", path, err, false));
  }
  if (data.size() < old.size() && Ftruncate(fd.fd, static_cast<off_t>(data.size())) != 0) {
    return failed(SystemError("write", path, errno, false));
  }
  if (context != nullptr && context->Done()) return failed(cancelled());
  if (Fsync(fd.fd) != 0) return failed(SystemError("write", path, errno, false));
  // The new bytes are down: a failing close tells nothing more about them.
  (void)::close(fd.Release());
  return {};
}

}  // namespace cvql::file::internal
