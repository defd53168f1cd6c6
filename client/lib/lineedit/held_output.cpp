#include "client/lib/lineedit/held_output.h"

#include <unistd.h>

#include <cerrno>

namespace cvql::lineedit {

std::unique_ptr<HeldOutput> HeldOutput::Open(int fd) {
  std::unique_ptr<HeldOutput> out(new HeldOutput(fd));
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    static_cast<HeldOutput*>(cookie)->held_.append(data, size);
    return static_cast<ssize_t>(size);
  };
  out->stream_ = fopencookie(out.get(), "w", io);
  if (out->stream_ == nullptr) return nullptr;
  // The stream's own buffer would be a second place bytes wait in.
  setvbuf(out->stream_, nullptr, _IONBF, 0);
  return out;
}

HeldOutput::~HeldOutput() {
  Flush();
  std::fclose(stream_);
}

void HeldOutput::Flush() {
  std::fflush(stream_);
  size_t done = 0;
  while (done < held_.size()) {
    const ssize_t n = write(fd_, held_.data() + done, held_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A console that went away takes no more; nothing is waiting for it.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  held_.clear();
}

}  // namespace cvql::lineedit
