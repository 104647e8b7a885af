/*
 * Pins the printed forms and name lookups of the small value types that describe a change to a
 * machine: enumerations, mutations, steps, call signatures and the serialized form. Most tests are
 * tables of a value and its expected text, where a failing row does not stop the rows after it.
 * Names come from a local S list in which the position of a name is its state index, so indexes
 * mean nothing without the list they are printed with. No machine is built, and the tests share no
 * state.
 */
#include "morvex/pkg/machine/mutation.h"

#include <gtest/gtest.h>

#include "base/format/format.h"

namespace morvex::machine {
namespace {

TEST(Enumerations, PrintByNameAndOtherValuesPrintEmptyOrDefault) {
  struct Case {
    std::string got;
    std::string_view want;
  };
  // Each type has its own answer for a value without a name. MutationType, Relation and StepType
  // print an empty string, LogLevel prints "nothing" below and above its range, and Result prints
  // "queued" for 2 as well as 1000. The last row checks that the types also work as %s and %v
  // arguments.
  for (const Case& c : std::initializer_list<Case>{
           {MutationType::kAdd.String(), "add"},
           {MutationType::kEval.String(), "eval"},
           {MutationType{4}.String(), ""},
           {MutationType::kAdd.StringShort(), " +"},
           {MutationType::kRemove.StringShort(), "- "},
           {MutationType::kSet.StringShort(), "= "},
           {MutationType{4}.StringShort(), ""},
           {Relation::kRequire.String(), "require"},
           {Relation{-1}.String(), ""},
           {Relation{4}.String(), ""},
           {Result::kExecuted.String(), "executed"},
           {Result::kCanceled.String(), "canceled"},
           {Result{2}.String(), "queued"},
           {Result{1000}.String(), "queued"},
           {StepType::kDeactivatePassive.String(), "deactivate-passive"},
           {StepType{0}.String(), ""},
           {StepType{3}.String(), ""},
           {LogLevel{-1}.String(), "nothing"},
           {LogLevel{0}.String(), "nothing"},
           {LogLevel{6}.String(), "nothing"},
           {LogLevel::kOps.String(), "ops"},
           {LogLevel::kOps.Level(), "3"},
           {base::Sprintf("%s %v", MutationType::kSet, LogLevel::kChanges), "set changes"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
  // Levels are ordered, so code can compare them as thresholds and not only for equality.
  EXPECT_LT(LogLevel::kOps, LogLevel::kDecisions);
}

TEST(Mutation, PrintsIndexesAndNames) {
  S names{"A", "B", "C", "D"};
  Mutation empty(MutationType::kAdd, {});
  EXPECT_EQ(empty.String(), "[add] []");
  EXPECT_EQ(empty.StringFromIndex(names), "[add] ");
  // String keeps the indexes as called, repeats included, while StringFromIndex lists each name
  // once in index order: {3, 1, 3} gives "3 1 3" but "B D".
  Mutation repeated(MutationType::kAdd, {3, 1, 3});
  EXPECT_EQ(repeated.String(), "[add] [3 1 3]");
  EXPECT_EQ(repeated.StringFromIndex(names), "[add] B D");
  EXPECT_TRUE(repeated.IsCalled(1));
  EXPECT_FALSE(repeated.IsCalled(0));
  // A called state gets the value 1 at its index however often it was called. Index 3 appears
  // twice here and still gives 1, so the time is {0, 1, 0, 1}.
  TimeIndex called = repeated.CalledIndex(names);
  EXPECT_EQ(called.time, (Time{0, 1, 0, 1}));
  EXPECT_TRUE(called.Is(S{"B", "D"}));
  // Indexes outside the list, 9 and -1, are skipped without an error. The prefix and its trailing
  // space remain.
  EXPECT_EQ(Mutation(MutationType::kRemove, {9, -1}).StringFromIndex(names), "[remove] ");
  struct Case {
    MutationType type;
    std::vector<int> called;
    std::string_view want;
  };
  // The rows vary order, repeats and bad indexes. {3, 2, 1, 0, 2} prints A to D once each, and {7,
  // 1} prints only B because 7 is past the four names.
  for (const Case& c : std::initializer_list<Case>{
           {MutationType::kAdd, {2}, "[add] C"},
           {MutationType::kSet, {3, 0}, "[set] A D"},
           {MutationType::kAdd, {0, 3}, "[add] A D"},
           {MutationType::kAdd, {2, 2}, "[add] C"},
           {MutationType::kRemove, {7, 1}, "[remove] B"},
           {MutationType::kRemove, {1, -1, 0}, "[remove] A B"},
           {MutationType::kAdd, {3, 2, 1, 0, 2}, "[add] A B C D"},
           {MutationType::kEval, {}, "[eval] "},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Mutation(c.type, c.called).StringFromIndex(names), c.want);
  }
}

TEST(Mutation, CloneSharesArgsAndSourceAndClearsQueueFields) {
  // The queue fields get nonzero values, so one that Clone carried over by mistake would show up
  // in the zero checks below.
  Mutation queued(MutationType::kSet, {1}, A{{"id", base::Any(42)}});
  queued.source = std::make_shared<MutSource>(MutSource{"m1", "tx1", 7});
  queued.is_auto = true;
  queued.queue_tick = 5;
  queued.queue_tick_now = 4;
  queued.queue_len = 3;
  queued.queue_token = 2;
  queued.cache_called.store(std::make_shared<const S>(S{"B"}));
  std::shared_ptr<Mutation> clone = queued.Clone();
  EXPECT_EQ(clone->type, MutationType::kSet);
  EXPECT_EQ(clone->called, std::vector<int>{1});
  // This compares shared pointers, so the clone must hold the same source object and not an equal
  // copy. The cache check at the end works the same way.
  EXPECT_EQ(clone->source, queued.source);
  EXPECT_TRUE(clone->args.at("id") == queued.args.at("id"));
  EXPECT_TRUE(clone->is_auto);
  EXPECT_EQ(clone->queue_tick, 0u);
  EXPECT_EQ(clone->queue_tick_now, 0u);
  EXPECT_EQ(clone->queue_len, 0);
  EXPECT_EQ(clone->queue_token, 0u);
  EXPECT_EQ(clone->cache_called.load(), queued.cache_called.load());
}

TEST(Mutation, LogArgsNeedsAMapper) {
  Mutation m(MutationType::kAdd, {0},
             A{{"id", base::Any(42)}, {"url", base::Any(std::string("/a"))}});
  // Without a mapper, arguments give no text at all; they are not printed raw.
  EXPECT_EQ(m.LogArgs(nullptr), "");
  EXPECT_EQ(m.MapArgs(nullptr), (std::map<std::string, std::string>{}));
  // The text starts with a space so that it can be appended directly to a mutation's text. A
  // mapper that lets no name through gives an empty string, not empty parentheses.
  EXPECT_EQ(m.LogArgs(NewLogArgsMapper(kLogArgsMaxLen, kLogArgs)), " (id=42 url=/a)");
  EXPECT_EQ(m.LogArgs(NewLogArgsMapper(kLogArgsMaxLen, {})), "");
}

TEST(Step, ResolvesNamesByNameOrIndex) {
  S names{"Start", "Ready"};
  // The index left at its default resolves to an empty name, not to "Start", so an unset index
  // stays distinct from index 0.
  Step by_index{.to_state_idx = 1};
  EXPECT_EQ(by_index.GetToState(names), "Ready");
  EXPECT_EQ(by_index.GetFromState(names), "");
  Step past_end{.to_state_idx = 2};
  EXPECT_EQ(past_end.GetToState(names), "");
  // A name given in the step wins over its index and is not looked up in the list: "X" is returned
  // although index 0 is "Start".
  Step named{.from_state = "X", .from_state_idx = 0};
  EXPECT_EQ(named.GetFromState(names), "X");
}

TEST(Step, PrintsOneLinePerKind) {
  S names{"Start", "Ready"};
  struct Case {
    const char* name;
    Step step;
    std::string_view want;
  };
  // For handler steps the flags choose the suffix: enter alone gives Enter, final with enter gives
  // State, and final alone gives End. A self step doubles the name. With both states named and no
  // flag set, the step prints as the from state after the exit of the to state. A missing state
  // prints as "Any".
  for (const Case& c : std::initializer_list<Case>{
           {"activate without names", Step{.type = StepType::kActivate}, "activate **Any**"},
           {"rel without names", Step{.type = StepType::kRel}, "**Any**"},
           {"activate", Step{.type = StepType::kActivate, .to_state = "Ready"},
            "activate **Ready**"},
           {"rel",
            Step{.type = StepType::kRel,
            .rel_type = Relation::kRequire,
            .from_state = "Ready",
            .to_state_idx = 0},
            "**Ready** require **Start**"},
           {"enter", Step{.type = StepType::kHandler, .is_enter = true, .to_state = "Ready"},
            "handler **ReadyEnter**"},
           {"state",
            Step{.type = StepType::kHandler,
            .is_final = true,
            .is_enter = true,
            .to_state = "Ready"},
            "handler **ReadyState**"},
           {"end", Step{.type = StepType::kHandler, .is_final = true, .to_state = "Ready"},
            "handler **ReadyEnd**"},
           {"self", Step{.type = StepType::kHandler, .is_self = true, .to_state = "Ready"},
            "handler **ReadyReady**"},
           {"pair", Step{.type = StepType::kHandler, .from_state = "Start", .to_state = "Ready"},
            "handler **Start** after **ReadyExit**"},
           {"unnamed kind", Step{.type = StepType{3}, .to_state = "Ready"}, " **Ready**"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.step.StringFromIndex(names), c.want);
  }
}

TEST(CallSignature, PrintsNameOrStatesAndNeededArgs) {
  EXPECT_EQ((CallSignature{.states = S{"Start", "Ready"}, .needed = {"url", "id"}}).String(),
            "Add: Start Ready [url id]");
  EXPECT_EQ((CallSignature{.states = S{"Ready"}, .is_remove = true}).String(), "Remove: Ready");
  // A name replaces both the verb and the states, so is_remove and "X" leave no mark on the text.
  EXPECT_EQ((CallSignature{.states = S{"X"}, .is_remove = true, .name = "Fetch", .needed = {"url"}})
                .String(),
            "Fetch [url]");
  EXPECT_EQ((CallSignature{.needed = {"a"}, .optional = {"b"}}).Args(),
            (std::vector<std::string>{"a", "b"}));
}

TEST(Serialized, PrintsItsFieldsInOrder) {
  // The last field is not set here and prints as the closing empty list.
  Serialized s{
      .id = "m", .state_names = S{"A"}, .time = Time{1}, .queue_tick = 2, .machine_tick = 3};
  EXPECT_EQ(base::Sprintf("%v", s), "{m [A] 1 2 3 []}");
}

}  // namespace
}  // namespace morvex::machine
