/*
 * Checks that an address is an absolute http or https address with a host and without spaces,
 * control characters or other characters that need escaping. It then opens the address with
 * xdg-open through posix_spawnp and waits for the launcher's exit status. OpenBrowser runs the
 * check first and refuses any address that fails it.
 */
#include "client/lib/devicelogin/browser.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/strings/escape.h"

// Passed to posix_spawnp so the launcher inherits this process's environment.
extern char** environ;

namespace cvql::devicelogin {

bool IsBrowsableURL(std::string_view url) {
  std::string_view rest;
  auto lower_prefix = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    }
    rest = url.substr(p.size());
    return true;
  };
  if (!lower_prefix("https://") && !lower_prefix("http://")) return false;
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
  // Runs over the whole address, scheme included.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;  // controls and spaces split or hide arguments
  }
  // C1 controls act on terminals too, and so do their single bytes where the
  // text is not UTF-8; direction controls make an address read as another.
  return !strings::NeedsEscape(url, false);
}

Status OpenBrowser(const std::string& url) {
  if (!IsBrowsableURL(url)) return Unexpected(Error("refusing to open a non-web address"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The launcher's standard streams are all /dev/null, so it reads nothing and writes nothing to
  // the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  // The address is one separate argument after the program name; posix_spawnp searches PATH for
  // xdg-open.
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Unexpected(Errorf("exec: {}: {}", program, std::strerror(rc)));
  int status = 0;
  // A wait interrupted by a signal is retried; any other wait failure is returned.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Unexpected(Errorf("wait: {}", std::strerror(errno)));
  }
  // Only a normal exit with status 0 counts as success; a nonzero exit or death by a signal fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Unexpected(Errorf("{} failed", program));
  }
  return {};
}

}  // namespace cvql::devicelogin
