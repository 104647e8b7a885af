// The resolver end to end: files under a root, data URIs, a loopback HTTP
// server, shared in-flight resolutions, budgets and the outside cache.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/format/format.h"
#include "base/http/client.h"
#include "base/http/server.h"
#include "base/text/base64.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/internal/rasterimage/tests/image_tools.h"
#include "vela/lib/imageasset/imageasset.h"

namespace vela::imageasset {
namespace resolver_test {

// The bounds are far above what the small sources in these tests need, so a refusal comes from the
// one bound a test crosses or lowers. The SVG bound of 1 MiB sits below the 4 MiB decompression
// bound, which lets the gzip bomb test expect the SVG bound by name. Both sides at 8192 would give
// 67,108,864 pixels, above the 16,777,216 allowed, so the pixel bound still matters for pictures
// within the side bounds.
Limits ResolverTestLimits() {
  Limits l;
  l.max_fetched_bytes = 4 << 20;
  l.max_encoded_bytes = 4 << 20;
  l.max_decompressed_bytes = 4 << 20;
  l.max_svg_bytes = 1 << 20;
  l.max_decoded_width = 8192;
  l.max_decoded_height = 8192;
  l.max_decoded_pixels = 1 << 24;
  l.max_assets = 100;
  l.max_cumulative_encoded_bytes = 1 << 26;
  l.max_cumulative_decoded_bytes = 1 << 28;
  return l;
}

// Compresses in a single deflate call, which works because the output is sized by deflateBound
// after the stream is set up, when the bound can account for the chosen wrapper.
std::string ResolverGzip(std::string_view text, int level = 9) {
  z_stream stream{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&stream, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, uLong(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = uInt(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer was sized for the worst case, so it is cut to the bytes written; this must happen
  // before the stream is ended.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Several tests pass a temporary error here and read the result in the same expression, while that
// error is still alive.
const SourceError* SourceErrorOf(const base::Error& err) { return base::As<SourceError>(err); }

// The text is 61 bytes and holds no percent or hash sign, so it can be pasted unescaped into a
// data URI as well as served as a file.
const std::string kResolverSVG = R"(<svg xmlns="http://www.w3.org/2000/svg"><circle r="2"/></svg>)";

TEST(ImageResolver, FilesOutsideTheRootAreRefusedAlsoThroughSymbolicLinks) {
  imagetest::TempDir dir;
  std::filesystem::create_directories(dir.Path("root"));
  imagetest::WriteFileBytes(dir.Path("root/a.svg"), kResolverSVG);
  // The outside file is as valid as the inside one, so only its location can cause the refusal.
  imagetest::WriteFileBytes(dir.Path("outside.svg"), kResolverSVG);
  std::filesystem::create_symlink(dir.Path("outside.svg"), dir.Path("root/link.svg"));
  ResolverOptions options;
  options.base_dir = dir.Path("root");
  options.local_files = localfile::Policy::Root(dir.Path("root"));
  options.limits = ResolverTestLimits();
  // The loader is built from the policy and limits set just above, so those two assignments must
  // come first.
  options.load_external = FileLoader(options.local_files, options.limits);
  auto resolver = Resolver::Make(std::move(options));

  ResourcePtr inside = *resolver->Resolve(base::Context(), "a.svg");
  EXPECT_EQ(inside->ResourceKind(), Kind::kSVG);
  // The relative and the absolute spelling give the same pointer, which shows that both lead to
  // one stored resource and not to two equal ones.
  EXPECT_EQ(*resolver->Resolve(base::Context(), dir.Path("root/a.svg")), inside);

  base::Error outside = resolver->Resolve(base::Context(), dir.Path("outside.svg")).error();
  EXPECT_TRUE(base::Is(outside, localfile::ErrAccessDenied)) << outside.Message();
  // A path that is plainly outside the root fails while the source is classified, before the
  // loader is asked.
  EXPECT_EQ(SourceErrorOf(outside)->op, "classify source");
  base::Error linked = resolver->Resolve(base::Context(), "link.svg").error();
  EXPECT_TRUE(base::Is(linked, localfile::ErrAccessDenied)) << linked.Message();
  // The link's own path lies inside the root, so classification lets it through and the refusal
  // comes from the load step, where the link's target counts.
  EXPECT_EQ(SourceErrorOf(linked)->op, "load");
  EXPECT_NE(linked.Message().find("localfile: access denied"), std::string::npos);
}

TEST(ImageResolver, GzipSVGDataURIResolvesAndInternalSubsetIsRefused) {
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  auto resolver = Resolver::Make(std::move(options));
  std::string uri = "data:image/svg+xml;base64," + base::EncodeBase64(ResolverGzip(kResolverSVG));
  ResourcePtr svg = *resolver->Resolve(base::Context(), uri);
  EXPECT_EQ(svg->MIMEType(), "image/svg+xml");
  // The bytes handed out are the expanded text, not the gzip stream carried by the URI.
  EXPECT_EQ(*svg->BytesContext(base::Context()), kResolverSVG);

  // The ampersand is percent-encoded, so the payload decodes to an entity reference after a
  // document type with an internal subset. The expected message names only the data URI's media
  // type, without the payload.
  std::string subset = "data:image/svg+xml,<!DOCTYPE svg [<!ENTITY x \"y\">]><svg>%26x;</svg>";
  base::Error refused = resolver->Resolve(base::Context(), subset).error();
  EXPECT_TRUE(base::Is(refused, ErrUnsupportedSVG));
  EXPECT_EQ(refused.Message(),
            "imageasset: probe \"data:image/svg+xml\": unsupported SVG: XML directive or DTD");
  // Without a loader only data URIs resolve.
  base::Error http = resolver->Resolve(base::Context(), "https://example.com/a.png").error();
  // An https source is classified without trouble; it fails one step later because no loader was
  // set. The empty source below does not get that far.
  EXPECT_EQ(SourceErrorOf(http)->op, "load");
  EXPECT_EQ(SourceErrorOf(http)->err.Message(), "data-only resolver requires a data URI");
  EXPECT_EQ(SourceErrorOf(resolver->Resolve(base::Context(), "").error())->op, "classify source");
}

TEST(ImageResolver, ConcurrentResolvesOfOneKeyCallTheLoaderOnce) {
  std::atomic<int> calls{0};
  // The two signals fix the order without sleeping: the first tells the test that the loader is
  // running, the second holds the loader there until the test lets it go.
  base::Signal entered, release;
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  // The path used below need not exist, since the policy admits it and the loader returns a fixed
  // text without touching the disk.
  options.local_files = localfile::Policy::Unrestricted();
  options.load_external = [&](const base::Context&,
                              const SourceSpec&) -> base::Result<LoadedSource> {
    ++calls;
    entered.Close();
    release.Wait();
    // The content type is left empty, and both byte counts equal the body size because nothing was
    // compressed.
    return LoadedSource{kResolverSVG, "", int64_t(kResolverSVG.size()),
                        int64_t(kResolverSVG.size())};
  };
  auto resolver = Resolver::Make(std::move(options));
  ResourcePtr first, second;
  std::thread a([&] { first = *resolver->Resolve(base::Context(), "/img/a.svg"); });
  entered.Wait();
  // The second spelling contains a dot segment, so the test also needs both paths to be reduced to
  // one key. This thread may join the running load or arrive after it has finished; the loader
  // count is one either way.
  std::thread b([&] { second = *resolver->Resolve(base::Context(), "/img/./a.svg"); });
  release.Close();
  a.join();
  b.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(first, second);
}

TEST(ImageResolver, AWaiterWhoseContextEndsStopsWaiting) {
  base::Signal entered, release;
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  options.local_files = localfile::Policy::Unrestricted();
  options.load_external = [&](const base::Context&,
                              const SourceSpec&) -> base::Result<LoadedSource> {
    entered.Close();
    // The loader stays blocked until after the waiter has returned, so a waiter that ignored its
    // context would hang the test instead of passing by luck.
    release.Wait();
    return base::Errorf("%w: offline", ErrSourceUnavailable);
  };
  auto resolver = Resolver::Make(std::move(options));
  base::Error first;
  std::thread a([&] { first = resolver->Resolve(base::Context(), "/img/a.svg").error(); });
  entered.Wait();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelling before the call removes any dependence on timing.
  cancel();
  base::Error waiter = resolver->Resolve(ctx, "/img/a.svg").error();
  // The waiter's error carries the resolve step, while the caller that ran the loader gets the
  // load step below.
  EXPECT_EQ(SourceErrorOf(waiter)->op, "resolve");
  EXPECT_TRUE(base::Is(waiter, base::ErrCanceled));
  release.Close();
  a.join();
  // The waiter giving up does not disturb the first caller, which still receives the loader's own
  // error.
  EXPECT_TRUE(base::Is(first, ErrSourceUnavailable));
  EXPECT_EQ(SourceErrorOf(first)->op, "load");
}

TEST(ImageResolver, AWaiterRetriesAfterTheSharedLoadFails) {
  std::atomic<int> calls{0};
  base::Signal entered, release;
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  options.local_files = localfile::Policy::Unrestricted();
  options.load_external = [&](const base::Context&,
                              const SourceSpec&) -> base::Result<LoadedSource> {
    // Only the first call signals and blocks; later calls succeed at once, so a retry needs no
    // help from the test.
    if (++calls == 1) {
      entered.Close();
      release.Wait();
      return base::Errorf("%w: first attempt", ErrSourceUnavailable);
    }
    return LoadedSource{kResolverSVG, "", int64_t(kResolverSVG.size()),
                        int64_t(kResolverSVG.size())};
  };
  auto resolver = Resolver::Make(std::move(options));
  // The result needs a starting value before the thread assigns it, and it is read only after the
  // join.
  base::Result<ResourcePtr> first = base::Error::New("unset");
  std::thread a([&] { first = resolver->Resolve(base::Context(), "/img/a.svg"); });
  entered.Wait();
  base::Result<ResourcePtr> second = base::Error::New("unset");
  std::thread b([&] { second = resolver->Resolve(base::Context(), "/img/a.svg"); });
  release.Close();
  a.join();
  b.join();
  EXPECT_FALSE(first.ok());
  EXPECT_TRUE(second.ok()) << second.error().Message();
  // The count is two in both possible orders: the second caller either waited on the failed load
  // and tried again, or came later and started its own. A remembered failure would leave it at
  // one.
  EXPECT_EQ(calls.load(), 2);
}

TEST(ImageResolver, SixteenBitRastersAreChargedEightBytesAPixel) {
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  auto resolver = Resolver::Make(std::move(options));
  // Four channels of two bytes make 8 bytes a pixel, and four channels of one byte make 4.
  for (auto [format, per_pixel] : {std::pair{rasterimage::PixelFormat::kNRGBA64, 8},
                                   std::pair{rasterimage::PixelFormat::kNRGBA, 4}}) {
    rasterimage::Bitmap bitmap =
        *rasterimage::Bitmap::Make(format, rasterimage::Rect{0, 0, 100, 100});
    bitmap.Set(per_pixel, 0, rasterimage::Color16{1, 2, 3, 4});  // distinct sources
    std::string png = *rasterimage::EncodePng(bitmap);
    // The URI names no media type, so the picture has to be recognised from its bytes.
    ResourcePtr image =
        *resolver->Resolve(base::Context(), "data:;base64," + base::EncodeBase64(png));
    // The expected charges are 80,000 and 40,000 bytes for the same 100 x 100 size.
    EXPECT_EQ(image->DecodedBytes(), 100 * 100 * per_pixel);
  }
}

TEST(ImageResolver, CancellationAndTextsOfResults) {
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  auto resolver = Resolver::Make(std::move(options));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Error cancelled = resolver->Resolve(ctx, "data:image/svg+xml,<svg/>").error();
  EXPECT_EQ(cancelled.Message(), "imageasset: resolve \"data:image/svg+xml\": context canceled");
  EXPECT_TRUE(base::Is(cancelled, base::ErrCanceled));
  // The same URI succeeds with a live context, so the cancelled attempt left nothing behind that
  // blocks it.
  ResourcePtr svg = *resolver->Resolve(base::Context(), "data:image/svg+xml,<svg/>");
  // Reading the bytes checks the context too, even though the resource is already resolved.
  EXPECT_TRUE(base::Is(svg->BytesContext(ctx).error(), base::ErrCanceled));
  EXPECT_EQ(KindName(Kind::kRaster), "raster");
  EXPECT_EQ(KindName(Kind::kSVG), "svg");
  EXPECT_EQ(KindName(Kind(7)), "Kind(7)");
  EXPECT_EQ(MakeLimitError("assets", 2, 1).Message(), "assets 2 exceeds limit 1");
  // The sum stays at the largest value instead of wrapping to a negative one, which would slip
  // under a limit.
  EXPECT_EQ(SaturatedAdd(std::numeric_limits<int64_t>::max(), 1),
            std::numeric_limits<int64_t>::max());
}

TEST(ImageResolver, BudgetsCountAssetsOnce) {
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  options.limits.max_assets = 1;
  auto resolver = Resolver::Make(std::move(options));
  std::string one = "data:," + kResolverSVG;
  // Three resolutions of one source use up one asset, so a budget of one is enough.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(resolver->Resolve(base::Context(), one).ok());
  // The extra space after the comma makes this a different source with the same drawing, and it
  // would be the second asset.
  base::Error second = resolver->Resolve(base::Context(), "data:, " + kResolverSVG).error();
  const LimitError* limit = base::As<LimitError>(second);
  ASSERT_NE(limit, nullptr) << second.Message();
  EXPECT_EQ(limit->name, "assets");
  EXPECT_EQ(limit->actual, 2);
  EXPECT_EQ(limit->limit, 1);
}

// An in-memory outside cache whose members are public, so that a test can plant entries and count
// lookups. The lock covers calls made by the resolver; the test touches the members directly only
// between calls on its own thread.
class MapCache : public Cache {
 public:
  std::pair<ResourcePtr, bool> Get(const std::string& key) override {
    std::lock_guard lock(mu_);
    // Hits and misses both count, so zero means that the cache was not consulted at all.
    ++gets;
    auto found = entries.find(key);
    if (found == entries.end()) return {nullptr, false};
    return {found->second, true};
  }
  void Put(const std::string& key, ResourcePtr resource) override {
    std::lock_guard lock(mu_);
    entries[key] = std::move(resource);
  }
  std::mutex mu_;
  std::map<std::string, ResourcePtr> entries;  // guarded by mu_
  int gets = 0;                                // guarded by mu_
};

TEST(ImageResolver, OutsideCacheIsValidatedAndSkipsDataURIs) {
  auto cache = std::make_shared<MapCache>();
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  // No loader is set in this test, so a file source can succeed only through the cache.
  options.local_files = localfile::Policy::Unrestricted();
  options.cache = cache;
  options.cache_prefix = "t:";
  auto resolver = Resolver::Make(options);
  ASSERT_TRUE(resolver->Resolve(base::Context(), "data:," + kResolverSVG).ok());
  EXPECT_EQ(cache->gets, 0);
  EXPECT_TRUE(cache->entries.empty());

  // The key is taken from the resolver itself, because an entry is found under the prefix followed
  // by the classified key.
  SourceSpec spec = *resolver->ClassifySource(base::Context(), "/x/a.svg");
  // The entry claims 3 decompressed bytes for a body of 61, and that mismatch must be caught.
  cache->entries["t:" + spec.key] = std::make_shared<const Resource>(Resource::Fields{
      Kind::kSVG, "image/svg+xml", kResolverSVG, 0, 0, 10, 3, int64_t(kResolverSVG.size())});
  base::Error bad = resolver->Resolve(base::Context(), "/x/a.svg").error();
  EXPECT_EQ(SourceErrorOf(bad)->op, "validate cached resource");
  EXPECT_EQ(SourceErrorOf(bad)->err.Message(),
            "cached resource decompressed-byte metadata is invalid");
  // A 2 x 2 raster takes 16 bytes at 4 a pixel or 32 at 8, so a claim of 12 fits neither.
  cache->entries["t:" + spec.key] = std::make_shared<const Resource>(
      Resource::Fields{Kind::kRaster, "image/png", "x", 2, 2, 1, 1, 12});
  EXPECT_EQ(SourceErrorOf(resolver->Resolve(base::Context(), "/x/a.svg").error())->err.Message(),
            "cached raster decoded-byte metadata is invalid");
  auto good = std::make_shared<const Resource>(
      Resource::Fields{Kind::kSVG, "image/svg+xml", kResolverSVG, 0, 0, 10,
                       int64_t(kResolverSVG.size()), int64_t(kResolverSVG.size())});
  cache->entries["t:" + spec.key] = good;
  // A consistent entry is returned as the very same object, and the earlier refusals do not stick
  // to the key.
  EXPECT_EQ(*resolver->Resolve(base::Context(), "/x/a.svg"), good);
}

TEST(ImageResolverSlow, HttpSourcesLoadOverLoopbackAndBombsAreRefused) {
  imagetest::TempDir dir;
  ASSERT_EQ(imagetest::MakePicture(dir, "pic", 20, 10, 1).status, 0);
  std::string png = imagetest::ReadFileBytes(dir.Path("pic.png"));
  // The handler reads the picture through a reference, so that string must stay unchanged and
  // outlive the server; the later tampering works on a copy.
  base::http::Server server = *base::http::Server::Start(
      base::http::Adapt([&](base::http::Request&) {
        base::http::Response response = base::http::Response::Text(200, png);
        response.headers.Set("Content-Type", "image/png");
        return response;
      }),
      {});
  auto client = std::make_shared<base::http::Client>();
  std::atomic<int> calls{0};
  ResolverOptions options;
  options.limits = ResolverTestLimits();
  options.load_external = [client, &calls](const base::Context& ctx,
                                           const SourceSpec& spec) -> base::Result<LoadedSource> {
    ++calls;
    base::Result<base::http::Response> response = client->Get(ctx, spec.url);
    // Transport failures are wrapped as an unavailable source, with the client's error kept only
    // as text.
    if (!response.ok()) return base::Errorf("%w: %v", ErrSourceUnavailable, response.error());
    int64_t size = int64_t(response->body.size());
    return LoadedSource{response->body, std::string(response->headers.Value("Content-Type")), size,
                        size};
  };
  auto resolver = Resolver::Make(options);
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/pic.png";
  ResourcePtr image = *resolver->Resolve(base::Context(), url + "#one");
  // The two URLs differ only in their fragment, which is not part of the key, so the second is
  // answered without another request.
  EXPECT_EQ(*resolver->Resolve(base::Context(), url + "#two"), image);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(image->MIMEType(), "image/png");
  EXPECT_EQ(image->PixelWidth(), 20);
  EXPECT_EQ(image->DecodedBytes(), 20 * 10 * 4);

  // A 100,000 x 100,000 PNG header is refused from its header.
  std::string huge = png;
  // The width and height follow the 8-byte signature and the chunk's 4-byte length and 4-byte
  // type, so they start at offset 16. Each is big-endian: 0x000186A0 is 100,000.
  huge.replace(16, 8, std::string{0, 1, char(0x86), char(0xA0), 0, 1, char(0x86), char(0xA0)});
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12. It is
  // recomputed so that the size, not a damaged header, is what gets refused.
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17));
  huge.replace(29, 4, std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)});
  base::Error wide =
      resolver->Resolve(base::Context(), "data:;base64," + base::EncodeBase64(huge)).error();
  ASSERT_NE(base::As<LimitError>(wide), nullptr) << wide.Message();
  EXPECT_EQ(base::As<LimitError>(wide)->name, "decoded width");

  // A gzip bomb of 1 GB declared as SVG stops at the SVG byte bound.
  std::string zeros(1 << 20, ' ');
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string bomb(4 << 20, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(bomb.data());
  stream.avail_out = uInt(bomb.size());
  // One block of 1 MiB fed 1024 times gives 1 GiB of spaces without holding them in memory.
  // Deflate shrinks such input about a thousandfold, so the 4 MiB buffer takes all the output
  // without being drained.
  for (int i = 0; i < 1024; ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = uInt(zeros.size());
    // Only the last round finishes the stream and writes the gzip trailer.
    deflate(&stream, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
  }
  bomb.resize(stream.total_out);
  deflateEnd(&stream);
  rusage before{};
  // The value is a high-water mark for the whole process, so the difference shows only growth
  // beyond the earlier peak. It is printed and not asserted.
  getrusage(RUSAGE_SELF, &before);
  base::Error expanded =
      resolver->Resolve(base::Context(), "data:image/svg+xml;base64," + base::EncodeBase64(bomb))
          .error();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_NE(base::As<LimitError>(expanded), nullptr) << expanded.Message();
  EXPECT_EQ(base::As<LimitError>(expanded)->name, "SVG bytes");
  std::printf("gzip bomb of %zu bytes; peak RSS %ld KiB before, %ld KiB after\n", bomb.size(),
              before.ru_maxrss, after.ru_maxrss);
}

}  // namespace resolver_test
}  // namespace vela::imageasset
