// The REST front-end's mutation round trip over one keep-alive connection,
// against Node's http server answering a fixed JSON body to the same client;
// the gRPC front-end's Mutate against an empty unary method on the same
// server and channel; the memory that one pending wait holds in the server.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "base/testing/loopback.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/integrations/grpc/grpc.h"
#include "morvex/pkg/integrations/requests.h"
#include "morvex/pkg/integrations/rest/rest.h"
#include "morvex/pkg/machine/machine.h"

namespace {

using morvex::integrations::rest::Server;

void BM_RestMutationRoundTrip(benchmark::State& state) {
  auto server = Server::New(std::nullopt, {});
  if (!server->Listen("127.0.0.1:0").ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  std::string base = "http://" + server->Addr();
  base::http::Client client;
  (void)client.Post(base::Background(), base + "/mach",
                    R"({"id":"b","schema":{"A":{"multi":true}}})");
  for (auto _ : state) {
    auto r = client.Post(base::Background(), base + "/mach/b", R"({"add":["A"]})");
    if (!r.ok() || r->status != 200) {
      state.SkipWithError("mutation failed");
      break;
    }
  }
  (void)server->Close();
  for (const auto& m : server->Machines()) m->Dispose();
}
BENCHMARK(BM_RestMutationRoundTrip)->UseRealTime();

// Node's http server as a child process; it ends when its stdin closes.
void BM_NodeHttpRoundTrip(benchmark::State& state) {
  base::ChildProgram node = base::ChildProgram::Start(
      {"/usr/bin/node", "-e",
       "const s=require('http').createServer((q,r)=>{q.resume();q.on('end',()=>{"
       "r.writeHead(200,{'Content-Type':'application/json'});"
       "r.end('{\"kind\":\"sm_resp_mutation\",\"result\":0}\\n')})});"
       "s.listen(0,'127.0.0.1',()=>console.log(s.address().port));"
       "process.stdin.on('end',()=>process.exit(0));process.stdin.resume();"},
      {.pipe_input = true, .pipe_output = true});
  std::string port = node.ReadLine();
  if (port.empty()) {
    state.SkipWithError("node did not start");
  } else {
    std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(port.c_str())) + "/mach/b";
    base::http::Client client;
    for (auto _ : state) {
      auto r = client.Post(base::Background(), url, R"({"add":["A"]})");
      if (!r.ok() || r->status != 200) {
        state.SkipWithError("request failed");
        break;
      }
    }
  }
  node.Wait();  // closing its input ends it
}
BENCHMARK(BM_NodeHttpRoundTrip)->UseRealTime();

// A method that answers an empty message at once, through the same raw
// callback path as the machine service's methods.
class EmptyService : public grpc::Service {
 public:
  EmptyService() {
    AddMethod(new grpc::internal::RpcServiceMethod(  // NOLINT: the service owns it
        "/smgrpc.Bench/Empty", grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    MarkMethodRawCallback(
        0,
        new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(  // NOLINT
            [](grpc::CallbackServerContext* call, const grpc::ByteBuffer*, grpc::ByteBuffer* out) {
              grpc::Slice nothing("");
              *out = grpc::ByteBuffer(&nothing, 1);
              grpc::ServerUnaryReactor* reactor = call->DefaultReactor();
              reactor->Finish(grpc::Status::OK);
              return reactor;
            }));
  }
};

// One machine "b" with a multi state "A", served with the empty method.
struct GrpcBenchServer {
  EmptyService empty;
  std::shared_ptr<morvex::integrations::grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;

  GrpcBenchServer() {
    morvex::machine::Schema schema;
    schema["A"] = {.multi = true};
    auto mach =
        morvex::machine::Machine::New(base::Background(), schema, morvex::machine::Opts{.id = "b"});
    (void)mach->VerifyStates(mach->StateNames());
    server = morvex::integrations::grpc::Server::New(
        std::nullopt, morvex::helpers::MachGroup{mach},
        {.configure = [this](grpc::ServerBuilder& builder) { builder.RegisterService(&empty); }});
    if (server->Listen("127.0.0.1:0").ok()) {
      channel = grpc::CreateChannel(server->Addr(), grpc::InsecureChannelCredentials());
    }
  }
  ~GrpcBenchServer() {
    (void)server->Close();
    for (const auto& m : server->Machines()) m->Dispose();
  }
};

// A blocking unary call with bytes in and out, as generated stubs make it.
grpc::Status GrpcBenchCall(grpc::Channel* channel, const char* method, const std::string& bytes) {
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  grpc::ClientContext ctx;
  return grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
      channel, grpc::internal::RpcMethod(method, grpc::internal::RpcMethod::NORMAL_RPC), &ctx,
      request, &response);
}

void GrpcBenchLoop(benchmark::State& state, const char* method, const std::string& bytes) {
  GrpcBenchServer bench;
  if (!bench.channel || !GrpcBenchCall(bench.channel.get(), method, bytes).ok()) {
    state.SkipWithError("server or first call failed");
    return;
  }
  for (auto _ : state) {
    if (!GrpcBenchCall(bench.channel.get(), method, bytes).ok()) {
      state.SkipWithError("call failed");
      break;
    }
  }
}

// MutateReq{id: "b", add: ["A"]} in the wire format.
const std::string kGrpcMutateBytes(
    "\x0a\x01"
    "b"
    "\x12\x01"
    "A",
    6);

void BM_GrpcMutate(benchmark::State& state) {
  GrpcBenchLoop(state, "/smgrpc.MorvexService/Mutate", kGrpcMutateBytes);
}
BENCHMARK(BM_GrpcMutate)->UseRealTime();

void BM_GrpcEmptyUnary(benchmark::State& state) { GrpcBenchLoop(state, "/smgrpc.Bench/Empty", ""); }
BENCHMARK(BM_GrpcEmptyUnary)->UseRealTime();

// Memory of pending waits: the growth of this process's heap (all malloc
// arenas, in use) while the server holds kPendingWaits waits, opened by
// clients whose own memory lies elsewhere (a Python child for gRPC, bare
// sockets for REST). Socket buffers in the kernel are not counted.
constexpr int kPendingWaits = 2000;

size_t HeapBytes() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The heap once it has stopped shrinking: calls that ended are freed by
// gRPC's and the HTTP server's threads a little after their answers.
size_t SettledHeapBytes() {
  constexpr int kCalmSamples = 5;          // in a row, 10 ms apart
  constexpr size_t kCalmBytes = 16 << 10;  // change that counts as calm
  constexpr int kMaxSamples = 300;
  size_t last = HeapBytes();
  int calm = 0;
  for (int i = 0; i < kMaxSamples && calm < kCalmSamples; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t now = HeapBytes();
    calm = (now > last ? now - last : last - now) < kCalmBytes ? calm + 1 : 0;
    last = now;
  }
  return last;
}

// The heap's growth over `waits` waits, per wait.
double BytesPerWait(size_t before, size_t after, size_t waits) {
  return static_cast<double>(after > before ? after - before : 0) / static_cast<double>(waits);
}

// Machine "w" with the one state "A", which every wait here waits for.
std::shared_ptr<morvex::machine::Machine> WaitMachine() {
  morvex::machine::Schema schema;
  schema["A"] = {};
  auto mach =
      morvex::machine::Machine::New(base::Background(), schema, morvex::machine::Opts{.id = "w"});
  (void)mach->VerifyStates(mach->StateNames());
  return mach;
}

// The share of the request model: a wait on a machine with its own
// cancellable context, as both front-ends make one, without any transport.
void BM_AwaitedWaitMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<morvex::machine::Machine> mach = WaitMachine();
    std::vector<base::CancelFunc> cancels;
    cancels.reserve(kPendingWaits);
    size_t before = HeapBytes();
    for (int i = 0; i < kPendingWaits; ++i) {
      auto [ctx, cancel] = base::WithCancel(base::Background());
      cancels.push_back(cancel);
      (void)morvex::integrations::AwaitWaiting(ctx, mach, {.states = {"A"}}, [](auto) {});
    }
    size_t after = HeapBytes();
    state.counters["bytes_per_wait"] = BytesPerWait(before, after, kPendingWaits);
    mach->Add1("A");
    mach->Dispose();
  }
}
BENCHMARK(BM_AwaitedWaitMemory)->Iterations(1)->UseRealTime();

// The share of the shared waits, without any transport: each waiter is a
// bare Waiter (its own bytes are counted too). All wait for "A", or each for
// its own tick of "A".
struct BenchWaiter : morvex::integrations::Waiter {
  void WaitEnded(const base::Result<morvex::integrations::WaitingResp>&) override {}
};

void SharedWaitMemory(benchmark::State& state, bool distinct) {
  for (auto _ : state) {
    std::shared_ptr<morvex::machine::Machine> mach = WaitMachine();
    std::optional<morvex::integrations::SharedWaits> waits(std::in_place, base::Background());
    size_t before = HeapBytes();
    std::vector<std::unique_ptr<BenchWaiter>> waiters;
    waiters.reserve(kPendingWaits);
    for (int i = 0; i < kPendingWaits; ++i) {
      waiters.push_back(std::make_unique<BenchWaiter>());
      morvex::integrations::WaitingReq req{.states = {"A"}};
      if (distinct) req.time = {static_cast<uint64_t>(i) + 2};
      (void)waits->Await(mach, req, waiters.back().get());
    }
    size_t after = HeapBytes();
    state.counters["bytes_per_wait"] = BytesPerWait(before, after, kPendingWaits);
    waits.reset();  // ends the waits
    mach->Dispose();
  }
}

void BM_SharedWaitMemory(benchmark::State& state) { SharedWaitMemory(state, false); }
BENCHMARK(BM_SharedWaitMemory)->Iterations(1)->UseRealTime();

void BM_SharedWaitMemoryDistinct(benchmark::State& state) { SharedWaitMemory(state, true); }
BENCHMARK(BM_SharedWaitMemoryDistinct)->Iterations(1)->UseRealTime();

// A Python gRPC client holding `count` waits on machine "w" until its stdin
// closes; it prints one line once every call is sent. All wait for "A", or
// (`distinct`) each for its own tick of "A", which no waiter shares.
struct PythonWaiters {
  base::ChildProgram child;  // ends when its input closes, as the object goes

  bool Start(const std::string& addr, int count, bool distinct,
             const std::string& method = "/smgrpc.MorvexService/Wait") {
    std::string script =
        "import sys, grpc\n"
        "ch = grpc.insecure_channel('" +
        addr +
        "')\n"
        "wait = ch.unary_unary('" +
        method +
        "')\n"
        "def varint(n):\n"
        "    out = b''\n"
        "    while n >= 0x80:\n"
        "        out += bytes([n & 0x7f | 0x80]); n >>= 7\n"
        "    return out + bytes([n])\n"
        "def req(i):\n"
        "    if not " +
        std::string(distinct ? "True" : "False") +
        ": return b'\\x0a\\x01w\\x12\\x01A'\n"
        "    t = varint(i + 2)\n"
        "    return b'\\x0a\\x01w\\x12\\x01A\\x22' + bytes([len(t)]) + t\n"
        "fs = [wait.future(req(i)) for i in range(" +
        std::to_string(count) +
        ")]\n"
        "print('opened', flush=True)\n"
        "sys.stdin.read()\n";
    child = base::ChildProgram::Start({"/usr/bin/python3", "-c", script},
                                      {.pipe_input = true, .pipe_output = true});
    return child.ok() && child.ReadLine() == "opened";
  }
  ~PythonWaiters() { child.Wait(); }
};

// False when the waits do not all arrive (a refused request never counts).
template <typename ServerT>
bool AwaitPending(const ServerT& server, size_t count) {
  constexpr auto kArrivalTimeout = std::chrono::seconds(60);
  auto give_up = std::chrono::steady_clock::now() + kArrivalTimeout;
  while (server.PendingWaits() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// Waits that all wait for one state share the machine's subscription;
// waits on distinct conditions each hold their own.
void GrpcPendingWaitMemory(benchmark::State& state, bool distinct) {
  for (auto _ : state) {
    std::shared_ptr<morvex::machine::Machine> mach = WaitMachine();
    auto server =
        morvex::integrations::grpc::Server::New(std::nullopt, morvex::helpers::MachGroup{mach});
    if (!server->Listen("127.0.0.1:0").ok()) {
      state.SkipWithError("listen failed");
      return;
    }
    {
      // A first round warms the allocator and the connection up.
      PythonWaiters warm;
      if (!warm.Start(server->Addr(), kPendingWaits, distinct)) {
        state.SkipWithError("python3-grpcio client did not start");
        return;
      }
      if (!AwaitPending(*server, kPendingWaits)) {
        state.SkipWithError("the waits did not arrive");
        return;
      }
    }
    while (server->PendingWaits() > 0) std::this_thread::yield();
    size_t before = SettledHeapBytes();
    PythonWaiters waiters;
    if (!waiters.Start(server->Addr(), kPendingWaits, distinct) ||
        !AwaitPending(*server, kPendingWaits)) {
      state.SkipWithError("the waits did not arrive");
      return;
    }
    size_t after = SettledHeapBytes();
    state.counters["bytes_per_wait"] = BytesPerWait(before, after, kPendingWaits);
    mach->Add1("A");
    (void)server->Close();
    mach->Dispose();
  }
}

void BM_GrpcPendingWaitMemory(benchmark::State& state) { GrpcPendingWaitMemory(state, false); }
BENCHMARK(BM_GrpcPendingWaitMemory)->Iterations(1)->UseRealTime();

void BM_GrpcPendingWaitMemoryDistinct(benchmark::State& state) {
  GrpcPendingWaitMemory(state, true);
}
BENCHMARK(BM_GrpcPendingWaitMemoryDistinct)->Iterations(1)->UseRealTime();

// gRPC's own share: calls held by a reactor that keeps nothing and ends only
// when the call is cancelled, on the same server and the same client.
class HoldService : public grpc::Service {
 public:
  class Reactor : public grpc::ServerUnaryReactor {
   public:
    explicit Reactor(std::atomic<size_t>* held) : held_(held) { held_->fetch_add(1); }
    void OnCancel() override {
      held_->fetch_sub(1);
      Finish(grpc::Status::CANCELLED);
    }
    void OnDone() override { delete this; }  // NOLINT: the callback API's ownership rule

   private:
    std::atomic<size_t>* held_;
  };

  HoldService() {
    AddMethod(new grpc::internal::RpcServiceMethod(  // NOLINT: the service owns it
        "/smgrpc.Bench/Hold", grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    MarkMethodRawCallback(
        0, new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(  // NOLINT
               [this](grpc::CallbackServerContext*, const grpc::ByteBuffer*, grpc::ByteBuffer*) {
                 return new Reactor(&held);  // NOLINT: deleted in OnDone
               }));
  }
  size_t PendingWaits() const { return held.load(); }

  std::atomic<size_t> held{0};
};

void BM_GrpcHeldCallMemory(benchmark::State& state) {
  for (auto _ : state) {
    HoldService hold;
    auto server = morvex::integrations::grpc::Server::New(
        std::nullopt, {},
        {.configure = [&hold](grpc::ServerBuilder& builder) { builder.RegisterService(&hold); }});
    if (!server->Listen("127.0.0.1:0").ok()) {
      state.SkipWithError("listen failed");
      return;
    }
    {
      PythonWaiters warm;
      if (!warm.Start(server->Addr(), kPendingWaits, false, "/smgrpc.Bench/Hold") ||
          !AwaitPending(hold, kPendingWaits)) {
        state.SkipWithError("the calls did not arrive");
        return;
      }
    }
    while (hold.PendingWaits() > 0) std::this_thread::yield();
    size_t before = SettledHeapBytes();
    PythonWaiters callers;
    if (!callers.Start(server->Addr(), kPendingWaits, false, "/smgrpc.Bench/Hold") ||
        !AwaitPending(hold, kPendingWaits)) {
      state.SkipWithError("the calls did not arrive");
      return;
    }
    size_t after = SettledHeapBytes();
    state.counters["bytes_per_wait"] = BytesPerWait(before, after, kPendingWaits);
    (void)server->Close();
  }
}
BENCHMARK(BM_GrpcHeldCallMemory)->Iterations(1)->UseRealTime();

std::vector<int> RestOpenWaits(const std::string& addr, int count, bool distinct) {
  std::string port = addr.substr(addr.rfind(':') + 1);
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    std::string body = distinct ? R"({"states":["A"],"time":[)" + std::to_string(i + 2) + "]}"
                                : R"({"states":["A"]})";
    std::string request = "POST /mach/w/wait HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = base::ConnectLoopback(static_cast<uint16_t>(std::stoi(port)), request);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  return fds;
}

void RestPendingWaitMemory(benchmark::State& state, bool distinct) {
  for (auto _ : state) {
    std::shared_ptr<morvex::machine::Machine> mach = WaitMachine();
    auto server = Server::New(std::nullopt, morvex::helpers::MachGroup{mach});
    if (!server->Listen("127.0.0.1:0").ok()) {
      state.SkipWithError("listen failed");
      return;
    }
    std::vector<int> warm = RestOpenWaits(server->Addr(), kPendingWaits, distinct);
    bool arrived = AwaitPending(*server, warm.size());
    for (int fd : warm) close(fd);
    if (!arrived) {
      state.SkipWithError("the waits did not arrive");
      return;
    }
    while (server->PendingWaits() > 0) std::this_thread::yield();
    size_t before = SettledHeapBytes();
    std::vector<int> fds = RestOpenWaits(server->Addr(), kPendingWaits, distinct);
    if (!AwaitPending(*server, fds.size())) {
      for (int fd : fds) close(fd);
      state.SkipWithError("the waits did not arrive");
      return;
    }
    size_t after = SettledHeapBytes();
    state.counters["bytes_per_wait"] = BytesPerWait(before, after, fds.size());
    mach->Add1("A");
    for (int fd : fds) close(fd);
    (void)server->Close();
    mach->Dispose();
  }
}

void BM_RestPendingWaitMemory(benchmark::State& state) { RestPendingWaitMemory(state, false); }
BENCHMARK(BM_RestPendingWaitMemory)->Iterations(1)->UseRealTime();

void BM_RestPendingWaitMemoryDistinct(benchmark::State& state) {
  RestPendingWaitMemory(state, true);
}
BENCHMARK(BM_RestPendingWaitMemoryDistinct)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
