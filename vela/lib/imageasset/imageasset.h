#pragma once
// Image sources of diagrams (data URIs, HTTP(S) URLs, local files) resolved
// once per key into verified, immutable resources under per-resource and
// cumulative limits: rasters recognised by signature and measured from their
// headers, SVG text checked by a streaming XML pass (compressed SVG
// unpacked when the source declares an SVG type).
//
//   imageasset::ResolverOptions options;
//   options.limits = {...all ten bounds...};
//   options.local_files = localfile::Policy::Root(diagram_dir);
//   options.load_external = imageasset::FileLoader(options.local_files, options.limits);
//   auto resolver = imageasset::Resolver::Make(std::move(options));
//   ResourcePtr image = TRY(resolver->Resolve(ctx, "data:image/png;base64,iVBOR..."));
//
// Every error of Resolve is a SourceError; LimitError, ErrUnsupportedSVG,
// ErrSourceUnavailable and the context's errors stay matchable through it.
//
// Lock order: the resolver's one lock guards its maps and counters only and
// is never held while classifying, loading, probing, waiting or calling the
// cache.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "vela/lib/localfile/policy.h"

namespace vela::imageasset {

inline const base::Error& ErrSourceUnavailable =
    base::Error::Sentinel("imageasset: source unavailable");
inline const base::Error& ErrUnsupportedSVG = base::Error::Sentinel("unsupported SVG");

// A breached bound; carried as the payload of an error whose text is
// "<name> <actual> exceeds limit <limit>". Find it with base::As<LimitError>.
struct LimitError {
  std::string name;
  int64_t actual = 0;
  int64_t limit = 0;
};
base::Error MakeLimitError(std::string name, int64_t actual, int64_t limit);
// a + b, or the largest int64 when that would overflow.
int64_t SaturatedAdd(int64_t a, int64_t b);

// The payload of every error Resolve returns:
// "imageasset: <op> <quoted source>: <cause>".
struct SourceError {
  std::string source;
  std::string op;
  base::Error err;
};

enum class Kind : uint8_t { kRaster = 1, kSVG = 2 };
// "raster", "svg", or "Kind(<n>)".
std::string KindName(Kind kind);

// Every check fails only above its bound; there are no defaults.
struct Limits {
  int64_t max_fetched_bytes = 0;
  int64_t max_encoded_bytes = 0;
  int64_t max_decompressed_bytes = 0;
  int64_t max_svg_bytes = 0;
  int64_t max_decoded_width = 0;
  int64_t max_decoded_height = 0;
  int64_t max_decoded_pixels = 0;
  int64_t max_assets = 0;
  int64_t max_cumulative_encoded_bytes = 0;
  int64_t max_cumulative_decoded_bytes = 0;
};

// One resolved image; immutable and shared by every caller of its source.
class Resource {
 public:
  struct Fields {
    Kind kind = Kind::kRaster;
    std::string mime_type;
    std::string data;  // the raster file as loaded, or the SVG text
    int64_t pixel_width = 0, pixel_height = 0;
    int64_t fetched_bytes = 0, decompressed_bytes = 0, decoded_bytes = 0;
  };
  explicit Resource(Fields fields) : f_(std::move(fields)) {}

  Kind ResourceKind() const { return f_.kind; }
  const std::string& MIMEType() const { return f_.mime_type; }
  int64_t PixelWidth() const { return f_.pixel_width; }
  int64_t PixelHeight() const { return f_.pixel_height; }
  int64_t FetchedBytes() const { return f_.fetched_bytes; }
  int64_t DecompressedBytes() const { return f_.decompressed_bytes; }
  int64_t DecodedBytes() const { return f_.decoded_bytes; }
  int64_t Size() const { return int64_t(f_.data.size()); }
  // A private copy of the bytes, made in steps with context checks.
  base::Result<std::string> BytesContext(const base::Context& ctx) const;

 private:
  const Fields f_;
};
using ResourcePtr = std::shared_ptr<const Resource>;

enum class SourceKind : uint8_t { kFile = 1, kHTTP = 2, kData = 3 };

// A classified source.
struct SourceSpec {
  SourceKind kind = SourceKind::kFile;
  std::string raw;    // the source string unchanged
  std::string label;  // what errors show
  std::string key;    // the resolution key
  std::string path;   // files: the cleaned absolute path
  std::string url;    // HTTP: the canonical URL
};

// What a loader returns.
struct LoadedSource {
  std::string data;
  std::string mime_hint;
  int64_t fetched_bytes = 0;
  int64_t decompressed_bytes = 0;
};

// Loads file and HTTP sources; must keep fetched_bytes within
// max_fetched_bytes and report decompressed_bytes equal to data's length.
using Loader = std::function<base::Result<LoadedSource>(const base::Context&, const SourceSpec&)>;

// An outside store of resolved resources; called concurrently, never under
// the resolver's lock.
class Cache {
 public:
  virtual ~Cache() = default;
  // found without a resource is reported as an error by the resolver.
  virtual std::pair<ResourcePtr, bool> Get(const std::string& key) = 0;
  virtual void Put(const std::string& key, ResourcePtr resource) = 0;
};

struct ResolverOptions {
  std::string base_dir;  // relative file paths are joined to it; empty: the working directory
  localfile::Policy local_files;
  std::shared_ptr<Cache> cache;
  std::string cache_prefix;
  Limits limits;
  Loader load_external;         // none: a data-only resolver
  size_t resolution_slots = 4;  // concurrent loads and probes; at least 1
};

// A loader for file sources that reads through the policy (confined to its
// root, symbolic links included) up to max_fetched_bytes; HTTP sources fail
// with ErrSourceUnavailable. Combine it with an HTTP loader of your own.
Loader FileLoader(localfile::Policy policy, Limits limits);

class Resolver : public std::enable_shared_from_this<Resolver> {
 public:
  static std::shared_ptr<Resolver> Make(ResolverOptions options);

  // Any number of tasks may call it at once.
  base::Result<ResourcePtr> Resolve(const base::Context& ctx, std::string_view source);

  // Used by the probe and by tests.
  const Limits& ResolverLimits() const { return options_.limits; }
  base::Result<SourceSpec> ClassifySource(const base::Context& ctx, std::string_view source) const;
  base::Result<LoadedSource> LoadData(const base::Context& ctx, const SourceSpec& spec) const;
  // Charges one asset and the two amounts; the returned operation gives
  // them back once.
  base::Result<std::function<void()>> Reserve(int64_t encoded, int64_t decoded);

 private:
  struct Call {
    base::Signal done;
    ResourcePtr resource;  // set before done closes
    base::Error err;
  };
  explicit Resolver(ResolverOptions options);
  base::Result<ResourcePtr> ResolveOne(const base::Context& ctx, const SourceSpec& spec);
  base::Result<ResourcePtr> ResolveFromCache(const base::Context& ctx, const SourceSpec& spec,
                                             ResourcePtr cached);
  base::Result<void> ValidateCached(const Resource& resource) const;

  const ResolverOptions options_;
  std::mutex mu_;
  int64_t asset_count_ = 0;                                // guarded by mu_
  int64_t cumulative_encoded_bytes_ = 0;                   // guarded by mu_
  int64_t cumulative_decoded_bytes_ = 0;                   // guarded by mu_
  std::map<std::string, ResourcePtr> resolved_sources_;    // guarded by mu_
  std::map<std::string, std::shared_ptr<Call>> inflight_;  // guarded by mu_
  // Tokens of the resolutions that load and probe right now.
  base::BoundedQueue<char> resolve_slots_;
};

}  // namespace vela::imageasset
