/*
 * Drives one page on the server: it routes a URL to a component, loads that into a body element,
 * and runs queued work and the frames that bring changed components up to date. Contexts from
 * BaseContext feed the dispatch and defer queues, the update manager, the actions and the states.
 * ConsumeNext, ConsumeAll and Start drain the queues on the calling thread. Async work is counted
 * so that the two consuming calls can wait for it. A successful load and every component update
 * end by flushing the diff.
 */
#include "weft/pkg/app/engine.h"

#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/task/task.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_updater.h"
#include "weft/pkg/app/not_found.h"
#include "weft/pkg/errors/errors.h"

namespace weft::app {

namespace {

constexpr int kDefaultFramesPerSecond = 30;
// The wait after a frame when nothing new is queued. Start sleeps on the dispatch queue meanwhile,
// and the next work item brings the tick back to the frame period.
constexpr std::chrono::hours kIdleTick{1};
// WEFT_INTERNAL_URLS is a list the operator writes; longer is a mistake.
constexpr size_t kMaxInternalUrlsBytes = 64 * 1024;

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

// Counts running Async tasks. The last one to end wakes the dispatch queue,
// on which ConsumeAll waits for both the tasks and the work they dispatch.
struct Engine::AsyncTasks {
  // Weak because the closure of a running task holds this struct and may outlive the engine; it
  // must not keep the queue alive as well.
  std::weak_ptr<WorkQueue> wake;
  std::mutex mu;
  std::condition_variable zero;
  int64_t running = 0;  // guarded by mu

  void Add() {
    std::lock_guard lock(mu);
    ++running;
  }
  void Done() {
    {
      std::lock_guard lock(mu);
      // With three tasks running, the first two to end return here and only the third signals.
      if (--running > 0) return;
    }
    zero.notify_all();
    if (std::shared_ptr<WorkQueue> queue = wake.lock()) queue->Wake();
  }
  bool Idle() {
    std::lock_guard lock(mu);
    return running == 0;
  }
  // Blocks without taking work from the dispatch queue, so a task must not wait for work it has
  // dispatched while its caller sits here.
  void Wait() {
    std::unique_lock lock(mu);
    zero.wait(lock, [this] { return running == 0; });
  }
};

// ---------------------------------------------------------------- router

Router::Router() = default;
Router::~Router() = default;

// A second call with the same path replaces the earlier factory.
void Router::Route(std::string path, ComponentFactory factory) {
  std::unique_lock lock(mu_);
  routes_[std::move(path)] = std::move(factory);
}

base::Result<void> Router::RouteWithRegexp(std::string_view pattern, ComponentFactory factory) {
  // Quiet keeps RE2 from logging a bad pattern; the reason goes back to the caller in the error
  // instead. The expression is shared because an RE2 object cannot be copied or moved.
  auto regexp = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (!regexp->ok()) {
    return errors::New("invalid route pattern")
        .WithTag("pattern", std::string(pattern))
        .WithTag("reason", regexp->error())
        .ToError();
  }
  std::unique_lock lock(mu_);
  routes_with_regexp_.push_back(RegexpRoute{std::move(regexp), std::move(factory)});
  return base::Ok();
}

// An exact path wins over every pattern, and among patterns the one registered first wins. Returns
// null when nothing matches, which Navigate turns into the NotFound component.
std::shared_ptr<Composer> Router::CreateComponent(std::string_view path) const {
  ComponentFactory factory;
  {
    std::shared_lock lock(mu_);
    if (auto it = routes_.find(path); it != routes_.end()) {
      factory = it->second;
    } else {
      for (const RegexpRoute& route : routes_with_regexp_) {
        // A partial match succeeds anywhere in the path: the pattern "/user" also matches
        // "/old/user/7". A pattern that must cover the whole path needs ^ and $.
        if (re2::RE2::PartialMatch(path, *route.regexp)) {
          factory = route.new_component;
          break;
        }
      }
    }
  }
  // The factory runs without the lock: it may be slow or route itself.
  return factory ? factory() : nullptr;
}

// ---------------------------------------------------------------- updates

size_t UpdateManager::LevelOf(const Composer* component) {
  // The level is the component's depth, capped so that the table stays bounded; everything deeper
  // shares the last level.
  return static_cast<size_t>(std::min<uint64_t>(component->Depth(), kMaxUpdateLevels - 1));
}

// Repeated requests for one component add up in a single entry, so a frame updates it once however
// often it was asked for.
void UpdateManager::Add(Composer* component, int count) {
  if (component == nullptr) return;
  size_t level = LevelOf(component);
  if (level >= pending_.size()) pending_.resize(std::max(kMinUpdateLevels, level + 1));
  if (!pending_[level]) pending_[level] = std::make_unique<Level>();
  auto [it, added] = pending_[level]->try_emplace(component);
  if (added) {
    it->second.alive = component->weak_from_this();
    // Records whether a shared pointer owned the component when it was first added. Only then does
    // an expired weak pointer mean that the component is gone; for an unowned one it is expired
    // from the start.
    it->second.owned = !it->second.alive.expired();
  }
  it->second.count += count;
}

void UpdateManager::Done(Composer* component) {
  if (component == nullptr) return;
  size_t level = LevelOf(component);
  if (level < pending_.size() && pending_[level]) pending_[level]->erase(component);
}

int UpdateManager::Count(Composer* component) const {
  size_t level = LevelOf(component);
  if (level >= pending_.size() || !pending_[level]) return 0;
  auto it = pending_[level]->find(component);
  return it == pending_[level]->end() ? 0 : it->second.count;
}

void UpdateManager::UpdateForEach(const std::function<void(Composer*)>& function) {
  for (size_t level = 0; level < pending_.size(); ++level) {
    if (!pending_[level]) continue;
    // Keys are copied first because the function may add or finish components and so change the
    // map under a running loop.
    std::vector<Composer*> keys;
    for (const auto& [component, entry] : *pending_[level]) keys.push_back(component);
    for (Composer* component : keys) {
      // An earlier call in this loop may already have finished this component, so it is looked up
      // again.
      auto it = pending_[level]->find(component);
      if (it == pending_[level]->end()) continue;
      Entry entry = it->second;
      // Erased before the call, so that a request the function makes for the same component starts
      // a new entry instead of being lost.
      pending_[level]->erase(it);
      // The raw pointer may be dangling by now. It serves only as a key until this check has
      // passed.
      if (entry.count > 0 && (!entry.owned || !entry.alive.expired())) function(component);
    }
  }
}

// ---------------------------------------------------------------- engine

Engine::Engine(const base::Context& ctx, std::shared_ptr<Router> router, Resolver resolver,
               std::shared_ptr<RequestPage> origin_page, AsyncActionHandlers async_action_handlers)
    : local_storage_(std::make_shared<MemoryStorage>()),
      session_storage_(std::make_shared<MemoryStorage>()),
      router_(std::move(router)),
      resolve_url_(resolver ? std::move(resolver)
                            : Resolver([](std::string_view path) { return std::string(path); })),
      origin_page_(std::move(origin_page)),
      dispatches_(std::make_shared<WorkQueue>(kEngineQueueCapacity)),
      defers_(std::make_shared<WorkQueue>(kEngineQueueCapacity)),
      async_tasks_(std::make_shared<AsyncTasks>()),
      async_action_handlers_(std::move(async_action_handlers)),
      actions_(std::make_shared<ActionManager>()),
      states_(std::make_shared<StateManager>()) {
  auto [engine_ctx, cancel] = base::WithCancel(ctx);
  ctx_ = engine_ctx;
  cancel_ = cancel;
  // Set before any task can start, so that the last task to end finds the queue to wake.
  async_tasks_->wake = dispatches_;
  origin_page_->SetResolver(resolve_url_);
}

// Fills in an empty router and an empty page, since the constructor uses the page without a check.
// The engine must be owned by a shared pointer: BaseContext relies on weak_from_this, and with an
// empty result its navigation, async and update callbacks would do nothing.
std::shared_ptr<Engine> Engine::New(const base::Context& ctx, std::shared_ptr<Router> router,
                                    Resolver resolver, std::shared_ptr<RequestPage> origin_page,
                                    AsyncActionHandlers async_action_handlers) {
  if (!router) router = std::make_shared<Router>();
  if (!origin_page) origin_page = std::make_shared<RequestPage>(Url{}, nullptr);
  return std::shared_ptr<Engine>(new Engine(ctx, std::move(router), std::move(resolver),
                                            std::move(origin_page),
                                            std::move(async_action_handlers)));
}

Engine::~Engine() {
  cancel_();
  dispatches_->Close();
  defers_->Close();
  // The diff root (a page component) may hold contexts that lead back to
  // the diff state; letting go of it here ends that cycle.
  if (nodes_.diff) {
    nodes_.diff->root = nullptr;
    nodes_.diff->sink = nullptr;
  }
}

std::shared_ptr<TestEngine> NewTestEngine() {
  auto page = std::make_shared<RequestPage>(MUST(ParseUrl("/")), nullptr);
  Engine::AsyncActionHandlers handlers;
  handlers["/test"] = [](Context&, Action&) {};
  return Engine::New(base::Background(), std::make_shared<Router>(), nullptr, std::move(page),
                     std::move(handlers));
}

// An encoding error is logged and whatever was written before it is still returned.
std::string HTMLStringWithEvents(const UIPtr& node, EventBridge bridge) {
  std::shared_ptr<Engine> engine = std::static_pointer_cast<Engine>(NewTestEngine());
  engine->Nodes().event_bridge = std::move(bridge);
  Context ctx = engine->BaseContext();
  std::string out;
  base::Result<void> encoded = engine->Nodes().Encode(out, node, ctx);
  if (!encoded.ok()) Log(encoded.error());
  return out;
}

// Zero or a negative rate means the default of 30, which gives 33,333,333 ns; 60 gives 16,666,666
// ns.
std::chrono::nanoseconds Engine::FramePeriod(int frames_per_second) {
  if (frames_per_second <= 0) frames_per_second = kDefaultFramesPerSecond;
  return std::chrono::nanoseconds(std::chrono::seconds(1)) / frames_per_second;
}

// The engine keeps one such context in walk_ctx_, so callbacks that need the engine hold it
// weakly; a strong reference would keep it alive for good. Once the engine or a queue is gone, the
// matching callbacks quietly do nothing, and the state getters return empty values.
Context Engine::BaseContext() {
  std::weak_ptr<Engine> weak = weak_from_this();
  std::weak_ptr<WorkQueue> dispatches = dispatches_;
  std::weak_ptr<WorkQueue> defers = defers_;
  std::weak_ptr<ActionManager> actions = actions_;
  std::weak_ptr<StateManager> states = states_;
  Context ctx;
  ctx.cancel = ctx_;
  ctx.page = [page = origin_page_]() -> app::Page* { return page.get(); };
  ctx.app_updatable = false;  // the server build never offers an application update
  ctx.resolve_url = resolve_url_;
  ctx.navigate = [weak](const Url& url, bool history) {
    if (std::shared_ptr<Engine> engine = weak.lock()) engine->Navigate(url, history);
  };
  ctx.local_storage = local_storage_;
  ctx.session_storage = session_storage_;
  // Contexts hold the queues weakly: queued functions hold contexts, and a
  // strong reference would keep a queue alive through its own contents.
  ctx.dispatch = [dispatches](Context::Work work) {
    if (std::shared_ptr<WorkQueue> queue = dispatches.lock()) queue->Put(std::move(work));
  };
  ctx.defere = [defers](Context::Work work) {
    if (std::shared_ptr<WorkQueue> queue = defers.lock()) queue->Put(std::move(work));
  };
  ctx.async = [weak](Context::Work work) {
    if (std::shared_ptr<Engine> engine = weak.lock()) engine->Async(std::move(work));
  };
  ctx.add_component_update = [weak](Composer* component, int count) {
    if (std::shared_ptr<Engine> engine = weak.lock()) engine->updates_.Add(component, count);
  };
  ctx.remove_component_update = [weak](Composer* component) {
    if (std::shared_ptr<Engine> engine = weak.lock()) engine->updates_.Done(component);
  };
  ctx.handle_action = [actions](const std::string& name, UIPtr source, bool async,
                                ActionHandler handler) {
    if (auto manager = actions.lock()) manager->Handle(name, std::move(source), async, handler);
  };
  ctx.post_action = [actions](const Context& c, const Action& action) {
    if (auto manager = actions.lock()) manager->Post(c, action);
  };
  ctx.observe_state = [states](const Context& c, std::string name, Receiver receiver) {
    auto manager = states.lock();
    return manager ? manager->Observe(c, std::move(name), receiver) : Observer();
  };
  ctx.get_state = [states](const Context& c, std::string_view name, Receiver receiver) {
    if (auto manager = states.lock()) manager->Get(c, name, receiver);
  };
  ctx.set_state = [states](const Context& c, std::string name, StateValue value) {
    auto manager = states.lock();
    return manager ? manager->Set(c, std::move(name), std::move(value)) : State();
  };
  ctx.del_state = [states](const Context& c, std::string_view name) {
    if (auto manager = states.lock()) manager->Delete(c, name);
  };
  // Copies the node manager as it is now, sharing its diff state. Bridges set on the engine later
  // do not reach this copy.
  ctx.notify_component_event = [nodes = nodes_](Context& c, UIPtr target, ComponentEvent event) {
    nodes.NotifyComponentEvent(target, event, c);
  };
  ctx.source_element.reset();
  return ctx;
}

void Engine::Dispatch(Context::Work work) { dispatches_->Put(std::move(work)); }

void Engine::Defer(Context::Work work) { defers_->Put(std::move(work)); }

void Engine::Async(Context::Work work) {
  // Counted before the task starts. Counted inside it, a consumer could find the engine idle in
  // between and return too early.
  async_tasks_->Add();
  base::Go("weft-async", [tasks = async_tasks_, work = std::move(work)] {
    (void)base::RunCatchingPanics("weft-async", work);
    // Must be reached for every task: a count that stays above zero leaves ConsumeNext and
    // ConsumeAll waiting.
    tasks->Done();
  });
}

// Load, ConsumeNext, ConsumeAll and Start each call this first, so the owner recorded in both
// queues is the thread that last began to drive the engine.
void Engine::ClaimQueues() {
  dispatches_->SetOwner(std::this_thread::get_id());
  defers_->SetOwner(std::this_thread::get_id());
}

// ---------------------------------------------------------------- diff hooks

base::Error Engine::DiffError() const { return nodes_.diff ? nodes_.diff->err : base::Error(); }

void Engine::ResetDiff() {
  if (nodes_.diff) nodes_.diff->Reset();
}

// The root and the sink may be set in either order; whichever comes first creates the shared
// state. The walk context is dropped because it carries a copy of the node manager from before the
// change.
void Engine::SetDiffRoot(UIPtr root) {
  DropWalkContext();
  if (!nodes_.diff) nodes_.diff = std::make_shared<DiffState>();
  nodes_.diff->SetRoot(std::move(root));
}

void Engine::SetDiffSink(DiffSink sink) {
  DropWalkContext();
  if (!nodes_.diff) nodes_.diff = std::make_shared<DiffState>();
  nodes_.diff->sink = std::move(sink);
}

void Engine::SetHandlerBridge(HandlerBridge bridge) {
  DropWalkContext();
  nodes_.handler_bridge = std::move(bridge);
}

void Engine::SetHandlerRelease(HandlerRelease release) {
  DropWalkContext();
  nodes_.handler_release = std::move(release);
}

// Encodes with the same node manager and context as the update that has just run, so replacements
// are written under the same settings.
void Engine::FlushDiff(const NodeManager& nodes, const Context& ctx) {
  if (!nodes.diff) return;
  nodes.diff->Flush([&](const UIPtr& node) { return PatchHTML(nodes, node, ctx); });
}

// ---------------------------------------------------------------- loading

base::Result<void> Engine::Load(UIPtr component) {
  ClaimQueues();
  // Runs on the first load only. Later loads update the same body, and the handlers must not be
  // registered a second time.
  if (!body_) {
    // The body and its placeholder stand for the page's own elements.
    std::shared_ptr<HtmlElement> body = app::Body().Node();
    body->SetJSElement(Value::Inert());
    std::shared_ptr<HtmlElement> placeholder = Div().Node();
    placeholder->SetJSElement(Value::Inert());
    placeholder->SetParent(body.get());
    body->SetChildren({placeholder});
    body_ = body;
    for (const auto& [name, handler] : async_action_handlers_) {
      actions_->Handle(name, body_, true, handler);
    }
  }
  Context ctx = BaseContext();
  NodeManager nodes = nodes_;
  UIPtr fresh = app::Body().PrivateBody(std::move(component));
  // The new content is wrapped in a body of its own so that it is compared with the old body like
  // with like. If this fails, body_ keeps its old value and nothing is flushed.
  base::Result<UIPtr> updated = UpdateNode(nodes, body_, fresh, ctx);
  if (!updated.ok()) {
    return errors::New("updating root failed").Wrap(updated.error()).ToError();
  }
  body_ = std::static_pointer_cast<HtmlElement>(*updated);
  FlushDiff(nodes, ctx);
  return base::Ok();
}

// Writes the document with the loaded content as the first child of its body. The document must be
// an element with a "body" element directly among its children, and it is changed in place, so
// pass a fresh one for each call.
base::Result<void> Engine::Encode(std::string& out, const UIPtr& document) {
  if (!body_ || body_->Children().empty()) {
    return errors::New("no component loaded").ToError();
  }
  UIPtr content = body_->Children().front();
  HtmlElement* page_body = nullptr;
  if (document && document->Kind() == NodeKind::kElement) {
    for (const UIPtr& child : static_cast<HtmlElement&>(*document).Children()) {
      if (child && child->Kind() == NodeKind::kElement &&
          static_cast<HtmlElement&>(*child).Tag() == "body") {
        page_body = static_cast<HtmlElement*>(child.get());
        break;
      }
    }
  }
  if (page_body == nullptr) return errors::New("document does not have a body").ToError();
  std::vector<UIPtr> children{content};
  children.insert(children.end(), page_body->Children().begin(), page_body->Children().end());
  page_body->SetChildren(std::move(children));
  // The caller's buffer may already hold text; on failure it is cut back to exactly that length.
  size_t kept = out.size();
  out += "<!doctype html>\n";
  base::Result<void> encoded = nodes_.EncodeAt(out, 0, document, BaseContext());
  if (!encoded.ok()) {
    out.resize(kept);  // no document rather than a cut one
    return errors::New("encoding document failed").Wrap(encoded.error()).ToError();
  }
  return base::Ok();
}

// ---------------------------------------------------------------- navigation

bool Engine::InternalURL(const Url& url) {
  if (!internal_urls_) {
    std::string text = EnvText("WEFT_INTERNAL_URLS");
    if (text.empty() || text.size() > kMaxInternalUrlsBytes) return false;
    // With exceptions turned off, a syntax error comes back as a discarded value, tested on the
    // next line.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return false;
    std::vector<std::string> prefixes;
    for (const nlohmann::json& entry : parsed) {
      if (!entry.is_string()) return false;
      prefixes.push_back(entry.get<std::string>());
    }
    internal_urls_ = std::move(prefixes);
  }
  std::string text = url.String();
  return std::any_of(internal_urls_->begin(), internal_urls_->end(),
                     [&](const std::string& prefix) { return text.starts_with(prefix); });
}

void Engine::Navigate(Url url, bool /*history: no browser history on the server*/) {
  Url origin = origin_page_->URL();
  // A link without a host is relative to the page; without this it would be taken for a foreign
  // one below.
  if (url.host.empty()) url.host = origin.host;
  // Handed to the browser (inert here): internal, mail and foreign links.
  if (InternalURL(url) || url.scheme == "mailto") return;
  if (url.host != origin.host) return;
  if (url.String() == last_visited_url_.String()) return;
  // Moving from one fragment to another on the same path keeps the loaded component and only sends
  // the navigation event.
  if (url.path == last_visited_url_.path && url.fragment != last_visited_url_.fragment) {
    CompleteNavigation(url);
    return;
  }

  std::string path = url.path;
  std::string prefix = EnvText("WEFT_ROOT_PREFIX");
  // With the prefix "/app", the path "/app/docs" is routed as "/docs", and "/app" becomes empty
  // and then "/".
  if (!prefix.empty() && path.starts_with(prefix)) path.erase(0, prefix.size());
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::shared_ptr<Composer> component = router_->CreateComponent(path);
  if (!component) component = std::make_shared<NotFound>();
  base::Result<void> loaded = Load(component);
  if (!loaded.ok()) {
    throw errors::Panic(errors::New("loading component failed")
                            .WithTag("component-type", component->TypeRef())
                            .Wrap(loaded.error()));
  }
  // The visited URL is recorded only after a successful load, so a failed one can be tried again
  // with the same URL.
  CompleteNavigation(url);
}

void Engine::CompleteNavigation(const Url& url) {
  last_visited_url_ = url;
  Context ctx = BaseContext();
  nodes_.NotifyComponentEvent(body_, ComponentEvent::kNav, ctx);
  if (!url.fragment.empty()) {
    Defer([] {});  // scrolling to the fragment's element; no viewport on the server
  }
}

// ---------------------------------------------------------------- frames

void Engine::UpdatePendingComponents() {
  // The table may grow during an update and move its elements, so the loops index it afresh each
  // time and keep no reference to a level.
  std::vector<std::unique_ptr<UpdateManager::Level>>& pending = updates_.pending_;
  // Levels added during the frame wait for the next one.
  size_t levels = pending.size();
  for (size_t level = 0; level < levels; ++level) {
    if (!pending[level]) continue;
    std::vector<Composer*> keys;
    keys.reserve(pending[level]->size());
    for (const auto& [component, entry] : *pending[level]) keys.push_back(component);
    for (Composer* component : keys) {
      auto it = pending[level]->find(component);
      if (it == pending[level]->end()) continue;  // done by a parent's update
      UpdateManager::Entry entry = it->second;
      // Holds the component for the whole update, during which its parent might let go of it.
      UIPtr alive = entry.alive.lock();
      bool present = entry.owned ? alive != nullptr : true;
      if (entry.count > 0 && present && component->Mounted() && alive) {
        base::Result<UIPtr> updated = UpdateComponent(alive);
        if (!updated.ok()) {
          throw errors::Panic(errors::New("updating component failed").Wrap(updated.error()));
        }
      }
      // Erased by key, because the update may already have removed the entry and made the iterator
      // invalid.
      pending[level]->erase(component);
    }
  }
}

base::Result<UIPtr> Engine::UpdateComponent(const UIPtr& component) {
  NodeManager nodes = nodes_;
  // The kept context is in use further up the call stack, so a nested update builds its own
  // instead of overwriting it.
  if (walk_ctx_in_use_) {
    // An update inside another's (a render that drives the engine).
    Context ctx = BaseContext();
    base::Result<UIPtr> updated = UpdateComponentRoot(nodes, component, ctx);
    FlushDiff(nodes, ctx);
    return updated;
  }
  if (!walk_ctx_) walk_ctx_ = nodes_.ForNode(BaseContext(), nullptr);
  // Clears the mark on every way out, including an exception. A context that became stale during
  // the update is dropped only here, since the running update still refers to it.
  struct InUse {
    Engine& engine;
    explicit InUse(Engine& e) : engine(e) { engine.walk_ctx_in_use_ = true; }
    ~InUse() {
      engine.walk_ctx_in_use_ = false;
      if (engine.walk_ctx_stale_) {
        engine.walk_ctx_stale_ = false;
        engine.walk_ctx_.reset();
      } else if (engine.walk_ctx_) {
        engine.walk_ctx_->source_element.reset();  // it holds no node between updates
      }
    }
  } in_use(*this);
  Context& ctx = *walk_ctx_;
  base::Result<UIPtr> updated = UpdateComponentRootWith(nodes, component, ctx);
  FlushDiff(nodes, ctx);
  return updated;
}

// Also runs work that deferred functions themselves defer, as it stops only when the queue is
// empty.
void Engine::RunDeferred() {
  while (std::optional<Context::Work> work = defers_->TryTake()) (*work)();
}

// Updates come first so that deferred work sees the new tree; actions and states are cleaned up
// after both.
void Engine::ProcessFrame() {
  UpdatePendingComponents();
  RunDeferred();
  actions_->Cleanup();
  states_->Cleanup();
}

// ---------------------------------------------------------------- driving

void Engine::ConsumeNext() {
  ClaimQueues();
  // Tasks already running finish first, so what they dispatched is queued before one item is
  // taken.
  async_tasks_->Wait();
  // Without this wake-up, cancelling the engine would leave the wait below, which has no deadline,
  // asleep.
  base::Subscription woken = ctx_.Done().OnClose([queue = dispatches_] { queue->Wake(); });
  std::optional<Context::Work> work;
  while (!work && !ctx_.Err()) {
    work = dispatches_->TakeUntil(std::chrono::steady_clock::time_point::max());
  }
  woken.Cancel();
  if (!work) return;
  (*work)();
  ProcessFrame();
}

// Runs queued work, a frame and the work of running tasks, and repeats until both queues are
// empty.
void Engine::ConsumeAll() {
  ClaimQueues();
  while (true) {
    while (std::optional<Context::Work> work = dispatches_->TryTake()) (*work)();
    ProcessFrame();
    // Keeps taking work while tasks run, since a task may be waiting for something it dispatched.
    // The end of the last task wakes the queue, so the wait can end without an item.
    while (!async_tasks_->Idle()) {
      std::optional<Context::Work> work =
          dispatches_->TakeUntil(std::chrono::steady_clock::time_point::max());
      if (work) (*work)();
    }
    // Work that the tasks dispatched or deferred after the frame gets
    // another round: the caller expects to find all of it done.
    if (dispatches_->Empty() && defers_->Empty()) return;
  }
}

// Runs until the engine's context is cancelled. Work arriving after an idle spell sets a deadline
// one frame period ahead, and more work before it leaves the deadline alone, so at 30 frames a
// second a burst within 33 ms shares one frame.
void Engine::Start(int frames_per_second) {
  ClaimQueues();
  const std::chrono::nanoseconds frame_period = FramePeriod(frames_per_second);
  std::chrono::nanoseconds tick_period(1);  // the first frame runs at once
  auto next_tick = std::chrono::steady_clock::now() + tick_period;
  states_->CleanupExpiredPersistedStates(BaseContext());
  base::Subscription woken = ctx_.Done().OnClose([queue = dispatches_] { queue->Wake(); });
  while (!ctx_.Err()) {
    std::optional<Context::Work> work = dispatches_->TakeUntil(next_tick);
    // Checked again after the wait: a cancelled engine runs neither the item just taken nor
    // another frame.
    if (ctx_.Err()) break;
    if (work) {
      if (tick_period != frame_period) {
        tick_period = frame_period;
        next_tick = std::chrono::steady_clock::now() + tick_period;
      }
      (*work)();
      continue;
    }
    // A wake-up without work can come before the deadline; the loop then goes back to waiting
    // without running a frame.
    if (std::chrono::steady_clock::now() >= next_tick) {
      ProcessFrame();
      tick_period = kIdleTick;
      next_tick = std::chrono::steady_clock::now() + tick_period;
    }
  }
  woken.Cancel();
}

}  // namespace weft::app
