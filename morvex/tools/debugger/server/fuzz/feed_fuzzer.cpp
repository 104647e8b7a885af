// Random bytes into one connection of a telemetry server on 127.0.0.1. The
// first byte chooses what comes before the rest: nothing, or a good schema
// call (the rest then follows a connection that has begun well). The
// connection is then closed, and the server must end it: no crash, no
// hang, one DisconnectEvent per connection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/tools/debugger/server/server.h"

namespace {

using namespace std::chrono_literals;
namespace server = morvex::tools::debugger::server;

// Longer than a server may take to end a closed connection.
constexpr auto kSettle = 20s;

class DisconnectCounter : public morvex::machine::TracerNoOp {
 public:
  DisconnectCounter() { id = "fuzz-counter"; }
  void TransitionEnd(const std::shared_ptr<morvex::machine::Transition>& tx) override {
    if (!tx->is_accepted.load() || !tx->mutation) return;
    for (const std::string& state : tx->CalledStates()) {
      if (state == "DisconnectEvent") count.fetch_add(1);
    }
  }
  std::atomic<uint64_t> count{0};
};

struct Served {
  std::shared_ptr<morvex::machine::Machine> owner;
  std::shared_ptr<DisconnectCounter> counter = std::make_shared<DisconnectCounter>();
  std::shared_ptr<server::Server> srv;

  Served() {
    morvex::machine::Schema schema = server::ServerSchema();
    schema["Exception"] = morvex::machine::State{.multi = true};
    schema["Start"] = morvex::machine::State{};
    morvex::machine::S names;
    for (const auto& [name, state] : schema) names.push_back(name);
    owner =
        MUST(morvex::machine::Machine::NewCommon(base::Background(), "fuzz-owner", schema, names));
    MUST(owner->BindTracer(counter));
    owner->Add1("Start");
    srv = MUST(server::Server::New(owner, "127.0.0.1:0", nullptr));
    srv->Serve();
  }
};

std::string Prelude(uint8_t mode) {
  base::ObjEncoder encoder;
  std::string bytes;
  if (mode >= 1) {
    MUST(encoder.Encode(base::RpcHeader{.seq = 1, .method = "RPCServer.DbgMsgSchema"}, bytes));
    MUST(encoder.Encode(morvex::telemetry::dbg::DbgMsgStruct{.ID = "fuzz", .StatesIndex = {"A"}},
                        bytes));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Served* served = new Served();  // lives for the whole run
  if (size == 0) return 0;
  uint64_t before = served->counter->count.load();
  std::string bytes = Prelude(data[0] % 2);
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<base::Conn> conn =
      MUST(base::DialTcp(base::Background(), served->srv->Addr(), 5s));
  (void)conn->SetWriteDeadline(std::chrono::steady_clock::now() + 5s);
  (void)conn->Write(bytes);
  (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + 20ms);
  char buffer[4096];
  while (true) {
    base::Result<size_t> got = conn->Read(buffer, sizeof buffer);
    if (!got.ok() || *got == 0) break;
  }
  conn.reset();
  auto deadline = std::chrono::steady_clock::now() + kSettle;
  while (served->counter->count.load() == before) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "a connection outlived its peer\n");
      std::abort();
    }
    std::this_thread::sleep_for(100us);
  }
  return 0;
}
