#pragma once
// The machine's tracer calls (declared in machine.h): each call walks the
// tracer list as bound at that moment. The drainer's calls about a
// transition read the list in place, kept alive by the drain flag; other
// calls take the spare copy an earlier call gave back while it is current,
// so a call moves a few pointers instead of locking the list's cell and
// moving its count. Included by the engine's sources that call tracers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine {

class Machine::SpareTracersHold {
 public:
  explicit SpareTracersHold(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  }
  ~SpareTracersHold() { flag_.clear(std::memory_order_release); }
  SpareTracersHold(const SpareTracersHold&) = delete;
  SpareTracersHold& operator=(const SpareTracersHold&) = delete;

 private:
  std::atomic_flag& flag_;
};

template <typename Fn>
void Machine::ForTracers(TracerStop stop, Fn&& fn) const {
  ForTracers(TracerCall::kAlways, stop, fn);
}

template <typename Fn>
void Machine::ForTracers(TracerCall call, TracerStop stop, Fn&& fn) const {
  if (TracersFor(call) == 0) return;
  uint64_t gen = tracers_gen_.load(std::memory_order_acquire);
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> list = TakeTracers(gen);
  CallTracers(*list, call, stop, fn);
  GiveBackTracers(std::move(list), gen);
}

template <typename Fn>
void Machine::ForTracers(HeldTracers* held, TracerCall call, TracerStop stop, Fn&& fn) const {
  if (held == nullptr) return ForTracers(call, stop, fn);
  if (TracersFor(call) == 0) return;
  uint64_t gen = tracers_gen_.load(std::memory_order_acquire);
  if (held->list == nullptr || held->gen != gen) {
    // A list of an older generation is not kept as the spare.
    GiveBackTracers(std::move(held->list), held->gen);
    held->list = TakeTracers(gen);
    held->gen = gen;
  }
  CallTracers(*held->list, call, stop, fn);
}

template <typename Fn>
void Machine::ForTracers(machine::Transition& tx, TracerStop stop, Fn&& fn) const {
  ForTracers(tx, TracerCall::kAlways, stop, fn);
}

template <typename Fn>
void Machine::ForTracers(machine::Transition& /*tx*/, TracerCall call, TracerStop stop,
                         Fn&& fn) const {
  if (TracersFor(call) == 0) return;
  CallTracers(DrainerTracers(), call, stop, fn);
}

inline int Machine::TracersFor(TracerCall call) const {
  switch (call) {
    case TracerCall::kQueue:
      return tracer_queue_count_.load(std::memory_order_acquire);
    case TracerCall::kPhase:
      return tracer_phase_count_.load(std::memory_order_acquire);
    case TracerCall::kAlways:
      break;
  }
  return tracer_count_.load(std::memory_order_acquire);
}

inline bool Machine::TracersReadLists() const {
  return tracer_lists_count_.load(std::memory_order_acquire) > 0;
}

inline bool Machine::TracersReadStart() const {
  return tracer_started_count_.load(std::memory_order_acquire) > 0;
}

template <typename Fn>
void Machine::CallTracers(const std::vector<std::shared_ptr<Tracer>>& tracers, TracerCall call,
                          TracerStop stop, Fn& fn) const {
  for (const std::shared_ptr<Tracer>& tracer : tracers) {
    if (stop == TracerStop::kDisposing && IsDisposing()) return;
    if (stop == TracerStop::kDisposed && disposed_.load()) return;
    if (call == TracerCall::kQueue && !tracer->Uses().queue) continue;
    if (call == TracerCall::kPhase && !tracer->Uses().phases) continue;
    fn(*tracer);
  }
}

inline const std::vector<std::shared_ptr<Tracer>>& Machine::DrainerTracers() const {
  // Sequentially consistent, against the replacing writer's read of the
  // drain flag (see tracers_now_).
  return *tracers_now_.load();
}

inline std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> Machine::TakeTracers(
    uint64_t gen) const {
  {
    SpareTracersHold hold(spare_tracers_lock_);
    if (spare_tracers_ != nullptr && spare_tracers_gen_ == gen) return std::move(spare_tracers_);
  }
  return tracers_.load();
}

}  // namespace morvex::machine
