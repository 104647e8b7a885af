/*
 * Checks the traces page from its HTML string up to a real browser. Tests change the view through
 * its setters, redraw the page and search the HTML for exact fragments, so the expected
 * percentages and times follow from the spans given. Others call the view's event handlers
 * directly with the data an event would carry, or ask the machine whether a change was announced.
 * The last two go through an HTTP server, one with a plain client and one with a Python program as
 * the page's user.
 */
#include "morvex/tools/visualizer/traces/traces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::tools::visualizer::traces {
namespace {

using machine::Machine;

std::shared_ptr<Machine> NewMachine() {
  return Machine::New(base::Background(), machine::Schema{{std::string(kUpdateTraces), {}}});
}

size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The order of the members matters: they are initialised from top to bottom, so the machine is
// there before the page is made from it, and the page before view is bound to its View.
struct Fixture {
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<TracesPage> page = Start(mach);
  View& view = *page->View();

  static std::shared_ptr<TracesPage> Start(const std::shared_ptr<Machine>& mach) {
    return MUST(NewPage(base::Background(), mach, "/traces", false));
  }

  // Refreshes first, since the setters alone leave the old HTML in place. If there is no HTML the
  // test is marked as failed but goes on with an empty string.
  std::string Html() {
    page->Page()->Refresh(base::Background());
    std::optional<std::string> html = page->Page()->HTML();
    EXPECT_TRUE(html.has_value());
    return html.value_or("");
  }
};

// Together the rows span t100 to t300. The earliest start is in the second row, so the range has
// to come from all rows, and that row's span has no name, which brings the unnamed title into
// play.
std::vector<StateTrace> Rows100To300() {
  return {{.State = "Ready", .Spans = {{.Name = "Ready", .Start = 150, .End = 200}}},
          {.State = "Start", .Spans = {{.Start = 100, .End = 300}}}};
}

TEST(TracesView, EmptyView) {
  Fixture f;
  std::string html = f.Html();
  EXPECT_NE(html.find("<title>Traces</title>"), std::string::npos);
  EXPECT_NE(html.find(R"(<div class="empty">No spans match &#34;&#34;.</div>)"), std::string::npos)
      << html;
  EXPECT_NE(html.find(">From t0<"), std::string::npos);
  EXPECT_NE(html.find(">To   t0<"), std::string::npos);
  // All five ruler labels read t0, as the range is 0 to 0. The "From" and "To" texts are not
  // counted, because there t0 does not directly follow a ">".
  EXPECT_EQ(Count(html, ">t0</span>"), 5u) << html;
  EXPECT_NE(html.find(">5x<"), std::string::npos);
}

TEST(TracesView, RulerBarsAndNowLine) {
  Fixture f;
  f.view.SetSpans(Rows100To300());
  f.view.SetCurrentTime(250);
  f.view.SetSelectedState("Ready");
  f.view.SetStateColors({{"Ready", "deepskyblue"}, {"Start", ""}});
  std::string html = f.Html();
  for (std::string_view label : {">t100<", ">t150<", ">t200<", ">t250<", ">t300<"}) {
    EXPECT_NE(html.find(label), std::string::npos) << label;
  }
  // The Ready bar starts (150 - 100) / 200 = 25 percent in and is 50 / 200 = 25 percent wide. The
  // current time 250 puts the line at 150 / 200 = 75 percent.
  EXPECT_NE(html.find("left:25.0000%;width:25.0000%"), std::string::npos) << html;
  EXPECT_NE(html.find("now-line\" style=\"left:75.0000%"), std::string::npos) << html;
  EXPECT_NE(html.find("title=\"From Ready | t150 to t200 = 50 ticks\""), std::string::npos);
  EXPECT_NE(html.find("title=\"From t100 to t300 = 200 ticks\""), std::string::npos);
  EXPECT_NE(html.find("class=\"row selected\""), std::string::npos) << html;
  EXPECT_EQ(Count(html, "class=\"row selected\""), 1u);
  EXPECT_NE(html.find("color:deepskyblue"), std::string::npos);
  EXPECT_NE(html.find("color:#555b66"), std::string::npos);
  EXPECT_NE(html.find("id=\"st-Ready\""), std::string::npos);
  EXPECT_EQ(Count(html, "title=\"Jump to machine time\""), 2u);
  // Past the end: no now line.
  f.view.SetCurrentTime(301);
  EXPECT_EQ(f.Html().find("class=\"now-line\""), std::string::npos);
}

TEST(TracesView, OneInstantAndLargeTimes) {
  Fixture f;
  f.view.SetSpans({{.State = "A", .Spans = {{.Start = 1234567, .End = 1234567}}}});
  f.view.SetCurrentTime(1234567);
  std::string html = f.Html();
  // A single instant has no width to divide by; bar and now line both land at 0 percent. One tick
  // later the current time lies outside the range and the line goes.
  EXPECT_NE(html.find("width:0.0000%"), std::string::npos) << html;
  EXPECT_NE(html.find("now-line\" style=\"left:0.0000%"), std::string::npos) << html;
  EXPECT_NE(html.find(">From t1,234,567<"), std::string::npos);
  EXPECT_NE(html.find(">t1,234,567</span>"), std::string::npos);
  EXPECT_NE(html.find("From t1,234,567 to t1,234,567 = 0 ticks"), std::string::npos);
  f.view.SetCurrentTime(1234568);
  EXPECT_EQ(f.Html().find("class=\"now-line\""), std::string::npos);
}

TEST(TracesView, SelectedEmptyMarksNothing) {
  Fixture f;
  f.view.SetSpans({{.State = ""}, {.State = "A"}});
  f.view.SetSelectedState("");
  EXPECT_EQ(f.Html().find("class=\"row selected\""), std::string::npos);
}

TEST(TracesView, Zoom) {
  Fixture f;
  for (int i = 0; i < 5; ++i) f.view.ZoomIn();
  // The view starts at 5, so five steps reach the maximum of 10.
  EXPECT_EQ(f.view.Zoom, 10);
  EXPECT_TRUE(f.mach->Is({std::string(kUpdateTraces)}));
  (void)f.mach->Remove({std::string(kUpdateTraces)});
  f.view.ZoomIn();  // at 10: nothing, no state added
  EXPECT_EQ(f.view.Zoom, 10);
  EXPECT_FALSE(f.mach->Is({std::string(kUpdateTraces)}));
  for (int i = 0; i < 12; ++i) f.view.ZoomOut();
  EXPECT_EQ(f.view.Zoom, 1);
  EXPECT_NE(f.Html().find(">1x<"), std::string::npos);
  f.view.Zoom = 0;
  EXPECT_NE(f.Html().find(">1x<"), std::string::npos);
}

TEST(TracesView, Clicks) {
  Fixture f;
  f.view.SetSpans(Rows100To300());
  std::vector<std::string> states;
  std::vector<uint64_t> times;
  f.view.SetOnStateClick([&states](std::string_view state) { states.emplace_back(state); });
  f.view.SetOnTimeClick([&times](uint64_t time) { times.push_back(time); });
  f.view.RowsClick(
      {{"path", "html > body > div.shell > div.rows > div.row > div#st-Ready > div > div > span"}});
  f.view.RowsClick({{"path", "html > body > div.rows > div.row > div.track > div.bar"}});
  f.view.RowsClick({});
  EXPECT_EQ(states, (std::vector<std::string>{"Ready"}));
  for (std::string_view value : {"0", "50", "100", "12.5", "-5", "150", "x", "", "nan"}) {
    f.view.RowsInput({{"value", std::string(value)}});
  }
  // 0 and -5 give the start, 100 and 150 the end, 50 gives 100 + 200 / 2 = 200 and 12.5 gives 100
  // + 25 = 125. The last three values are not finite numbers and call nothing.
  EXPECT_EQ(times, (std::vector<uint64_t>{100, 200, 300, 125, 100, 300}));
}

TEST(TracesView, StateFromPath) {
  struct Case {
    std::string_view path, want;
  };
  for (const Case& c : std::initializer_list<Case>{{"div#st-Ready > div > div > span", "Ready"},
                                                   {"div#st-A > div#st-B.x", "B"},
                                                   {"div#st-Ready", "Ready"},
                                                   {"div.track", ""},
                                                   {"div#st- > span", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(View::StateFromPath(c.path), c.want);
  }
}

// The page's routes keep to loopback hosts (quoma's Host check).
TEST(TracesView, ServedUnderItsPrefixForLoopbackHostsOnly) {
  Fixture f;
  f.view.SetSpans(Rows100To300());
  f.page->Page()->Refresh(base::Background());  // setting alone does not redraw
  base::http::Server server = MUST(base::http::Server::Start(f.page->Page()->NewHandler()));
  base::http::Client client;
  base::http::Response page = MUST(client.Get(base::Background(), server.Url() + "/traces/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(">t200<"), std::string::npos) << page.body;
  base::http::Headers foreign;
  foreign.Set("Host", "evil.example:80");
  base::Result<base::http::Response> refused =
      client.Get(base::Background(), server.Url() + "/traces/", foreign);
  // The request itself has to succeed and the server has to answer 403; a dropped connection would
  // fail here. Just the Host header is foreign, the connection still goes to the same server.
  ASSERT_TRUE(refused.ok()) << refused.error().Message();
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace morvex::tools::visualizer::traces

namespace morvex::tools::visualizer::traces {
namespace {

// The directory of this file, for the Python peer.
std::string PeerDir() { return base::SourceFileDir(__FILE__, "morvex") + "/py"; }

TEST(TracesBrowser, ChromiumClicksCallTheStateAndTimeCallbacks) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<TracesPage> page = MUST(NewPage(base::Background(), mach, "/traces", false));
  // The callbacks and the /ctl/last route may run on the server's threads while the test waits for
  // the peer, so both strings are read and written under this lock.
  std::mutex mu;
  std::string state, time;  // guarded by mu
  page->View()->SetSpans(Rows100To300());
  page->View()->SetOnStateClick([&](std::string_view clicked) {
    std::lock_guard lock(mu);
    state = std::string(clicked);
  });
  page->View()->SetOnTimeClick([&](uint64_t at) {
    std::lock_guard lock(mu);
    time = std::to_string(at);
  });
  page->Page()->Refresh(base::Background());
  base::http::Router router;
  router.Handle("/traces/", page->Page()->NewHandler());
  // Gives the peer a way to see what the callbacks received. After a click on Ready and one at
  // t200 it answers "state=Ready|time=200"; without a time the text ends at the bar.
  router.Handle("GET /ctl/last", [&](base::http::Request&) {
    std::lock_guard lock(mu);
    return base::http::Response::Text(
        200, "state=" + state + "|" + (time.empty() ? "" : "time=" + time));
  });
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  base::ProgramResult got =
      base::RunProgram({"/usr/bin/python3", PeerDir() + "/traces_peer.py", server.Url()},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "ok\n") << got.err << got.error;
  page->Page()->Dispose();
}

}  // namespace
}  // namespace morvex::tools::visualizer::traces
