/*
 * Reads keys from a console reopened through /proc, or from the given descriptor when that fails.
 * A borrowed console is made non-blocking only around each read. Next and NextBytes serve put-back
 * bytes first, then call Read. Read tries a read and, when nothing is there, polls the key
 * descriptor together with up to seven wake-up descriptors.
 */
#include "client/lib/lineedit/key_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace cvql::lineedit {

KeyInput::KeyInput(int fd) : fd_(fd) {
  if (!isatty(fd)) return;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The reopened path is a new open file description, so O_NONBLOCK on it leaves the shared
  // descriptor's flags unchanged.
  const int own = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0 && isatty(own)) {
    fd_ = own;
    own_ = true;
    return;
  }
  if (own >= 0) close(own);
  borrowed_console_ = true;
}

KeyInput::~KeyInput() {
  if (own_) close(fd_);
}

int KeyInput::Next(std::initializer_list<int> wake_fds, void (*before_wait)()) {
  if (put_back() > 0) {
    const auto c = static_cast<unsigned char>(back_[back_at_++]);
    if (put_back() == 0) DropPutBack();
    return c;
  }
  char c = 0;
  const int n = Read(&c, 1, wake_fds, before_wait);
  return n == 1 ? static_cast<unsigned char>(c) : n;
}

int KeyInput::NextBytes(std::string& out, size_t most, std::initializer_list<int> wake_fds,
                        void (*before_wait)()) {
  if (put_back() > 0) {
    const size_t n = std::min(most, put_back());
    out.append(back_, back_at_, n);
    back_at_ += n;
    if (put_back() == 0) DropPutBack();
    return static_cast<int>(n);
  }
  const size_t had = out.size();
  out.resize(had + most);
  const int n = Read(out.data() + had, most, wake_fds, before_wait);
  out.resize(had + static_cast<size_t>(std::max(n, 0)));
  return n;
}

void KeyInput::PutBack(std::string_view bytes) {
  back_.erase(0, back_at_);
  // Consumed bytes are erased first, so new bytes go ahead of unread ones: "cd" put back over an
  // unread "x" gives "cdx".
  back_.insert(0, bytes);
  back_at_ = 0;
}

void KeyInput::DropPutBack() {
  back_.clear();
  back_at_ = 0;
}

int KeyInput::Read(char* buf, size_t most, std::initializer_list<int> wake_fds, void (*before_wait)()) {
  const bool non_blocking = own_ || borrowed_console_;
  while (true) {
    if (non_blocking) {
      int flags = -1;
      if (borrowed_console_) {
        flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
      }
      const ssize_t n = read(fd_, buf, most);
      // errno is saved before the flags are restored, because fcntl may overwrite it.
      const int read_errno = errno;
      if (borrowed_console_ && flags >= 0) fcntl(fd_, F_SETFL, flags);
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return kEnd;
      if (read_errno != EAGAIN && read_errno != EWOULDBLOCK && read_errno != EINTR) return kEnd;
    }
    pollfd fds[8];
    nfds_t count = 0;
    fds[count++] = {fd_, POLLIN, 0};
    for (int wake : wake_fds) {
      if (wake >= 0 && count < 8) fds[count++] = {wake, POLLIN, 0};
    }
    if (before_wait != nullptr) before_wait();
    // A wait of -1 has no timeout; only input, a wake-up or a signal ends it.
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return kEnd;
    }
    for (nfds_t i = 1; i < count; ++i) {
      if (fds[i].revents & POLLIN) return kWoken;
    }
    // After poll, a non-blocking read is tried again, and it may find nothing if the console
    // discarded what poll reported.
    if (non_blocking) continue;  // the read above tells what came
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(fd_, buf, most);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno == EINTR) continue;
      return kEnd;
    }
  }
}

}  // namespace cvql::lineedit
