/*
 * Tests path decisions and cache keys as pure text work, then reading in a real directory tree
 * with symbolic links. The paths in the first two tests need not exist, since Resolve, CacheKey
 * and the path helpers don't look at files. The last test creates its files and links first and
 * reads through a single policy.
 */
#include "vela/lib/localfile/policy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vela/internal/rasterimage/tests/image_tools.h"

namespace vela::localfile {
namespace policy_test {

TEST(LocalFilePolicy, DecisionsAreLexical) {
  EXPECT_EQ(Policy().CacheKey("/a.png").error().Message(),
            "localfile: access denied: local-file access is disabled");
  EXPECT_TRUE(base::Is(Policy().CacheKey("/a.png").error(), ErrAccessDenied));

  Policy root = Policy::Root("/srv/img");
  // The key is "root:" (5 characters), 64 hex digits, a colon and "b.png", so the colon stands at
  // index 5 + 64 = 69.
  std::string key = *root.CacheKey("/srv/img/a/../b.png");
  ASSERT_EQ(key.size(), 5 + 64 + 1 + 5);
  EXPECT_EQ(key.substr(0, 5), "root:");
  EXPECT_EQ(key.substr(69), ":b.png");
  EXPECT_EQ(root.Resolve("/srv/img")->relative, ".");
  EXPECT_EQ(root.Resolve("/srv/img/x/y.png")->full_path, "/srv/img/x/y.png");
  // "/srv/imgx" shares its opening text with the root but is a sibling directory.
  for (std::string_view outside : {"/srv/imgx/a.png", "/etc/x.png", "../x.png"}) {
    SCOPED_TRACE(outside);
    base::Error err = root.CacheKey(outside).error();
    EXPECT_TRUE(base::Is(err, ErrAccessDenied));
    EXPECT_EQ(err.Message(), "localfile: access denied: \"" + std::string(outside) +
                                 "\" is outside configured root \"/srv/img\"");
  }
  // Both keys end in "b.png", so only the digest of the root can tell them apart.
  EXPECT_NE(*Policy::Root("/srv/other").CacheKey("/srv/other/b.png"), key);
  // An absolute path can't be expressed relative to a relative root, so Resolve fails before its
  // check for paths outside.
  base::Error relative_root = Policy::Root("img").CacheKey("/srv/img/a.png").error();
  EXPECT_EQ(relative_root.Message().rfind(
                "localfile: resolve \"/srv/img/a.png\" beneath root \"img\": ", 0),
            0u);

  Policy open = Policy::Unrestricted();
  EXPECT_EQ(*open.CacheKey("/srv//img/./a.png"), *open.CacheKey("/srv/img/a.png"));
  EXPECT_EQ(*open.CacheKey("/srv/img/a.png"), "unrestricted:/srv/img/a.png");
}

TEST(LocalFilePolicy, PathHelpersCleanAndRelate) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{{"", "."},
                                                   {"a//b/./c/..", "a/b"},
                                                   {"/../a", "/a"},
                                                   {"../../a", "../../a"},
                                                   {"/", "/"}}) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
  EXPECT_EQ(*RelativePath("/a/b", "/a/c/d"), "../c/d");
  EXPECT_EQ(*RelativePath("/a", "/a"), ".");
  EXPECT_FALSE(IsLocalPath(".."));
  EXPECT_TRUE(IsLocalPath("a/../b"));
}

TEST(LocalFilePolicy, ReadingStaysBeneathTheRootThroughSymbolicLinks) {
  imagetest::TempDir dir;
  std::filesystem::create_directories(dir.Path("root/sub"));
  imagetest::WriteFileBytes(dir.Path("root/sub/in.txt"), "inside");
  imagetest::WriteFileBytes(dir.Path("secret.txt"), "outside");
  // The names of these two links lie inside the root, so Resolve accepts them and the refusal has
  // to come from OpenConfined. ok.txt is a link too, but stays inside and must work.
  std::filesystem::create_symlink(dir.Path("secret.txt"), dir.Path("root/escape.txt"));
  std::filesystem::create_symlink("../secret.txt", dir.Path("root/relative.txt"));
  std::filesystem::create_symlink("sub/in.txt", dir.Path("root/ok.txt"));
  Policy policy = Policy::Root(dir.Path("root"));
  base::Context ctx;
  EXPECT_EQ(*policy.ReadFile(ctx, dir.Path("root/sub/in.txt"), 100), "inside");
  EXPECT_EQ(*policy.ReadFile(ctx, dir.Path("root/ok.txt"), 100), "inside");
  // secret.txt is refused earlier, by Resolve, as its own path is outside the root.
  for (std::string name : {"root/escape.txt", "root/relative.txt", "secret.txt"}) {
    SCOPED_TRACE(name);
    base::Result<std::string> read = policy.ReadFile(ctx, dir.Path(name), 100);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(base::Is(read.error(), ErrAccessDenied)) << read.error().Message();
  }
  // "inside" is 6 bytes long, over the limit of 3.
  EXPECT_TRUE(
      base::Is(policy.ReadFile(ctx, dir.Path("root/sub/in.txt"), 3).error(), ErrFileTooLarge));
}

}  // namespace policy_test
}  // namespace vela::localfile
