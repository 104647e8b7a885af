/*
 * Checks that a font's asset ID is a digest over its MIME type, face index and data, that hashing
 * can copy the data on the way, and that fallback fonts for a scene are looked up only through a
 * cache that has a resolver. AssetID and HashFont must give one ID for one font. The resolver test
 * changes a single cache step by step, so each call there depends on what the lines before it have
 * set.
 */
#include "vela/v2azoraduva/internal/fontfallback/fallback.h"

#include <gtest/gtest.h>

namespace vela::fontfallback {
namespace {

TEST(FontFallback, AssetIDDependsOnContentMimeTypeAndFaceIndexButNotName) {
  base::Context ctx;
  Font base_font{"A", "font/ttf", {1, 2, 3}, 0};
  Font renamed = base_font;
  renamed.name = "B";
  Font other_index = base_font;
  other_index.face_index = 1;
  Font other_type = base_font;
  other_type.mime_type = "font/otf";
  std::string id = AssetID(ctx, base_font)->str();
  EXPECT_EQ(id.substr(0, 14), "font:fallback:");
  EXPECT_EQ(id.size(), 14u + 64u);
  EXPECT_EQ(*AssetID(ctx, renamed), id);
  EXPECT_NE(*AssetID(ctx, other_index), id);
  EXPECT_NE(*AssetID(ctx, other_type), id);
  // The digest of "font/ttf", a zero byte, the index and the data
  // (sha256sum of printf 'font/ttf\0\0\0\1\2\3').
  EXPECT_EQ(id, "font:fallback:2b92b715346f5617ad14778960e2666387c0e8036434f54325e3c4d29319f2a0");
}

TEST(FontFallback, EmptyDataStillGetsAnIdAndCancellationIsSeen) {
  base::Context ctx;
  Font empty{"", "font/ttf", {}, 0};
  EXPECT_TRUE(AssetID(ctx, empty).ok());
  auto cancelled = base::WithCancel(ctx);
  cancelled.cancel();
  auto id = AssetID(cancelled.ctx, empty);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(base::Is(id.error(), base::ErrCanceled));
  // Cancellation has to be noticed both when there is nothing to hash and when there are 100000
  // bytes.
  Font big{"", "font/ttf", std::vector<uint8_t>(100000, 9), 0};
  EXPECT_FALSE(AssetID(cancelled.ctx, big).ok());
}

TEST(FontFallback, CopyHashesTheCopyAndRefusesAWrongLength) {
  base::Context ctx;
  Font font{"", "font/ttf", std::vector<uint8_t>(70000, 5), 2};
  std::vector<uint8_t> copy(font.data.size());
  // The destination must be exactly as long as the data. With 70000 bytes on both sides the copy
  // is made and the ID stays the one AssetID gives; 10 bytes are refused below.
  std::span<uint8_t> destination(copy);
  auto id = HashFont(ctx, &destination, font);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(copy, font.data);
  EXPECT_EQ(*id, *AssetID(ctx, font));
  std::vector<uint8_t> short_copy(10);
  std::span<uint8_t> short_destination(short_copy);
  auto refused = HashFont(ctx, &short_destination, font);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "font fallback: copy destination length 10 differs from source 70000");
}

struct Options : SceneCacheProvider {
  SceneCache* cache = nullptr;
  SceneCache* SceneFallbackCache() const override { return cache; }
};

TEST(FontFallback, ResolveForSceneAsksOnlyAPresentResolver) {
  base::Context ctx;
  auto none = ResolveForScene(ctx, nullptr, {U'x'}, "SourceSansPro", "regular", 400);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->resolver_present);
  // A provider with a null cache, and then a cache with no resolve function, both count as having
  // no resolver.
  Options options;
  EXPECT_FALSE(ResolveForScene(ctx, &options, {U'x'}, "f", "s", 1)->resolver_present);
  SceneCache cache;
  options.cache = &cache;
  EXPECT_FALSE(ResolveForScene(ctx, &options, {U'x'}, "f", "s", 1)->resolver_present);
  Request seen;
  // The lambda keeps the request in seen, so that the runes, style and weight can be compared
  // after the call.
  cache.resolve = [&](const base::Context&,
                      const Request& r) -> base::Result<std::vector<SceneFont>> {
    seen = r;
    return std::vector<SceneFont>(2);
  };
  auto resolved = ResolveForScene(ctx, &options, {U'x', U'y'}, "f", "bold", 700);
  ASSERT_TRUE(resolved.ok());
  EXPECT_TRUE(resolved->resolver_present);
  EXPECT_EQ(resolved->fonts.size(), 2u);
  EXPECT_EQ(seen.runes, (std::vector<char32_t>{U'x', U'y'}));
  EXPECT_EQ(seen.style, "bold");
  EXPECT_EQ(seen.weight, 700);
  cache.resolve = [](const base::Context&, const Request&) -> base::Result<std::vector<SceneFont>> {
    return base::Error::New("no fonts here");
  };
  // The resolver's own error message reaches the caller with nothing added.
  auto failed = ResolveForScene(ctx, &options, {U'x'}, "f", "s", 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "no fonts here");
}

}  // namespace
}  // namespace vela::fontfallback
