#pragma once
// Live pages: a weft component rendered on the server and live in every
// open browser tab. Each tab keeps a WebSocket; every change of the
// component goes out as DOM patches, a text diff or the whole page, and DOM
// events from the tabs run the component's handlers on its own state
// machine.
//
//   struct Counter : quoma::Compo {
//     int count = 0;
//     std::shared_ptr<morvex::machine::Machine> mach;
//     std::shared_ptr<morvex::machine::Machine> Mach() override { return mach; }
//     weft::app::UIPtr Render() override {
//       return Button().OnClick([this](weft::app::Context&, weft::app::Event&) { ++count; })
//           .Text(count);
//     }
//   };
//   auto page = TRY(quoma::New(ctx, counter, {.DiffDom = true, .Prefix = "/app"}));
//   base::http::Router router;
//   router.Handle("/app/", page->NewHandler());
//
// Every render and every handler call runs as an evaluation on the
// component's machine ("quoma.dom"), so the component needs no locks. Code
// already on that machine refreshes with HRefresh; other threads use
// Refresh. HTML and Refresh must never be called on the machine's handler
// thread (they would wait for an evaluation that cannot run).
//
// Safety: the routes answer 403 to a Host that is neither a loopback name
// nor one of Opts::Hosts (DNS rebinding), and to a WebSocket whose Origin is
// foreign (not absent, not the page's own, not loopback, not matching
// Opts::OriginPatterns). Past Opts::MaxClients connections a page answers
// 503.
//
// Lock order: dispatch_mu_, then push_now_mu_ and the pusher's lock;
// push_now_mu_ then pending_mu_, clients_mu_ and send_mu_. send_mu_ and
// clients_mu_ are never held together. handlers_mu_, diff_mu_, pending_mu_,
// the pusher's lock, redraw_mu_ and latest_mu_ are leaves. Code on the component's machine takes
// only the leaves, never push_now_mu_ or dispatch_mu_, whose holders wait for that machine.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/server.h"
#include "base/signal/signal.h"
#include "base/slog/logger.h"
#include "quoma/wire.h"
#include "quoma/ws_mux.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/engine.h"

namespace morvex::machine {
class Machine;
}

namespace quoma {

// Largest client message without a stream multiplexer: a DOM event is a few
// hundred bytes; a text area's value fits many times over.
inline constexpr size_t kMaxMessageBytes = 1 << 20;
// With a stream multiplexer: room for large stream frames.
inline constexpr size_t kMaxMuxMessageBytes = 8 << 20;
// Open WebSockets per page; each costs a thread and a socket, so a flood of
// tabs or scripts is answered 503 instead.
inline constexpr size_t kMaxClientsPerPage = 256;
// Released handler ids kept answerable; past it the set starts over.
inline constexpr size_t kMaxPrevHandlers = 1024;
// One text write to a client; a client stalled longer is disconnected.
inline constexpr std::chrono::seconds kWriteTimeout{5};
inline constexpr std::chrono::milliseconds kDefaultDebounce{200};
// Whole pages sent because a client asked for one ("redraw"), or because a
// new client's first page is newer than the others', go out at most this
// often: each goes to every client, so a client asking or connecting in a
// loop would otherwise make the page render and send its whole self to every
// tab as fast as it asks. Those in between go together at the end of the
// interval.
inline constexpr std::chrono::milliseconds kRedrawInterval{250};

// The page as its component sees it.
class PageRef {
 public:
  virtual ~PageRef() = default;
  virtual int Clients() const = 0;
  virtual void HRefresh() = 0;
};

// The base of live page components. Components override Mach.
class Compo : public weft::app::Compo, public weft::app::Mounter {
 public:
  // Keeps a copy of the framework context (replacing an earlier one).
  void OnMount(weft::app::Context& ctx) override;
  // The stored context; none before the first mount.
  std::optional<weft::app::Context> App() const;
  std::shared_ptr<PageRef> Quoma() const;
  void SetQuoma(std::weak_ptr<PageRef> page);
  // Queues a re-render of this component through its framework context;
  // nothing before the first mount.
  void Update();
  virtual std::string PageName() const { return "quoma"; }
  // The component's state machine; the base throws "implement in subclass".
  virtual std::shared_ptr<morvex::machine::Machine> Mach();

 private:
  mutable std::mutex mu_;
  // Shared, so that an update reads it without copying a context.
  std::shared_ptr<const weft::app::Context> app_;  // guarded by mu_
  std::weak_ptr<PageRef> live_;                    // guarded by mu_
};

struct DomEventData;  // internal

struct Opts {
  // Wraps the component's HTML into a document; DefaultHtmlPage when empty.
  std::function<std::string(std::string_view)> HtmlPage;
  // Delay of a debounced push; 200 ms when zero or negative.
  std::chrono::nanoseconds Debounce{0};
  bool DiffHtml = false;  // text diffs of the page instead of whole pages
  bool DiffDom = false;   // DOM patches from the engine; wins over DiffHtml
  std::string Prefix;     // trailing "/" removed
  // Glob patterns of hosts (or "scheme://host" forms) whose pages may open
  // the WebSocket besides same-origin and loopback ones.
  std::vector<std::string> OriginPatterns;
  // Host names besides loopback ones that requests may name (with or without
  // a port); everything else gets 403.
  std::vector<std::string> Hosts;
  std::optional<base::slog::Logger> Logger;
  std::function<void(const DomEvent&)> OnEvent;
  std::function<void(const std::string& client, bool connected)> OnClient;
  // When set, every connection gets a stream multiplexer, handed to this
  // function on a thread of its own.
  std::function<void(const base::Context&, std::shared_ptr<WsMux>)> WsMux;
  size_t MaxClients = kMaxClientsPerPage;
  // How long one text message to a client may wait for the wire before that
  // client is disconnected.
  std::chrono::nanoseconds WriteTimeout = kWriteTimeout;
};

// The document around a component's HTML when Opts::HtmlPage is empty.
std::string DefaultHtmlPage(std::string_view html);

class PageBase : public PageRef, public std::enable_shared_from_this<PageBase> {
 public:
  ~PageBase() override;

  // Routes under the prefix P: GET P/ (the page), GET P/ws (the WebSocket)
  // and GET P/assets/ (the client files). A new handler on each call.
  base::http::Handler NewHandler();
  // The whole page HTML; none when the evaluation did not run.
  std::optional<std::string> HTML();
  int Clients() const override;
  void Dispose();
  // Re-renders on the component's machine and waits for it (not on that
  // machine's thread).
  void Refresh(const base::Context& ctx);
  // Re-renders now; only on the component's machine. Inside an event
  // handler of this page it does nothing: the dispatch renders once the
  // handler returns and sends that patch at once.
  void HRefresh() override;
  // A debounced push; from any thread.
  void Push();
  // Makes the running (or next) event dispatch push at once.
  void RequestPushNow();

  std::atomic<bool> Disposed{false};

 protected:
  PageBase();
  base::Result<void> Init(const base::Context& ctx, std::shared_ptr<Compo> compo, Opts opts);
  std::shared_ptr<Compo> compo_;

 private:
  struct Client;
  struct Rendered {
    std::vector<weft::app::DiffOp> ops;
    std::string hash;
    base::Error err;
  };
  struct Pusher;

  bool Eval(const std::function<void()>& fn, const std::optional<base::Context>& ctx = {});
  std::string HtmlString();
  Rendered RenderDiff();
  void AppendPending(Rendered rendered);
  std::pair<std::vector<weft::app::DiffOp>, std::string> TakePending();
  void StopPush();
  // Makes the pusher push at `at` unless a push is due by then; true when
  // the pusher was running and must be woken to see it.
  bool ArmPush(std::chrono::steady_clock::time_point at);
  // A client asked for the whole page, or the clients are to get it anew;
  // at most one such push per kRedrawInterval.
  void Redraw();
  void PushNow();
  void BroadcastPatchLocked(const std::vector<weft::app::DiffOp>& ops, const std::string& hash);
  void BroadcastDiff(const std::string& old_html, const std::string& new_html);
  // Without DOM patches: whether `html` is not the page the clients hold
  // (the latest pushed); under push_now_mu_, before `html` becomes the
  // latest.
  bool OthersBehindLocked(const std::string& html);
  void Broadcast(const std::string& html);
  std::vector<std::shared_ptr<Client>> SnapshotClients();
  void Send(const std::shared_ptr<Client>& client, const std::string& message);
  void CloseClients();
  // Closes with 1001 "page disposed" on a thread of its own.
  static void CloseDisposed(const std::shared_ptr<Client>& client);
  void ServePage(base::http::Request& request, base::http::Responder responder);
  void ServeWs(base::http::Request& request, base::http::Responder responder);
  void ReadLoop(const std::shared_ptr<Client>& client, const std::shared_ptr<WsMux>& mux);
  void HandleText(const std::shared_ptr<Client>& client, std::string_view text);
  void Dispatch(DomEvent event);
  std::string NewHandlerId();
  void StartGeneration();
  std::optional<std::string> LatestHtml();
  void SetLatestHtml(std::optional<std::string> html);
  bool InDomMode() const { return opts_.DiffDom; }

  base::Context ctx_;
  std::shared_ptr<weft::app::TestEngine> renderer_;
  weft::app::DiffEngine* diff_engine_ = nullptr;  // renderer_ itself, when it offers diffs
  Opts opts_;
  base::slog::Logger log_{base::slog::Default()};

  std::mutex latest_mu_;
  std::optional<std::string> latest_html_;  // guarded by latest_mu_

  // The debounced push: its due time (guarded by its own mutex, the
  // page's push lock) and the page's one pusher thread, started by the
  // first Push and woken by each one after it. Shared with that thread,
  // which holds the page only while it pushes.
  const std::shared_ptr<Pusher> pusher_;
  std::atomic<bool> push_immediate_{false};
  std::mutex push_now_mu_;
  std::mutex dispatch_mu_;
  // The thread running a dispatch's handlers, while it runs them.
  std::atomic<std::thread::id> dispatch_thread_{};

  std::mutex pending_mu_;
  std::vector<weft::app::DiffOp> pending_ops_;  // guarded by pending_mu_
  std::string pending_hash_;                    // guarded by pending_mu_
  std::atomic<bool> force_full_{false};
  std::mutex redraw_mu_;
  // When the latest client-asked whole page went or is to go out.
  std::chrono::steady_clock::time_point redraw_slot_{};  // guarded by redraw_mu_

  std::mutex send_mu_;
  std::mutex diff_mu_;
  std::vector<weft::app::DiffOp> diff_ops_;  // guarded by diff_mu_
  // The structure hash of the last render that computed one from the
  // mounted tree; reused by patches that change only attributes and
  // non-blank texts. Only on the component's machine.
  std::optional<std::string> tree_hash_;
  // The failure of the last render when it failed and was logged; only on
  // the component's machine.
  std::string render_failure_;

  mutable std::mutex clients_mu_;
  std::vector<std::shared_ptr<Client>> clients_;  // guarded by clients_mu_
  std::atomic<uint64_t> next_client_{0};
  std::atomic<size_t> connections_{0};  // sockets accepted or being accepted
  // Unread stream data of all connections' multiplexers together.
  const std::shared_ptr<WsMuxBudget> mux_budget_ = std::make_shared<WsMuxBudget>();

  std::shared_mutex handlers_mu_;
  std::map<std::string, weft::app::EventHandler> handlers_;       // guarded by handlers_mu_
  std::map<std::string, weft::app::EventHandler> prev_handlers_;  // guarded by handlers_mu_

 public:
  // For tests: the sizes of the two handler maps.
  std::pair<size_t, size_t> HandlerCounts();
};

// One live page of a component type.
template <class C>
class Page final : public PageBase {
 public:
  struct PassKey {};
  explicit Page(PassKey) {}
  std::shared_ptr<C> Compo() const { return std::static_pointer_cast<C>(compo_); }

  template <class T>
  friend base::Result<std::shared_ptr<Page<T>>> New(const base::Context& ctx,
                                                    std::shared_ptr<T> compo, Opts opts);
};

// Mounts the component and makes its page. Fails when mounting fails or the
// context has ended.
template <class C>
base::Result<std::shared_ptr<Page<C>>> New(const base::Context& ctx, std::shared_ptr<C> compo,
                                           Opts opts = {}) {
  auto page = std::make_shared<Page<C>>(typename Page<C>::PassKey{});
  base::Result<void> started = page->Init(ctx, std::move(compo), std::move(opts));
  if (!started.ok()) return started.error();
  return page;
}

}  // namespace quoma
