/*
 * Turns image source strings into loaded resources, sharing work between callers and holding
 * totals to fixed budgets. Resolve classifies the source, then answers from finished results,
 * waits on a running call for the same key, or runs ResolveOne itself. ResolveOne tries the
 * optional cache first and otherwise loads and probes while holding one of a limited number of
 * slots. Reserve does the budget accounting for both routes, and its counters, like the finished
 * and running maps, are guarded by mu_. Because Reserve takes mu_ itself, loading and cache checks
 * must run with that lock free.
 */
#include <limits>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/imageasset/imageasset_internal.h"

namespace vela::imageasset {
namespace {

constexpr int64_t kResolverMaxInt64 = std::numeric_limits<int64_t>::max();
// A cached raster may not claim more pixels than can be charged 8 bytes each.
constexpr int64_t kMaxCachedPixels = (int64_t{1} << 60) - 1;

base::Error MakeSourceError(std::string_view source, std::string op, base::Error err) {
  // The text is formatted first because op is moved into the payload by the next statement.
  std::string text = base::Sprintf("imageasset: %s %s: %v", op, base::Quote(source), err);
  return base::Error::WithPayload(std::move(text),
                                  SourceError{std::string(source), std::move(op), err}, {err});
}

bool ValidRasterMime(std::string_view mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" || mime == "image/webp";
}

}  // namespace

// Clamps only at the top: with a = max - 1 and b = 5, a is above max - 5 and the result is max. A
// negative b skips the test, since max - b would itself overflow.
int64_t SaturatedAdd(int64_t a, int64_t b) {
  if (b > 0 && a > kResolverMaxInt64 - b) return kResolverMaxInt64;
  return a + b;
}

base::Error MakeLimitError(std::string name, int64_t actual, int64_t limit) {
  std::string text = base::Sprintf("%s %d exceeds limit %d", name, actual, limit);
  return base::Error::WithPayload(std::move(text), LimitError{std::move(name), actual, limit});
}

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kRaster:
      return "raster";
    case Kind::kSVG:
      return "svg";
  }
  // Reached by values outside the enumerators, so a Kind cast from 7 prints as "Kind(7)".
  return base::Sprintf("Kind(%d)", int(kind));
}

base::Result<std::string> Resource::BytesContext(const base::Context& ctx) const {
  if (base::Error err = ctx.Err()) return err;
  std::string copy;
  copy.reserve(f_.data.size());
  // Copies one grain at a time so that a cancelled context is noticed between grains; append
  // clamps the last piece to what is left.
  for (size_t at = 0; at < f_.data.size(); at += internal::kGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    copy.append(f_.data, at, internal::kGrainBytes);
  }
  // Catches a cancellation that arrived during the last grain; it is also the second check when
  // the data is empty.
  if (base::Error err = ctx.Err()) return err;
  return copy;
}

Loader FileLoader(localfile::Policy policy, Limits limits) {
  // Policy and limits are captured by value, so the loader does not depend on the caller's copies
  // staying alive.
  return [policy, limits](const base::Context& ctx,
                          const SourceSpec& spec) -> base::Result<LoadedSource> {
    if (spec.kind != SourceKind::kFile) {
      return base::Errorf("%w: no HTTP client configured", ErrSourceUnavailable);
    }
    base::Result<std::string> data = policy.ReadFile(ctx, spec.path, limits.max_fetched_bytes);
    if (!data.ok()) {
      if (base::Is(data.error(), localfile::ErrFileTooLarge)) {
        // The real size is not known here, so the smallest size over the limit is reported: a
        // limit of 100 gives "fetched bytes 101 exceeds limit 100".
        return MakeLimitError("fetched bytes", SaturatedAdd(limits.max_fetched_bytes, 1),
                              limits.max_fetched_bytes);
      }
      // Passed on unchanged, so a denied path stays distinguishable from a source that is merely
      // unavailable.
      if (base::Is(data.error(), localfile::ErrAccessDenied)) return data.error();
      return base::Errorf("%w: %v", ErrSourceUnavailable, data.error());
    }
    // Taken before the move below empties the result. A file is read as is, so its fetched and
    // decompressed sizes are equal, and the empty MIME hint leaves the type to the probe.
    int64_t size = int64_t(data->size());
    return LoadedSource{*std::move(data), "", size, size};
  };
}

// Instances have to be owned by a shared_ptr, because Reserve hands out release functions built on
// weak_from_this. Zero slots is raised to one so that a load can run at all.
std::shared_ptr<Resolver> Resolver::Make(ResolverOptions options) {
  if (options.resolution_slots == 0) options.resolution_slots = 1;
  return std::shared_ptr<Resolver>(new Resolver(std::move(options)));
}

// The slot count is read from options_, not from the moved-from parameter, so options_ must be
// declared ahead of resolve_slots_.
Resolver::Resolver(ResolverOptions options)
    : options_(std::move(options)), resolve_slots_(options_.resolution_slots) {}

// Charges one asset and its sizes, and returns a function that undoes the charge. All three checks
// come before the first counter changes, so a refusal leaves nothing to roll back. Neither this
// nor the returned function may be called with mu_ held.
base::Result<std::function<void()>> Resolver::Reserve(int64_t encoded, int64_t decoded) {
  const Limits& limits = options_.limits;
  std::lock_guard lock(mu_);
  if (asset_count_ >= limits.max_assets) {
    return MakeLimitError("assets", SaturatedAdd(asset_count_, 1), limits.max_assets);
  }
  // Compares the remaining room instead of a sum that could overflow. With a limit of 100 and 70
  // used, a request for 40 fails as 30 < 40 and is reported as 110 against 100.
  if (limits.max_cumulative_encoded_bytes - cumulative_encoded_bytes_ < encoded) {
    return MakeLimitError("cumulative encoded bytes",
                          SaturatedAdd(cumulative_encoded_bytes_, encoded),
                          limits.max_cumulative_encoded_bytes);
  }
  if (limits.max_cumulative_decoded_bytes - cumulative_decoded_bytes_ < decoded) {
    return MakeLimitError("cumulative decoded bytes",
                          SaturatedAdd(cumulative_decoded_bytes_, decoded),
                          limits.max_cumulative_decoded_bytes);
  }
  ++asset_count_;
  cumulative_encoded_bytes_ += encoded;
  cumulative_decoded_bytes_ += decoded;
  // Held by shared_ptr so that copies of the returned function share one flag and the charge is
  // given back at most once.
  auto released = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Resolver> self = weak_from_this();
  return std::function<void()>([self, released, encoded, decoded] {
    if (released->exchange(true)) return;  // only the first run gives back
    // Keeps the resolver alive while its counters change. It is declared before the lock, so the
    // mutex is released before this reference is dropped.
    std::shared_ptr<Resolver> resolver = self.lock();
    if (!resolver) return;
    std::lock_guard lock(resolver->mu_);
    --resolver->asset_count_;
    resolver->cumulative_encoded_bytes_ -= encoded;
    resolver->cumulative_decoded_bytes_ -= decoded;
  });
}

// Rechecks a cache entry against this resolver's own limits and for metadata that contradicts
// itself, since later steps use those numbers for budget accounting.
base::Result<void> Resolver::ValidateCached(const Resource& r) const {
  const Limits& limits = options_.limits;
  if (r.Size() == 0) return base::Error::New("cached resource has no data");
  if (r.ResourceKind() == Kind::kRaster) {
    if (!ValidRasterMime(r.MIMEType())) {
      return base::Errorf("cached raster has invalid MIME type %s", base::Quote(r.MIMEType()));
    }
  } else if (r.ResourceKind() == Kind::kSVG) {
    if (r.MIMEType() != "image/svg+xml" || r.PixelWidth() != 0 || r.PixelHeight() != 0) {
      return base::Error::New("cached SVG metadata is invalid");
    }
  } else {
    return base::Errorf("cached resource has invalid kind %d", int(r.ResourceKind()));
  }
  if (r.FetchedBytes() <= 0 || r.FetchedBytes() > limits.max_fetched_bytes) {
    return MakeLimitError("fetched bytes", r.FetchedBytes(), limits.max_fetched_bytes);
  }
  if (r.DecompressedBytes() != r.Size()) {
    return base::Error::New("cached resource decompressed-byte metadata is invalid");
  }
  if (r.Size() > limits.max_encoded_bytes) {
    return MakeLimitError("encoded bytes", r.Size(), limits.max_encoded_bytes);
  }
  if (r.DecompressedBytes() > limits.max_decompressed_bytes) {
    return MakeLimitError("decompressed bytes", r.DecompressedBytes(),
                          limits.max_decompressed_bytes);
  }
  if (r.ResourceKind() == Kind::kSVG) {
    internal::ByteBound bound = internal::SVGByteLimit(limits);
    if (r.Size() > bound.limit) return MakeLimitError(bound.name, r.Size(), bound.limit);
    if (r.DecodedBytes() != r.Size()) {
      return base::Error::New("cached SVG decoded-byte metadata is invalid");
    }
  } else {
    int64_t w = r.PixelWidth(), h = r.PixelHeight();
    // The sign tests must come first: they keep the division from seeing zero. Dividing then shows
    // that w * h fits before it is computed.
    if (w <= 0 || h <= 0 || w > kResolverMaxInt64 / h) {
      return base::Error::New("cached raster dimension metadata is invalid");
    }
    // The pixel cap has to be tested before the products: 8 * (2^60 - 1) is 2^63 - 8, which still
    // fits. A 10 by 10 raster must claim 400 or 800 bytes.
    if (w * h > kMaxCachedPixels ||
        (r.DecodedBytes() != 4 * w * h && r.DecodedBytes() != 8 * w * h)) {
      return base::Error::New("cached raster decoded-byte metadata is invalid");
    }
  }
  return internal::ValidateDecodedLimits(r.PixelWidth(), r.PixelHeight(), r.DecodedBytes(),
                                         r.ResourceKind(), limits);
}

base::Result<ResourcePtr> Resolver::ResolveFromCache(const base::Context& ctx,
                                                     const SourceSpec& spec, ResourcePtr cached) {
  if (!cached) {
    return MakeSourceError(spec.label, "read cache",
                           base::Error::New("cache returned a nil resource"));
  }
  base::Result<void> valid = ValidateCached(*cached);
  if (!valid.ok()) return MakeSourceError(spec.label, "validate cached resource", valid.error());
  if (base::Error err = ctx.Err()) return MakeSourceError(spec.label, "resolve", err);
  // A cache hit is charged like a fresh load. On success the release function is dropped without
  // being run, so the charge stays.
  base::Result<std::function<void()>> release = Reserve(cached->Size(), cached->DecodedBytes());
  if (!release.ok()) return MakeSourceError(spec.label, "reserve resource", release.error());
  if (base::Error err = ctx.Err()) {
    (*release)();
    return MakeSourceError(spec.label, "resolve", err);
  }
  return cached;
}

base::Result<ResourcePtr> Resolver::ResolveOne(const base::Context& ctx, const SourceSpec& spec) {
  bool cacheable = options_.cache && spec.kind != SourceKind::kData;
  if (cacheable) {
    auto [cached, found] = options_.cache->Get(options_.cache_prefix + spec.key);
    if (found) return ResolveFromCache(ctx, spec, cached);
  }
  // The queue serves as a counting semaphore: each queued element is a busy slot. Cache hits have
  // returned by now and never wait here.
  base::Result<void> slot = resolve_slots_.Push(ctx, 0);
  if (!slot.ok()) return MakeSourceError(spec.label, "wait for resolution slot", slot.error());
  struct SlotReturn {
    const base::BoundedQueue<char>& slots;
    // Runs on every return below, failures included. The elements are interchangeable, so it does
    // not matter which one is popped.
    ~SlotReturn() { (void)slots.TryPop(); }
  } slot_return{resolve_slots_};

  // This error stands when the source is not a data URI and no external loader is configured.
  base::Result<LoadedSource> loaded = base::Error::New("data-only resolver requires a data URI");
  if (spec.kind == SourceKind::kData) {
    loaded = LoadData(ctx, spec);
  } else if (options_.load_external) {
    loaded = options_.load_external(ctx, spec);
  }
  if (!loaded.ok()) return MakeSourceError(spec.label, "load", loaded.error());
  if (base::Error err = ctx.Err()) return MakeSourceError(spec.label, "resolve", err);
  base::Result<ResourcePtr> probed = internal::ProbeResource(
      ctx, loaded->data, loaded->mime_hint, loaded->fetched_bytes, loaded->decompressed_bytes,
      options_.limits,
      [this](int64_t encoded, int64_t decoded) { return Reserve(encoded, decoded); });
  if (!probed.ok()) return MakeSourceError(spec.label, "probe", probed.error());
  return probed;
}

base::Result<ResourcePtr> Resolver::Resolve(const base::Context& ctx, std::string_view source) {
  if (base::Error err = ctx.Err()) {
    return MakeSourceError(internal::DisplaySource(source), "resolve", err);
  }
  base::Result<SourceSpec> classified = ClassifySource(ctx, source);
  if (!classified.ok()) {
    return MakeSourceError(internal::DisplaySource(source), "classify source", classified.error());
  }
  const SourceSpec& spec = *classified;
  if (base::Error err = ctx.Err()) return MakeSourceError(spec.label, "resolve", err);
  while (true) {
    std::shared_ptr<Call> call;
    {
      std::unique_lock lock(mu_);
      // A source that was already resolved is returned without a second charge.
      if (auto found = resolved_sources_.find(spec.key); found != resolved_sources_.end()) {
        return found->second;
      }
      if (auto running = inflight_.find(spec.key); running != inflight_.end()) {
        std::shared_ptr<Call> other = running->second;
        // The running call needs mu_ to publish its result, so waiting with the lock held would
        // deadlock.
        lock.unlock();
        base::WaitResult waited = base::WaitAny(ctx, base::kNoDeadline, {other->done});
        if (waited.reason == base::WaitReason::kContextDone) {
          return MakeSourceError(spec.label, "resolve", ctx.Err());
        }
        if (other->err) continue;  // failures are never shared: try again
        if (base::Error err = ctx.Err()) return MakeSourceError(spec.label, "resolve", err);
        return other->resource;
      }
      // Registered under the same lock as the lookups above, so two callers cannot both start work
      // for one key.
      call = std::make_shared<Call>();
      inflight_[spec.key] = call;
    }
    base::Result<ResourcePtr> result = ResolveOne(ctx, spec);
    if (result.ok() && options_.cache && spec.kind != SourceKind::kData) {
      options_.cache->Put(options_.cache_prefix + spec.key, *result);
    }
    {
      // Result, map changes and Close share one critical section. The call's fields must be set
      // before Close, because waiters read them without the lock, and the entry is gone by then,
      // so a waiter that retries cannot find this failed call again.
      std::lock_guard lock(mu_);
      if (result.ok()) {
        resolved_sources_[spec.key] = *result;
        call->resource = *result;
      } else {
        call->err = result.error();
      }
      inflight_.erase(spec.key);
      call->done.Close();
    }
    return result;
  }
}

}  // namespace vela::imageasset
