/*
 * Exercises the message types without a server: percent coding in both directions, the split of a
 * request target into path and query, and header lookup, which the WebSocket upgrade check builds
 * on.
 */
#include "base/http/message.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace base::http {
namespace {

TEST(HttpMessage, PercentDecodeTakesEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string in;
    bool plus_is_space;
    std::string want;  // "!" for an error
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a%20b", false, "a b"},
           {"a+b", false, "a+b"},
           {"a+b", true, "a b"},
           {"%2F%2f", false, "//"},
           {"%", false, "!"},
           {"%4", false, "!"},
           {"%zz", false, "!"},
           {"", false, ""},
       }) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = PercentDecode(c.in, c.plus_is_space);
    if (c.want == "!") {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), ErrMalformedEscape));
    } else {
      EXPECT_EQ(MUST(std::move(got)), c.want);
    }
  }
  // A space becomes %20 rather than a plus, and the two UTF-8 bytes of ü are escaped one by one.
  EXPECT_EQ(PercentEncode("a b/ü~"), "a%20b%2F%C3%BC~");
  // The percent sign must itself be escaped, or the trailing %y would be read back as a broken
  // escape.
  EXPECT_EQ(MUST(PercentDecode(PercentEncode("x?&=%y"))), "x?&=%y");
}

// RawPath and RawQuery keep the escapes, while Query decodes. A repeated name gives its first
// value, a name without a value gives an empty string, and a broken escape gives nullopt, just
// like a missing name.
TEST(HttpMessage, RequestSplitsTargetAndQuery) {
  Request request;
  request.target = "/p%20q/r?a=1&b=x+y&a=2&bad=%zz&flag";
  EXPECT_EQ(request.RawPath(), "/p%20q/r");
  EXPECT_EQ(request.RawQuery(), "a=1&b=x+y&a=2&bad=%zz&flag");
  EXPECT_EQ(request.Query("a"), "1");
  EXPECT_EQ(request.Query("b"), "x y");
  EXPECT_EQ(request.Query("flag"), "");
  EXPECT_EQ(request.Query("bad"), std::nullopt);
  EXPECT_EQ(request.Query("none"), std::nullopt);
}

TEST(HttpMessage, HeadersIgnoreCaseAndKeepRepeats) {
  Headers headers;
  headers.Add("Set-Cookie", "a=1");
  headers.Add("set-cookie", "b=2");
  headers.Set("Content-Type", "text/plain");
  headers.Set("content-type", "application/json");
  EXPECT_EQ(headers.Values("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(headers.Value("Content-Type"), "application/json");
  // Two cookies from Add and one content type, because the second Set replaced the first despite
  // its different case.
  EXPECT_EQ(headers.Size(), 3u);
  headers.Remove("Set-Cookie");
  EXPECT_FALSE(headers.Has("set-cookie"));

  Request upgrade;
  // Connection is a comma-separated list, so the upgrade token has to be found among others.
  upgrade.headers.Set("Connection", "keep-alive, Upgrade");
  upgrade.headers.Set("Upgrade", "WebSocket");
  EXPECT_TRUE(upgrade.IsWebSocketUpgrade());
  upgrade.headers.Set("Connection", "keep-alive");
  EXPECT_FALSE(upgrade.IsWebSocketUpgrade());
}

}  // namespace
}  // namespace base::http
