/*
 * Builds the gallery's live page, ties it to the agent machine and decides when it renders again.
 * Transitions reach AnyState, which renders directly through Refresh, while PostRefresh hands the
 * work to a task. Theme changes go to the engine, which then refreshes its UIs. Disposal empties
 * `live_`, and from then on both refresh paths return early.
 */
#include "bot/pagloom/gallery.h"

#include "base/http/guard.h"
#include "base/task/task.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/theme.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/machine/transition.h"

namespace bot::pagloom {

// Leaves `live_` and `handler_` empty: their callbacks need a weak pointer to a finished shared
// object, so NewPagloomGallery fills them.
Gallery::Gallery(base::Context ctx, std::shared_ptr<Pagloom> lg)
    : lg_(std::move(lg)), ctx_(std::move(ctx)) {}

std::shared_ptr<morvex::machine::Machine> Gallery::Mach() {
  std::shared_ptr<Pagloom> lg = Lg();
  return lg ? lg->Mach() : nullptr;
}

base::Result<std::shared_ptr<Gallery>> NewPagloomGallery(base::Context ctx,
                                                         std::shared_ptr<Pagloom> lg) {
  std::shared_ptr<morvex::machine::Machine> mach = lg ? lg->Mach() : nullptr;
  if (!mach) return base::Errorf("pagloom: machine not set");
  auto gallery = std::make_shared<Gallery>(ctx, lg);
  // The page and the machine keep these callbacks; strong captures would keep the gallery alive
  // through them.
  std::weak_ptr<Gallery> weak = gallery;
  quoma::Opts opts;
  opts.HtmlPage = [weak](std::string_view body) {
    std::shared_ptr<Gallery> self = weak.lock();
    return self ? self->HtmlPage(body) : std::string(body);
  };
  opts.DiffDom = true;
  opts.DiffHtml = false;
  opts.Prefix = "/" + std::string(kRouteGallery);
  opts.OnEvent = [weak](const quoma::DomEvent& event) {
    if (std::shared_ptr<Gallery> self = weak.lock()) self->OnThemeEvent(event);
  };
  // The Pagloom server's own host names pass the Host check too.
  std::string public_host = base::http::HostWithoutPort(lg->PublicAddr());
  if (!public_host.empty()) opts.Hosts.push_back(public_host);
  gallery->live_.store(TRY(quoma::New(ctx, gallery, std::move(opts))));
  // Has to follow the store above, since Live() is null until then.
  gallery->handler_ = gallery->Live()->NewHandler();
  std::map<std::string, morvex::machine::HandlerFinal> finals;
  finals["AnyState"] = [weak](morvex::machine::Event* e) {
    if (std::shared_ptr<Gallery> self = weak.lock()) self->AnyState(e);
  };
  TRY(mach->HandlersBindMaps({}, std::move(finals), {}));
  mach->OnDispose([weak](const std::string&, const base::Context&) {
    std::shared_ptr<Gallery> self = weak.lock();
    if (!self) return;
    // The exchange empties the cell before disposing, so later refreshes find no page and a second
    // call has nothing to dispose. It also drops the gallery's hold on the page that holds it.
    if (std::shared_ptr<quoma::Page<Gallery>> live = self->live_.exchange(nullptr)) {
      live->Dispose();
    }
  });
  return gallery;
}

void Gallery::AnyState(morvex::machine::Event* e) {
  if (!live_.load()) return;
  std::shared_ptr<morvex::machine::Transition> tx = e->Transition();
  if (!tx) return;
  // Until a first render is recorded any transition refreshes; afterwards only one that changed
  // the time of either RSS state does.
  if (!rendered_.load() || tx->TimeIndexTimeDiff().Any1(states::RimoStates.PagloomExtractingRss,
                                                        states::RimoStates.PagloomRssExtracted)) {
    Refresh();
  }
}

void Gallery::Refresh() {
  // Not recursive: calling Refresh from inside a render would block on this lock.
  std::lock_guard lock(render_mu_);
  std::shared_ptr<quoma::Page<Gallery>> live = live_.load();
  if (!live || live->Disposed.load()) return;
  live->HRefresh();
}

void Gallery::PostRefresh() {
  std::shared_ptr<quoma::Page<Gallery>> live = live_.load();
  if (!live || live->Disposed.load()) return;
  // One posted refresh at a time: a burst of posts shares it.
  if (refresh_posted_.exchange(true)) return;
  std::shared_ptr<Gallery> self = Self();
  base::Go("gallery-refresh", [self] {
    // Cleared once the lock is held: posts made while this one waits for it
    // share it, instead of each posting a task that waits too.
    std::lock_guard lock(Pagloom::UiRefreshMutex());
    // Cleared before refreshing, so a change posted meanwhile gets its own task: three posts
    // during the wait share this refresh, a fourth during the refresh starts another.
    self->refresh_posted_.store(false);
    // Loaded again because the machine may have been disposed during the wait.
    std::shared_ptr<quoma::Page<Gallery>> live = self->live_.load();
    if (!live || live->Disposed.load()) return;
    live->Refresh(self->ctx_);
  });
}

void Gallery::OnThemeEvent(const quoma::DomEvent& event) {
  std::optional<std::string> theme = ParseThemeEvent(&event);
  if (!theme) return;
  std::shared_ptr<Pagloom> lg = Lg();
  // Other events were dropped above; a theme that ThemeSync answers with false causes no refresh.
  if (lg && lg->ThemeSync(*theme)) lg->RefreshUis();
}

void Gallery::OnClickToggleTheme() {
  std::shared_ptr<Pagloom> lg = Lg();
  if (!lg) return;
  lg->ThemeToggle();
  lg->RefreshUis();
}

void Gallery::SetAddingFeed(const std::string& url, bool adding) {
  std::lock_guard lock(adding_feeds_mu_);
  if (adding) {
    // A set, not a count: adding a URL twice still takes one removal to clear.
    adding_feeds_.insert(url);
  } else {
    adding_feeds_.erase(url);
  }
}

bool Gallery::IsAddingFeed(const std::string& url) const {
  std::lock_guard lock(adding_feeds_mu_);
  return adding_feeds_.count(url) != 0;
}

}  // namespace bot::pagloom
