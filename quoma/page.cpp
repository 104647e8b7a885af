#include "quoma/page.h"

#include <sys/random.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "base/http/websocket.h"
#include "base/task/task.h"
#include "base/text/ascii.h"
#include "morvex/pkg/machine/after_call.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "quoma/page_internal.h"
#include "quoma/text_diff.h"
#include "quoma/tree_hash.h"

namespace quoma {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a patch leaves the structure hash as it was. The hash counts each
// element's children and skips blank texts, so attributes do not move it,
// nor does a text that stays non-blank: the emitter sets a text in place
// only inside an element whose texts are all non-blank (any other is sent
// whole), so the old text was non-blank too.
bool KeepsStructure(const std::vector<weft::app::DiffOp>& ops) {
  for (const weft::app::DiffOp& op : ops) {
    if (op.op == "attr" || op.op == "rmattr") continue;
    if (op.op == "text" && !IsBlank(op.value)) continue;
    return false;
  }
  return true;
}

// The page whose evaluation runs on this thread; HTML and Refresh must not
// be called from inside one (they would wait for themselves).
thread_local const PageBase* t_evaluating = nullptr;

bool TimingOn() {
  static const bool on = [] {
    const char* value = std::getenv("QUOMA_TIMING");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

std::string FormatNumber(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// " data-quoma-root" before the first ">" when the HTML starts with a tag.
std::string MarkRoot(std::string html) {
  if (html.empty() || html[0] != '<') return html;
  size_t close = html.find('>', 1);
  if (close == std::string::npos) return html;
  html.insert(close, " data-quoma-root");
  return html;
}

std::string InjectHead(std::string page, std::string_view prefix) {
  std::string p(prefix);
  std::string tags = "<script src=\"" + p + "/assets/jquery.js\"></script>" + "<script src=\"" + p +
                     "/assets/idiomorph.min.js\"></script>" + "<script src=\"" + p +
                     "/assets/quoma.js\" data-ws=\"" + p + "/ws\"></script>";
  static constexpr std::string_view kHeadEnd = "</head>";
  for (size_t i = 0; i + kHeadEnd.size() <= page.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < kHeadEnd.size() && match; ++j) {
      match = base::LowerAscii(page[i + j]) == kHeadEnd[j];
    }
    if (match) {
      page.insert(i, tags);
      return page;
    }
  }
  return tags + page;
}

struct EvaluatingScope {
  explicit EvaluatingScope(const PageBase* page) : saved(t_evaluating) { t_evaluating = page; }
  ~EvaluatingScope() { t_evaluating = saved; }
  const PageBase* saved;
};

}  // namespace

std::string DefaultHtmlPage(std::string_view html) {
  std::string out =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>quoma</title></head><body>";
  out += html;
  out += "</body></html>";
  return out;
}

// ---- Compo

void Compo::OnMount(weft::app::Context& ctx) {
  auto app = std::make_shared<const weft::app::Context>(ctx);
  std::lock_guard lock(mu_);
  app_ = std::move(app);
}

std::optional<weft::app::Context> Compo::App() const {
  std::shared_ptr<const weft::app::Context> app;
  {
    std::lock_guard lock(mu_);
    app = app_;
  }
  if (!app) return std::nullopt;
  return *app;
}

std::shared_ptr<PageRef> Compo::Quoma() const {
  std::lock_guard lock(mu_);
  return live_.lock();
}

void Compo::SetQuoma(std::weak_ptr<PageRef> page) {
  std::lock_guard lock(mu_);
  live_ = std::move(page);
}

void Compo::Update() {
  std::shared_ptr<const weft::app::Context> app;
  {
    std::lock_guard lock(mu_);
    app = app_;
  }
  if (app) app->Update();
}

std::shared_ptr<morvex::machine::Machine> Compo::Mach() {
  throw std::logic_error("implement in subclass");
}

// ---- the page

// The debounce timer as one long-lived thread per page: a push request
// sets the due time and wakes it; it sleeps until then and pushes. Starting
// a thread per push would cost more than many pushes themselves.
struct PageBase::Pusher {
  std::mutex mu;  // the page's push lock
  std::condition_variable wake;
  std::optional<Clock::time_point> due;  // the pending push; guarded by mu
  bool started = false;                  // guarded by mu
  bool stopped = false;                  // the page is gone or its context ended; guarded by mu
  base::Subscription ctx_done;           // set by Init before the page is shared

  void Stop() {
    {
      std::lock_guard lock(mu);
      stopped = true;
      due.reset();
    }
    wake.notify_all();
  }

  // The thread's loop: until stopped, run each push when it is due.
  static void Run(const std::shared_ptr<Pusher>& self, const std::weak_ptr<PageBase>& page) {
    std::unique_lock lock(self->mu);
    while (!self->stopped) {
      if (!self->due) {
        self->wake.wait(lock);
        continue;
      }
      if (Clock::now() < *self->due) {
        self->wake.wait_until(lock, *self->due);
        continue;
      }
      self->due.reset();
      lock.unlock();
      if (std::shared_ptr<PageBase> live = page.lock()) live->PushNow();
      lock.lock();
    }
  }
};

PageBase::PageBase() : pusher_(std::make_shared<Pusher>()) {}

PageBase::~PageBase() {
  pusher_->Stop();
  pusher_->ctx_done.Cancel();
}

base::Result<void> PageBase::Init(const base::Context& ctx, std::shared_ptr<Compo> compo,
                                  Opts opts) {
  // Defaults.
  if (!opts.HtmlPage) opts.HtmlPage = DefaultHtmlPage;
  if (opts.Debounce <= std::chrono::nanoseconds::zero()) opts.Debounce = kDefaultDebounce;
  while (!opts.Prefix.empty() && opts.Prefix.back() == '/') opts.Prefix.pop_back();
  if (opts.MaxClients == 0) opts.MaxClients = kMaxClientsPerPage;
  if (opts.Logger) log_ = *opts.Logger;
  opts_ = std::move(opts);
  ctx_ = ctx;
  compo_ = std::move(compo);
  // The page's end stops the pusher; a push cut short by it is dropped, as
  // every push after the end is.
  if (ctx_.CanBeDone()) {
    pusher_->ctx_done = ctx_.Done().OnClose([weak = std::weak_ptr<Pusher>(pusher_)] {
      if (std::shared_ptr<Pusher> owner = weak.lock()) owner->Stop();
    });
  }

  // The engine, with the handler bridge in DOM patch mode. The bridges run
  // on the thread that drives the engine while the page (which owns the
  // engine) is alive.
  renderer_ = weft::app::NewTestEngine();
  diff_engine_ = dynamic_cast<weft::app::DiffEngine*>(renderer_.get());
  if (opts_.DiffDom) {
    if (diff_engine_ != nullptr) {
      diff_engine_->SetHandlerBridge(
          [this](weft::app::HtmlElement&, std::string_view event,
                 const weft::app::EventHandler& handler) -> weft::app::HandlerAttribute {
            if (!handler) return {};
            std::string id = NewHandlerId();
            {
              std::unique_lock lock(handlers_mu_);
              handlers_[id] = handler;
            }
            return {"data-quoma-" + std::string(event), id};
          });
      diff_engine_->SetHandlerRelease([this](std::string_view, std::string_view value) {
        std::unique_lock lock(handlers_mu_);
        auto it = handlers_.find(std::string(value));
        if (it == handlers_.end()) return;
        if (prev_handlers_.size() > kMaxPrevHandlers) prev_handlers_.clear();
        prev_handlers_[it->first] = std::move(it->second);
        handlers_.erase(it);
      });
    } else {
      log_.Warn("quoma: dom diffs unsupported by the weft engine, falling back to html");
      opts_.DiffDom = false;
    }
  }

  // Mount, then deliver the mount notification.
  base::Result<void> loaded = renderer_->Load(compo_);
  if (!loaded.ok()) return loaded.error();
  renderer_->ConsumeNext();
  if (base::Error err = ctx.Err()) return err;
  if (opts_.DiffDom) {
    diff_engine_->SetDiffRoot(compo_);
    diff_engine_->SetDiffSink([this](const weft::app::DiffOp& op) {
      std::lock_guard lock(diff_mu_);
      diff_ops_.push_back(op);
      return base::Error();
    });
  }
  compo_->SetQuoma(std::weak_ptr<PageRef>(shared_from_this()));
  std::weak_ptr<PageBase> weak = weak_from_this();
  compo_->Mach()->OnDispose([weak](const std::string&, const base::Context&) {
    if (std::shared_ptr<PageBase> page = weak.lock()) page->Dispose();
  });
  return {};
}

bool PageBase::Eval(const std::function<void()>& fn, const std::optional<base::Context>& ctx) {
  std::shared_ptr<morvex::machine::Machine> mach = compo_->Mach();
  if (!mach) return false;
  return mach->Eval(
      "quoma.dom",
      [&] {
        EvaluatingScope scope(this);
        fn();
      },
      ctx ? ctx : std::optional<base::Context>(ctx_));
}

std::string PageBase::NewHandlerId() {
  // 4 bytes of the system's random source as 8 hex digits; a collision with
  // a live id is drawn again.
  for (;;) {
    uint32_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
      static thread_local std::mt19937 fallback{std::random_device{}()};
      bits = static_cast<uint32_t>(fallback());
    }
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", bits);
    std::string id(buffer, 8);
    std::shared_lock lock(handlers_mu_);
    if (!handlers_.contains(id) && !prev_handlers_.contains(id)) return id;
  }
}

void PageBase::StartGeneration() {
  std::unique_lock lock(handlers_mu_);
  prev_handlers_ = std::move(handlers_);
  handlers_.clear();
}

std::pair<size_t, size_t> PageBase::HandlerCounts() {
  std::shared_lock lock(handlers_mu_);
  return {handlers_.size(), prev_handlers_.size()};
}

std::string PageBase::HtmlString() {
  std::string html;
  if (opts_.DiffDom) {
    html = weft::app::HTMLStringWithEvents(compo_);
  } else {
    StartGeneration();
    html = weft::app::HTMLStringWithEvents(
        compo_, [this](weft::app::HtmlElement& element, std::string_view event,
                       const weft::app::EventHandler& handler) {
          if (!handler) return false;
          std::string id = NewHandlerId();
          {
            std::unique_lock lock(handlers_mu_);
            handlers_[id] = handler;
          }
          element.SetAttr("data-quoma-" + std::string(event), id);
          return true;
        });
  }
  return InjectHead(opts_.HtmlPage(MarkRoot(std::move(html))), opts_.Prefix);
}

std::optional<std::string> PageBase::HTML() {
  assert(t_evaluating != this && "HTML called on the component's machine");
  std::string html;
  if (!Eval([&] { html = HtmlString(); })) return std::nullopt;
  return html;
}

int PageBase::Clients() const {
  std::lock_guard lock(clients_mu_);
  return static_cast<int>(clients_.size());
}

std::optional<std::string> PageBase::LatestHtml() {
  std::lock_guard lock(latest_mu_);
  return latest_html_;
}

void PageBase::SetLatestHtml(std::optional<std::string> html) {
  std::lock_guard lock(latest_mu_);
  latest_html_ = std::move(html);
}

void PageBase::Dispose() {
  Disposed.store(true);
  StopPush();
  CloseClients();
}

void PageBase::CloseClients() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(clients_mu_);
    clients.swap(clients_);
  }
  for (std::shared_ptr<Client>& client : clients) CloseDisposed(client);
}

void PageBase::CloseDisposed(const std::shared_ptr<Client>& client) {
  // Close handshakes wait for each peer; they run apart so that disposal
  // never waits for a slow tab.
  base::Go("quoma-close", [client] {
    base::CancellableContext limit = base::WithTimeout(base::Background(), std::chrono::seconds(2));
    // Close returns once the frame is written; the peer's answer ends the
    // connection. Aborting earlier could reset the connection before the
    // peer has read the frame.
    if (client->ws.Close(limit.ctx, 1001, "page disposed").ok()) {
      base::WaitAny(limit.ctx, base::kNoDeadline, {client->ws.Closed()});
    }
    limit.cancel();
    client->ws.Abort();
  });
}

// ---- render, diff and push

void PageBase::Refresh(const base::Context& ctx) {
  assert(t_evaluating != this && "Refresh called on the component's machine");
  std::shared_ptr<morvex::machine::Machine> mach = compo_->Mach();
  if (!mach) return;
  mach->Eval(
      "quoma-" + compo_->PageName(),
      [&] {
        EvaluatingScope scope(this);
        HRefresh();
      },
      ctx);
}

void PageBase::HRefresh() {
  if (dispatch_thread_.load() == std::this_thread::get_id()) return;
  Rendered rendered = RenderDiff();
  bool push = !InDomMode() || rendered.err || !rendered.ops.empty();
  AppendPending(std::move(rendered));
  if (push) Push();
}

PageBase::Rendered PageBase::RenderDiff() {
  Rendered out;
  if (!InDomMode()) {
    compo_->Update();
    renderer_->ConsumeAll();
    return out;
  }
  diff_engine_->ResetDiff();
  {
    std::lock_guard lock(diff_mu_);
    // Changes made outside a render moved the tree without a new hash.
    if (!diff_ops_.empty()) tree_hash_.reset();
    diff_ops_.clear();
  }
  try {
    compo_->Update();
    renderer_->ConsumeAll();
    render_failure_.clear();
  } catch (const std::exception& e) {
    // A broken render: the next push sends the whole page, which shows the
    // tree as it last updated. Logged once until a render succeeds (a page
    // whose render keeps failing would repeat it on every refresh).
    out.err = base::Errorf("quoma: render: %s", e.what());
    if (render_failure_ != e.what()) {
      render_failure_ = e.what();
      log_.Error("quoma: render failed", {{"page", compo_->PageName()}, {"err", out.err}});
    }
  }
  {
    std::lock_guard lock(diff_mu_);
    out.ops.swap(diff_ops_);
  }
  if (!out.err) out.err = diff_engine_->DiffError();
  if (out.err) tree_hash_.reset();
  if (out.err || out.ops.empty()) return out;
  if (tree_hash_ && KeepsStructure(out.ops)) {
    out.hash = *tree_hash_;
    return out;
  }
  // From the tree where the parser would keep it as it is; otherwise from
  // the parsed page. Only the first is kept for reuse: where the parser
  // restructures the page, an attribute can change how (an input in a table
  // stays there only when hidden).
  tree_hash_ = TreeDomHash(compo_);
  out.hash = tree_hash_ ? *tree_hash_ : DomHashHtml(HtmlString());
  return out;
}

void PageBase::AppendPending(Rendered rendered) {
  if (!InDomMode()) return;
  if (rendered.err) {
    force_full_.store(true);
    return;
  }
  if (rendered.ops.empty()) return;
  std::lock_guard lock(pending_mu_);
  pending_ops_.insert(pending_ops_.end(), std::make_move_iterator(rendered.ops.begin()),
                      std::make_move_iterator(rendered.ops.end()));
  if (!rendered.hash.empty()) pending_hash_ = std::move(rendered.hash);
}

std::pair<std::vector<weft::app::DiffOp>, std::string> PageBase::TakePending() {
  std::lock_guard lock(pending_mu_);
  std::pair<std::vector<weft::app::DiffOp>, std::string> out;
  out.first.swap(pending_ops_);
  out.second.swap(pending_hash_);
  return out;
}

bool PageBase::ArmPush(Clock::time_point at) {
  Pusher& pusher = *pusher_;
  std::lock_guard lock(pusher.mu);
  if (ctx_.Err() || pusher.stopped) return false;
  if (pusher.due && *pusher.due <= at) return false;  // that push will carry this change
  pusher.due = at;
  if (!pusher.started) {
    pusher.started = true;
    base::Go("quoma-push",
             [owner = pusher_, page = weak_from_this()] { Pusher::Run(owner, page); });
    return false;
  }
  return true;
}

void PageBase::Push() {
  if (!ArmPush(Clock::now() + opts_.Debounce)) return;
  // From a handler (HRefresh on the component's machine), the pusher is
  // woken once the handler call has returned: the wake-up costs the caller
  // a system call and often its CPU, and the push is not due before the
  // debounce anyway.
  morvex::machine::AfterHandlerCall([owner = pusher_] { owner->wake.notify_one(); });
}

void PageBase::Redraw() {
  force_full_.store(true);
  // One whole page per interval: the first request goes at once, later ones
  // take the next slot, and those that come while a slot waits are carried
  // by it. Each arms the slot again: a push made at once in between clears
  // the pusher's due time.
  Clock::time_point now = Clock::now();
  Clock::time_point slot;
  {
    std::lock_guard lock(redraw_mu_);
    if (redraw_slot_ > now) {
      slot = redraw_slot_;
    } else {
      slot = std::max(now, redraw_slot_ + kRedrawInterval);
      redraw_slot_ = slot;
    }
  }
  if (slot == now) {
    PushNow();
  } else if (ArmPush(slot)) {
    pusher_->wake.notify_one();
  }
}

void PageBase::StopPush() {
  std::lock_guard lock(pusher_->mu);
  pusher_->due.reset();
}

void PageBase::RequestPushNow() { push_immediate_.store(true); }

void PageBase::PushNow() {
  std::lock_guard lock(push_now_mu_);
  if (ctx_.Err()) return;
  bool forced = force_full_.exchange(false);
  if (!forced) {
    auto [ops, hash] = TakePending();
    if (!ops.empty()) {
      BroadcastPatchLocked(ops, hash);
      return;
    }
    if (InDomMode()) return;
  }
  Clock::time_point start = Clock::now();
  std::string html;
  bool ran = Eval([&] {
    (void)TakePending();
    html = HtmlString();
  });
  if (!ran) {
    log_.Warn("quoma: render timeout");
    return;
  }
  Clock::time_point rendered = Clock::now();
  std::optional<std::string> old = LatestHtml();
  if (!forced && old && *old == html) return;
  SetLatestHtml(html);
  bool diff = !forced && opts_.DiffHtml && old.has_value();
  if (diff) {
    BroadcastDiff(*old, html);
  } else {
    Broadcast(html);
  }
  if (TimingOn()) {
    log_.Info("quoma timing",
              {{"phase", std::string("pushNow")},
               base::slog::Duration("html", rendered - start),
               base::slog::Duration(diff ? "diff" : "broadcast", Clock::now() - rendered)});
  }
}

std::vector<std::shared_ptr<PageBase::Client>> PageBase::SnapshotClients() {
  std::lock_guard lock(clients_mu_);
  return clients_;
}

void PageBase::BroadcastPatchLocked(const std::vector<weft::app::DiffOp>& ops,
                                    const std::string& hash) {
  if (ctx_.Err()) return;
  SetLatestHtml(std::nullopt);
  std::string message = PatchMessage(ops, hash);
  for (const std::shared_ptr<Client>& client : SnapshotClients()) Send(client, message);
}

void PageBase::BroadcastDiff(const std::string& old_html, const std::string& new_html) {
  std::string message = DiffMessage(DiffTexts(old_html, new_html), HtmlHash(new_html));
  for (const std::shared_ptr<Client>& client : SnapshotClients()) Send(client, message);
}

bool PageBase::OthersBehindLocked(const std::string& html) {
  // The next push, text diff or "nothing changed", starts from the latest
  // page, so every client must hold it. A newer page given to one client
  // alone (a new client's first) carries a change whose push still waits,
  // or handler ids the others lack.
  if (InDomMode()) return false;
  std::optional<std::string> old = LatestHtml();
  return old && *old != html;
}

void PageBase::Broadcast(const std::string& html) {
  std::string message = HtmlMessage(html);
  for (const std::shared_ptr<Client>& client : SnapshotClients()) Send(client, message);
}

void PageBase::Send(const std::shared_ptr<Client>& client, const std::string& message) {
  // Queued on the socket without waiting for the wire, so a client that
  // reads slowly or not at all holds up no other: the socket writes its
  // queue in order, so every client still gets the page's messages in the
  // order they were sent here, and a message not out within the write limit
  // fails the socket, which ends its read loop. A socket that also carries
  // streams keeps their longer write limit for them; its text messages are
  // held to the write limit on their own.
  std::lock_guard lock(send_mu_);
  base::slog::Logger log = log_;
  std::optional<std::chrono::nanoseconds> limit;
  if (opts_.WsMux) limit = opts_.WriteTimeout;
  base::Result<void> sent = client->ws.Send(
      base::http::Message::Text(message),
      [log](base::Error err) {
        if (err) log.Debug("quoma: write", {{"err", err}});
      },
      limit);
  if (!sent.ok()) {
    log_.Debug("quoma: write", {{"err", sent.error()}});
    client->ws.Abort();
  }
}

// ---- DOM events

void PageBase::HandleText(const std::shared_ptr<Client>& client, std::string_view text) {
  base::Result<DomEvent> decoded = DecodeDomEvent(text);
  if (!decoded.ok()) return;
  DomEvent event = std::move(*decoded);
  if (event.Type == "redraw") {
    Redraw();
    return;
  }
  event.Client = client->id;
  event.Event = morvex::machine::CtxToEv(ctx_);
  Dispatch(std::move(event));
}

void PageBase::Dispatch(DomEvent event) {
  std::lock_guard lock(dispatch_mu_);
  Clock::time_point start = Clock::now();
  Rendered rendered;
  bool ran = Eval([&] {
    // The handlers' own HRefresh calls wait for the render below; cleared
    // however the handlers end.
    struct Handling {
      std::atomic<std::thread::id>& thread;
      explicit Handling(std::atomic<std::thread::id>& t) : thread(t) {
        thread.store(std::this_thread::get_id());
      }
      ~Handling() { thread.store(std::thread::id()); }
    };
    std::optional<Handling> handling(std::in_place, dispatch_thread_);
    if (!event.Handler.empty()) {
      weft::app::EventHandler handler;
      {
        std::shared_lock handlers_lock(handlers_mu_);
        auto it = handlers_.find(event.Handler);
        if (it != handlers_.end()) {
          handler = it->second;
        } else if (auto prev = prev_handlers_.find(event.Handler); prev != prev_handlers_.end()) {
          handler = prev->second;
        }
      }
      std::optional<weft::app::Context> app = compo_->App();
      if (handler && app) {
        weft::app::Event data;
        data.data = {{"type", event.Type},
                     {"id", event.Id},
                     {"name", event.Name},
                     {"value", event.Value},
                     {"data", event.Data},
                     {"path", event.Path},
                     {"key", event.Key},
                     {"code", event.Code},
                     {"button", std::to_string(event.Button)},
                     {"clientX", FormatNumber(event.ClientX)},
                     {"clientY", FormatNumber(event.ClientY)},
                     {"deltaX", FormatNumber(event.DeltaX)},
                     {"deltaY", FormatNumber(event.DeltaY)},
                     {"scrollTop", FormatNumber(event.ScrollTop)},
                     {"scrollLeft", FormatNumber(event.ScrollLeft)}};
        weft::app::Context handler_ctx = *app;
        handler(handler_ctx, data);
      }
    }
    if (opts_.OnEvent) opts_.OnEvent(event);
    handling.reset();
    rendered = RenderDiff();
    Rendered pending{rendered.ops, rendered.hash, rendered.err};
    AppendPending(std::move(pending));
  });
  if (!ran) {
    push_immediate_.store(false);
    return;
  }
  Clock::time_point evaluated = Clock::now();
  const char* how = nullptr;
  if (push_immediate_.exchange(false)) {
    StopPush();
    PushNow();
    how = "immediate";
  } else if (!InDomMode() || rendered.err) {
    Push();
    how = "debounced";
  } else if (!rendered.ops.empty()) {
    PushNow();
    how = "patch";
  }
  if (TimingOn() && how != nullptr) {
    std::vector<base::slog::Attr> attrs{{"phase", std::string("dispatch")},
                                        base::slog::Duration("eval", evaluated - start),
                                        base::slog::Duration("push", Clock::now() - evaluated)};
    if (std::string_view(how) == "patch") {
      attrs.push_back(base::slog::Bool("patch", true));
    } else {
      attrs.push_back(base::slog::Bool("immediate", std::string_view(how) == "immediate"));
    }
    log_.Info("quoma timing", std::move(attrs));
  }
}

}  // namespace quoma
