/*
 * Routes requests to handlers by method and path pattern. Registration parses a pattern into
 * segments and stores it in a table; serving decodes the request's path, ranks the routes that
 * match it and runs the best one's handler inside the middleware. Copies of a router share one
 * table, whose lock is released before handlers run. A request with no usable route gets a 400,
 * 405 or 404, which passes through the middleware too. Mounting under a prefix rewrites the
 * request's path, which a nested router then reads.
 */
#include "base/http/router.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/split.h"

namespace base::http {

// The table's records and the matching; named, not anonymous, since the
// router's table, whose type has external linkage, holds them.
namespace router_detail {

inline const Error& ErrBadPattern = Error::Sentinel("bad route pattern");

// kRest and kEnd stand only at the end of a pattern: ParseRoute enforces it, and MatchPath relies
// on it by returning as soon as it meets one.
struct Segment {
  enum class Kind { kLiteral, kParam, kRest, kEnd } kind = Kind::kLiteral;
  std::string text;  // the decoded literal, or the parameter's name
};

struct Route {
  std::string pattern;
  std::string method;  // "" for any
  std::vector<Segment> segments;
  bool prefix = false;  // the path ended in '/': everything below matches
  Handler handler;
};

// How well a route matched: per request segment, 3 for a literal, 2 for a
// parameter, 1 for a segment taken by a rest parameter or a prefix.
struct Match {
  std::vector<int> ranks;
  bool exact = false;
  // Set by Serve once the method is known to fit; MatchPath leaves it false.
  bool has_method = false;
  std::map<std::string, std::string, std::less<>> values;
};

// Strict order, so on a full tie neither is better and Serve keeps the route registered first. For
// "/a/b", "/a/{id}" ranks {3,2} and beats "/a/" with {3,1}. For "/a", both "/a" and "/a/{r...}"
// rank {3}, and `exact` decides for the first.
bool Better(const Match& a, const Match& b) {
  if (a.ranks != b.ranks) return a.ranks > b.ranks;  // lexicographic, longer wins ties
  if (a.exact != b.exact) return a.exact;
  return a.has_method && !b.has_method;
}

// Splits without decoding, so an escaped slash (%2F) stays inside its segment. The views point
// into `path`, which must outlive them. A trailing '/' gives an empty last segment: "/a/" becomes
// "a" and "".
std::vector<std::string_view> PathSegments(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return Split(path, '/');
}

// Takes "METHOD /path" or just "/path", which leaves the method empty. Literals are stored
// decoded, since Serve compares them with decoded request segments.
Result<Route> ParseRoute(std::string_view pattern, Handler handler) {
  Route route;
  route.pattern = std::string(pattern);
  route.handler = std::move(handler);
  std::string_view path = pattern;
  if (size_t space = pattern.find(' '); space != std::string_view::npos) {
    route.method = std::string(pattern.substr(0, space));
    path = pattern.substr(space + 1);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  }
  if (path.empty() || path.front() != '/') {
    return Errorf("%w: %s: the path must start with '/'", ErrBadPattern, Quote(route.pattern));
  }
  std::vector<std::string_view> parts = PathSegments(path);
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    // The empty last piece is recorded as a flag, not a segment. An empty piece earlier in the
    // path, as in "/a//b", becomes an empty literal.
    if (part.empty() && last) {
      route.prefix = true;
      break;
    }
    Segment segment;
    // Must come before the parameter test, which would accept this as a parameter named "$".
    if (part == "{$}") {
      if (!last)
        return Errorf("%w: %s: {$} must end the path", ErrBadPattern, Quote(route.pattern));
      segment.kind = Segment::Kind::kEnd;
    } else if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string_view name = part.substr(1, part.size() - 2);
      segment.kind = Segment::Kind::kParam;
      if (name.size() > 3 && name.substr(name.size() - 3) == "...") {
        if (!last)
          return Errorf("%w: %s: {name...} must end the path", ErrBadPattern, Quote(route.pattern));
        segment.kind = Segment::Kind::kRest;
        name.remove_suffix(3);
      }
      if (name.empty() || name.find_first_of("{}/") != std::string_view::npos) {
        return Errorf("%w: %s: bad parameter name", ErrBadPattern, Quote(route.pattern));
      }
      // Values are kept in a map by name, so a second use of a name would overwrite the first
      // one's value.
      if (!names.insert(std::string(name)).second) {
        return Errorf("%w: %s: parameter %s repeated", ErrBadPattern, Quote(route.pattern),
                      Quote(name));
      }
      segment.text = std::string(name);
    } else {
      if (part.find_first_of("{}") != std::string_view::npos) {
        return Errorf("%w: %s: a wildcard must be a whole segment", ErrBadPattern,
                      Quote(route.pattern));
      }
      Result<std::string> decoded = PercentDecode(part);
      if (!decoded.ok())
        return Errorf("%w: %s: %w", ErrBadPattern, Quote(route.pattern), decoded.error());
      segment.text = std::move(*decoded);
    }
    route.segments.push_back(std::move(segment));
  }
  return route;
}

// Matches decoded request segments against a route, ignoring the method.
bool MatchPath(const Route& route, const std::vector<std::string>& path, Match& match) {
  // Serve reuses one Match for all routes and may have moved from it, so each attempt starts
  // afresh. After a false return the contents are partial and must not be used.
  match = Match();
  size_t i = 0;
  for (const Segment& segment : route.segments) {
    switch (segment.kind) {
      case Segment::Kind::kLiteral:
        if (i >= path.size() || path[i] != segment.text) return false;
        match.ranks.push_back(3);
        ++i;
        break;
      case Segment::Kind::kParam:
        if (i >= path.size()) return false;
        match.values[segment.text] = path[i];
        match.ranks.push_back(2);
        ++i;
        break;
      // Takes whatever is left, even nothing: "/a/{r...}" matches "/a" with an empty value, unlike
      // the prefix "/a/". The segments are joined again after decoding, so a slash that was
      // escaped can't be told from a separator here.
      case Segment::Kind::kRest: {
        std::string rest;
        for (size_t j = i; j < path.size(); ++j) {
          if (j > i) rest += '/';
          rest += path[j];
          match.ranks.push_back(1);
        }
        match.values[segment.text] = std::move(rest);
        i = path.size();
        return true;
      }
      case Segment::Kind::kEnd:
        // Exactly one segment must remain and be empty: "/a/{$}" takes "/a/" but neither "/a" nor
        // "/a/b".
        if (i + 1 != path.size() || !path[i].empty()) return false;
        match.ranks.push_back(3);
        match.exact = true;
        return true;
    }
  }
  if (route.prefix) {
    if (i >= path.size()) return false;  // "/a/" does not take "/a"
    for (; i < path.size(); ++i) match.ranks.push_back(1);
    return true;
  }
  match.exact = true;
  return i == path.size();
}

// A GET route also answers HEAD. The comparison is case-sensitive.
bool MethodMatches(const std::string& route_method, std::string_view method) {
  if (route_method.empty() || route_method == method) return true;
  return route_method == "GET" && method == "HEAD";
}

}  // namespace router_detail

using namespace router_detail;

struct Router::Table {
  mutable std::shared_mutex mu;        // a leaf; never held while a handler runs
  std::vector<Route> routes;           // guarded by mu
  std::vector<Middleware> middleware;  // guarded by mu
};

Router::Router() : table_(std::make_shared<Table>()) {}

// Parsing happens before the lock is taken. Duplicates are found by pattern text alone, so
// "/a/{x}" and "/a/{y}" can both be registered although they match the same paths.
Result<void> Router::Add(std::string_view pattern, Handler handler) {
  Route route = TRY(ParseRoute(pattern, std::move(handler)));
  std::unique_lock lock(table_->mu);
  for (const Route& existing : table_->routes) {
    if (existing.pattern == route.pattern) {
      return Errorf("%w: %s registered twice", ErrBadPattern, Quote(route.pattern));
    }
  }
  table_->routes.push_back(std::move(route));
  return Ok();
}

void Router::Handle(std::string_view pattern, Handler handler) {
  Result<void> added = Add(pattern, std::move(handler));
  if (!added.ok()) throw std::invalid_argument(added.error().Message());
}

void Router::Handle(std::string_view pattern, SimpleHandler handler) {
  Handle(pattern, Adapt(std::move(handler)));
}

void Router::Use(Middleware middleware) {
  std::unique_lock lock(table_->mu);
  table_->middleware.push_back(std::move(middleware));
}

// `request.path` is used when already set, as StripPrefix does; otherwise it is filled from the
// raw path. It stays undecoded, and decoding is done once, here.
void Router::Serve(Request& request, Responder responder) const {
  if (request.path.empty()) request.path = std::string(request.RawPath());
  std::vector<std::string> path;
  bool bad_escape = false;
  for (std::string_view part : PathSegments(request.path)) {
    Result<std::string> decoded = PercentDecode(part);
    if (!decoded.ok()) {
      bad_escape = true;
      break;
    }
    path.push_back(std::move(*decoded));
  }

  // Pick the route under the lock; run it (and the middleware) outside.
  Handler chosen;
  std::vector<Middleware> middleware;
  std::string allow;
  {
    std::shared_lock lock(table_->mu);
    middleware = table_->middleware;
    // Points into the table's vector, which a registration may reallocate, so what is needed from
    // it is copied out before the lock is released.
    const Route* best = nullptr;
    Match best_match;
    std::set<std::string> allowed;
    bool any_path = false;
    Match match;
    for (const Route& route : table_->routes) {
      if (bad_escape || !MatchPath(route, path, match)) continue;
      any_path = true;
      if (!MethodMatches(route.method, request.method)) {
        // Never inserts an empty name, since a route without a method fits every request.
        allowed.insert(route.method);
        if (route.method == "GET") allowed.insert("HEAD");
        continue;
      }
      match.has_method = !route.method.empty();
      if (best == nullptr || Better(match, best_match)) {
        best = &route;
        best_match = std::move(match);
      }
    }
    if (best != nullptr) {
      chosen = best->handler;
      request.pattern = best->pattern;
      request.path_values = std::move(best_match.values);
    } else if (bad_escape) {
      chosen = Adapt([](Request&) { return Response::Status(400); });
    } else if (any_path) {
      // The set gives sorted names without repeats: GET and POST routes yield "GET, HEAD, POST".
      for (const std::string& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
      chosen = Adapt([allow](Request&) {
        Response response = Response::Status(405);
        response.headers.Set("Allow", allow);
        return response;
      });
    } else {
      chosen = Adapt([](Request&) { return Response::Status(404); });
    }
  }
  // Wrapping from last to first leaves the middleware added first outermost, so it sees the
  // request first.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) chosen = (*it)(chosen);
  chosen(request, std::move(responder));
}

// The returned handler keeps the table alive after this router is gone and sees routes added
// later.
Handler Router::AsHandler() const {
  Router self = *this;  // shares the table
  return
      [self](Request& request, Responder responder) { self.Serve(request, std::move(responder)); };
}

// The prefix matches whole segments: "/api" takes "/api" and "/api/x" but not "/apix". It is
// compared with the undecoded path.
Handler StripPrefix(std::string prefix, Handler next) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return [prefix, next = std::move(next)](Request& request, Responder responder) {
    std::string_view path =
        request.path.empty() ? request.RawPath() : std::string_view(request.path);
    bool under = path.substr(0, prefix.size()) == prefix &&
                 (path.size() == prefix.size() || path[prefix.size()] == '/');
    if (!under) {
      responder.Send(Response::Status(404));
      return;
    }
    // Copied, because `path` may view `request.path`, which is replaced below.
    std::string rest(path.substr(prefix.size()));
    // An empty path would make Serve fall back to the raw path, with the prefix still on it.
    if (rest.empty()) rest = "/";
    request.path = std::move(rest);
    request.path_values.clear();
    next(request, std::move(responder));
  };
}

}  // namespace base::http
