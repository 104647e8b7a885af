/*
 * Drives WriteFileAtomic against real files in a TempDir: eight threads race on one path while a
 * reader watches, the mode is checked under a strict umask, and two failures are provoked.
 * Counting directory entries afterwards shows whether a temporary file was left behind.
 */
#include "base/file/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Each writer's content: its id repeated, of a length its own, so a mix of
// two writes or half of one is told from every whole one.
std::string Content(int writer, int round) {
  // Round adds at most 6 and writers lie 37 apart, so lengths never overlap: writer 0 has 1000 to
  // 1006 bytes, writer 1 has 1037 to 1043.
  return std::string(1000 + 37 * writer + round % 7, static_cast<char>('a' + writer));
}

TEST(WriteFileAtomic, WritersOfOnePathAtOnceLeaveOneWholeWriteAndNoTemporaryFiles) {
  TempDir dir("atomic_write");
  const fs::path path = dir.path() / "actions.json";
  constexpr int kWriters = 8;
  constexpr int kRounds = 200;
  std::set<std::string> whole;
  for (int w = 0; w < kWriters; w++) {
    for (int r = 0; r < kRounds; r++) whole.insert(Content(w, r));
  }
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (writing.load()) {
      std::string seen = ReadTestFile(path);
      // An empty read is not counted, since the reader can run before the first rename creates the
      // file.
      if (!seen.empty() && whole.count(seen) == 0) torn++;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; r++) {
        if (!WriteFileAtomic(path.string(), Content(w, r), 0600).ok()) failed++;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  // Cleared only after the writers are joined, so the reader keeps looking until the last rename
  // is done.
  writing = false;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(whole.count(ReadTestFile(path)), 1u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    files++;
  }
  EXPECT_EQ(files, 1);
}

TEST(WriteFileAtomic, ModeHoldsWhateverTheUmask) {
  TempDir dir("atomic_write");
  // Under this umask open alone would create 0644 as 0600; the fchmod in WriteFileAtomic brings
  // the bits back.
  mode_t old = ::umask(0077);
  for (mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0640}}) {
    const fs::path path = dir.path() / ("f" + std::to_string(mode));
    ASSERT_TRUE(WriteFileAtomic(path.string(), "x", mode).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  ::umask(old);
}

TEST(WriteFileAtomic, FailuresSayWhatFailedAndKeepTheOldFile) {
  TempDir dir("atomic_write");
  // No directory to write into.
  Result<void> missing = WriteFileAtomic((dir.path() / "none" / "f").string(), "x", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("create "), std::string::npos);
  // A directory in the way: the rename fails, the temporary file goes and
  // the directory stays what it was.
  const fs::path taken = dir.path() / "taken";
  fs::create_directory(taken);
  std::ofstream(taken / "inside") << "kept";
  Result<void> over = WriteFileAtomic(taken.string(), "new", 0600);
  ASSERT_FALSE(over.ok());
  // Searching backwards from position 0 can match only there, so this tests how the message
  // starts.
  EXPECT_EQ(over.error().Message().rfind("rename " + taken.string() + ": ", 0), 0u);
  EXPECT_EQ(ReadTestFile(taken / "inside"), "kept");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    files++;
  }
  // The iterator does not descend, so the one entry is `taken` itself.
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace base
