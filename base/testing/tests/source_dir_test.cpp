#include "base/testing/source_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace base {
namespace {

// Sets or clears LARIMO_SOURCE_DIR for one test and puts it back after.
class SourceDirEnv {
 public:
  explicit SourceDirEnv(const char* value) {
    if (const char* old = std::getenv("LARIMO_SOURCE_DIR")) old_ = old;
    if (value != nullptr) {
      setenv("LARIMO_SOURCE_DIR", value, 1);
    } else {
      unsetenv("LARIMO_SOURCE_DIR");
    }
  }
  ~SourceDirEnv() {
    if (old_) {
      setenv("LARIMO_SOURCE_DIR", old_->c_str(), 1);
    } else {
      unsetenv("LARIMO_SOURCE_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(SourceFileDir, FindsThisTestsOwnFolder) {
  for (bool with_env : {false, true}) {
    std::optional<SourceDirEnv> env;
    if (!with_env) env.emplace(nullptr);
    // With the variable as the run set it (or unset), the folder holds this file.
    std::string dir = SourceFileDir(__FILE__, "base");
    EXPECT_TRUE(std::filesystem::exists(dir + "/source_dir_test.cpp")) << dir;
  }
}

TEST(SourceFileDir, TheSourceTreeVariableReplacesWhatComesBeforeTheTopFolder) {
  SourceDirEnv env("/src/tree");
  EXPECT_EQ(SourceFileDir("../morvex/pkg/tests/a_test.cpp", "morvex"),
            "/src/tree/morvex/pkg/tests");
  EXPECT_EQ(SourceFileDir("/build/here/morvex/a/b.cpp", "morvex"), "/src/tree/morvex/a");
  // A path outside the named folder is taken as it stands.
  EXPECT_EQ(SourceFileDir("/elsewhere/a/b.cpp", "morvex"), "/elsewhere/a");
}

TEST(SourceFileDir, WithoutTheVariableARelativePathStartsAtTheExecutablesFolder) {
  SourceDirEnv env(nullptr);
  EXPECT_EQ(SourceFileDir("/abs/grille/x/y.cpp", "grille"), "/abs/grille/x");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string exe_dir = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(SourceFileDir("../grille/x/y.cpp", "grille"), exe_dir + "/../grille/x");
}

}  // namespace
}  // namespace base
