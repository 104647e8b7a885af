#pragma once
// Test fixtures of the relay: a relay in web mode on a free port, waits,
// and a TCP echo server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/rpc/conn.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"

namespace morvex::tools::relay {

// Polls `done` until it holds or `timeout` passes: for state that no signal
// reports (a file appearing, a server's port).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A relay named "web" with only the web mode, on a port of its own, with a
// creator page at "/page"; `adjust` changes the options first.
inline std::shared_ptr<Relay> WebRelay(std::string listen, std::vector<std::string> keys = {},
                                       std::function<void(types::CliArgs&)> adjust = nullptr) {
  types::CliArgs args{.Name = "web", .AllowedPubKeys = std::move(keys)};
  args.Wasm = types::ArgsWasm{.ListenAddr = std::move(listen)};
  args.Output = [](std::string_view, std::vector<base::Any>) {};
  if (adjust) adjust(args);
  auto relay = MUST(Relay::New(base::Background(), args));
  relay->HttpMux.Handle("/page", [](base::http::Request&) {
    return base::http::Response::Text(200, "creator page");
  });
  relay->Mach->Add1("Start");
  return relay;
}

// Waits until the relay serves HTTP and gives its "ws://127.0.0.1:port".
inline std::string ReadyWsBase(Relay& relay) {
  EXPECT_TRUE(WaitUntil([&] { return relay.Mach->Is1("HttpReady") && relay.HttpPort() != 0; }));
  return "ws://127.0.0.1:" + std::to_string(relay.HttpPort());
}

// Disposes the relay and waits until it is gone, its HTTP server closed.
inline void DisposeAndWait(Relay& relay) {
  relay.Mach->Dispose();
  EXPECT_TRUE(relay.Mach->WhenDisposed().WaitFor(std::chrono::seconds(60)));
}

// Echoes every connection's bytes back until the peer ends its side.
class EchoServer {
 public:
  EchoServer() : listener_(MUST(base::ListenTcp("127.0.0.1:0"))) {
    accept_ = std::thread([this] {
      while (true) {
        base::Result<std::unique_ptr<base::Conn>> conn = listener_->Accept();
        if (!conn.ok()) return;
        std::shared_ptr<base::Conn> shared = std::move(*conn);
        std::lock_guard lock(mu_);
        conns_.push_back(shared);
        echoes_.emplace_back([shared] {
          (void)base::CopyStream(*shared, *shared);
          (void)shared->Close();
        });
      }
    });
  }
  ~EchoServer() {
    (void)listener_->Close();
    accept_.join();
    std::lock_guard lock(mu_);
    for (auto& conn : conns_) (void)conn->Close();
    for (auto& echo : echoes_) echo.join();
  }
  std::string Addr() const { return listener_->Addr(); }

 private:
  std::unique_ptr<base::Listener> listener_;
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::shared_ptr<base::Conn>> conns_;  // guarded by mu_
  std::vector<std::thread> echoes_;                 // guarded by mu_
};

}  // namespace morvex::tools::relay
