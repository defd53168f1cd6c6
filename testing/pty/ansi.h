// Escape-sequence removal that remembers where each kept byte came from.
#ifndef CVQL_TESTING_PTY_ANSI_H_
#define CVQL_TESTING_PTY_ANSI_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cvql::pty::internal {

// `ends[i]`, when asked for, is the offset in `text` just past the i-th kept
// byte.
std::string StripAnsiMapped(std::string_view text, std::vector<std::size_t>* ends);

}  // namespace cvql::pty::internal

#endif  // CVQL_TESTING_PTY_ANSI_H_
