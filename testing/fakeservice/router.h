// Route table of the stand-in server: exact paths, `{name}` segments and a
// trailing `{name...}` rest segment.
#ifndef CVQL_TESTING_FAKESERVICE_ROUTER_H_
#define CVQL_TESTING_FAKESERVICE_ROUTER_H_

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice::internal {

class Router {
 public:
  using Target = std::variant<Handler, StreamHandler, WebSocketHandler>;

  struct Match {
    enum class Kind { kNotFound, kMethodNotAllowed, kFound };
    Kind kind = Kind::kNotFound;
    Target target;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> allowed;  // for kMethodNotAllowed
  };

  // `websocket` routes are registered with method "".
  void Add(std::string method, std::string_view pattern, Target target, bool websocket);

  // `segments` are the request path's segments, each already decoded (the
  // path "/" has none). WebSocket routes are looked at only for upgrades;
  // an upgrade that matches none of them is routed as a plain request.
  Match Find(std::string_view method, const std::vector<std::string>& segments, bool upgrade) const;

 private:
  struct Segment {
    std::string text;  // literal text, or parameter name
    bool param = false;
    bool rest = false;
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments;
    int literals = 0;
    bool exact = false;
    bool websocket = false;
    std::size_t order = 0;
    Target target;
  };

  static bool Matches(const Route& route, const std::vector<std::string>& segments,
                      std::vector<std::pair<std::string, std::string>>* params);
  Match FindIn(std::string_view method, const std::vector<std::string>& segments, bool websocket) const;

  mutable std::mutex mu_;
  std::vector<Route> routes_;
  std::size_t next_order_ = 0;
};

// Splits a raw (undecoded) path into decoded segments; "/" gives none.
Result<std::vector<std::string>> SplitPath(std::string_view raw_path);

}  // namespace cvql::fakeservice::internal

#endif  // CVQL_TESTING_FAKESERVICE_ROUTER_H_
