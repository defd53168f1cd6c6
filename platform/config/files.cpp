#include "platform/config/files.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvql::config {

namespace {
Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}
}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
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
  return out.empty() ? "." : out;
}

Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
  if (rc == 0 && result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return std::string(result->pw_dir);
  }
  return Unexpected(Error("$HOME is not defined"));
}

namespace {

Result<std::string> FollowLink(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return Unexpected(ErrnoError("open", path, errno));
    return std::string(resolved);
  }
  return path;
}

std::pair<std::string, std::string> DirAndBase(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return {dir, base};
}

std::string TempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

}  // namespace

void RemoveStaleTempFiles(const std::string& given) {
  auto path = FollowLink(given);
  if (!path) return;
  auto [dir, base] = DirAndBase(*path);
  const std::string prefix = TempPrefix(base);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string full = dir + "/" + std::string(name);
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    std::string_view rest = name.substr(prefix.size());
    size_t dash = rest.find('-');
    pid_t pid = 0;
    auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + (dash == std::string_view::npos ? 0 : dash), pid);
    bool stale;
    if (ec == std::errc() && dash != std::string_view::npos && end == rest.data() + dash && pid > 0) {
      stale = pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
    } else {
      stale = now - st.st_mtime > 3600;
    }
    if (stale) unlink(full.c_str());
  }
  closedir(d);
}

Status WriteFileAtomic(const std::string& given, std::string_view data, mode_t mode, AtLink at_link) {
  std::string path = given;
  if (at_link == AtLink::kFollow) {
    CVQL_ASSIGN_OR_RETURN(path, FollowLink(given));
  }
  auto [dir, base] = DirAndBase(path);
  std::string tmpl = dir + "/" + TempPrefix(base) + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());  // created 0600
  if (fd < 0) return Unexpected(ErrnoError("open", path, errno));
  std::string tmp(name.data());
  auto fail = [&](std::string_view op, int err) {
    close(fd);
    unlink(tmp.c_str());
    return Unexpected(ErrnoError(op, path, err));
  };
  if (mode != 0600 && fchmod(fd, mode) != 0) return fail("chmod", errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("sync", errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Unexpected(ErrnoError("close", path, err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Unexpected(ErrnoError("rename", path, err));
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(ErrnoError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return Unexpected(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace cvql::config
