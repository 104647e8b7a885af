// The network graph between two processes on 127.0.0.1: this test's graph
// is the receiver B, the child program (child/net_child.cpp) the emitter A.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "base/testing/run_program.h"
#include "morvex/pkg/graph/network/network_graph.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::graph::network {
namespace two_process_test {

using namespace std::chrono_literals;

// Finds the child program relative to this test's own binary, so it works from any working
// directory. readlink does not terminate the string, so the length comes from its return value,
// and a failure (-1) gives an empty path.
std::string ChildPath() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, static_cast<size_t>(n > 0 ? n : 0));
  return path.substr(0, path.rfind('/')) + "/morvex/pkg/graph/network/graph_net_child";
}

// The child receives the key as hex. The sealed test builds the same 32 bytes in memory, so the
// two have to change together.
constexpr std::string_view kKeyHex =
    "4242424242424242424242424242424242424242424242424242424242424242";

// Talks to the child over pipes in strict turns: one command line out, one reply line back. A
// reply left unread would shift the answers to all later commands.
class Child {
 public:
  explicit Child(bool sealed) {
    std::vector<std::string> argv{ChildPath()};
    if (sealed) argv.emplace_back(kKeyHex);
    child_ = base::ChildProgram::Start(argv, {.pipe_input = true, .pipe_output = true});
    // The child speaks first and reports its address. If the line is anything else, addr_ stays
    // empty, which a test can check for.
    std::string first = Line();
    if (first.rfind("addr ", 0) == 0) addr_ = first.substr(5);
  }
  ~Child() { child_.Wait(); }
  const std::string& Addr() const { return addr_; }
  std::string Ask(const std::string& command) {
    std::fprintf(child_.in(), "%s\n", command.c_str());
    // A pipe is block-buffered, so without the flush the command could stay in this process while
    // both sides wait for each other.
    std::fflush(child_.in());
    return Line();
  }
  machine::Time Time() {
    std::istringstream in(Ask("time"));
    machine::Time time;
    uint64_t tick;
    while (in >> tick) time.push_back(tick);
    return time;
  }

 private:
  std::string Line() {
    char buffer[4096];
    // A closed pipe gives an empty string, so a child that has died shows up as a wrong answer and
    // does not hang the test.
    if (!child_.out() || !std::fgets(buffer, sizeof buffer, child_.out())) return "";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  base::ChildProgram child_;
  std::string addr_;
};

// The schema the child traces, which B must know to take its updates.
void ShareChildSchema(NetworkGraph& net) {
  machine::Schema schema{
      {"A", machine::State{.multi = true}}, {"B", machine::State{}}, {"C", machine::State{}}};
  // This machine exists just to yield its finished schema and its state order. The hash must be
  // taken from that schema and not from the short one above.
  auto mach = machine::Machine::New(base::Background(), schema, machine::Opts{.id = "schema"});
  machine::Schema full = mach->Schema();
  net.AddSchema(helpers::SchemaHash(&full), {full, mach->StateNames()});
  mach->Dispose();
}

bool Matches(const NetworkGraph& net, Child& child, std::chrono::milliseconds limit) {
  // The wanted clock is read once, which is enough because the child changes its machine on
  // commands and none is sent during the wait. The deadline starts after the answer, so pipe
  // delays do not eat into short limits.
  machine::Time want = child.Time();
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::optional<types::Machine> record = net.graph()->Machine("child-m");
    if (record && record->Serialized->time == want) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
}

std::shared_ptr<NetworkGraph> Receiver(std::shared_ptr<packet::Cipher> cipher = nullptr) {
  base::Result<std::shared_ptr<NetworkGraph>> net =
      NewNetworkGraph(base::Background(), "127.0.0.1:0", Graph::New(nullptr),
                      {.PushInterval = 20ms, .Cipher = std::move(cipher)});
  EXPECT_TRUE(net.ok());
  ShareChildSchema(**net);
  return *net;
}

TEST(GraphTwoProcesses, TheReceiverFollowsAndRecoversLosses) {
  std::shared_ptr<NetworkGraph> b = Receiver();
  Child a(false);
  ASSERT_FALSE(a.Addr().empty());
  ASSERT_EQ(a.Ask("emit " + b->Addr()), "ok");
  ASSERT_EQ(a.Ask("add A"), "ok");
  ASSERT_TRUE(Matches(*b, a, 10s));
  // Within two push intervals (with room for a loaded machine).
  ASSERT_EQ(a.Ask("add B"), "ok");
  EXPECT_TRUE(Matches(*b, a, 40ms + 200ms));

  // Dropped broadcasts lose nothing.
  ASSERT_EQ(a.Ask("drop on"), "ok");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(a.Ask("add A"), "ok");
  // Dropping is still switched on here, so the receiver has to catch up in spite of it.
  EXPECT_TRUE(Matches(*b, a, 10s));
  ASSERT_EQ(a.Ask("drop off"), "ok");

  // Lost datagrams are asked for again.
  ASSERT_EQ(a.Ask("lossy on"), "ok");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(a.Ask("add A"), "ok");
    // The pause spreads the adds over several pushes, so that there are enough datagrams for some
    // to be lost.
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_EQ(a.Ask("lossy off"), "ok");
  ASSERT_EQ(a.Ask("add C"), "ok");
  EXPECT_TRUE(Matches(*b, a, 10s));
  EXPECT_GT(b->MetricResendRequests.load(), 0u);
  EXPECT_NE(a.Ask("resends"), "0");
}

TEST(GraphTwoProcesses, SealedPacketsReplayedFromAnotherPortAreDropped) {
  std::vector<uint8_t> key(32, 0x42);
  std::shared_ptr<packet::Cipher> cipher = *packet::Cipher::New(1, key);
  std::shared_ptr<NetworkGraph> b = Receiver(cipher);
  Child a(true);
  ASSERT_EQ(a.Ask("emit " + b->Addr()), "ok");
  ASSERT_EQ(a.Ask("add A"), "ok");
  ASSERT_TRUE(Matches(*b, a, 10s));
  int64_t dropped = cipher->MetricDropped.load();
  // The payload is no update but the seal is valid, so the first copy passes the cipher and the
  // second is a replay. The counter rises by 1 and not by 2, which shows that it does not count
  // payloads that fail to decode.
  std::string packet = *cipher->Seal(packet::NonceSource::New(), "not a graph update");
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<packet::Conn> raw = *packet::DialUdp(b->Addr());
    ASSERT_TRUE(raw->Write(packet).ok());
  }
  auto end = std::chrono::steady_clock::now() + 10s;
  while (cipher->MetricDropped.load() < dropped + 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(cipher->MetricDropped.load(), dropped + 1);
  // The emitter's own packets still arrive.
  ASSERT_EQ(a.Ask("add B"), "ok");
  // The foreign packets came under another nonce prefix, so they must not disturb the emitter's
  // own replay window.
  EXPECT_TRUE(Matches(*b, a, 10s));
}

}  // namespace two_process_test
}  // namespace morvex::graph::network
