/*
 * Checks the wire form of the RPC messages by encoding values and decoding them again in one
 * process. RoundTrip does this with a fresh encoder and decoder, and its callers compare selected
 * fields. The other tests fix rules around the format: unknown fields are skipped, method names
 * map to set positions, and argument keys carry a package prefix.
 */
#include "morvex/pkg/rpc/protocol.h"

#include <gtest/gtest.h>

#include "base/objstream/objstream.h"

namespace morvex::rpc {
namespace protocol_test {

// Uses EXPECT because ASSERT returns without a value, which does not compile in a function
// returning T. After a failed decode the test goes on with whatever got holds.
template <typename T>
T RoundTrip(const T& value) {
  base::ObjEncoder encoder;
  std::string bytes;
  base::Result<void> encoded = encoder.Encode(value, bytes);
  EXPECT_TRUE(encoded.ok()) << encoded.error().Message();
  base::SpanSource source(bytes);
  base::ObjDecoder decoder(source);
  T got;
  base::Result<void> decoded = decoder.Decode(got);
  EXPECT_TRUE(decoded.ok()) << decoded.error().Message();
  return got;
}

TEST(RpcProtocol, MessagesRoundTrip) {
  RegisterTypes();
  MsgCliHello hello{.Id = "rc-x",
                    .SyncSchema = true,
                    .SchemaHash = "abc",
                    .SyncMutations = true,
                    .AllowedStates = {"A"},
                    .SkippedStates = {"B"},
                    .ShallowClocks = true};
  MsgCliHello hello_got = RoundTrip(hello);
  EXPECT_EQ(hello_got.Id, "rc-x");
  EXPECT_EQ(hello_got.AllowedStates, hello.AllowedStates);
  EXPECT_TRUE(hello_got.ShallowClocks);

  machine::Schema schema{
      {"A", machine::State{.multi = true, .require = machine::S{"B"}}},
      {"B", machine::State{.auto_ = true, .tags = std::vector<std::string>{"t"}}}};
  // The schema is converted for the wire here and converted back before comparing, so the check
  // covers both conversions as well as the codec.
  MsgSrvHello answer{.Schema = ToWire(schema),
                     .Serialized = {.ID = "src",
                                    .StateNames = {"A", "B"},
                                    .Time = {1, 2},
                                    .QueueTick = 9,
                                    .MachineTick = 3,
                                    .Tags = {"x"}},
                     .StatesCount = 2};
  MsgSrvHello answer_got = RoundTrip(answer);
  EXPECT_EQ(FromWire(answer_got.Schema), schema);
  EXPECT_EQ(answer_got.Serialized.Time, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(answer_got.StatesCount, 2u);

  MsgCliMutation mutation{.States = {3, -1}};
  mutation.Args["a"] = A{.Id = "id", .MachTime = {1, 2}, .Err = base::Error::New("e")};
  mutation.Args["rel"] = machine::Relation::kRequire;
  mutation.Event = WireEvent{.Name = "AState", .MachineId = "m", .TransitionId = "t"};
  MsgCliMutation mutation_got = RoundTrip(mutation);
  EXPECT_EQ(mutation_got.States, mutation.States);
  EXPECT_EQ(mutation_got.Args, mutation.Args);
  ASSERT_TRUE(mutation_got.Event.has_value());
  EXPECT_EQ(mutation_got.Event->TransitionId, "t");

  MsgSrvMutation reply{.Update = MsgSrvUpdate{}, .Result = 2};
  MsgSrvMutation reply_got = RoundTrip(reply);
  EXPECT_TRUE(reply_got.Update.has_value());  // an empty update still travels
  EXPECT_FALSE(reply_got.Mutations.has_value());
  EXPECT_EQ(reply_got.Result, 2u);

  MsgSrvPayload payload{.Name = "p", .Data = std::string("d"), .Token = "0123456789abcdef"};
  MsgSrvPayload payload_got = RoundTrip(payload);
  EXPECT_EQ(payload_got.Data, base::Any(std::string("d")));
  EXPECT_EQ(payload_got.Token, payload.Token);

  // The lists run in parallel. The second entry has no called states and an empty update, and both
  // must survive so that the lists keep equal lengths.
  MsgSrvUpdateMuts batch{
      .MutationType = {0, 2},
      .CalledStates = {{1}, {}},
      .Updates = {MsgSrvUpdate{.Indexes = {1}, .Ticks = {1}, .Checksum = 3}, MsgSrvUpdate{}}};
  MsgSrvUpdateMuts batch_got = RoundTrip(batch);
  EXPECT_EQ(batch_got.CalledStates, batch.CalledStates);
  EXPECT_EQ(batch_got.Updates, batch.Updates);
}

// A newer peer's record with a field this side does not know.
struct MsgCliHelloNewer {
  std::string Id;
  std::string Future;
  bool SyncSchema = false;
  // Registered under the real message's name, so the bytes pass for a MsgCliHello. Future sits
  // between two known fields, so a decoder that misjudged its length would get SyncSchema wrong
  // too.
  LARIMO_RECORD(MsgCliHelloNewer, "rpc.MsgCliHello", LARIMO_FIELD(Id), LARIMO_FIELD(Future),
                LARIMO_FIELD(SyncSchema))
};

TEST(RpcProtocol, NewerPeerFieldsAreSkipped) {
  base::ObjEncoder encoder;
  std::string bytes;
  ASSERT_TRUE(encoder.Encode(MsgCliHelloNewer{"id", "later", true}, bytes).ok());
  base::SpanSource source(bytes);
  base::ObjDecoder decoder(source);
  MsgCliHello got;
  ASSERT_TRUE(decoder.Decode(got).ok());
  EXPECT_EQ(got.Id, "id");
  EXPECT_TRUE(got.SyncSchema);
}

TEST(RpcProtocol, EmptyAndAbsentListsAreTheSame) {
  base::ObjEncoder encoder;
  std::string empty, absent;
  ASSERT_TRUE(encoder.Encode(MsgCliMutation{.States = {}}, empty).ok());
  ASSERT_TRUE(encoder.Encode(MsgCliMutation{}, absent).ok());
  // One encoder writes both messages and its first output may be longer, so the tails are
  // compared. The encoding order matters: were absent the longer string, the subtraction would
  // wrap and substr would throw.
  EXPECT_EQ(empty.substr(empty.size() - absent.size()), absent);
}

TEST(RpcProtocol, MethodTables) {
  // These numbers pin the order of the method tables; a name that is not in the table gives -1.
  EXPECT_EQ(ServerMethodIndex("Add"), 0);
  EXPECT_EQ(ServerMethodIndex("Log"), 6);
  EXPECT_EQ(ServerMethodIndex("Close"), 9);
  EXPECT_EQ(ClientMethodIndex("SchemaChange"), 4);
  EXPECT_EQ(ClientMethodIndex("ClientSetClockMany"), -1);
}

TEST(RpcProtocol, ArgsKeysUseThePackagePrefix) {
  EXPECT_EQ(machine::ArgIndex(A{}), "sm_rpc__Any");
  EXPECT_EQ(machine::ArgIndex(AServerPayload{}), "sm_rpc__ServerPayload");
}

}  // namespace protocol_test
}  // namespace morvex::rpc
