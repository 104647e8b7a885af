/*
 * Starts servers over a Router and checks through a Client which route answers, what is sent when
 * none fits, and how middleware wraps them. The Echo handler makes the choice visible by returning
 * the matched pattern, the path and the decoded parameters as the body. The last test needs no
 * server: it registers malformed or repeated patterns and expects an error.
 */
#include "base/http/router.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/http/client.h"

namespace base::http {
namespace {

// Every route answers its pattern, the routed path and its parameters.
SimpleHandler Echo() {
  return [](Request& request) {
    std::string body = request.pattern + " " + request.path;
    for (const auto& [name, value] : request.path_values) body += " " + name + "=" + value;
    return Response::Text(200, body);
  };
}

TEST(HttpRouter, PicksTheMostSpecificRoute) {
  Router router;
  // The patterns overlap on purpose, and the catch-all comes last. GET /mach/list fits both the
  // literal and the {id} route, and the literal wins although it was added later.
  for (const char* pattern :
       {"GET /{$}", "/static/", "GET /mach/{id}", "GET /mach/list", "POST /mach/{id}",
        "/files/{path...}", "GET /a/{x}/c", "GET /a/b/{y}", "/dir/{$}", "/"}) {
    router.Handle(pattern, Echo());
  }
  Router inner;
  inner.Handle("GET /ping", Echo());
  // The inner router sees the path without /api, so its reply to /api/ping names /ping.
  router.Handle("/api/", StripPrefix("/api", inner.AsHandler()));
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // The echoed path stays escaped while parameters are decoded, hence a%20b beside id=a b. HEAD is
  // served by the GET route with its body left out. A path with a broken escape gets 400 even
  // though {id} would take any segment.
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/", 200, "GET /{$} /"},
           {"POST", "/", 200, "/ /"},  // only the catch-all takes other methods
           {"GET", "/static/css/a.css", 200, "/static/ /static/css/a.css"},
           {"GET", "/static/", 200, "/static/ /static/"},
           {"GET", "/mach/7", 200, "GET /mach/{id} /mach/7 id=7"},
           {"GET", "/mach/a%20b", 200, "GET /mach/{id} /mach/a%20b id=a b"},
           {"GET", "/mach/list", 200, "GET /mach/list /mach/list"},
           {"POST", "/mach/9", 200, "POST /mach/{id} /mach/9 id=9"},
           {"HEAD", "/mach/list", 200, ""},
           {"GET", "/files/a/b/c.txt", 200, "/files/{path...} /files/a/b/c.txt path=a/b/c.txt"},
           {"GET", "/a/b/c", 200, "GET /a/b/{y} /a/b/c y=c"},  // a literal earlier wins
           {"GET", "/dir/", 200, "/dir/{$} /dir/"},
           {"GET", "/dir/x", 200, "/ /dir/x"},
           {"GET", "/api/ping", 200, "GET /ping /ping"},
           {"GET", "/mach/%zz", 400, "Bad Request\n"},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response reply = MUST(client.Do(Background(), c.method, server.Url() + c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(HttpRouter, AnswersNotFoundAndMethodNotAllowed) {
  Router router;
  router.Handle("GET /only", Echo());
  router.Handle("PUT /only", Echo());
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  Response missing = MUST(client.Get(Background(), server.Url() + "/nothing"));
  EXPECT_EQ(missing.status, 404);
  Response wrong = MUST(client.Do(Background(), "DELETE", server.Url() + "/only"));
  EXPECT_EQ(wrong.status, 405);
  // HEAD was never registered; it is listed because the GET route answers it too.
  EXPECT_EQ(wrong.headers.Value("Allow"), "GET, HEAD, PUT");
}

TEST(HttpRouter, MiddlewareWrapsInOrderAndMaySkipTheRoute) {
  Router router;
  router.Handle("GET /x", Echo());
  // Builds a middleware that either answers the request itself or leaves its name in a header and
  // calls the next handler. Sending without calling next is how it skips the route.
  auto tag = [](std::string name) -> Middleware {
    return [name](Handler next) -> Handler {
      return [name, next](Request& request, Responder responder) {
        if (request.headers.Value("X-Stop") == name) {
          responder.Send(Response::Text(401, "stopped by " + name));
          return;
        }
        // Add rather than Set, so that the names pile up in the order the layers ran.
        request.headers.Add("X-Seen", name);
        next(request, responder);
      };
    };
  };
  // The first one added is the outermost: it sees the request first, which gives "outer;inner;".
  router.Use(tag("outer"));
  router.Use(tag("inner"));
  router.Handle("GET /seen", [](Request& request) {
    std::string seen;
    for (auto value : request.headers.Values("X-Seen")) seen += std::string(value) + ";";
    return Response::Text(200, seen);
  });
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  EXPECT_EQ(MUST(client.Get(Background(), server.Url() + "/seen")).body, "outer;inner;");
  Headers stop;
  stop.Set("X-Stop", "inner");
  Response stopped = MUST(client.Get(Background(), server.Url() + "/seen", stop));
  EXPECT_EQ(stopped.status, 401);
  EXPECT_EQ(stopped.body, "stopped by inner");
  stop.Set("X-Stop", "outer");
  // No route matches this path, yet the answer is 401 and not 404, so middleware runs for unrouted
  // requests as well.
  EXPECT_EQ(MUST(client.Get(Background(), server.Url() + "/nothing", stop)).status, 401);
}

TEST(HttpRouter, RejectsBadPatterns) {
  Router router;
  // Registered up front so that the last pattern in the table, valid by itself, fails as a
  // duplicate.
  router.Handle("GET /twice", Echo());
  for (const char* pattern : {"nopath", "GET x/y", "/a{b}/c", "/{rest...}/more", "/{$}/x",
                              "/{a}/{a}", "/{}", "GET /twice"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(router.Add(pattern, Adapt(Echo())).ok());
  }
  // Add hands the error back as a result, whereas Handle throws it, so a bad pattern in fixed
  // setup code cannot go unnoticed.
  EXPECT_THROW(router.Handle("bad", Echo()), std::invalid_argument);
}

}  // namespace
}  // namespace base::http
