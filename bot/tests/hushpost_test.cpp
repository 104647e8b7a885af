// The Hushpost workflow: reading a timeline (limits, boosts, hostile ids),
// cleaning and hashing a post's text, and whole runs against a fake
// Mastodon instance and a fake LLM provider, with the store read back by
// sqlite3 and the agent's log searched for the token.
#include "bot/hushpost.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/fake_mastodon.h"
#include "base/testing/run_program.h"
#include "bot/db/sqlc/queries.h"
#include "bot/hushpost_posts.h"
#include "bot/larimo.h"
#include "bot/tests/agent_fixture.h"
#include "vantic/shaper/testing/fake_provider.h"

namespace bot {
namespace hushpost_test {

namespace mm = morvex::machine;
using fixture::AgentWorld;
using nlohmann::json;
using vantic::fixture::Settle;
using vantic::fixture::SqliteRows;
using vantic::fixture::WaitSignal;

// Builds one status with the fields the timeline reader looks at. The url is derived from the id,
// so tests can predict it, and a null reblog marks a post of the account's own.
json Status(const std::string& id, const std::string& account, const std::string& content) {
  return {{"id", id},
          {"url", "https://example.social/@a/" + id},
          {"content", content},
          {"account", {{"id", account}, {"acct", "a"}}},
          {"reblog", nullptr}};
}

// ---- the timeline ----

TEST(HushpostTimeline, PostsBoostsAndWhatIsLeftOut) {
  // The outer ids 20 and 2 belong to the account that boosted and must not turn up in the result,
  // or the wrong author could be muted.
  json boost = Status("20", "2", "");
  boost["reblog"] = Status("21", "9", "<p>boosted</p>");
  // Four of the six are left out: an account id with path characters, a status without an account,
  // a text one byte over the limit and a status id with a space. One bad entry costs only itself,
  // not the rest of the timeline.
  json statuses = json::array({Status("10", "1", "<p>first</p>"), boost,
                               Status("30", "../../admin", "<p>x</p>"),
                               json{{"id", "40"}, {"content", "<p>no author</p>"}},
                               Status("50", "5", std::string(kMaxPostHtmlBytes + 1, 'x')),
                               Status("6 0", "6", "<p>bad id</p>")});
  base::Result<Timeline> timeline = ParseTimeline(statuses.dump());
  ASSERT_TRUE(timeline.ok()) << timeline.error().Message();
  ASSERT_EQ(timeline->posts.size(), 2u);
  EXPECT_EQ(timeline->posts[0].status_id, "10");
  EXPECT_EQ(timeline->posts[0].account_id, "1");
  EXPECT_EQ(timeline->posts[0].url, "https://example.social/@a/10");
  EXPECT_EQ(timeline->posts[0].html, "<p>first</p>");
  // The boost stands for the boosted post and its author.
  EXPECT_EQ(timeline->posts[1].status_id, "21");
  EXPECT_EQ(timeline->posts[1].account_id, "9");
  EXPECT_EQ(timeline->skipped, 4);
}

TEST(HushpostTimeline, AtMostFortyPostsAndOnlyArrays) {
  json many = json::array();
  // Of the 45 statuses the first 40 are kept, and the 5 beyond the limit are counted as skipped
  // instead of causing an error.
  for (int i = 0; i < 45; ++i) many.push_back(Status(std::to_string(i), "1", "<p>x</p>"));
  base::Result<Timeline> timeline = ParseTimeline(many.dump());
  ASSERT_TRUE(timeline.ok());
  EXPECT_EQ(timeline->posts.size(), kMaxTimelinePosts);
  EXPECT_EQ(timeline->skipped, 5);
  // These fail as a whole: an object in place of an array, a cut-off document, no text, elements
  // that are not objects, and deep nesting.
  for (std::string_view bad : {"{\"error\":\"nope\"}", "[", "", "[1,2]",
                               "[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
    SCOPED_TRACE(bad);
    base::Result<Timeline> refused = ParseTimeline(bad);
    ASSERT_FALSE(refused.ok());
    // The error is matched by its kind and not by its wording, so callers can tell a bad timeline
    // from other failures.
    EXPECT_TRUE(base::Is(refused.error(), ErrTimeline));
  }
  // This is a well-formed empty array of kMaxTimelineBytes + 2 bytes, so its size is the only
  // ground for refusing it.
  std::string huge = "[" + std::string(kMaxTimelineBytes, ' ') + "]";
  EXPECT_FALSE(ParseTimeline(huge).ok());
}

TEST(HushpostTimeline, IdsThatMayGoIntoAPath) {
  for (std::string_view ok : {"1", "109348712", "abc_DEF-9"})
    EXPECT_TRUE(ValidMastodonId(ok)) << ok;
  // Each of these would change the request if put into a path: by climbing out of it, adding a
  // segment, starting a query or smuggling in an escape. Letters outside ASCII are refused as
  // well.
  for (std::string_view bad : {"", "../x", "1/mute", "a b", "1?x=2", "%2e%2e", "é"}) {
    EXPECT_FALSE(ValidMastodonId(bad)) << bad;
  }
  // The id holds nothing but digits and is one byte too long, so the length limit alone decides.
  EXPECT_FALSE(ValidMastodonId(std::string(kMaxMastodonIdBytes + 1, '1')));
}

// ---- a post's text ----

TEST(HushpostText, LineBreaksStayTagsGoReferencesAreDecoded) {
  struct Case {
    std::string_view html, want;
  };
  // A br in any spelling becomes a line feed, while the border between two paragraphs leaves
  // nothing, so "one" and "two" run together. Script and style lose their contents along with
  // their tags. The reference &#x1F600; becomes its four UTF-8 bytes, F0 9F 98 80.
  for (
      const Case& c : std::initializer_list<Case>{
          {"<p>Hello<br>world</p>", "Hello\nworld"},
          {"<p>a<br/>b<BR />c<br\t/>d</p>", "a\nb\nc\nd"},
          {"<p>Tom &amp; Jerry &lt;3 &#x1F600;</p>", "Tom & Jerry <3 \xF0\x9F\x98\x80"},
          {R"(<p>see <a href="https://x.example/a"><span class="invisible">https://</span>x.example/a</a></p>)",
           "see https://x.example/a"},
          {"<p>one</p><p>two</p>", "onetwo"},
          {"<script>alert(1)</script><style>p{}</style><p>kept</p>", "kept"},
          {"plain text", "plain text"},
          {"", ""}}) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(CleanPostText(c.html), c.want);
  }
  // Deep markup (within the size limit) is walked without recursion.
  std::string deep;
  // None of the 10000 spans is closed, so the text sits 10000 levels deep; a walk with one call
  // per level could exhaust the stack.
  for (int i = 0; i < 10000; ++i) deep += "<span>";
  deep += "deep";
  EXPECT_EQ(CleanPostText(deep), "deep");
}

TEST(HushpostText, HashIsTheMd5sPrefixAsMd5sumPrintsIt) {
  for (std::string_view text : {"hello", "", "Grüß Gott\nzusammen"}) {
    SCOPED_TRACE(text);
    // The text is passed as $1, with "sh" filling $0, so the shell does not interpret it. printf
    // '%s' adds no line feed, which would change the digest.
    base::ProgramResult md5 =
        base::RunProgram({"/bin/sh", "-c", "printf '%s' \"$1\" | md5sum", "sh", std::string(text)});
    ASSERT_EQ(md5.status, 0) << md5.error;
    // md5sum prints the digest and then a file name, so cutting the output to the prefix length
    // drops both the unused digits and the name.
    EXPECT_EQ(PostHash(text), md5.out.substr(0, kPostHashHexDigits));
  }
  // A fixed value pins the length at 20 hex digits. Stored checks are found by this hash, so
  // changing its length would make known posts look new.
  EXPECT_EQ(PostHash("hello"), "5d41402abc4b2a76b971");
}

// ---- runs ----

// Records what each run completed with.
struct CompletedRecorder {
  void HushpostCompletedState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<shared::AHushpostCompleted>(e->args);
    // The machine may call the handler on another thread than the test's, so writing and reading
    // the list both take the lock.
    std::lock_guard lock(mu);
    // Arguments of the wrong type are recorded as -1, which no real count equals, so they fail the
    // test rather than pass for 0.
    muted.push_back(ok ? args->Muted : -1);
  }
  LARIMO_METHODS(CompletedRecorder, LARIMO_METHOD(HushpostCompletedState))
  std::vector<int64_t> Muted() {
    std::lock_guard lock(mu);
    return muted;
  }
  std::mutex mu;
  std::vector<int64_t> muted;  // guarded by mu
};

// The token is an unusual string, so finding it in a log or an error message cannot be a
// coincidence.
constexpr std::string_view kToken = "tok-SECRET-4711";

// An agent with a stored character, the fake provider answering the
// language checks (German and French posts are not English), and a fake
// Mastodon instance with five posts, one of them checked before.
class HushpostRun : public ::testing::Test {
 protected:
  // Both fake servers are started first because their addresses go into the configuration, which
  // must be complete before RunOnce makes the agent.
  void SetUp() override {
    provider_ = MUST(vantic::shaper::testing::FakeProvider::Start());
    provider_->SetResponder(
        [](const base::RecordedRequest& request) -> std::optional<base::FakeReply> {
          // A request that does not name the check's result type is not answered here, so other
          // prompts do not get a language verdict.
          if (request.body.find("ResultHushpostChecking") == std::string::npos) return std::nullopt;
          std::string language = "English";
          // The verdict depends on a word of the post found in the request, so it is right in
          // whatever order the posts are checked.
          if (request.body.find("Guten") != std::string::npos) language = "German";
          if (request.body.find("Bonjour") != std::string::npos) language = "French";
          return base::FakeReply::Json(vantic::fixture::OpenAICompletion(json{
              {"EnglishWords", language == "English"},
              {"Profanities", false},
              {"MainLanguage", language},
              {"SecondLanguage", ""}}.dump()));
        });
    mastodon_ = MUST(base::FakeMastodon::Start(std::string(kToken)));
    mastodon_->SetTimeline(json::array({Status("1", "11", "<p>Good morning, everyone</p>"),
                                        Status("2", "22", "<p>Guten Tag<br>zusammen</p>"),
                                        Status("3", "33", "<p>Nice weather today</p>"),
                                        Status("4", "44", "<p>Bonjour tout le monde</p>"),
                                        Status("5", "55", "<p>Checked before</p>")})
                               .dump());
    Config& cfg = *world_.cfg;
    cfg.AI.OpenAI.push_back(vantic::fixture::FakeOpenAIEntry(provider_->Url(), "fake"));
    cfg.Hushpost.Instance = mastodon_->Url();
    cfg.Hushpost.AccessToken = "";  // from the environment
    world_.clock.Instant(kDBReadyDelay);
    ASSERT_TRUE(world_.StoreCharacter());
  }
  void TearDown() override {
    // The recorder's handlers are detached while the recorder still exists. A test that failed
    // before making the agent has nothing to detach.
    if (world_.agent) (void)world_.Mach().HandlersDetach("test.hushpost");
  }

  // Makes and starts the agent, stores the fifth post's check, and runs
  // the workflow once; the completion's Muted.
  int64_t RunOnce() {
    // The function returns a value, and ASSERT macros work only in functions returning void, so
    // failures here are recorded with EXPECT and the run goes on.
    EXPECT_TRUE(world_.Make());
    // The token is served by a replaced environment lookup, so the process's own variables neither
    // help nor disturb the run.
    world_.agent->BrowserLayer()->HushpostFlow()->SetGetenv([](std::string_view key) {
      return key == "HUSHPOST_ACCESS_TOKEN" ? std::string(kToken) : std::string();
    });
    mm::Machine& mach = world_.Mach();
    // The recorder is bound before the agent starts, so no completion can slip by unseen.
    EXPECT_TRUE(mach.HandlersBind(mm::HandlerRecord(&completed_), {.id = "test.hushpost"}).ok());
    base::Signal db = mach.When1(states::RimoStates.DBReady);
    EXPECT_TRUE(world_.StartToReady());
    EXPECT_TRUE(WaitSignal(db));
    // The check is stored under the hash of the cleaned text, not under the post's id. "Checked
    // before" must therefore equal what is left of the fifth post once its tags are gone. This has
    // to wait for DBReady, since the queries need the open store.
    EXPECT_TRUE(world_.agent->Queries()
                    ->AddHushpostCheck(base::Background(),
                                       {.Hash = PostHash("Checked before"),
                                        .Date = {.time = std::chrono::system_clock::now()}})
                    .ok());
    // The signal is taken before the state is added; taken afterwards, it could miss a run that
    // finishes at once.
    base::Signal done = mach.When1(states::RimoStates.HushpostCompleted);
    mach.Add1(states::RimoStates.StoryHushpost);
    EXPECT_TRUE(WaitSignal(done)) << mach.StringAll();
    Settle(mach, states::RimoStates.Test);
    std::vector<int64_t> muted = completed_.Muted();
    // A run that completed without muting gives 0, so -1 keeps "no completion recorded" apart from
    // it.
    return muted.empty() ? -1 : muted.back();
  }
  int Checks() {
    // Requests are counted, not posts, so a check that is asked again counts again.
    int count = 0;
    for (const base::RecordedRequest& request : provider_->Requests()) {
      if (request.body.find("ResultHushpostChecking") != std::string::npos) ++count;
    }
    return count;
  }
  std::string Store() const { return world_.StorePath().string(); }

  // Members are destroyed in reverse order: the world with its agent goes first, then the
  // recorder, then the two fake servers. The agent thus never outlives anything it may still call.
  std::unique_ptr<vantic::shaper::testing::FakeProvider> provider_;
  std::unique_ptr<base::FakeMastodon> mastodon_;
  CompletedRecorder completed_;  // outlives the agent: unbound at TearDown
  AgentWorld world_;
};

TEST_F(HushpostRun, MutesTheAuthorsOfThePostsNotInEnglish) {
  EXPECT_EQ(RunOnce(), 2);
  // The fake instance records account ids, so these are the authors of posts 2 and 4, in timeline
  // order.
  EXPECT_EQ(mastodon_->Mutes(), (std::vector<std::string>{"22", "44"}));
  // Four posts were asked about; the fifth was checked before.
  EXPECT_EQ(Checks(), 4);
  // This table holds the muted posts, whereas hushpost_checks also remembers those that passed.
  json muted =
      SqliteRows(Store(), "SELECT url, first_lang, english_words FROM hushposts ORDER BY id");
  ASSERT_EQ(muted.size(), 2u) << muted.dump();
  EXPECT_EQ(muted[0]["url"], "https://example.social/@a/2");
  EXPECT_EQ(muted[0]["first_lang"], "German");
  EXPECT_EQ(muted[1]["first_lang"], "French");
  json checks = SqliteRows(Store(), "SELECT count(*) AS n FROM hushpost_checks");
  // Four checks made in this run and the one stored beforehand make 5.
  EXPECT_EQ(checks[0]["n"], 5);
  // The progress action counted every post.
  EXPECT_EQ(world_.agent->BrowserLayer()->Progress()->found.load(), 5);
  EXPECT_EQ(world_.agent->BrowserLayer()->Progress()->processed.load(), 5);
  // Every request carried the token; no log line does.
  for (const base::RecordedRequest& request : mastodon_->Requests()) {
    EXPECT_EQ(request.headers.Get("Authorization"), "Bearer " + std::string(kToken));
  }
  std::string log = vantic::fixture::ReadFile(world_.cfg->Agent.LogPath(false));
  // Finding an expected line first proves that the log was written and read; without it, the
  // missing token below would prove nothing.
  EXPECT_NE(log.find("hushpost: muted"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

// A check that names no language is asked again and, when it stays so,
// fails the run: the post's author is not muted, nor the post recorded.
TEST_F(HushpostRun, AVerdictWithoutALanguageMutesNobody) {
  provider_->SetResponder(
      [](const base::RecordedRequest& request) -> std::optional<base::FakeReply> {
        if (request.body.find("ResultHushpostChecking") == std::string::npos) return std::nullopt;
        // This verdict leaves out Profanities and SecondLanguage and is still accepted, as the
        // stored check of the first post shows below.
        json verdict = {{"EnglishWords", true}, {"MainLanguage", "English"}};
        // An empty object is valid JSON and parses without trouble, so the missing language has to
        // be noticed by the check itself.
        if (request.body.find("Guten") != std::string::npos) verdict = json::object();
        return base::FakeReply::Json(vantic::fixture::OpenAICompletion(verdict.dump()));
      });
  // The count is not looked at here; the outcome is judged by the machine's error, the fake
  // instance and the store.
  RunOnce();
  EXPECT_TRUE(mastodon_->Mutes().empty());
  EXPECT_TRUE(world_.Mach().Err());
  std::string log = vantic::fixture::ReadFile(world_.cfg->Agent.LogPath(false));
  EXPECT_NE(log.find("hit max retry attempts"), std::string::npos) << log;
  // One request belongs to the first post, so more than two in all means that the second was sent
  // at least twice.
  EXPECT_GT(Checks(), 2);  // the second post was asked again
  // The first post's check and the one stored before; not the second.
  EXPECT_EQ(SqliteRows(Store(), "SELECT count(*) AS n FROM hushpost_checks")[0]["n"], 2);
  EXPECT_EQ(SqliteRows(Store(), "SELECT count(*) AS n FROM hushposts")[0]["n"], 0);
}

TEST_F(HushpostRun, ADryRunMutesNobody) {
  world_.cfg->Hushpost.DryRun = true;
  // The German and French posts are still judged, but a dry run counts none of them as muted.
  EXPECT_EQ(RunOnce(), 0);
  EXPECT_TRUE(mastodon_->Mutes().empty());
  for (const base::RecordedRequest& request : mastodon_->Requests()) {
    // Reading the timeline is a GET and muting is not, so this covers any changing request and not
    // just the mutes the fake recorded.
    EXPECT_EQ(request.method, "GET") << request.target;
  }
  EXPECT_EQ(SqliteRows(Store(), "SELECT count(*) AS n FROM hushposts")[0]["n"], 0);
  std::string log = vantic::fixture::ReadFile(world_.cfg->Agent.LogPath(false));
  EXPECT_NE(log.find("hushpost: dry run, not muting"), std::string::npos);
}

TEST_F(HushpostRun, AWrongTokenFailsTheRunAndNamesNoToken) {
  // The new instance expects another token while the workflow goes on sending kToken. It listens
  // at its own address, so the configuration has to be updated too.
  mastodon_ = MUST(base::FakeMastodon::Start("another"));
  world_.cfg->Hushpost.Instance = mastodon_->Url();
  // The result is 0 and not -1: a failed run still reaches the completed state, so whoever waits
  // for it is not left hanging.
  EXPECT_EQ(RunOnce(), 0);
  std::string err = world_.Mach().Err().Message();
  EXPECT_NE(err.find("401"), std::string::npos) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos);
  // The run failed on reading the timeline, so no post was sent to the language model.
  EXPECT_EQ(Checks(), 0);
}

TEST_F(HushpostRun, TheHeartbeatStartsDueRunsStopsLongOnesAndMapsDisabled) {
  EXPECT_EQ(RunOnce(), 2);
  mm::Machine& mach = world_.Mach();
  Hushpost& flow = *world_.agent->BrowserLayer()->HushpostFlow();
  // The clock function keeps its own share of the counter, so it stays valid should the flow call
  // it after this test's locals are gone. The value is atomic because the flow may read it on
  // another thread.
  auto now = std::make_shared<std::atomic<int64_t>>(0);  // minutes after the first run
  auto start = std::chrono::steady_clock::now();
  flow.SetClock([now, start] { return start + std::chrono::minutes(now->load()); });
  // The state is removed before it is added, since adding one that is already active need not run
  // its handler again. Settling afterwards lets the effects finish before they are checked.
  auto heartbeat = [&] {
    mach.Remove1(states::RimoStates.Heartbeat);
    mach.Add1(states::RimoStates.Heartbeat);
    Settle(mach, states::RimoStates.Test);
  };
  // The clock restarted at the run's start: not due before an hour.
  uint64_t starts = mach.Tick(states::RimoStates.HushpostStarting);
  // The frequency is one hour by default, so minute 59 is the last full minute at which no run is
  // due.
  now->store(59);
  heartbeat();
  EXPECT_EQ(mach.Tick(states::RimoStates.HushpostStarting), starts);
  // Due: a second run reads the timeline again; all its posts are known.
  base::Signal done = mach.WhenTicks(states::RimoStates.HushpostCompleted, 2);
  now->store(120);
  heartbeat();
  ASSERT_TRUE(WaitSignal(done));
  // The count has not moved from 4: the first run stored its checks, and the second finds all five
  // hashes in the store.
  EXPECT_EQ(Checks(), 4);
  EXPECT_EQ(completed_.Muted().back(), 0);
  // Configured off: the story's disabling state follows the heartbeat.
  world_.cfg->Hushpost.Disabled = true;
  heartbeat();
  // Both states are checked, because switching off has to end the story as well as mark it
  // disabled.
  EXPECT_TRUE(mach.Is1(states::RimoStates.StoryDisableHushpost));
  EXPECT_FALSE(mach.Is1(states::RimoStates.StoryHushpost));
}

TEST_F(HushpostRun, ARunGoingOnTooLongIsStoppedByTheHeartbeat) {
  // The language check never answers.
  provider_->SetResponder(
      [](const base::RecordedRequest& request) -> std::optional<base::FakeReply> {
        if (request.body.find("ResultHushpostChecking") == std::string::npos) return std::nullopt;
        base::FakeReply stalled;
        // The reply is held back for good, so the run can end only by being stopped from outside.
        stalled.stall = true;
        return stalled;
      });
  // RunOnce would wait for a completion that cannot come by itself, so its steps are spelled out
  // here without that wait.
  ASSERT_TRUE(world_.Make());
  Hushpost& flow = *world_.agent->BrowserLayer()->HushpostFlow();
  flow.SetGetenv([](std::string_view key) {
    return key == "HUSHPOST_ACCESS_TOKEN" ? std::string(kToken) : std::string();
  });
  auto now = std::make_shared<std::atomic<int64_t>>(0);  // minutes
  auto start = std::chrono::steady_clock::now();
  // Unlike in the test before, the clock is replaced before the run starts, so the run's beginning
  // is measured at minute 0.
  flow.SetClock([now, start] { return start + std::chrono::minutes(now->load()); });
  mm::Machine& mach = world_.Mach();
  ASSERT_TRUE(mach.HandlersBind(mm::HandlerRecord(&completed_), {.id = "test.hushpost"}).ok());
  ASSERT_TRUE(world_.StartToReady());
  mach.Add1(states::RimoStates.StoryHushpost);
  // The run waits on its first check.
  for (int i = 0; i < 3000 && Checks() == 0; ++i) Settle(mach, states::RimoStates.Test);
  // Exactly one check is under way: the posts are taken one after the other, and the first is
  // still waiting for its answer.
  ASSERT_EQ(Checks(), 1);
  auto heartbeat = [&] {
    mach.Remove1(states::RimoStates.Heartbeat);
    mach.Add1(states::RimoStates.Heartbeat);
    Settle(mach, states::RimoStates.Test);
  };
  // The default timeout is ten minutes, so a heartbeat at minute 9 must leave the run alone.
  now->store(9);
  heartbeat();
  EXPECT_TRUE(mach.Is1(states::RimoStates.HushpostReadingLatest));
  base::Signal done = mach.When1(states::RimoStates.HushpostCompleted);
  // At minute 10 the run's age equals the timeout exactly, and that is already enough to stop it.
  now->store(10);
  heartbeat();
  ASSERT_TRUE(WaitSignal(done));
  EXPECT_FALSE(mach.Is1(states::RimoStates.HushpostReadingLatest));
  // The stopped run completes once, with nothing muted, and the list shows that the heartbeat
  // caused no second completion.
  EXPECT_EQ(completed_.Muted(), std::vector<int64_t>{0});
}

}  // namespace hushpost_test
}  // namespace bot
