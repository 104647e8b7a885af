#pragma once
// `ChromeExtBridge`: the host's end of the render browser's extension. The
// web server hands it each "/listen/chrome-srv-*" tunnel (NewClient), over
// which it runs an mRPC client of the extension's tab service with the
// agent machine as consumer; it asks for tab and window operations by
// adding the service's states on the replica, and takes the "tabs" and
// "windows" lists the service sends back as payloads (through the agent's
// ServerPayload, Larimo::ServerPayloadState). Without a connection it can
// wake the extension through the render browser's DevTools.
//
//   std::vector<WindowInfo> windows = TRY(bridge->ListWindows(ctx));
//   std::optional<WindowInfo> gen = TRY(bridge->EnsureGenWindow(ctx));
//   TRY(bridge->PinTab(tab_id, true));
//
// A request with a reply waits in a reply slot (a mailbox of one list) for
// at most kChromeExtReplyTimeout. The service's lists carry no request id,
// so a wait that ends without its list leaves that list owed: the next list
// of its kind is taken as the late reply and dropped, whether a request
// waits or not (a new tunnel forgets what was owed, and a wait that saw an
// owed list dropped owes none). Lock order: req_mx_ (one request and its
// reply wait at a time) before mx_ (the slots; held only around a slot's
// change and a delivery, never across a wait or a call). A delivery never
// blocks: a full slot, or none, drops the list. Replies come through a
// transition of the agent machine, so a request must never wait on that
// machine's handler thread (asserted in debug builds).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/sync/shared_cell.h"
#include "bot/chrome_ext_payload.h"
#include "morvex/pkg/machine/args.h"

namespace base {
class Conn;
}  // namespace base

namespace morvex::rpc {
class Client;
struct MsgSrvPayload;
}  // namespace morvex::rpc

namespace morvex::tools::relay::types {
struct TunnelMatcher;
}  // namespace morvex::tools::relay::types

namespace bot {

class Agent;

// Whenever no usable connection exists; callers test for it with Is.
inline const base::Error& ErrExtNotConnected =
    base::Error::Sentinel("chrome extension not connected");

// A reply that has not come this long after its request is a timeout.
inline constexpr std::chrono::seconds kChromeExtReplyTimeout{5};
// A wake may take this long; its evaluation is tried again this often.
inline constexpr std::chrono::seconds kChromeExtWakeTimeout{5};
inline constexpr std::chrono::milliseconds kChromeExtWakeRetry{200};
// After a wake, readiness is asked this often for this long.
inline constexpr std::chrono::milliseconds kChromeExtReadyPoll{200};
inline constexpr std::chrono::seconds kChromeExtReadyWait{5};
// A reply owed to an ended wait is remembered up to this many times per
// kind: past it, lists the service never sent would cost as many later
// requests their answer.
inline constexpr uint32_t kChromeExtMaxLateReplies = 4;
// The ids of the extension's tunnels.
inline constexpr std::string_view kChromeExtTunnelPattern = "^chrome-srv-";

class ChromeExtBridge;
// The web server's matcher for the extension's tunnels (ids that
// kChromeExtTunnelPattern finds): served by the bridge's NewClient, and only
// from the origin of the extension in `dir` ("chrome-extension://<id>") on a
// loopback Host; no origin at all when `dir` gives no id.
morvex::tools::relay::types::TunnelMatcher ChromeExtTunnelMatcher(
    std::shared_ptr<ChromeExtBridge> bridge, const std::string& dir);

class ChromeExtBridge {
 public:
  // `agent` may be null (then nothing wakes the extension and no client is
  // made); otherwise it outlives the bridge.
  explicit ChromeExtBridge(Agent* agent);
  ~ChromeExtBridge();

  // A client of the tab service over the tunnel `conn` (the web server's
  // tunnel matcher): started, published as the current client and logged
  // "chrome ext client connected". Its creation error is returned as is.
  base::Result<std::shared_ptr<morvex::rpc::Client>> NewClient(const base::Context& ctx,
                                                               const std::string& id,
                                                               std::unique_ptr<base::Conn> conn);
  // A usable connection: a current client whose machine lives and is Ready.
  bool Ready() const;
  // Ready now, or after a wake and up to kChromeExtReadyWait of polling.
  bool WaitReady(const base::Context& ctx);
  // Reloads the extension from the render browser's extensions page at the
  // DevTools address `devtools_addr`, so its worker dials again.
  base::Result<void> Wake(const base::Context& ctx, const std::string& devtools_addr);
  // Adds `state` with `args` on the service; the one-shot states are
  // removed again right after.
  base::Result<void> Add(std::string_view state, morvex::machine::A args = {});

  base::Result<std::vector<TabInfo>> ListTabs(const base::Context& ctx);
  base::Result<std::vector<WindowInfo>> ListWindows(const base::Context& ctx);
  // Opens a window at `url`: of the reported windows, the first with a tab
  // whose address begins with `url`, else the one with the greatest id;
  // none for an empty list.
  base::Result<std::optional<WindowInfo>> NewWindow(const base::Context& ctx,
                                                    const std::string& url);
  base::Result<void> FocusWindow(int64_t window_id);
  base::Result<void> CloseWindow(int64_t window_id);
  base::Result<void> PinTab(int64_t tab_id, bool pinned);
  base::Result<void> MoveTab(int64_t tab_id, int64_t index);
  // The first window with a tab whose address begins with `prefix`.
  base::Result<std::optional<WindowInfo>> FindWindowByTabURL(const base::Context& ctx,
                                                             const std::string& prefix);
  // The window with a tab at exactly `url`, focused; else NewWindow.
  base::Result<std::optional<WindowInfo>> EnsureWindow(const base::Context& ctx,
                                                       const std::string& url);
  // EnsureWindow for the generation tab's address.
  base::Result<std::optional<WindowInfo>> EnsureGenWindow(const base::Context& ctx);

  // Hands a payload's list to the waiting request of its kind, if any.
  void TakePayload(const morvex::rpc::MsgSrvPayload& payload);
  void DeliverTabs(std::vector<TabInfo> tabs);
  void DeliverWindows(std::vector<WindowInfo> windows);

  // The current client (tests).
  std::shared_ptr<morvex::rpc::Client> CurrentClient() const { return client_.load(); }
  // Whether a reply slot is set (tests: a request leaves none behind).
  bool HasReplySlot() const;

 private:
  // The reply slot of the waiting request of one kind, and the lists
  // still owed to waits of that kind that ended without one.
  template <typename T>
  struct Replies {
    std::optional<base::Mailbox<std::vector<T>>> slot;
    uint32_t late = 0;     // at most kChromeExtMaxLateReplies
    uint64_t dropped = 0;  // lists dropped as owed, ever
  };
  template <typename T>
  class ReplyWait;

  template <typename T>
  void Deliver(Replies<T>& replies, std::vector<T> list);
  // Adds `state` and waits for the windows list; `timeout_text` on time-out.
  base::Result<std::vector<WindowInfo>> RequestWindows(const base::Context& ctx,
                                                       std::string_view state,
                                                       morvex::machine::A args,
                                                       std::string_view timeout_text, bool retry);
  // The generation tab's address, built once.
  const std::string& GenUrl() const;

  Agent* a_;
  base::SharedCell<morvex::rpc::Client> client_;  // replaced by every tunnel, never cleared
  mutable std::mutex mx_;
  Replies<TabInfo> tabs_;        // guarded by mx_
  Replies<WindowInfo> windows_;  // guarded by mx_
  std::mutex req_mx_;            // one request with a reply at a time
};

}  // namespace bot
