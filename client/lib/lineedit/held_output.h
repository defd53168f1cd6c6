// The line editor's output, held until it waits for a key. readline flushes
// its stream after every echoed key, prompt and line end: a console write
// each, so that a paste of many lines paid three writes a line. Held, a
// line read from typed-ahead input costs one. Internal to the line editor.
#ifndef CVQL_CLIENT_LIB_LINEEDIT_HELD_OUTPUT_H_
#define CVQL_CLIENT_LIB_LINEEDIT_HELD_OUTPUT_H_

#include <cstdio>
#include <memory>
#include <string>

namespace cvql::lineedit {

class HeldOutput {
 public:
  // A stream whose bytes are held for `fd`; none when the C library cannot
  // make one (readline then writes to standard output as it is).
  static std::unique_ptr<HeldOutput> Open(int fd);
  ~HeldOutput();  // writes what is held
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  FILE* stream() const { return stream_; }

  // Writes what is held. Anything else that writes to the console must
  // come after this, or the two would be out of order.
  void Flush();

 private:
  explicit HeldOutput(int fd) : fd_(fd) {}

  int fd_;
  FILE* stream_ = nullptr;
  std::string held_;
};

}  // namespace cvql::lineedit

#endif  // CVQL_CLIENT_LIB_LINEEDIT_HELD_OUTPUT_H_
