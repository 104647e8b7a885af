/*
 * Tests the logger of a machine: its switches, its log function, the mapper that turns mutation
 * arguments into text, the record of pipes, and the handler that logs exceptions. Most tests put
 * the logger behind a FakeApi, which collects each logged line with its level in api.lines, so the
 * order of the calls shows in the expected lists. One test shares a logger between two threads to
 * check that the mapper can be swapped while it is in use.
 */
#include "morvex/pkg/machine/sem_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <thread>

#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/tests/fake_api.h"

namespace morvex::machine {
namespace {

using testing::FakeApi;

// Drops the levels so that whole logs can be compared as plain text; tests that care about levels
// read api.lines themselves.
std::vector<std::string> Texts(const FakeApi& api) {
  std::vector<std::string> texts;
  for (const testing::LoggedLine& line : api.lines) texts.push_back(line.text);
  return texts;
}

TEST(SemLogger, StartsQuietWithTheIdPrefixOn) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  EXPECT_EQ(logger.Level(), LogLevel::kNothing);
  EXPECT_TRUE(logger.IsId());
  EXPECT_FALSE(logger.Logger());
  EXPECT_FALSE(logger.ArgsMapper());
  EXPECT_FALSE(logger.IsSteps() || logger.IsGraph() || logger.IsCan() || logger.IsArgs() ||
               logger.IsQueued());
}

TEST(SemLogger, SwitchesAndInertSwitches) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  logger.EnableSteps(true);
  logger.EnableCan(true);
  logger.EnableQueued(true);
  logger.EnableArgs(true);
  logger.EnableId(false);
  // EnableWhen and EnableStateCtx can be called but have no effect, so their getters still answer
  // false below.
  logger.EnableWhen(true);
  logger.EnableStateCtx(true);
  EXPECT_TRUE(logger.IsSteps() && logger.IsCan() && logger.IsQueued() && logger.IsArgs());
  EXPECT_FALSE(logger.IsId());
  EXPECT_FALSE(logger.IsWhen());
  EXPECT_FALSE(logger.IsStateCtx());
}

TEST(SemLogger, SetSimpleWithoutAFunctionPanicsAndChangesNothing) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  // A level other than the one passed to SetSimple, so that a level changed before the panic would
  // be noticed.
  logger.SetLevel(LogLevel::kOps);
  try {
    logger.SetSimple(nullptr, LogLevel::kEverything);
    // Reached only if SetSimple returns normally. The try block is used so that the message can be
    // checked as well as the type.
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_STREQ(panic.what(), "logf cannot be nil");
  }
  EXPECT_EQ(logger.Level(), LogLevel::kOps);
  EXPECT_FALSE(logger.Logger());
}

TEST(SemLogger, LogFunctionsInstallAndRemove) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  std::vector<std::string> simple;
  logger.SetSimple([&](std::string_view tmpl,
                       const LogValues& values) { simple.push_back(SprintfValues(tmpl, values)); },
                   LogLevel::kChanges);
  EXPECT_EQ(logger.Level(), LogLevel::kChanges);
  // The installed function is called directly, and the simple form receives the template and
  // values without the level.
  logger.Logger()(LogLevel::kOps, "[x] %s %d", MakeLogValues("a", 2));
  EXPECT_EQ(simple, std::vector<std::string>{"[x] a 2"});
  // SetEmpty leaves a function that can be called and drops its lines, whereas SetLogger with
  // nullptr leaves none, so callers must test for it first.
  logger.SetEmpty(LogLevel::kEverything);
  logger.Logger()(LogLevel::kOps, "[x] %s", MakeLogValues("dropped"));
  EXPECT_EQ(simple.size(), 1u);
  EXPECT_EQ(logger.Level(), LogLevel::kEverything);
  logger.SetLogger(nullptr);
  EXPECT_FALSE(logger.Logger());
}

TEST(SemLogger, ArgsMapperInstallsTheDefaultWidened) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  // Only title is asked for, yet id is printed too, because the default mapper adds its own names
  // to the list. The argument other is in neither and is dropped.
  logger.SetArgsMapperDef({"title"});
  A args{{"title", base::Any(std::string("T"))}, {"id", base::Any(1)}, {"other", base::Any(2)}};
  EXPECT_EQ(*logger.ArgsMapper()(args),
            (std::map<std::string, std::string>{{"id", "1"}, {"title", "T"}}));
  logger.SetArgsMapper(nullptr);
  EXPECT_FALSE(logger.ArgsMapper());
  Mutation m(MutationType::kAdd, {0}, args);
  EXPECT_EQ(m.LogArgs(logger.ArgsMapper()), "");
}

// MapArgs answers with the mapper installed at the time of the call, and
// leaves its out value alone while there is none.
TEST(SemLogger, MapArgsAnswersOnlyWhileAMapperIsInstalled) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  LogArgsMapperFn count = [](const A& args) -> std::map<std::string, std::string> {
    return {{"n", std::to_string(args.size())}};
  };
  // Answers, but with no map. That is a different outcome from having no mapper, and the table
  // below tells the two apart.
  LogArgsMapperFn nothing = [](const A&) {
    return std::optional<std::map<std::string, std::string>>();
  };
  A args{{"id", base::Any(1)}, {"other", base::Any(2)}};
  using Mapped = std::optional<std::map<std::string, std::string>>;
  struct Step {
    const char* name;
    bool set;  // SetArgsMapper(install) first
    LogArgsMapperFn install;
    bool answered;
    Mapped want;
  };
  // A recognisable value put in out before each call. If it is still there afterwards, MapArgs did
  // not write to it.
  const Mapped untouched = std::map<std::string, std::string>{{"kept", "as it was"}};
  // The rows run in order on one logger, so each starts with the mapper the row before left
  // behind. A mapper that returns nothing still counts as an answer: MapArgs is true and out is
  // cleared. Without a mapper it is false and out keeps its value.
  for (const Step& step : std::initializer_list<Step>{
           {"none yet", false, nullptr, false, untouched},
           {"counting", true, count, true, std::map<std::string, std::string>{{"n", "2"}}},
           {"answering nothing", true, nothing, true, std::nullopt},
           {"removed", true, nullptr, false, untouched},
           {"removed twice", true, nullptr, false, untouched},
           {"again", true, count, true, std::map<std::string, std::string>{{"n", "2"}}},
       }) {
    SCOPED_TRACE(step.name);
    if (step.set) logger.SetArgsMapper(step.install);
    Mapped out = untouched;
    EXPECT_EQ(logger.MapArgs(args, out), step.answered);
    EXPECT_EQ(out, step.want);
    EXPECT_EQ(static_cast<bool>(logger.ArgsMapper()), step.answered);
  }
  // A mapper given at construction answers from the start.
  MachineSemLogger built(SemLoggerHost{}, count);
  Mapped out;
  EXPECT_TRUE(built.MapArgs(args, out));
  EXPECT_EQ(out, (Mapped{{{"n", "2"}}}));
}

// Mappers installed and removed on one thread while another maps: every
// answer is that of a mapper set at some point, or none.
TEST(SemLogger, MapArgsWhileTheMapperChanges) {
  MachineSemLogger logger(SemLoggerHost{});
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  // Maps without pause until told to stop. No mapper is a valid outcome and is skipped; any answer
  // must be one complete entry with key a or b.
  std::thread reader([&] {
    A args{{"id", base::Any(1)}};
    while (!done.load()) {
      std::optional<std::map<std::string, std::string>> out;
      if (!logger.MapArgs(args, out)) continue;
      answered.fetch_add(1);
      if (!out || out->size() != 1 || (out->begin()->first != "a" && out->begin()->first != "b")) {
        wrong.fetch_add(1);
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::string key = i % 2 == 0 ? "a" : "b";
    // The key is captured by value because the reader may still be running this mapper after the
    // loop has moved on and the local string is gone.
    logger.SetArgsMapper([key](const A&) -> std::map<std::string, std::string> {
      return {{key, "1"}};
    });
    // Removes the mapper on every third round, so the reader also meets the gap between two
    // mappers.
    if (i % 3 == 0) logger.SetArgsMapper(nullptr);
  }
  // A mapper must be in place before the wait below, since without one the reader never counts an
  // answer and the wait would not end.
  logger.SetArgsMapper([](const A&) -> std::map<std::string, std::string> { return {{"a", "1"}}; });
  // The reader has mapped at least once before it stops.
  while (answered.load() == 0) std::this_thread::yield();
  done.store(true);
  // The thread uses locals of this test by reference, so it has to finish before they go out of
  // scope.
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SemLogger, PipesAreRecordedOnlyWithGraphOn) {
  FakeApi api(S{"A"});
  SemLogger& logger = api.SemLogger();
  // With the graph switch off, pipes are neither logged nor kept, and these two do not appear
  // after it is turned on.
  logger.AddPipeOut(true, "Ready", "worker1");
  logger.AddPipeIn(false, "Ready", "worker1");
  EXPECT_TRUE(api.lines.empty());
  EXPECT_TRUE(logger.Pipes().empty());

  logger.EnableGraph(true);
  // The flag selects add or remove in the text, and the method selects the direction.
  logger.AddPipeOut(true, "Ready", "worker1");
  logger.AddPipeIn(false, "Start", "worker2");
  logger.AddPipeIn(true, "Start", "worker1");
  logger.AddPipeOut(true, "", "worker3");  // no source state: listed as inbound
  EXPECT_EQ(Texts(api),
            (std::vector<std::string>{
                "[pipe-out:add] Ready to worker1", "[pipe-in:remove] Start from worker2",
                "[pipe-in:add] Start from worker1", "[pipe-out:add]  to worker3"}));
  EXPECT_EQ(api.lines[0].level, LogLevel::kOps);
  std::vector<std::string> listed;
  for (const auto& entry : logger.Pipes()) {
    EXPECT_EQ(entry->level, LogLevel::kOps);
    listed.push_back(entry->text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "[pipe-out:add] Ready to worker1", "[pipe-in:remove] Start from worker2",
                        "[pipe-in:add] Start from worker1", "[pipe-in:add]  from "}));

  // Drops the pipes of worker1 in both directions, one out and one in, which leaves two of the
  // four entries.
  logger.RemovePipes("worker1");
  EXPECT_EQ(api.lines.back().text, "[pipe:gc] worker1");
  ASSERT_EQ(logger.Pipes().size(), 2u);
  EXPECT_EQ(logger.Pipes()[0]->text, "[pipe-in:remove] Start from worker2");
  // Switching the graph off hides the list without erasing it, so the same two entries are back
  // once it is on again.
  logger.EnableGraph(false);
  EXPECT_TRUE(logger.Pipes().empty());
  logger.EnableGraph(true);
  EXPECT_EQ(logger.Pipes().size(), 2u);
}

TEST(SemLogger, SetTagsLogsTheTagsWithGraphOn) {
  FakeApi api(S{"A"});
  api.tags = {"a", "b"};
  api.SemLogger().SetTags();
  EXPECT_TRUE(api.lines.empty());
  api.SemLogger().EnableGraph(true);
  api.SemLogger().SetTags();
  EXPECT_EQ(Texts(api), std::vector<std::string>{"[tags] #[a b]"});
}

TEST(SprintfValues, FormatsBoxedValuesAndWrapsErrors) {
  EXPECT_EQ(SprintfValues("%s=%d %v %q", MakeLogValues("a", 5, S{"X"}, "q")), "a=5 [X] q");
  // A value without a matching verb is not lost but added to the text with its type.
  EXPECT_EQ(SprintfValues("%s", MakeLogValues("a", 5)), "a%!(EXTRA int=5)");
  EXPECT_EQ(SprintfValues("%w: %s", MakeLogValues(ErrSchema, "x")), "schema error: x");
}

TEST(ExceptionHandler, LogsTheErrorOfTheExceptionArgs) {
  FakeApi api(S{"Exception", "Fetch", "Ready"});
  auto tx = api.Begin(MutationType::kAdd, S{"Fetch"});
  // Builds an event bound to the fake API, so whatever the handler logs ends up in api.lines.
  auto event_for = [&](A args) {
    Event event;
    event.name = "ExceptionState";
    event.args = std::move(args);
    event.BindMachine(nullptr, &api);
    return event;
  };
  ExceptionHandler handler;

  AException trimmed;
  // Spaces and line breaks around the message are trimmed in the plain form, which gives "[error]
  // boom".
  trimmed.err = base::Error::New(" boom \n");
  Event plain = event_for(Pass(trimmed));
  handler.ExceptionState(&plain);
  Event missing = event_for(A{});
  // Arguments without an error produce a line of their own that names the handler.
  handler.ExceptionState(&missing);

  AException traced;
  traced.err = base::Error::New("bad");
  traced.err_trace = "app::F()\n";
  Event with_trace = event_for(Pass(traced));
  handler.ExceptionState(&with_trace);
  // The same event is handled again with stack traces off, and only the message remains.
  api.log_stack_trace = false;
  handler.ExceptionState(&with_trace);

  AException panicked;
  // The trailing space is deliberate test data: in the panic form the message is not trimmed and
  // keeps it inside the parentheses.
  panicked.err = base::Error::New("connection refused ");
  panicked.err_trace = "app::G()\n";
  // The mutation type in the prefix comes from the transition, but the names come from
  // called_states. The transition was begun with Fetch alone, and the line still reads Fetch
  // Ready.
  panicked.panic = std::make_shared<ExceptionArgsPanic>(
      ExceptionArgsPanic{.called_states = S{"Fetch", "Ready"}, .transition = tx});
  Event panic_event = event_for(Pass(panicked));
  handler.ExceptionState(&panic_event);
  api.log_stack_trace = true;
  handler.ExceptionState(&panic_event);

  EXPECT_EQ(Texts(api), (std::vector<std::string>{
                            "[error] boom",
                            "[error] missing error in args to ExceptionState",
                            "[error] bad\napp::F()\n",
                            "[error] bad",
                            "[error:add] Fetch Ready (connection refused )",
                            "[error:add] Fetch Ready (connection refused )\napp::G()\n",
                        }));
  // All forms of the message use the same level, with or without a trace.
  for (const testing::LoggedLine& line : api.lines) EXPECT_EQ(line.level, LogLevel::kChanges);
}

}  // namespace
}  // namespace morvex::machine
