/*
 * Runs pipes between pairs of real machines, "src" and "dst", built from one schema. A piped
 * change lands on a task of its own, so the tests take a signal from the target, change the source
 * and wait on the signal before checking the result. They cover default names, binding ids, error
 * arguments, refused input and the cleanup after either side is disposed.
 */
#include "morvex/pkg/states/pipes/pipes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states::pipes {
namespace {

using machine::Machine;
using machine::S;
using machine::Schema;
using machine::State;

// A, B and C are declared with empty definitions, so none of them names another; a change of one
// on the target is the pipe's work or the test's own.
const Schema kSchema = BasicSchema.Merge(Schema{{"A", {}}, {"B", {}}, {"C", {}}});

std::shared_ptr<Machine> NewMachine(std::string id) {
  auto mach = Machine::New(base::Background(), kSchema, machine::Opts{.id = std::move(id)});
  mach->SemLogger().EnableGraph(true);  // lets Pipes() list the records
  return mach;
}

// What a target's final handler saw of the piped mutation.
struct Seen {
  std::mutex mu;
  machine::A args;          // guarded by mu
  std::string source_mach;  // guarded by mu
  // Closed last, once args and source_mach are filled, so a waiter finds both set.
  base::Signal done;
};

// Binds "<state>State" on the target, recording the first call.
std::shared_ptr<Seen> Watch(Machine& target, const std::string& state) {
  // Shared between the test and the handler, which stays bound on the target after this function
  // returns.
  auto seen = std::make_shared<Seen>();
  auto bound = target.HandlersBindMaps({}, {{state + "State", [seen](machine::Event* e) {
                                               std::lock_guard lock(seen->mu);
                                               // Tested under the lock, so later calls can't
                                               // overwrite the first record or close the signal
                                               // again.
                                               if (seen->done.IsClosed()) return;
                                               seen->args = e->args;
                                               // A mutation without a source event leaves
                                               // source_mach empty, which the name check in the
                                               // test would catch.
                                               if (auto mutation = e->Mutation();
                                                   mutation && mutation->source) {
                                                 seen->source_mach = mutation->source->mach_id;
                                               }
                                               seen->done.Close();
                                             }}});
  EXPECT_TRUE(bound.ok());
  return seen;
}

TEST(Pipes, BindCopiesActivationAndDeactivation) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  base::Result<std::string> id = Bind(source, target, "A");
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(*id, "Bind-A-dst");

  base::Signal added = target->When1("A");
  source->Add1("A");
  // The add must arrive before the source drops A. The two changes travel on separate tasks, so
  // the removal could otherwise reach the target first and leave A active there.
  added.Wait();
  base::Signal removed = target->WhenNot1("A");
  source->Remove1("A");
  removed.Wait();

  // One pipe counts as two records, an add and a remove: outgoing on the source, incoming on the
  // target.
  EXPECT_EQ(source->SemLogger().Pipes().size(), 2u);
  EXPECT_EQ(target->SemLogger().Pipes().size(), 2u);
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, BindUsesSeparateTargetsForActivationAndDeactivation) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  ASSERT_TRUE(Bind(source, target, "A", "B", "C").ok());
  // C is activated by hand to give the removal something to take away; were it inactive from the
  // start, waiting for its absence would prove nothing.
  target->Add1("C");
  base::Signal added = target->When1("B");
  source->Add1("A");
  added.Wait();
  base::Signal removed = target->WhenNot1("C");
  source->Remove1("A");
  removed.Wait();
  EXPECT_TRUE(target->Is1("B"));  // only C is removed
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, BindErrAddsExceptionWithTheSourcesErrorArguments) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  ASSERT_TRUE(BindErr(source, target, "ErrNetwork").ok());
  // Bound before the error is raised, so the first piped call is the one recorded.
  std::shared_ptr<Seen> seen = Watch(*target, "ErrNetwork");
  const base::Error boom = base::Error::New("boom");
  source->AddErr(boom);
  seen->done.Wait();
  EXPECT_TRUE(target->Is(S{"Exception", "ErrNetwork"}));
  // The handler closes the signal while still holding the mutex, so the fields are read only after
  // taking it here.
  std::lock_guard lock(seen->mu);
  auto [exception, ok] = machine::ParseArgsCheck<machine::AException>(seen->args);
  ASSERT_TRUE(ok);
  // Matches the error by identity through any wrapping, which shows that the source's argument
  // reached the target and not just the state name.
  EXPECT_TRUE(base::Is(exception->err, boom));
  EXPECT_EQ(seen->source_mach, "src");  // the source's event travels along
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, BindErrWithoutTargetStateAddsOnlyException) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  base::Result<std::string> id = BindErr(source, target);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "BindErr-dst");
  base::Signal added = target->When1("Exception");
  source->AddErr(base::Error::New("boom"));
  added.Wait();
  // Compares the whole active list, so an extra state added along with Exception would fail the
  // test.
  EXPECT_EQ(target->ActiveStates(), S{"Exception"});
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, BindManyNeedsListsOfOneLength) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  // Counted beforehand and compared afterwards, so the check doesn't depend on a new machine
  // having no handlers.
  size_t before = source->Handlers().size();
  base::Result<std::string> id = BindMany(source, target, S{"A", "B"}, S{"A", "B", "C"});
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(base::Is(id.error(), machine::ErrStateMissing));
  // The part before the colon comes from the wrapped ErrStateMissing, the rest from BindMany.
  EXPECT_EQ(id.error().Message(), "missing states: source and target states len mismatch");
  EXPECT_EQ(source->Handlers().size(), before);
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, BindManyPipesEachStateIntoItsName) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  base::Result<std::string> id = BindMany(source, target, S{"A", "B"});
  ASSERT_TRUE(id.ok());
  // The 2 counts source states, not handlers; this binding holds four, a "State" and an "End" for
  // each of A and B.
  EXPECT_EQ(*id, "BindMany-2-dst");
  // A and B reach the target as two separate mutations in either order, so the test waits until
  // both are active.
  base::Signal both = target->When(S{"A", "B"});
  source->Add(S{"A", "B"});
  both.Wait();
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, BindReadyDefaultsToReady) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  // The pipe carries Ready alone. Start, which the source gets together with Ready below, has to
  // be set on the target separately.
  target->Add1("Start");
  ASSERT_TRUE(BindReady(source, target).ok());
  base::Signal ready = target->When1("Ready");
  source->Add(S{"Start", "Ready"});
  ready.Wait();
  base::Signal gone = target->WhenNot1("Ready");
  source->Remove1("Ready");
  gone.Wait();
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, DisposingTheTargetEndsThePipe) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  base::Result<std::string> id = Bind(source, target, "A");
  ASSERT_TRUE(id.ok());
  target->Dispose();
  // The checks on the source rely on the target's dispose callbacks, which detach the handlers and
  // drop the records, having run when this wait returns.
  target->WhenDisposed().Wait();
  std::vector<std::string> bound = source->Handlers();
  // Looks for this binding's id rather than an empty list, so other handlers on the source don't
  // matter.
  EXPECT_EQ(std::find(bound.begin(), bound.end(), *id), bound.end());
  EXPECT_TRUE(source->SemLogger().Pipes().empty());
  EXPECT_EQ(source->Add1("A"), machine::Result::kExecuted);  // nothing left to pipe
  source->Dispose();
  source->WhenDisposed().Wait();
}

TEST(Pipes, DisposingTheSourceMakesTheTargetForgetThePipe) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  ASSERT_TRUE(Bind(source, target, "A").ok());
  source->Dispose();
  source->WhenDisposed().Wait();
  // The mirror case: the callback registered on the source clears both incoming records from a
  // target that is still alive.
  EXPECT_TRUE(target->SemLogger().Pipes().empty());
  target->Dispose();
  target->WhenDisposed().Wait();
}

TEST(Pipes, EmptySourceStateIsRefused) {
  auto source = NewMachine("src");
  auto target = NewMachine("dst");
  // The defaults can't fill the gap: with an empty source the add and remove states become empty
  // too, and PipeHandler refuses the first direction before anything is bound.
  base::Result<std::string> id = Bind(source, target, "");
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(base::Is(id.error(), machine::ErrStateMissing));
  source->Dispose();
  source->WhenDisposed().Wait();
  target->Dispose();
  target->WhenDisposed().Wait();
}

}  // namespace
}  // namespace morvex::states::pipes
