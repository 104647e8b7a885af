// The splash text as golden texts, the stories and their actions as the
// UIs receive them, and the rendering that sends them only when they changed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>

#include "bot/larimo.h"
#include "bot/tests/agent_fixture.h"
#include "vantic/shared/services.h"

namespace bot {
namespace agent_stories_test {

namespace mm = morvex::machine;
using fixture::AgentWorld;
using vantic::fixture::Settle;
using vantic::fixture::WaitSignal;

// ---- the splash text ----

// Every "@" replaced by `dir`, "VERSION" by the program's version.
std::string Golden(std::string text, const std::string& dir) {
  // Built in one pass over the text, so an "@" that is part of the directory itself is copied as
  // it stands and not expanded again.
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += dir;
    } else {
      out += c;
    }
  }
  // Only the first "VERSION" is replaced, and 7 is its length. In the golden texts it stands in
  // the heading, ahead of the first path, so a directory name that happens to contain the word is
  // left alone.
  size_t at = out.find("VERSION");
  if (at != std::string::npos) out.replace(at, 7, vantic::shared::GetVersion());
  return out;
}

// The template's sections after the Files section, for a development run of
// /opt/larimo/bin/larimo with the configuration file `config` (escaped).
std::string TemplateTail(const std::string& config_arg, const std::string& log) {
  // `config_arg` goes into both the repl and the log command and brings its own leading blank, so
  // an empty one leaves the commands without an argument. GoldenTexts cuts this text at "- ulvane
  // CDP", "\nTUI:" and "DB:\n", so those markers have to stay findable here.
  return "Larimo:\n"
         "- browser CDP: http://127.0.0.1:9222\n"
         "- ulvane CDP: http://127.0.0.1:13433\n"
         "- ulvane HTTP: http://127.0.0.1:13423\n"
         "\n"
         "TUI:\n"
         "- http://localhost:14878\n"
         "- ssh localhost -p 14868 -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no\n"
         "\n"
         "REPL:\n"
         "- http://localhost:14179\n"
         "- env RIMO_DEV=1 /opt/larimo/bin/larimo repl" +
         config_arg +
         "\n"
         "\n"
         "Log:\n"
         "- http://localhost:14858\n"
         "- env RIMO_DEV=1 /opt/larimo/bin/larimo log --tail --lvl-info" +
         config_arg +
         "\n"
         "- tail -n 100 -f " +
         log +
         " | fblog -d -x msg -x time -x level\n"
         "\n"
         "Debugger:\n"
         "- http://127.0.0.1:14171/quoma\n"
         "- files: http://127.0.0.1:14171\n"
         "- ssh 127.0.0.1 -p 14172 -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no\n"
         "\n"
         "DB:\n"
         "- Base: http://localhost:14180\n"
         "- Agent: http://localhost:14181\n"
         "- History: http://localhost:14182\n"
         "\n"
         "https://larimo.dev\n";
}

// Compares the whole splash for several configurations. The expected texts are put together from
// the same few sections, so a case shows just what its change adds, drops or rewrites.
TEST(Splash, GoldenTexts) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string want;  // "@" stands for the test's directory
  };
  // The sections end with their own blank line, so one can be left out of the sum without
  // disturbing the spacing of the others.
  const std::string web =
      "Web:\n"
      "- http://127.0.0.1:14854\n"
      "- http://127.0.0.1:14854/agent\n"
      "\n";
  const std::string files =
      "Files:\n"
      "- config: @/larimo.kdl\n"
      "- data:   @/agent\n"
      "\n";
  const std::string tail = TemplateTail(" --config @/larimo.kdl", "@/agent/logs/rimo.jsonl");
  const std::string head = "Larimo the Ulvane Browser VERSION\n\n";
  // The cut at "DB:" also takes the closing line after that section, so it is put back by hand.
  std::string no_db = tail.substr(0, tail.find("DB:\n")) + "https://larimo.dev\n";
  std::string pagloom_off = tail;
  // Both ulvane lines go, up to but not including the newline in front of "TUI:". That newline is
  // the blank line between the sections, so the browser line is still followed by one.
  pagloom_off.erase(pagloom_off.find("- ulvane CDP"),
                    pagloom_off.find("\nTUI:") - pagloom_off.find("- ulvane CDP"));
  for (const Case& c : std::initializer_list<Case>{
           {"template", [](Config&) {}, head + web + files + tail},
           {"no web", [](Config& cfg) { cfg.Web.Addr = "-1"; }, head + files + tail},
           {"no viewers", [](Config& cfg) { cfg.Web.DBPort = -1; }, head + web + files + no_db},
           {"Pagloom off", [](Config& cfg) { cfg.Pagloom.Disabled = true; },
            head + web + files + pagloom_off},
           {"config.kdl", [](Config& cfg) { cfg.File = "config.kdl"; },
            head + web + "Files:\n- config: config.kdl\n- data:   @/agent\n\n" +
                TemplateTail("", "@/agent/logs/rimo.jsonl")},
           {"blanks",
            [](Config& cfg) {
              // Puts a directory with a blank in front of the last path component:
              // "/tmp/t/larimo.kdl" becomes "/tmp/t/my dir/larimo.kdl". The expected text has the
              // blank escaped with a backslash, in the listed paths as well as in the commands.
              cfg.File = cfg.File.substr(0, cfg.File.rfind('/')) + "/my dir/larimo.kdl";
              cfg.Agent.Dir = cfg.Agent.Dir.substr(0, cfg.Agent.Dir.rfind('/')) + "/my dir/agent";
            },
            head + web + "Files:\n- config: @/my\\ dir/larimo.kdl\n- data:   @/my\\ dir/agent\n\n" +
                TemplateTail(" --config @/my\\ dir/larimo.kdl",
                             "@/my\\ dir/agent/logs/rimo.jsonl")},
       }) {
    SCOPED_TRACE(c.name);
    AgentWorld world;
    const std::string dir = world.dir.path().string();
    // What a first run reads: the template over the defaults.
    *world.cfg = MUST(ParseConfig(ConfigTemplate(), ConfigDefault()));
    // Parsing replaced the whole configuration, so the paths are set after it. They also have to
    // be there before the case's change runs, since "blanks" derives its paths from them.
    world.cfg->Agent.Dir = dir + "/agent";
    world.cfg->File = dir + "/larimo.kdl";
    c.change(*world.cfg);
    ASSERT_TRUE(world.Make());
    // The repl and log commands of the expected text name this path, so it is set before the
    // splash is asked for.
    world.agent->Hooks().binary_path = "/opt/larimo/bin/larimo";
    EXPECT_EQ(world.agent->Splash(), Golden(c.want, dir));
  }
}

// Checks the form of the commands in a production build by searching the splash, without a full
// golden text.
TEST(Splash, ProductionRunsNameTheProgramAlone) {
  AgentWorld world;
  world.cfg->ProdBuild = true;
  ASSERT_TRUE(world.Make());
  world.agent->Hooks().binary_path = "/usr/bin/larimo";
  std::string splash = world.agent->Splash();
  // The match runs from line start to line end: no "env" prefix fits between the dash and the
  // path, and no "--config" argument fits after the last flag.
  EXPECT_NE(splash.find("\n- /usr/bin/larimo log --tail --lvl-info\n"), std::string::npos)
      << splash;
  EXPECT_EQ(splash.find("RIMO_DEV"), std::string::npos);
  EXPECT_EQ(splash.find('\x1b'), std::string::npos);  // no terminal codes
}

// ---- stories and actions ----

// The workflow's handler records (none of the engine's handlers run here).
struct PagloomHandlers {
  // Empty on purpose: the record only needs a method to list.
  void PagloomStartState(mm::Event*) {}
  LARIMO_METHODS(PagloomHandlers, LARIMO_METHOD(PagloomStartState))
};

// A Pagloom workflow whose answers the test sets.
struct FakePagloom : PagloomWorkflow {
  // Both records are made from the addresses of members, so the fake has to outlive their use.
  mm::HandlerRecord Record() override { return mm::HandlerRecord(&record); }
  mm::HandlerRecord RequestsRecord() override { return mm::HandlerRecord(&requests); }
  int ProgressSum() const override { return progress; }
  int ProgressEndSum() const override { return progress_end; }
  bool PreviewGenerated() const override { return preview; }
  // Only counts the call, as RegenerateTransformation does, so a test can tell one call from none
  // or from two.
  void AcceptPreview() override { ++accepted; }
  bool TransformationGenerated() const override { return transformation; }
  void RegenerateTransformation() override { ++regenerated; }

  PagloomHandlers record, requests;
  int progress = 0, progress_end = 0, accepted = 0, regenerated = 0;
  bool preview = false, transformation = false;
};

// Returns the first action with the label, or null. The pointer leads into the given vector: when
// that is the temporary result of Actions(), it is good only until the end of the full expression,
// so callers who need the action longer copy it.
const vantic::shared::ActionInfo* Find(const std::vector<vantic::shared::ActionInfo>& actions,
                                       std::string_view label) {
  for (const auto& action : actions) {
    if (action.Label == label) return &action;
  }
  return nullptr;
}

TEST(Stories, ThreeStoriesInDisplayOrderWithTheirActions) {
  AgentWorld world;
  ASSERT_TRUE(world.Make());
  std::vector<vantic::shared::StoryInfo> stories = world.agent->Stories();
  ASSERT_EQ(stories.size(), 3u);
  EXPECT_EQ(stories[0].State, "StoryWakingUp");
  EXPECT_EQ(stories[0].Title, "Waking Up");
  EXPECT_EQ(stories[1].State, "StoryHushpost");
  EXPECT_EQ(stories[1].Title, "Mastodon Muter");
  EXPECT_EQ(stories[2].State, "StoryPagloom");
  EXPECT_EQ(stories[2].Title, "Ulvane Browser");
  // A state whose name starts like a story's is not a story by that alone: the lookup gives null
  // for it.
  EXPECT_EQ(world.agent->Story("StoryDisableHushpost"), nullptr);
  ASSERT_NE(world.agent->Story("StoryHushpost"), nullptr);

  std::vector<vantic::shared::ActionInfo> actions = world.agent->Actions();
  std::vector<std::string> labels;
  for (const auto& action : actions) {
    labels.push_back(action.Label);
    EXPECT_TRUE(std::regex_match(action.ID, std::regex("[0-9a-f]{8}"))) << action.ID;
  }
  // The actions follow the display order of their stories: one of Waking Up, then three of
  // Hushpost, then three of Pagloom, seven in all.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Waking up", "Disable Hushpost flow", "Enable Hushpost flow",
                                      "Mastodon processed posts", "Ulvane progress",
                                      "Accept Preview", "Regenerate Ulvane"}));
  // An action without a callback only shows something, here a progress.
  EXPECT_FALSE(Find(actions, "Waking up")->Action);
  EXPECT_TRUE(Find(actions, "Disable Hushpost flow")->Action);
  EXPECT_EQ(Find(actions, "Disable Hushpost flow")->Desc, stories[1].Desc);
  // Without a workflow, Pagloom shows nothing to accept or regenerate.
  EXPECT_FALSE(Find(actions, "Accept Preview")->VisibleAgent);
  // With no workflow to name an end, the progress runs to 5, the same end that a workflow
  // reporting 0 gets in PagloomActionsReadTheWorkflow.
  EXPECT_EQ(Find(actions, "Ulvane progress")->ValueEnd, 5);
}

TEST(Stories, WakingUpShowsTheCharactersProgressUntilReady) {
  AgentWorld world;
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  // Copied out, because the vector it is found in is gone after this statement.
  const vantic::shared::ActionInfo before = *Find(world.agent->Actions(), "Waking up");
  EXPECT_TRUE(before.VisibleAgent);
  EXPECT_TRUE(before.VisibleMem);
  // A stored character does not count yet: the progress is 0 of 1 until the started agent reaches
  // CharacterReady, then 1 of 1.
  EXPECT_EQ(before.Value, 0);
  EXPECT_EQ(before.ValueEnd, 1);
  mm::Machine& mach = world.Mach();
  base::Signal character = mach.When1(states::RimoStates.CharacterReady);
  base::Signal ready = mach.When1(states::RimoStates.Ready);
  world.agent->Start();
  ASSERT_TRUE(WaitSignal(character));
  EXPECT_EQ(Find(world.agent->Actions(), "Waking up")->Value, 1);
  mach.Add1(states::RimoStates.Connected);
  ASSERT_TRUE(WaitSignal(ready));
  EXPECT_FALSE(Find(world.agent->Actions(), "Waking up")->VisibleAgent);
}

TEST(Stories, HushpostActionsSwitchTheFlowOffAndOn) {
  AgentWorld world;
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  world.agent->Start();
  // Fetches the actions anew on each call, so it answers for the machine's present state. The
  // label has to exist, as the result of Find is dereferenced unchecked.
  auto visible = [&](std::string_view label) {
    return Find(world.agent->Actions(), label)->VisibleAgent;
  };
  EXPECT_TRUE(visible("Disable Hushpost flow"));
  EXPECT_FALSE(visible("Enable Hushpost flow"));
  EXPECT_FALSE(visible("Mastodon processed posts"));
  std::shared_ptr<vantic::shared::Story> story = world.agent->Story("StoryHushpost");
  // Called straight through the story, where index 0 disables and index 1 enables. The machine is
  // settled after each call before its states are read.
  story->Actions[0].Action();  // disable
  Settle(mach, states::RimoStates.Test);
  EXPECT_TRUE(mach.Is1(states::RimoStates.StoryDisableHushpost));
  EXPECT_FALSE(visible("Disable Hushpost flow"));
  EXPECT_TRUE(visible("Enable Hushpost flow"));
  story->Actions[1].Action();  // enable
  Settle(mach, states::RimoStates.Test);
  EXPECT_FALSE(mach.Is1(states::RimoStates.StoryDisableHushpost));
  EXPECT_TRUE(visible("Disable Hushpost flow"));
  // A run shows its progress (this one ends at once: there is no token);
  // the counters are the run's.
  mach.Add1(states::RimoStates.Connected);
  // Taken before the start, because a run that ends at once could complete before a signal asked
  // for later.
  base::Signal completed = mach.When1(states::RimoStates.HushpostCompleted);
  mach.Add1(states::RimoStates.HushpostStart);
  ASSERT_TRUE(WaitSignal(completed));
  Settle(mach, states::RimoStates.Test);
  EXPECT_TRUE(visible("Mastodon processed posts"));
  // Set once the run has completed and the machine has settled, so the run does not count over
  // them. Processed becomes the value and found the end: 2 of 5.
  world.agent->BrowserLayer()->Progress()->found = 5;
  world.agent->BrowserLayer()->Progress()->processed = 2;
  const vantic::shared::ActionInfo posts =
      *Find(world.agent->Actions(), "Mastodon processed posts");
  EXPECT_EQ(posts.Value, 2);
  EXPECT_EQ(posts.ValueEnd, 5);
}

TEST(Stories, PagloomActionsReadTheWorkflow) {
  AgentWorld world;
  auto pagloom = std::make_shared<FakePagloom>();
  // Made directly and not by the fixture's Make, so that the fake workflow can be handed in.
  base::Result<std::shared_ptr<Agent>> made = NewAgent(world.ctx, world.cancel, world.cfg, pagloom);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  world.agent = *made;
  struct Case {
    bool preview, auto_accept, transformation;
    int progress, end;
    bool accept_shown, regenerate_shown;
    int end_shown;
  };
  // In the second row a preview waits for the user, so Accept is shown, and the workflow's end of
  // 7 is used. In the third, auto-accept hides Accept although there is a preview, the finished
  // transformation shows Regenerate, and the end of 0 falls back to 5.
  for (const Case& c : std::initializer_list<Case>{{false, false, false, 0, 0, false, false, 5},
                                                   {true, false, false, 2, 7, true, false, 7},
                                                   {true, true, true, 3, 0, false, true, 5}}) {
    pagloom->preview = c.preview;
    pagloom->transformation = c.transformation;
    pagloom->progress = c.progress;
    pagloom->progress_end = c.end;
    // Changed on an agent that already exists: the setting is read when the actions are asked for,
    // not once at the start.
    world.cfg->Pagloom.PreviewAutoAccept = c.auto_accept;
    std::vector<vantic::shared::ActionInfo> actions = world.agent->Actions();
    EXPECT_EQ(Find(actions, "Accept Preview")->VisibleAgent, c.accept_shown);
    EXPECT_EQ(Find(actions, "Regenerate Ulvane")->VisibleAgent, c.regenerate_shown);
    EXPECT_EQ(Find(actions, "Ulvane progress")->Value, c.progress);
    EXPECT_EQ(Find(actions, "Ulvane progress")->ValueEnd, c.end_shown);
  }
  std::shared_ptr<vantic::shared::Story> story = world.agent->Story("StoryPagloom");
  // Index 0 is the progress, so 1 accepts and 2 regenerates. The last row left Accept hidden, yet
  // its callback still reaches the workflow: visibility does not block the call.
  story->Actions[1].Action();
  story->Actions[2].Action();
  EXPECT_EQ(pagloom->accepted, 1);
  EXPECT_EQ(pagloom->regenerated, 1);
}

// Records the stories and actions the UIs are sent.
struct RenderRecorder {
  void UIRenderStoriesState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<vantic::shared::AUIRenderStories>(e->args);
    {
      // The lock ends before the notification, so a woken waiter does not run straight into a held
      // mutex.
      std::lock_guard lock(mu);
      renders.push_back(*args);
    }
    changed.notify_all();
  }
  LARIMO_METHODS(RenderRecorder, LARIMO_METHOD(UIRenderStoriesState))

  // Waits (bounded) for at least `count` renderings; returns them all.
  std::vector<vantic::shared::AUIRenderStories> WaitFor(size_t count) {
    std::unique_lock lock(mu);
    // On a timeout this goes on with what has arrived, so callers check the size before they
    // index. A count of 0 returns at once with the present list.
    changed.wait_for(lock, vantic::fixture::kFixtureWait, [&] { return renders.size() >= count; });
    return renders;
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<vantic::shared::AUIRenderStories> renders;  // guarded by mu
};

TEST(Stories, RenderingSendsOnlyWhatChanged) {
  // No character: nothing but the test changes what the UIs show.
  AgentWorld world;
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  RenderRecorder recorder;
  // Bound before the start, or the first rendering could pass unseen.
  ASSERT_TRUE(mach.HandlersBind(mm::HandlerRecord(&recorder), {.id = "test.render"}).ok());
  // The first story change (waking up) renders both lists.
  world.agent->Start();
  std::vector<vantic::shared::AUIRenderStories> renders = recorder.WaitFor(1);
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(renders[0].Actions.size(), 7u);
  EXPECT_EQ(renders[0].Stories.size(), 3u);
  EXPECT_TRUE(mach.Is1(states::RimoStates.StoryWakingUp));
  // Renderings without a change send nothing.
  world.agent->RenderStories(nullptr);
  world.agent->RenderStories(nullptr);
  Settle(mach, states::RimoStates.Test);
  // Asks for 0 because there is nothing to wait for: settling the machine beforehand is what gives
  // an unwanted rendering time to arrive.
  EXPECT_EQ(recorder.WaitFor(0).size(), 1u);
  // The posts a Hushpost run found change an action only: the actions go
  // alone, once.
  world.agent->BrowserLayer()->Progress()->found = 3;
  world.agent->RenderStories(nullptr);
  world.agent->RenderStories(nullptr);
  renders = recorder.WaitFor(2);
  ASSERT_EQ(renders.size(), 2u);
  // One changed action sends the full list of seven. An empty list beside it means that the
  // stories are unchanged, not that there are none.
  EXPECT_EQ(renders[1].Actions.size(), 7u);
  EXPECT_TRUE(renders[1].Stories.empty());
  // The browser connection activates the Pagloom story: the stories go
  // alone.
  mach.Add1(states::RimoStates.Connected);
  renders = recorder.WaitFor(3);
  ASSERT_EQ(renders.size(), 3u);
  EXPECT_TRUE(renders[2].Actions.empty());
  ASSERT_EQ(renders[2].Stories.size(), 3u);
  // A tick grows by one with each activation and each deactivation, so an odd one means active.
  // Index 2 is Pagloom in the display order.
  EXPECT_EQ(renders[2].Stories[2].Tick % 2, 1u);
  // The recorder goes before the agent: unbound first.
  EXPECT_FALSE(mach.HandlersDetach("test.render"));
}

}  // namespace agent_stories_test
}  // namespace bot
