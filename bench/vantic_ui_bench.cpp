// The agent's terminal UI: a message added on the agent machine until the
// frame showing it is seen, on the simulation screen and by libssh clients
// over SSH (one session, ten sessions, each client read on a thread of its
// own as separate terminals would), and the clock's line chart beside
// writing the same cells directly. Every peer runs in this program, so
// each ratio comes from one run:
//   BM_SshTuiMessage / BM_SimScreenTuiMessage   the SSH transport's cost
//   BM_UIMsgTenSessions / BM_UIMsgOneSession     the cost of more sessions
//   BM_LineChart / BM_SetContentSameCells        the chart's own cost
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/slog/logger.h"
#include "base/ssh/testing/client.h"
#include "grille/screen/sim_screen.h"
#include "morvex/pkg/machine/machine.h"
#include "termchart/chart.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"
#include "vantic/states/agent_states.h"
#include "vantic/ui/testing/frame_reader.h"
#include "vantic/ui/testing/tui_host.h"
#include "vantic/ui/testing/watched_screen.h"

namespace {

namespace mm = morvex::machine;
namespace screen = grille::screen;
using vantic::ui::testing::FrameReader;
using vantic::ui::testing::TuiHost;
using vantic::ui::testing::WatchedScreen;

constexpr int kWidth = 100;
constexpr int kHeight = 40;
constexpr std::chrono::seconds kWait{30};
// Messages shown before the list is emptied again, so every iteration
// renders a list of about the same length.
constexpr int kMessagesPerClean = 32;

// CPU time of every thread of this program (server, UIs and clients).
std::chrono::nanoseconds ProcessCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Context switches of every thread of this program so far, those it asked
// for (a wait) and those it did not (preempted): each is a thread put to
// sleep and woken again, which costs far more than the work around it.
int64_t ProcessSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

std::string BenchTempDir() {
  char pattern[] = "/tmp/larimo-bench-tui-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

// The agent machine in UI mode, with the application's handling of
// terminal UIs.
struct World {
  std::string dir = BenchTempDir();
  vantic::shared::Config cfg = vantic::shared::DefaultConfig();
  std::shared_ptr<mm::Machine> agent;
  std::unique_ptr<TuiHost> host;
  int next = 0;
  // Spent in adding the messages: the agent machine running every UI's
  // handlers for them, one after another.
  std::chrono::steady_clock::duration add_time{};

  World() {
    mm::Opts opts;
    opts.id = "agent";
    agent = mm::Machine::New(base::Background(), vantic::states::AgentBaseSchema, opts);
    agent->Add({vantic::states::AgentBaseStates.Start, vantic::states::AgentBaseStates.UIMode});
    host = std::make_unique<TuiHost>(agent, base::slog::Default(), &cfg);
  }
  ~World() {
    host->StopAll();
    host.reset();
    agent->Dispose();
    (void)agent->WhenDisposed().WaitFor(kWait);
    std::filesystem::remove_all(dir);
  }
  // The text of message `n`: each is new, so the frame showing it is a
  // new frame.
  static std::string MsgText(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "msg-%08d", n);
    return text;
  }
  // Adds the next message, its time counted in add_time when `timed`.
  std::string AddMsg(bool timed = true) {
    std::string text = MsgText(next++);
    vantic::shared::AUIMsg msg;
    msg.Msg = std::make_shared<vantic::shared::Msg>(vantic::shared::Msg{{"assistant"}, text, {}});
    auto start = std::chrono::steady_clock::now();
    agent->Add1(vantic::states::AgentBaseStates.UIMsg, mm::Pass(msg));
    if (timed) add_time += std::chrono::steady_clock::now() - start;
    return text;
  }
  void Clean() {
    agent->Add1(vantic::states::AgentBaseStates.UICleanOutput);
    agent->Remove1(vantic::states::AgentBaseStates.UICleanOutput);
  }
};

struct SshClient {
  std::unique_ptr<base::ssh::testing::TestClient> client;
  FrameReader frame{kWidth, kHeight};

  // Why the last wait failed: how the reads ended and what the frame
  // showed then.
  std::string failure;

  // Reads until the frame shows `text`; false when it never does.
  bool WaitShowsQuietly(std::string_view text) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + kWait;
    size_t bytes_read = 0;
    while (!frame.Shows(text)) {
      base::Result<std::string> bytes = client->Read(kWait);
      const char* why = !bytes.ok()                                   ? "the read failed"
                        : bytes->empty() && client->AtEnd()           ? "the channel ended"
                        : bytes->empty()                              ? "nothing came in time"
                        : std::chrono::steady_clock::now() > deadline ? "bytes came too late"
                                                                      : nullptr;
      if (why != nullptr) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        char head[160];
        std::snprintf(head, sizeof head, "waiting for %.*s: %s after %lld ms, %zu bytes read\n",
                      static_cast<int>(text.size()), text.data(), why,
                      static_cast<long long>(waited.count()), bytes_read);
        failure =
            head + (bytes.ok() ? std::string() : bytes.error().Message() + "\n") + frame.Shown();
        return false;
      }
      bytes_read += bytes->size();
      frame.Take(*bytes);
    }
    return true;
  }
  void WaitShows(std::string_view text, benchmark::State& state) {
    if (!WaitShowsQuietly(text)) {
      std::fprintf(stderr, "%s", failure.c_str());
      state.SkipWithError("the SSH client never saw the message");
    }
  }
};

void BM_SimScreenTuiMessage(benchmark::State& state) {
  World world;
  auto shown = std::make_shared<WatchedScreen>(kWidth, kHeight);
  if (shown->Init() || !world.host->Attach(shown, "sim").ok() ||
      !shown->WaitText("Messages", std::chrono::steady_clock::now() + kWait)) {
    state.SkipWithError("the UI did not start");
    return;
  }
  for (auto _ : state) {
    std::string text = world.AddMsg();
    if (!shown->WaitText(text, std::chrono::steady_clock::now() + kWait)) {
      state.SkipWithError("the screen never showed the message");
      break;
    }
    if (world.next % kMessagesPerClean == 0) {
      state.PauseTiming();
      world.Clean();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_SimScreenTuiMessage)->UseRealTime()->Unit(benchmark::kMicrosecond);

// `sessions` SSH clients, each with its own terminal UI and, as separate
// terminals would, its own reader thread that only reads its connection:
// round r's text is known in advance (`text_of(r)`), so a reader goes on
// to the next round's text as soon as it has seen one, and only its
// connection wakes it. An iteration ends when every client has read a
// frame showing the message; the last reader to see it wakes the
// benchmark's thread.
class SessionReaders {
 public:
  SessionReaders(std::vector<SshClient>& clients, std::function<std::string(uint64_t)> text_of)
      : clients_(clients), text_of_(std::move(text_of)) {
    left_.store(clients_.size());
    for (size_t i = 0; i < clients_.size(); ++i) threads_.emplace_back([this, i] { Read(i); });
  }
  // Readers end once they have seen round `last`'s text, which the caller
  // then shows (or once a read failed).
  void StopAfter(uint64_t last) { stop_after_.store(last); }
  ~SessionReaders() {
    for (std::thread& thread : threads_) thread.join();
  }
  // Every client has shown round `round`'s text; false when one never did.
  // Rounds are waited for in order, each after its message was added.
  bool AllShow(uint64_t round) {
    std::unique_lock lock(mu_);
    finished_.wait(lock, [&] { return done_rounds_ > round; });
    return !failed_.load();
  }

 private:
  void Read(size_t index) {
    for (uint64_t round = 0;; ++round) {
      bool shown = clients_[index].WaitShowsQuietly(text_of_(round));
      if (!shown) {
        std::fprintf(stderr, "client %zu of %zu, round %llu, %s", index, clients_.size(),
                     static_cast<unsigned long long>(round), clients_[index].failure.c_str());
        failed_.store(true);
      }
      // A reader cannot see round r + 1 before every reader has seen round
      // r: its message is added only then. So one counter serves every
      // round; the last reader of a round resets it for the next.
      if (left_.fetch_sub(1) == 1) {
        left_.store(clients_.size());
        {
          std::lock_guard lock(mu_);
          done_rounds_ = round + 1;
        }
        finished_.notify_one();
      }
      if (!shown || round >= stop_after_.load()) return;
    }
  }

  std::vector<SshClient>& clients_;
  std::function<std::string(uint64_t)> text_of_;
  std::vector<std::thread> threads_;
  // Readers yet to see this round's text. The last reader of a round
  // resets it before it wakes the benchmark's thread, so before the next
  // round's message is added and any reader can count it down again.
  std::atomic<size_t> left_{0};
  // Set by a reader whose read failed, before its count down of left_:
  // the round's last reader counts down after it and then publishes
  // done_rounds_ under mu_, so AllShow, waiting on that, sees it.
  std::atomic<bool> failed_{false};
  // The last round the readers read, stored before that round's message is
  // added: a reader that has seen its text reads it; one still on an
  // earlier round may read either value and goes on, as it must.
  std::atomic<uint64_t> stop_after_{UINT64_MAX};
  std::mutex mu_;
  std::condition_variable finished_;
  uint64_t done_rounds_ = 0;  // guarded by mu_: rounds every reader has seen
};

void SshMessages(benchmark::State& state, int sessions) {
  World world;
  base::Result<uint16_t> port = world.host->StartSsh(world.dir + "/ssh_host_ed25519_key");
  if (!port.ok()) {
    state.SkipWithError("the SSH server did not start");
    return;
  }
  std::vector<SshClient> clients(sessions);
  for (SshClient& c : clients) {
    auto client = base::ssh::testing::TestClient::Connect(
        *port, {.term = "xterm-256color", .width = kWidth, .height = kHeight});
    if (!client.ok()) {
      state.SkipWithError("the SSH client did not connect");
      return;
    }
    c.client = std::move(*client);
    c.WaitShows("Messages", state);
  }
  std::chrono::nanoseconds cpu{};
  int64_t switches = 0;
  {
    const int first = world.next;
    SessionReaders readers(clients, [first](uint64_t round) {
      return World::MsgText(first + static_cast<int>(round));
    });
    std::chrono::nanoseconds cpu_start = ProcessCpu();
    int64_t switches_start = ProcessSwitches();
    uint64_t round = 0;
    bool failed = false;
    for (auto _ : state) {
      world.AddMsg();
      if (!readers.AllShow(round++)) {
        state.SkipWithError("an SSH client never saw the message");
        failed = true;
        break;
      }
      if (world.next % kMessagesPerClean == 0) {
        state.PauseTiming();
        world.Clean();
        state.ResumeTiming();
      }
    }
    cpu = ProcessCpu() - cpu_start;
    switches = ProcessSwitches() - switches_start;
    // One more message, untimed, lets every reader end.
    readers.StopAfter(round);
    if (!failed) world.AddMsg(/*timed=*/false);
  }
  for (SshClient& c : clients) c.client->Close();
  state.counters["add_us"] =
      benchmark::Counter(std::chrono::duration<double, std::micro>(world.add_time).count() /
                         static_cast<double>(std::max<int64_t>(1, state.iterations())));
  // Every thread's CPU per message, the emptying of the list included.
  state.counters["cpu_us"] =
      benchmark::Counter(std::chrono::duration<double, std::micro>(cpu).count() /
                         static_cast<double>(std::max<int64_t>(1, state.iterations())));
  // And its context switches per message.
  state.counters["switches"] =
      benchmark::Counter(static_cast<double>(switches) /
                         static_cast<double>(std::max<int64_t>(1, state.iterations())));
}

void BM_SshTuiMessage(benchmark::State& state) { SshMessages(state, 1); }
BENCHMARK(BM_SshTuiMessage)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_UIMsgOneSession(benchmark::State& state) { SshMessages(state, 1); }
BENCHMARK(BM_UIMsgOneSession)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_UIMsgTenSessions(benchmark::State& state) { SshMessages(state, 10); }
BENCHMARK(BM_UIMsgTenSessions)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- the chart ----

// Four series of 80 values as the clock pane draws them: zeros around a
// busy middle.
std::vector<std::vector<double>> ClockSeries() {
  std::vector<std::vector<double>> series(4, std::vector<double>(80, 0));
  for (size_t s = 0; s < series.size(); ++s) {
    for (int i = 33; i < 48; ++i) series[s][i] = std::fmod(i * 7.0 + s * 3.0, 11.0);
  }
  return series;
}

// A simulation screen that also keeps every SetContent it is given.
class RecordingScreen final : public screen::Screen {
 public:
  struct Write {
    int x, y;
    char32_t main;
    std::u32string comb;
    screen::Style style;
  };
  RecordingScreen(int width, int height) : sim_(width, height) {}
  std::vector<Write> writes;

  base::Error Init() override { return sim_.Init(); }
  void Fini() override { sim_.Fini(); }
  std::pair<int, int> Size() const override { return sim_.Size(); }
  std::optional<screen::Event> PollEvent() override { return sim_.PollEvent(); }
  void Clear() override { sim_.Clear(); }
  void Fill(char32_t rune, const screen::Style& style) override { sim_.Fill(rune, style); }
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const screen::Style& style) override {
    writes.push_back({x, y, main, std::u32string(comb), style});
    sim_.SetContent(x, y, main, comb, style);
  }
  screen::CellContent GetContent(int x, int y) const override { return sim_.GetContent(x, y); }
  void Show() override { sim_.Show(); }
  void Sync() override { sim_.Sync(); }
  void HideCursor() override { sim_.HideCursor(); }
  void ShowCursor(int x, int y) override { sim_.ShowCursor(x, y); }
  base::Error Suspend() override { return sim_.Suspend(); }
  base::Error Resume() override { return sim_.Resume(); }
  void EnableMouse() override { sim_.EnableMouse(); }
  void DisableMouse() override { sim_.DisableMouse(); }
  void EnablePaste() override { sim_.EnablePaste(); }
  void DisablePaste() override { sim_.DisablePaste(); }
  base::Error Beep() override { return sim_.Beep(); }

 private:
  screen::SimulationScreen sim_;
};

constexpr int kChartHeight = 5;

base::Error PlotClock(screen::Screen& out, const std::vector<std::vector<double>>& series) {
  return termchart::PlotManyToScreen(
      out, 0, 0, series,
      {termchart::Height(kChartHeight - 1), termchart::Precision(0), termchart::HideAxisY(true),
       termchart::HideAxisX(true),
       termchart::SeriesColors({screen::PaletteColor(9), screen::PaletteColor(12),
                                screen::PaletteColor(11), screen::PaletteColor(2)})});
}

void BM_LineChart(benchmark::State& state) {
  std::vector<std::vector<double>> series = ClockSeries();
  screen::SimulationScreen out(80, kChartHeight);
  for (auto _ : state) {
    if (PlotClock(out, series)) {
      state.SkipWithError("the chart failed");
      break;
    }
  }
}
BENCHMARK(BM_LineChart);

void BM_SetContentSameCells(benchmark::State& state) {
  RecordingScreen recorder(80, kChartHeight);
  if (PlotClock(recorder, ClockSeries())) {
    state.SkipWithError("the chart failed");
    return;
  }
  screen::SimulationScreen out(80, kChartHeight);
  for (auto _ : state) {
    for (const RecordingScreen::Write& w : recorder.writes) {
      out.SetContent(w.x, w.y, w.main, w.comb, w.style);
    }
    benchmark::ClobberMemory();
  }
  state.counters["cells"] = static_cast<double>(recorder.writes.size());
}
BENCHMARK(BM_SetContentSameCells);

}  // namespace

BENCHMARK_MAIN();
