#pragma once
// `TestClient`: an SSH client (libssh, client side) for tests and
// benchmarks: connects to 127.0.0.1, logs in without credentials, opens one
// session channel with or without a pseudo-terminal, and reads, writes,
// resizes and closes it.
//
//   auto client = base::ssh::testing::TestClient::Connect(port, {.term = "xterm", .width = 80,
//                                                                .height = 24});
//   TRY((*client)->Write("hello\r"));
//   std::string out = TRY((*client)->Read(std::chrono::seconds(5)));  // "" at the end
//   (*client)->Resize(100, 30);
//
// One thread at a time uses a client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base::ssh::testing {

struct ClientOptions {
  std::string user = "tester";
  std::string term;  // empty: no pseudo-terminal
  int width = 80;
  int height = 24;
  std::string command;  // empty: a shell
};

class TestClient {
 public:
  static Result<std::unique_ptr<TestClient>> Connect(uint16_t port, const ClientOptions& options);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  Error Write(std::string_view bytes);
  // What arrived on the standard stream within `timeout` (waiting for the
  // first bytes only); empty once the channel has ended.
  Result<std::string> Read(std::chrono::milliseconds timeout);
  // The same for the error stream.
  Result<std::string> ReadStderr(std::chrono::milliseconds timeout);
  Error Resize(int width, int height);
  // Whether the server ended the channel (EOF seen).
  bool AtEnd() const;
  // The exit status once the server sent one.
  std::optional<int> ExitStatus() const;
  // Closes the channel and the connection.
  void Close();

  struct Impl;

 private:
  explicit TestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::ssh::testing
