// File-system helpers for files the program owns: paths, the home
// directory, and whole-file writes that never leave half a file behind.
#ifndef CVQL_PLATFORM_CONFIG_FILES_H_
#define CVQL_PLATFORM_CONFIG_FILES_H_

#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/error/error.h"

namespace cvql::config {

// Lexical clean-up: doubled "/" and "." elements removed, ".." resolved
// where it can be; "" becomes ".".
std::string CleanPath(std::string_view path);

// The user's home directory: $HOME, else the password database.
Result<std::string> HomeDir();

// Writes `data` to a new file beside `path` (created with `mode`), flushes
// it to the disk and renames it over `path`. A symbolic link at `path` is
// followed, so the link stays and its target is replaced.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);

}  // namespace cvql::config

#endif  // CVQL_PLATFORM_CONFIG_FILES_H_
