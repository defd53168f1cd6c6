// Nesting checks that run before any recursive reader or writer sees a
// document, so that depth beyond kMaxNestingDepth is an error, not a stack
// overflow.
#ifndef CVQL_PLATFORM_JSON_DEPTH_H_
#define CVQL_PLATFORM_JSON_DEPTH_H_

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/limits.h"

namespace cvql::json {

// Whether JSON text opens more than `limit` arrays and objects at once;
// brackets inside strings do not count. One pass, no allocation.
inline bool TextNestedDeeperThan(std::string_view text, int limit = kMaxNestingDepth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Whether a parsed value holds more than `limit` levels of arrays and
// objects. Walks with a stack of its own.
template <class Json>
bool TreeNestedDeeperThan(const Json& tree, int limit = kMaxNestingDepth) {
  std::vector<std::pair<const Json*, int>> todo{{&tree, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace cvql::json

#endif  // CVQL_PLATFORM_JSON_DEPTH_H_
