#pragma once
// The traces page: a live web page (quoma) drawing, for one machine, a
// timeline of state spans: one row per state, each a track of bars for the
// stretches of machine time the state was active, under a ruler of machine
// times with a line at the current time. A click on a state's name and a
// click on a track call back to the owner; the zoom buttons change `Zoom`
// and add "UpdateTraces" to the owner's machine, which then sets new spans
// and refreshes the page.
//
//   std::shared_ptr<TracesPage> page = TRY(NewPage(ctx, mach, "/traces", false));
//   View& view = *page->View();
//   view.SetOnStateClick([](std::string_view state) { ... });
//   router.Handle("/traces/", page->Page()->NewHandler());
//   // on UpdateTraces, in a handler of `mach`:
//   view.SetSpans(rows);
//   page->Page()->HRefresh();
//
// The view has no lock: quoma renders it and runs its handlers as
// evaluations on the owner's machine, and the owner writes it from that
// machine's handlers. The page's routes check Host and Origin (quoma).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "quoma/page.h"

namespace morvex::tools::visualizer::traces {

inline constexpr std::string_view kUpdateTraces = "UpdateTraces";
inline constexpr int64_t kZoomStart = 5;
inline constexpr int64_t kZoomMin = 1;
inline constexpr int64_t kZoomMax = 10;

struct SpanEvent {
  std::string Name, Desc;
  uint64_t Start = 0, End = 0;
};

struct TraceSpan {
  std::string Name;  // first in the bar's tooltip when not empty
  std::string Desc;
  uint64_t Start = 0, End = 0;
  std::vector<SpanEvent> Events;
};

struct StateTrace {
  std::string State;  // the row's label and its key into the colours
  bool Active = false;
  std::vector<TraceSpan> Spans;
};

class View : public quoma::Compo {
 public:
  explicit View(std::shared_ptr<machine::Machine> mach) : mach_(std::move(mach)) {}

  int64_t Zoom = kZoomStart;  // 1 to 10 through the buttons; read by the owner

  std::shared_ptr<machine::Machine> Mach() override { return mach_; }
  weft::app::UIPtr Render() override;

  // Setting does not redraw: the owner refreshes the page afterwards.
  void SetSpans(std::vector<StateTrace> spans) { spans_ = std::move(spans); }
  void SetStateColors(std::map<std::string, std::string> colors) { colors_ = std::move(colors); }
  void SetCurrentTime(uint64_t time) { curr_m_time_ = time; }
  void SetSelectedState(std::string state) { selected_ = std::move(state); }
  void SetOnStateClick(std::function<void(std::string_view)> fn) {
    on_state_click_ = std::move(fn);
  }
  void SetOnTimeClick(std::function<void(uint64_t)> fn) { on_time_click_ = std::move(fn); }

  // The page's events, as quoma delivers them: a click in the rows (its
  // "path" data) and the input event the page script fires after a click
  // on a track (its "value": 0 to 100).
  void RowsClick(const std::map<std::string, std::string>& data);
  void RowsInput(const std::map<std::string, std::string>& data);
  void ZoomIn();
  void ZoomOut();

  // The state name of the label an element path ends in ("... >
  // div#st-Ready > div > div > span"); empty for none.
  static std::string StateFromPath(std::string_view path);
  // The smallest Start and largest End of all spans; 0 and 0 with none.
  void TimelineRange(uint64_t& from, uint64_t& to) const;
  static std::string SpanTitle(const TraceSpan& span);

 private:
  weft::app::UIPtr RenderMeta(uint64_t from, uint64_t to);
  weft::app::UIPtr RenderRuler(uint64_t from, uint64_t to) const;
  weft::app::UIPtr TraceLabel(const StateTrace& trace) const;
  weft::app::UIPtr TraceSpanCell(const StateTrace& trace, uint64_t from, uint64_t to) const;

  std::shared_ptr<machine::Machine> mach_;
  std::vector<StateTrace> spans_;
  uint64_t curr_m_time_ = 0;
  std::map<std::string, std::string> colors_;
  std::string query_;  // no operation sets it
  std::string selected_;
  std::function<void(std::string_view)> on_state_click_;
  std::function<void(uint64_t)> on_time_click_;
};

// The document around the rendered body: a dark page titled "Traces" with
// the view's style sheet and the script that turns a click on a track into
// an input event of its range.
std::string HtmlPage(std::string_view body);

// The view and its live page.
class TracesPage {
 public:
  TracesPage(std::shared_ptr<traces::View> view, std::shared_ptr<quoma::Page<traces::View>> page)
      : view_(std::move(view)), page_(std::move(page)) {}
  const std::shared_ptr<traces::View>& View() const { return view_; }
  const std::shared_ptr<quoma::Page<traces::View>>& Page() const { return page_; }

 private:
  std::shared_ptr<traces::View> view_;
  std::shared_ptr<quoma::Page<traces::View>> page_;
};

// A view with Zoom 5 on `mach` and its page under `prefix` (debounce 50 ms,
// DOM patches, HTML diffs when `diff_html`); quoma's error and no page.
base::Result<std::shared_ptr<TracesPage>> NewPage(const base::Context& ctx,
                                                  std::shared_ptr<machine::Machine> mach,
                                                  std::string prefix, bool diff_html);

}  // namespace morvex::tools::visualizer::traces
