/*
 * Checks that updates, resend requests and full states survive encoding and decoding in
 * messagepack and JSON, and that malformed input comes back as an error. One fully filled update
 * is the base, and tests strip parts from copies of it to cover absent and empty fields. Round
 * trips compare whole values, while fixed JSON strings pin key names, key order and nulls. The
 * last test writes datagrams to files and has a Python script print them, so the bytes are also
 * read by a decoder that is not ours.
 */
#include "morvex/pkg/graph/network/datagram.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"

namespace morvex::graph::network {
namespace datagram_test {

// The numbers sit at or past integer limits so that a narrowed field shows up: 70000 needs more
// than 16 bits, 65535 and 255 are the largest 16-bit and 8-bit values, and 1 << 40 needs more than
// 32 bits.
types::MsgGraphUpdate Full() {
  return {.Update = rpc::MsgSrvUpdate{.Indexes = {1, 7},
                                      .Ticks = {3, 70000},
                                      .QueueTick = 65535,
                                      .MachTick = 255,
                                      .Checksum = 42},
          .MachId = "m1",
          .MTimeSum = 1ull << 40,
          .SchemaHash = "abcdef",
          .TagsTime = 9,
          .Parent = "p",
          .Tags = std::vector<std::string>{"a", "src-id:x"}};
}

TEST(GraphDatagram, UpdatesRoundTripInBothEncodings) {
  types::MsgGraphUpdate no_clock = Full();
  no_clock.Update.reset();
  no_clock.Parent.clear();
  // An empty tag list and no tag list are different values. If an encoding folded one into the
  // other, the comparison of the decoded update with its source would fail for one of these two.
  types::MsgGraphUpdate cleared = Full();
  cleared.Tags = std::vector<std::string>{};
  types::MsgGraphUpdate unchanged = Full();
  unchanged.Tags.reset();
  for (Encoding encoding : {Encoding::kMsgpack, Encoding::kJson}) {
    for (const types::MsgGraphUpdate& update : {Full(), no_clock, cleared, unchanged}) {
      // The trace is JSON for both encodings, so a failing messagepack case is still readable.
      SCOPED_TRACE(EncodeUpdate(update, Encoding::kJson));
      base::Result<types::MsgGraphUpdate> back =
          DecodeUpdate(EncodeUpdate(update, encoding), encoding);
      ASSERT_TRUE(back.ok()) << back.error().Message();
      EXPECT_EQ(*back, update);
    }
  }
}

// Empty Indexes and Ticks are written as null and so are absent Tags, while an empty Parent drops
// its key "p" altogether. Tags that are present but empty become [], which is how a reader tells
// them from absent ones.
TEST(GraphDatagram, JsonKeysAndNulls) {
  types::MsgGraphUpdate update = Full();
  update.Tags.reset();
  update.Parent.clear();
  update.Update->Indexes.clear();
  update.Update->Ticks.clear();
  EXPECT_EQ(EncodeUpdate(update, Encoding::kJson),
            R"({"u":{"Indexes":null,"Ticks":null,"QueueTick":65535,"MachTick":255,"Checksum":42},)"
            R"("i":"m1","m":1099511627776,"s":"abcdef","tt":9,"t":null})");
  update.Tags = std::vector<std::string>{};
  EXPECT_NE(EncodeUpdate(update, Encoding::kJson).find(R"("t":[])"), std::string::npos);
}

// Our own messagepack puts the clock fields at the top level of the map, as the Python test's
// output shows, so a nested "u" is a second accepted form. QueueTick and MachTick are left out
// here and must not be required. The literal is split before "Checksum" because a hex escape takes
// in all hex digits that follow, and C is one.
TEST(GraphDatagram, MessagepackReadsANestedUpdateToo) {
  // {"u": {"Indexes": [2], "Ticks": [5], "Checksum": 9}, "i": "m"}
  std::string bytes =
      "\x82\xa1u\x83\xa7Indexes\x91\x02\xa5Ticks\x91\x05\xa8"
      "Checksum\x09\xa1i\xa1m";
  base::Result<types::MsgGraphUpdate> update = DecodeUpdate(bytes, Encoding::kMsgpack);
  ASSERT_TRUE(update.ok()) << update.error().Message();
  ASSERT_TRUE(update->Update.has_value());
  EXPECT_EQ(update->Update->Indexes, (std::vector<uint16_t>{2}));
  EXPECT_EQ(update->Update->Ticks, (std::vector<uint32_t>{5}));
  EXPECT_EQ(update->Update->Checksum, 9);
  EXPECT_EQ(update->MachId, "m");
  EXPECT_FALSE(update->Tags.has_value());
}

TEST(GraphDatagram, BadDatagramsGetErrors) {
  struct Case {
    std::string name, bytes;
    Encoding encoding;
  };
  // Some cases derive from a valid encoding, so the damage is the one thing wrong with them: the
  // first 20 bytes alone, or the whole plus one byte, which must fail because a datagram holds
  // exactly one update. The huge count has no elements behind it, so the decoder has to notice the
  // missing data.
  for (const Case& c : std::vector<Case>{
           {"empty", "", Encoding::kMsgpack},
           {"not a map", "\x91\x01", Encoding::kMsgpack},
           {"cut short", EncodeUpdate(Full(), Encoding::kMsgpack).substr(0, 20),
            Encoding::kMsgpack},
           {"index above 16 bits", "\x81\xa7Indexes\x91\xce\x00\x01\x00\x00", Encoding::kMsgpack},
           {"trailing bytes", EncodeUpdate(Full(), Encoding::kMsgpack) + "x", Encoding::kMsgpack},
           {"huge list count", std::string("\x81\xa1t\xdd\xff\xff\xff\xff", 8), Encoding::kMsgpack},
           {"invalid json", "{", Encoding::kJson},
           {"json array", "[1]", Encoding::kJson},
           {"json deep", std::string(100, '[') + std::string(100, ']'), Encoding::kJson},
           {"json negative", R"({"i":"m","m":-1})", Encoding::kJson},
           {"json float", R"({"u":{"Indexes":[1.5]},"i":"m"})", Encoding::kJson},
           {"json wrong type", R"({"i":5})", Encoding::kJson},
           {"json tag not text", R"({"i":"m","t":[1]})", Encoding::kJson},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<types::MsgGraphUpdate> update = DecodeUpdate(c.bytes, c.encoding);
    ASSERT_FALSE(update.ok());
    EXPECT_TRUE(base::Is(update.error(), ErrDatagram)) << update.error().Message();
  }
}

TEST(GraphDatagram, ResendRequestsAndFullStates) {
  machine::Serialized state{.id = "m1",
                            .state_names = {"A", "B"},
                            .time = {1, 2},
                            .queue_tick = 3,
                            .machine_tick = 4,
                            .tags = {"t"}};
  for (Encoding encoding : {Encoding::kMsgpack, Encoding::kJson}) {
    EXPECT_EQ(*DecodeResendRequest(EncodeResendRequest("m1", encoding), encoding), "m1");
    base::Result<machine::Serialized> back =
        DecodeFullState(EncodeFullState(state, encoding), encoding);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, state);
    // A full state read as an update has no machine id, so a receiver
    // tries it as a full state next.
    base::Result<types::MsgGraphUpdate> as_update =
        DecodeUpdate(EncodeFullState(state, encoding), encoding);
    // Both outcomes are accepted, a refusal or an update with an empty machine id. In JSON the two
    // kinds stay apart because a full state keeps its id under "id" and an update under "i".
    if (as_update.ok()) {
      EXPECT_EQ(as_update->MachId, "");
    }
  }
  EXPECT_EQ(
      EncodeFullState(state, Encoding::kJson),
      R"({"id":"m1","state_names":["A","B"],"time":[1,2],"queue_tick":3,"machine_tick":4,"tags":["t"]})");
  // The key "m" holds the machine id here but the time sum in a JSON update, so the type of its
  // value differs between the two messages.
  EXPECT_EQ(EncodeResendRequest("m1", Encoding::kJson), R"({"m":"m1"})");
}

// Debian's python3-msgpack and the json module read what we write.
TEST(GraphDatagram, PythonReadsOurDatagrams) {
  base::TempDir dir("graph_datagrams");
  machine::Serialized state{.id = "m1", .state_names = {"A"}, .time = {5}, .queue_tick = 2};
  struct File {
    std::string name, bytes;
  };
  types::MsgGraphUpdate no_clock = Full();
  no_clock.Update.reset();
  no_clock.Tags.reset();
  std::vector<File> files{{"update.mp", EncodeUpdate(Full(), Encoding::kMsgpack)},
                          {"update.json", EncodeUpdate(Full(), Encoding::kJson)},
                          {"no_clock.mp", EncodeUpdate(no_clock, Encoding::kMsgpack)},
                          {"resend.mp", EncodeResendRequest("m1", Encoding::kMsgpack)},
                          {"state.mp", EncodeFullState(state, Encoding::kMsgpack)}};
  // The script gets the paths in the order of files, and the expected output below has one line
  // per file in that same order.
  std::vector<std::string> argv{"/usr/bin/python3",
                                base::SourceFileDir(__FILE__, "morvex") + "/py/read_datagrams.py"};
  for (const File& f : files) {
    std::string path = (dir.path() / f.name).string();
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before Python opens it.
    std::ofstream(path, std::ios::binary) << f.bytes;
    argv.push_back(path);
  }
  base::ProgramResult run = base::RunProgram(argv, {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first two lines hold the same update: flat with MTimeSum in messagepack, nested under "u"
  // with "m" in JSON. The third shows null clock fields for an update without a clock, and the
  // last shows the defaults of a state that set neither machine tick nor tags.
  EXPECT_EQ(
      run.out,
      R"({"Checksum": 42, "Indexes": [1, 7], "MTimeSum": 1099511627776, "MachTick": 255, "QueueTick": 65535, "Ticks": [3, 70000], "i": "m1", "p": "p", "s": "abcdef", "t": ["a", "src-id:x"], "tt": 9})"
      "\n"
      R"({"i": "m1", "m": 1099511627776, "p": "p", "s": "abcdef", "t": ["a", "src-id:x"], "tt": 9, "u": {"Checksum": 42, "Indexes": [1, 7], "MachTick": 255, "QueueTick": 65535, "Ticks": [3, 70000]}})"
      "\n"
      R"({"Checksum": null, "Indexes": null, "MTimeSum": 1099511627776, "MachTick": null, "QueueTick": null, "Ticks": null, "i": "m1", "p": "p", "s": "abcdef", "t": null, "tt": 9})"
      "\n"
      R"({"m": "m1"})"
      "\n"
      R"({"ID": "m1", "MachineTick": 0, "QueueTick": 2, "StateNames": ["A"], "Tags": [], "Time": [5]})"
      "\n");
}

}  // namespace datagram_test
}  // namespace morvex::graph::network
