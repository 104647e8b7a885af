#include "vantic/rotating_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/file_size_limit.h"
#include "base/testing/temp_dir.h"

namespace vantic {
namespace {

namespace fs = std::filesystem;

TEST(RotatingWriter, AWriteCutShortByAFullDiskLeavesNoPartOfItsLine) {
  base::TempDir dir("rotating_writer");
  const std::string path = (dir.path() / "a.jsonl").string();
  auto writer = MUST(RotatingWriter::Open(path, {}));
  const std::string first = "{\"n\":1}\n";
  const std::string cut = "{\"n\":2,\"filler\":\"" + std::string(40, 'x') + "\"}\n";
  const std::string after = "{\"n\":3}\n";
  MUST(writer->Write(first));
  {
    base::FileSizeLimit limit(first.size() + 10);  // room for ten bytes of `cut`
    base::Result<void> failed = writer->Write(cut);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Message().rfind("write " + path + ": ", 0), 0u)
        << failed.error().Message();
  }
  EXPECT_EQ(base::ReadTestFile(path), first);
  MUST(writer->Write(after));
  EXPECT_EQ(base::ReadTestFile(path), first + after);
}

TEST(RotatingWriter, BackupsAreThisLogsOwnInStampOrderAndTheOldestIsPruned) {
  base::TempDir dir("rotating_writer");
  // Rotations within one millisecond add "-001", "-002", ... to the stamp;
  // a plain backup is one whose compression failed; blanks stand before
  // milliseconds below 100 in backups of earlier builds.
  const std::vector<std::string> oldest_first = {
      "a-2026-12-31T23-59-59.  7.jsonl.gz",  "a-2026-12-31T23-59-59. 42.jsonl.gz",
      "a-2026-12-31T23-59-59.250.jsonl.gz",  "a-2026-12-31T23-59-59.250-001.jsonl.gz",
      "a-2026-12-31T23-59-59.250-002.jsonl", "a-2026-12-31T23-59-59.251.jsonl.gz",
      "a-2026-12-31T23-59-59.252.jsonl.gz",
  };
  // Files of other logs in the same directory, such as the log of the
  // agent "a-dev", are no backups of "a".
  const std::vector<std::string> others = {
      "a-notes.txt",
      "a-dev.jsonl",
      "a-dev-2026-12-31T23-59-59.100.jsonl.gz",
      "a-dev-2026-12-31T23-59-59.200.jsonl.gz",
      "a-dev-2026-12-31T23-59-59.300-001.jsonl",
      "a-2026-12-31T23-59-59.250.jsonl.gz.tmp",
      "a-2026-12-31T23-59-59.2500.jsonl.gz",
      "a-2026-12-31T23-59-59.250-x.jsonl.gz",
  };
  for (const std::string& name : oldest_first) std::ofstream(dir.path() / name) << "x\n";
  for (const std::string& name : others) std::ofstream(dir.path() / name) << "x\n";
  const std::string path = (dir.path() / "a.jsonl").string();
  auto writer = MUST(RotatingWriter::Open(path, {.max_size_bytes = 16, .max_backups = 7}));
  EXPECT_EQ(writer->Backups(), oldest_first);
  // An eighth backup removes the oldest and only it; its name has the
  // milliseconds in three digits.
  MUST(writer->Write("{\"n\":1,\"pad\":1}\n"));
  MUST(writer->Write("{\"n\":2}\n"));
  std::vector<std::string> backups = writer->Backups();
  ASSERT_EQ(backups.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(backups.begin(), backups.begin() + 6),
            std::vector<std::string>(oldest_first.begin() + 1, oldest_first.end()));
  EXPECT_EQ(backups.back().find(' '), std::string::npos) << backups.back();
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

TEST(RotatingWriter, ALineWhoseRotationFailsStillReachesTheLog) {
  base::TempDir dir("rotating_writer");
  const std::string path = (dir.path() / "a.jsonl").string();
  auto writer = MUST(RotatingWriter::Open(path, {.max_size_bytes = 16}));
  MUST(writer->Write("{\"n\":1,\"pad\":1}\n"));
  // Removed under the writer (by the user, say): the rotation's rename
  // fails, and the line goes to a new file of the name.
  fs::remove(path);
  base::Result<void> written = writer->Write("{\"n\":2}\n");
  EXPECT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(base::ReadTestFile(path), "{\"n\":2}\n");
  EXPECT_TRUE(writer->Backups().empty());
}

}  // namespace
}  // namespace vantic
