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

// What a write does with a symbolic link at its path.
enum class AtLink {
  kFollow,   // the link stays and its target is replaced
  kReplace,  // the link itself is replaced by the new file
};

// Writes `data` to a new file beside `path` (created with `mode`, never
// wider, whatever the old file had), flushes it to the disk and renames it
// over `path`. The temporary file is named "." + name + ".tmp-<pid>-XXXXXX".
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                       AtLink at_link = AtLink::kFollow);

// Removes the temporary files that writes of `path` (links followed) left
// behind when their process died: those of processes that no longer run
// or of this one, and unnamed ones older than an hour. Only regular files
// of this user are touched; failures are passed over.
void RemoveStaleTempFiles(const std::string& path);

// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);

}  // namespace cvql::config

#endif  // CVQL_PLATFORM_CONFIG_FILES_H_
