// The line editor's wait for a key. The console discards its queued input
// when it turns Ctrl+C (or Ctrl+Z, Ctrl+\) into a signal, so input that
// poll() reported may be gone by the read that follows: keys are read from
// a non-blocking descriptor of the console's own, and a read that finds
// nothing waits in poll() over that descriptor and the wake-up
// descriptors, which an interrupt writes. Internal to the line editor.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_KEY_WAIT_H_
#define CVQL_CLIENT_LIB_LINEEDIT_KEY_WAIT_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cvql::lineedit {

class KeyInput {
 public:
  // Keys of `fd`: a console is opened again, non-blocking, so that the
  // flag stays off the descriptor other programs share; anything else is
  // read as it is.
  explicit KeyInput(int fd);
  ~KeyInput();
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // The descriptor to poll for keys.
  int fd() const { return fd_; }

  // What Next gives besides a byte.
  static constexpr int kEnd = -1;    // end of input, or it failed
  static constexpr int kWoken = -2;  // a wake-up descriptor became readable first

  // The next byte, waiting for one when none is there. A wake-up
  // descriptor that becomes readable meanwhile ends the wait; it is left
  // unread for the caller. `before_wait`, when given, runs before each wait.
  // Typed keys are read one at a time, so that what the console discards
  // on Ctrl+C is never held here.
  int Next(std::initializer_list<int> wake_fds, void (*before_wait)() = nullptr);

  // As Next, but appends to `out` all that is there, up to `most` bytes,
  // and gives their count: for text that comes in bulk (a paste).
  int NextBytes(std::string& out, size_t most, std::initializer_list<int> wake_fds,
                void (*before_wait)() = nullptr);

  // Bytes read beyond what the caller wanted, given back to be read first.
  void PutBack(std::string_view bytes);
  size_t put_back() const { return back_.size() - back_at_; }
  void DropPutBack();

 private:
  // Reads at most `most` bytes into `buf` as Next waits for one; gives
  // their count, kEnd or kWoken.
  int Read(char* buf, size_t most, std::initializer_list<int> wake_fds, void (*before_wait)());

  int fd_;
  bool own_ = false;  // fd_ is ours to close
  // A console that could not be opened again: the shared descriptor is
  // non-blocking only for the moment of each read.
  bool borrowed_console_ = false;
  std::string back_;
  size_t back_at_ = 0;
};

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_KEY_WAIT_H_
