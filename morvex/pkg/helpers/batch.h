#pragma once
// `Batch`: collects items from any number of threads and hands them over in
// groups: at once when `max_size` items wait, else one `window` after the
// first item of a group arrived.
//
//   helpers::Batch<Msg> batch(std::chrono::milliseconds(100), 50,
//                             [sink](std::vector<Msg> group) { sink->Write(group); });
//   batch.Add(msg);
//
// `flush` may run on an adding thread (by size) and on the window's task (by
// time) at the same moment, with different groups, so it must accept
// concurrent calls. Every item is handed over exactly once. The window's
// task keeps the batch's state alive by itself, so a batch may be destroyed
// with a window pending; that window still ends with a call of `flush`.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/task/task.h"

namespace morvex::helpers {

template <typename T>
class Batch {
 public:
  using FlushFn = std::function<void(std::vector<T> items)>;

  // `max_size` 0 or less: never by size.
  Batch(std::chrono::nanoseconds window, int max_size, FlushFn flush)
      : state_(std::make_shared<State>(window, max_size, std::move(flush))) {}

  void Add(T item) {
    std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mx);
    state->items.push_back(std::move(item));
    if (state->max_size > 0 && state->items.size() >= static_cast<size_t>(state->max_size)) {
      std::vector<T> group = std::move(state->items);
      state->items.clear();
      lock.unlock();
      state->flush(std::move(group));
      return;
    }
    if (state->scheduled) return;
    state->scheduled = true;
    lock.unlock();
    base::Go("batch-window", [state] {
      std::this_thread::sleep_for(state->window);
      std::vector<T> group;
      {
        std::lock_guard hold(state->mx);
        group = std::move(state->items);
        state->items.clear();
        state->scheduled = false;
      }
      if (!group.empty()) state->flush(std::move(group));
    });
  }

 private:
  // Shared by the batch and its pending window task.
  struct State {
    State(std::chrono::nanoseconds window, int max_size, FlushFn flush)
        : window(window), max_size(max_size), flush(std::move(flush)) {}
    const std::chrono::nanoseconds window;
    const int max_size;
    const FlushFn flush;
    std::mutex mx;
    std::vector<T> items;    // guarded by mx
    bool scheduled = false;  // guarded by mx; a window task is sleeping
  };

  std::shared_ptr<State> state_;
};

}  // namespace morvex::helpers
