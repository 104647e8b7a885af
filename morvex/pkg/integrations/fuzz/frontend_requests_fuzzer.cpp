// Random bodies and queries into the REST and MCP front-ends, served in
// this process on 127.0.0.1 and reached over one keep-alive client.
//
// Input: the first byte picks the route; for a listing the rest is the
// query (bytes that cannot stand in a request line are escaped), else the
// rest is the body. Each input gets a fresh REST server whose machines
// (but "m1") are disposed after it; the MCP server and its session live across inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/task/task.h"
#include "morvex/pkg/integrations/mcp/mcp.h"
#include "morvex/pkg/integrations/rest/rest.h"
#include "morvex/pkg/machine/machine.h"

namespace {

using morvex::machine::S;

struct AFuzzBase : morvex::machine::ArgsBase {
  std::string ArgsPrefix() const { return "fuzz"; }
};

struct AFuzzOpen : AFuzzBase {
  std::string ArgsState() const { return "Start"; }
  std::string url;
  LARIMO_RECORD(AFuzzOpen, "fuzz.AFuzzOpen", LARIMO_EMBED(AFuzzBase),
                LARIMO_FIELD(url, R"(json:"url")"))
};

std::shared_ptr<morvex::machine::Machine> FuzzMach(const std::string& id) {
  morvex::machine::Schema schema;
  schema["Start"] = {};
  schema["Ready"] = {.require = S{"Start"}};
  schema["Multi"] = {.multi = true};
  auto mach =
      morvex::machine::Machine::New(base::Background(), schema, morvex::machine::Opts{.id = id});
  (void)mach->VerifyStates(mach->StateNames());
  return mach;
}

struct FuzzWorld {
  std::mutex mu;
  std::shared_ptr<morvex::integrations::rest::Server> rest;  // guarded by mu
  std::shared_ptr<morvex::machine::Machine> mcp_mach;
  std::shared_ptr<morvex::integrations::mcp::Server> mcp;
  std::optional<base::http::Server> http;
  base::http::Client client;
  std::string base_url;
  std::string session;
  std::shared_ptr<morvex::machine::Machine> m1;

  FuzzWorld() {
    mcp_mach = FuzzMach("mcp1");
    morvex::machine::CallSignature open{.states = S{"Start"}, .needed = {"Start.url"}};
    mcp = *morvex::integrations::mcp::Server::New(
        mcp_mach,
        {.version = "1.0", .name = "fuzz", .args = {AFuzzOpen{}}, .call_signatures = {open}});
    base::http::Handler mcp_handler = mcp->Handler();
    base::http::Handler handler = [this, mcp_handler](base::http::Request& request,
                                                      base::http::Responder responder) {
      if (request.target.rfind("/mcp", 0) == 0) {
        mcp_handler(request, std::move(responder));
        return;
      }
      std::shared_ptr<morvex::integrations::rest::Server> current;
      {
        std::lock_guard lock(mu);
        current = rest;
      }
      current->Handler()(request, std::move(responder));
    };
    base::http::ServerOptions options;
    options.max_body_bytes = morvex::integrations::rest::kMaxBodyBytes;
    http.emplace(*base::http::Server::Start(handler, options));
    base_url = http->Url();
    base::http::Headers headers;
    headers.Set("Accept", "application/json, text/event-stream");
    headers.Set("Content-Type", "application/json");  // a POST must say it carries JSON
    auto init = client.Do(
        base::Background(), "POST", base_url + "/mcp", headers,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"f","version":"0"}}})");
    if (init.ok()) session = std::string(init->headers.Value("Mcp-Session-Id"));
  }
};

FuzzWorld& World() {
  static FuzzWorld* world = new FuzzWorld();  // lives until exit: threads use it
  return *world;
}

// Bytes that cannot stand in a request line are escaped; '%', '&' and '='
// pass, so the input shapes the query.
std::string FuzzQuery(const uint8_t* data, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c <= 0x20 || c >= 0x7f || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzWorld& w = World();
  // "m1" lives across inputs until one disposes it: disposing a machine
  // takes its engine a while.
  if (!w.m1 || w.m1->IsDisposed()) w.m1 = FuzzMach("m1");
  auto rest =
      morvex::integrations::rest::Server::New(std::nullopt, morvex::helpers::MachGroup{w.m1});
  {
    std::lock_guard lock(w.mu);
    w.rest = rest;
  }
  std::string rest_bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string method = "POST";
  std::string path;
  base::http::Headers headers;
  switch (data[0] % 9) {
    case 0:
      method = "GET";
      path = "/mach?" + FuzzQuery(data + 1, size - 1);
      rest_bytes.clear();
      break;
    case 1:
      path = "/mach";
      break;
    case 2:
      method = "GET";
      path = "/mach/m1";
      break;
    case 3:
      path = "/mach/m1";
      break;
    case 4:
      path = "/mach/m1/wait";
      break;
    case 5:
      path = "/dispose/" + FuzzQuery(data + 1, size - 1);
      rest_bytes.clear();
      break;
    case 6:
      path = "/mcp";
      headers.Set("Mcp-Session-Id", w.session);
      break;
    case 7:
      path = "/mcp";
      break;
    default:
      path = "/mcp";
      headers.Set("Mcp-Session-Id", "0123");
      break;
  }
  headers.Set("Accept", "application/json, text/event-stream");
  // POSTs must say they carry JSON; the top bit of the first byte sends some
  // without, for the refusal.
  if (method == "POST" && (data[0] & 0x80) == 0) headers.Set("Content-Type", "application/json");
  // A wait may never be satisfied: the client leaves after a while, which
  // the server must take as the end of the wait.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  (void)w.client.Do(ctx, method, w.base_url + path, headers, rest_bytes);
  cancel();
  // Machines the input created are disposed in the background.
  for (const auto& m : rest->Machines()) {
    if (m != w.m1) base::Go("fuzz-dispose", [m] { m->Dispose(); });
  }
  return 0;
}
