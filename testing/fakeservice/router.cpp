/*
 * Stores routes parsed from patterns such as "/a/{id}/{rest...}" and picks one for a method and a
 * decoded path. Add parses a pattern once into literal, parameter and rest segments, and for an
 * identical route it only swaps the target. Among the routes that match the path and accept the
 * method, rank prefers exact routes, then more literals, then routes without a rest segment, then
 * earlier registration. Routes that match only by path feed the list of allowed methods for a 405.
 */
#include "testing/fakeservice/router.h"

#include <algorithm>
#include <tuple>

namespace cvql::fakeservice::internal {
namespace {

// Drops one leading slash and splits on every '/', keeping empty pieces: "/a//b/" gives "a", "",
// "b", "" and "/" gives none. The views point into path, so its storage must outlive them.
std::vector<std::string_view> SplitRaw(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // With no slash left, a count of npos takes the rest of the string.
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// An empty method, which is also what Add turns "*" into, accepts every method.
bool MethodMatches(std::string_view route_method, std::string_view method) {
  return route_method.empty() || route_method == "*" || route_method == method;
}

}  // namespace

// Decodes after splitting, so "%2F" stays inside its segment: "a%2Fb.proto" becomes the one
// segment "a/b.proto". The first decode error is returned in place of any partial list.
Result<std::vector<std::string>> SplitPath(std::string_view raw_path) {
  std::vector<std::string> out;
  for (std::string_view raw : SplitRaw(raw_path)) {
    CVQL_ASSIGN_OR_RETURN(std::string seg, PercentDecode(raw));
    out.push_back(std::move(seg));
  }
  return out;
}

void Router::Add(std::string method, std::string_view pattern, Target target, bool websocket) {
  Route route;
  // "*" and "" count as the same method when a route is replaced below.
  route.method = method == "*" ? "" : std::move(method);
  route.pattern = std::string(pattern);
  route.websocket = websocket;
  route.target = std::move(target);
  // exact stays true only while no segment is a parameter.
  route.exact = true;
  std::vector<std::string_view> raw = SplitRaw(pattern);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string_view s = raw[i];
    Segment seg;
    // "{}" becomes a parameter with an empty name.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      std::string_view name = s.substr(1, s.size() - 2);
      seg.param = true;
      // A rest segment only counts as such in the last place.
      if (name.ends_with("...") && i + 1 == raw.size()) {
        seg.rest = true;
        name.remove_suffix(3);
      }
      seg.text = std::string(name);
      route.exact = false;
    } else {
      seg.text = std::string(s);
      ++route.literals;
    }
    route.segments.push_back(std::move(seg));
  }

  // Parsing is done before locking, so the lock covers only the table.
  std::lock_guard lock(mu_);
  // Patterns are compared as text, so "/a/{x}" and "/a/{y}" stay two routes. A replaced route
  // keeps its old order for tie-breaks.
  for (Route& existing : routes_) {
    if (existing.websocket == route.websocket && existing.method == route.method &&
        existing.pattern == route.pattern) {
      existing.target = std::move(route.target);
      return;
    }
  }
  route.order = next_order_++;
  routes_.push_back(std::move(route));
}

// Without a rest segment the counts must be equal. "/files/{rest...}" matches "/files/a/b/c.txt"
// with rest "a/b/c.txt", but not "/files" (1 < 2) or "/files/", whose rest is empty.
bool Router::Matches(const Route& route, const std::vector<std::string>& segments,
                     std::vector<std::pair<std::string, std::string>>* params) {
  params->clear();
  const auto& pat = route.segments;
  bool has_rest = !pat.empty() && pat.back().rest;
  if (has_rest ? segments.size() < pat.size() : segments.size() != pat.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    const Segment& seg = pat[i];
    if (seg.rest) {
      std::string rest;
      for (std::size_t j = i; j < segments.size(); ++j) {
        // Decoded segments are joined with '/', so an escaped slash inside a segment can no longer
        // be told apart here.
        if (j > i) rest.push_back('/');
        rest += segments[j];
      }
      if (rest.empty()) return false;
      params->emplace_back(seg.text, std::move(rest));
      return true;
    }
    if (seg.param) {
      // "/v2/statements/" ends in an empty segment, so it fails "{id}".
      if (segments[i].empty()) return false;
      params->emplace_back(seg.text, segments[i]);
    } else if (seg.text != segments[i]) {
      return false;
    }
  }
  return true;
}

Router::Match Router::FindIn(std::string_view method, const std::vector<std::string>& segments,
                             bool websocket) const {
  Match match;
  const Route* best = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
  auto rank = [](const Route& r) {
    bool rest = !r.segments.empty() && r.segments.back().rest;
    // Tuples compare left to right. "/v2/statements/special" (exact) beats "{id}". "{id}" beats
    // "{other}" only on -order, so the earlier route wins.
    return std::make_tuple(r.exact, r.literals, !rest, -static_cast<long>(r.order));
  };
  std::lock_guard lock(mu_);
  for (const Route& route : routes_) {
    if (route.websocket != websocket) continue;
    if (!Matches(route, segments, &params)) continue;
    // The path fits but the method does not. The route's method is kept once for Allow, and it can
    // never be "" because "" accepts everything.
    if (!MethodMatches(route.method, method)) {
      if (std::ranges::find(match.allowed, route.method) == match.allowed.end()) {
        match.allowed.push_back(route.method);
      }
      continue;
    }
    if (best == nullptr || rank(route) > rank(*best)) {
      best = &route;
      // Copied now, because the next Matches call clears the buffer.
      match.params = params;
    }
  }
  if (best != nullptr) {
    match.kind = Match::Kind::kFound;
    match.target = best->target;
    // Path-only matches are dropped once any route accepts the method.
    match.allowed.clear();
  } else if (!match.allowed.empty()) {
    match.kind = Match::Kind::kMethodNotAllowed;
    match.params.clear();
  }
  return match;
}

Router::Match Router::Find(std::string_view method, const std::vector<std::string>& segments,
                           bool upgrade) const {
  // WebSocket routes have method "", so they can yield kFound or kNotFound but never a 405.
  // Anything short of kFound falls back to the plain routes.
  if (upgrade) {
    Match ws = FindIn(method, segments, true);
    if (ws.kind == Match::Kind::kFound) return ws;
  }
  return FindIn(method, segments, false);
}

}  // namespace cvql::fakeservice::internal
