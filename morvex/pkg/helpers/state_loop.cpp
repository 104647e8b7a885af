/*
 * Guards a loop that should run only while a machine's state is active, and ends it when the
 * machine ticks too fast. NewStateLoop collects the states to watch and takes the first tick sum;
 * the loop then calls Ok before each round and stops at false. Ok sets ended_ on each failed test,
 * as Break does, and later calls see that flag first.
 */
#include "morvex/pkg/helpers/state_loop.h"

#include "base/format/format.h"
#include "morvex/pkg/machine/resolver.h"
#include "morvex/pkg/machine/sem_logger.h"

namespace morvex::helpers {
namespace {

// Steady time, so that setting the wall clock cannot shorten or stretch a window.
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StateLoop::StateLoop(StateLoop&& other) noexcept { *this = std::move(other); }

StateLoop& StateLoop::operator=(StateLoop&& other) noexcept {
  reset_interval = other.reset_interval;
  threshold = other.threshold;
  last_mtime_.store(other.last_mtime_.load());
  last_htime_.store(other.last_htime_.load());
  ended_.store(other.ended_.load());
  loop_state_ = std::move(other.loop_state_);
  ctx_states_ = std::move(other.ctx_states_);
  mach_ = std::move(other.mach_);
  check_ = std::move(other.check_);
  start_mtime_ = other.start_mtime_;
  start_htime_ = other.start_htime_;
  // The source has lost its machine; marking it ended makes its Ok return before using the null
  // pointer.
  other.ended_.store(true);
  return *this;
}

StateLoop NewStateLoop(std::shared_ptr<machine::Api> mach, const std::string& state,
                       std::function<bool()> check) {
  StateLoop loop;
  if (!mach || mach->IsDisposed() || !mach->Has1(state)) return loop;

  // The states whose ticks the loop watches.
  machine::Schema schema = mach->Schema();
  loop.ctx_states_.push_back(state);
  if (auto found = schema.find(state); found != schema.end() && found->second.require) {
    for (const std::string& required : *found->second.require) {
      loop.ctx_states_.push_back(required);
    }
  }
  // States whose relations point at this one are watched too, since their ticks can come from the
  // same cycle.
  for (const std::string& inbound : machine::InboundRelationsOfState(schema, state)) {
    if (!machine::RelationsBetweenStates(schema, inbound, state).empty()) {
      loop.ctx_states_.push_back(inbound);
    }
  }

  loop.loop_state_ = state;
  loop.mach_ = std::move(mach);
  loop.check_ = std::move(check);
  loop.start_htime_ = std::chrono::steady_clock::now();
  // Needs mach_ and ctx_states_ in place, as Sum reads both and gives 0 without a machine.
  loop.start_mtime_ = loop.Sum();
  // Precedes the log call, whose text reads this flag and so says "ok".
  loop.ended_.store(false, std::memory_order_release);
  loop.mach_->Log("%s", machine::MakeLogValues(loop.String()));
  return loop;
}

bool StateLoop::Ok(const std::optional<base::Context>& ctx) {
  if (Ended()) return false;
  const std::string id = mach_->Id();
  if (ctx && ctx->Err()) {
    mach_->Log("loop: arg ctx expired for %s/%s", machine::MakeLogValues(id, loop_state_));
    ended_.store(true, std::memory_order_release);
    return false;
  }
  // Losing the state is reported as a machine error, whereas an expired context is only logged and
  // a false check_ ends the loop silently.
  if (!mach_->Is1(loop_state_)) {
    mach_->AddErr(base::Errorf("loop: state ctx expired for %s/%s", id, loop_state_));
    ended_.store(true, std::memory_order_release);
    return false;
  }
  if (check_ && !check_()) {
    ended_.store(true, std::memory_order_release);
    return false;
  }

  // Counting windows: a window that is over (or never began) starts anew.
  uint64_t sum = Sum();
  int64_t now = NowNanos();
  int64_t window_start = last_htime_.load(std::memory_order_acquire);
  // The call that opens a window only records the sum and passes, however much it grew.
  if (window_start == 0 || now - window_start > reset_interval.count()) {
    last_htime_.store(now, std::memory_order_release);
    last_mtime_.store(sum, std::memory_order_release);
    return true;
  }
  // Compares with the sum of the previous call: after 40, with a threshold of 100, 140 passes and
  // 141 ends the loop.
  if (sum > last_mtime_.load(std::memory_order_acquire) + threshold) {
    mach_->AddErr(base::Errorf("loop: threshold exceeded for %s/%s", id, loop_state_));
    ended_.store(true, std::memory_order_release);
    return false;
  }
  last_mtime_.store(sum, std::memory_order_release);
  return true;
}

void StateLoop::Break() {
  // Set before the log call so that String reports "ended".
  ended_.store(true, std::memory_order_release);
  if (mach_) mach_->Log("%s", machine::MakeLogValues(String()));
}

uint64_t StateLoop::Sum() const {
  if (!mach_) return 0;
  return mach_->Time(ctx_states_).Sum();
}

std::string StateLoop::String() const {
  return base::Sprintf("StateLoop: %s for %s/%s", Ended() ? "ended" : "ok",
                       mach_ ? mach_->Id() : std::string(), loop_state_);
}

}  // namespace morvex::helpers
