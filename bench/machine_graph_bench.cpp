// The machine graph against its peers, in one run: loading 1,000 machines of
// 50 states and 1,000 shortest paths against networkx (a Python child that
// reports its own time), one sealed sync update against the bare loopback
// send and receive of a datagram of that size, and the cipher against the
// bare EVP calls.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/graph/network/datagram.h"
#include "morvex/pkg/graph/packet/cipher.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/rpc/update.h"

namespace {

namespace mg = morvex::graph;
using morvex::machine::S;
using morvex::machine::State;

// 1000 machines times 50 states give the 50,000 states that the 50k in the benchmark names stands
// for.
constexpr int kMachines = 1000;
constexpr int kStates = 50;

// 1,000 machines of 50 states: each state requires the next and adds the
// one after; every tenth machine is the child of the one before.
const std::vector<mg::types::Machine>& Machines() {
  // Built once and then shared read-only. Callers that need to change or hand over the records
  // copy them first.
  static const std::vector<mg::types::Machine> machines = [] {
    std::vector<mg::types::Machine> out;
    for (int m = 0; m < kMachines; ++m) {
      mg::types::Machine mach;
      // Filled in index order, so position 3 is "S3". The sync update below names its state by
      // this index.
      S names;
      for (int s = 0; s < kStates; ++s) {
        std::string name = "S" + std::to_string(s);
        names.push_back(name);
        // Multiples of seven are auto states: S0, S7 and so on to S49, eight in all.
        State state{.auto_ = s % 7 == 0};
        // The bounds keep relations inside the schema: S47 requires S48 and adds S49, S48 requires
        // S49 and adds nothing, and S49 has neither.
        if (s + 1 < kStates) state.require = S{"S" + std::to_string(s + 1)};
        if (s + 2 < kStates) state.add = S{"S" + std::to_string(s + 2)};
        mach.Schema[name] = state;
      }
      std::string id = "mach-" + std::to_string(m);
      // One zero tick per state and a queue tick of 1. BM_GraphSyncUpdate starts its own running
      // totals from the same values, so a change here has to be made there as well.
      mach.Serialized = morvex::machine::Serialized{.id = id,
                                                    .state_names = names,
                                                    .time = morvex::machine::Time(kStates, 0),
                                                    .queue_tick = 1};
      // Taken after the schema is complete, since the sync updates carry this hash along.
      mach.SchemaHash = morvex::helpers::SchemaHash(&mach.Schema);
      // Machines 0, 10, 20 and so on have no parent, and the nine after each form a chain: mach-1
      // under mach-0, up to mach-9 under mach-8. A parent thus comes before its child in the list.
      if (m % 10 != 0) mach.Parent = "mach-" + std::to_string(m - 1);
      out.push_back(std::move(mach));
    }
    return out;
  }();
  return machines;
}

// Loads the machines, which the graph takes over.
std::shared_ptr<mg::Graph> Load(std::vector<mg::types::Machine> machines) {
  std::shared_ptr<mg::Graph> graph = mg::Graph::New(nullptr);
  // AddMachine takes the lock as an argument. It is held once around the whole loop, so its cost
  // is not paid per machine.
  mg::Graph::LoopLock loop(*graph);
  for (mg::types::Machine& mach : machines) {
    // A refused record would leave a smaller graph and a meaningless timing, so the program stops
    // instead.
    if (!graph->AddMachine(loop, std::move(mach)).ok()) std::abort();
  }
  return graph;
}

// Passes a copy of the shared records, because the other overload moves from its argument.
std::shared_ptr<mg::Graph> Load() { return Load(Machines()); }

// One graph for the vertex count, the pairs, the networkx input and our own path search, so both
// sides search the same structure.
const std::shared_ptr<mg::Graph>& Loaded() {
  static const std::shared_ptr<mg::Graph> graph = Load();
  return graph;
}

// 1,000 random pairs of vertex ids, the same for both sides.
const std::vector<std::pair<std::string, std::string>>& Pairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = [] {
    std::vector<mg::types::Vertex> vertices = Loaded()->Snapshot().vertices;
    // A fixed seed gives the same sequence in each run. Pairs may repeat, and both ends of one may
    // be the same vertex.
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 1000; ++i) {
      out.emplace_back(vertices[random() % vertices.size()].Hash(),
                       vertices[random() % vertices.size()].Hash());
    }
    return out;
  }();
  return pairs;
}

// networkx in a child: it reads the edges and the pairs once, then times
// the load or the paths on request and prints the seconds.
class NetworkxPeer {
 public:
  // The input files are written and closed before the child starts, because it reads them in full
  // before it takes its first command.
  NetworkxPeer() : dir_("networkx_bench") {
    std::string edges = (dir_.path() / "edges").string(), pairs = (dir_.path() / "pairs").string();
    {
      FILE* f = std::fopen(edges.c_str(), "w");
      mg::StoreSnapshot snapshot = Loaded()->Snapshot();
      // Vertices are listed besides the edges, so that one without edges still exists in networkx
      // and can be looked up as the end of a pair.
      for (const mg::types::Vertex& v : snapshot.vertices)
        std::fprintf(f, "v\t%s\n", v.Hash().c_str());
      for (const mg::types::Edge& e : snapshot.edges) {
        std::fprintf(f, "e\t%s\t%s\n", e.Source.c_str(), e.Target.c_str());
      }
      std::fclose(f);
      f = std::fopen(pairs.c_str(), "w");
      for (const auto& [a, b] : Pairs()) std::fprintf(f, "%s\t%s\n", a.c_str(), b.c_str());
      std::fclose(f);
    }
    // The graph lives on between commands, so "load" has to come before "paths". Paths ignore edge
    // direction, through an undirected view that copies nothing, and a pair with no connection
    // counts as a finished search. Each answer is flushed, or the parent would wait on it for
    // ever.
    const char* kLoop = R"(
import sys, time
import networkx as nx
nodes, edges = [], []
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split("\t")
    if parts[0] == "v": nodes.append(parts[1])
    else: edges.append((parts[1], parts[2]))
pairs = [tuple(l.rstrip("\n").split("\t")) for l in open(sys.argv[2])]
graph = None
for command in sys.stdin:
    start = time.perf_counter()
    if command.strip() == "load":
        graph = nx.DiGraph()
        graph.add_nodes_from(nodes)
        graph.add_edges_from(edges)
    else:
        undirected = graph.to_undirected(as_view=True)
        for a, b in pairs:
            try: nx.shortest_path(undirected, a, b)
            except nx.NetworkXNoPath: pass
    print(time.perf_counter() - start, flush=True)
)";
    child_ = base::ChildProgram::Start({"/usr/bin/python3", "-c", kLoop, edges, pairs},
                                       {.pipe_input = true, .pipe_output = true});
  }
  ~NetworkxPeer() { child_.Wait(); }
  double Run(const char* command) {
    // A missing pipe, or a child that exits before answering, yields -1; the callers skip the
    // benchmark on a negative number.
    if (!child_.in() || !child_.out()) return -1;
    std::fprintf(child_.in(), "%s\n", command);
    std::fflush(child_.in());
    double seconds = -1;
    if (std::fscanf(child_.out(), "%lf", &seconds) != 1) return -1;
    return seconds;
  }

 private:
  base::TempDir dir_;
  base::ChildProgram child_;
};

NetworkxPeer& Peer() {
  // Started on first use and never deleted, so both networkx benchmarks share one child. Its
  // command loop ends when this process exits and the pipe closes.
  static NetworkxPeer* peer = new NetworkxPeer();
  return *peer;
}

// The records are copied outside the timing, as networkx gets its lists
// made; dropping the graph loaded before is timed on both sides.
void BM_GraphLoad50k(benchmark::State& state) {
  // Declared outside the loop so the previous graph is released by the assignment, within the
  // timed part. The new graph is built before the old one goes, so two exist for a moment.
  std::shared_ptr<mg::Graph> graph;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<mg::types::Machine> machines = Machines();
    state.ResumeTiming();
    graph = Load(std::move(machines));
    benchmark::DoNotOptimize(graph.get());
  }
  // Read from the shared graph after the loop; if this is the first use, building it does not
  // enter the timing.
  state.counters["vertices"] = static_cast<double>(Loaded()->VertexCount());
}
BENCHMARK(BM_GraphLoad50k)->Unit(benchmark::kMillisecond);

void BM_NetworkxLoad50k(benchmark::State& state) {
  for (auto _ : state) {
    // The first call also writes the input files and starts the child. None of that counts, since
    // the iteration time is the child's own figure.
    double seconds = Peer().Run("load");
    if (seconds < 0) return state.SkipWithError("networkx peer failed");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_NetworkxLoad50k)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GraphShortestPaths(benchmark::State& state) {
  // Both statics are fetched before the loop, so their one-time construction is not timed.
  const std::shared_ptr<mg::Graph>& graph = Loaded();
  const auto& pairs = Pairs();
  for (auto _ : state) {
    // One iteration runs the whole list of 1000 pairs, the same amount of work as one "paths"
    // command.
    for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(graph->ShortestPath(a, b));
  }
}
BENCHMARK(BM_GraphShortestPaths)->Unit(benchmark::kMillisecond);

void BM_NetworkxShortestPaths(benchmark::State& state) {
  // Needed even when BM_NetworkxLoad50k was filtered out: until a load the child's graph is None.
  // Its time is not reported.
  if (Peer().Run("load") < 0) return state.SkipWithError("networkx peer failed");
  for (auto _ : state) {
    double seconds = Peer().Run("paths");
    if (seconds < 0) return state.SkipWithError("networkx peer failed");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_NetworkxShortestPaths)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- sync ----

std::vector<uint8_t> Key() { return std::vector<uint8_t>(mg::packet::kKeyBytes, 0x42); }

// One graph machine of 50 states on the receiving side and the update that
// moves state 3 on; the update is undone after each run by a reset.
void BM_GraphSyncUpdate(benchmark::State& state) {
  std::shared_ptr<mg::packet::Cipher> cipher = *mg::packet::Cipher::New(1, Key());
  // Port 0 lets the kernel choose a free port, so the listener must exist before the sender can
  // dial the address it got.
  std::unique_ptr<mg::packet::PacketConn> listener =
      cipher->WrapPacketConn(*mg::packet::ListenUdp("127.0.0.1:0"));
  std::unique_ptr<mg::packet::Conn> sink =
      cipher->WrapConn(*mg::packet::DialUdp(listener->LocalAddr()));
  std::shared_ptr<mg::Graph> graph = mg::Graph::New(nullptr);
  mg::types::Machine mach = Machines()[0];
  {
    // The lock ends with this block, as each iteration takes one of its own.
    mg::Graph::LoopLock loop(*graph);
    if (!graph->AddMachine(loop, mach).ok()) std::abort();
  }
  // Larger than the biggest payload a UDP datagram can carry, so no update is cut short.
  std::vector<char> buffer(65536);
  // The sender's running totals. The update carries increments, but its checksum and MTimeSum
  // describe the state after it: the first round sends Checksum(0, 2, 2) with a sum of 2, the
  // second Checksum(0, 3, 4) with 4. Nothing is rolled back between rounds.
  uint64_t queue_tick = 1, tick = 0;
  for (auto _ : state) {
    // Sender: encode and seal one update (two more ticks of state 3).
    mg::types::MsgGraphUpdate update{
        .Update = morvex::rpc::MsgSrvUpdate{.Indexes = {3},
                                            .Ticks = {2},
                                            .QueueTick = 1,
                                            .Checksum =
                                                morvex::rpc::Checksum(0, queue_tick + 1, tick + 2)},
        .MachId = mach.Serialized->id,
        .MTimeSum = tick + 2,
        .SchemaHash = mach.SchemaHash};
    if (!sink->Write(mg::network::EncodeUpdate(update, mg::network::Encoding::kMsgpack)).ok()) {
      return state.SkipWithError("send failed");
    }
    // Receiver: read, open, decode, apply.
    std::string from;
    // Sender and receiver share this thread: the datagram waits in the socket's buffer between the
    // write and this read.
    base::Result<size_t> n = listener->ReadFrom(buffer, &from);
    if (!n.ok()) return state.SkipWithError("receive failed");
    base::Result<mg::types::MsgGraphUpdate> got = mg::network::DecodeUpdate(
        std::string_view(buffer.data(), *n), mg::network::Encoding::kMsgpack);
    // Taken after decoding, so it covers just the update's application, and released at the end of
    // the iteration.
    mg::Graph::LoopLock loop(*graph);
    if (!got.ok() || !graph->ParseMsgRpc(loop, *got)) return state.SkipWithError("not applied");
    // Advanced only once the graph has accepted the update, which keeps the totals in step with it
    // for the next round.
    queue_tick += 1;
    tick += 2;
  }
}
BENCHMARK(BM_GraphSyncUpdate);

// sendto and recvfrom of a datagram of the sealed update's size.
void BM_UdpSendRecvFloor(benchmark::State& state) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0), sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is still zero, so bind picks a free one. getsockname then writes it into the same
  // struct, which sendto uses as its destination.
  bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  // Shaped like the update in BM_GraphSyncUpdate. It is never applied, so the checksum is mere
  // filler; what counts is the encoded length.
  mg::types::MsgGraphUpdate update{
      .Update =
          morvex::rpc::MsgSrvUpdate{.Indexes = {3}, .Ticks = {2}, .QueueTick = 1, .Checksum = 9},
      .MachId = "mach-0",
      .MTimeSum = 2,
      .SchemaHash = Machines()[0].SchemaHash};
  // Encoded length plus the cipher's overhead. The content does not matter to the kernel, so it is
  // plain filler.
  std::string datagram(mg::network::EncodeUpdate(update, mg::network::Encoding::kMsgpack).size() +
                           mg::packet::kOverheadBytes,
                       'x');
  std::array<char, 65536> buffer;
  for (auto _ : state) {
    sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof(address));
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    benchmark::DoNotOptimize(recvfrom(receiver, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &from_length));
  }
  close(receiver);
  close(sender);
}
BENCHMARK(BM_UdpSendRecvFloor);

// Shared by the two cipher benchmarks, whose times are comparable only for equal payloads.
constexpr size_t kPayloadBytes = 96;

void BM_CipherSealOpen(benchmark::State& state) {
  std::shared_ptr<mg::packet::Cipher> cipher = *mg::packet::Cipher::New(1, Key());
  mg::packet::NonceSource source = mg::packet::NonceSource::New();
  // `out` is declared outside the loop and handed to each Open(), while the sealed packet is a new
  // string each round.
  std::string payload(kPayloadBytes, 'p'), out;
  for (auto _ : state) {
    std::string packet = *cipher->Seal(source, payload);
    benchmark::DoNotOptimize(cipher->Open(packet, out));
  }
}
BENCHMARK(BM_CipherSealOpen);

// The same work in bare EVP calls at their cheapest: the cipher fetched
// once, a sealing and an opening context set to it once, each packet
// setting only the key and nonce; one sealed buffer, one opened one.
void BM_EvpSealOpenFloor(benchmark::State& state) {
  std::vector<uint8_t> key = Key();
  // Twelve bytes, the nonce length of ChaCha20-Poly1305. The first four stay zero and the counter
  // fills the other eight.
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, 14> aad{};
  std::string payload(kPayloadBytes, 'p');
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  // With a null key and nonce this call just sets the cipher; the loop later passes a null cipher
  // to keep it and supplies the rest.
  EVP_EncryptInit_ex(seal, cipher, nullptr, nullptr, nullptr);
  EVP_DecryptInit_ex(open, cipher, nullptr, nullptr, nullptr);
  uint64_t counter = 0;
  for (auto _ : state) {
    // Each packet gets a new nonce, from 1 upward, because this cipher must not seal twice under
    // the same key and nonce.
    ++counter;
    std::memcpy(nonce.data() + 4, &counter, 8);
    // Ciphertext followed by the 16-byte tag: 96 + 16 = 112 bytes.
    std::string sealed(payload.size() + 16, '\0');
    std::string opened(payload.size(), '\0');
    int length = 0;
    auto* s = reinterpret_cast<uint8_t*>(sealed.data());
    EVP_EncryptInit_ex(seal, nullptr, nullptr, key.data(), nonce.data());
    // A null output pointer marks the input as associated data, which is authenticated but not
    // encrypted. It has to precede the payload, and opening must supply the same bytes.
    EVP_EncryptUpdate(seal, nullptr, &length, aad.data(), aad.size());
    EVP_EncryptUpdate(seal, s, &length, reinterpret_cast<const uint8_t*>(payload.data()),
                      payload.size());
    // The tag exists only after this call, so it is fetched next and stored behind the ciphertext.
    EVP_EncryptFinal_ex(seal, s + length, &length);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_AEAD_GET_TAG, 16, s + payload.size());
    EVP_DecryptInit_ex(open, nullptr, nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(open, nullptr, &length, aad.data(), aad.size());
    EVP_DecryptUpdate(open, reinterpret_cast<uint8_t*>(opened.data()), &length, s, payload.size());
    // The expected tag must be set before the final call, which is where it is compared and a
    // mismatch shows up as a failure result.
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_AEAD_SET_TAG, 16, s + payload.size());
    benchmark::DoNotOptimize(
        EVP_DecryptFinal_ex(open, reinterpret_cast<uint8_t*>(opened.data()) + length, &length));
  }
  EVP_CIPHER_CTX_free(open);
  EVP_CIPHER_CTX_free(seal);
  // A fetched cipher is owned by the caller, so it is released here besides the two contexts.
  EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_EvpSealOpenFloor);

}  // namespace

BENCHMARK_MAIN();
