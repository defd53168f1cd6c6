// Where the files the program owns lie: path clean-up and the home
// directory (platform/file reads and writes them).
#ifndef CVQL_PLATFORM_CONFIG_FILES_H_
#define CVQL_PLATFORM_CONFIG_FILES_H_

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::config {

// Lexical clean-up: doubled "/" and "." elements removed, ".." resolved
// where it can be; "" becomes ".".
std::string CleanPath(std::string_view path);

// The user's home directory: $HOME, else the password database.
Result<std::string> HomeDir();

}  // namespace cvql::config

#endif  // CVQL_PLATFORM_CONFIG_FILES_H_
