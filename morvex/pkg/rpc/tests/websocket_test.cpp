#include "morvex/pkg/rpc/websocket.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/http/message.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/task/task.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {
namespace websocket_test {

using machine::S;
using namespace std::chrono_literals;
constexpr auto kWait = 20s;

base::http::Request WithHeaders(std::vector<std::pair<std::string, std::string>> headers) {
  base::http::Request request;
  request.headers.Set("Host", "127.0.0.1:9000");
  for (const auto& [name, value] : headers) request.headers.Set(name, value);
  return request;
}

TEST(RpcWebSocket, OriginsMatchByHostName) {
  struct Case {
    std::vector<std::string> allowed;
    const char* origin;  // nullptr: no Origin header
    bool want;
  };
  std::vector<Case> cases = {
      {{"10.0.1.*"}, "http://10.0.1.7:3000", true},
      {{"10.0.1.*"}, "http://10.0.2.7", false},
      {{"10.0.1.*"}, "http://10.0.1.7.evil.com", true},  // "*" spans dots, not slashes
      {{"http://example.com:8080"}, "http://example.com:9090", true},
      {{"example.com"}, "http://sub.example.com", false},
      {{" example.com "}, "https://example.com", true},
      {{"example.com"}, nullptr, false},
      {{"example.com"}, "not a url", false},
      {{}, nullptr, true},                  // no list: no Origin passes
      {{}, "http://127.0.0.1:5000", true},  // and loopback
      {{}, "https://evil.example", false},  // but nothing foreign
      {{"", "  "}, "https://evil.example", false},
      {{"", "  "}, "http://127.0.0.1:5000", false},  // blank entries name nothing
      {{" "}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin ? c.origin : "<none>");
    base::http::Request request = c.origin ? WithHeaders({{"Origin", c.origin}}) : WithHeaders({});
    EXPECT_EQ(WebSocketOriginAllowed(request, c.allowed), c.want);
  }
}

TEST(RpcWebSocket, KeysComeFromTheHeaderOrTheSubprotocols) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> keys;
    bool want;
  };
  std::vector<Case> cases = {
      {{}, {}, true},
      {{{"Sec-WebSocket-Protocol", "X-API-Key, secret"}}, {"secret"}, true},
      {{{"Sec-WebSocket-Protocol", "x-api-key,  secret "}}, {"other", "secret"}, true},
      {{{"Sec-WebSocket-Protocol", "X-API-Key, wrong"}}, {"secret"}, false},
      {{{"Sec-WebSocket-Protocol", "X-API-Key"}}, {"secret"}, false},
      {{{"X-API-Key", "secret"}}, {"secret"}, true},
      {{{"X-API-Key", "secre"}}, {"secret"}, false},
      {{}, {"secret"}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WebSocketKeyAllowed(WithHeaders(cases[i].headers), cases[i].keys), cases[i].want);
  }
  EXPECT_EQ(kUnauthorizedBody.size(), 25u);
  EXPECT_EQ(kForbiddenOriginBody.size(), 29u);
}

struct WsPair {
  std::shared_ptr<machine::Machine> source;
  std::shared_ptr<Server> server;
  ~WsPair() {
    if (server) server->Stop(nullptr, true);
  }
};

void StartWsServer(WsPair& pair, std::vector<std::string> origins) {
  machine::Schema schema{{"Exception", machine::State{.multi = true}}, {"Foo", machine::State{}}};
  pair.source = MUST(
      machine::Machine::NewCommon(base::Background(), "ws-source", schema, S{"Exception", "Foo"}));
  ServerOpts opts;
  opts.websocket = true;
  opts.allowed_ws_origins = std::move(origins);
  opts.allowed_ws_pub_keys = {"secret"};
  pair.server = MUST(Server::New(base::Background(), "127.0.0.1:0", "ws", pair.source, &opts));
  pair.server->Start(nullptr);
}

TEST(RpcWebSocket, ClientServesAReplicaOverWebSocket) {
  WsPair pair;
  // The client sends no Origin, which an empty origin list admits.
  StartWsServer(pair, {});
  ClientOpts opts;
  opts.websocket = "/rpc";
  opts.websocket_pub_key = "secret";
  auto client = MUST(Client::New(base::Background(), pair.server->Addr(), "ws", nullptr, &opts));
  client->Start(nullptr);
  ASSERT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait))
      << client->mach->StringAll();
  EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  EXPECT_TRUE(client->NetMach()->Is1("Foo"));
  EXPECT_TRUE(pair.source->Is1("Foo"));
  client->Stop(nullptr, nullptr, true);
}

// What the script printed, errors included.
std::string RunPython(const std::string& script) {
  return base::RunProgram({"/usr/bin/python3", "-c", script},
                          {.stderr_to = base::StderrTo::kStdout})
      .out;
}

TEST(RpcWebSocket, PythonPeerSeesRefusalsAndCompletesHello) {
  if (RunPython("import websockets, msgpack\nprint('ok')\n") != "ok\n") {
    GTEST_SKIP() << "python3-websockets or python3-msgpack missing";
  }
  WsPair pair;
  StartWsServer(pair, {"allowed.example"});
  std::string host = pair.server->Addr();
  std::string output = RunPython(R"(
import asyncio, http.client, msgpack, websockets
HOST = ')" + host + R"('

def refused(headers):
    conn = http.client.HTTPConnection(HOST, timeout=10)
    base = {'Upgrade': 'websocket', 'Connection': 'Upgrade', 'Sec-WebSocket-Version': '13',
            'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ=='}
    base.update(headers)
    conn.request('GET', '/rpc', headers=base)
    resp = conn.getresponse()
    body = resp.read()
    return resp.status, len(body), resp.getheader('Content-Type')

print(refused({'Origin': 'http://allowed.example', 'Sec-WebSocket-Protocol': 'X-API-Key, wrong'}))
print(refused({'Origin': 'http://foreign.example', 'Sec-WebSocket-Protocol': 'X-API-Key, secret'}))

async def hello():
    async with websockets.connect('ws://' + HOST + '/rpc', origin='http://allowed.example',
                                  subprotocols=['X-API-Key', 'secret']) as ws:
        items = [
            [0, 1, 'rpc.Header', ['Seq', 'uint', 'Method', 'string', 'Error', 'string']],
            [1, {0: 1, 1: 1, 2: 'Hello'}],
            [0, 2, 'rpc.MsgCliHello', ['Id', 'string', 'SyncSchema', 'bool']],
            [1, {0: 2, 1: 'py-client', 2: True}],
        ]
        await ws.send(b''.join(msgpack.packb(i, use_bin_type=True) for i in items))
        unpacker = msgpack.Unpacker(raw=False, strict_map_key=False)
        types, values = {}, []
        while len(values) < 2:
            unpacker.feed(await ws.recv())
            for item in unpacker:
                if item[0] == 0:
                    types[item[1]] = (item[2], item[3][0::2])
                else:
                    name, fields = types[item[1][0]]
                    values.append((name, {fields[k - 1]: v for k, v in item[1].items() if k != 0}))
        header, body = values
        serialized = body[1]['Serialized']
        sname, sfields = types[serialized[0]]
        named = {sfields[k - 1]: v for k, v in serialized.items() if k != 0}
        print(header[1].get('Seq'), header[1].get('Error', ''), named['ID'], named['StateNames'])

asyncio.run(hello())
)");
  EXPECT_EQ(output,
            "(401, 25, 'application/json')\n"
            "(403, 29, 'application/json')\n"
            "1  ws-source ['Exception', 'Foo']\n");
}

// A relay: the server dials in on "/tunnel", a client on "/client", and the
// relay copies messages between the two.
struct Relay {
  std::mutex mu;
  std::shared_ptr<base::http::WebSocket> tunnel;  // guarded by mu
  base::Signal tunnel_in;
  std::optional<base::http::Server> http;

  void Start() {
    http = MUST(base::http::Server::Start(
        [this](base::http::Request& request, base::http::Responder responder) {
          auto socket = responder.AcceptWebSocket();
          if (!socket.ok()) return;
          auto shared = std::make_shared<base::http::WebSocket>(std::move(*socket));
          if (request.target == "/tunnel") {
            std::lock_guard lock(mu);
            tunnel = shared;
            tunnel_in.Close();
            return;
          }
          tunnel_in.Wait();
          std::shared_ptr<base::http::WebSocket> other;
          {
            std::lock_guard lock(mu);
            other = tunnel;
          }
          auto pipe = [](std::shared_ptr<base::http::WebSocket> from,
                         std::shared_ptr<base::http::WebSocket> to) {
            while (true) {
              auto message = from->Read(base::Background());
              if (!message.ok() || !to->Write(base::Background(), *message).ok()) break;
            }
            from->Abort();
            to->Abort();
          };
          base::Go("relay-back", [pipe, other, shared] { pipe(other, shared); });
          pipe(shared, other);
        }));
  }
};

TEST(RpcWebSocket, ServerDialsOutThroughAReverseTunnel) {
  Relay relay;
  relay.Start();
  machine::Schema schema{{"Exception", machine::State{.multi = true}}, {"Foo", machine::State{}}};
  auto source = MUST(machine::Machine::NewCommon(base::Background(), "tunnel-source", schema,
                                                 S{"Exception", "Foo"}));
  ServerOpts opts;
  opts.websocket_tunnel = "/tunnel";
  auto server = MUST(Server::New(base::Background(), relay.http->Address(), "tun", source, &opts));
  server->ws_tun_conn_retry_delay = 10ms;
  EXPECT_TRUE(server->mach->Is1(states::ServerStates.WebSocketTunnel));
  server->Start(nullptr);
  ASSERT_TRUE(relay.tunnel_in.WaitFor(kWait));
  ClientOpts client_opts;
  client_opts.websocket = "/client";
  auto client =
      MUST(Client::New(base::Background(), relay.http->Address(), "tc", nullptr, &client_opts));
  client->Start(nullptr);
  ASSERT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait))
      << client->mach->StringAll();
  EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  EXPECT_TRUE(source->Is1("Foo"));
  client->Stop(nullptr, nullptr, true);
  server->Stop(nullptr, true);
  relay.http->Close();
}

TEST(RpcWebSocket, ConstructionNeedsAnAddress) {
  machine::Schema schema{{"Exception", machine::State{.multi = true}}};
  auto source = MUST(machine::Machine::NewCommon(base::Background(), "s", schema, S{"Exception"}));
  ServerOpts opts;
  opts.websocket = true;
  opts.websocket_tunnel = "/t";
  EXPECT_EQ(Server::New(base::Background(), "", "x", source, &opts).error().Message(),
            "addr required for WebSocketTunnel");
  opts.websocket_tunnel.clear();
  EXPECT_EQ(Server::New(base::Background(), "", "x", source, &opts).error().Message(),
            "addr required for WebSocket");
}

}  // namespace websocket_test
}  // namespace morvex::rpc
