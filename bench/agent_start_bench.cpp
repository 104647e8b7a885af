// Starting the program, measured as a user meets it, each as a child
// process of this benchmark:
//   BM_VersionProcess       `larimo --version`: the floor of any start.
//   BM_SecondRunHandOver    a second `larimo` while one runs: it hands the
//                           dashboard over and exits (goal: within 2x the floor).
//   BM_FirstRunToDashboard  a first run in an empty home until its
//                           dashboard answers `GET /` (goal: within 5x).
// Every run gets a private HOME and a recording `xdg-open` first in PATH.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/http/client.h"
#include "base/testing/loopback.h"
#include "base/testing/machine_lock.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace agent_start_bench {

const char* Larimo() { return LARIMO_PROGRAM; }

// A private home with the opener stub; with `free_port` a configuration
// whose dashboard takes any free port, else none (the first run writes the
// template).
struct Home {
  base::TempDir dir{"agent_start_bench"};
  std::vector<std::string> env;

  explicit Home(bool free_port = false) {
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::path opener = dir.path() / "bin/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> \"" << (dir.path() / "opened").string()
                          << "\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    if (free_port) {
      // The web server, the agent's mux on the next port, the terminal UI's
      // two ports and the log page's.
      const uint16_t port = base::FreeLoopbackPorts(5);
      std::filesystem::create_directories(dir.path() / ".config");
      std::ofstream(dir.path() / ".config/larimo.kdl")
          << "Web {\n  Addr \"127.0.0.1:" << port << "\"\n  LogPort " << port + 4 << "\n}\n"
          << "TUI {\n  PortSSH " << port + 2 << "\n  PortWeb " << port + 3 << "\n}\n";
    }
    const char* path = std::getenv("PATH");
    env = {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
           "PATH=" + (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  }
  std::filesystem::path AddrFile() const { return dir.path() / ".local/share/larimo/rimo.addr"; }
};

// Waits (bounded) until `ready` answers true.
template <typename F>
bool Until(F ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void BM_VersionProcess(benchmark::State& state) {
  for (auto _ : state) {
    base::ProgramResult r = base::RunProgram({Larimo(), "--version"});
    if (r.status != 0) state.SkipWithError("larimo --version failed");
  }
}
BENCHMARK(BM_VersionProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecondRunHandOver(benchmark::State& state) {
  Home home(/*free_port=*/true);
  base::ChildProgram first = base::ChildProgram::Start({Larimo(), "--browser"}, {.env = home.env});
  if (!first.ok() || !Until([&] { return std::filesystem::exists(home.AddrFile()); })) {
    state.SkipWithError("the first instance did not start");
    return;
  }
  for (auto _ : state) {
    base::ProgramResult r = base::RunProgram({Larimo(), "--browser"},
                                             {.env = home.env, .stderr_to = base::StderrTo::kNull});
    if (r.status != 0 || r.out != "Opening in the existing instance...\n") {
      state.SkipWithError("the hand-over failed");
      break;
    }
  }
  first.Kill(SIGTERM);
  first.Wait();
}
BENCHMARK(BM_SecondRunHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstRunToDashboard(benchmark::State& state) {
  // The template's ports, which tests of other build trees may use too.
  base::MachineLock ports("template-ports");
  base::http::Client client;
  constexpr int kPort = 14854;  // the template's dashboard
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<Home>();
    state.ResumeTiming();
    base::ChildProgram run = base::ChildProgram::Start({Larimo(), "--browser"}, {.env = home->env});
    bool answered = run.ok() && Until([&] {
                      auto [ctx, cancel] =
                          base::WithTimeout(base::Background(), std::chrono::seconds(1));
                      base::Result<base::http::Response> got =
                          client.Get(ctx, "http://127.0.0.1:" + std::to_string(kPort) + "/");
                      cancel();
                      return got.ok() && got->status == 200;
                    });
    state.PauseTiming();
    run.Kill(SIGTERM);
    run.Wait();
    home.reset();
    state.ResumeTiming();
    if (!answered) {
      state.SkipWithError("the dashboard did not answer");
      break;
    }
  }
}
BENCHMARK(BM_FirstRunToDashboard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace agent_start_bench

BENCHMARK_MAIN();
