// Output text gathered in one reusable buffer and written to its stream in
// large pieces: few system calls, and memory that does not grow with the
// number of rows. Every output mode (boxed table, grid, JSON, YAML) writes
// through one.
//
//   OutputBuffer buffer(std::cout);
//   buffer.text() += "...";
//   CVQL_RETURN_IF_ERROR(buffer.WriteIfFull());
//   ...
//   CVQL_RETURN_IF_ERROR(buffer.Flush());
#ifndef CVQL_CLIENT_LIB_RENDER_OUTPUT_BUFFER_H_
#define CVQL_CLIENT_LIB_RENDER_OUTPUT_BUFFER_H_

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

#include "platform/error/error.h"

namespace cvql::render {

// "error writing output", with the cause that `errno_value` names when it
// names one. The program's standard output is named as such: a user who
// sent it to a full disk or closed it sees which stream failed.
inline Error WriteError(int errno_value, const std::ostream& out) {
  std::string what = &out == &std::cout ? "error writing standard output" : "error writing output";
  if (errno_value == 0) return Error(std::move(what));
  return Wrap(Error(std::strerror(errno_value)), what);
}

class OutputBuffer {
 public:
  static constexpr size_t kDefaultLimit = size_t{1} << 16;

  explicit OutputBuffer(std::ostream& out, size_t limit = kDefaultLimit) : out_(out), limit_(limit) {
    text_.reserve(limit + limit / 4);
  }

  // Append to this; it is written out by the calls below.
  std::string& text() { return text_; }
  bool empty() const { return text_.empty(); }

  // Writes the text once it has reached the limit (the stream is not
  // flushed).
  Status WriteIfFull() {
    if (text_.size() < limit_) return {};
    return Write(false);
  }
  // Writes all the text and flushes the stream.
  Status Flush() { return Write(true); }

 private:
  Status Write(bool flush) {
    // The stream keeps no cause: the system call that failed leaves it in
    // errno, and this is the first place to look after it.
    errno = 0;
    if (!text_.empty()) out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
    if (flush) out_.flush();
    if (!out_) return Unexpected(WriteError(errno, out_));
    return {};
  }

  std::ostream& out_;
  size_t limit_;
  std::string text_;
};

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_OUTPUT_BUFFER_H_
