// What the pieces of the file layer share.
#ifndef CVQL_PLATFORM_FILE_FILE_INTERNAL_H_
#define CVQL_PLATFORM_FILE_FILE_INTERNAL_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::file::internal {

// "<op> <path>: <cause>", the path escaped, the system's cause in lower
// case; ENOENT is of the kind kMissing.
Error SystemError(std::string_view op, const std::string& path, int err, bool opening);

// "<op> <path>: <why>", of the kind kRefused.
Error Refusal(std::string_view op, const std::string& path, std::string_view why);

// Why a file past `limit` bytes is not read.
std::string TooLarge(size_t limit);

// Why a file of this mode is not read or written as a file.
std::string WrongKind(mode_t mode);

// The one temporary-file name of every owned file: "." + base +
// ".tmp-<pid>-XXXXXX" in `dir`, created exclusively with `mode` (the
// creation mask applies). Gives the descriptor (or -1 with errno) and the
// name in `*path`.
int CreateTemp(const std::string& dir, const std::string& base, mode_t mode, std::string* path);

// Removes the stale temporary files of `base` in `dir` (see WriteFile).
void RemoveStaleTemps(const std::string& dir, const std::string& base);

}  // namespace cvql::file::internal

#endif  // CVQL_PLATFORM_FILE_FILE_INTERNAL_H_
