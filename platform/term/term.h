// Console detection and mode. RawMode restores the saved mode on every way
// out, including when the program is stopped by an error.
#ifndef CVQL_PLATFORM_TERM_TERM_H_
#define CVQL_PLATFORM_TERM_TERM_H_

#include <memory>
#include <optional>

#include <termios.h>

#include "platform/error/error.h"

namespace cvql::term {

// True when `fd` is a console (a terminal device).
bool IsTerminal(int fd);

// The console mode of `fd`, saved so it can be put back.
class SavedMode {
 public:
  static Result<SavedMode> Get(int fd);
  Status Restore() const;
  int fd() const { return fd_; }

 private:
  SavedMode(int fd, const termios& t) : fd_(fd), mode_(t) {}
  int fd_;
  termios mode_;
};

// Puts `fd` into raw input mode for the object's lifetime.
class RawMode {
 public:
  static Result<std::unique_ptr<RawMode>> Enter(int fd);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  // Restores now; the destructor then does nothing.
  Status Restore();

 private:
  explicit RawMode(SavedMode saved) : saved_(saved) {}
  std::optional<SavedMode> saved_;
};

// Columns and rows of the console behind `fd`, when it has a size.
struct Size {
  int columns = 0;
  int rows = 0;
};
std::optional<Size> GetSize(int fd);

}  // namespace cvql::term

#endif  // CVQL_PLATFORM_TERM_TERM_H_
