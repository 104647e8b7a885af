// The telemetry feed: 10 machines × 10,000 transitions streamed to a
// loopback telemetry server until all of them reached the owner in
// ClientMsg, beside 10 parallel raw TCP ping-pongs of one encoded
// transition and a reply (the floor: the feed's sender also waits for each
// reply), and of two (the feed's two calls a transition); and the
// machine-thread cost of a transition with the feed bound (bursts that fit
// the outbox) beside the same toggle untraced and with a tracer that does
// nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/debugger/server/server.h"

namespace {

using namespace std::chrono_literals;
using morvex::machine::Machine;
using morvex::machine::S;
using morvex::machine::Schema;
namespace dbg = morvex::telemetry::dbg;
namespace server = morvex::tools::debugger::server;

constexpr int kMachines = 10;
constexpr int kTransitions = 10000;
constexpr int kBurst = 400;  // toggles: 800 sends, within the outbox

// Counts the transition messages that reached the owner.
class Arrivals : public morvex::machine::TracerNoOp {
 public:
  Arrivals() { id = "arrivals"; }
  void TransitionEnd(const std::shared_ptr<morvex::machine::Transition>& tx) override {
    if (!tx->is_accepted.load() || !tx->mutation) return;
    auto [args, found] = morvex::machine::ParseArgsCheck<server::A>(tx->mutation->args);
    if (!found || args->MsgsTx.empty()) return;
    uint64_t txs = 0;
    for (const auto& msg : args->MsgsTx) txs += !msg->IsQueued;
    std::lock_guard lock(mu);
    count += txs;
    cv.notify_all();
  }
  void WaitFor(uint64_t want) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count >= want; });
  }
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
};

std::shared_ptr<Machine> NewMach(const std::string& id, std::vector<std::string> extra = {}) {
  Schema schema{{"Exception", {.multi = true}}, {"S0", {}}, {"S1", {}}};
  S names{"Exception", "S0", "S1"};
  for (const std::string& name : extra) {
    schema[name] = {};
    names.push_back(name);
  }
  return MUST(Machine::NewCommon(base::Background(), id, schema, names));
}

// The feed tracer bound to `mach`.
std::shared_ptr<dbg::Tracer> FeedOf(const std::shared_ptr<Machine>& mach) {
  for (const auto& tracer : mach->Tracers()) {
    if (auto found = std::dynamic_pointer_cast<dbg::Tracer>(tracer)) return found;
  }
  return nullptr;
}

struct Owner {
  std::shared_ptr<Machine> mach;
  std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();
  std::shared_ptr<server::Server> srv;
  Owner() {
    Schema schema = server::ServerSchema();
    schema["Exception"] = {.multi = true};
    schema["Start"] = {};
    S names;
    for (const auto& [name, state] : schema) names.push_back(name);
    mach = MUST(Machine::NewCommon(base::Background(), "bench-owner", schema, names));
    MUST(mach->BindTracer(arrivals));
    mach->Add1("Start");
    srv = MUST(server::Server::New(mach, "127.0.0.1:0", nullptr));
    srv->Serve();
  }
  ~Owner() {
    srv->Close();
    mach->Dispose();
  }
};

// Besides the figure, two parts of it (counters, ms per iteration): until
// every call of the senders was answered ("answered_ms"), and from then
// until the last ClientMsg ("window_ms"), which the server's 1-second
// batch window decides.
void BM_FeedIntake10x10k(benchmark::State& state) {
  double answered_ms = 0;
  double window_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Owner owner;
    std::vector<std::shared_ptr<Machine>> senders;
    for (int i = 0; i < kMachines; ++i) {
      senders.push_back(NewMach("intake-" + std::to_string(i)));
      if (dbg::TransitionsToDbg(senders.back(), owner.srv->Addr())) state.SkipWithError("bind");
    }
    std::vector<std::shared_ptr<dbg::Tracer>> feeds;
    for (auto& sender : senders) feeds.push_back(FeedOf(sender));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& sender : senders) {
      threads.emplace_back([sender] {
        for (int i = 0; i < kTransitions; ++i) sender->Toggle1("S0");
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& feed : feeds) {
      while (!feed->Idle()) std::this_thread::sleep_for(100us);
    }
    auto answered = std::chrono::steady_clock::now();
    owner.arrivals->WaitFor(static_cast<uint64_t>(kMachines) * kTransitions);
    auto arrived = std::chrono::steady_clock::now();
    state.PauseTiming();
    answered_ms += std::chrono::duration<double, std::milli>(answered - start).count();
    window_ms += std::chrono::duration<double, std::milli>(arrived - answered).count();
    for (auto& sender : senders) sender->Dispose();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitions);
  state.counters["answered_ms"] = answered_ms / static_cast<double>(state.iterations());
  state.counters["window_ms"] = window_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeedIntake10x10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The bytes of one call of the feed: header and transition as the sender
// encodes them after the first (the type descriptions went out before).
std::string EncodedTransition() {
  base::ObjEncoder encoder;
  std::string warm;
  dbg::DbgMsgTx tx{.MachineID = "intake-0",
                   .ID = "0123456789abcdef",
                   .Clocks = {1, 3, 2},
                   .QueueTick = 5,
                   .Type = 0,
                   .CalledStatesIdxs = {1},
                   .Accepted = true};
  MUST(encoder.Encode(base::RpcHeader{.seq = 1, .method = "RPCServer.DbgMsgTx"}, warm));
  MUST(encoder.Encode(tx, warm));
  std::string bytes;
  MUST(encoder.Encode(base::RpcHeader{.seq = 2, .method = "RPCServer.DbgMsgTx"}, bytes));
  MUST(encoder.Encode(tx, bytes));
  return bytes;
}

// 10 parallel raw TCP ping-pongs: `calls` round trips of the encoded
// transition and its reply per transition.
void PingPongFeedBytes(benchmark::State& state, int calls) {
  const std::string request = EncodedTransition();
  base::ObjEncoder reply_encoder;
  std::string reply;
  MUST(reply_encoder.Encode(base::RpcHeader{.seq = 2}, reply));
  MUST(reply_encoder.Encode(std::string(), reply));
  const int round_trips = kTransitions * calls;
  for (auto _ : state) {
    state.PauseTiming();
    auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
    std::vector<std::thread> servers;
    std::vector<std::unique_ptr<base::Conn>> clients;
    for (int i = 0; i < kMachines; ++i) {
      clients.push_back(MUST(base::DialTcp(base::Background(), listener->Addr(), 5s)));
      std::shared_ptr<base::Conn> peer = MUST(listener->Accept());
      servers.emplace_back([peer, &request, &reply, round_trips] {
        std::string buffer(request.size(), '\0');
        for (int n = 0; n < round_trips; ++n) {
          size_t got = 0;
          while (got < buffer.size())
            got += MUST(peer->Read(buffer.data() + got, buffer.size() - got));
          MUST(peer->Write(reply));
        }
      });
    }
    state.ResumeTiming();
    std::vector<std::thread> callers;
    for (auto& client : clients) {
      base::Conn* conn = client.get();
      callers.emplace_back([conn, &request, &reply, round_trips] {
        std::string buffer(reply.size(), '\0');
        for (int n = 0; n < round_trips; ++n) {
          MUST(conn->Write(request));
          size_t got = 0;
          while (got < buffer.size())
            got += MUST(conn->Read(buffer.data() + got, buffer.size() - got));
        }
      });
    }
    for (auto& caller : callers) caller.join();
    state.PauseTiming();
    for (auto& thread : servers) thread.join();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitions);
}

// The floor of the intake: one call a transition.
void BM_TcpPingPongFeedBytes(benchmark::State& state) { PingPongFeedBytes(state, 1); }
BENCHMARK(BM_TcpPingPongFeedBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The feed makes two calls a transition (the queued mutation, then the
// transition), each waiting for its reply: the intake's floor under that.
void BM_TcpPingPong2xFeedBytes(benchmark::State& state) { PingPongFeedBytes(state, 2); }
BENCHMARK(BM_TcpPingPong2xFeedBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The heap one queued send holds, measured: a feed whose server takes the
// connection and never answers, so that everything stays in the outbox
// (for the 5 s of the first call's deadline), over a burst of kBurst
// toggles (2 sends each: the queued mutation and the transition).
double BytesPerQueuedSend() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  auto mach = NewMach("stalled");
  if (dbg::TransitionsToDbg(mach, listener->Addr())) return 0;
  std::unique_ptr<base::Conn> silent = MUST(listener->Accept());
  std::shared_ptr<dbg::Tracer> feed = FeedOf(mach);
  // The schema call is in flight (and stays so): what follows queues.
  while (feed->OutboxLen() != 0) std::this_thread::sleep_for(100us);
  size_t before = mallinfo2().uordblks;
  size_t queued_before = feed->OutboxLen();
  for (int i = 0; i < kBurst; ++i) mach->Toggle1("S0");
  size_t after = mallinfo2().uordblks;
  size_t queued_after = feed->OutboxLen();
  mach->Dispose();
  // Other threads may give memory back meanwhile, so the heap can shrink: the
  // difference is taken signed and a shrink reads as nothing held.
  if (queued_after <= queued_before) return 0;
  double grown = static_cast<double>(after) - static_cast<double>(before);
  return grown <= 0 ? 0 : grown / static_cast<double>(queued_after - queued_before);
}

void BM_FeedHookBurst(benchmark::State& state) {
  Owner owner;
  auto mach = NewMach("burst");
  if (dbg::TransitionsToDbg(mach, owner.srv->Addr())) state.SkipWithError("bind");
  std::shared_ptr<dbg::Tracer> feed = FeedOf(mach);
  size_t peak_outbox = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) mach->Toggle1("S0");
    state.PauseTiming();
    peak_outbox = std::max(peak_outbox, feed->OutboxLen());
    while (!feed->Idle()) std::this_thread::sleep_for(100us);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["bytes_per_queued_msg"] = BytesPerQueuedSend();
  state.counters["peak_outbox"] = static_cast<double>(peak_outbox);
  mach->Dispose();
}
BENCHMARK(BM_FeedHookBurst)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A tracer that asks for the feed's hooks and does nothing in them.
class NoOpFeedTracer : public morvex::machine::TracerNoOp {
 public:
  NoOpFeedTracer() { id = "noop-feed"; }
  morvex::machine::TracerUses Uses() const override {
    return {.queue = true, .phases = false, .lists = false};
  }
  bool Inheritable() const override { return false; }
};

// The machine's own cost of a tracer with the feed's hooks: the floor of
// BM_FeedHookBurst beside BM_UntracedToggleForFeed.
void BM_NoOpTracedToggleForFeed(benchmark::State& state) {
  auto mach = NewMach("noop-traced");
  MUST(mach->BindTracer(std::make_shared<NoOpFeedTracer>()));
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) mach->Toggle1("S0");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  mach->Dispose();
}
BENCHMARK(BM_NoOpTracedToggleForFeed)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UntracedToggleForFeed(benchmark::State& state) {
  auto mach = NewMach("untraced");
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) mach->Toggle1("S0");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  mach->Dispose();
}
BENCHMARK(BM_UntracedToggleForFeed)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
