#include "bot/web/dashboard.h"

#include <algorithm>

#include "base/format/format.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "bot/web/pages.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/transition.h"
#include "vantic/shared/config.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/keyed.h"

namespace bot::web {

namespace dashboard_detail {

using namespace weft::app;

constexpr std::string_view kBrowserIntro =
    "<p>Click a logo to start one of the installed web browsers with a dedicated profile for "
    "<b>Larimo</b>. Alternatively, follow the advanced mode instructions to connect to your "
    "regular profile. Once connected, workflows will execute automatically.</p>";
constexpr std::string_view kDebuggingArticle =
    "https://developer.chrome.com/blog/remote-debugging-port";
constexpr std::string_view kDebuggingCommand =
    "[Executable Path] \\\n  --user-data-dir [Profile Path] \\\n  --remote-debugging-port=9222";
constexpr std::string_view kLinkClass = "text-info hover:underline";

// (a - b) / 2 of two ticks, 0 when b is ahead.
uint64_t HalfDiff(uint64_t a, uint64_t b) { return a > b ? (a - b) / 2 : 0; }

UIPtr AdvancedMode() {
  return Details()
      .Class("border-t border-base-200")
      .Body(Summary().Class("cursor-pointer select-none p-4 font-semibold").Text("Advanced Mode"),
            Div()
                .Class("p-4 pt-0 text-sm")
                .Body(Ol().Class("list-decimal list-inside bg-base-200/50 p-2 rounded-box mt-1")
                          .Body(Li().Body(Text("Go to "), A().Class(kLinkClass)
                                                              .Href("about://version")
                                                              .Text("about://version")),
                                Li().Body(Text("Copy "), B().Text("Executable Path")),
                                Li().Body(Text("Copy "), B().Text("Profile Path")),
                                Li().Text("Fully close the browser"),
                                Li().Body(Text("Run the command below to enable "),
                                          A().Class(kLinkClass)
                                              .Href(std::string(kDebuggingArticle))
                                              .Text("Chrome Debugging Protocol"),
                                          Text(":"), Raw("<br/>"),
                                          Pre().Text(std::string(kDebuggingCommand))))));
}

}  // namespace dashboard_detail

using namespace dashboard_detail;

std::pair<std::string, std::string> Stat::BarState() const {
  if (max == 0) return {"0%", ""};
  double percent = std::min(100.0, static_cast<double>(value) / static_cast<double>(max) * 100.0);
  return {base::FormatFixed(percent, 0) + "%", std::to_string(value) + " / " + std::to_string(max)};
}

Dashboard::Dashboard(std::shared_ptr<vantic::web::browser::Model> model, bool linkify_urls,
                     std::vector<desktop::Browser> browsers)
    : vantic::web::browser::Dashboard(model, linkify_urls),
      SidebarComponent{std::move(model), "Dashboard"},
      Browsers(std::move(browsers)) {}

UIPtr Dashboard::Render() {
  if (!Ready()) {
    // A slot once taken down is never mounted again: the page comes back
    // with new ones.
    slots_.reset();
    return Spinner();
  }
  return RenderPage();
}

namespace dashboard_detail {

std::string StatKey(const Stat& stat) {
  return PartKey({stat.label, std::to_string(stat.value), std::to_string(stat.max)});
}

// What a card shows around its value: the label, and whether the value is a
// badge or a bar.
std::string StatFrameKey(const Stat& stat) { return PartKey({stat.label, KeyFlag(stat.max > 0)}); }

}  // namespace dashboard_detail

// The page is kept in slots: the frame (the sidebar around the content),
// each section, each stats card and the value inside it. A render tells
// every slot the key of what it shows, and only the slots whose key moved
// draw again, each by itself (a counter: the value of one card). The
// form is drawn afresh with the frame while it shows (it is absent unless
// the AI configuration failed, and its fields follow the user's typing).
//
// A kept slot must stay in its place: the frame's content skips what is
// absent, so a section that comes or goes would move the slots after it,
// and a mounted slot cannot be mounted again elsewhere. The page's shape
// is therefore which sections show (the form, the splash) and the cards'
// labels; when it changes, the page is made again from new slots.
UIPtr Dashboard::RenderPage() {
  const vantic::shared::Config* cfg = model().ConfigBase();
  morvex::machine::Machine& mach = *model().Mach();
  std::string label = cfg ? cfg->Agent.Label : "";
  std::string intro = cfg ? cfg->Agent.IntroDash : "";
  std::string footer = cfg ? cfg->Agent.Footer : "";
  std::string addr = cfg ? cfg->Web.Addr : "";
  std::string splash = model().Splash();
  std::vector<Stat> stats = Stats();
  UIPtr form = ConfigForm();
  std::string shape = PartKey({KeyFlag(form != nullptr), KeyFlag(!splash.empty())});
  for (const Stat& stat : stats) shape += PartKey({stat.label});
  if (!slots_ || slots_->shape != shape) {
    slots_ = std::make_shared<PageSlots>();
    slots_->shape = shape;
    slots_->cards.resize(stats.size());
    for (auto& card : slots_->cards) card = std::make_shared<KeyedSlot>();
    slots_->card_values.resize(stats.size());
    for (auto& value : slots_->card_values) value = std::make_shared<KeyedSlot>();
  }
  PageSlots& page = *slots_;
  page.header->Refresh(
      PartKey({"header", label, intro, KeyFlag(mach.Is1(states::RimoStates.Exception)),
               ConfigBadge().second}),
      [this] { return Header(); });
  page.browser->Refresh(PartKey({"browser", KeyFlag(mach.Is1(states::RimoStates.Connected)),
                                 KeyFlag(mach.Is1(states::RimoStates.Connecting))}),
                        [this] { return Browser(); });
  std::vector<UIPtr> cards;
  for (size_t i = 0; i < stats.size(); ++i) {
    page.card_values[i]->Refresh(StatKey(stats[i]),
                                 [this, stat = stats[i]] { return MetricValue(stat); });
    page.cards[i]->Refresh(
        StatFrameKey(stats[i]),
        [this, stat = stats[i], value = page.card_values[i]] { return MetricCardOf(stat, value); });
    cards.push_back(page.cards[i]);
  }
  page.metrics->Refresh("metrics", [this, cards] { return MetricsOf(cards); });
  if (!splash.empty()) {
    page.splash->Refresh(PartKey({"splash", splash, addr}),
                         [this, splash] { return SplashOf(splash); });
  }
  page.footer->Refresh(PartKey({"footer", footer}), [this] { return Footer(); });

  // The frame: the sidebar's inputs, and the form while it shows.
  SidebarSections vars = SidebarVars();
  auto [repl_web, log_web] = ReplLogURLs();
  std::string form_turn = form ? std::to_string(++page.form_renders) : "";
  UIPtr splash_slot = splash.empty() ? nullptr : UIPtr(page.splash);
  page.frame->Refresh(PartKey({"frame", KeyFlag(SidebarExpanded()), KeyFlag(vars.show_debug),
                               KeyFlag(vars.show_repl), KeyFlag(vars.show_dbs), vars.dbg_web,
                               repl_web, log_web, PageTitle, form_turn}),
                      [this, form, header = page.header, browser = page.browser,
                       metrics = page.metrics, splash_slot, footer = page.footer] {
                        return Sidebar(header, form, browser, metrics, splash_slot, footer);
                      });
  return page.frame;
}

std::pair<std::string, bool> Dashboard::BrowserTileVars(const desktop::Browser& browser) const {
  bool enabled = browser.Available && model().Mach()->Not1(states::RimoStates.Connected);
  return {enabled ? "avatar" : "avatar opacity-30", enabled};
}

UIPtr Dashboard::BrowserTile(const std::string& tile_class, bool enabled,
                             const desktop::Browser& browser) {
  auto logo = Img().Src("/web/assets/" + browser.LogoUrl);
  auto ring =
      Div().Class("ring-primary ring-offset-base-100 w-24 rounded-full ring-2 ring-offset-2");
  if (enabled) {
    logo.Class("hover:p-1 active:p-3");
    // The type comes from the browser table, never from the page.
    shared::AExecCommand args;
    args.Command = shared::CommandBrowser;
    args.Browser = browser.Type;
    std::shared_ptr<morvex::machine::Machine> mach = model().Mach();
    ring.OnClick([mach, args](Context&, Event&) {
      mach->Add1(states::RimoStates.ExecCommand, morvex::machine::Pass(args));
    });
  }
  return Li().Class(tile_class).Body(ring.Body(logo));
}

std::pair<std::string, std::string> Dashboard::BrowserBadge() const {
  morvex::machine::Machine& mach = *model().Mach();
  if (mach.Is1(states::RimoStates.Connected))
    return {"badge badge-soft badge-success", "Browser Connected"};
  if (mach.Is1(states::RimoStates.Connecting))
    return {"badge badge-soft badge-primary", "Connecting..."};
  return {"badge badge-soft badge-error", "Browser Disconnected"};
}

UIPtr Dashboard::Browser() {
  std::vector<UIPtr> tiles;
  for (const desktop::Browser& browser : Browsers) {
    auto [tile_class, enabled] = BrowserTileVars(browser);
    tiles.push_back(BrowserTile(tile_class, enabled, browser));
  }
  auto badge = Div();
  UIPtr section =
      Div().Body(H2().Class("text-xl mb-5").Text("User Browser"),
                 Div()
                     .Class("card card-border bg-base-100 mb-5")
                     .Body(Div()
                               .Class("card-body")
                               .Body(Raw(kBrowserIntro), P(),
                                     Ul().Class("flex justify-center gap-5").Body(tiles)),
                           AdvancedMode(), Div().Class("text-right pb-3 pr-3").Body(badge)));
  auto [badge_class, badge_text] = BrowserBadge();
  badge.Class(badge_class).Text(badge_text);
  return section;
}

std::vector<Stat> Dashboard::Stats() const {
  morvex::machine::Machine& mach = *model().Mach();
  // Ticks count activations and deactivations, so half a tick is one
  // request. A request that ended ahead of its start's tick (the two are
  // separate mutations) counts as none active, never as a wrapped number.
  uint64_t active = HalfDiff(mach.Tick(states::RimoStates.RequestingAI),
                             mach.Tick(states::RimoStates.RequestedAI));
  morvex::machine::S workflows{states::RimoStates.HushpostStart};
  uint64_t running = mach.ActiveStates(workflows).size();
  std::vector<Stat> stats{
      {"AI requests active", active, std::max<uint64_t>(5, active * 2)},
      {"AI requests total", mach.Tick(states::RimoStates.RequestingAI) / 2, 0},
      {"Workflows running", running, workflows.size()},
      {"Hushpost runs", mach.Tick(states::RimoStates.HushpostStart) / 2, 0},
      {"Posts Muted", mach.Tick(states::RimoStates.HushpostMutingPost) / 2, 0},
  };
  for (const vantic::shared::ActionInfo& action : model().Actions()) {
    if (action.Label != kUlvaneProgressLabel || action.ValueEnd <= 0) continue;
    stats.push_back({std::string(kUlvaneProgressLabel), static_cast<uint64_t>(action.Value),
                     static_cast<uint64_t>(action.ValueEnd)});
    break;
  }
  return stats;
}

UIPtr Dashboard::MetricCard(const Stat& stat) { return MetricCardOf(stat, MetricValue(stat)); }

UIPtr Dashboard::MetricCardOf(const Stat& stat, UIPtr value) {
  return Div()
      .Class("card card-border bg-base-100 p-3 text-center")
      .Body(Div().Class("text-xs text-base-content/70").Text(stat.label), std::move(value));
}

UIPtr Dashboard::MetricValue(const Stat& stat) {
  if (stat.max == 0) {
    return Span().Class("badge badge-soft badge-info mx-auto").Text(std::to_string(stat.value));
  }
  auto [width, caption] = stat.BarState();
  return Div()
      .Class("flex items-center justify-center gap-2")
      .Body(Div()
                .Class("progress w-20")
                .Attr("role", "progressbar")
                .Body(Div().Class("progress-bar").Style("width", width)),
            Text(caption));
}

UIPtr Dashboard::Metrics() {
  std::vector<UIPtr> cards;
  for (const Stat& stat : Stats()) {
    cards.push_back(Keyed(StatKey(stat), [this, stat] { return MetricCard(stat); }));
  }
  return MetricsOf(std::move(cards));
}

UIPtr Dashboard::MetricsOf(std::vector<UIPtr> cards) {
  return Div().Class("mb-5").Body(H2().Class("text-xl mb-3").Text("Stats"),
                                  Div().Class("grid grid-cols-2 gap-4").Body(std::move(cards)));
}

bool SidebarChanged(morvex::machine::Event* event) {
  std::shared_ptr<morvex::machine::Transition> transition = event ? event->Transition() : nullptr;
  if (!transition) return false;
  return transition->TicksChanged(SidebarRefreshStates());
}

void Dashboard::AnyState(morvex::machine::Event* event) {
  vantic::web::browser::Dashboard::AnyState(event);
  if (!SidebarChanged(event)) return;
  if (std::shared_ptr<quoma::PageRef> page = Quoma()) page->HRefresh();
}

}  // namespace bot::web
