#pragma once
// `StateLoop`: guards a loop that runs while a state is active. It ends the
// loop when the state ends, when the caller's context or own check fails,
// or when the loop makes the machine's clock grow too fast; the two
// machine-side cases are reported on the machine as errors.
//
//   StateLoop loop = NewStateLoop(mach, "Polling");
//   while (loop.Ok(ctx)) {
//     Poll();
//   }
//
// One task runs the loop and calls Ok; Break and Ended may come from any
// task (the counters are atomics).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context/context.h"
#include "morvex/pkg/machine/api.h"

namespace morvex::helpers {

// Length of a counting window.
inline constexpr std::chrono::nanoseconds kStateLoopResetInterval = std::chrono::seconds(1);
// Most ticks of the loop's states between two checks within one window.
inline constexpr uint64_t kStateLoopThreshold = 500;

class StateLoop {
 public:
  // An ended loop without a machine.
  StateLoop() = default;
  StateLoop(const StateLoop&) = delete;
  StateLoop& operator=(const StateLoop&) = delete;
  StateLoop(StateLoop&& other) noexcept;
  StateLoop& operator=(StateLoop&& other) noexcept;

  std::chrono::nanoseconds reset_interval = kStateLoopResetInterval;
  uint64_t threshold = kStateLoopThreshold;

  // Whether to run the next iteration; call once per iteration.
  bool Ok(const std::optional<base::Context>& ctx = std::nullopt);
  // Ends the loop and logs it on the machine.
  void Break();
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  // The tick sum of the loop's states now.
  uint64_t Sum() const;
  // "StateLoop: ok for <machine id>/<state>", or "ended".
  std::string String() const;

 private:
  friend StateLoop NewStateLoop(std::shared_ptr<machine::Api> mach, const std::string& state,
                                std::function<bool()> check);

  // The time sum at the last reset or passing check.
  std::atomic<uint64_t> last_mtime_{0};
  // Start of the window, steady-clock nanoseconds; 0 before the first check.
  std::atomic<int64_t> last_htime_{0};
  std::atomic<bool> ended_{true};
  std::string loop_state_;
  // The loop state, its Require states, then the states with a relation
  // towards it (a state may come twice).
  machine::S ctx_states_;
  std::shared_ptr<machine::Api> mach_;
  std::function<bool()> check_;
  uint64_t start_mtime_ = 0;
  std::chrono::steady_clock::time_point start_htime_;
};

// A running loop for `state`, or an ended one when the machine is disposed
// or lacks the state. `check`, when set, must keep answering true.
StateLoop NewStateLoop(std::shared_ptr<machine::Api> mach, const std::string& state,
                       std::function<bool()> check = nullptr);

}  // namespace morvex::helpers
