/*
 * Opens a path without blocking and reads it through a streambuf that counts bytes against a limit
 * and keeps the first reason reading stopped. Open checks the kind and size of what it opened, but
 * it records any refusal in the buffer instead of failing. The caller therefore meets a refusal as
 * end of input and learns why from error() or StreamError. The buffer owns the descriptor and
 * closes it on Close or destruction.
 */
#include "platform/file/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <streambuf>

#include "platform/file/file_internal.h"
#include "platform/strings/escape.h"

namespace cvql::file {

class InputStream::Buffer : public std::streambuf {
 public:
  Buffer(int fd, std::string path, Context ctx, size_t limit)
      : fd_(fd), path_(std::move(path)), ctx_(std::move(ctx)), limit_(limit) {}
  ~Buffer() override { Close(); }

  void Refuse(Error err) { error_ = std::move(err); }
  const std::optional<Error>& error() const { return error_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 protected:
  // Refills the get area from the descriptor. Any recorded error, including one set by Open, or a
  // closed descriptor ends input at once.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_ || fd_ < 0) return traits_type::eof();
    while (true) {
      // Asks for at most one byte past the limit, so reaching limit+1 proves the input too large
      // without reading further; e.g. with limit 7, reading an 8-byte file gives total 8 > 7.
      size_t want = std::min(sizeof buf_, limit_ + 1 - total_);
      ssize_t n = ::read(fd_, buf_, want);
      if (n > 0) {
        total_ += static_cast<size_t>(n);
        if (total_ > limit_) {
          error_ = internal::Refusal("read", path_, internal::TooLarge(limit_));
          return traits_type::eof();
        }
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*gptr());
      }
      // Zero from read is end of input: end of file, or a pipe with no writer left.
      if (n == 0) return traits_type::eof();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        error_ = internal::SystemError("read", path_, errno, false);
        return traits_type::eof();
      }
      // A pipe whose writer has not written yet: wait, a little at a time,
      // so that the end of `ctx` (Ctrl+C) ends the wait.
      if (auto err = ctx_.Err()) {
        error_ = Wrapf(*err, "read {}", strings::EscapeControls(path_, false));
        return traits_type::eof();
      }
      // The poll result is ignored because the loop retries the read either way; the 100 ms
      // timeout bounds how late a cancel is noticed.
      pollfd p{fd_, POLLIN, 0};
      (void)::poll(&p, 1, 100);
    }
  }

 private:
  int fd_;
  std::string path_;
  Context ctx_;
  size_t limit_;
  size_t total_ = 0;
  std::optional<Error> error_;
  char buf_[65536];
};

InputStream::InputStream(std::unique_ptr<Buffer> buffer)
    : std::istream(buffer.get()), buffer_(std::move(buffer)) {}

InputStream::~InputStream() = default;

Result<std::shared_ptr<InputStream>> InputStream::Open(const std::string& path, const Context& ctx,
                                                       size_t limit) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; its reads then get EAGAIN and
  // wait in underflow instead.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Unexpected(internal::SystemError("open", path, errno, true));
  auto buffer = std::make_unique<Buffer>(fd, path, ctx, limit);
  struct stat st {};
  // Each branch only records a refusal; Open still returns a stream, and its first read ends with
  // that error.
  if (::fstat(fd, &st) != 0) {
    buffer->Refuse(internal::SystemError("read", path, errno, true));
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    buffer->Refuse(internal::Refusal("read", path, internal::WrongKind(st.st_mode)));
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) {
    buffer->Refuse(internal::Refusal("read", path, internal::TooLarge(limit)));
  }
  return std::shared_ptr<InputStream>(new InputStream(std::move(buffer)));
}

std::optional<Error> InputStream::error() const { return buffer_->error(); }

void InputStream::Close() { buffer_->Close(); }

std::optional<Error> StreamError(const std::istream& stream) {
  // Only a stream made by Open carries an error; dynamic_cast gives null for any other istream.
  if (const auto* own = dynamic_cast<const InputStream*>(&stream)) return own->error();
  return std::nullopt;
}

}  // namespace cvql::file
