#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "client/cmd/root.h"

namespace {

// A standard stream closed at start would be taken by the first descriptor
// the program opens (a socket, an eventfd), and the rows meant for standard
// output would go into it. Each closed one gets /dev/null opened the other
// way round: a write to a closed output fails with EBADF, and a read of a
// closed input fails the same way, which every reader takes as its end.
bool FillClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    if (::fcntl(STDERR_FILENO, F_GETFD) != -1) {
      static constexpr char kText[] = "Error: cannot open /dev/null for a closed standard stream\n";
      (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    }
    return false;
  }
  return true;
}

// Written without allocating: memory has just run out.
int Fail(std::string_view message) {
  std::cout.flush();
  static constexpr std::string_view kLabel = "Error: ";
  (void)!::write(STDERR_FILENO, kLabel.data(), kLabel.size());
  (void)!::write(STDERR_FILENO, message.data(), message.size());
  (void)!::write(STDERR_FILENO, "\n", 1);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor.
  if (!FillClosedStandardStreams()) return 1;
  // Memory that ran out where nothing below made an error of it (start-up,
  // the shell between statements) ends the run with one, never an abort.
  try {
    return cvql::cmd::Execute(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::length_error&) {
    return Fail("out of memory");
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    return Fail("out of memory: could not start a thread");
  }
}
