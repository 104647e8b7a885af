/*
 * Builds an in-memory file tree, narrows it to one directory, and serves that part over a real
 * server and client behind a stripped URL prefix. Paths lose the directory name when the tree is
 * narrowed, so the URL prefix has to be stripped as well for the two to match.
 */
#include "base/http/static_files.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/http/client.h"
#include "base/http/router.h"

namespace base::http {
namespace {

TEST(HttpStaticFiles, ServesATreeAndItsSubTreesByPath) {
  auto tree = std::make_shared<FileTree>();
  tree->Add("web/assets/a.css", "body{}");
  tree->Add("web/assets/b c.js", "go()");
  tree->Add("web/index.html", "<p>");
  tree->Add("other.txt", "x");
  // A directory that no path lies under gives null, not an empty tree.
  EXPECT_EQ(tree->Sub("nothing"), nullptr);
  std::shared_ptr<const FileTree> web = tree->Sub("web");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->Paths(),
            (std::vector<std::string>{"assets/a.css", "assets/b c.js", "index.html"}));

  Router router;
  // "/web/assets/a.css" reaches the file handler as "/assets/a.css", which matches the narrowed
  // tree's "assets/a.css".
  router.Handle("/web/", StripPrefix("/web", ServeFiles(web)));
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  struct Case {
    std::string method, target;
    int status;
    std::string type, body;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/web/assets/a.css", 200, "text/css; charset=utf-8", "body{}"},
           {"GET", "/web/assets/b%20c.js", 200, "text/javascript; charset=utf-8", "go()"},
           {"HEAD", "/web/index.html", 200, "text/html; charset=utf-8", ""},
           {"GET", "/web/assets/", 404, "", ""},
           {"GET", "/web/assets/../index.html", 404, "", ""},
           {"GET", "/web/other.txt", 404, "", ""},
           {"POST", "/web/index.html", 405, "", ""},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response reply = MUST(client.Do(Background(), c.method, server.Url() + c.target));
    EXPECT_EQ(reply.status, c.status);
    // Error replies are checked by status alone; their empty type and body columns are not
    // expectations.
    if (c.status == 200) {
      EXPECT_EQ(reply.headers.Value("Content-Type"), c.type);
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

}  // namespace
}  // namespace base::http
