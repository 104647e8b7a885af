/*
 * Opens two temporary directories with the same prefix side by side, checks that their paths
 * differ and that the first is owner-only, then ends their scope.
 */
#include "base/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace base {
namespace {

TEST(TempDir, PrivateUniqueAndRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    TempDir a("temp_dir_test");
    TempDir b("temp_dir_test");
    EXPECT_NE(a.path(), b.path());
    struct stat info {};
    ASSERT_EQ(stat(a.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::create_directories(a.path() / "sub");
    std::ofstream(a.path() / "sub" / "file") << "x";
    // The path has to outlive `a`, whose destructor runs before the last check.
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace base
