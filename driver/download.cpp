#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "driver/answers.h"
#include "driver/conn.h"
#include "driver/errors.h"

namespace cvql::driver {
namespace {

Error SystemError(std::string_view op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Errorf("{} {}: {}", op, path, text);
}

// Closes the descriptor and removes the temporary file unless kept.
struct TempFile {
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
  int fd = -1;
  std::string path;
};

// The file a chain of symbolic links ends at (which need not exist), so
// that the rename replaces the user's file and not the link.
std::string ResolveLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    if (target.starts_with('/')) {
      path = std::move(target);
    } else if (auto slash = path.rfind('/'); slash != std::string::npos) {
      path = path.substr(0, slash + 1) + target;
    } else {
      path = std::move(target);
    }
  }
  return path;  // a loop: opening it reports the problem
}

Status WriteAll(int fd, const std::string& path, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(InterfaceError("error writing to file", SystemError("write", path, errno)));
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// A device or a pipe is written as it is: renaming over it would replace
// it by a regular file.
Status WriteInPlace(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return Unexpected(InterfaceError("error opening file for writing", SystemError("open", path, errno)));
  Status st = WriteAll(fd, path, content);
  ::close(fd);
  return st;
}

}  // namespace

// Writes `content` to a new file beside `path` (or beside the file its
// links end at) and renames it over that file, so that a failure leaves an
// existing file as it was.
Status WriteFileReplacing(const std::string& link_path, std::string_view content) {
  const std::string path = ResolveLinks(link_path);
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) return WriteInPlace(path, content);
  std::string dir = ".";
  std::string base = path;
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  mode_t mode = 0644;  // the creation mask applies
  bool keep_mode = exists && S_ISREG(existing.st_mode);
  TempFile tmp;
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && tmp.fd < 0; ++attempt) {
    std::string candidate = fmt::format("{}/.{}.{:08x}.tmp", dir, base, rd());
    tmp.fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (tmp.fd >= 0) {
      tmp.path = candidate;
    } else if (errno != EEXIST) {
      return Unexpected(InterfaceError("error opening file for writing", SystemError("open", path, errno)));
    }
  }
  if (tmp.fd < 0) {
    return Unexpected(InterfaceError("error opening file for writing", SystemError("open", path, EEXIST)));
  }
  if (keep_mode) (void)::fchmod(tmp.fd, existing.st_mode & 07777);
  CVQL_RETURN_IF_ERROR(WriteAll(tmp.fd, path, content));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) {
    return Unexpected(InterfaceError("error writing to file", SystemError("close", path, errno)));
  }
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
    return Unexpected(InterfaceError("error writing to file", SystemError("rename", path, errno)));
  }
  tmp.path.clear();
  return {};
}

Status Conn::DownloadFile(const Context& ctx, const ResourceType& resource_type,
                          std::string_view resource_name, const std::string& path) {
  auto client = state_->client();
  if (!client) return Unexpected(sql::ErrConnDone());
  auto org = state_->getResultSetContext().OrganizationID;
  if (!org) return Unexpected(ClientError("no organization is set for the download"));
  auto answer = client->DownloadResourceWithResponse(ctx, resource_type, *org, resource_name);
  if (!answer) return Unexpected(InterfaceError("unable to send request to server", answer.error()));
  if (answer->StatusCode() == 200) return WriteFileReplacing(path, answer->Body);
  if (auto err = ErrorOfAnswer(*answer)) return Unexpected(std::move(*err));
  return Unexpected(UnexpectedStatus(answer->StatusCode()));
}

}  // namespace cvql::driver
