#pragma once
// The engine owns one live page: its body element and the component loaded
// into it, the queues of work handed to the page, the per-frame component
// updates, navigation, the page record, the action and state managers, and
// the DOM diff hooks through which a live-page server follows the page.
//
//   std::shared_ptr<TestEngine> engine = NewTestEngine();
//   auto diff = std::dynamic_pointer_cast<DiffEngine>(engine);
//   diff->SetHandlerBridge(bridge);
//   TRY(engine->Load(page));
//   diff->SetDiffRoot(page);
//   diff->SetDiffSink([&](const DiffOp& op) { Send(op.ToJson()); return base::Error(); });
//   engine->ConsumeNext();  // the mount notifications
//   ...                     // an event handler calls ctx.Update()
//   engine->ConsumeAll();   // dispatches, frames, deferred and delayed work
//   std::string html = HTMLStringWithEvents(page);
//
// Threads. One task drives the engine at a time (the one in Start, or the
// caller of Load, ConsumeAll and ConsumeNext); every dispatched function,
// frame, render, hook and synchronous action handler runs there, and the
// tree, the update bookkeeping and the page record have no locks. Other
// tasks hand work over through Context::Dispatch and Defer, which wait while
// a queue holds kEngineQueueCapacity functions.
//
// Deadlocks that the waiting puts could cause, and how they are avoided:
//   1. The driving task filling its own queue (a dispatched function that
//      dispatches more than the capacity would wait for itself): the engine
//      records the last task that drove it, and that task's puts never wait;
//      beyond the capacity they queue behind the others in arrival order.
//   2. Actions posted under a lock: the action manager collects the
//      handlers under its lock and schedules them after releasing it.
//   3. States set under a lock: the state manager copies the observers under
//      its lock and queues their notifications after releasing it, so a
//      waiting Set never holds the lock that a notification step needs.
//   4. ConsumeAll waiting for Async tasks that wait for room in the queue:
//      while it waits for the tasks, it keeps running dispatched functions.
//
// Exceptions raised by page code (errors::Panic from a frame or a
// navigation, anything a handler throws) leave ConsumeAll, ConsumeNext and
// Start to their caller, who decides what a broken page means.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "weft/pkg/app/action.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/context.h"
#include "weft/pkg/app/diff.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/node_manager.h"
#include "weft/pkg/app/page.h"
#include "weft/pkg/app/state_manager.h"
#include "weft/pkg/app/storage.h"
#include "weft/pkg/app/url.h"
#include "weft/pkg/app/work_queue.h"

namespace re2 {
class RE2;
}

namespace weft::app {

// Functions that may wait in each of the dispatch and defer queues before
// other tasks' puts wait.
inline constexpr size_t kEngineQueueCapacity = 4096;
// The pending-update list never has fewer levels once it exists.
inline constexpr size_t kMinUpdateLevels = 100;
// Tree depths the pending-update list accepts; a deeper component is
// updated with the deepest level (its parents still come first).
inline constexpr size_t kMaxUpdateLevels = 1 << 16;

using ComponentFactory = std::function<std::shared_ptr<Composer>()>;

// Paths to component factories: exact paths first, then regular
// expressions (RE2 syntax) in the order they were added.
class Router {
 public:
  Router();
  ~Router();
  void Route(std::string path, ComponentFactory factory);
  // Fails when the pattern does not compile.
  base::Result<void> RouteWithRegexp(std::string_view pattern, ComponentFactory factory);
  // A new component for the path; null when no route matches.
  std::shared_ptr<Composer> CreateComponent(std::string_view path) const;

 private:
  struct RegexpRoute {
    std::shared_ptr<const re2::RE2> regexp;
    ComponentFactory new_component;
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, ComponentFactory, std::less<>> routes_;  // guarded by mu_
  std::vector<RegexpRoute> routes_with_regexp_;                  // guarded by mu_
};

// Pending component updates per tree depth. Used on the engine's task only.
class UpdateManager {
 public:
  void Add(Composer* component, int count);
  void Done(Composer* component);
  // Calls `function` for every component with a count above 0, shallowest
  // first, and forgets every entry it visits.
  void UpdateForEach(const std::function<void(Composer*)>& function);

  size_t Levels() const { return pending_.size(); }
  // The summed count of a component; 0 when it has no entry.
  int Count(Composer* component) const;

 private:
  friend class Engine;
  struct Entry {
    // Set when the component is owned by a shared_ptr (every mounted one
    // is): a component freed while pending is then seen as gone instead of
    // being read through a dangling pointer.
    std::weak_ptr<UI> alive;
    bool owned = false;
    int count = 0;
  };
  using Level = std::unordered_map<Composer*, Entry>;
  static size_t LevelOf(const Composer* component);
  std::vector<std::unique_ptr<Level>> pending_;  // null: no map at that level yet
};

// What a test or a live-page server drives.
class TestEngine {
 public:
  virtual ~TestEngine() = default;
  virtual void ConsumeAll() = 0;
  virtual void ConsumeNext() = 0;
  virtual base::Result<void> Load(UIPtr component) = 0;
  virtual void Start(int frames_per_second) = 0;
};

// A TestEngine that reports DOM diff operations (see diff.h).
class DiffEngine : public TestEngine {
 public:
  virtual base::Error DiffError() const = 0;
  virtual void ResetDiff() = 0;
  virtual void SetDiffRoot(UIPtr root) = 0;
  virtual void SetDiffSink(DiffSink sink) = 0;
  virtual void SetHandlerBridge(HandlerBridge bridge) = 0;
  virtual void SetHandlerRelease(HandlerRelease release) = 0;
};

class Engine final : public DiffEngine, public std::enable_shared_from_this<Engine> {
 public:
  using AsyncActionHandlers = std::map<std::string, ActionHandler>;
  using Resolver = std::function<std::string(std::string_view)>;

  // The engine lives until `ctx` is cancelled or the engine is destroyed,
  // whichever comes first. A null resolver is the identity.
  static std::shared_ptr<Engine> New(const base::Context& ctx, std::shared_ptr<Router> router,
                                     Resolver resolver, std::shared_ptr<RequestPage> origin_page,
                                     AsyncActionHandlers async_action_handlers);
  // Ends the engine's context (sleeping After tasks wake), refuses further
  // queued work and lets go of the diff root and sink.
  ~Engine() override;

  // ---- TestEngine
  // Runs dispatched functions and frames until no dispatched or deferred
  // function and no Async task is left. While tasks run, it keeps running
  // what they dispatch, so a task that fills the queue cannot stall it.
  void ConsumeAll() override;
  // Waits for the Async tasks, then for one dispatched function; runs it
  // and one frame. Returns without either once the engine's context ends.
  void ConsumeNext() override;
  // Mounts the component as the page's content, replacing an earlier one.
  base::Result<void> Load(UIPtr component) override;
  // Runs the frame loop on the calling task until the engine's context
  // ends. 0 or less means 30 frames per second.
  void Start(int frames_per_second) override;

  // ---- DiffEngine
  base::Error DiffError() const override;
  void ResetDiff() override;
  void SetDiffRoot(UIPtr root) override;
  void SetDiffSink(DiffSink sink) override;
  void SetHandlerBridge(HandlerBridge bridge) override;
  void SetHandlerRelease(HandlerRelease release) override;

  // Navigation as Context::Navigate requests it. Throws errors::Panic
  // ("loading component failed") when the routed component cannot load.
  void Navigate(Url url, bool history);
  // Writes the whole document: "<!doctype html>\n" and `document` with the
  // loaded content put first into its body element. A document too deep to
  // encode fails ("encoding document failed") and appends nothing.
  base::Result<void> Encode(std::string& out, const UIPtr& document);
  // A context wired to this engine, without a source element.
  Context BaseContext();
  // Whether the URL is handed to the browser instead of being routed.
  bool InternalURL(const Url& url);

  void Dispatch(Context::Work work);
  void Defer(Context::Work work);
  void Async(Context::Work work);

  static std::chrono::nanoseconds FramePeriod(int frames_per_second);

  RequestPage& OriginPage() { return *origin_page_; }
  const std::shared_ptr<HtmlElement>& Body() const { return body_; }
  UpdateManager& Updates() { return updates_; }
  ActionManager& Actions() { return *actions_; }
  StateManager& States() { return *states_; }
  const std::shared_ptr<BrowserStorage>& LocalStorage() const { return local_storage_; }
  const Url& LastVisitedURL() const { return last_visited_url_; }
  // The node manager; taking it for a change drops the kept update context.
  NodeManager& Nodes() {
    DropWalkContext();
    return nodes_;
  }

 private:
  Engine(const base::Context& ctx, std::shared_ptr<Router> router, Resolver resolver,
         std::shared_ptr<RequestPage> origin_page, AsyncActionHandlers async_action_handlers);

  // Makes the calling thread the one whose puts never wait.
  void ClaimQueues();
  void ProcessFrame();
  void UpdatePendingComponents();
  // Renders one pending component again, reconciles it and sends its diff.
  base::Result<UIPtr> UpdateComponent(const UIPtr& component);
  // Drops walk_ctx_ now, or when the update using it ends.
  void DropWalkContext() {
    if (walk_ctx_in_use_) {
      walk_ctx_stale_ = true;
    } else {
      walk_ctx_.reset();
    }
  }
  void RunDeferred();
  void FlushDiff(const NodeManager& nodes, const Context& ctx);
  void CompleteNavigation(const Url& url);

  base::Context ctx_;
  base::CancelFunc cancel_;
  std::shared_ptr<BrowserStorage> local_storage_;
  std::shared_ptr<BrowserStorage> session_storage_;
  std::shared_ptr<Router> router_;
  // Parsed lazily from WEFT_INTERNAL_URLS; unset until a parse succeeds.
  std::optional<std::vector<std::string>> internal_urls_;
  Resolver resolve_url_;
  std::shared_ptr<RequestPage> origin_page_;
  Url last_visited_url_;
  NodeManager nodes_;
  // The context component updates walk with: BaseContext through
  // nodes_.ForNode, made on the first update and kept, as making and copying
  // a context costs more than a small update. Dropped when nodes_ changes;
  // an update that starts while another uses it makes its own.
  std::optional<Context> walk_ctx_;
  bool walk_ctx_in_use_ = false;
  bool walk_ctx_stale_ = false;  // drop it once the update using it ends
  UpdateManager updates_;
  std::shared_ptr<HtmlElement> body_;
  std::shared_ptr<WorkQueue> dispatches_;
  std::shared_ptr<WorkQueue> defers_;
  struct AsyncTasks;
  std::shared_ptr<AsyncTasks> async_tasks_;  // shared with the tasks it counts
  AsyncActionHandlers async_action_handlers_;
  std::shared_ptr<ActionManager> actions_;
  std::shared_ptr<StateManager> states_;
};

// The only engine constructor pages use: the page "/" with no host, no
// routes, one asynchronous action handler "/test" that does nothing, and a
// context that is never cancelled.
std::shared_ptr<TestEngine> NewTestEngine();

// The HTML of `node` encoded by a throw-away engine; `bridge`, when given,
// is called for every handler and may set attributes on its element.
std::string HTMLStringWithEvents(const UIPtr& node, EventBridge bridge = nullptr);

}  // namespace weft::app
