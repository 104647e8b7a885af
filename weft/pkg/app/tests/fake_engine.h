#pragma once
// A stand-in for the engine in tests: queues for dispatched and deferred
// work, counted tasks run on threads that the test joins, and the pending
// update counts per component.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "weft/pkg/app/action.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/context.h"
#include "weft/pkg/app/storage.h"

namespace weft::app::testing {

class FakeEngine {
 public:
  FakeEngine() {
    local = std::make_shared<MemoryStorage>();
    session = std::make_shared<MemoryStorage>();
  }
  ~FakeEngine() { JoinTasks(); }

  Context BaseContext() {
    Context ctx;
    ctx.local_storage = local;
    ctx.session_storage = session;
    ctx.dispatch = [this](Context::Work work) {
      std::lock_guard lock(mu);
      dispatches.push_back(std::move(work));
    };
    ctx.defere = [this](Context::Work work) {
      std::lock_guard lock(mu);
      defers.push_back(std::move(work));
    };
    ctx.async = [this](Context::Work work) {
      std::lock_guard lock(mu);
      tasks.emplace_back(std::move(work));
    };
    ctx.add_component_update = [this](Composer* component, int count) {
      pending[component] += count;
    };
    ctx.remove_component_update = [this](Composer* component) { pending.erase(component); };
    ctx.handle_action = [this](const std::string& name, UIPtr source, bool async,
                               ActionHandler handler) {
      actions.Handle(name, std::move(source), async, std::move(handler));
    };
    ctx.post_action = [this](const Context& c, const Action& action) { actions.Post(c, action); };
    ctx.resolve_url = resolver;
    return ctx;
  }

  // Runs queued dispatches (also those queued while running) in order.
  int RunDispatches() {
    int ran = 0;
    while (true) {
      Context::Work work;
      {
        std::lock_guard lock(mu);
        if (dispatches.empty()) return ran;
        work = std::move(dispatches.front());
        dispatches.erase(dispatches.begin());
      }
      work();
      ++ran;
    }
  }
  int RunDefers() {
    std::vector<Context::Work> taken;
    {
      std::lock_guard lock(mu);
      taken.swap(defers);
    }
    for (auto& work : taken) work();
    return static_cast<int>(taken.size());
  }
  void JoinTasks() {
    while (true) {
      std::vector<std::thread> taken;
      {
        std::lock_guard lock(mu);
        taken.swap(tasks);
      }
      if (taken.empty()) return;
      for (auto& task : taken) task.join();
    }
  }
  size_t QueuedDispatches() {
    std::lock_guard lock(mu);
    return dispatches.size();
  }

  std::shared_ptr<MemoryStorage> local;
  std::shared_ptr<MemoryStorage> session;
  std::function<std::string(std::string_view)> resolver;
  std::map<Composer*, int> pending;  // touched on the test thread only
  ActionManager actions;

 private:
  std::mutex mu;
  std::vector<Context::Work> dispatches;  // guarded by mu
  std::vector<Context::Work> defers;      // guarded by mu
  std::vector<std::thread> tasks;         // guarded by mu
};

}  // namespace weft::app::testing
