#include "bot/chrome_ext_bridge.h"

#include <algorithm>
#include <cassert>

#include "base/cdp/cdp.h"
#include "base/format/format.h"
#include "bot/agent.h"
#include "bot/app_values.h"
#include "bot/chrome_ext.h"
#include "bot/larimo.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/protocol.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/relay/types/types.h"

namespace bot {
namespace chrome_ext_bridge_detail {

namespace mm = morvex::machine;
namespace rpc = morvex::rpc;

// Whether a window has a tab whose address begins with `prefix` (or, with
// `exact`, is it).
bool HasTab(const WindowInfo& window, std::string_view url, bool exact) {
  if (!window.Tabs) return false;
  return std::any_of(window.Tabs->begin(), window.Tabs->end(), [&](const TabInfo& tab) {
    return exact ? tab.URL == url : std::string_view(tab.URL).starts_with(url);
  });
}

std::optional<WindowInfo> FirstWithTab(const std::vector<WindowInfo>& windows,
                                       std::string_view prefix) {
  for (const WindowInfo& window : windows) {
    if (HasTab(window, prefix, false)) return window;
  }
  return std::nullopt;
}

// A request never waits on the agent machine's handler thread: the reply
// comes through a transition of that machine, which could not run.
void CheckNotOnHandlerThread(Agent* agent) {
  [[maybe_unused]] bool on_handler =
      agent != nullptr && agent->Mach() != nullptr && agent->Mach()->OnHandlerThread();
  assert(!on_handler && "chrome ext request on the agent machine's handler thread");
}

// The states removed again after their add, so the next request of their
// kind makes a new transition.
bool OneShot(std::string_view state) {
  return state == pkg::chrome_ext::states::ChromeServiceStates.WindowNew ||
         state == pkg::chrome_ext::states::ChromeServiceStates.WindowClose ||
         state == pkg::chrome_ext::states::ChromeServiceStates.WindowFocus ||
         state == pkg::chrome_ext::states::ChromeServiceStates.TabPin ||
         state == pkg::chrome_ext::states::ChromeServiceStates.TabMove;
}

}  // namespace chrome_ext_bridge_detail

using namespace chrome_ext_bridge_detail;

morvex::tools::relay::types::TunnelMatcher ChromeExtTunnelMatcher(
    std::shared_ptr<ChromeExtBridge> bridge, const std::string& dir) {
  std::vector<std::string> origins;
  if (std::string id = ChromeExtID(dir); !dir.empty() && !id.empty()) {
    origins.push_back("chrome-extension://" + id);
  }
  return {.Id = std::string(kChromeExtTunnelPattern),
          .NewClient =
              [bridge](const base::Context& ctx, const std::string& id,
                       std::unique_ptr<base::Conn> conn) {
                return bridge->NewClient(ctx, id, std::move(conn));
              },
          .OnlyOrigins = std::move(origins)};
}

ChromeExtBridge::ChromeExtBridge(Agent* agent) : a_(agent) {}

ChromeExtBridge::~ChromeExtBridge() = default;

const std::string& ChromeExtBridge::GenUrl() const {
  static const std::string* url = new std::string(GenerationUrl());  // read at exit too
  return *url;
}

// ---- the connection ----

base::Result<std::shared_ptr<rpc::Client>> ChromeExtBridge::NewClient(
    const base::Context& ctx, const std::string& id, std::unique_ptr<base::Conn> conn) {
  if (a_ == nullptr || a_->Mach() == nullptr) return base::Errorf("chrome ext: no agent machine");
  rpc::ClientOpts opts;
  opts.consumer = a_->Mach();
  opts.parent = a_->Mach();
  opts.debug_disable = true;
  std::shared_ptr<rpc::Client> client = TRY(rpc::Client::New(ctx, "", id, nullptr, &opts));
  // The tunnel is the connection: the client does not dial.
  client->SetConn(std::move(conn));
  const auto& cs = rpc::states::ClientStates;
  client->mach->Add(mm::S{cs.Start, cs.Connecting});
  {
    // The lists owed to ended waits went with the old connection.
    std::lock_guard lock(mx_);
    tabs_.late = 0;
    windows_.late = 0;
  }
  client_.store(client);
  a_->Log("chrome ext client connected", "id", id);
  return client;
}

bool ChromeExtBridge::Ready() const {
  std::shared_ptr<rpc::Client> client = client_.load();
  if (!client || !client->mach) return false;
  return !client->mach->IsDisposed() && client->mach->Is1(rpc::states::ClientStates.Ready);
}

bool ChromeExtBridge::WaitReady(const base::Context& ctx) {
  if (Ready()) return true;
  if (a_ == nullptr) return false;
  if (base::Result<void> woke = Wake(ctx, a_->Cfg().Pagloom.RenderBrowserAddr); !woke.ok()) {
    a_->LogDebug("chrome ext wake", "err", woke.error().Message());
  }
  auto deadline = std::chrono::steady_clock::now() + kChromeExtReadyWait;
  while (!Ready()) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    auto pause = std::min<std::chrono::steady_clock::duration>(kChromeExtReadyPoll, left);
    if (!base::SleepFor(ctx, std::chrono::duration_cast<std::chrono::nanoseconds>(pause)).ok()) {
      return false;
    }
  }
  return true;
}

base::Result<void> ChromeExtBridge::Wake(const base::Context& ctx,
                                         const std::string& devtools_addr) {
  if (a_ == nullptr || a_->BrowserLayer() == nullptr) return ErrExtNotConnected;
  std::string dir = TRY(a_->BrowserLayer()->ChromeExtDir());
  std::string id = ChromeExtID(dir);
  if (id.empty()) return base::Errorf("chrome extension dir missing");
  // Every step below shares one limit.
  auto [wake_ctx, cancel] = base::WithTimeout(ctx, kChromeExtWakeTimeout);
  struct CancelAtEnd {
    base::CancelFunc fn;
    ~CancelAtEnd() { fn(); }
  } cancel_at_end{cancel};
  base::cdp::Endpoint endpoint(devtools_addr);
  base::cdp::TargetInfo target = TRY(endpoint.NewTarget(wake_ctx, "chrome://extensions/?id=" + id));
  // Every way out closes the page again, under a limit of its own: a
  // browser that stopped answering must not hold the caller.
  struct CloseAtEnd {
    base::cdp::Endpoint& endpoint;
    std::string id;
    ~CloseAtEnd() {
      auto [close_ctx, close_cancel] = base::WithTimeout(base::Background(), kChromeExtWakeTimeout);
      (void)endpoint.CloseTarget(close_ctx, id);
      close_cancel();
    }
  } close_at_end{endpoint, target.id};
  if (target.webSocketDebuggerUrl.empty()) return base::Errorf("extensions target missing");
  std::unique_ptr<base::cdp::Conn> page =
      TRY(base::cdp::Conn::Dial(wake_ctx, target.webSocketDebuggerUrl));
  std::string expression = base::Sprintf(
      "(function() {"
      " if (typeof chrome === 'undefined' || !chrome.developerPrivate) return false;"
      " chrome.developerPrivate.updateProfileConfiguration({inDeveloperMode: true});"
      " chrome.developerPrivate.reload(\"%s\", {failQuietly: true});"
      " return true; })()",
      id);
  while (true) {
    base::Result<std::string> value = base::cdp::Evaluate(wake_ctx, *page, expression);
    if (value.ok() && *value == "true") return base::Ok();
    if (!base::SleepFor(wake_ctx, kChromeExtWakeRetry).ok()) return wake_ctx.Err();
  }
}

base::Result<void> ChromeExtBridge::Add(std::string_view state, mm::A args) {
  if (!Ready()) return ErrExtNotConnected;
  std::shared_ptr<rpc::Client> client = client_.load();
  std::shared_ptr<rpc::NetworkMachine> replica = client ? client->NetMach() : nullptr;
  if (!replica) return ErrExtNotConnected;
  // A replica without its connection, and a failed call, answer canceled.
  if (replica->Add1(state, std::move(args)) == mm::Result::kCanceled) {
    return base::Errorf("chrome ext state %s canceled", state);
  }
  if (OneShot(state)) (void)replica->Remove1(state, {});
  return base::Ok();
}

// ---- requests with a reply ----

bool ChromeExtBridge::HasReplySlot() const {
  std::lock_guard lock(mx_);
  return tabs_.slot.has_value() || windows_.slot.has_value();
}

namespace chrome_ext_bridge_detail {

// Waits for the slot's list: the context's error when it ends first,
// `timeout_text` when the reply time runs out.
template <typename T>
base::Result<std::vector<T>> AwaitReply(const base::Context& ctx,
                                        const base::Mailbox<std::vector<T>>& slot,
                                        std::string_view timeout_text) {
  auto [wait, cancel] = base::WithTimeout(ctx, kChromeExtReplyTimeout);
  base::Result<std::vector<T>> got = slot.Pop(wait);
  cancel();
  if (got.ok()) return got;
  if (base::Error err = ctx.Err()) return err;
  return base::Error::New(std::string(timeout_text));
}

}  // namespace chrome_ext_bridge_detail

// One request's reply slot, set for the request's life. A request that
// added its state and ends without a list leaves that list owed, unless it
// came between the end of the wait and the slot's removal, or an owed list
// was dropped while the request waited: that list may have been its own,
// and owing one again would make a list the service never sent cost every
// later answer.
template <typename T>
class ChromeExtBridge::ReplyWait {
 public:
  ReplyWait(ChromeExtBridge& bridge, Replies<T>& replies) : bridge_(bridge), replies_(replies) {
    std::lock_guard lock(bridge_.mx_);
    replies_.slot = slot_;
    dropped_before_ = replies_.dropped;
  }
  ~ReplyWait() {
    std::lock_guard lock(bridge_.mx_);
    replies_.slot.reset();
    if (asked_ && !answered_ && slot_.Size() == 0 && replies_.dropped == dropped_before_) {
      replies_.late = std::min(replies_.late + 1, kChromeExtMaxLateReplies);
    }
  }
  ReplyWait(const ReplyWait&) = delete;
  ReplyWait& operator=(const ReplyWait&) = delete;

  // The request's state was added: the service owes a list from now on.
  void Asked() { asked_ = true; }
  base::Result<std::vector<T>> Await(const base::Context& ctx, std::string_view timeout_text) {
    base::Result<std::vector<T>> got = AwaitReply(ctx, slot_, timeout_text);
    answered_ = got.ok();
    return got;
  }

 private:
  ChromeExtBridge& bridge_;
  Replies<T>& replies_;  // guarded by bridge_.mx_
  base::Mailbox<std::vector<T>> slot_{1};
  uint64_t dropped_before_ = 0;  // replies_.dropped when the slot was set
  bool asked_ = false;
  bool answered_ = false;
};

base::Result<std::vector<TabInfo>> ChromeExtBridge::ListTabs(const base::Context& ctx) {
  CheckNotOnHandlerThread(a_);
  std::lock_guard request(req_mx_);
  ReplyWait<TabInfo> wait(*this, tabs_);
  TRY(Add(pkg::chrome_ext::states::ChromeServiceStates.TabsList));
  wait.Asked();
  return wait.Await(ctx, "chrome ext tabs timeout");
}

base::Result<std::vector<WindowInfo>> ChromeExtBridge::RequestWindows(const base::Context& ctx,
                                                                      std::string_view state,
                                                                      mm::A args,
                                                                      std::string_view timeout_text,
                                                                      bool retry) {
  CheckNotOnHandlerThread(a_);
  std::lock_guard request(req_mx_);
  ReplyWait<WindowInfo> wait(*this, windows_);
  base::Result<void> added = Add(state, args);
  if (!added.ok() && retry && base::Is(added.error(), ErrExtNotConnected)) {
    // Not connected yet: wake the extension and wait for it, once.
    if (WaitReady(ctx)) added = Add(state, args);
  }
  TRY(added);
  wait.Asked();
  if (state == pkg::chrome_ext::states::ChromeServiceStates.WindowNew && a_ != nullptr) {
    const std::string* url = args.count("url") ? args.at("url").Get<std::string>() : nullptr;
    a_->LogDebug("chrome ext new window requested", "url", url ? *url : std::string());
  }
  return wait.Await(ctx, timeout_text);
}

base::Result<std::vector<WindowInfo>> ChromeExtBridge::ListWindows(const base::Context& ctx) {
  return RequestWindows(ctx, pkg::chrome_ext::states::ChromeServiceStates.WindowsList, {},
                        "chrome ext windows timeout", true);
}

base::Result<std::optional<WindowInfo>> ChromeExtBridge::NewWindow(const base::Context& ctx,
                                                                   const std::string& url) {
  std::vector<WindowInfo> windows =
      TRY(RequestWindows(ctx, pkg::chrome_ext::states::ChromeServiceStates.WindowNew,
                         {{"url", base::Any(url)}, {"focused", base::Any(true)}},
                         "chrome ext new window timeout", false));
  if (windows.empty()) return std::optional<WindowInfo>();
  if (std::optional<WindowInfo> found = FirstWithTab(windows, url)) return found;
  // The newest window: the greatest id, the first of equal ones.
  const WindowInfo* newest = &windows.front();
  for (const WindowInfo& window : windows) {
    if (window.ID > newest->ID) newest = &window;
  }
  return std::optional<WindowInfo>(*newest);
}

// ---- operations without a reply ----

base::Result<void> ChromeExtBridge::FocusWindow(int64_t window_id) {
  return Add(pkg::chrome_ext::states::ChromeServiceStates.WindowFocus,
             {{"windowId", base::Any(window_id)}});
}

base::Result<void> ChromeExtBridge::CloseWindow(int64_t window_id) {
  return Add(pkg::chrome_ext::states::ChromeServiceStates.WindowClose,
             {{"windowId", base::Any(window_id)}});
}

base::Result<void> ChromeExtBridge::PinTab(int64_t tab_id, bool pinned) {
  return Add(pkg::chrome_ext::states::ChromeServiceStates.TabPin,
             {{"tabId", base::Any(tab_id)}, {"pinned", base::Any(pinned)}});
}

base::Result<void> ChromeExtBridge::MoveTab(int64_t tab_id, int64_t index) {
  return Add(pkg::chrome_ext::states::ChromeServiceStates.TabMove,
             {{"tabId", base::Any(tab_id)}, {"index", base::Any(index)}});
}

// ---- windows by address ----

base::Result<std::optional<WindowInfo>> ChromeExtBridge::FindWindowByTabURL(
    const base::Context& ctx, const std::string& prefix) {
  std::vector<WindowInfo> windows = TRY(ListWindows(ctx));
  return FirstWithTab(windows, prefix);
}

base::Result<std::optional<WindowInfo>> ChromeExtBridge::EnsureWindow(const base::Context& ctx,
                                                                      const std::string& url) {
  std::optional<WindowInfo> found = TRY(FindWindowByTabURL(ctx, url));
  if (found && HasTab(*found, url, true)) {
    (void)Add(pkg::chrome_ext::states::ChromeServiceStates.WindowFocus,
              {{"windowId", base::Any(found->ID)}});
    return found;
  }
  return NewWindow(ctx, url);
}

base::Result<std::optional<WindowInfo>> ChromeExtBridge::EnsureGenWindow(const base::Context& ctx) {
  return EnsureWindow(ctx, GenUrl());
}

// ---- deliveries ----

void ChromeExtBridge::TakePayload(const rpc::MsgSrvPayload& payload) {
  ChromeExtList kind = ChromeExtPayloadKind(payload);
  if (kind == ChromeExtList::kNone) return;
  std::optional<std::string> text = ChromeExtPayloadText(payload);
  if (!text) return;
  if (kind == ChromeExtList::kTabs) {
    if (std::optional<std::vector<TabInfo>> tabs = ParseChromeExtTabs(*text)) {
      DeliverTabs(std::move(*tabs));
    }
  } else if (std::optional<std::vector<WindowInfo>> windows = ParseChromeExtWindows(*text)) {
    DeliverWindows(std::move(*windows));
  }
}

template <typename T>
void ChromeExtBridge::Deliver(Replies<T>& replies, std::vector<T> list) {
  std::lock_guard lock(mx_);
  if (replies.late > 0) {
    replies.late--;  // the late list of a wait that ended
    replies.dropped++;
    return;
  }
  if (replies.slot) (void)replies.slot->TryPush(std::move(list));  // a full slot drops it
}

void ChromeExtBridge::DeliverTabs(std::vector<TabInfo> tabs) { Deliver(tabs_, std::move(tabs)); }

void ChromeExtBridge::DeliverWindows(std::vector<WindowInfo> windows) {
  Deliver(windows_, std::move(windows));
}

}  // namespace bot
