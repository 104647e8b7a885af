// Probing loaded bytes: raster by signature, SVG raw or (declared) compressed.
#include <cctype>
#include <limits>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/internal/rasterimage/decode.h"
#include "vela/lib/compression/compression.h"
#include "vela/lib/imageasset/imageasset_internal.h"

namespace vela::imageasset::internal {
namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Such an error says that the caller stopped waiting and nothing about the data, so the code below
// returns it at once and neither tries another codec nor calls the image malformed.
bool IsContextError(const base::Error& err) {
  return base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded);
}

std::string UpperFormat(std::string_view format) {
  std::string out;
  for (char c : format) out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// Last step for rasters and SVG alike: charges the resource through `admit`, then makes it
// immutable. Once the charge is made, an exit through a context error must call `release`, or the
// amounts would stay counted for a resource nobody receives. On success `release` is not called,
// so the charge stands.
base::Result<ResourcePtr> BuildResource(const base::Context& ctx, Resource::Fields fields,
                                        const Admission& admit) {
  if (base::Error err = ctx.Err()) return err;
  std::function<void()> release = TRY(admit(int64_t(fields.data.size()), fields.decoded_bytes));
  if (base::Error err = ctx.Err()) {
    release();
    return err;
  }
  auto resource = std::make_shared<const Resource>(std::move(fields));
  if (base::Error err = ctx.Err()) {
    release();
    return err;
  }
  return ResourcePtr(resource);
}

base::Result<ResourcePtr> ProbeRaster(const base::Context& ctx, std::string_view data,
                                      std::string_view format, int64_t fetched,
                                      int64_t decompressed, const Limits& limits,
                                      const Admission& admit) {
  base::Result<rasterimage::ImageConfig> config = rasterimage::Config(ctx, data, format);
  if (!config.ok()) {
    if (IsContextError(config.error())) return config.error();
    return base::Errorf("malformed %s image: %w", UpperFormat(format), config.error());
  }
  if (base::Error err = ctx.Err()) return err;
  int64_t width = config->width, height = config->height;
  if (width <= 0 || height <= 0) {
    return base::Errorf("invalid %s dimensions %dx%d", format, width, height);
  }
  // Both sides are positive here, so the division is defined and the test is exact: width * height
  // fits just when width is at most the rounded-down quotient. The same test with the pixel size
  // follows, and only then is the product formed. A 100x50 image at 4 bytes per pixel gives 20000.
  if (width > kMaxInt64 / height) return base::Error::New("decoded pixel count overflows int64");
  int64_t per_pixel = DecodedBytesPerPixel(config->model);
  if (width * height > kMaxInt64 / per_pixel) {
    return base::Error::New("decoded byte count overflows int64");
  }
  int64_t decoded = per_pixel * width * height;
  TRY(ValidateDecodedLimits(width, height, decoded, Kind::kRaster, limits));
  std::string mime = TRY(MimeForFormat(format));
  // The file's bytes are copied only now, after the dimension and size limits have passed.
  Resource::Fields fields{Kind::kRaster, mime,    std::string(data), width,
                          height,        fetched, decompressed,      decoded};
  return BuildResource(ctx, std::move(fields), admit);
}

struct Expanded {
  std::string text;
};

// Tries the codecs in order and returns the first output that passes the SVG check. If a codec
// unpacks to SVG that is unsupported or breaks a limit of the check, that error is final; output
// that is merely invalid moves on to the next codec.
base::Result<Expanded> ExpandDeclaredSVG(const base::Context& ctx, std::string_view data,
                                         const Limits& limits) {
  ByteBound bound = SVGByteLimit(limits);
  base::Error last, first_limit;
  std::string_view last_codec;
  for (compression::Codec codec : {compression::Codec::kGzip, compression::Codec::kZlib,
                                   compression::Codec::kRawDeflate, compression::Codec::kBrotli}) {
    if (base::Error err = ctx.Err()) return err;
    last_codec = compression::CodecName(codec);
    std::string out;
    base::Result<void> read = compression::Decompress(
        ctx, codec, data, [&](std::string_view piece) -> base::Result<void> {
          int64_t total = SaturatedAdd(int64_t(out.size()), int64_t(piece.size()));
          // Checked before appending, so `out` never grows past the bound: with a bound of 100 and
          // 90 bytes held, a piece of 20 fails with 110. The figure reported is the total reached
          // so far, not the full unpacked size.
          if (total > bound.limit) return MakeLimitError(bound.name, total, bound.limit);
          out.append(piece);
          return base::Ok();
        });
    if (!read.ok()) {
      if (IsContextError(read.error())) return read.error();
      // A breach while unpacking does not end the search, since a later codec may still give valid
      // SVG. The first one is kept and outranks the general error at the end.
      if (!first_limit && base::As<LimitError>(read.error())) first_limit = read.error();
      last = read.error();
      continue;
    }
    base::Result<void> valid = ValidateSVG(ctx, out, bound.limit);
    if (valid.ok()) return Expanded{std::move(out)};
    if (IsContextError(valid.error()) || base::Is(valid.error(), ErrUnsupportedSVG) ||
        base::As<LimitError>(valid.error())) {
      return valid.error();
    }
    last = valid.error();
  }
  if (first_limit) return first_limit;
  // Every pass that gets this far has set `last`, so there is a cause to wrap.
  return base::Errorf("no supported codec produced SVG XML (last codec %s): %w", last_codec, last);
}

base::Result<ResourcePtr> SVGResource(const base::Context& ctx, std::string text, int64_t fetched,
                                      int64_t decompressed, const Limits& limits,
                                      const Admission& admit) {
  // Taken before the text is moved into the fields. For SVG it also serves as the decoded size,
  // and width and height stay 0 because the pixel checks apply to rasters only.
  int64_t size = int64_t(text.size());
  TRY(ValidateDecodedLimits(0, 0, size, Kind::kSVG, limits));
  Resource::Fields fields{Kind::kSVG, "image/svg+xml", std::move(text), 0,
                          0,          fetched,         decompressed,    size};
  return BuildResource(ctx, std::move(fields), admit);
}

base::Error NotAnImage(std::string_view data, const std::string& mime, const Limits& limits) {
  // A breached byte limit is reported in preference to the unknown format.
  base::Result<void> bytes = CheckByteLimits(int64_t(data.size()), limits);
  if (!bytes.ok()) return bytes.error();
  if (!mime.empty()) {
    return base::Errorf("unsupported or malformed image with MIME type %s", base::Quote(mime));
  }
  return base::Errorf("unsupported or malformed image (sniffed %s)",
                      base::Quote(NormalizeMIME(SniffContentType(data))));
}

}  // namespace

// " Text/XML ; charset=utf-8" is trimmed, cut at the semicolon, trimmed again and lowercased to
// "text/xml", which then maps to "image/svg+xml". Blank input gives an empty string, meaning that
// no type was declared.
std::string NormalizeMIME(std::string_view declared) {
  size_t begin = 0, end = declared.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(declared[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(declared[end - 1]))) --end;
  std::string_view text = declared.substr(begin, end - begin);
  if (text.empty()) return "";
  text = text.substr(0, text.find(';'));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  std::string lower;
  for (char c : text) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  // Generic XML types count as a declaration of SVG, so data that arrives with them may also be
  // tried as compressed SVG.
  if (lower == "text/xml" || lower == "application/xml" || lower == "application/svg+xml") {
    return "image/svg+xml";
  }
  if (lower == "image/jpg" || lower == "image/pjpeg") return "image/jpeg";
  if (lower == "image/x-png") return "image/png";
  return lower;
}

// Looks at the leading bytes only, so a damaged file can still match and is left for the header
// reading to refuse. The returned names are literals and stay valid after the data is gone.
std::string_view RasterSignature(std::string_view d) {
  if (d.size() >= 8 && d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (d.size() >= 3 && d.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
  if (d.size() >= 6 && (d.substr(0, 6) == "GIF87a" || d.substr(0, 6) == "GIF89a")) return "gif";
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, and are skipped.
  if (d.size() >= 12 && d.substr(0, 4) == "RIFF" && d.substr(8, 4) == "WEBP") return "webp";
  return "";
}

// Skips a UTF-8 byte order mark and XML white space; the first other byte decides. Data that is
// all white space is not XML.
base::Result<bool> LooksLikeXML(const base::Context& ctx, std::string_view data) {
  size_t at = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (; at < data.size(); ++at) {
    if (at % kGrainBytes == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    char c = data[at];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    return c == '<';
  }
  return false;
}

int64_t DecodedBytesPerPixel(rasterimage::ColorModel model) {
  return rasterimage::IsSixteenBit(model) ? 8 : 4;
}

// Must know each name that RasterSignature can return; a format added there alone would be refused
// here.
base::Result<std::string> MimeForFormat(std::string_view format) {
  if (format == "png") return std::string("image/png");
  if (format == "jpeg") return std::string("image/jpeg");
  if (format == "gif") return std::string("image/gif");
  if (format == "webp") return std::string("image/webp");
  return base::Errorf("unsupported raster format %s", base::Quote(format));
}

// Returns the smallest of the three bounds with the name to show in errors. The comparisons are
// strict, so ties go to "SVG bytes" first and then to "encoded bytes": bounds of 100 for SVG and
// 80 for both others give 80 as "encoded bytes".
ByteBound SVGByteLimit(const Limits& l) {
  int64_t limit = std::min({l.max_svg_bytes, l.max_encoded_bytes, l.max_decompressed_bytes});
  if (l.max_decompressed_bytes < l.max_svg_bytes &&
      l.max_decompressed_bytes < l.max_encoded_bytes) {
    return {limit, "decompressed bytes"};
  }
  if (l.max_encoded_bytes < l.max_svg_bytes) return {limit, "encoded bytes"};
  return {limit, "SVG bytes"};
}

base::Result<void> CheckByteLimits(int64_t n, const Limits& limits) {
  if (n > limits.max_encoded_bytes) {
    return MakeLimitError("encoded bytes", n, limits.max_encoded_bytes);
  }
  if (n > limits.max_decompressed_bytes) {
    return MakeLimitError("decompressed bytes", n, limits.max_decompressed_bytes);
  }
  return base::Ok();
}

base::Result<void> ValidateDecodedLimits(int64_t width, int64_t height, int64_t decoded, Kind kind,
                                         const Limits& limits) {
  if (kind == Kind::kRaster) {
    if (width > limits.max_decoded_width) {
      return MakeLimitError("decoded width", width, limits.max_decoded_width);
    }
    if (height > limits.max_decoded_height) {
      return MakeLimitError("decoded height", height, limits.max_decoded_height);
    }
    // Repeated here for callers that have not checked the dimensions: it keeps the division
    // defined and the products below within range.
    if (width <= 0 || height <= 0 || width > kMaxInt64 / height) {
      return base::Error::New("decoded pixel count overflows int64");
    }
    if (width * height > limits.max_decoded_pixels) {
      return MakeLimitError("decoded pixels", width * height, limits.max_decoded_pixels);
    }
  }
  // One resource larger than the whole cumulative allowance can never be admitted, so it fails
  // here, before anything is charged.
  if (decoded > limits.max_cumulative_decoded_bytes) {
    return MakeLimitError("decoded bytes", decoded, limits.max_cumulative_decoded_bytes);
  }
  return base::Ok();
}

// A raster signature wins over the declared type, so a PNG declared as SVG is handled as a raster.
// Otherwise the bytes are tried as plain SVG text, and only a declared SVG goes on to the codecs.
base::Result<ResourcePtr> ProbeResource(const base::Context& ctx, std::string_view data,
                                        std::string_view mime_hint, int64_t fetched,
                                        int64_t decompressed, const Limits& limits,
                                        const Admission& admit) {
  if (data.empty()) return base::Error::New("empty image resource");
  if (base::Error err = ctx.Err()) return err;
  std::string mime = NormalizeMIME(mime_hint);
  std::string_view format = RasterSignature(data);
  if (!format.empty()) {
    TRY(CheckByteLimits(int64_t(data.size()), limits));
    return ProbeRaster(ctx, data, format, fetched, decompressed, limits, admit);
  }
  bool xml = TRY(LooksLikeXML(ctx, data));
  bool declared_svg = mime == "image/svg+xml";
  if (!xml && !declared_svg) return NotAnImage(data, mime, limits);
  ByteBound bound = SVGByteLimit(limits);
  // Stays empty when the plain text passes; otherwise it holds the reason, which the steps below
  // weigh against the result of unpacking.
  base::Error raw;
  if (xml) {
    if (int64_t(data.size()) > bound.limit) {
      raw = MakeLimitError(bound.name, int64_t(data.size()), bound.limit);
    } else {
      base::Result<void> valid = ValidateSVG(ctx, data, bound.limit);
      if (!valid.ok()) raw = valid.error();
    }
  } else {
    raw = base::Error::New("not raw SVG XML");
  }
  if (!raw) {
    return SVGResource(ctx, std::string(data), fetched, decompressed, limits, admit);
  }
  if (IsContextError(raw) || base::Is(raw, ErrUnsupportedSVG)) return raw;
  // Without a declaration nothing is unpacked: a limit error is returned as it is, and any other
  // failure becomes the general "not an image" error.
  if (!declared_svg) {
    if (base::As<LimitError>(raw)) return raw;
    return NotAnImage(data, mime, limits);
  }
  base::Result<Expanded> expanded = ExpandDeclaredSVG(ctx, data, limits);
  if (expanded.ok()) {
    // Read before the call, because the text is moved in the same argument list and the order of
    // evaluation is not fixed. It replaces `decompressed`, which described the data before
    // unpacking.
    int64_t size = int64_t(expanded->text.size());
    return SVGResource(ctx, std::move(expanded->text), fetched, size, limits, admit);
  }
  if (IsContextError(expanded.error())) return expanded.error();
  if (base::Is(expanded.error(), ErrUnsupportedSVG)) return expanded.error();
  // From here the order decides which failure is shown: a limit broken by the plain text comes
  // first, then the plain check's error if the data began like XML, and otherwise both failures
  // together.
  if (base::As<LimitError>(raw)) return raw;
  if (xml) return base::Errorf("malformed SVG: %w", raw);
  return base::Errorf("malformed SVG (raw validation failed: %v; compressed fallback failed): %w",
                      raw, expanded.error());
}

}  // namespace vela::imageasset::internal
