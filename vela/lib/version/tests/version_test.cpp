/*
 * Checks which version a build record yields, and that the process-wide version follows the last
 * InitVersion call. Records are built by hand, so the results do not depend on how the test binary
 * was configured.
 */
#include "vela/lib/version/version.h"

#include <gtest/gtest.h>

namespace vela::version {
namespace {

TEST(Version, ModuleVersionFindsTheDiagramModule) {
  EXPECT_EQ(ModuleVersion(std::nullopt), "(devel)");
  EXPECT_EQ(ModuleVersion(BuildInfo{Module{kModulePath, "v0.7.1", {}}, {}}), "v0.7.1");
  EXPECT_EQ(ModuleVersion(BuildInfo{Module{kModulePath, "", {}}, {}}), "(devel)");
  BuildInfo as_dependency{Module{"example/app", "v1.0.0", {}},
                          {Module{"other", "v9", {}}, Module{kModulePath, "v0.6.0", {}},
                           Module{kModulePath, "v0.5.0", {}}}};
  EXPECT_EQ(ModuleVersion(as_dependency), "v0.6.0");
  BuildInfo replaced{Module{"example/app", "", {}},
                     {Module{kModulePath, "v0.6.0", {Module{"fork/vela", "v0.6.1-fork", {}}}}}};
  EXPECT_EQ(ModuleVersion(replaced), "v0.6.1-fork");
  EXPECT_EQ(ModuleVersion(BuildInfo{Module{"example/app", "v1", {}}, {}}), "(devel)");
}

TEST(Version, StaysDevelWithoutBuildInformation) {
  InitVersion(std::nullopt);
  EXPECT_EQ(Version(), "(devel)");
  InitVersion(BuildInfo{Module{kModulePath, "v1.2.3", {}}, {}});
  EXPECT_EQ(Version(), "v1.2.3");
  // Version is shared by the whole process, so the test puts it back to "(devel)" for whatever
  // runs next.
  InitVersion(std::nullopt);
}

}  // namespace
}  // namespace vela::version
