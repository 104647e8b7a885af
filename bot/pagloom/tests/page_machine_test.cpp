// The page machine's handling of the source's content events against the
// wizard's starts: new content resets a run that began before it, never a
// start that came after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "bot/pagloom/tests/wizard_fixture.h"
#include "bot/shared/args.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/tracer.h"

namespace bot::pagloom {
namespace page_machine_test {

using fixture::WizardWorld;
namespace mm = morvex::machine;
using namespace std::chrono_literals;

// Closes `queued` once an add of Matching is queued on the machine.
class MatchingQueued final : public mm::TracerNoOp {
 public:
  explicit MatchingQueued(const mm::S& names)
      : matching_(static_cast<int>(
            std::find(names.begin(), names.end(), states::PagloomPageStates.Matching) -
            names.begin())) {
    id = "matching-queued";
  }
  void MutationQueued(mm::Api&, const std::shared_ptr<mm::Mutation>& mutation) override {
    if (mutation->type == mm::MutationType::kAdd &&
        std::find(mutation->called.begin(), mutation->called.end(), matching_) !=
            mutation->called.end()) {
      queued.Close();
    }
  }
  base::Signal queued;

 private:
  int matching_;
};

// A matching that goes on until it is cancelled.
base::Result<PageMatch> MatchUntilCancelled(const base::Context& ctx, const std::string&) {
  (void)base::WaitAny(ctx, base::kNoDeadline, {});
  return ctx.Err();
}

// How a start meets the page's new content, and whether its run survives.
enum class StartAt {
  kBeforeTheEvent,         // running when the content comes: reset
  kQueuedBehindTheEvent,   // its Matching queued after the event's: kept
  kInTheEventsHandler,     // made while the event is being handled: kept, with its flags
  kJustBeforeItsMatching,  // the event handled after the start's wait, before its
                           // Matching is queued: kept, with its flags
};

TEST(PageMachine, NewContentResetsOnlyTheRunThatBeganBeforeIt) {
  const auto& ss = states::PagloomPageStates;
  struct Case {
    std::string name;
    StartAt start;
  };
  for (const Case& c : std::vector<Case>{
           {"a run before the event is reset", StartAt::kBeforeTheEvent},
           {"a start queued behind the event runs", StartAt::kQueuedBehindTheEvent},
           {"a start during the event's handler runs", StartAt::kInTheEventsHandler},
           {"a start whose Matching follows the event runs", StartAt::kJustBeforeItsMatching},
       }) {
    SCOPED_TRACE(c.name);
    // Before the world: the page's content-event hook reads these until the
    // world disposes the page machine.
    std::atomic<bool> start_in_handler{false};
    std::shared_ptr<MatchingQueued> watch;
    WizardWorld world;
    ASSERT_TRUE(world.Start("https://news.example/a", [&](PagloomPage& p) {
      if (c.start == StartAt::kBeforeTheEvent) p.match_hook = MatchUntilCancelled;
      p.content_event_hook = [&world, &start_in_handler, &watch] {
        if (!start_in_handler.exchange(false)) return;
        EXPECT_EQ(world.Ui().Start(/*feed_only=*/true), WizardStart::kStarted);
        // A start that adds its Matching at once has it queued by then;
        // one that waits for this handler never does.
        (void)watch->queued.WaitFor(500ms);
      };
    }));
    mm::Machine& page = world.PageMach();
    watch = std::make_shared<MatchingQueued>(page.StateNames());
    ASSERT_TRUE(page.BindTracer(watch).ok());
    base::Signal outcome = page.WhenNextActive(ss.NotMatched);

    switch (c.start) {
      case StartAt::kBeforeTheEvent: {
        base::Signal matching = page.When1(ss.Matching);
        EXPECT_EQ(world.Ui().Start(true), WizardStart::kStarted);
        ASSERT_TRUE(vantic::fixture::WaitSignal(matching));
        world.Add(ss.EventSourceDomContent);
        break;
      }
      case StartAt::kQueuedBehindTheEvent: {
        // The queue is held while both are queued, the event first.
        base::Signal held;
        base::Signal release;
        std::thread holder([&] {
          (void)page.Eval("test-hold", [&] {
            held.Close();
            release.Wait();
          });
        });
        // The holder is joined on every path, a failed wait too.
        const bool was_held = vantic::fixture::WaitSignal(held);
        if (was_held) {
          shared::APagloomPageMatched args;
          args.Url = world.page->SourceUrl();
          args.Force = true;
          EXPECT_GE(page.Add1(ss.EventSourceDomContent), mm::Result::kQueued);
          EXPECT_GE(page.Add1(ss.Matching, mm::Pass(args)), mm::Result::kQueued);
        }
        release.Close();
        holder.join();
        ASSERT_TRUE(was_held);
        break;
      }
      case StartAt::kInTheEventsHandler:
        page.HandlerTimeout = 10s;  // the handler waits for the start
        start_in_handler.store(true);
        world.Add(ss.EventSourceDomContent);
        break;
      case StartAt::kJustBeforeItsMatching:
        // The start task has waited for the queue and is about to add
        // Matching: the event runs with its handlers now.
        world.Ui().start_task_hook = [&world] {
          world.Add(states::PagloomPageStates.EventSourceDomContent);
        };
        EXPECT_EQ(world.Ui().Start(/*feed_only=*/true), WizardStart::kStarted);
        break;
    }

    if (c.start == StartAt::kBeforeTheEvent) {
      world.Settle();
      EXPECT_FALSE(page.Is1(ss.Matching)) << page.String();
      EXPECT_FALSE(page.Any1(states::PagloomPageGroups.MatchPage)) << page.String();
      continue;
    }
    if (!vantic::fixture::WaitSignal(outcome)) {
      ADD_FAILURE() << "the run never ended: " << page.String();
      continue;
    }
    world.Settle();
    EXPECT_FALSE(page.Is1(ss.Matching));
    EXPECT_EQ(world.page->MatchNote(), "Not matched: nothing is stored for news.example.");
    if (c.start == StartAt::kInTheEventsHandler || c.start == StartAt::kJustBeforeItsMatching) {
      // The event's reset came before the run's flags.
      EXPECT_TRUE(world.page->rss_only.load());
      EXPECT_TRUE(world.Ui().FeedOnly());
    }
  }
}

}  // namespace page_machine_test
}  // namespace bot::pagloom
