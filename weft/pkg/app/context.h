#pragma once
// `Context`: the handle weft passes to every piece of user code that runs
// for an element (event handlers, lifecycle hooks, action handlers). It names
// the source element and carries the engine's services as function values:
// work queues, re-render marks, navigation, storages, device identity,
// encryption and actions.
//
//   button.OnClick([](Context& ctx, Event&) {
//     ctx.Dispatch([](Context& ctx) { ... });  // runs on the engine's task,
//   });                                       // then re-renders the components above
//
// A Context is a value: a copy taken for later (Dispatch, Defer, After)
// keeps the fields it had when it was taken. The function values belong to
// the engine and stay valid as long as it does.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "weft/pkg/app/action.h"
#include "weft/pkg/app/log.h"
#include "weft/pkg/app/state_manager.h"
#include "weft/pkg/app/storage.h"
#include "weft/pkg/app/ui.h"
#include "weft/pkg/app/url.h"

namespace weft::app {

class Composer;
class Page;

// The empty marker events walked down the tree to component hooks.
enum class ComponentEvent { kNav, kResize, kAppUpdate, kAppInstallChange };

// The local-storage key of the device identifier.
inline constexpr std::string_view kDeviceIdKey = "/weft/deviceID";

class Context {
 public:
  using Work = std::function<void()>;
  using ContextFunction = std::function<void(Context&)>;

  // Services; the engine wires them into its base context.
  base::Context cancel;  // the engine's lifetime
  std::function<app::Page*()> page;
  bool app_updatable = false;
  std::function<std::string(std::string_view)> resolve_url;
  std::function<void(const Url&, bool history)> navigate;
  std::shared_ptr<BrowserStorage> local_storage;
  std::shared_ptr<BrowserStorage> session_storage;
  std::function<void(Work)> dispatch;  // the engine's dispatch queue (blocks when full)
  std::function<void(Work)> defere;    // the engine's defer queue
  std::function<void(Work)> async;     // starts a counted task
  std::function<void(Composer*, int)> add_component_update;
  std::function<void(Composer*)> remove_component_update;
  std::function<void(const std::string&, UIPtr, bool, ActionHandler)> handle_action;
  std::function<void(const Context&, const Action&)> post_action;
  std::function<Observer(const Context&, std::string, Receiver)> observe_state;
  std::function<void(const Context&, std::string_view, Receiver)> get_state;
  std::function<State(const Context&, std::string, StateValue)> set_state;
  std::function<void(const Context&, std::string_view)> del_state;

  // Per call: the element the context belongs to, and the node manager's
  // component-event walk. The element is held weakly: components keep
  // their contexts, and a context must not keep its own element alive.
  std::weak_ptr<UI> source_element;
  std::function<void(Context&, UIPtr, ComponentEvent)> notify_component_event;

  // ---- the engine's lifetime
  base::Signal Done() const { return cancel.Done(); }
  base::Error Err() const { return cancel.Err(); }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const {
    return cancel.Deadline();
  }
  template <typename T>
  std::shared_ptr<const T> ContextValue(const base::ContextKey<T>& key) const {
    return cancel.Value(key);
  }

  // ---- element and environment
  // Null without a source element, and once the element is gone.
  UIPtr Src() const { return source_element.lock(); }
  Value JSSrc() const {
    UIPtr source = Src();
    return source ? source->JSValue() : Value();
  }
  // Whether the context was made for an element (gone or not).
  bool HasSource() const {
    return source_element.owner_before(std::weak_ptr<UI>()) ||
           std::weak_ptr<UI>().owner_before(source_element);
  }
  // The path through the engine's resolver; unchanged without one.
  std::string ResolveStaticResource(std::string_view path) const {
    return resolve_url ? resolve_url(path) : std::string(path);
  }
  const std::shared_ptr<BrowserStorage>& LocalStorage() const { return local_storage; }
  const std::shared_ptr<BrowserStorage>& SessionStorage() const { return session_storage; }
  NotificationService Notifications() const { return {}; }
  bool AppUpdateAvailable() const { return app_updatable; }
  bool IsAppInstallable() const { return false; }
  bool IsAppleBrowser() const { return false; }
  void ShowAppInstallPrompt() const {}
  void Reload() const {}

  // The engine's page record; null without an engine. Lives on the
  // engine's task.
  app::Page* Page() const { return page ? page() : nullptr; }

  // ---- navigation
  // Logs "navigating to URL failed" when the text is no URL.
  void Navigate(std::string_view url) const;
  void NavigateTo(const Url& url) const;
  // Passes through the defer queue; the server has no viewport to scroll.
  void ScrollTo(std::string_view id) const;

  // ---- scheduling
  // Runs `function` on the engine's task if the source is still mounted
  // then, after marking every component from the source up for re-render.
  void Dispatch(ContextFunction function) const;
  // Runs at the end of the next frame if the source is still mounted;
  // marks nothing.
  void Defer(ContextFunction function) const;
  // Dispatch without a function: marks the component chain.
  void Update() const;
  // Takes back one mark of each component of the chain, at once; belongs on
  // the engine's task.
  void PreventUpdate() const;
  // Starts `function` on a counted task of its own, without a context.
  void Async(Work function) const;
  // A counted task waits `delay`, then dispatches `function`.
  void After(std::chrono::nanoseconds delay, ContextFunction function) const;
  // Defers a step that dispatches a resize event for the source element.
  void ResizeContent() const;

  // ---- actions
  void Handle(const std::string& name, ActionHandler handler) const;
  template <typename... Taggers>
  void NewAction(const std::string& name, const Taggers&... taggers) const {
    NewActionWithValue(name, base::Any(), taggers...);
  }
  // A later tagger overwrites an earlier one's key; no taggers, no tag map.
  template <typename... Taggers>
  void NewActionWithValue(const std::string& name, base::Any value,
                          const Taggers&... taggers) const {
    Action action{name, std::move(value), std::nullopt};
    if constexpr (sizeof...(Taggers) > 0) {
      action.tags.emplace();
      (MergeTags(*action.tags, taggers), ...);
    }
    if (post_action) post_action(*this, action);
  }

  // ---- states (state_manager.h)
  // Fills the receiver now and at every later change of the state, and
  // marks the source's components for re-rendering at each change.
  Observer ObserveState(std::string name, Receiver receiver) const {
    return observe_state ? observe_state(*this, std::move(name), receiver) : Observer();
  }
  void GetState(std::string_view name, Receiver receiver) const {
    if (get_state) get_state(*this, name, receiver);
  }
  // `nullptr` (or an empty StateValue) sets the state to no value.
  template <typename T>
  State SetState(std::string name, T value) const {
    if constexpr (std::is_same_v<T, StateValue>) {
      return set_state ? set_state(*this, std::move(name), std::move(value)) : State();
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return SetState(std::move(name), StateValue());
    } else {
      return SetState(std::move(name), StateValue::Of(std::move(value)));
    }
  }
  void DelState(std::string_view name) const {
    if (del_state) del_state(*this, name);
  }

  // ---- device identity and encryption
  // The identifier stored under kDeviceIdKey in local storage, created as
  // a random UUID on first use. Storage failures throw errors::Panic.
  std::string DeviceID() const;
  // The value's JSON sealed with AES-256-GCM under the device key: a 12-byte
  // nonce followed by the ciphertext and its 16-byte tag.
  base::Result<std::vector<uint8_t>> Encrypt(const nlohmann::json& value) const;
  base::Result<void> Decrypt(const std::vector<uint8_t>& sealed, nlohmann::json* receiver) const;
  // Internal steps, public for tests of the wire format.
  std::string CryptoKey() const;
  static base::Result<std::vector<uint8_t>> Seal(std::string_view key,
                                                 const std::vector<uint8_t>& plain);
  static base::Result<std::vector<uint8_t>> Open(std::string_view key,
                                                 const std::vector<uint8_t>& sealed);

  // The components from the source up: the source itself when it is one,
  // then each component found by following parent links.
  std::vector<Composer*> ComponentChain() const;

 private:
  static void MergeTags(std::map<std::string, std::string>& into, const Tagger& tagger) {
    for (auto& [key, value] : tagger.Tags()) into[key] = value;
  }
  void MarkChain(int count) const;
};

}  // namespace weft::app
