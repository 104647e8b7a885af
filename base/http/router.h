#pragma once
// A small request router: patterns with an optional method, exact paths,
// prefixes, path parameters, middleware and prefix stripping.
//
//   base::http::Router router;
//   router.Use(base::http::RequireHost({}));               // middleware, outermost first
//   router.Handle("GET /{$}", Index);                      // "/" only
//   router.Handle("GET /mach/{id}", ShowMachine);          // request.PathValue("id")
//   router.Handle("/static/", base::http::StripPrefix("/static", files));  // a prefix
//   router.Handle("POST /files/{path...}", Upload);        // the rest of the path
//   auto server = TRY(base::http::Server::Start(router.AsHandler()));
//
// Patterns: "[METHOD ]/path". A path ending in '/' matches everything below
// it; "{$}" as the last segment matches the path up to that point exactly
// ("/{$}" is the root alone). "{name}" matches one segment, "{name...}" the
// rest. Segments are compared after percent-decoding. When several patterns
// match, the one with literal segments earlier wins, then the longer one,
// then an exact one over a prefix, then one with a method over one without.
// "GET" also answers "HEAD". A path that matches only under other methods
// gets 405 with an Allow header; nothing matching gets 404.
//
// Routes may be added while serving; a lock guards the table and is never
// held while a handler runs.
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/http/server.h"

namespace base::http {

// Wraps a handler: checks, logging, headers.
using Middleware = std::function<Handler(Handler next)>;

class Router {
 public:
  Router();

  // Adds a route. An invalid pattern (no leading '/', a "{...}" that is not
  // the whole segment, "{name...}" or "{$}" before the end, a repeated
  // parameter name, or the same pattern twice) is a programming error and
  // throws std::invalid_argument; use Add to get an error value instead.
  void Handle(std::string_view pattern, Handler handler);
  void Handle(std::string_view pattern, SimpleHandler handler);
  Result<void> Add(std::string_view pattern, Handler handler);

  // Adds middleware around every route (and the 404 and 405 answers); the
  // first added runs first.
  void Use(Middleware middleware);

  // Routes `request`: sets request.path (when empty), request.pattern and
  // request.path_values, then runs the route through the middleware.
  void Serve(Request& request, Responder responder) const;
  // A handler that routes through this router; it shares the table, so later
  // routes are seen.
  Handler AsHandler() const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;  // shared with the handlers from AsHandler
};

// Removes `prefix` (no trailing '/') from the front of the routed path and
// passes the rest (at least "/") on; a path without the prefix gets 404.
Handler StripPrefix(std::string prefix, Handler next);

}  // namespace base::http
