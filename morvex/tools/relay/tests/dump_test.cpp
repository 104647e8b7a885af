#include "morvex/tools/relay/dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"

namespace morvex::tools::relay {
namespace dump_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

TEST(RelayDump, StemIsTheLocalTimeAfterTheBase) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 1;
  local.tm_isdst = -1;
  auto time = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(DumpStem("", time), "-2026-12-15T23-59-01");
  EXPECT_EQ(DumpStem("sm-dbg-dump", time), "sm-dbg-dump-2026-12-15T23-59-01");
}

TEST(RelayDump, WritesNewFilesOnlyAndReadsThemBack) {
  base::TempDir dir("dump");
  auto now = std::chrono::system_clock::now();
  auto records = Records(3, 4);
  std::vector<std::string> paths;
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
  for (const Case& c : std::vector<Case>{{"empty", ""},
                                         {"garbage", "not brotli at all"},
                                         {"truncated", good.substr(0, good.size() / 2)},
                                         {"trailing cut", good.substr(0, good.size() - 1)}}) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<Exportable>> decoded = DecodeDump(c.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(base::Is(decoded.error(), ErrDump)) << decoded.error().Message();
  }
  base::TempDir dir("dump-missing");
  EXPECT_FALSE(ReadDump((dir.path() / "none.obj.br").string()).ok());
}

// The fuzz seeds were written by Python's msgpack and Debian's brotli from
// the object stream's format note: another writer that our reader takes.
TEST(RelayDump, ReadsDumpsOfAnotherWriter) {
  std::string seeds = base::SourceFileDir(__FILE__, "morvex") + "/../fuzz/seeds/";
  std::vector<Exportable> two = MUST(ReadDump(seeds + "two_machines.obj.br"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].MsgStruct.ID, "m1");
  EXPECT_EQ(two[1].MsgStruct.StatesIndex, (machine::S{"A", "B"}));
  ASSERT_EQ(two[1].MsgTxs.size(), 3u);
  EXPECT_EQ(two[1].MsgTxs[2].Clocks, (machine::Time{2, 1}));
  EXPECT_TRUE(two[1].MsgTxs[2].Accepted);
  EXPECT_TRUE(MUST(ReadDump(seeds + "empty_list.obj.br")).empty());
}

}  // namespace dump_test
}  // namespace morvex::tools::relay
