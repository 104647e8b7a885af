// The other process of the network graph's two-process tests. It traces
// one machine "child-m" (states A, B, C) on a network graph listening on
// 127.0.0.1, prints "addr <listen address>", then follows commands on
// standard input, one per line, answering each with "ok" or a value:
//   emit <address>   emit to a sink
//   add <state>      add a state to the machine
//   drop on|off      the broadcast drop switch
//   lossy on|off     a sink connection that loses every other datagram
//   time             prints the machine's ticks separated by blanks
//   resends          prints the resend requests it answered
// With a 64-digit hexadecimal key as its argument, datagrams are sealed.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "morvex/pkg/graph/network/network_graph.h"
#include "morvex/pkg/machine/machine.h"

namespace net_child {

namespace mn = morvex::graph::network;
namespace mp = morvex::graph::packet;

std::atomic<bool> lossy{false};

class LossyConn final : public mp::Conn {
 public:
  explicit LossyConn(std::unique_ptr<mp::Conn> conn) : conn_(std::move(conn)) {}
  base::Result<size_t> Read(std::span<char> buffer) override { return conn_->Read(buffer); }
  base::Result<size_t> Write(std::string_view payload) override {
    if (lossy.load() && lose_.exchange(!lose_.load())) return payload.size();
    return conn_->Write(payload);
  }
  void Close() override { conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  void SetReadDeadline(mp::Deadline d) override { conn_->SetReadDeadline(d); }
  void SetWriteDeadline(mp::Deadline d) override { conn_->SetWriteDeadline(d); }

 private:
  std::unique_ptr<mp::Conn> conn_;
  std::atomic<bool> lose_{false};
};

int Run(int argc, char** argv) {
  mn::NetworkGraphOpts opts{.PushInterval = std::chrono::milliseconds(20)};
  if (argc > 1) {
    std::string hex = argv[1];
    std::vector<uint8_t> key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      key.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    base::Result<std::shared_ptr<mp::Cipher>> cipher = mp::Cipher::New(1, key);
    if (!cipher.ok()) return 2;
    opts.Cipher = *cipher;
  }
  opts.Dial = [](std::string_view address) -> base::Result<std::unique_ptr<mp::Conn>> {
    std::unique_ptr<mp::Conn> conn = TRY(mp::DialUdp(address));
    return std::unique_ptr<mp::Conn>(std::make_unique<LossyConn>(std::move(conn)));
  };
  base::Result<std::shared_ptr<mn::NetworkGraph>> net = mn::NewNetworkGraph(
      base::Background(), "127.0.0.1:0", morvex::graph::Graph::New(nullptr), std::move(opts));
  if (!net.ok()) return 3;
  morvex::machine::Schema schema{{"A", morvex::machine::State{.multi = true}},
                                 {"B", morvex::machine::State{}},
                                 {"C", morvex::machine::State{}}};
  auto mach = morvex::machine::Machine::New(base::Background(), schema,
                                            morvex::machine::Opts{.id = "child-m"});
  if (!(*net)->TraceMach(mach).ok()) return 4;
  std::printf("addr %s\n", (*net)->Addr().c_str());
  std::fflush(stdout);
  std::string command;
  while (std::cin >> command) {
    if (command == "emit") {
      std::string address;
      std::cin >> address;
      (*net)->EmitToAddr(address);
      std::printf("ok\n");
    } else if (command == "add") {
      std::string state;
      std::cin >> state;
      mach->Add1(state);
      std::printf("ok\n");
    } else if (command == "drop" || command == "lossy") {
      std::string on;
      std::cin >> on;
      (command == "drop" ? (*net)->TestBroadcastRandomDrops : lossy) = on == "on";
      std::printf("ok\n");
    } else if (command == "time") {
      std::string line;
      for (uint64_t tick : mach->Time()) line += (line.empty() ? "" : " ") + std::to_string(tick);
      std::printf("%s\n", line.c_str());
    } else if (command == "resends") {
      std::printf("%u\n", (*net)->MetricResendsHandled.load());
    } else {
      std::printf("unknown\n");
    }
    std::fflush(stdout);
  }
  (void)(*net)->Close();
  return 0;
}

}  // namespace net_child

int main(int argc, char** argv) { return net_child::Run(argc, argv); }
