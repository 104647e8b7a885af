// The render session's cache: documents sharing assets render alike from
// many threads with one decode per distinct asset and one hash per document
// asset; failed loads are retried by their waiters; the memo, the LRU lists
// and the budgets behave as their counters say.
#include "vela/v2azoraduva/r2avovur/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <thread>

#include "base/context/context.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

FrameOptions SessionOptions() {
  FrameOptions o = VisualizerOptions(Document{});
  o.background.reset();
  return o;
}

// A w x h PNG whose colours depend on `seed`.
RasterAsset SeededPng(int w, int h, int seed) {
  rasterimage::Bitmap bm =
      *rasterimage::Bitmap::Make(rasterimage::PixelFormat::kNRGBA, rasterimage::Rect{0, 0, w, h});
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      bm.Set(x, y,
             {uint16_t(((x * seed) % 256) * 257), uint16_t(((y + seed * 40) % 256) * 257),
              uint16_t(((x ^ y) % 256) * 257), uint16_t((128 + (x + y + seed) % 128) * 257)});
    }
  }
  std::string png = *rasterimage::EncodePng(bm);
  return RasterAsset{.mime_type = "image/png",
                     .data = {png.begin(), png.end()},
                     .pixel_width = w,
                     .pixel_height = h};
}

// A document drawing each of `assets` (by seed) rotated a little, side by side.
std::shared_ptr<const Document> SharedDocument(const std::vector<int>& seeds, int size) {
  NodePtr root = NewNode();
  auto doc = NewDocument({0, 0, 64.0 * seeds.size(), 64}, root);
  for (size_t i = 0; i < seeds.size(); i++) {
    std::string id = "img" + std::to_string(seeds[i]);
    doc->assets[id] = SeededPng(size, size, seeds[i]);
    NodePtr n = NewNode(Image{.asset = id, .box = {0, 0, 60, 60}});
    n->SetTransform(Matrix{0.99, 0.1, -0.1, 0.99, 64.0 * i + 4, 0});
    root->children.push_back(n);
  }
  return doc;
}

TEST(RenderSession, SixteenThreadsShareDecodesAndRenderAlike) {
  // Four documents over five distinct images; "img1" and "img2" appear in
  // several documents with the same bytes.
  const std::vector<std::vector<int>> seeds = {{1, 2}, {2, 3}, {1, 4}, {5, 2, 1}};
  std::vector<std::shared_ptr<const Document>> docs;
  size_t sightings = 0;
  for (const auto& s : seeds) {
    docs.push_back(SharedDocument(s, 384));
    sightings += s.size();
  }
  std::vector<Frame> reference;
  for (const auto& doc : docs)
    reference.push_back(*Render(base::Background(), *doc, SessionOptions()));

  RenderSession session(RenderSessionOptions{});
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 2; round++) {
        for (size_t k = 0; k < docs.size(); k++) {
          size_t d = (k + t) % docs.size();
          base::Result<Frame> f =
              RenderWithSession(base::Background(), docs[d], &session, nullptr, SessionOptions());
          if (!f.ok()) {
            failures++;
            continue;
          }
          if (f->pixels.pix != reference[d].pixels.pix) mismatches++;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  RenderSessionStats s = session.Stats();
  EXPECT_EQ(s.misses, 5u);         // one decode per distinct asset
  EXPECT_EQ(s.hashes, sightings);  // one hash per document asset
  EXPECT_EQ(s.memo_misses, sightings);
  EXPECT_GT(s.waits + s.memo_waits, 0u);  // concurrent first requests waited
  EXPECT_EQ(s.entries, 5);
  EXPECT_EQ(s.memo_entries, static_cast<int64_t>(sightings));
  EXPECT_EQ(s.active_loads, 0);
  EXPECT_EQ(s.evictions + s.memo_evictions + s.skipped_oversize + s.memo_skipped, 0u);
}

TEST(RenderSession, RenderingAgainHitsMemoAndCache) {
  auto doc = SharedDocument({7, 8}, 8);
  RenderSession session(RenderSessionOptions{});
  ASSERT_TRUE(RenderWithSession(base::Background(), doc, &session, nullptr, SessionOptions()).ok());
  RenderSessionStats first = session.Stats();
  EXPECT_EQ(first.hashes, 2u);
  EXPECT_EQ(first.misses, 2u);
  ASSERT_TRUE(RenderWithSession(base::Background(), doc, &session, nullptr, SessionOptions()).ok());
  RenderSessionStats second = session.Stats();
  EXPECT_EQ(second.hashes, 2u);
  EXPECT_EQ(second.misses, 2u);
  EXPECT_EQ(second.memo_hits, first.memo_hits + 2);
  EXPECT_EQ(second.hits, first.hits + 2);
  // A copy of the document is another identity: hashed again, decoded never.
  auto copy = std::make_shared<const Document>(*doc);
  ASSERT_TRUE(
      RenderWithSession(base::Background(), copy, &session, nullptr, SessionOptions()).ok());
  EXPECT_EQ(session.Stats().hashes, 4u);
  EXPECT_EQ(session.Stats().misses, 2u);

  // A later frame with less decoded budget fails with the budget message, and
  // the entry stays cached.
  FrameOptions tight = SessionOptions();
  tight.max_decoded_asset_bytes = 255;
  base::Result<Frame> f = RenderWithSession(base::Background(), doc, &session, nullptr, tight);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Message(),
            "r2avovur: raster asset \"img7\" decoded storage requires 256 bytes, exceeding the 255 "
            "bytes remaining under MaxDecodedAssetBytes");
  EXPECT_EQ(session.Stats().entries, 2);
}

// Two documents with the same font bytes, rendered by eight threads each
// through one session: the font is parsed once, each render shapes with its
// own clone, and the frames equal those rendered without a session.
TEST(RenderSession, FontsAreParsedOnceAndClonedPerRender) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::shared_ptr<const Document>> docs;
  for (const char* text : {"Shared fonts", "ffi \xE2\x80\x94 fl"}) {
    auto doc = NewDocument({0, 0, 120, 30}, NewNode(TextRun{.text = text,
                                                            .origin = {2, 20},
                                                            .font = {.size = 14, .asset = "f"},
                                                            .fill = SolidPaint{{0, 0, 0, 255}},
                                                            .underline = true}));
    doc->assets["f"] = FontAsset{.mime_type = "font/ttf", .data = font};
    docs.push_back(doc);
  }
  std::vector<Frame> reference;
  for (const auto& doc : docs) {
    base::Result<Frame> f = Render(base::Background(), *doc, SessionOptions());
    ASSERT_TRUE(f.ok()) << f.error().Message();
    reference.push_back(*f);
  }
  RenderSession session(RenderSessionOptions{});
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; round++) {
        size_t d = (t + round) % docs.size();
        base::Result<Frame> f =
            RenderWithSession(base::Background(), docs[d], &session, nullptr, SessionOptions());
        if (!f.ok() || f->pixels.pix != reference[d].pixels.pix) mismatches++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  RenderSessionStats s = session.Stats();
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.hashes, 2u);
  EXPECT_EQ(s.entries, 1);
}

AssetCacheKey KeyOf(uint8_t n) {
  AssetCacheKey key;
  key.digest[0] = n;
  key.mime_type = "image/png";
  return key;
}

TEST(RenderSession, AWaiterRetriesAfterAFailedLoadAndNeverGetsItsError) {
  RenderSession session(RenderSessionOptions{});
  base::Signal release;
  std::atomic<int> loads{0};
  base::Result<CachedAssetValue> first = base::Error::New("unset");
  std::thread loader([&] {
    first = session.GetOrLoad(base::Background(), KeyOf(1), 10,
                              [&](const base::Context&) -> base::Result<CachedAssetValue> {
                                loads++;
                                release.Wait();
                                return base::Error::New("decoder broke");
                              });
  });
  while (session.Stats().misses == 0) std::this_thread::yield();
  std::thread waiter_thread;
  base::Result<CachedAssetValue> second = base::Error::New("unset");
  waiter_thread = std::thread([&] {
    second = session.GetOrLoad(base::Background(), KeyOf(1), 10,
                               [&](const base::Context&) -> base::Result<CachedAssetValue> {
                                 loads++;
                                 return CachedAssetValue{nullptr, 42};
                               });
  });
  while (session.Stats().waits == 0) std::this_thread::yield();
  release.Close();
  loader.join();
  waiter_thread.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "decoder broke");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->decoded_bytes, 42);
  EXPECT_EQ(loads.load(), 2);
  RenderSessionStats s = session.Stats();
  EXPECT_EQ(s.misses, 2u);
  EXPECT_EQ(s.waits, 1u);
  EXPECT_EQ(s.entries, 1);
}

TEST(RenderSession, CacheLimitsEvictAndSkip) {
  RenderSession one(RenderSessionOptions{.max_cache_entries = 1, .max_cache_bytes = 1000});
  auto value = [](int64_t n) {
    return [n](const base::Context&) -> base::Result<CachedAssetValue> {
      return CachedAssetValue{nullptr, n};
    };
  };
  ASSERT_TRUE(one.GetOrLoad(base::Background(), KeyOf(1), 10, value(1)).ok());
  ASSERT_TRUE(one.GetOrLoad(base::Background(), KeyOf(2), 10, value(2)).ok());
  EXPECT_EQ(one.Stats().evictions, 1u);
  EXPECT_EQ(one.Stats().entries, 1);
  // Oversize values are served but never kept.
  for (int i = 0; i < 2; i++) {
    base::Result<CachedAssetValue> big =
        one.GetOrLoad(base::Background(), KeyOf(3), 1001, value(3));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->decoded_bytes, 3);
  }
  EXPECT_EQ(one.Stats().skipped_oversize, 2u);
  EXPECT_EQ(one.Stats().misses, 4u);
  // Room by bytes: the older entry goes.
  RenderSession bytes(RenderSessionOptions{.max_cache_entries = 10, .max_cache_bytes = 100});
  ASSERT_TRUE(bytes.GetOrLoad(base::Background(), KeyOf(1), 60, value(1)).ok());
  ASSERT_TRUE(bytes.GetOrLoad(base::Background(), KeyOf(2), 60, value(2)).ok());
  EXPECT_EQ(bytes.Stats().evictions, 1u);
  EXPECT_EQ(bytes.Stats().bytes, 60);
}

TEST(RenderSession, MemoEntriesGoBeforeCacheEntriesAndMayBeSkipped) {
  auto doc = SharedDocument({9}, 4);
  const RasterAsset& asset = std::get<RasterAsset>(doc->assets.at("img9"));
  // Room for the decoded entry, not for the memo entry beside it.
  int64_t memo_charge = int64_t{4} + 9 + static_cast<int64_t>(asset.data.size()) + 256;
  int64_t cache_charge = 9 + 64 + 256;
  RenderSession session(RenderSessionOptions{.max_cache_bytes = cache_charge + memo_charge - 1});
  ASSERT_TRUE(RenderWithSession(base::Background(), doc, &session, nullptr, SessionOptions()).ok());
  RenderSessionStats s = session.Stats();
  // The memo entry came first; the cache entry evicted it to fit.
  EXPECT_EQ(s.memo_evictions, 1u);
  EXPECT_EQ(s.entries, 1);
  EXPECT_EQ(s.memo_entries, 0);
  // Now the memo entry cannot find room, and the cache entry stays.
  ASSERT_TRUE(RenderWithSession(base::Background(), doc, &session, nullptr, SessionOptions()).ok());
  s = session.Stats();
  EXPECT_EQ(s.memo_skipped, 1u);
  EXPECT_EQ(s.entries, 1);
  EXPECT_EQ(s.hits, 1u);
}

// A repeat render finds its rasters through memo entries linked to their
// cache entries; evicting either side must unlink them, so later renders
// decode again instead of reading a freed entry.
TEST(RenderSession, EvictionUnlinksSettledRastersAndRendersStayRight) {
  auto first = SharedDocument({11, 12}, 8);
  auto second = SharedDocument({13, 14}, 8);
  std::vector<Frame> reference;
  for (const auto& doc : {first, second}) {
    reference.push_back(*Render(base::Background(), *doc, SessionOptions()));
  }
  RenderSession session(RenderSessionOptions{.max_cache_entries = 2});
  auto render = [&](const std::shared_ptr<const Document>& doc, const Frame& want) {
    base::Result<Frame> f =
        RenderWithSession(base::Background(), doc, &session, nullptr, SessionOptions());
    ASSERT_TRUE(f.ok()) << f.error().Message();
    EXPECT_EQ(f->pixels.pix, want.pixels.pix);
  };
  render(first, reference[0]);
  render(first, reference[0]);  // links the memo entries
  RenderSessionStats s = session.Stats();
  EXPECT_EQ(s.misses, 2u);
  EXPECT_EQ(s.hits, 2u);
  EXPECT_EQ(s.memo_hits, 2u);
  std::vector<SettledRaster> settled = session.SettledRasters(first);
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_TRUE(settled[0].raster && settled[1].raster);

  // Other keys evict the cache entries; the memo entries stay, unlinked.
  auto value = [](const base::Context&) -> base::Result<CachedAssetValue> {
    return CachedAssetValue{nullptr, 1};
  };
  ASSERT_TRUE(session.GetOrLoad(base::Background(), KeyOf(1), 10, value).ok());
  ASSERT_TRUE(session.GetOrLoad(base::Background(), KeyOf(2), 10, value).ok());
  EXPECT_EQ(session.Stats().evictions, 2u);
  settled = session.SettledRasters(first);
  EXPECT_FALSE(settled[0].raster || settled[1].raster);
  render(first, reference[0]);
  s = session.Stats();
  EXPECT_EQ(s.misses, 6u);      // two keys, then both rasters again
  EXPECT_EQ(s.hashes, 2u);      // the memo still knew their keys
  render(first, reference[0]);  // links them again

  // Another document's assets evict both memo and cache entries (the memo
  // entries while linked).
  render(second, reference[1]);
  render(second, reference[1]);
  EXPECT_EQ(session.Stats().memo_evictions, 2u);
  render(first, reference[0]);
  render(first, reference[0]);
  s = session.Stats();
  EXPECT_EQ(s.hashes, 6u);
  EXPECT_EQ(s.misses, 10u);
  EXPECT_EQ(s.entries, 2);
  EXPECT_EQ(s.memo_entries, 2);
}

TEST(RenderSession, SettledRastersKeepTheAssetOrderAndSkipOtherKinds) {
  NodePtr root = NewNode();
  auto doc = NewDocument({0, 0, 8, 8}, root);
  doc->assets["b"] = SeededPng(4, 4, 21);
  doc->assets["a"] = VectorAsset{.view_box = {0, 0, 1, 1}, .root = NewNode()};
  doc->assets["c"] = SeededPng(4, 4, 22);
  root->children.push_back(NewNode(Image{.asset = "c", .box = {0, 0, 8, 8}}));
  std::shared_ptr<const Document> shared = doc;
  RenderSession session(RenderSessionOptions{});
  EXPECT_EQ(session.SettledRasters(shared).size(), 3u);
  EXPECT_EQ(session.Stats().hits, 0u);
  ASSERT_TRUE(
      RenderWithSession(base::Background(), shared, &session, nullptr, SessionOptions()).ok());
  std::vector<SettledRaster> settled = session.SettledRasters(shared);
  ASSERT_EQ(settled.size(), 3u);
  EXPECT_FALSE(settled[0].raster);  // "a", a vector asset
  ASSERT_TRUE(settled[1].raster && settled[2].raster);
  EXPECT_NE(settled[1].raster, settled[2].raster);
  EXPECT_EQ(settled[1].decoded_bytes, 64);
  EXPECT_EQ(session.Stats().hits, 2u);
  // A raster taken from its slot is the one the cache holds.
  const auto& c = std::get<RasterAsset>(shared->assets.at("c"));
  auto got = session.Raster(base::Background(), shared, "c", 1000, c, &settled[2]);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->first, session.SettledRasters(shared)[2].raster);
  EXPECT_EQ(got->second, 64);
}

TEST(RenderSession, PreparingWithAnotherDocumentsIdentityFails) {
  auto doc = SharedDocument({3}, 4);
  auto other = SharedDocument({3}, 4);
  RenderSession session(RenderSessionOptions{});
  base::Result<PreparedDocument> prepared =
      PrepareDocument(base::Background(), doc.get(), SessionOptions(), 0, &session, other);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().Message(), "r2avovur: session document is not the rendered document");
  EXPECT_EQ(session.Stats().hashes, 0u);
}

TEST(RenderSession, WaitingForASlotEndsWithTheContext) {
  RenderSession session(RenderSessionOptions{.max_concurrent_loads = 1});
  base::Signal release;
  std::thread holder([&] {
    (void)session.GetOrLoad(base::Background(), KeyOf(1), 10,
                            [&](const base::Context&) -> base::Result<CachedAssetValue> {
                              release.Wait();
                              return CachedAssetValue{};
                            });
  });
  while (session.Stats().active_loads == 0) std::this_thread::yield();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, cancel = cancel] { cancel(); });
  base::Result<CachedAssetValue> r = session.GetOrLoad(
      ctx, KeyOf(2), 10,
      [](const base::Context&) -> base::Result<CachedAssetValue> { return CachedAssetValue{}; });
  canceller.join();
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  release.Close();
  holder.join();
  EXPECT_EQ(session.Stats().active_loads, 0);
}

TEST(RenderSession, DigestIsSha256) {
  std::string abc = "abc";
  AssetDigest d = *DigestAssetBytes(base::Background(),
                                    {reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[1], 0x78);
  EXPECT_EQ(d[31], 0xad);
}

}  // namespace
}  // namespace vela::r2avovur
