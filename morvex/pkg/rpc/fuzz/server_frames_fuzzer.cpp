// Random frames against a served machine: each input is one connection to
// an mRPC mux on 127.0.0.1. Its first byte chooses what comes before the
// rest: nothing (the rest is the connection's first message), a good
// "Hello", or a good "Hello" and "Handshake" (the rest are later messages
// of a connection whose handshake is done). The connection is then closed,
// and the mux must let its server go: no crash, no hang, no server left,
// and no server object still alive, so the work the connection started
// (handlers, disposal) is over before the next input and the leak check.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/pkg/rpc/protocol.h"
#include "morvex/pkg/rpc/states/states.h"

namespace {

using namespace std::chrono_literals;
using morvex::machine::S;

// Longer than a server may take to go once its connection closed.
constexpr auto kSettle = 20s;

struct Served {
  std::shared_ptr<morvex::machine::Machine> source;
  std::shared_ptr<morvex::rpc::Mux> mux;
  std::mutex mu;
  std::vector<std::weak_ptr<morvex::rpc::Server>> made;  // guarded by mu; this input's servers

  // Whether every server made for this input has been destroyed.
  bool AllGone() {
    std::lock_guard lock(mu);
    std::erase_if(made, [](const auto& weak) { return weak.expired(); });
    return made.empty();
  }

  Served() {
    morvex::machine::Schema schema{{"Exception", morvex::machine::State{.multi = true}},
                                   {"Foo", morvex::machine::State{}},
                                   {"Bar", morvex::machine::State{.require = S{"Foo"}}}};
    source = MUST(morvex::machine::Machine::NewCommon(base::Background(), "fuzz-source", schema,
                                                      S{"Exception", "Foo", "Bar"}));
    morvex::rpc::MuxOpts opts;
    opts.new_server_fn = [this](morvex::rpc::Mux& mux, const std::string& number,
                                std::unique_ptr<base::Conn>&) {
      base::Result<std::shared_ptr<morvex::rpc::Server>> server = mux.NewDefaultServer(number);
      if (server.ok()) {
        std::lock_guard lock(mu);
        made.push_back(*server);
      }
      return server;
    };
    mux = MUST(morvex::rpc::Mux::New(base::Background(), "127.0.0.1:0", "fuzz", source, &opts));
    mux->Start(nullptr);
    if (!mux->mach->When1(morvex::rpc::states::MuxStates.Ready).WaitFor(kSettle)) std::abort();
  }
};

std::string Prelude(uint8_t mode) {
  base::ObjEncoder encoder;
  std::string bytes;
  if (mode >= 1) {
    MUST(encoder.Encode(base::RpcHeader{.seq = 1, .method = "Hello"}, bytes));
    MUST(encoder.Encode(morvex::rpc::MsgCliHello{.Id = "fuzz", .SyncSchema = true}, bytes));
  }
  if (mode >= 2) {
    MUST(encoder.Encode(base::RpcHeader{.seq = 2, .method = "Handshake"}, bytes));
    MUST(encoder.Encode(morvex::rpc::MsgEmpty{}, bytes));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Served* served = new Served();  // lives for the whole run
  if (size == 0) return 0;
  std::string bytes = Prelude(data[0] % 3);
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<base::Conn> conn =
      MUST(base::DialTcp(base::Background(), served->mux->Addr(), 5s));
  (void)conn->SetWriteDeadline(std::chrono::steady_clock::now() + 5s);
  (void)conn->Write(bytes);
  // Read what comes back until the server ends the connection or has had a
  // moment to answer: answers must not crash it either.
  (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + 20ms);
  char buffer[4096];
  while (true) {
    base::Result<size_t> got = conn->Read(buffer, sizeof buffer);
    if (!got.ok() || *got == 0) break;
  }
  conn.reset();
  auto deadline = std::chrono::steady_clock::now() + kSettle;
  while (served->mux->ServerCount() > 0 || !served->AllGone()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "a server outlived its connection\n");
      std::abort();
    }
    std::this_thread::sleep_for(100us);
  }
  return 0;
}
