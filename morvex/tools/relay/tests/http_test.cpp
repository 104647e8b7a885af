#include <gtest/gtest.h>

#include <thread>

#include "base/http/client.h"
#include "base/rpc/conn.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"
#include "morvex/tools/relay/tests/relay_fixture.h"

namespace morvex::tools::relay {
namespace http_test {

using namespace std::chrono_literals;

TEST(RelayHttp, KeysGuardTunnelRoutesOnly) {
  auto relay = WebRelay("127.0.0.1:0", {"k1"});
  ASSERT_TRUE(WaitUntil([&] { return relay->Mach->Is1("HttpReady") && relay->HttpPort() != 0; }));
  EXPECT_EQ(relay->Mach->Id(), "relay-web");
  std::string base_url = "http://127.0.0.1:" + std::to_string(relay->HttpPort());
  base::http::Client client;
  struct Case {
    std::string name, path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  const std::string unauthorized = R"({"error":"Unauthorized"})";
  for (const Case& c : std::vector<Case>{
           {"no key", "/dial/x/127.0.0.1:22", {}, 401, unauthorized},
           // Past the check, a plain GET is no WebSocket upgrade.
           {"header key", "/dial/x/127.0.0.1:22", {{"X-API-Key", "k1"}}, 426, ""},
           {"subprotocol key",
            "/listen/repl-a/127.0.0.1:1",
            {{"Sec-WebSocket-Protocol", "X-API-Key, k1"}},
            426,
            ""},
           {"lone marker", "/dial/x", {{"Sec-WebSocket-Protocol", "x-api-key"}}, 401, unauthorized},
           {"wrong key", "/dial/x", {{"X-API-Key", "k2"}}, 401, unauthorized},
           {"creator route", "/page", {}, 200, "creator page"},
           {"foreign host", "/page", {{"Host", "evil.example"}}, 403, ""},
       }) {
    SCOPED_TRACE(c.name);
    base::http::Headers headers;
    for (const auto& [key, value] : c.headers) headers.Set(key, value);
    base::Result<base::http::Response> response =
        client.Do(base::Background(), "GET", base_url + c.path, headers);
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(response->body, c.body);
    }
    if (c.status == 401) {
      EXPECT_EQ(response->body.size(), 24u);
      EXPECT_EQ(response->headers.Get("Content-Type").value_or(""), "application/json");
    }
  }
  DisposeAndWait(*relay);
}

TEST(RelayHttp, NoKeysNoCheck) {
  auto relay = WebRelay("127.0.0.1:0");
  ASSERT_TRUE(WaitUntil([&] { return relay->Mach->Is1("HttpReady") && relay->HttpPort() != 0; }));
  base::http::Client client;
  auto response =
      client.Get(base::Background(),
                 "http://127.0.0.1:" + std::to_string(relay->HttpPort()) + "/dial/x/127.0.0.1:22");
  ASSERT_TRUE(response.ok());
  EXPECT_NE(response->status, 401);  // past the check
  DisposeAndWait(*relay);
}

TEST(RelayHttp, TakenPortMakesHttpReadyComeAndGo) {
  auto taken = MUST(base::ListenTcp("127.0.0.1:0"));
  auto relay = WebRelay(taken->Addr());
  ASSERT_TRUE(
      WaitUntil([&] { return relay->Mach->Is1("Exception") && !relay->Mach->Is1("HttpReady"); }));
  EXPECT_FALSE(relay->Mach->Is1("HttpStarting"));
  DisposeAndWait(*relay);
}

}  // namespace http_test
}  // namespace morvex::tools::relay
