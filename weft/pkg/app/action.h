#pragma once
// Actions: named messages between components. A component registers a
// handler for a name, bound to one of its elements (its source); any code
// with a Context posts an action, and every registered handler of that name
// whose source is still mounted receives it. Handlers die with their source.
//
//   ctx.Handle("saved", [](Context& ctx, Action& action) { ... });
//   ctx.NewActionWithValue("saved", 42);
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/any/any.h"
#include "weft/pkg/app/handler.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

class Context;

struct Action {
  std::string name;
  base::Any value;
  // Absent when the action was posted without taggers.
  std::optional<std::map<std::string, std::string>> tags;
};

using ActionHandler = Handler<Context&, Action&>;

// Lock: mu_ is held for each whole operation but never while handlers are
// scheduled or run: Post collects under the lock and schedules after it, so
// a handler that registers or posts cannot wait on the lock it holds.
class ActionManager {
 public:
  // One registration per source, handler code and name; a second replaces
  // the first, with its asynchronous flag.
  void Handle(const std::string& name, UIPtr source, bool async, ActionHandler handler);
  // Schedules every live handler of the action's name: synchronous ones
  // through the posting context's Dispatch (mount check and re-render marks
  // included), asynchronous ones on a counted task of their own.
  void Post(const Context& ctx, const Action& action);
  // Drops registrations whose source is not mounted, and empty names.
  void Cleanup();

  // Registrations under `name` (for tests and diagnostics).
  size_t Count(const std::string& name) const;
  size_t NameCount() const;

 private:
  struct Registration {
    UIPtr source;
    ActionHandler function;
    bool async = false;
  };
  using Registrations = std::map<std::string, Registration>;
  static std::string Key(const UI& source, const ActionHandler& handler);

  mutable std::mutex mu_;
  std::map<std::string, Registrations> handlers_;  // guarded by mu_
};

}  // namespace weft::app
