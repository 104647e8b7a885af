/*
 * Checks the dump writer and readers against each other and against bytes fixed in advance.
 * Records and FullRecords make the input, and EncodeDump or WriteDump turns it into a compressed
 * dump. That goes back through DecodeDump or ReadDump, which give whole records, and through
 * VisitDump, whose callbacks Visited gathers into records of the same form, so both ways of
 * reading must agree with the input. Further cases cover texts larger than the decompression
 * window, file names and permissions, damaged input and dumps made by another program.
 */
#include "morvex/tools/relay/dump.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"

namespace morvex::tools::relay {
namespace dump_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records(2, 3) gives m0 and m1, each with t0, t1 and t2: transition ids repeat between machines,
// so a mix-up shows only in MachineID. Each transition has two clocks, one for each name in
// StatesIndex.
std::vector<std::shared_ptr<const Exportable>> Records(int machines, int transitions) {
  std::vector<std::shared_ptr<const Exportable>> out;
  for (int m = 0; m < machines; ++m) {
    auto record = std::make_shared<Exportable>();
    record->MsgStruct.ID = "m" + std::to_string(m);
    record->MsgStruct.StatesIndex = {"A", "B"};
    for (int t = 0; t < transitions; ++t) {
      record->MsgTxs.push_back(telemetry::dbg::DbgMsgTx{
          .MachineID = record->MsgStruct.ID, .ID = "t" + std::to_string(t), .Clocks = {1, 2}});
    }
    out.push_back(record);
  }
  return out;
}

// A machine whose transitions between them set every field of a transition
// and of its steps and log lines, and one transition as most are.
std::vector<std::shared_ptr<const Exportable>> FullRecords() {
  telemetry::dbg::RegisterTypes();
  auto record = std::make_shared<Exportable>();
  record->MsgStruct.ID = "full";
  record->MsgStruct.StatesIndex = {"A", "B", "Exception"};
  record->MsgStruct.States["A"] = rpc::WireState{.Auto = true, .Add = {"B"}, .Tags = {"t"}};
  record->MsgStruct.States["B"] = rpc::WireState{.Multi = true, .Require = {"A"}};
  record->MsgStruct.Groups = {{"g", {0, 1}}};
  record->MsgStruct.GroupsOrder = {"g"};
  record->MsgStruct.Parent = "parent";
  record->MsgStruct.Tags = {"k:v"};
  // The part below the second, 123456789 ns, makes a time cut to microseconds fail the
  // comparisons. Building the time point like this compiles only where the system clock counts in
  // nanoseconds or finer.
  auto time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1766000000123456789));
  // The numbers are spread over sizes and signs: among the clocks 300 passes 8 bits, 70000 passes
  // 16 and 5000000000 passes 32, while Queue and some indexes are negative.
  record->MsgTxs.push_back(telemetry::dbg::DbgMsgTx{
      .MachineID = "full",
      .ID = "tx-every-field",
      .Clocks = {1, 300, 70000, 5000000000},
      .QueueTick = 7,
      .MutQueueToken = 8,
      .MutQueueTick = 9,
      .Type = 1,
      .CalledStates = {"A", "B"},
      .CalledStatesIdxs = {0, -1, 200},
      .Steps = {telemetry::dbg::DbgStep{.Type = 2,
                                        .RelType = 3,
                                        .IsFinal = true,
                                        .IsSelf = true,
                                        .IsEnter = true,
                                        .FromState = "A",
                                        .FromStateIdx = -1,
                                        .ToState = "B",
                                        .ToStateIdx = 1,
                                        .Data = base::Any(machine::Relation::kRequire)},
                telemetry::dbg::DbgStep{.FromStateIdx = 2, .ToStateIdx = -1}},
      .LogEntries = {{.Level = 2, .Text = "log line"}, {.Text = ""}},
      .PreLogEntries = {{.Level = -3, .Text = std::string(40, 'p')}},
      .Queue = -4,
      .Time = time,
      .IsAuto = true,
      .IsPartial = {"B"},
      .Accepted = true,
      .IsCheck = true,
      .IsQueued = true,
      .Args = {{"a", "1"}, {"b", ""}},
      .QueueDump = {"q1", "q2"},
      .StackTrace = "stack",
      .Tags = {"x", "y:z"}});
  record->MsgTxs.push_back(telemetry::dbg::DbgMsgTx{.MachineID = "full",
                                                    .ID = "tx-plain",
                                                    .Clocks = {2, 1, 0},
                                                    .QueueTick = 200,
                                                    .CalledStatesIdxs = {1},
                                                    .Time = time + std::chrono::seconds(1),
                                                    .Accepted = true});
  record->Markers = {"m1", "m2"};
  record->Version = "v1";
  // A record with no name and no transitions: a visit makes no transition call for it, yet it must
  // come back in its place.
  auto empty = std::make_shared<Exportable>();
  return {record, empty};
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reading as unsigned char matters: where char is signed, a byte from 0x80 up would be negative
  // and its shift would index before the digits. 0xaf gives 10 and 15, so "af".
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string Decompressed(std::string_view compressed) {
  // Room for 1 MiB: a longer plain text makes the decoder report failure, which the check shows.
  // Brotli takes the capacity in size and leaves the real length there, to which the string is
  // then cut.
  std::string out(1u << 20, '\0');
  size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(compressed.size(),
                                    reinterpret_cast<const uint8_t*>(compressed.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

std::string Compressed(std::string_view plain) {
  // The bound is the largest output Brotli can need for this input, so one attempt is enough; size
  // goes in as the capacity and comes back as the length used.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(kDumpQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The bytes a dump holds once decompressed, as written before the
// transition record was laid out anew: other readers (the debugger's
// import, Python's msgpack, the browser's twin) read these.
constexpr std::string_view kFullDumpHex =
    "940001b17365727665722e4578706f727461626c6598a94d7367537472756374b87b74656c656d657472792e44"
    "62674d73675374727563747da64d7367547873b65b5d7b74656c656d657472792e4462674d736754787da74d61"
    "726b657273a85b5d737472696e67a756657273696f6ea6737472696e67940002b674656c656d657472792e4462"
    "674d73675374727563749ea24944a6737472696e67ab537461746573496e646578a85b5d737472696e67a65374"
    "61746573ba6d61705b737472696e675d7b6d616368696e652e53746174657da647726f757073b06d61705b7374"
    "72696e675d5b5d696e74ab47726f7570734f72646572a85b5d737472696e67a6506172656e74a6737472696e67"
    "a454616773a85b5d737472696e67940003ad6d616368696e652e53746174659ea44175746fa4626f6f6ca54d75"
    "6c7469a4626f6f6ca752657175697265a85b5d737472696e67a3416464a85b5d737472696e67a652656d6f7665"
    "a85b5d737472696e67a54166746572a85b5d737472696e67a454616773a85b5d737472696e67940004b274656c"
    "656d657472792e4462674d73675478dc002ea94d616368696e654944a6737472696e67a24944a6737472696e67"
    "a6436c6f636b73a65b5d75696e74a951756575655469636ba475696e74ad4d75745175657565546f6b656ea475"
    "696e74ac4d757451756575655469636ba475696e74a454797065a3696e74ac43616c6c6564537461746573a85b"
    "5d737472696e67b043616c6c656453746174657349647873a55b5d696e74a55374657073b05b5d7b6d61636869"
    "6e652e537465707daa4c6f67456e7472696573b45b5d7b6d616368696e652e4c6f67456e7472797dad5072654c"
    "6f67456e7472696573b45b5d7b6d616368696e652e4c6f67456e7472797da55175657565a3696e74a454696d65"
    "a474696d65a649734175746fa4626f6f6ca949735061727469616ca85b5d737472696e67a84163636570746564"
    "a4626f6f6ca74973436865636ba4626f6f6ca84973517565756564a4626f6f6ca441726773b16d61705b737472"
    "696e675d737472696e67a9517565756544756d70a85b5d737472696e67aa537461636b5472616365a673747269"
    "6e67a454616773a85b5d737472696e67940005ac6d616368696e652e53746570dc0014a454797065a3696e74a7"
    "52656c54797065a3696e74a7497346696e616ca4626f6f6ca6497353656c66a4626f6f6ca74973456e746572a4"
    "626f6f6ca946726f6d5374617465a6737472696e67ac46726f6d5374617465496478a3696e74a7546f53746174"
    "65a6737472696e67aa546f5374617465496478a3696e74a444617461a3616e79940006b06d616368696e652e4c"
    "6f67456e74727994a54c6576656ca3696e74a454657874a6737472696e679201928500010188000201a466756c"
    "6c0293a141a142a9457863657074696f6e0382a14184000301c30491a1420791a174a14283000302c30391a141"
    "0481a1679200010591a16706a6706172656e740791a36b3a760292de0018000401a466756c6c02ae74782d6576"
    "6572792d6669656c64039401cd012cce00011170cf000000012a05f20004070508060907010892a141a1420993"
    "00ffccc80a928b00050102020303c304c305c306a14107ff08a14209010a92bb6d6f727665782f706b672f6d61"
    "6368696e652e52656c6174696f6e02830005070209ff0b92830006010202a86c6f67206c696e658100060c9183"
    "000601fd02d9287070707070707070707070707070707070707070707070707070707070707070707070707070"
    "70700dfc0ecf188217a4b8b2cd150fc31091a14211c312c313c31482a161a131a162a01592a27131a2713216a5"
    "737461636b1792a178a3793a7a88000401a466756c6c02a874782d706c61696e039302010004ccc80991010ecf"
    "188217a4f44d971511c30392a26d31a26d3204a27631810001";

// Writing and reading back alone would still pass if both sides changed the format together; the
// fixed bytes catch that. The comparison is made after decompression, so a Brotli release that
// packs differently does not fail it.
TEST(RelayDump, BytesOfEveryFieldStayAsTheyWere) {
  auto records = FullRecords();
  std::string plain = Decompressed(MUST(EncodeDump(records)));
  EXPECT_EQ(HexOf(plain), kFullDumpHex);
  // Those bytes, however compressed, read back to the same values.
  std::vector<Exportable> back = MUST(DecodeDump(Compressed(plain)));
  ASSERT_EQ(back.size(), records.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], *records[i]);
  ASSERT_EQ(back[0].MsgTxs.size(), 2u);
  EXPECT_EQ(back[0].MsgTxs[0].Steps[0].Data.Get<machine::Relation>()->value,
            machine::Relation::kRequire.value);
}

// Keeps what a visit of a dump hands out, as ReadDump would.
std::vector<Exportable> Visited(std::string_view compressed) {
  std::vector<Exportable> out;
  // Gathers the machine being visited. Its transitions come first and its machine call last: for
  // the full record two transition calls add to next, then the machine call completes it and
  // pushes it.
  Exportable next;
  base::Result<void> visited = VisitDump(
      compressed, {.transition = [&](const telemetry::dbg::DbgMsgStruct& schema,
                                     const telemetry::dbg::DbgMsgTx& tx) -> base::Result<void> {
                     next.MsgStruct = schema;
                     next.MsgTxs.push_back(tx);
                     return base::Ok();
                   },
                   .machine = [&](const DumpMachine& machine) -> base::Result<void> {
                     next.MsgStruct = machine.MsgStruct;
                     next.Markers = machine.Markers;
                     next.Version = machine.Version;
                     out.push_back(std::move(next));
                     // A moved-from record may hold anything, so a fresh one keeps transitions and
                     // markers from passing to the next machine.
                     next = Exportable();
                     return base::Ok();
                   }});
  // EXPECT rather than ASSERT, as ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(visited.ok()) << visited.error().Message();
  return out;
}

TEST(RelayDump, AVisitHandsOutWhatReadingKeeps) {
  std::vector<std::shared_ptr<const Exportable>> records = FullRecords();
  for (const auto& record : Records(3, 5)) records.push_back(record);
  std::string compressed = MUST(EncodeDump(records));
  std::vector<Exportable> visited = Visited(compressed);
  ASSERT_EQ(visited.size(), records.size());
  // A plain transition after the full one: nothing of it is left over.
  for (size_t i = 0; i < visited.size(); ++i) EXPECT_EQ(visited[i], *records[i]) << i;
  // From a file, counting only.
  base::TempDir dir("dump-visit");
  std::string path =
      MUST(WriteDump(dir.path().string(), "v", std::chrono::system_clock::now(), records));
  size_t transitions = 0;
  ASSERT_TRUE(VisitDumpFile(path, {.transition =
                                       [&](const auto&, const auto&) {
                                         ++transitions;
                                         return base::Ok();
                                       }})
                  .ok());
  // Two from the full record, none from the empty one and 3 times 5 from the rest.
  EXPECT_EQ(transitions, 2u + 15u);
  // A visitor's error ends the visit and comes back as it was.
  int seen = 0;
  base::Result<void> stopped =
      VisitDump(compressed, {.transition = [&](const auto&, const auto&) -> base::Result<void> {
                  // The fourth call is the second transition of m0, after two of the full record
                  // and one of m0. The count staying at 4 shows that no call follows the error.
                  if (++seen == 4) return base::Errorf("enough");
                  return base::Ok();
                }});
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Message(), "enough");
  EXPECT_EQ(seen, 4);
}

// Brotli hands out what it decompressed in pieces of its window (4 MiB):
// a dump that fits is read where Brotli left it, a larger one from the
// pieces put together. Either reads back whole, kept or visited.
TEST(RelayDump, DumpsLargerThanBrotlisWindowReadBackWhole) {
  // With a 4 MiB window, the run without text stays within one piece, 5 MiB needs a second, and 13
  // MiB passes three full windows (12 MiB).
  for (size_t text_bytes : {size_t{0}, size_t{5} << 20, size_t{13} << 20}) {
    SCOPED_TRACE(text_bytes);
    // Letters that do not repeat: they stay near their size compressed.
    std::mt19937_64 random(text_bytes);
    std::string text(text_bytes, ' ');
    for (char& letter : text) letter = static_cast<char>('a' + random() % 26);
    std::vector<std::shared_ptr<const Exportable>> records = Records(2, 3);
    // The records are shared as const, so a copy takes the text. It goes into the middle
    // transition of the first machine, leaving t0 before it and t2 and all of m1 after it to be
    // read across the pieces.
    auto large = std::make_shared<Exportable>(*records[0]);
    large->MsgTxs[1].StackTrace = text;
    records[0] = large;
    std::string compressed = MUST(EncodeDump(records));
    std::vector<Exportable> back = MUST(DecodeDump(compressed));
    ASSERT_EQ(back.size(), records.size());
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so a failure does not print megabytes of text.
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i] == *records[i]) << i;
    std::vector<Exportable> visited = Visited(compressed);
    ASSERT_EQ(visited.size(), records.size());
    for (size_t i = 0; i < visited.size(); ++i) EXPECT_TRUE(visited[i] == *records[i]) << i;
    // Cut short, it is refused however much of it came.
    base::Result<std::vector<Exportable>> cut =
        DecodeDump(compressed.substr(0, compressed.size() - 2));
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(base::Is(cut.error(), ErrDump)) << cut.error().Message();
  }
}

TEST(RelayDump, StemIsTheLocalTimeAfterTheBase) {
  std::tm local{};
  // The tm record counts years from 1900 and months from 0, so month 11 is December and comes out
  // as 12.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 1;
  // With -1, mktime itself finds out whether daylight saving applies, so the hour is not shifted
  // by a wrong guess made here.
  local.tm_isdst = -1;
  auto time = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // The dash before the date stays even with an empty base. The second 1 is padded to 01, and
  // dashes stand where a clock has colons.
  EXPECT_EQ(DumpStem("", time), "-2026-12-15T23-59-01");
  EXPECT_EQ(DumpStem("sm-dbg-dump", time), "sm-dbg-dump-2026-12-15T23-59-01");
}

TEST(RelayDump, WritesNewFilesOnlyAndReadsThemBack) {
  base::TempDir dir("dump");
  auto now = std::chrono::system_clock::now();
  auto records = Records(3, 4);
  std::vector<std::string> paths;
  // The same time gives each dump the same stem, so the second and third must move on to -1 and -2
  // instead of overwriting.
  for (int i = 0; i < 3; ++i) {
    paths.push_back(MUST(WriteDump(dir.path().string(), "", now, records)));
  }
  std::string stem = (dir.path() / DumpStem("", now)).string();
  EXPECT_EQ(paths,
            (std::vector<std::string>{stem + ".obj.br", stem + "-1.obj.br", stem + "-2.obj.br"}));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".br") << entry.path();  // no temporary left
    // Reading and writing for the owner and nothing else: a dump holds the data of the machines it
    // came from.
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(files, 3u);
  std::vector<Exportable> back = MUST(ReadDump(paths[1]));
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], *records[i]);
}

TEST(RelayDump, HostileBytesGetAClearError) {
  std::string good = MUST(EncodeDump(Records(1, 2)));
  struct Case {
    std::string name, bytes;
  };
  // The cases differ in where they break: no stream at all, bytes of another kind, half a stream,
  // and a stream lacking just its last byte. Each must end in ErrDump, both when decoded whole and
  // when visited.
  for (const Case& c : std::vector<Case>{{"empty", ""},
                                         {"garbage", "not brotli at all"},
                                         {"truncated", good.substr(0, good.size() / 2)},
                                         {"trailing cut", good.substr(0, good.size() - 1)}}) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<Exportable>> decoded = DecodeDump(c.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(base::Is(decoded.error(), ErrDump)) << decoded.error().Message();
    // Without callbacks the bytes still have to be decoded, so the damage must be found all the
    // same.
    base::Result<void> visited = VisitDump(c.bytes, {});
    ASSERT_FALSE(visited.ok());
    EXPECT_TRUE(base::Is(visited.error(), ErrDump)) << visited.error().Message();
  }
  base::TempDir dir("dump-missing");
  EXPECT_FALSE(ReadDump((dir.path() / "none.obj.br").string()).ok());
  EXPECT_FALSE(VisitDumpFile((dir.path() / "none.obj.br").string(), {}).ok());
}

// The fuzz seeds were written by Python's msgpack and Debian's brotli from
// the object stream's format note: another writer that our reader takes.
TEST(RelayDump, ReadsDumpsOfAnotherWriter) {
  // The seeds are found from this source file's folder, so the test needs the source tree when it
  // runs.
  std::string seeds = base::SourceFileDir(__FILE__, "morvex") + "/../fuzz/seeds/";
  std::vector<Exportable> two = MUST(ReadDump(seeds + "two_machines.obj.br"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].MsgStruct.ID, "m1");
  EXPECT_EQ(two[1].MsgStruct.StatesIndex, (machine::S{"A", "B"}));
  ASSERT_EQ(two[1].MsgTxs.size(), 3u);
  EXPECT_EQ(two[1].MsgTxs[2].Clocks, (machine::Time{2, 1}));
  EXPECT_TRUE(two[1].MsgTxs[2].Accepted);
  // A list of no machines is a valid dump and gives an empty result, unlike the empty input
  // refused above.
  EXPECT_TRUE(MUST(ReadDump(seeds + "empty_list.obj.br")).empty());
  // Read as raw bytes, so that the visit of the same dump can be held against what ReadDump kept.
  std::ifstream file(seeds + "two_machines.obj.br", std::ios::binary);
  std::string compressed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Visited(compressed), two);
}

}  // namespace dump_test
}  // namespace morvex::tools::relay
