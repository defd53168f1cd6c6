/*
 * Lexical path clean-up and lookup of the current user's home directory. CleanPath works only on
 * the text and never touches the file system. HomeDir prefers the environment and falls back to
 * the password database.
 */
#include "platform/config/files.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace cvql::config {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // A rooted path drops ".." at the root ("/../a" gives "/a"), while a relative path keeps leading
  // ".." elements ("../../a" stays as written).
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // Trace of "a/../..": "a" is pushed, the first ".." pops it, and the second finds nothing to
      // pop, so it is kept and the result is "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // A rooted path with no parts gives "/", so only an empty relative result becomes ".".
  return out.empty() ? "." : out;
}

Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, hence the 16384-byte fallback.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
  // An empty home field counts as missing, the same as an empty $HOME.
  if (rc == 0 && result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return std::string(result->pw_dir);
  }
  return Unexpected(Error("$HOME is not defined"));
}

}  // namespace cvql::config
