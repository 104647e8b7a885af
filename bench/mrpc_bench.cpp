// mRPC: a replica's Add round trip over loopback TCP beside a raw TCP
// ping-pong of the same bytes (the floor), encode and decode of a 200-state
// hello answer, the source's mutation rate with and without a connected
// client, the memory of idle connections, and what silent connections cost
// a mux.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"

#if LARIMO_MRPC_GRPC
#include <grpcpp/grpcpp.h>

#include "mrpc_bench.grpc.pb.h"
#include "mrpc_bench.pb.h"
#endif

namespace {

using morvex::machine::Machine;
using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;
using namespace morvex::rpc;
using Clock = std::chrono::steady_clock;

std::shared_ptr<Machine> NewSource(int count) {
  Schema schema{{"Exception", State{.multi = true}}};
  S names{"Exception"};
  for (int i = 0; i < count; ++i) {
    names.push_back("S" + std::to_string(i));
    schema[names.back()] = State{};
  }
  return MUST(Machine::NewCommon(base::Background(), "bench-source", schema, names));
}

struct Connected {
  std::shared_ptr<Machine> source;
  std::shared_ptr<Server> server;
  std::shared_ptr<Client> client;
  Connected() {
    source = NewSource(30);
    server = MUST(Server::New(base::Background(), "127.0.0.1:0", "bench", source, nullptr));
    server->Start(nullptr);
    server->mach->When1(states::ServerStates.RpcReady).Wait();
    client = MUST(Client::New(base::Background(), server->Addr(), "bench", nullptr, nullptr));
    client->Start(nullptr);
    client->mach->When1(states::ClientStates.Ready).Wait();
  }
  ~Connected() {
    client->Stop(nullptr, nullptr, true);
    server->Stop(nullptr, true);
  }
};

// The round trips run twice: with every thread of the process on one
// processor (the names without a suffix), and where the scheduler puts
// them ("Spread"). On a virtual machine a wake-up of a thread on another,
// idle processor costs the host's wake-up of that processor, 30-40 us here
// against 2-5 on bare metal, and whether the two ends of a ping-pong share
// a processor changes from run to run; the floor then reads 5 or 70 us by
// chance. On one processor the three compare their own work and the same
// number of wake-ups.
class OneProcessor {
 public:
  explicit OneProcessor(bool pin) : pinned_(pin) {
    if (!pinned_) return;
    sched_getaffinity(0, sizeof original_, &original_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    SetAll(one);
  }
  ~OneProcessor() {
    // Threads started meanwhile inherited the one processor: all go back.
    if (pinned_) SetAll(original_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  static void SetAll(const cpu_set_t& set) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (dirent* entry = readdir(tasks)) {
      pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid > 0) sched_setaffinity(tid, sizeof set, &set);
    }
    closedir(tasks);
  }

  bool pinned_;
  cpu_set_t original_{};
};

void ReportLatencies(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  state.counters["p98_us"] = micros[micros.size() * 98 / 100];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// The replica's Add and Remove of S1 in turn, each round trip timed.
std::vector<double> TimeAddRoundTrips(benchmark::State& state, NetworkMachine& replica, bool pin) {
  std::vector<double> micros;
  bool add = true;
  OneProcessor placement(pin);
  for (auto _ : state) {
    auto start = Clock::now();
    auto result = add ? replica.Add1("S1") : replica.Remove1("S1");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(result);
    add = !add;
  }
  return micros;
}

void ReplicaAddRoundTrip(benchmark::State& state, bool pin) {
  Connected pair;
  std::vector<double> micros = TimeAddRoundTrips(state, *pair.client->NetMach(), pin);
  ReportLatencies(state, micros);
}
void BM_ReplicaAddRoundTrip(benchmark::State& state) { ReplicaAddRoundTrip(state, true); }
BENCHMARK(BM_ReplicaAddRoundTrip)->UseRealTime();
void BM_ReplicaAddRoundTripSpread(benchmark::State& state) { ReplicaAddRoundTrip(state, false); }
BENCHMARK(BM_ReplicaAddRoundTripSpread)->UseRealTime();

// The request and answer of one Add as they travel once the stream knows
// their types: header and body each.
std::pair<size_t, size_t> AddFrameSizes() {
  base::ObjEncoder out, in;
  std::string request, answer;
  for (int i = 0; i < 2; ++i) {
    request.clear();
    answer.clear();
    MUST(out.Encode(base::RpcHeader{.seq = 1000, .method = "Add"}, request));
    MUST(out.Encode(MsgCliMutation{.States = {1}}, request));
    MUST(in.Encode(base::RpcHeader{.seq = 1000}, answer));
    MUST(in.Encode(
        MsgSrvMutation{
            .Update = MsgSrvUpdate{.Indexes = {1}, .Ticks = {1}, .QueueTick = 1, .Checksum = 999}},
        answer));
  }
  return {request.size(), answer.size()};
}

void TcpPingPongRoundTrip(benchmark::State& state, bool pin) {
  auto [request_size, answer_size] = AddFrameSizes();
  std::unique_ptr<base::Listener> listener = MUST(base::ListenTcp("127.0.0.1:0"));
  std::thread echo([&listener, request_size = request_size, answer_size = answer_size] {
    std::unique_ptr<base::Conn> conn = MUST(listener->Accept());
    std::string buffer(request_size, '\0');
    std::string answer(answer_size, 'a');
    while (true) {
      size_t got = 0;
      while (got < request_size) {
        base::Result<size_t> read = conn->Read(buffer.data() + got, request_size - got);
        if (!read.ok() || *read == 0) return;
        got += *read;
      }
      if (!conn->Write(answer).ok()) return;
    }
  });
  std::unique_ptr<base::Conn> conn =
      MUST(base::DialTcp(base::Background(), listener->Addr(), std::chrono::seconds(3)));
  std::string request(request_size, 'r');
  std::string buffer(answer_size, '\0');
  std::vector<double> micros;
  OneProcessor placement(pin);
  for (auto _ : state) {
    auto start = Clock::now();
    MUST(conn->Write(request));
    size_t got = 0;
    while (got < answer_size) got += MUST(conn->Read(buffer.data() + got, answer_size - got));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  (void)conn->Close();
  echo.join();
  ReportLatencies(state, micros);
  state.counters["request_bytes"] = static_cast<double>(request_size);
  state.counters["answer_bytes"] = static_cast<double>(answer_size);
}
void BM_TcpPingPongRoundTrip(benchmark::State& state) { TcpPingPongRoundTrip(state, true); }
BENCHMARK(BM_TcpPingPongRoundTrip)->UseRealTime();
void BM_TcpPingPongRoundTripSpread(benchmark::State& state) { TcpPingPongRoundTrip(state, false); }
BENCHMARK(BM_TcpPingPongRoundTripSpread)->UseRealTime();

#if LARIMO_MRPC_GRPC
class EchoService final : public mrpcbench::Echo::Service {
 public:
  explicit EchoService(size_t answer_size) : answer_(answer_size, 'a') {}
  grpc::Status Call(grpc::ServerContext*, const mrpcbench::Blob*, mrpcbench::Blob* reply) override {
    reply->set_data(answer_);
    return grpc::Status::OK;
  }

 private:
  std::string answer_;
};

// A unary gRPC call carrying the bytes of a replica's Add and its answer.
void GrpcUnaryRoundTrip(benchmark::State& state, bool pin) {
  auto [request_size, answer_size] = AddFrameSizes();
  EchoService service(answer_size);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  auto stub = mrpcbench::Echo::NewStub(channel);
  mrpcbench::Blob request;
  request.set_data(std::string(request_size, 'r'));
  std::vector<double> micros;
  OneProcessor placement(pin);
  for (auto _ : state) {
    grpc::ClientContext context;
    mrpcbench::Blob reply;
    auto start = Clock::now();
    grpc::Status status = stub->Call(&context, request, &reply);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
  server->Shutdown();
  ReportLatencies(state, micros);
}
void BM_GrpcUnaryRoundTrip(benchmark::State& state) { GrpcUnaryRoundTrip(state, true); }
BENCHMARK(BM_GrpcUnaryRoundTrip)->UseRealTime();
void BM_GrpcUnaryRoundTripSpread(benchmark::State& state) { GrpcUnaryRoundTrip(state, false); }
BENCHMARK(BM_GrpcUnaryRoundTripSpread)->UseRealTime();

// The protobuf twin of BM_HelloAnswerEncodeDecode.
void BM_HelloAnswerEncodeDecodeProtobuf(benchmark::State& state) {
  mrpcbench::Hello hello;
  for (int i = 0; i < 200; ++i) {
    std::string name = "State" + std::to_string(i);
    mrpcbench::WireState& entry = (*hello.mutable_schema())[name];
    entry.set_multi(i % 3 == 0);
    entry.add_require("State" + std::to_string((i + 1) % 200));
    entry.add_remove("State" + std::to_string((i + 2) % 200));
    hello.mutable_serialized()->add_state_names(name);
    hello.mutable_serialized()->add_time(static_cast<uint64_t>(i * 7));
  }
  hello.mutable_serialized()->set_id("source");
  hello.mutable_serialized()->set_queue_tick(12345);
  hello.set_states_count(200);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    hello.SerializeToString(&out);
    mrpcbench::Hello got;
    got.ParseFromString(out);
    bytes = out.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HelloAnswerEncodeDecodeProtobuf);
#endif

// The RPC layer alone, on one processor: a call answered by a concurrent
// endpoint and read by an in-order one, as mRPC uses them, with the bodies
// of an Add.
void BM_RpcCallRoundTrip(benchmark::State& state) {
  std::unique_ptr<base::Listener> listener = MUST(base::ListenTcp("127.0.0.1:0"));
  std::unique_ptr<base::Conn> dialled =
      MUST(base::DialTcp(base::Background(), listener->Addr(), std::chrono::seconds(3)));
  auto server = base::RpcEndpoint::New(
      MUST(listener->Accept()),
      state.range(0) ? base::RpcServeMode::kConcurrent : base::RpcServeMode::kInOrder);
  server->Handle<MsgCliMutation, MsgSrvMutation>(
      "Add",
      [](const std::shared_ptr<base::RpcEndpoint>&, const MsgCliMutation&, MsgSrvMutation& resp) {
        resp.Update = MsgSrvUpdate{.Indexes = {1}, .Ticks = {1}, .QueueTick = 1, .Checksum = 9};
        return base::Error();
      });
  server->Start();
  auto client = base::RpcEndpoint::New(std::move(dialled), base::RpcServeMode::kInOrder);
  client->Start();
  std::vector<double> micros;
  MsgCliMutation request{.States = {1}};
  OneProcessor placement(true);
  for (auto _ : state) {
    MsgSrvMutation reply;
    auto start = Clock::now();
    MUST(client->Call(base::Background(), "Add", request, reply));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  client->Close();
  server->Close();
  ReportLatencies(state, micros);
}
BENCHMARK(BM_RpcCallRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

MsgSrvHello HelloOf(int count) {
  MsgSrvHello hello;
  for (int i = 0; i < count; ++i) {
    std::string name = "State" + std::to_string(i);
    hello.Schema[name] = WireState{.Multi = i % 3 == 0,
                                   .Require = {"State" + std::to_string((i + 1) % count)},
                                   .Remove = {"State" + std::to_string((i + 2) % count)}};
    hello.Serialized.StateNames.push_back(name);
    hello.Serialized.Time.push_back(static_cast<uint64_t>(i * 7));
  }
  hello.Serialized.ID = "source";
  hello.Serialized.QueueTick = 12345;
  hello.StatesCount = static_cast<uint32_t>(count);
  return hello;
}

void BM_HelloAnswerEncodeDecode(benchmark::State& state) {
  MsgSrvHello hello = HelloOf(200);
  size_t bytes = 0;
  for (auto _ : state) {
    base::ObjEncoder encoder;
    std::string out;
    MUST(encoder.Encode(hello, out));
    base::SpanSource source(out);
    base::ObjDecoder decoder(source);
    MsgSrvHello got;
    MUST(decoder.Decode(got));
    bytes = out.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HelloAnswerEncodeDecode);

// A tracer that does nothing: what the engine itself pays for one.
class IdleTracer final : public morvex::machine::TracerNoOp {
 public:
  IdleTracer() { id = "bench-idle"; }
};

// The same, using only the end of each transition, as a server's tracer.
class IdleEndTracer final : public morvex::machine::TracerNoOp {
 public:
  IdleEndTracer() { id = "bench-idle-end"; }
  morvex::machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false};
  }
};

// Toggles on the source alone (0), with a client following it (1), with
// only a tracer that does nothing bound (2), and with one that does nothing
// at transition ends only (3). Every case runs in a process that has
// started a thread: until the first one, glibc's allocator and
// libstdc++'s shared pointers skip their atomic operations, which made the
// source alone about a third faster when it ran before any other benchmark
// and so made the ratios depend on the filter. A served source always
// runs among threads.
void BM_SourceMutationRate(benchmark::State& state) {
  std::thread([] {}).join();
  std::unique_ptr<Connected> pair;
  std::shared_ptr<Machine> source;
  if (state.range(0) == 1) {
    pair = std::make_unique<Connected>();
    source = pair->source;
  } else {
    source = NewSource(30);
    if (state.range(0) == 2) MUST(source->BindTracer(std::make_shared<IdleTracer>()));
    if (state.range(0) == 3) MUST(source->BindTracer(std::make_shared<IdleEndTracer>()));
  }
  bool add = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(add ? source->Add1("S2") : source->Remove1("S2"));
    add = !add;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceMutationRate)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseRealTime();

size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Silent connections to a mux (range(0) of them, opened and never
// written to), then one good client's Add round trips: what each silent
// connection costs the served process in threads and heap (both ends of
// the connection are in this process, so the heap counts both), and
// whether a good client still gets its usual speed (compare
// good_client_p50_us with BM_ReplicaAddRoundTrip's p50_us).
void BM_MrpcIdleConnections(benchmark::State& state) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const int silent_count = static_cast<int>(state.range(0));
  std::shared_ptr<Machine> source = NewSource(30);
  auto mux = MUST(Mux::New(base::Background(), "127.0.0.1:0", "bench-idle", source, nullptr));
  mux->Start(nullptr);
  mux->mach->When1(states::MuxStates.Ready).Wait();
  {
    // A client that comes and goes first, so the threads that every served
    // process keeps (handler pool, timers) are there before counting.
    auto warm = MUST(Client::New(base::Background(), mux->Addr(), "warm", nullptr, nullptr));
    warm->Start(nullptr);
    warm->mach->When1(states::ClientStates.Ready).Wait();
    warm->Stop(nullptr, nullptr, true);
  }
  size_t threads_before = ThreadCount();
  size_t heap_before = mallinfo2().uordblks;
  std::vector<std::unique_ptr<base::Conn>> silent;
  for (int i = 0; i < silent_count; ++i) {
    base::Result<std::unique_ptr<base::Conn>> conn =
        base::DialTcp(base::Background(), mux->Addr(), std::chrono::seconds(5));
    if (!conn.ok()) {
      state.SkipWithError(conn.error().Message().c_str());
      return;
    }
    silent.push_back(std::move(*conn));
  }
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (mux->WaitingConnections() < silent.size() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  size_t threads_after = ThreadCount();
  size_t heap_after = mallinfo2().uordblks;
  auto client = MUST(Client::New(base::Background(), mux->Addr(), "good", nullptr, nullptr));
  client->Start(nullptr);
  client->mach->When1(states::ClientStates.Ready).Wait();
  std::vector<double> micros = TimeAddRoundTrips(state, *client->NetMach(), true);
  state.counters["waiting"] = static_cast<double>(mux->WaitingConnections());
  client->Stop(nullptr, nullptr, true);
  mux->Stop(nullptr, true);
  std::sort(micros.begin(), micros.end());
  state.counters["good_client_p50_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
  state.counters["threads_per_connection"] =
      (static_cast<double>(threads_after) - static_cast<double>(threads_before)) / silent_count;
  state.counters["bytes_per_connection"] =
      (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / silent_count;
}
BENCHMARK(BM_MrpcIdleConnections)->Arg(1000)->UseRealTime();

// Heap bytes per idle connected client and server pair.
void BM_IdleConnectionMemory(benchmark::State& state) {
  constexpr int kConnections = 50;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<Connected>> pairs;
    for (int i = 0; i < kConnections; ++i) pairs.push_back(std::make_unique<Connected>());
    size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_connection"] = static_cast<double>(after - before) / kConnections;
  }
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
