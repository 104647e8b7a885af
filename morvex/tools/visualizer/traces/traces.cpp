/*
 * Draws a timeline of state spans as a web page and turns clicks on it back into states and times.
 * Each render finds the range covered by all spans, and bars, ruler marks and the now line are
 * placed as percentages of it. Events come back as maps of strings: a click carries an element
 * path, in which the state is found by its id, and an input event carries a percentage, which is
 * mapped onto the range again. The zoom buttons change a number and announce it by adding a state
 * to the machine.
 */
#include "morvex/tools/visualizer/traces/traces.h"

#include <charconv>
#include <cmath>

#include "base/format/english.h"
#include "base/format/format.h"
#include "base/text/quote.h"
#include "morvex/pkg/machine/machine.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace morvex::tools::visualizer::traces {
namespace traces_detail {

using namespace weft::app;

constexpr std::string_view kDefaultStateColor = "#555b66";
constexpr std::chrono::milliseconds kDebounce{50};

std::string Grouped(uint64_t value) { return base::EnglishPrinter.Sprintf("%v", value); }
std::string Percent(double value) { return base::FormatFixed(value, 4) + "%"; }

// The ruler lines up with the tracks because sizes agree in pairs: .meta and .state have one
// width, also on narrow screens, and .ruler and .track have one margin. The track's grid lines
// repeat at 25 percent, where RenderRuler puts its marks. The range input is invisible and lets
// the pointer through, so the click reaches the track and the script sets the value itself. The
// class names in the script have to match those the view renders.
constexpr std::string_view kTemplate = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Traces</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; }
body { background: #17191e; color: #dfe2e7; padding: 8px; box-sizing: border-box;
  font: 13px Inter, system-ui, -apple-system, "Segoe UI", sans-serif; }
.shell { height: calc(100vh - 16px); display: flex; flex-direction: column; border: 1px solid #3b4049;
  background: #22252b; box-sizing: border-box; }
.topbar { height: 49px; flex: none; display: flex; border-bottom: 1px solid #363b44; }
.meta { width: 232px; flex: none; display: flex; flex-direction: row; align-items: center; gap: 7px;
  padding: 0 8px; border-right: 1px solid #363b44; box-sizing: border-box; }
.btn-group { display: flex; align-items: center; border: 1px solid #3b4049; border-radius: 3px; overflow: hidden; }
.btn { height: 22px; min-width: 22px; background: #1b1e23; color: #dfe2e7; border: 0; cursor: pointer; }
.btn:hover { background: #30353e; }
.btn-label { font-size: 10px; color: #858b96; padding: 0 6px; }
.mach-times { display: flex; flex-direction: column; font: 9px ui-monospace, monospace; color: #858b96;
  white-space: pre; }
.ruler { position: relative; flex: 1; margin: 0 16px; }
.ruler-label { position: absolute; top: 7px; font-size: 11px; color: #858b96; transform: translateX(-50%);
  white-space: nowrap; }
.tick { position: absolute; top: 29px; bottom: 0; width: 1px; background: #343941; }
.rows { flex: 1; overflow-y: auto; }
.row { display: flex; min-height: 30px; }
.row:hover { background: rgba(255, 255, 255, 0.03); }
.row.selected { background: #1b1e23; box-shadow: inset 3px 0 0 #e6c84f; }
.row.selected .name { color: #fff !important; }
.state { width: 232px; flex: none; padding-left: 20px; border-right: 1px solid #363b44; cursor: pointer;
  box-sizing: border-box; display: flex; align-items: center; overflow: hidden; }
.state-body, .state-head { min-width: 0; }
.name { font-size: 13px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; display: block; }
.track { position: relative; flex: 1; margin: 0 16px; min-height: 30px;
  background-image: linear-gradient(to right, #343941 1px, transparent 1px),
    linear-gradient(to bottom, transparent 26px, rgba(255, 255, 255, 0.04) 26px, rgba(255, 255, 255, 0.04) 27px, transparent 27px);
  background-size: 25% 100%, 100% 100%; }
.bar { position: absolute; top: 8px; height: 9px; min-width: 2px; border-radius: 3px; }
.now-line { position: absolute; top: 0; bottom: 0; width: 2px; background: #e6c84f; opacity: 0.85; z-index: 2;
  pointer-events: none; }
.timeline-range { position: absolute; left: 0; right: 0; bottom: 0; height: 10px; width: 100%; margin: 0;
  opacity: 0; pointer-events: none; }
.empty { font-size: 12px; color: #858b96; padding: 18px 28px; }
@media (max-width: 700px) { .meta, .state { width: 180px; } }
</style>
<script>
// A click on a track: its horizontal place as a percentage of the track,
// written into the track's range input, which then fires a bubbling input
// event.
document.addEventListener('click', function (event) {
  var track = event.target && event.target.closest ? event.target.closest('.track') : null;
  if (!track) return;
  var box = track.getBoundingClientRect();
  if (!box.width) return;
  var percent = Math.min(100, Math.max(0, (event.clientX - box.left) / box.width * 100));
  var range = track.querySelector('.timeline-range');
  if (!range) return;
  range.value = String(percent);
  range.dispatchEvent(new Event('input', { bubbles: true }));
});
</script>
</head>
<body>{{body}}</body>
</html>
)";

}  // namespace traces_detail

using weft::app::UIPtr;

std::string HtmlPage(std::string_view body) {
  std::string page(traces_detail::kTemplate);
  // The 8 is the length of the marker. Just the first one is replaced, so a body that holds the
  // same text is left alone. The body goes in unescaped and must already be HTML.
  size_t at = page.find("{{body}}");
  if (at != std::string::npos) page.replace(at, 8, body);
  return page;
}

void View::TimelineRange(uint64_t& from, uint64_t& to) const {
  // Tells the first span from later ones. Testing from for 0 would not do, as 0 is a valid start
  // time. Without spans the range stays 0 to 0.
  bool any = false;
  from = to = 0;
  for (const StateTrace& trace : spans_) {
    for (const TraceSpan& span : trace.Spans) {
      from = any ? std::min(from, span.Start) : span.Start;
      to = any ? std::max(to, span.End) : span.End;
      any = true;
    }
  }
}

std::string View::SpanTitle(const TraceSpan& span) {
  return base::EnglishPrinter.Sprintf("From %st%v to t%v = %v ticks",
                                      span.Name.empty() ? "" : span.Name + " | ", span.Start,
                                      span.End, span.End - span.Start);
}

std::string View::StateFromPath(std::string_view path) {
  // Searches from the end so that the innermost element with such an id wins. In "div#st-A >
  // div#st-B.x" the name starts 4 characters after the last "#st-" and stops at the dot, which
  // gives "B". Without a stop character the rest of the path is the name.
  size_t at = path.rfind("#st-");
  if (at == std::string_view::npos) return "";
  std::string_view rest = path.substr(at + 4);
  return std::string(rest.substr(0, rest.find_first_of(" >.")));
}

UIPtr View::Render() {
  using namespace weft::app;
  uint64_t from = 0, to = 0;
  TimelineRange(from, to);
  std::vector<UIPtr> rows;
  for (const StateTrace& trace : spans_) {
    bool selected = !selected_.empty() && selected_ == trace.State;
    HTMLDiv row = selected ? Div().Class("row", "selected") : Div().Class("row");
    rows.push_back(row.Body(TraceLabel(trace), TraceSpanCell(trace, from, to)));
  }
  // The handlers sit on the list and not on each row, since clicks and input events bubble up to
  // it. The event's path, not the handler, tells which state was hit.
  HTMLDiv list = Div()
                     .Class("rows")
                     .OnClick([this](Context&, Event& event) { RowsClick(event.data); })
                     .OnInput([this](Context&, Event& event) { RowsInput(event.data); });
  if (spans_.empty()) {
    list.Body(Div().Class("empty").Text("No spans match " + base::Quote(query_) + "."));
  } else {
    list.Body(rows);
  }
  return Div().Class("shell").Body(
      Div().Class("topbar").Body(RenderMeta(from, to), RenderRuler(from, to)), list);
}

UIPtr View::RenderMeta(uint64_t from, uint64_t to) {
  using namespace weft::app;
  return Div().Class("meta").Body(
      Div()
          .Class("btn-group")
          .Body(Button()
                    .Class("btn")
                    .Title("Zoom out")
                    .OnClick([this](Context&, Event&) { ZoomOut(); })
                    .Text("-"),
                Span().Class("btn-label").Text(base::Sprintf("%dx", Zoom > 0 ? Zoom : 1)),
                Button()
                    .Class("btn")
                    .Title("Zoom in")
                    .OnClick([this](Context&, Event&) { ZoomIn(); })
                    .Text("+")),
      Div()
          .Class("mach-times")
          .Body(Span().Class("mach-time").Text("From t" + traces_detail::Grouped(from)),
                Span().Class("mach-time").Text("To   t" + traces_detail::Grouped(to))));
}

UIPtr View::RenderRuler(uint64_t from, uint64_t to) const {
  using namespace weft::app;
  std::vector<UIPtr> marks;
  for (uint64_t i = 0; i <= 4; ++i) {
    std::string left = traces_detail::Percent(static_cast<double>(i * 25));
    marks.push_back(Div().Class("tick").Style("left", left));
    HTMLSpan label = Span().Class("ruler-label").Style("left", left);
    if (i == 0) label.Style("transform", "none");
    if (i == 4) label.Style("transform", "translateX(-100%)");
    // Multiplying before dividing loses less: from 0 to 10 the labels are 0, 2, 5, 7 and 10, while
    // 10 / 4 taken first would end at 8.
    marks.push_back(label.Text("t" + traces_detail::Grouped(from + ((to - from) * i) / 4)));
  }
  return Div().Class("ruler").Body(marks);
}

UIPtr View::TraceLabel(const StateTrace& trace) const {
  using namespace weft::app;
  auto color = colors_.find(trace.State);
  std::string_view shown = color != colors_.end() && !color->second.empty()
                               ? std::string_view(color->second)
                               : traces_detail::kDefaultStateColor;
  // The id is what StateFromPath looks for after a click, so the "st-" prefix has to be the same
  // in both. Passing it through "%s" keeps a percent sign in a state name from being read as a
  // format.
  return Div()
      .Class("state")
      .ID("%s", "st-" + trace.State)
      .Body(
          Div()
              .Class("state-body")
              .Body(Div()
                        .Class("state-head")
                        .Body(Span().Class("name").Style("color", "%s", shown).Text(trace.State))));
}

UIPtr View::TraceSpanCell(const StateTrace& trace, uint64_t from, uint64_t to) const {
  using namespace weft::app;
  double width = from == to ? 1 : static_cast<double>(to - from);
  std::vector<UIPtr> cells;
  for (const TraceSpan& span : trace.Spans) {
    // from is the smallest start of all spans, so the unsigned difference cannot wrap. In a range
    // of 100 to 300 a span of 150 to 200 starts at 25 percent and is 25 percent wide.
    double left = static_cast<double>(span.Start - from) / width * 100;
    double size = (static_cast<double>(span.End) - static_cast<double>(span.Start)) / width * 100;
    cells.push_back(Div()
                        .Class("bar")
                        .Style("background", "gray")
                        .Style("left", traces_detail::Percent(left))
                        .Style("width", traces_detail::Percent(size))
                        .Title("%s", SpanTitle(span)));
  }
  // Both ends count as inside. The test also keeps the unsigned subtraction below from wrapping
  // for a time before the range.
  if (from <= curr_m_time_ && curr_m_time_ <= to) {
    double left = static_cast<double>(curr_m_time_ - from) / width * 100;
    cells.push_back(Div().Class("now-line").Style("left", traces_detail::Percent(left)));
  }
  // Each row has its own input, as the script looks for one inside the clicked track. The browser
  // rounds the value to the step of 0.1, which is 100 ticks in a range of 100,000.
  cells.push_back(Input()
                      .Type("range")
                      .Class("timeline-range")
                      .Min(0)
                      .Max(100)
                      .Step(0.1)
                      .Value(0)
                      .Title("Jump to machine time"));
  return Div().Class("track").Body(cells);
}

void View::RowsClick(const std::map<std::string, std::string>& data) {
  auto path = data.find("path");
  if (path == data.end()) return;
  std::string state = StateFromPath(path->second);
  if (!state.empty() && on_state_click_) on_state_click_(state);
}

void View::RowsInput(const std::map<std::string, std::string>& data) {
  auto text = data.find("value");
  if (text == data.end() || !on_time_click_) return;
  double value = 0;
  const std::string& raw = text->second;
  // Success alone is not enough: from_chars stops at the first character it cannot use, so "12.5x"
  // parses as 12.5 and the end position alone shows the rest. It also accepts "nan" and "inf",
  // which the check for a finite value turns away.
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // Not a number, or not a finite one: no time to go to.
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(value)) return;
  uint64_t from = 0, to = 0;
  // The range is worked out afresh from the spans held now, which may have changed since the page
  // was drawn.
  TimelineRange(from, to);
  uint64_t time = 0;
  // The ends are returned as stored, without a trip through double, which cannot hold every time
  // above 2^53 exactly. Values beyond 0 to 100 are held to the ends.
  if (value <= 0) {
    time = from;
  } else if (value >= 100) {
    time = to;
  } else {
    time = static_cast<uint64_t>(static_cast<double>(from) +
                                 static_cast<double>(to - from) * value / 100);
  }
  on_time_click_(time);
}

// Adds the state just when the number has changed; at the maximum nothing is announced. A view
// without a machine still zooms.
void View::ZoomIn() {
  if (Zoom > kZoomMax - 1) return;
  ++Zoom;
  if (mach_) (void)mach_->Add({std::string(kUpdateTraces)});
}

void View::ZoomOut() {
  if (Zoom < kZoomMin + 1) return;
  --Zoom;
  if (mach_) (void)mach_->Add({std::string(kUpdateTraces)});
}

base::Result<std::shared_ptr<TracesPage>> NewPage(const base::Context& ctx,
                                                  std::shared_ptr<machine::Machine> mach,
                                                  std::string prefix, bool diff_html) {
  auto view = std::make_shared<View>(std::move(mach));
  quoma::Opts opts;
  opts.HtmlPage = HtmlPage;
  opts.Debounce = traces_detail::kDebounce;
  opts.DiffHtml = diff_html;
  opts.DiffDom = true;
  opts.Prefix = std::move(prefix);
  // The page and the returned TracesPage share one view, so a change made through the result's
  // View shows at the next refresh. On failure TRY returns the error at once.
  std::shared_ptr<quoma::Page<View>> page = TRY(quoma::New(ctx, view, std::move(opts)));
  return std::make_shared<TracesPage>(view, page);
}

}  // namespace morvex::tools::visualizer::traces
