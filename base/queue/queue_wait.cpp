#include "base/queue/queue_wait_internal.h"

namespace base::internal {

bool WakeOnDone::Subscribe(const Context& ctx, const std::shared_ptr<QueueWaitState>& state,
                           std::unique_lock<std::mutex>& lock) {
  if (subscribed_) return false;
  subscribed_ = true;
  std::weak_ptr<QueueWaitState> weak = state;  // the queue may be gone when the context ends
  lock.unlock();
  subscription_ = ctx.Done().OnClose([weak] {
    std::shared_ptr<QueueWaitState> state = weak.lock();
    if (state) state->WakeAll();
  });
  lock.lock();
  return true;
}

}  // namespace base::internal
