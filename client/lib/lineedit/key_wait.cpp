#include "client/lib/lineedit/key_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace cvql::lineedit {

KeyInput::KeyInput(int fd) : fd_(fd) {
  if (!isatty(fd)) return;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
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

int KeyInput::Next(std::initializer_list<int> wake_fds, void (*before_wait)()) const {
  const bool non_blocking = own_ || borrowed_console_;
  while (true) {
    if (non_blocking) {
      int flags = -1;
      if (borrowed_console_) {
        flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
      }
      unsigned char c = 0;
      const ssize_t n = read(fd_, &c, 1);
      const int read_errno = errno;
      if (borrowed_console_ && flags >= 0) fcntl(fd_, F_SETFL, flags);
      if (n == 1) return c;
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
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return kEnd;
    }
    for (nfds_t i = 1; i < count; ++i) {
      if (fds[i].revents & POLLIN) return kWoken;
    }
    if (non_blocking) continue;  // the read above tells what came
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      unsigned char c = 0;
      const ssize_t n = read(fd_, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) continue;
      return kEnd;
    }
  }
}

}  // namespace cvql::lineedit
