/*
 * Lets events and other value records be exercised without running a machine. Begin builds a
 * transition from state names and makes it current, and the code under test finds it through the
 * overridden accessors. Lines logged directly and lines from the semantic logger land in the same
 * list, in call order. The logger's callbacks and the transitions point back at this object, so it
 * must stay at one address and outlive their use.
 */
#pragma once
// A stand-in machine for tests of the value records: fixed state names, a
// settable current transition, tags, and a logger whose lines are collected.
#include <memory>
#include <string>
#include <vector>

#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/tests/api_stub.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine::testing {

struct LoggedLine {
  LogLevel level;
  std::string text;
};

class FakeApi : public ApiStub {
 public:
  explicit FakeApi(S names, std::string id = "fake1234")
      : names_(std::move(names)),
        id_(std::move(id)),
        logger_(
            SemLoggerHost{.log =
                              [this](LogLevel level, std::string_view format, LogValues values) {
                                // Formatted on arrival, so the list holds finished text and does
                                // not depend on the values after the call.
                                lines.push_back(LoggedLine{level, SprintfValues(format, values)});
                              },
                          .tags = [this] { return tags; },
                          .log_stack_trace = [this] { return log_stack_trace; }}) {}

  std::string Id() const override { return id_; }
  std::string ParentId() const override { return ""; }
  S StateNames() const override { return names_; }
  std::vector<int> Index(const S& states) const override { return StatesToIndex(names_, states); }
  int Index1(std::string_view state) const override { return names_.Index1(state); }
  std::shared_ptr<machine::Transition> Transition() const override { return transition; }
  std::vector<std::string> Tags() const override { return tags; }
  // `tags` is set directly: a new number each call.
  uint64_t TagsVersion() const override { return ++tags_looks; }
  base::Context Context() const override { return base::Background(); }
  bool IsLocal() const override { return true; }
  machine::SemLogger& SemLogger() override { return logger_; }
  void Log(std::string_view format, LogValues values) override {
    lines.push_back(LoggedLine{LogLevel::kExternal, SprintfValues(format, values)});
  }

  // A new transition over `called` made current: accepted, target = called
  // plus `implied`, states before = `before`.
  std::shared_ptr<machine::Transition> Begin(MutationType type, const S& called,
                                             const S& implied = {}, const S& before = {}) {
    auto tx = std::make_shared<machine::Transition>();
    tx->id = "tx" + std::to_string(++transition_count_);
    tx->mutation = std::make_shared<Mutation>(type, StatesToIndex(names_, called));
    tx->mach_api = this;
    tx->time_before = machine::Time(names_.size(), 0);
    // Ticks start at 0 and become 1 for states active before: with names A, B, C and C active, the
    // result is 0, 0, 1.
    for (int index : StatesToIndex(names_, before)) tx->time_before[static_cast<size_t>(index)] = 1;
    // No tick moves, so the outcome of the transition is visible in the target and not in the
    // times.
    tx->time_after = tx->time_before;
    // States active before stay in the target too: with C before, A called and B implied, all
    // three are in it.
    S target = SAdd(before, called, implied);
    tx->target_indexes = StatesToIndex(names_, target);
    tx->called_initial = tx->mutation->called;
    tx->is_accepted = true;
    // Replaces the previous transition, which lives on only as long as a test holds its pointer.
    transition = tx;
    return tx;
  }

  std::shared_ptr<machine::Transition> transition;
  std::vector<std::string> tags;
  // Mutable because the const TagsVersion raises it. The number grows on each call, so a reader
  // that caches tags by version sees a change every time.
  mutable uint64_t tags_looks = 0;
  bool log_stack_trace = true;
  std::vector<LoggedLine> lines;

 private:
  S names_;
  std::string id_;
  MachineSemLogger logger_;
  // Raised before use, so ids run "tx1", "tx2" and so on, and no two transitions of one fake share
  // an id.
  int transition_count_ = 0;
};

}  // namespace morvex::machine::testing
