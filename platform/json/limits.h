// Bounds on what cvql reads from the service and from files, so that a
// hostile or damaged document ends in a clear error instead of exhausting
// the stack or the memory.
#ifndef CVQL_PLATFORM_JSON_LIMITS_H_
#define CVQL_PLATFORM_JSON_LIMITS_H_

#include <cstddef>

namespace cvql::json {

// Deepest nesting of objects and arrays (or YAML/TOML maps and sequences)
// any reader accepts; checked while reading, before any recursive walk.
inline constexpr int kMaxNestingDepth = 256;

// Largest answer body, event-stream line or WebSocket message.
inline constexpr size_t kMaxMessageBytes = size_t{256} << 20;

}  // namespace cvql::json

#endif  // CVQL_PLATFORM_JSON_LIMITS_H_
