#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/ssh/pump_internal.h"
#include "base/task/task.h"

namespace base::ssh::internal {

struct Loop::Impl {
  std::shared_ptr<LoopWaker> waker = std::make_shared<LoopWaker>();
  std::thread thread;

  std::mutex mu;
  std::vector<Pump*> incoming;  // adopted, not yet served; guarded by mu
  bool stopping = false;        // guarded by mu

  // The loop thread's only.
  std::vector<Pump*> pumps;
  std::vector<pollfd> fds;      // the waker's first, then each pump's
  std::vector<size_t> fds_end;  // where each pump's descriptors end in fds

  void Run();
  // One poll and what follows it; false once stopping.
  bool Turn();
  void LeaveAll();
  // Milliseconds until the nearest close times out; -1 when none waits.
  int Timeout() const;
};

bool Loop::Impl::Turn() {
  // 1. Wait for a socket, a program's input, a wake or a close's time.
  fds.clear();
  fds_end.clear();
  fds.push_back(pollfd{waker->Fd(), POLLIN, 0});
  for (const Pump* pump : pumps) {
    pump->AddPollFds(fds);
    fds_end.push_back(fds.size());
  }
  if (poll(fds.data(), fds.size(), Timeout()) < 0 && errno != EINTR) {
    // Only a lack of memory makes poll fail (a descriptor that went shows
    // as POLLNVAL, and its Service finds the session gone): try again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fds[0].revents != 0) waker->Drain();

  // 2. Connections handed over meanwhile, and the stop. They join the list
  // under the lock: should it fail to grow, they stay in `incoming`, which
  // LeaveAll empties; so a panic from here on hands every one back.
  const size_t polled = pumps.size();
  bool stop = false;
  {
    std::lock_guard lock(mu);
    pumps.insert(pumps.end(), incoming.begin(), incoming.end());
    incoming.clear();
    stop = stopping;
  }
  if (stop) return false;

  // 3. Every connection moves along; the new ones look at their socket.
  auto now = std::chrono::steady_clock::now();
  size_t begin = 1;
  loop_detail::ServeEach(
      pumps,
      [&](Pump* pump, size_t i) {
        bool ready = i >= polled;
        if (i < polled) {
          for (size_t f = begin; f < fds_end[i]; ++f) ready = ready || fds[f].revents != 0;
          begin = fds_end[i];
        }
        return pump->Service(now, ready);
      },
      [](Pump* pump, Pump::Verdict verdict) { pump->Leave(verdict); });
  return true;
}

void Loop::Impl::Run() {
  (void)RunCatchingPanics("ssh loop", [&] {
    while (Turn()) {
    }
  });
  // Stopped, or a panic: nothing more is adopted, and whoever is left goes
  // back to its own thread.
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  LeaveAll();
}

void Loop::Impl::LeaveAll() {
  std::vector<Pump*> fresh;
  {
    std::lock_guard lock(mu);
    fresh.swap(incoming);
  }
  pumps.insert(pumps.end(), fresh.begin(), fresh.end());
  for (Pump* pump : pumps) pump->Leave(Pump::Verdict::kHangUp);
  pumps.clear();
}

int Loop::Impl::Timeout() const {
  std::optional<std::chrono::steady_clock::time_point> nearest;
  for (const Pump* pump : pumps) {
    std::chrono::steady_clock::time_point deadline;
    if (pump->Closing(&deadline) && (!nearest || deadline < *nearest)) nearest = deadline;
  }
  if (!nearest) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*nearest - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

Result<std::unique_ptr<Loop>> Loop::Start() {
  auto impl = std::make_unique<Impl>();
  if (impl->waker->Fd() < 0) return Errorf("%w: no eventfd for the loop", ErrListen);
  impl->thread = std::thread([raw = impl.get()] { raw->Run(); });
  return std::unique_ptr<Loop>(new Loop(std::move(impl)));
}

Loop::Loop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Loop::~Loop() { Stop(); }

bool Loop::Adopt(Pump* pump) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return false;
    impl_->incoming.push_back(pump);
  }
  impl_->waker->Wake();
  return true;
}

void Loop::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->waker->Wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::shared_ptr<LoopWaker>& Loop::Waker() const { return impl_->waker; }

}  // namespace base::ssh::internal
