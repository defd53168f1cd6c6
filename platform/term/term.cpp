/*
 * Wraps termios for a console: SavedMode reads a descriptor's mode with tcgetattr and writes it
 * back with tcsetattr. RawMode saves the mode first, then switches to raw input while keeping
 * output processing, and restores the saved mode once, through Restore or its destructor. GetSize
 * asks the driver for the window size.
 */
#include "platform/term/term.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace cvql::term {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Result<SavedMode> SavedMode::Get(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return Unexpected(Errorf("tcgetattr: {}", std::strerror(errno)));
  return SavedMode(fd, t);
}

Status SavedMode::Restore() const {
  // Retries only while a signal interrupts tcsetattr (EINTR); any other error ends the loop and is
  // returned.
  while (::tcsetattr(fd_, TCSANOW, &mode_) != 0) {
    if (errno != EINTR) return Unexpected(Errorf("tcsetattr: {}", std::strerror(errno)));
  }
  return {};
}

Result<std::unique_ptr<RawMode>> RawMode::Enter(int fd) {
  CVQL_ASSIGN_OR_RETURN(SavedMode saved, SavedMode::Get(fd));
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  // Keep output processing so "\n" still returns the carriage.
  raw.c_oflag |= OPOST;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return Unexpected(Errorf("tcsetattr: {}", std::strerror(errno)));
  return std::unique_ptr<RawMode>(new RawMode(saved));
}

Status RawMode::Restore() {
  // Empty after the first Restore, even a failed one, so later calls and the destructor do nothing
  // and report success.
  if (!saved_) return {};
  Status st = saved_->Restore();
  saved_.reset();
  return st;
}

RawMode::~RawMode() { (void)Restore(); }

std::optional<Size> GetSize(int fd) {
  winsize ws{};
  // A reported width of zero counts as no size.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

}  // namespace cvql::term
