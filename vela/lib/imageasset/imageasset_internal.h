#pragma once
// Package-private pieces of the image asset layer, visible to its tests:
// source labels and data URIs, bounded reading, the probe and the SVG check.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/lib/imageasset/imageasset.h"

namespace vela::imageasset::internal {

// Work between two context checks: hashing, copying, reading, scanning.
inline constexpr size_t kGrainBytes = 32768;
// Source strings above this many bytes are refused unless they are data URIs.
inline constexpr int64_t kMaxSourceLocatorBytes = 65536;
// The media type and parameters of a data URI must fit in this many bytes.
inline constexpr size_t kMaxDataURIMetadataBytes = 4096;
// Display labels show at most this much of a data URI's media type.
inline constexpr size_t kMaxLabelMediaTypeBytes = 128;
// Reads that return nothing in a row before a reader is given up.
inline constexpr int kMaxEmptyReads = 100;
// The SVG check's fixed nesting bound.
inline constexpr int64_t kMaxSVGDepth = 256;

std::string DisplaySource(std::string_view source);
// The scheme, when the text starts with one.
std::optional<std::string_view> UriScheme(std::string_view text);
bool SafeMediaTypeLabel(std::string_view label);
bool HasPrefixFold(std::string_view text, std::string_view prefix);
base::Result<std::string> HashSource(const base::Context& ctx, std::string_view text);
base::Error SanitizeError(std::string message, base::Error original);

// A reader delivers up to `capacity` bytes into `out`; 0 with no error is
// an empty read, end of data is reported by `end`.
struct ReadResult {
  size_t count = 0;
  bool end = false;
  base::Error err;
};
using Reader = std::function<ReadResult(char* out, size_t capacity)>;
base::Result<std::string> ReadBounded(const base::Context& ctx, const Reader& reader, int64_t limit,
                                      std::string_view name);
// A reader over a data URI payload that decodes percent escapes.
Reader PercentDecodeReader(std::string_view payload);

// The probe.
std::string NormalizeMIME(std::string_view declared);
std::string_view RasterSignature(std::string_view data);
base::Result<bool> LooksLikeXML(const base::Context& ctx, std::string_view data);
int64_t DecodedBytesPerPixel(rasterimage::ColorModel model);
base::Result<std::string> MimeForFormat(std::string_view format);
struct ByteBound {
  int64_t limit = 0;
  std::string name;
};
ByteBound SVGByteLimit(const Limits& limits);
base::Result<void> CheckByteLimits(int64_t n, const Limits& limits);
base::Result<void> ValidateDecodedLimits(int64_t width, int64_t height, int64_t decoded, Kind kind,
                                         const Limits& limits);
// The WHATWG MIME sniffing of the first 512 bytes.
std::string SniffContentType(std::string_view data);

struct SVGValidationLimits {
  int64_t max_bytes = 0;
  int64_t max_depth = 0;
  int64_t max_elements = 0;
  int64_t max_attributes = 0;
  int64_t max_attribute_bytes = 0;
  int64_t max_tokens = 0;
};
SVGValidationLimits ValidationLimitsForSVG(int64_t byte_bound);
base::Result<void> ValidateSVG(const base::Context& ctx, std::string_view data, int64_t byte_bound);
base::Result<void> ValidateSVGWithLimits(const base::Context& ctx, std::string_view data,
                                         const SVGValidationLimits& limits);

using Admission = std::function<base::Result<std::function<void()>>(int64_t, int64_t)>;
base::Result<ResourcePtr> ProbeResource(const base::Context& ctx, std::string_view data,
                                        std::string_view mime_hint, int64_t fetched,
                                        int64_t decompressed, const Limits& limits,
                                        const Admission& admit);

}  // namespace vela::imageasset::internal
