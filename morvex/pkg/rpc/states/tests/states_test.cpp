/*
 * Pins the merged schemas, name records and groups of states.h to literal values, so that a change
 * in a builder, in the merge order or in the library's shared sets shows up here. The counts and
 * the entry table look at the schemas, further tests match the records' fields and Names() against
 * them, and the last one reads the groups. The tests only read the globals and do not depend on
 * one another.
 */
#include "morvex/pkg/rpc/states/states.h"

#include <gtest/gtest.h>

#include <optional>

namespace morvex::rpc::states {
namespace states_test {

using machine::S;
using machine::Schema;
using machine::State;

TEST(RpcStates, SchemasHaveTheirStateCounts) {
  // The basic set has 7 states; ErrOnClient and 5 new shared names make 13. The client adds 7 of
  // its own and 5 from the connected set, so 25. Entries that override an earlier one, such as
  // Start, do not count again.
  EXPECT_EQ(ClientSchema.size(), 25u);
  // 13 shared, the three Rpc states, ClientConnected, MetricSync and WebSocketTunnel.
  EXPECT_EQ(ServerSchema.size(), 19u);
  EXPECT_EQ(SharedSchema.size(), 13u);
  // 7 basic plus ClientConnected, HasClients and NewServerErr; the mux has no handshake states.
  EXPECT_EQ(MuxSchema.size(), 10u);
  EXPECT_EQ(StateSourceSchema.size(), 2u);
  EXPECT_EQ(ConsumerSchema.size(), 1u);
}

struct EntryCase {
  const char* schema_name;
  const Schema* schema;
  const char* state;
  // The complete expected entry: a flag or relation left out here must be unset in the schema too.
  State want;
};

TEST(RpcStates, EntriesHoldTheirFlagsAndRelations) {
  const S handshake{"Handshaking", "HandshakeDone"};
  const S rpc{"RpcStarting", "RpcAccepting", "RpcReady"};
  const S connected{"Connecting", "Connected", "Disconnecting", "Disconnected"};
  // Names are spelled as strings, not taken from the records, so a wrong field value cannot hide
  // on both sides. The client's HandshakeDone shows a StateAdd union: Start from the shared entry,
  // Connected from the client's.
  std::vector<EntryCase> cases = {
      {"source", &StateSourceSchema, "ErrOnClient", State{.require = S{"Exception"}}},
      {"source", &StateSourceSchema, "Exception", State{.multi = true}},
      {"shared", &SharedSchema, "ErrNetwork", State{.require = S{"Exception"}}},
      {"shared", &SharedSchema, "ErrRpc", State{.require = S{"Exception"}}},
      {"shared", &SharedSchema, "Handshaking", State{.require = S{"Start"}, .remove = handshake}},
      {"shared", &SharedSchema, "ErrHandlerTimeout",
       State{.multi = true, .require = S{"Exception"}, .add = S{"Exception"}}},
      {"shared", &SharedSchema, "Ready", State{.require = S{"Start"}}},
      {"server", &ServerSchema, "ErrNetwork",
       State{.require = S{"Exception"}, .remove = S{"ClientConnected"}}},
      {"server", &ServerSchema, "HandshakeDone",
       State{.require = S{"Start", "ClientConnected"},
             .remove = S{"Handshaking", "HandshakeDone", "Exception"}}},
      {"server", &ServerSchema, "Start", State{.add = S{"RpcStarting"}}},
      {"server", &ServerSchema, "Ready",
       State{.auto_ = true, .require = S{"HandshakeDone", "RpcReady"}}},
      {"server", &ServerSchema, "RpcAccepting", State{.require = S{"Start"}, .remove = rpc}},
      {"server", &ServerSchema, "ClientConnected", State{.require = S{"RpcReady"}}},
      {"server", &ServerSchema, "MetricSync", State{.multi = true}},
      {"server", &ServerSchema, "WebSocketTunnel", State{}},
      {"server", &ServerSchema, "Handshaking", State{.require = S{"Start"}, .remove = handshake}},
      {"client", &ClientSchema, "ErrNetwork",
       State{.require = S{"Exception"}, .remove = S{"Connecting"}}},
      {"client", &ClientSchema, "Start",
       State{.add = S{"Connecting"}, .remove = S{"ConnRetryFailed"}}},
      {"client", &ClientSchema, "Connected",
       State{.require = S{"Start"},
             .add = S{"Handshaking"},
             .remove =
                 S{"Connecting", "Connected", "Disconnecting", "Disconnected", "RetryingConn"}}},
      {"client", &ClientSchema, "HandshakeDone",
       State{.require = S{"Start", "Connected"}, .remove = handshake}},
      {"client", &ClientSchema, "CallRetryFailed",
       State{.add = S{"ErrNetwork", "Exception"}, .remove = S{"RetryingCall"}}},
      {"client", &ClientSchema, "ConnRetryFailed", State{.remove = S{"Start"}}},
      {"client", &ClientSchema, "ServerPayload", State{.multi = true, .require = S{"Connected"}}},
      {"client", &ClientSchema, "Disconnected", State{.auto_ = true, .remove = connected}},
      {"client", &ClientSchema, "ErrConnecting", State{.require = S{"Exception"}}},
      {"mux", &MuxSchema, "ErrNetwork",
       State{.multi = true, .require = S{"Exception"}, .add = S{"Exception"}}},
      {"mux", &MuxSchema, "Exception", State{.multi = true, .remove = S{"Ready"}}},
      {"mux", &MuxSchema, "ClientConnected", State{.multi = true, .require = S{"Start"}}},
      {"mux", &MuxSchema, "NewServerErr", State{}},
      {"consumer", &ConsumerSchema, "ServerPayload", State{.multi = true}},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(std::string(c.schema_name) + " " + c.state);
    auto found = c.schema->find(c.state);
    // A missing state ends the test here; going on would dereference end().
    ASSERT_NE(found, c.schema->end());
    EXPECT_EQ(found->second, c.want);
  }
}

TEST(RpcStates, NoStateHasAfterRelationsOrTags) {
  for (const Schema* schema : {&ServerSchema, &ClientSchema, &MuxSchema, &ConsumerSchema}) {
    for (const auto& [name, state] : *schema) {
      // An absent list and an empty one both pass; has_value() comes first so that an absent one
      // is not dereferenced.
      EXPECT_FALSE(state.after.has_value() && !state.after->empty()) << name;
      EXPECT_FALSE(state.tags.has_value() && !state.tags->empty()) << name;
    }
  }
}

TEST(RpcStates, EveryFieldHoldsItsName) {
  EXPECT_EQ(ClientStates.RetryingConn, "RetryingConn");
  EXPECT_EQ(static_cast<const BasicStatesDef&>(ClientStates).Start, "Start");
  // ServerStatesDef declares HandshakeDone and Ready again, which hides the inherited fields. The
  // casts reach the hidden ones, which must hold the same names for code that takes the base
  // record.
  EXPECT_EQ(static_cast<const SharedStatesDef&>(ServerStates).HandshakeDone, "HandshakeDone");
  EXPECT_EQ(static_cast<const BasicStatesDef&>(ServerStates).Ready, "Ready");
  EXPECT_EQ(ServerStates.Ready, "Ready");
  EXPECT_EQ(ClientStates.Exception, "Exception");
  EXPECT_EQ(static_cast<const StateSourceStatesDef&>(ServerStates).ErrOnClient, "ErrOnClient");
  EXPECT_EQ(MuxStates.NewServerErr, "NewServerErr");
  EXPECT_EQ(ConsumerStates.Names(), (S{"Exception", "ServerPayload"}));
}

TEST(RpcStates, NamesCoverEachSchemaOnce) {
  struct Case {
    const char* name;
    S names;
    const Schema* schema;
  };
  for (const Case& c : {Case{"server", ServerStates.Names(), &ServerSchema},
                        Case{"client", ClientStates.Names(), &ClientSchema},
                        Case{"mux", MuxStates.Names(), &MuxSchema}}) {
    SCOPED_TRACE(c.name);
    // The sizes catch a schema entry without a name, the lookups below a name without an entry.
    // Names() must give the redeclared Ready and HandshakeDone once: the server would otherwise
    // have 21 names against 19 entries.
    EXPECT_EQ(c.names.size(), c.schema->size());
    for (const std::string& name : c.names) EXPECT_EQ(c.schema->count(name), 1u) << name;
  }
}

TEST(RpcStates, GroupsListTheirStates) {
  EXPECT_EQ(SharedGroups.Handshake, (S{"Handshaking", "HandshakeDone"}));
  // The server and client builders do not list Handshake themselves; it reaches them through
  // NewStateGroups.
  EXPECT_EQ(ServerGroups.Handshake, (S{"Handshaking", "HandshakeDone"}));
  EXPECT_EQ(ServerGroups.Rpc, (S{"RpcStarting", "RpcAccepting", "RpcReady"}));
  EXPECT_EQ(ClientGroups.Handshake, (S{"Handshaking", "HandshakeDone"}));
  EXPECT_EQ(ClientGroups.Connected,
            (S{"Connecting", "Connected", "Disconnecting", "Disconnected"}));
}

}  // namespace states_test
}  // namespace morvex::rpc::states
