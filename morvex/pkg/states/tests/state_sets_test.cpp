/*
 * Checks the state sets first as data, then in action. The data tests compare names, relations,
 * flags and error texts with literal values, so a renamed state or changed relation fails here
 * even if the code stays consistent with itself. The last three tests build machines from the
 * schemas and watch which states the relations let in, pull in or push out.
 */
#include "morvex/pkg/states/state_sets.h"

#include <gtest/gtest.h>

#include "base/format/format.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::states {
namespace {

using machine::S;
using machine::Schema;
using machine::State;

// Exception's place depends on where a record embeds StatesBase: the pool record embeds it last,
// so its list ends with Exception, while the other three begin with it.
TEST(StateSets, NamesFollowFieldOrderWithExceptionFromTheBase) {
  struct Case {
    std::string_view set;
    S names;
    S want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"basic", BasicStates.Names(),
            S{"Exception", "ErrNetwork", "ErrHandlerTimeout", "Start", "Ready", "Healthcheck",
              "Heartbeat"}},
           {"connected", ConnectedStates.Names(),
            S{"Exception", "ErrConnecting", "Connecting", "Connected", "Disconnecting",
              "Disconnected"}},
           {"pool", ConnPoolStates.Names(),
            S{"ErrConnecting", "Connecting", "Connected", "ConnectedFully", "Disconnecting",
              "Disconnected", "Exception"}},
           {"disposed", DisposedStates.Names(),
            S{"Exception", "RegisterDisposal", "Disposing", "Disposed"}},
       }) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(c.names, c.want);
  }
  EXPECT_EQ(BasicStates.Ready, "Ready");
  EXPECT_EQ(DisposedStates.Exception, "Exception");
}

TEST(StateSets, EverySchemaListsExactlyItsRecordsStates) {
  struct Case {
    std::string_view set;
    const Schema* schema;
    S names;
  };
  // Exception is taken out of the expected names because these three schemas do not declare it;
  // the basic schema does.
  S connected = ConnectedStates.Names().Sub1("Exception");
  S disposed = DisposedStates.Names().Sub1("Exception");
  S pool = ConnPoolStates.Names().Sub1("Exception");
  for (const Case& c : std::initializer_list<Case>{{"basic", &BasicSchema, BasicStates.Names()},
                                                   {"connected", &ConnectedSchema, connected},
                                                   {"pool", &ConnPoolSchema, pool},
                                                   {"disposed", &DisposedSchema, disposed}}) {
    SCOPED_TRACE(c.set);
    EXPECT_TRUE(c.schema->Names().Equal(c.names)) << base::Sprint(c.schema->Names());
    // Each set must also parse alone, although the other three refer to Start or Exception, which
    // the basic set declares.
    EXPECT_TRUE(c.schema->Parse().err.IsNil()) << c.schema->Parse().err.Message();
  }
}

TEST(StateSets, RelationsAndFlagsAreAsDeclared) {
  EXPECT_TRUE(BasicSchema.Get("Exception").multi);
  EXPECT_EQ(BasicSchema.Get("ErrNetwork"),
            (State{.multi = true, .require = S{"Exception"}, .add = S{"Exception"}}));
  EXPECT_EQ(BasicSchema.Get("Ready").require, S{"Start"});
  EXPECT_TRUE(BasicSchema.Get("Healthcheck").multi);
  EXPECT_FALSE(BasicSchema.Get("Heartbeat").multi);

  S group{"Connecting", "Connected", "Disconnecting", "Disconnected"};
  EXPECT_EQ(ConnectedGroups.Connected, group);
  EXPECT_EQ(ConnectedSchema.Get("Connected"), (State{.require = S{"Start"}, .remove = group}));
  // Listing itself in its own remove list is intended: all four connection states share one group
  // list.
  EXPECT_EQ(ConnectedSchema.Get("Disconnected"), (State{.auto_ = true, .remove = group}));
  EXPECT_EQ(ConnectedSchema.Get("ErrConnecting").require, S{"Exception"});

  EXPECT_EQ(ConnPoolGroups.Connected, (S{"Connected", "Disconnected"}));
  EXPECT_EQ(ConnPoolSchema.Get("ConnectedFully"),
            (State{.require = S{"Connected"}, .remove = S{"Disconnected"}}));
  EXPECT_EQ(ConnPoolSchema.Get("Disconnecting").remove,
            (S{"ConnectedFully", "Connected", "Connecting"}));
  // With no auto state in the pool set, Disconnected does not come back by itself as it does in
  // the connected set.
  for (const auto& [name, state] : ConnPoolSchema) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(state.auto_);
    EXPECT_FALSE(state.multi);
  }

  EXPECT_TRUE(DisposedSchema.Get("RegisterDisposal").multi);
  EXPECT_EQ(DisposedSchema.Get("Disposing").remove, (S{"Start", "Exception"}));
  EXPECT_EQ(DisposedSchema.Get("Disposed").remove, (S{"Start", "Exception", "Disposing"}));
}

TEST(StateSets, SetsMergeIntoOneSchema) {
  Schema merged = BasicSchema.Merge(ConnectedSchema, DisposedSchema);
  // Seven basic, five connected and three disposed states make 15, which shows that these sets
  // share no name. The pool set is left out because it repeats names of the connected one, such as
  // Connecting.
  EXPECT_EQ(merged.size(), 7u + 5u + 3u);
  EXPECT_TRUE(merged.Parse().err.IsNil());
}

// These texts become the front part of wrapped errors, as in "error connecting: connection
// refused", so changing them changes the messages users see.
TEST(StateSets, SentinelTexts) {
  EXPECT_EQ(ErrConnecting.Message(), "error connecting");
  EXPECT_EQ(ErrInvalidArgs.Message(), "invalid arguments");
}

using machine::Result;

std::shared_ptr<machine::Machine> NewMachine(const Schema& schema) {
  return machine::Machine::New(base::Background(), schema);
}

// Ready is refused until Start is active, and a refusal leaves the machine's states as they were.
TEST(BasicSchema, ReadyNeedsStartAndNetworkErrorsBringException) {
  auto mach = NewMachine(BasicSchema);
  EXPECT_EQ(mach->Add1("Ready"), Result::kCanceled);
  EXPECT_TRUE(mach->Not1("Ready"));
  mach->Add1("Start");
  EXPECT_EQ(mach->Add1("Ready"), Result::kExecuted);
  mach->Add1("ErrNetwork");
  // Exception was never added by name; it came through the add relation of ErrNetwork.
  EXPECT_TRUE(mach->Is(S{"ErrNetwork", "Exception"}));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(ConnectedSchema, AtMostOneConnectionStateAndDisconnectedComesBack) {
  auto mach = NewMachine(BasicSchema.Merge(ConnectedSchema));
  EXPECT_EQ(mach->Add1("Connecting"), Result::kCanceled);  // needs Start
  mach->Add1("Start");
  // Nobody asked for Disconnected: it is auto, and no other state of the group is active to keep
  // it out.
  EXPECT_TRUE(mach->Is(S{"Start", "Disconnected"}));
  mach->Add1("Connecting");
  // Connecting pushes Disconnected out through the group list, yet stays active itself although
  // the list names it too.
  EXPECT_EQ(mach->ActiveStates(ConnectedGroups.Connected), S{"Connecting"});
  mach->Add1("Connected");
  EXPECT_EQ(mach->ActiveStates(ConnectedGroups.Connected), S{"Connected"});
  // Leaves the group empty, which lets the auto state Disconnected in again.
  mach->Remove1("Connected");
  EXPECT_EQ(mach->ActiveStates(ConnectedGroups.Connected), S{"Disconnected"});
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

// ConnectedFully depends on Connected, and Disconnecting takes both down.
TEST(ConnPoolSchema, FullyConnectedNeedsConnected) {
  auto mach = NewMachine(BasicSchema.Merge(ConnPoolSchema));
  mach->Add1("Start");
  EXPECT_EQ(mach->Add1("ConnectedFully"), Result::kCanceled);
  // One mutation may carry both: the Connected being added meets the requirement of
  // ConnectedFully, which was refused when added alone just before.
  mach->Add(S{"Connected", "ConnectedFully"});
  EXPECT_TRUE(mach->Is(S{"Connected", "ConnectedFully"}));
  mach->Add1("Disconnecting");
  EXPECT_TRUE(mach->Not(S{"Connected", "ConnectedFully"}));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

}  // namespace
}  // namespace morvex::states
