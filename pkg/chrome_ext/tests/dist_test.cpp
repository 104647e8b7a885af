/*
 * Checks the stored tree's contents, then runs WriteDist on temporary directories and looks at the
 * bytes, modes and times it leaves. File times serve as the evidence of a rewrite: they are set
 * back two days, so a file written again shows a recent time. The last two tests put a link or a
 * plain file in the way and expect an error.
 */
#include "pkg/chrome_ext/dist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/http/static_files.h"
#include "base/json/codec.h"
#include "base/testing/temp_dir.h"

namespace pkg::chrome_ext {
namespace dist_test {

namespace fs = std::filesystem;

TEST(Dist, StoredTreeHasTheThreeFiles) {
  std::shared_ptr<const base::http::FileTree> tree = Dist();
  EXPECT_EQ(tree->Paths(), (std::vector<std::string>{"dist/manifest.json", "dist/worker-main.js",
                                                     "dist/worker.js"}));
  // The address is spelled out here, not taken from kStubHost, so a new host has to be changed in
  // the stub, in that constant and in this text.
  EXPECT_EQ(*tree->Find("dist/worker.js"),
            "self.__SM_HOST = \"127.0.0.1:14854\";\nself.__SM_EXT_DIAL = false;\n"
            "importScripts(\"worker-main.js\");\n");
  EXPECT_GT(tree->Find("dist/worker-main.js")->size(), 1000u);
  // The manifest: two-space indentation, its members in order, the
  // service worker, "tabs", and no "key" (the browser then derives the id
  // from the directory).
  std::string text(*tree->Find("dist/manifest.json"));
  // The raw prefix fixes the indentation and the order of the members, which the parsed form below
  // would not show.
  EXPECT_TRUE(
      text.starts_with("{\n  \"manifest_version\": 3,\n  \"name\": \"morvex tab service\",\n"))
      << text;
  base::Result<base::JsonDocument> manifest = base::JsonDocument::Parse(text);
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  base::JsonNode root = manifest->Root();
  EXPECT_EQ(root.Find("manifest_version")->Int(), 3);
  EXPECT_EQ(root.Find("background")->Find("service_worker")->String(), "worker.js");
  EXPECT_EQ(root.Find("permissions")->At(0).String(), "tabs");
  EXPECT_FALSE(root.Find("key").has_value());
}

TEST(Dist, WritesFilesAndLeavesUnchangedOnesAlone) {
  base::TempDir dir("chrome_ext");
  // Neither "a" nor "ext" exists yet, so WriteDist has to make the missing parent too.
  fs::path target = dir.path() / "a" / "ext";
  ASSERT_TRUE(WriteDist(target.string()).ok());
  std::shared_ptr<const base::http::FileTree> tree = Dist();
  for (const char* name : {"manifest.json", "worker.js", "worker-main.js"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(base::ReadTestFile(target / name), *tree->Find(std::string("dist/") + name));
    struct stat info {};
    ASSERT_EQ(stat((target / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }
  // Old times on every file: only the one that changed is written again.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const char* name : {"manifest.json", "worker.js", "worker-main.js"}) {
    fs::last_write_time(target / name, old);
  }
  std::ofstream(target / "worker.js", std::ios::trunc) << "self.__SM_HOST = \"x\";\n";
  // The temporary stream above is closed at the end of its statement, so this time already
  // includes its write.
  fs::file_time_type changed = fs::last_write_time(target / "worker.js");
  ASSERT_TRUE(WriteDist(target.string()).ok());
  EXPECT_EQ(fs::last_write_time(target / "manifest.json"), old);
  EXPECT_EQ(fs::last_write_time(target / "worker-main.js"), old);
  EXPECT_EQ(base::ReadTestFile(target / "worker.js"), *tree->Find("dist/worker.js"));
  // The rewrite may fall within the same tick of the file clock, so an equal time is accepted.
  EXPECT_GE(fs::last_write_time(target / "worker.js"), changed);
  ASSERT_TRUE(WriteDist(target.string()).ok());
  EXPECT_EQ(fs::last_write_time(target / "manifest.json"), old);
}

TEST(Dist, NeverWritesThroughALink) {
  base::TempDir dir("chrome_ext");
  fs::path target = dir.path() / "ext";
  fs::create_directories(target);
  std::ofstream(dir.path() / "elsewhere") << "keep";
  // The other two paths sort before "worker.js", so they are written before the open of this link
  // fails.
  fs::create_symlink(dir.path() / "elsewhere", target / "worker.js");
  base::Result<void> written = WriteDist(target.string());
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().Message().find("worker.js"), std::string::npos)
      << written.error().Message();
  EXPECT_EQ(base::ReadTestFile(dir.path() / "elsewhere"), "keep");
}

// With a plain file at the target, neither the directory nor a file below it can be made.
TEST(Dist, ATargetThatIsAFileFails) {
  base::TempDir dir("chrome_ext");
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(WriteDist((dir.path() / "file").string()).ok());
}

}  // namespace dist_test
}  // namespace pkg::chrome_ext
