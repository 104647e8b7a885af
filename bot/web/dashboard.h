#pragma once
// `Dashboard`: the application's start page at the web root. The
// framework's dashboard (header, AI configuration form, splash, footer)
// inside the sidebar, with two sections of its own: "User Browser", whose
// logo tiles start one of the installed Chromium-family browsers through
// the agent (`ExecCommand` "browser"), and "Stats", counters read from the
// agent machine.
//
//   auto dash = std::make_shared<bot::web::Dashboard>(model, false,
//                                                     bot::desktop::ListBrowser(false));
//
// Everything but `Browsers` (fixed at construction) is read again on every
// render. The page is kept in keyed slots (weft/pkg/app/keyed.h): the
// frame, each section, each stats card and its value, so a refresh draws and
// compares again only what changed. Renders and clicks run on the agent
// machine; a click only queues a mutation.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bot/desktop/browsers.h"
#include "bot/web/sidebar.h"
#include "vantic/web/browser/dashboard.h"
#include "weft/pkg/app/keyed.h"

namespace bot::web {

// One card of the "Stats" section.
struct Stat {
  std::string label;
  uint64_t value = 0;
  uint64_t max = 0;  // 0: a badge; above 0: a bar of value out of max

  // The bar's width ("40%", capped at 100%) and caption ("2 / 5"); "0%"
  // and "" without a maximum.
  std::pair<std::string, std::string> BarState() const;
};

// The label of the agent action whose values the sixth card shows.
inline constexpr std::string_view kUlvaneProgressLabel = "Ulvane progress";

class Dashboard : public vantic::web::browser::Dashboard, public SidebarComponent {
 public:
  Dashboard(std::shared_ptr<vantic::web::browser::Model> model, bool linkify_urls,
            std::vector<desktop::Browser> browsers);

  // The spinner alone until Start is active, then the page.
  weft::app::UIPtr Render() override;
  weft::app::UIPtr RenderPage();

  weft::app::UIPtr Browser();
  // The tile's class and whether it starts its browser: installed, and the
  // agent not connected to a user's browser.
  std::pair<std::string, bool> BrowserTileVars(const desktop::Browser& browser) const;
  weft::app::UIPtr BrowserTile(const std::string& tile_class, bool enabled,
                               const desktop::Browser& browser);
  // The connection badge's class and text.
  std::pair<std::string, std::string> BrowserBadge() const;

  weft::app::UIPtr Metrics();
  // The "Stats" section around the cards.
  weft::app::UIPtr MetricsOf(std::vector<weft::app::UIPtr> cards);
  std::vector<Stat> Stats() const;
  weft::app::UIPtr MetricCard(const Stat& stat);
  // A card around `value`, the part that shows the stat's number (its
  // MetricValue): kept apart so that a new number draws that part alone.
  weft::app::UIPtr MetricCardOf(const Stat& stat, weft::app::UIPtr value);
  // The badge, or the bar with its caption.
  weft::app::UIPtr MetricValue(const Stat& stat);

  // The framework's refresh rule, then once more when the sidebar's width
  // changed.
  void AnyState(morvex::machine::Event* event);
  LARIMO_METHODS(Dashboard, LARIMO_METHOD(AnyState),
                 LARIMO_INHERIT(vantic::web::browser::Dashboard))

  const std::vector<desktop::Browser> Browsers;

 private:
  // The slots the page is kept in (see RenderPage); only on the agent
  // machine.
  struct PageSlots {
    std::shared_ptr<weft::app::KeyedSlot> frame = std::make_shared<weft::app::KeyedSlot>();
    std::shared_ptr<weft::app::KeyedSlot> header = std::make_shared<weft::app::KeyedSlot>();
    std::shared_ptr<weft::app::KeyedSlot> browser = std::make_shared<weft::app::KeyedSlot>();
    std::shared_ptr<weft::app::KeyedSlot> metrics = std::make_shared<weft::app::KeyedSlot>();
    std::shared_ptr<weft::app::KeyedSlot> splash = std::make_shared<weft::app::KeyedSlot>();
    std::shared_ptr<weft::app::KeyedSlot> footer = std::make_shared<weft::app::KeyedSlot>();
    std::vector<std::shared_ptr<weft::app::KeyedSlot>> cards;
    std::vector<std::shared_ptr<weft::app::KeyedSlot>> card_values;  // one in each card
    std::string shape;  // which of the form and the splash show, the cards' labels
    uint64_t form_renders = 0;
  };
  std::shared_ptr<PageSlots> slots_;
};

// Whether the transition changed the tick of a state of
// SidebarRefreshStates().
bool SidebarChanged(morvex::machine::Event* event);

}  // namespace bot::web
