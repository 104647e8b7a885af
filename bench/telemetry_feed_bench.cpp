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
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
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

// The reading of `clock` in nanoseconds; 0 when it cannot be read.
uint64_t ClockNs(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// The time a thread of this process (by its id) has spent on a processor:
// its CPU-time clock, which unlike /proc's schedstat counts up to the call.
uint64_t ThreadCpuNs(pid_t tid) {
  // The kernel's clock id of a thread's CPU time: the id inverted, shifted
  // by 3, with "per thread" (4) and "scheduler time" (2).
  return ClockNs(static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 4 | 2));
}

// What the scheduler counts for a thread (/proc/<pid>/task/<tid>/schedstat):
// time runnable but waiting for a processor, and times it was given one
// (both brought up to date at each switch); zero when unreadable.
struct SchedStat {
  uint64_t wait_ns = 0;
  uint64_t slices = 0;
};

SchedStat ReadSchedStat(pid_t tid) {
  SchedStat stat;
  uint64_t run_ns = 0;
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  file >> run_ns >> stat.wait_ns >> stat.slices;
  return stat;
}

// The threads of this process named `name`.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) found.push_back(static_cast<pid_t>(std::stol(entry.path().filename())));
  }
  return found;
}

// The thread that runs `feed`'s sender: of the threads named as senders
// (pooled threads keep the name of their last task), the one that runs
// while two toggles of `mach` are sent; 0 when none does.
pid_t SenderThread(Machine& mach, const dbg::Tracer& feed) {
  // Once the connect task has run, the sender's thread bears its name.
  while (!feed.Idle()) std::this_thread::sleep_for(100us);
  std::vector<pid_t> candidates = ThreadsNamed("dbg-sender");
  std::vector<uint64_t> before;
  for (pid_t tid : candidates) before.push_back(ThreadCpuNs(tid));
  mach.Toggle1("S0");
  mach.Toggle1("S0");
  while (!feed.Idle()) std::this_thread::sleep_for(100us);
  pid_t sender = 0;
  uint64_t most = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    uint64_t ran = ThreadCpuNs(candidates[i]) - before[i];
    if (ran > most) {
      most = ran;
      sender = candidates[i];
    }
  }
  return sender;
}

// Where a burst's real time goes, per burst: the machine thread's own time
// on a processor ("mach_cpu_us"), its time runnable but kept off one by
// other threads ("mach_runq_us"), the times it was given one
// ("mach_slices"; 0 when it ran the burst unbroken), the time the feed's
// sender ran meanwhile ("sender_cpu_us"), and every other thread of the
// process ("others_cpu_us": the server's, mostly). Taken around the timed
// part only.
class BurstSched {
 public:
  explicit BurstSched(pid_t sender) : sender_(sender) {}
  void Start() {
    sched_ = ReadSchedStat(self_);
    process_ = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
    sender_start_ = sender_ != 0 ? ThreadCpuNs(sender_) : 0;
    mach_ = ClockNs(CLOCK_THREAD_CPUTIME_ID);
  }
  void Stop() {
    uint64_t mach = ClockNs(CLOCK_THREAD_CPUTIME_ID) - mach_;
    uint64_t sender = sender_ != 0 ? ThreadCpuNs(sender_) - sender_start_ : 0;
    uint64_t process = ClockNs(CLOCK_PROCESS_CPUTIME_ID) - process_;
    SchedStat sched = ReadSchedStat(self_);
    mach_ns_ += mach;
    sender_ns_ += sender;
    others_ns_ += process > mach + sender ? process - mach - sender : 0;
    wait_ns_ += sched.wait_ns - sched_.wait_ns;
    slices_ += sched.slices - sched_.slices;
    ++bursts_;
  }
  void Report(benchmark::State& state) const {
    if (bursts_ == 0) return;
    auto per_burst_us = [&](uint64_t ns) {
      return static_cast<double>(ns) / 1e3 / static_cast<double>(bursts_);
    };
    state.counters["mach_cpu_us"] = per_burst_us(mach_ns_);
    state.counters["mach_runq_us"] = per_burst_us(wait_ns_);
    state.counters["mach_slices"] = static_cast<double>(slices_) / static_cast<double>(bursts_);
    if (sender_ != 0) state.counters["sender_cpu_us"] = per_burst_us(sender_ns_);
    state.counters["others_cpu_us"] = per_burst_us(others_ns_);
  }

 private:
  const pid_t self_ = static_cast<pid_t>(syscall(SYS_gettid));
  const pid_t sender_;
  SchedStat sched_;
  uint64_t mach_ = 0;
  uint64_t sender_start_ = 0;
  uint64_t process_ = 0;
  uint64_t mach_ns_ = 0;
  uint64_t sender_ns_ = 0;
  uint64_t others_ns_ = 0;
  uint64_t wait_ns_ = 0;
  uint64_t slices_ = 0;
  uint64_t bursts_ = 0;
};

// Times bursts of kBurst toggles of `mach`; `settle` runs untimed after each
// burst, and the scheduler's counts are taken around each burst.
template <typename Settle>
void TimeBursts(benchmark::State& state, Machine& mach, pid_t sender, Settle settle) {
  BurstSched sched(sender);
  for (auto _ : state) {
    state.PauseTiming();
    sched.Start();
    state.ResumeTiming();
    for (int i = 0; i < kBurst; ++i) mach.Toggle1("S0");
    state.PauseTiming();
    sched.Stop();
    settle();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  sched.Report(state);
}

void BM_FeedHookBurst(benchmark::State& state) {
  Owner owner;
  auto mach = NewMach("burst");
  if (dbg::TransitionsToDbg(mach, owner.srv->Addr())) state.SkipWithError("bind");
  std::shared_ptr<dbg::Tracer> feed = FeedOf(mach);
  size_t peak_outbox = 0;
  TimeBursts(state, *mach, SenderThread(*mach, *feed), [&] {
    peak_outbox = std::max(peak_outbox, feed->OutboxLen());
    while (!feed->Idle()) std::this_thread::sleep_for(100us);
  });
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
  TimeBursts(state, *mach, 0, [] {});
  mach->Dispose();
}
BENCHMARK(BM_NoOpTracedToggleForFeed)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UntracedToggleForFeed(benchmark::State& state) {
  auto mach = NewMach("untraced");
  TimeBursts(state, *mach, 0, [] {});
  mach->Dispose();
}
BENCHMARK(BM_UntracedToggleForFeed)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
