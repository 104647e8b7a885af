#pragma once
// A peer process for the mRPC tests: this test binary again, started with a
// gtest filter that selects its role and with environment keys that
// configure it. It talks to the parent line by line over its standard input
// and output, and is killed and reaped when the object goes.
//
//   ChildPeer child = ChildPeer::Spawn("RpcHostile.ServeRole", {"HOSTILE_KIND=mux"});
//   std::string addr = child.Expect("addr");
//   child.Send("is Foo");
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/run_program.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {

struct ChildPeer {
  static constexpr size_t kShownLines = 40;
  base::ChildProgram program;

  static ChildPeer Spawn(const std::string& role_test, std::vector<std::string> env) {
    ChildPeer child;
    child.program = base::ChildProgram::Start(
        {std::filesystem::canonical("/proc/self/exe").string(), "--gtest_filter=" + role_test},
        {.env = std::move(env), .pipe_input = true, .pipe_output = true});
    EXPECT_TRUE(child.program.ok()) << child.program.error();
    return child;
  }

  // The next line that starts with `word`, without it; empty when the child
  // ended first.
  std::string Expect(const std::string& word) {
    if (!program.ok()) return "";
    char buffer[65536];
    // What the child printed on the way, shown when it ends without the
    // word: its own failure says why.
    std::deque<std::string> passed;
    while (fgets(buffer, sizeof buffer, program.out()) != nullptr) {
      std::string line(buffer);
      if (line.rfind(word + " ", 0) == 0) {
        line.erase(0, word.size() + 1);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
      }
      passed.push_back(std::move(line));
      if (passed.size() > kShownLines) passed.pop_front();
    }
    std::fprintf(stderr, "the child ended before \"%s\"; its last output:\n", word.c_str());
    for (const std::string& line : passed) std::fputs(line.c_str(), stderr);
    return "";
  }

  void Send(const std::string& line) {
    if (!program.ok()) return;
    fputs((line + "\n").c_str(), program.in());
    fflush(program.in());
  }

  void Kill() {
    if (!program.ok()) return;
    program.Kill(SIGKILL);
    program.Wait();
    program = base::ChildProgram();
  }

  // The child's stdin ends: it stops and exits.
  void Close() {
    if (!program.ok()) return;
    program.Wait();
    program = base::ChildProgram();
  }
};

// Waits until a started server listens: in WebSocket mode once its HTTP
// server has a port (RpcReady comes only with the first client), else
// until RpcReady.
inline bool AwaitListening(Server& server, bool websocket, std::chrono::nanoseconds wait) {
  if (!websocket) return server.mach->When1(states::ServerStates.RpcReady).WaitFor(wait);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (server.Addr().ends_with(":0")) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace morvex::rpc
