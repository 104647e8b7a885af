// The wizard of a page on its own machine: its address on the Pagloom
// server, the flags and counters through the page's transitions, the
// start with its refusals, matching's outcomes, cancel and show, the
// template and preview choices, deletes counted with sqlite3, Show's frame
// document and the mirror it refreshes, and a start-up that leaves the tab
// alone.
#include "bot/pagloom/wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/cdp/cdp.h"
#include "base/http/client.h"
#include "bot/agent.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/pagloom/tests/wizard_fixture.h"
#include "bot/shared/args.h"
#include "morvex/pkg/machine/args.h"
#include "vantic/shared/atom.h"
#include "vantic/shared/records.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace bot::pagloom {
namespace {

using fixture::WizardWorld;
namespace mm = morvex::machine;

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The first three rows fetch the same address and look for different parts of one document. An
// unknown page id and a missing one must get the same 404 body.
TEST(Wizard, ServedUnderUiByPageIdElse404) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  EXPECT_EQ(world.page->id, "page-0");
  EXPECT_EQ(world.Ui().UiId(), "page-0");
  base::http::Client client;
  struct Case {
    std::string path;
    int status;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"/ui/page-0/", 200, "<title>Ulvane Wizard</title>"},
           {"/ui/page-0/", 200, "Template Form"},
           {"/ui/page-0/", 200, "https://news.example/a"},
           {"/ui/page-7/", 404, "404 page not found"},
           {"/ui/", 404, "404 page not found"},
       }) {
    SCOPED_TRACE(c.path);
    base::Result<base::http::Response> got = client.Get(base::Background(), world.Url(c.path));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->status, c.status);
    EXPECT_TRUE(Has(got->body, c.want)) << got->body.substr(0, 300);
  }
}

// Covers the way from a machine's disposal to the registry: the page is dropped, its address stops
// answering and its number can be given out again.
TEST(Wizard, DisposedPageAnswers404AndGivesItsNumberBack) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  base::Signal gone = world.PageMach().WhenDisposed();
  world.PageMach().Dispose();
  ASSERT_TRUE(vantic::fixture::WaitSignal(gone));
  // The disposal signal can come before the registry has dropped the page, so this polls for up to
  // 2 seconds (200 times 10 ms). Asking for the address too early could still get a 200.
  for (int i = 0; i < 200 && world.pagloom->PageById("page-0"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  base::http::Client client;
  base::Result<base::http::Response> got = client.Get(base::Background(), world.Url("/ui/page-0/"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 404);
  std::shared_ptr<PagloomPage> next = MUST(world.pagloom->NewPage("https://news.example/b"));
  // The freed number is used again. Had page-0 still been registered, the new page would need
  // another id.
  EXPECT_EQ(next->id, "page-0");
}

// The agent's disposal ends its page machines before the agent goes: a
// disposal step registered after start-up finds the page machine gone.
TEST(Wizard, AgentStopEndsThePageMachinesFirst) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  // Holding the machine by its own pointer keeps it available for IsDisposed after the agent has
  // stopped.
  std::shared_ptr<mm::Machine> page = world.page->mach;
  // The start value -1 means that the disposal step never ran, 0 that it ran while the page
  // machine was still alive, and 1 that the order held.
  std::atomic<int> page_gone{-1};
  // The registration is itself a mutation, so the test waits until it ran. Otherwise Stop could
  // begin before the step is in place.
  ASSERT_TRUE(vantic::fixture::WaitRan(
      world.Mach(),
      world.world.agent->RegisterDisposal(
          nullptr, world.Mach(), [page, &page_gone](const std::string&, const base::Context&) {
            page_gone = page->IsDisposed() ? 1 : 0;
          })));
  // The stop gets at most 10 seconds, and cancel_stop then releases the timer's context.
  auto [stop, cancel_stop] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  world.world.agent->Stop(stop);
  cancel_stop();
  EXPECT_EQ(page_gone.load(), 1);
  EXPECT_TRUE(page->IsDisposed());
}

// The rows form one sequence on a single wizard, so their order matters: each starts from the
// flags the row before it left behind.
TEST(Wizard, FlagsFollowThePageTransitions) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  PagloomWizard& ui = world.Ui();
  struct Step {
    std::string name;
    std::function<void()> act;
    bool completed, feed_only;
    int progress;
    std::string title;
  };
  for (const Step& s : std::vector<Step>{
           {"made", [] {}, false, false, 0, "Ulvane Wizard"},
           {"matched feed only", [&] { world.Add(states::PagloomPageStates.MatchedFeedOnly); },
            false, true, 3, "Ulvane Wizard"},
           {"feed generated in feed-only mode",
            [&] { world.Add(states::PagloomPageStates.FeedGenerated); }, true, true, 3,
            "Ulvane READY"},
           {"reset", [&] { ui.Reset(); }, false, false, 0, "Ulvane Wizard"},
           {"transformation generated",
            [&] { world.Add(states::PagloomPageStates.TransformationGenerated); }, true, false, 7,
            "Ulvane READY"},
           {"cancel", [&] { world.OnPage([&] { ui.OnClickCancelBtn(); }); }, false, false, 0,
            "Ulvane Wizard"},
       }) {
    SCOPED_TRACE(s.name);
    s.act();
    // A state is already active while its handler still runs, and it is the handler that updates
    // the wizard's flags. Reading them without settling could show the old values.
    world.Settle();
    EXPECT_EQ(ui.Completed(), s.completed);
    EXPECT_EQ(ui.FeedOnly(), s.feed_only);
    EXPECT_EQ(ui.ProgressStep(), s.progress);
    EXPECT_TRUE(Has(world.Html(), "<title>" + s.title + "</title>"));
    // Only the machine's states are cleared, while the wizard's own flags stay. That is why the
    // row after the feed-only match still expects feed_only and step 3, and why it takes a reset
    // or a cancel to bring both back.
    world.Remove(
        {states::PagloomPageStates.MatchedFeedOnly, states::PagloomPageStates.FeedGenerated});
  }
}

TEST(Wizard, RequestCountersFromTheResetBaseline) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  mm::Machine& page = world.PageMach();
  PagloomWizard& ui = world.Ui();
  // RequestingAI at tick 4 when the counters are reset.
  world.Add(states::PagloomPageStates.RequestingAI);
  // Every add and every remove is one tick, so two rounds end at tick 4 with the state inactive.
  world.Remove({states::PagloomPageStates.RequestingAI});
  world.Add(states::PagloomPageStates.RequestingAI);
  world.Remove({states::PagloomPageStates.RequestingAI});
  ASSERT_EQ(page.Tick(states::PagloomPageStates.RequestingAI), 4u);
  // Reset takes the current ticks as the new baseline, so the two requests made so far no longer
  // count.
  ui.Reset();
  struct Case {
    std::function<void()> act;
    int64_t req_ai, active_ai;
  };
  // RequestedAI is measured from the same baseline (tick 4).
  auto requested_to = [&](uint64_t tick) {
    // Reaches the tick by alternating add and remove, one tick at a time. The odd targets used
    // below leave the state active.
    while (page.Tick(states::PagloomPageStates.RequestedAI) < tick) {
      if (page.Is1(states::PagloomPageStates.RequestedAI)) {
        world.Remove({states::PagloomPageStates.RequestedAI});
      } else {
        world.Add(states::PagloomPageStates.RequestedAI);
      }
    }
  };
  // The rows add up. Once RequestingAI is at 7, two requests have begun (3 ticks from 4, halved
  // and rounded up). RequestedAI at 3 counts no end, at 5 one and at 7 two, so the active count
  // goes 2, 1, 0.
  for (const Case& c : std::vector<Case>{
           {[] {}, 0, 0},
           {[&] { world.Add(states::PagloomPageStates.RequestingAI); }, 1, 1},       // tick 5
           {[&] { world.Remove({states::PagloomPageStates.RequestingAI}); }, 1, 1},  // tick 6
           {[&] { world.Add(states::PagloomPageStates.RequestingAI); }, 2, 2},       // tick 7
           {[&] { requested_to(3); }, 2, 2},  // below the baseline: 0
           {[&] { requested_to(5); }, 2, 1},
           {[&] { requested_to(7); }, 2, 0},
           {[&] { world.Add(states::PagloomPageStates.RequestedAI); }, 2,
            0},  // tick 9, ahead: never below 0
       }) {
    c.act();
    // The counters are refreshed on the page machine, as they would be in a render, and then read
    // from here.
    world.OnPage([&] { ui.UpdateReqs(); });
    EXPECT_EQ(ui.Reqs().ReqAi, c.req_ai);
    EXPECT_EQ(ui.Reqs().ActiveAi, c.active_ai);
  }
  // The last row added RequestedAI while it was already active at tick 7. Such a repeat moves the
  // tick by two and keeps it odd.
  EXPECT_EQ(page.Tick(states::PagloomPageStates.RequestedAI), 9u);
  // The header shows them.
  EXPECT_TRUE(Has(world.Html(), "Active: 0"));
}

TEST(Wizard, TokensShowTheRunWhileProcessingElseTheSnapshot) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  // These are the counters of the page's current run. The wizard keeps a separate sum of its own,
  // and the test tells the two apart by which number is shown.
  world.page->gen_usage.TokensIn.store(1234567);
  world.page->gen_usage.TokensOut.store(12);
  // With a generation step active the wizard counts as processing, so it shows the run's live
  // counters.
  world.Add(states::PagloomPageStates.GeneratingFeed);
  EXPECT_TRUE(Has(world.Html(), "1,234,567"));
  EXPECT_TRUE(Has(world.Html(), "⚡⚡⚡ ULVANEING ⚡⚡⚡"));
  world.Remove({states::PagloomPageStates.GeneratingFeed});
  EXPECT_FALSE(Has(world.Html(), "1,234,567"));  // idle: the wizard's own zero sum
  world.Add(states::PagloomPageStates.TransformationGenerated);
  world.Settle();
  // Completion copied the run's usage into the wizard. From here on the number is shown although
  // nothing is processing any more.
  EXPECT_EQ(world.Ui().Usage().in, 1234567);
  EXPECT_TRUE(Has(world.Html(), "1,234,567"));
}

// Keeps the arguments of every Matching.
struct MatchingSeen {
  std::mutex mu;
  std::vector<shared::APagloomPageMatched> seen;  // guarded by mu
  // Runs as a handler on the page machine, while the test reads from its own thread, hence the
  // mutex. An event without arguments of this type is skipped and not stored as an empty entry.
  void MatchingState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<shared::APagloomPageMatched>(e->args);
    std::lock_guard lock(mu);
    if (ok) seen.push_back(*args);
  }
  // Returns a copy made under the lock, so the caller may keep it while further events arrive.
  // With nothing recorded the result is empty, which the tests check before they read it.
  std::optional<shared::APagloomPageMatched> Last() {
    std::lock_guard lock(mu);
    if (seen.empty()) return std::nullopt;
    return seen.back();
  }
  LARIMO_METHODS(MatchingSeen, LARIMO_METHOD(MatchingState))
};

// A start whose tab preparation waits until the test lets it go.
struct HeldStart {
  // The hook keeps a pointer to this object, so it has to be declared before the world whose page
  // uses it: locals go in reverse order, and the world then ends first.
  base::Signal release;
  std::atomic<int> calls{0};
  // Returned once the wait is over. Left at its default it means success, and the start goes on to
  // matching.
  base::Error result;
  std::function<base::Error(const base::Context&)> Hook() {
    return [this](const base::Context& ctx) {
      // Counted before the wait, so a test can see that the hook was entered while it is still
      // held.
      ++calls;
      (void)base::WaitAny(ctx, base::kNoDeadline, {release});
      return result;
    };
  }
};

// A matching that goes on until it is cancelled.
struct HeldMatch {
  // Raised on entry, so a test can wait until matching has really reached the hook before it
  // cancels.
  std::atomic<int> calls{0};
  std::function<base::Result<PageMatch>(const base::Context&, const std::string&)> Hook() {
    // No signal is passed to the wait, so only the end of the context releases it. The hook then
    // returns the context's error, as an interrupted lookup would.
    return [this](const base::Context& ctx, const std::string&) -> base::Result<PageMatch> {
      ++calls;
      (void)base::WaitAny(ctx, base::kNoDeadline, {});
      return ctx.Err();
    };
  }
};

TEST(Wizard, SecondStartIsRefusedWhilePreparingAndWhileProcessing) {
  // Both holders come before the world, because the page's hooks point at them until its machine
  // has ended.
  HeldStart held;
  HeldMatch matching_held;
  WizardWorld world;
  // The hooks are set in prepare, before the page machine starts, so no start can run without
  // them.
  ASSERT_TRUE(world.Start("https://news.example/a", [&](PagloomPage& p) {
    p.ensure_gen_tabs_hook = held.Hook();
    p.match_hook = matching_held.Hook();
  }));
  PagloomWizard& ui = world.Ui();
  mm::Machine& page = world.PageMach();
  MatchingSeen matched;
  ASSERT_TRUE(page.HandlersBind(mm::HandlerRecord(&matched)).ok());
  // Obtained before the start, so the wait further down concerns this run's matching.
  base::Signal matching = page.When1(states::PagloomPageStates.Matching);
  WizardStart first, second;
  // Both calls happen within one evaluation on the page machine, as a double click might. The
  // refusal therefore cannot depend on a queued mutation having run in between: the first call
  // must mark the start at once.
  world.OnPage([&] {
    first = ui.Start(false);
    second = ui.Start(false);
  });
  EXPECT_EQ(first, WizardStart::kStarted);
  EXPECT_EQ(second, WizardStart::kPreparing);
  // A feed-only start is refused by the same mark, although it would not prepare any tabs.
  EXPECT_EQ(ui.Start(true), WizardStart::kPreparing);
  // Lets the tab preparation finish, and only then does the page go on to Matching. That changes
  // the reason for a refusal from preparing to processing.
  held.release.Close();
  ASSERT_TRUE(vantic::fixture::WaitSignal(matching));
  EXPECT_EQ(held.calls.load(), 1);
  EXPECT_EQ(ui.Start(false), WizardStart::kProcessing);
  world.Settle();
  std::optional<shared::APagloomPageMatched> args = matched.Last();
  ASSERT_TRUE(args);
  EXPECT_EQ(args->Url, "https://news.example/a");
  // A start from the wizard forces a new match. The show button passes false here.
  EXPECT_TRUE(args->Force);
  EXPECT_FALSE(world.page->rss_only.load());

  // Cancel ends the run; then a feed-only start skips the tabs.
  world.OnPage([&] { ui.OnClickCancelBtn(); });
  world.Settle();
  EXPECT_FALSE(page.Is1(states::PagloomPageStates.Matching)) << page.String();
  // Matching is off, but the start's background task may still be finishing, and until then Start
  // would answer kPreparing. The wait lasts at most 1 second (200 times 5 ms).
  for (int i = 0; i < 200 && ui.Starting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Matching was active once already, so the test asks for its next activation and not for the one
  // that is over.
  base::Signal again = page.WhenNextActive(states::PagloomPageStates.Matching);
  EXPECT_EQ(ui.Start(true), WizardStart::kStarted);
  ASSERT_TRUE(vantic::fixture::WaitSignal(again));
  // Still 1 from the first run: the feed-only start never called the tab preparation.
  EXPECT_EQ(held.calls.load(), 1);
  EXPECT_TRUE(world.page->rss_only.load());
  // Start set this flag itself, for nothing has matched yet.
  EXPECT_TRUE(ui.FeedOnly());
  EXPECT_EQ(ui.ProgressStep(), 0);  // matching: no step of the chain yet
  world.OnPage([&] { ui.OnClickCancelBtn(); });
  EXPECT_EQ(ui.ProgressStep(), 0);
  // Cancel also takes back the page's feed-only mode, so that it does not carry over into a later
  // full run.
  EXPECT_FALSE(world.page->rss_only.load());
}

TEST(Wizard, FailedTabPreparationRaisesErrBrowserAndTellsTheChat) {
  HeldStart held;
  // Released beforehand, so the hook returns its result without waiting.
  held.release.Close();
  // The sentinel is wrapped with %w, so the wizard must recognise it inside a longer error. A
  // plain comparison with ErrExtNotConnected would not match.
  held.result = base::Errorf("%w: test", ErrExtNotConnected);
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a",
                          [&](PagloomPage& p) { p.ensure_gen_tabs_hook = held.Hook(); }));
  base::Signal failed = world.PageMach().When1(states::PagloomPageStates.ErrBrowser);
  EXPECT_EQ(world.Ui().Start(false), WizardStart::kStarted);
  ASSERT_TRUE(vantic::fixture::WaitSignal(failed));
  EXPECT_FALSE(world.PageMach().Is1(states::PagloomPageStates.Matching));
  bool told = false;
  // The chat message need not be there yet when ErrBrowser becomes active, so the agent's messages
  // are polled for up to a second.
  for (int i = 0; i < 200 && !told; ++i) {
    for (const auto& msg : world.world.agent->Msgs()) {
      told = told || Has(msg->Text, "Chrome extension not loaded.");
    }
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(told);
  // The refusal ends with the task: the next start runs.
  for (int i = 0; i < 200 && world.Ui().Starting(); ++i) {
    // The task can outlive the error state by a moment, so its end is polled for and then checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(world.Ui().Starting());
}

// Keeps the arguments of matching's outcomes.
struct OutcomeSeen : MatchingSeen {
  // Both outcomes carry the same argument type as Matching, so the base handler can parse and
  // store them. The method list below names the two outcome handlers, which makes Last the
  // arguments of an outcome.
  void NotMatchedState(mm::Event* e) { MatchingState(e); }
  void MatchedFeedOnlyState(mm::Event* e) { MatchingState(e); }
  LARIMO_METHODS(OutcomeSeen, LARIMO_METHOD(NotMatchedState), LARIMO_METHOD(MatchedFeedOnlyState))
};

// Matching ends with what the store holds for the page's address, and the
// wizard tells it; it never stays at Matching.
TEST(Wizard, MatchingEndsWithTheStoredOutcome) {
  // Each row gets its own world. The store is filled by a function because rows can only be added
  // once that world exists, and their ids are known only then.
  struct Case {
    std::string name;
    std::string url;
    // Fills the store; returns the page data expected to match (0: none).
    std::function<int64_t(WizardWorld&)> store;
    std::string outcome;
    std::string note;
  };
  const std::string page_url = "https://news.example/a";
  // Stores a query, a feed for the given address and one Atom entry linking the two, and returns
  // the page data id so that a row can use it as its expected match. The single entry is what
  // later shows as "1 items".
  auto with_feed = [](WizardWorld& w, int64_t pd, const std::string& url) {
    int64_t query = w.RssQuery(pd, "Latest", 5, "main");
    int64_t feed = w.Feed(pd, url);
    w.QueryFeed(feed, query,
                vantic::shared::GenerateAtomFeed({{"1", "First", "", "", "", ""}}, "Feed", ""));
    return pd;
  };
  // The rows separate two kinds of miss. With nothing usable stored for the host the id is 0,
  // while a known host without a feed for this address still gives its page data id. Disabled page
  // data counts as nothing stored. The host includes the port, and a row with the page's own
  // address wins over a newer one for the same host.
  for (const Case& c : std::vector<Case>{
           {"nothing stored", page_url, [](WizardWorld&) { return int64_t{0}; },
            states::PagloomPageStates.NotMatched,
            "Not matched: nothing is stored for news.example."},
           {"another host only", page_url,
            [](WizardWorld& w) {
              w.PageData("shop.example", "https://shop.example/");
              return int64_t{0};
            },
            states::PagloomPageStates.NotMatched,
            "Not matched: nothing is stored for news.example."},
           {"disabled page data", page_url,
            [](WizardWorld& w) {
              w.PageData("news.example", "https://news.example/a", /*enabled=*/false);
              return int64_t{0};
            },
            states::PagloomPageStates.NotMatched,
            "Not matched: nothing is stored for news.example."},
           {"page data without a feed", page_url,
            [](WizardWorld& w) { return w.PageData("news.example", "https://news.example/"); },
            states::PagloomPageStates.NotMatched,
            "Not matched: news.example is known, but no feed is stored for this page."},
           {"a feed stored for another address", page_url,
            [&](WizardWorld& w) {
              return with_feed(w, w.PageData("news.example", "https://news.example/"),
                               "https://news.example/b");
            },
            states::PagloomPageStates.NotMatched,
            "Not matched: news.example is known, but no feed is stored for this page."},
           {"a feed stored for the page", page_url,
            [&](WizardWorld& w) {
              return with_feed(w, w.PageData("news.example", "https://news.example/"), page_url);
            },
            states::PagloomPageStates.MatchedFeedOnly,
            "Matched: the feed stored for this page on news.example."},
           {"the page's own row before a newer one", page_url,
            [&](WizardWorld& w) {
              int64_t own = with_feed(w, w.PageData("news.example", page_url), page_url);
              w.PageData("news.example", "https://news.example/");
              return own;
            },
            states::PagloomPageStates.MatchedFeedOnly,
            "Matched: the feed stored for this page on news.example."},
           // A name that begins with a dotted quad is its own host, not the
           // quad's: the quad's page data, even with a feed stored for this
           // very address, is another site's.
           {"a name that begins with a stored address", "http://1.2.3.4.sslip.io/",
            [&](WizardWorld& w) {
              with_feed(w, w.PageData("1.2.3.4", "http://1.2.3.4/"), "http://1.2.3.4.sslip.io/");
              return int64_t{0};
            },
            states::PagloomPageStates.NotMatched,
            "Not matched: nothing is stored for 1.2.3.4.sslip.io."},
           {"a name that begins with a dotted quad", "http://1.2.3.4.sslip.io:8080/",
            [&](WizardWorld& w) {
              return with_feed(w,
                               w.PageData("1.2.3.4.sslip.io:8080", "http://1.2.3.4.sslip.io:8080/"),
                               "http://1.2.3.4.sslip.io:8080/");
            },
            states::PagloomPageStates.MatchedFeedOnly,
            "Matched: the feed stored for this page on 1.2.3.4.sslip.io:8080."},
           {"an address without a host", "about:blank", [](WizardWorld&) { return int64_t{0}; },
            states::PagloomPageStates.NotMatched, "Not matched: the page has no host."},
       }) {
    SCOPED_TRACE(c.name);
    WizardWorld world;
    ASSERT_TRUE(world.Start(c.url));
    // The store has to be filled before the start, since matching reads it during the run.
    int64_t want_pd = c.store(world);
    mm::Machine& page = world.PageMach();
    OutcomeSeen seen;
    ASSERT_TRUE(page.HandlersBind(mm::HandlerRecord(&seen)).ok());
    base::Signal ended = page.WhenNextActive(c.outcome);
    // Feed-only, so no tabs have to be prepared in a world without a browser.
    EXPECT_EQ(world.Ui().Start(/*feed_only=*/true), WizardStart::kStarted);
    ASSERT_TRUE(vantic::fixture::WaitSignal(ended)) << page.String();
    world.Settle();
    EXPECT_FALSE(page.Is1(states::PagloomPageStates.Matching));
    EXPECT_FALSE(world.Ui().IsProcessing());
    // This can be set on a miss too: with page data but no feed, the outcome is NotMatched and the
    // id is still the stored one.
    EXPECT_EQ(world.page->pd_id.load(), want_pd);
    EXPECT_EQ(world.page->MatchNote(), c.note);
    std::string html = world.Html();
    EXPECT_TRUE(Has(html, c.note)) << html.substr(0, 300);
    EXPECT_TRUE(Has(html, "ULVANE</button>"));  // idle again, not "ULVANEING"
    if (c.outcome == states::PagloomPageStates.MatchedFeedOnly) {
      EXPECT_TRUE(world.Ui().FeedOnly());
      // Step 3 is where feed-only ends, so the match alone brings the progress there without any
      // generation.
      EXPECT_EQ(world.Ui().ProgressStep(), 3);
      EXPECT_TRUE(Has(html, "1 items")) << html;
    }
    // The outcome carries what matched.
    std::optional<shared::APagloomPageMatched> args = seen.Last();
    ASSERT_TRUE(args);
    // The arguments must agree with what the page itself stored, because handlers of the outcome
    // see only these.
    EXPECT_EQ(args->PagaDataId, want_pd);
    EXPECT_EQ(args->Url, c.url);
    EXPECT_TRUE(args->Force);
  }
}

TEST(Wizard, CancelledMatchingLeavesNoOutcome) {
  HeldMatch held;
  WizardWorld world;
  ASSERT_TRUE(
      world.Start("https://news.example/a", [&](PagloomPage& p) { p.match_hook = held.Hook(); }));
  mm::Machine& page = world.PageMach();
  base::Signal matching = page.When1(states::PagloomPageStates.Matching);
  EXPECT_EQ(world.Ui().Start(true), WizardStart::kStarted);
  ASSERT_TRUE(vantic::fixture::WaitSignal(matching));
  // Matching becomes active before its lookup has entered the hook. Cancelling earlier would test
  // a lookup that never began.
  for (int i = 0; i < 200 && held.calls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(held.calls.load(), 1);
  world.OnPage([&] { world.Ui().OnClickCancelBtn(); });
  world.Settle();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a late outcome would be queued
  world.Settle();
  EXPECT_FALSE(page.Any1(states::PagloomPageGroups.MatchPage)) << page.String();
  // The hook returns the context's error after the cancel. That must be taken as the end of the
  // run and not be reported as a failure.
  EXPECT_FALSE(page.Is1(states::PagloomPageStates.Exception));
  // No note either: the wizard must not tell of a result for a run the user stopped.
  EXPECT_EQ(world.page->MatchNote(), "");
}

// An outcome of matching that comes after a cancel is refused; one without
// matching's arguments is another's and taken.
TEST(Wizard, LateOutcomeOfACancelledMatchingIsRefused) {
  HeldMatch held;
  WizardWorld world;
  ASSERT_TRUE(
      world.Start("https://news.example/a", [&](PagloomPage& p) { p.match_hook = held.Hook(); }));
  mm::Machine& page = world.PageMach();
  // What marks an outcome as matching's own is that it carries arguments of this type. The address
  // alone is enough for that here.
  shared::APagloomPageMatched outcome;
  outcome.Url = "https://news.example/a";
  for (const std::string& state :
       {states::PagloomPageStates.NotMatched, states::PagloomPageStates.MatchedFeedOnly}) {
    SCOPED_TRACE(state);
    // Matching is not active, so this stands for a result that arrives after the cancel.
    world.Wait(page.Add1(state, mm::Pass(outcome)));
    EXPECT_FALSE(page.Is1(state));
    // Matching is added directly, without the wizard's start. The held hook gives no outcome of
    // its own, so the one added next is the only one.
    world.Wait(page.Add1(states::PagloomPageStates.Matching,
                         mm::Pass(outcome)));  // held until it is removed
    ASSERT_TRUE(page.Is1(states::PagloomPageStates.Matching));
    world.Wait(page.Add1(state, mm::Pass(outcome)));
    // Taking the outcome must also end Matching: the second round begins by expecting a refusal,
    // which needs Matching to be inactive again.
    EXPECT_TRUE(page.Is1(state));
    world.Remove({state});
    world.Add(state);  // without matching's arguments
    EXPECT_TRUE(page.Is1(state));
    // Clears the state so that the next round starts without any outcome.
    world.Remove({state});
  }
}

TEST(Wizard, FailingStoreEndsMatchingWithItsError) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a", [](PagloomPage& p) {
    // Returns an error at once while its context is still alive, which sets this case apart from a
    // cancelled run: it has to surface as Exception and as a note.
    p.match_hook = [](const base::Context&, const std::string&) -> base::Result<PageMatch> {
      return base::Errorf("store is gone");
    };
  }));
  mm::Machine& page = world.PageMach();
  base::Signal failed = page.When1(states::PagloomPageStates.Exception);
  EXPECT_EQ(world.Ui().Start(true), WizardStart::kStarted);
  ASSERT_TRUE(vantic::fixture::WaitSignal(failed));
  world.Settle();
  // Neither Matching nor an outcome may remain, or the wizard would go on looking busy or claim a
  // result.
  EXPECT_FALSE(page.Any1(states::PagloomPageGroups.MatchPage)) << page.String();
  EXPECT_EQ(world.page->MatchNote(), "Matching failed: store is gone");
  EXPECT_TRUE(Has(world.Html(), "Matching failed: store is gone"));
}

// The gallery's "Add Feed for URL" on a page without page data starts the
// page's feed-only run; the row is busy while it matches and comes back on
// its own once matching has ended.
TEST(Wizard, GalleryRowComesBackWhenMatchingEnds) {
  // Declared before the world, because the hook refers to it for as long as the page can match.
  base::Signal release;
  WizardWorld world;
  const std::string url = "https://news.example/a";
  ASSERT_TRUE(world.Start(url, [&](PagloomPage& p) {
    p.match_hook = [&release](const base::Context& ctx,
                              const std::string&) -> base::Result<PageMatch> {
      (void)base::WaitAny(ctx, base::kNoDeadline, {release});
      // No page data id is set in this result, so the run ends as NotMatched.
      return PageMatch{.note = "Not matched: test."};
    };
  }));
  std::shared_ptr<Gallery> gallery = MUST(world.pagloom->GalleryPage());
  base::Signal matching = world.PageMach().When1(states::PagloomPageStates.Matching);
  // Calls to the gallery go through OnMachine, while the wizard's go through OnPage.
  world.OnMachine([&] { gallery->OnClickAddFeedFor(url); });
  ASSERT_TRUE(vantic::fixture::WaitSignal(matching));
  // This explicit refresh makes the busy row visible. None follows it below, so the row's return
  // must come from the end of matching.
  world.OnMachine([&] { gallery->Refresh(); });
  auto shown = [&] { return gallery->Live()->HTML().value_or(""); };
  EXPECT_TRUE(Has(shown(), "Adding...")) << shown();
  base::Signal ended = world.PageMach().When1(states::PagloomPageStates.NotMatched);
  release.Close();
  ASSERT_TRUE(vantic::fixture::WaitSignal(ended));
  bool back = false;
  // Polls for up to 2 seconds (400 times 5 ms), since the gallery redraws some time after the page
  // machine has moved on.
  for (int i = 0; i < 400 && !back; ++i) {
    // The angle brackets tie the match to the text of an element, so the phrase inside a longer
    // label or an attribute does not count.
    back = Has(shown(), ">Add Feed for URL<");
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(back) << shown();
  EXPECT_FALSE(Has(shown(), "Adding..."));
}

TEST(Wizard, ShowButtonMatchesWithoutForce) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  MatchingSeen matched;
  ASSERT_TRUE(world.PageMach().HandlersBind(mm::HandlerRecord(&matched)).ok());
  // Completes the wizard first, because the show button is enabled only then.
  world.Add(states::PagloomPageStates.TransformationGenerated);
  world.Settle();
  EXPECT_TRUE(world.Ui().Completed());
  world.OnPage([&] { world.Ui().OnClickShowBtn(); });
  world.Settle();
  // Showing starts a new matching, so the completed flag has to go, as at any start.
  EXPECT_FALSE(world.Ui().Completed());
  std::optional<shared::APagloomPageMatched> args = matched.Last();
  ASSERT_TRUE(args);
  // Without force, unlike the Start button, which passes true for the same address.
  EXPECT_FALSE(args->Force);
  EXPECT_EQ(args->Url, "https://news.example/a");
}

TEST(Wizard, TemplateUrlMustBeAbsolute) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  struct Case {
    std::string typed, kept;
  };
  // Kept are values with a scheme and values that begin with a slash. The rows share one wizard,
  // so "bareword" after "/local/template" also shows that a refused value clears the earlier one
  // and does not just leave it in place.
  for (const Case& c : std::vector<Case>{{"https://t.example/x", "https://t.example/x"},
                                         {"/local/template", "/local/template"},
                                         {"bareword", ""},
                                         {"", ""},
                                         {"mailto:x@y", "mailto:x@y"}}) {
    SCOPED_TRACE(c.typed);
    world.OnPage([&] { world.Ui().OnTemplUrlChange(c.typed); });
    EXPECT_EQ(world.Ui().TemplUrl(), c.kept);
  }
}

TEST(Wizard, PreviewsChosenAndDeletedBehindTheModal) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  // Gives every preview page data of its own, with host and addresses that agree, and returns the
  // preview's id.
  auto add = [&](const std::string& host, const std::string& templ) {
    int64_t pd = world.PageData(host, "https://" + host + "/");
    db::sqlc::AddPagloomPreviewParams params;
    params.PageDataID = pd;
    params.Html = "<p>x</p>";
    params.TemplateUrl = templ;
    params.Url = "https://" + host + "/";
    params.Hostname = host;
    return MUST(world.Q().AddPagloomPreview(base::Background(), params));
  };
  int64_t other = add("alpha.example", "https://t.example/1");
  int64_t mine = add("news.example", "https://t.example/2");
  int64_t mine2 = add("news.example", "https://t.example/3");
  PagloomWizard& ui = world.Ui();
  std::string html = world.Html();  // the render loads the previews
  std::vector<int64_t> order;
  // The list belongs to the page machine, so it is copied there and compared outside.
  world.OnPage([&] {
    for (const auto& row : ui.Previews()) order.push_back(row.ID);
  });
  // The preview of the other host was stored first and still comes last: the page's own host goes
  // first, and within it the order of storing is kept.
  EXPECT_EQ(order, (std::vector<int64_t>{mine, mine2, other}));  // this host first
  EXPECT_TRUE(Has(html, "Delete All"));

  // Choosing, then deleting another card: the choice stays.
  world.OnPage([&] { ui.OnPreviewChange(std::to_string(mine)); });
  // Choosing a preview also takes over its template address, so that the next run uses the same
  // layout.
  EXPECT_EQ(ui.TemplUrl(), "https://t.example/2");
  EXPECT_EQ(ui.SelectedPreview(), mine);
  world.OnPage([&] { ui.OnPreviewChange("999"); });
  // An id that is not among the loaded previews is ignored and does not clear the choice.
  EXPECT_EQ(ui.SelectedPreview(), mine);
  // The click only records what is to be deleted and opens the question. The row is still there
  // until the confirmation.
  world.OnPage([&] { ui.OnClickDeletePreview("alpha.example", "https://t.example/1", other); });
  EXPECT_TRUE(Has(world.Html(), "Delete this preview? This cannot be undone."));
  EXPECT_EQ(world.Count("pagloom_previews"), 3);  // nothing before the confirmation
  world.OnPage([&] { ui.OnClickConfirmDelete(); });
  EXPECT_EQ(world.Count("pagloom_previews"), 2);
  EXPECT_EQ(ui.SelectedPreview(), mine);
  EXPECT_EQ(ui.TemplUrl(), "https://t.example/2");
  // The pending request is used up by the confirmation, so a second one would find nothing to
  // delete.
  EXPECT_FALSE(ui.ConfirmDelete().has_value());

  // The chosen card: the choice and its template go.
  world.OnPage([&] { ui.OnClickDeletePreview("news.example", "https://t.example/2", mine); });
  world.OnPage([&] { ui.OnClickConfirmDelete(); });
  EXPECT_EQ(world.Count("pagloom_previews"), 1);
  // 0 means no choice. The template address goes with it because it came from the deleted preview.
  EXPECT_EQ(ui.SelectedPreview(), 0);
  EXPECT_EQ(ui.TemplUrl(), "");

  // Cancelled, then all: the typed template stays.
  world.OnPage([&] { ui.OnTemplUrlChange("https://t.example/typed"); });
  // Asked for and then cancelled: the confirmation after it must find no request, and the one
  // remaining row stays.
  world.OnPage([&] { ui.OnClickDeleteAll(); });
  EXPECT_TRUE(Has(world.Html(), "Delete all previews? This cannot be undone."));
  world.OnPage([&] { ui.OnClickCancelDelete(); });
  world.OnPage([&] { ui.OnClickConfirmDelete(); });  // nothing awaits it
  EXPECT_EQ(world.Count("pagloom_previews"), 1);
  world.OnPage([&] { ui.OnClickDeleteAll(); });
  world.OnPage([&] { ui.OnClickConfirmDelete(); });
  EXPECT_EQ(world.Count("pagloom_previews"), 0);
  // This address was typed and does not come from a chosen preview, so deleting all previews has
  // no claim on it.
  EXPECT_EQ(ui.TemplUrl(), "https://t.example/typed");
  (void)world.Html();
  // The render just before reloaded the list, so this sees the store and not the rows loaded
  // earlier.
  world.OnPage([&] { EXPECT_TRUE(ui.Previews().empty()); });
}

TEST(Wizard, AddFeedNeedsPageDataAndAConnectedTab) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  PagloomWizard& ui = world.Ui();
  // The page's pd_id is still 0, so there is nothing a feed could be attached to. The click must
  // not leave the wizard in its adding state.
  world.OnPage([&] { ui.OnClickAddFeed(); });  // no page data
  EXPECT_FALSE(ui.AddingFeed());
  EXPECT_FALSE(Has(world.Html(), "Add Feed"));
  // The id is set directly, with no event to announce it. The section appears because Html renders
  // afresh.
  world.page->pd_id.store(world.PageData("news.example", "https://news.example/"));
  EXPECT_TRUE(Has(world.Html(), "No feed for this page yet."));
  // Page data is there now, but the page was made without a source tab, so the click ends before
  // any row is written.
  world.OnPage([&] { ui.OnClickAddFeed(); });  // no source tab
  EXPECT_FALSE(ui.AddingFeed());
  EXPECT_EQ(world.Count("pagloom_page_feeds"), 0);
}

TEST(Wizard, ShowWithoutATabFailsAndFrameEscapesTheAddress) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  // The page has no tab to show the wizard in, so an error is expected. The frame document is
  // stored on the page all the same, which the next two checks rely on.
  base::Error err = world.Ui().Show(base::Background());
  EXPECT_TRUE(err);
  EXPECT_TRUE(Has(world.page->RenderLastHtml(), "id=\"ulvane-ui\""));
  EXPECT_TRUE(Has(world.page->RenderLastHtml(), world.Url("/ui/page-0/")));
  // The quote and the bracket would end the attribute and its tag if they went in unescaped, and
  // the rest would become a script element.
  std::string frame = WizardFrameDocument("http://h/ui/\"><script>x</script>");
  EXPECT_FALSE(Has(frame, "<script>"));
  EXPECT_TRUE(Has(frame, "&gt;&lt;script&gt;"));
  EXPECT_TRUE(Has(frame, "<title>Ulvane Wizard</title>"));
}

// A mirror whose live page counts its renders on the page machine.
struct CountingMirror : PageMirror {
  struct Copy : quoma::Compo {
    // Set by the test to the page's machine before the live page is made, so that the copy renders
    // there.
    std::shared_ptr<mm::Machine> mach;
    // Atomic because Render raises it on the machine while the test reads it from its own thread.
    std::atomic<int> renders{0};
    std::shared_ptr<mm::Machine> Mach() override { return mach; }
    weft::app::UIPtr Render() override {
      ++renders;
      return weft::app::Div().Text("copy");
    }
  };
  std::shared_ptr<Copy> copy = std::make_shared<Copy>();
  // Empty until the test assigns it, in which case Live returns null.
  std::shared_ptr<quoma::Page<Copy>> live;
  std::shared_ptr<quoma::PageBase> Live() override { return live; }
};

TEST(Wizard, ShowRefreshesTheMirrorsLivePage) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  auto mirror = std::make_shared<CountingMirror>();
  mirror->copy->mach = world.page->mach;
  (void)world.Ui().Show(base::Background());  // no mirror yet: nothing to refresh
  mirror->live = MUST(quoma::New(base::Background(), mirror->copy, {.Prefix = "/tab/page-0"}));
  world.page->mirror.store(mirror);
  // Creating the live page may render it already, so the count is compared with this value and not
  // with 0.
  int before = mirror->copy->renders.load();
  EXPECT_TRUE(world.Ui().Show(base::Background()));  // still no tab to show it in
  // Exactly one more render, although Show itself failed: the mirror is refreshed whether or not
  // there is a tab.
  EXPECT_EQ(mirror->copy->renders.load(), before + 1);
  // The mirror still hands out this live page after its disposal, so Show has to check for that
  // before it refreshes.
  mirror->live->Dispose();
  (void)world.Ui().Show(base::Background());  // a disposed live page is left alone
  EXPECT_EQ(mirror->copy->renders.load(), before + 1);
}

TEST(Wizard, StartUpLeavesTheTabToItsPage) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  world.Settle();
  // Start-up makes the wizard but does not bring it up: no wizard state is active and no document
  // was put into the tab.
  EXPECT_FALSE(world.PageMach().Any1(states::PagloomPageGroups.UiWizard));
  EXPECT_EQ(world.page->RenderLastHtml(), "");
  // Matching that ends without a layout brings the wizard up.
  base::Signal shown = world.PageMach().WhenNextActive(states::PagloomPageStates.UiWizardRendering);
  // Added without matching's arguments, so it is accepted although no matching is running.
  world.Add(states::PagloomPageStates.NotMatched);
  EXPECT_TRUE(vantic::fixture::WaitSignal(shown));
}

TEST(Wizard, SourceContentResetsTheWizardAndShowsItAgain) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  mm::Machine& page = world.PageMach();
  // The typed template serves as a marker here: only a reset empties it, so the later checks for
  // "" show that one took place.
  world.OnPage([&] { world.Ui().OnTemplUrlChange("https://t.example/x"); });
  world.Add(states::PagloomPageStates.MatchedFeedOnly);  // brings the wizard up (UiWizardRendering)
  world.Settle();
  EXPECT_TRUE(world.Ui().FeedOnly());
  // While the wizard is up, a late content event resets and shows it again.
  base::Signal again = page.WhenNextActive(states::PagloomPageStates.UiWizardRendering);
  // The delayed event clears the template like a reset and then brings the wizard up once more.
  // The plain content event further down leaves it hidden.
  world.Add(states::PagloomPageStates.EventSourceDomContentDelay);
  ASSERT_TRUE(vantic::fixture::WaitSignal(again));
  EXPECT_EQ(world.Ui().TemplUrl(), "");
  // New content clears matching and the wizard's states, and resets it.
  world.OnPage([&] { world.Ui().OnTemplUrlChange("https://t.example/y"); });
  world.Add(states::PagloomPageStates.EventSourceDomContent);
  world.Settle();
  // The match was made for the earlier content, so it must not survive the new one.
  EXPECT_FALSE(page.Is1(states::PagloomPageStates.MatchedFeedOnly));
  EXPECT_FALSE(page.Any1(states::PagloomPageGroups.UiWizard));
  EXPECT_EQ(world.Ui().TemplUrl(), "");
}

// Requests are announced on the agent's machine. Those that name a page by its id in MachId are
// repeated on that page's machine, where the wizard counts them.
TEST(Wizard, RequestsNamingThePageAreForwardedToIt) {
  WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  mm::Machine& agent = world.Mach();
  vantic::shared::ARequestingAI mine;
  mine.MachId = "page-0";
  vantic::shared::ARequestingAI other;
  other.MachId = "page-9";
  vantic::shared::ARequestingTool tool;
  tool.MachId = "page-0";
  // The AI tick is compared with its value before the forwards, so that the request for page-9
  // would show up as a second step.
  uint64_t before = world.PageMach().Tick(states::PagloomPageStates.RequestingAI);
  // Each forward is made by the agent's handler: waited for until it ran.
  auto wait = [&](mm::Result r) { ASSERT_TRUE(vantic::fixture::WaitRan(agent, r)); };
  wait(agent.Add1(states::PagloomPageStates.RequestingAI, mm::Pass(mine)));
  wait(agent.Add1(states::PagloomPageStates.RequestingAI,
                  mm::Pass(other)));  // another page's: not here
  wait(agent.Add1(states::PagloomPageStates.RequestedAI, mm::Pass(mine)));
  wait(agent.Add1(states::PagloomPageStates.RequestingTool, mm::Pass(tool)));
  // The agent's handlers only queue the forwards, so the page's own queue has to be settled as
  // well before its ticks are read.
  world.Settle();
  EXPECT_EQ(world.PageMach().Tick(states::PagloomPageStates.RequestingAI), before + 1);
  EXPECT_EQ(world.PageMach().Tick(states::PagloomPageStates.RequestedAI), 1u);
  EXPECT_EQ(world.PageMach().Tick(states::PagloomPageStates.RequestingTool), 1u);
  world.OnPage([&] { world.Ui().UpdateReqs(); });
  // Two AI requests were announced, but just one of them names this page.
  EXPECT_EQ(world.Ui().Reqs().ReqAi, 1);
  EXPECT_EQ(world.Ui().Reqs().ReqTool, 1);
}

TEST(PageRegistry, NewPageTabsAreFollowedOnce) {
  fixture::GalleryWorld world;
  ASSERT_TRUE(world.Start());
  // Nothing answers there: the pages start without an attached tab.
  auto browser = std::make_shared<base::cdp::Endpoint>("127.0.0.1:1");
  auto target = [](std::string id, std::string type, std::string url) {
    base::cdp::TargetInfo info;
    info.id = std::move(id);
    info.type = std::move(type);
    info.url = std::move(url);
    return info;
  };
  // Only A and G are pages to follow. B is not a page at all, C carries the marker of a tab opened
  // for a source copy, and D, E and F are browser or blank addresses. The numbering skips them, so
  // G becomes page-1.
  std::vector<base::cdp::TargetInfo> targets = {
      target("A", "page", "https://news.example/a"),
      target("B", "service_worker", "https://news.example/sw.js"),
      target("C", "page", "https://news.example/a#ulvane-source"),
      target("D", "page", "devtools://devtools/inspector.html"),
      target("E", "page", "chrome://newtab/"),
      target("F", "page", "about:blank"),
      target("G", "page", "https://shop.example/"),
  };
  world.pagloom->SyncTabs(targets, browser);
  // Tabs are recognised by their target id, so the same list must not make new pages.
  world.pagloom->SyncTabs(targets, browser);  // the second pass adds nothing
  std::vector<std::string> followed;
  for (const auto& page : world.pagloom->Pages()) {
    followed.push_back(page->id + " " + page->source_tab->target_id + " " + page->SourceUrl());
  }
  EXPECT_EQ(followed, (std::vector<std::string>{"page-0 A https://news.example/a",
                                                "page-1 G https://shop.example/"}));
  // Both pages finish their start-up first, so the passes below end pages that are fully running.
  for (const auto& page : world.pagloom->Pages()) {
    EXPECT_TRUE(vantic::fixture::WaitSignal(
        page->mach->When1(states::PagloomPageStates.EventSourceDomContent)));
  }

  // A followed tab that now shows the gallery is followed no more, and one
  // the browser no longer lists was closed: each page goes with its tab,
  // the other stays. A page of another browser's tab is not this list's.
  std::shared_ptr<PagloomPage> other = MUST(world.pagloom->NewPage("https://other.example/", [&] {
    auto tab = std::make_shared<PagloomTab>();
    tab->target_id = "X";
    // The address is the same as above, but it is another Endpoint object. That alone makes it
    // another browser, so lists read from the first one do not end this page.
    tab->browser = std::make_shared<base::cdp::Endpoint>("127.0.0.1:1");
    return tab;
  }()));
  struct Pass {
    std::string name;
    std::vector<base::cdp::TargetInfo> targets;
    std::string gone;  // the page this pass ends
    size_t left;
  };
  // The passes build on each other. The first lists A as before, so two pages are left, A's and
  // the one from the other browser. The second list is empty and takes A's page too.
  for (const Pass& pass : std::vector<Pass>{
           {"G shows the gallery",
            {targets[0], target("G", "page", world.Url("/gallery/"))},
            "page-1",
            2},
           {"A was closed", {}, "page-0", 1},
       }) {
    SCOPED_TRACE(pass.name);
    std::shared_ptr<PagloomPage> page = world.pagloom->PageById(pass.gone);
    ASSERT_NE(page, nullptr);
    // Obtained before the pass that ends the page, while the pointer taken above keeps its machine
    // reachable afterwards.
    base::Signal gone = page->mach->WhenDisposed();
    world.pagloom->SyncTabs(pass.targets, browser);
    ASSERT_TRUE(vantic::fixture::WaitSignal(gone));
    // As with any disposed page, the registry may drop it a little later than the signal, so the
    // count is compared only after this wait of up to 2 seconds.
    for (int i = 0; i < 200 && world.pagloom->PageById(pass.gone); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(world.pagloom->Pages().size(), pass.left);
  }
  EXPECT_EQ(world.pagloom->Pages().front(), other);
  // This world has no destructor step for a single page as WizardWorld has, so the remaining page
  // machine is ended here before the agent goes.
  other->mach->Dispose();
  EXPECT_TRUE(vantic::fixture::WaitSignal(other->mach->WhenDisposed()));
}

// Each PagloomReady polls the user's browser anew; its passes read the
// browser the earlier pages were followed in, so a tab closed after
// PagloomReady came again still takes its page away.
TEST(PageRegistry, APassAfterPagloomReadyCameAgainDropsAClosedTab) {
  fixture::GalleryWorld world;
  ASSERT_TRUE(world.Start());
  base::cdp::TargetInfo tab;
  tab.id = "A";
  tab.type = "page";
  tab.url = "https://news.example/a";
  // SyncTabs compares endpoints by identity, so passes for one browser only work together when
  // they get the same object for its address.
  std::shared_ptr<base::cdp::Endpoint> first = world.pagloom->UserBrowser("127.0.0.1:1");
  world.pagloom->SyncTabs({tab}, first);
  std::shared_ptr<PagloomPage> page = world.pagloom->PageById("page-0");
  ASSERT_NE(page, nullptr);
  base::Signal gone = page->mach->WhenDisposed();

  std::shared_ptr<base::cdp::Endpoint> again = world.pagloom->UserBrowser("127.0.0.1:1");
  // A second call with the same address returns the endpoint already in use. A new object would
  // make the page look like one of another browser, and the empty list below would leave it alone.
  EXPECT_EQ(again, first);
  // An empty list read from the same browser means the tab was closed, so page-0 has to end.
  world.pagloom->SyncTabs({}, again);
  EXPECT_TRUE(vantic::fixture::WaitSignal(gone));
  // Another address is another browser.
  EXPECT_NE(world.pagloom->UserBrowser("127.0.0.1:2"), first);
}

}  // namespace
}  // namespace bot::pagloom
