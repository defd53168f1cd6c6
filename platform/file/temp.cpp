/*
 * Creates uniquely named temporary files beside a base file and removes leftovers of them. A new
 * name is '.<base>.tmp-<pid>-' plus six random letters or digits, created with O_EXCL so that a
 * clash retries with another name. RemoveStaleTemps deletes the current user's regular files
 * matching this pattern or '<base>.tmp-XXXXXX'. It judges a file by whether its named process
 * still exists, or else by an age over an hour.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "platform/file/file_internal.h"

namespace cvql::file::internal {
namespace {

std::string TempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

// Earlier releases named a history's temporary file "<base>.tmp-XXXXXX".
bool OldTempName(std::string_view name, const std::string& base) {
  std::string prefix = base + ".tmp-";
  // Exactly six letters or digits must follow the prefix, e.g. 'h.tmp-a1B2c3' for base 'h'.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  for (char c : name.substr(prefix.size())) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

int CreateTemp(const std::string& dir, const std::string& base, mode_t mode, std::string* path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string prefix = dir + "/" + TempPrefix(base) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (auto& r : random) r = static_cast<unsigned char>(std::rand());
    }
    std::string name = prefix;
    // Each byte maps onto the 62 letters and digits; sizeof counts the trailing NUL, hence the
    // minus one.
    for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
    // O_EXCL turns an existing name into EEXIST, which only retries; O_NOFOLLOW refuses a symlink
    // at the name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      *path = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  // After 100 clashes the caller sees EEXIST.
  errno = EEXIST;
  return -1;
}

void RemoveStaleTemps(const std::string& dir, const std::string& base) {
  const std::string prefix = TempPrefix(base);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    const bool ours = name.starts_with(prefix);
    if (!ours && !OldTempName(name, base)) continue;
    std::string full = dir + "/" + std::string(name);
    struct stat st {};
    // lstat does not follow links, so only regular files owned by this user are candidates.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    bool stale = now - st.st_mtime > 3600;
    if (ours) {
      std::string_view rest = name.substr(prefix.size());
      size_t dash = rest.find('-');
      pid_t pid = 0;
      auto [end, ec] =
          std::from_chars(rest.data(), rest.data() + (dash == std::string_view::npos ? 0 : dash), pid);
      // When the name holds a valid pid, that pid decides instead of age: a file of this process,
      // or of a process that no longer exists (ESRCH), is stale, while a live other process keeps
      // its file whatever its age.
      if (ec == std::errc() && dash != std::string_view::npos && end == rest.data() + dash && pid > 0) {
        stale = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
      }
    }
    if (stale) ::unlink(full.c_str());
  }
  ::closedir(d);
}

}  // namespace cvql::file::internal
