// Embedded raster images: data URIs of PNG, JPEG, GIF or WebP bytes in
// canonical base64, inspected as still images, charged against the limits
// and stored once under a content-addressed asset id. Nothing is fetched.
#include <openssl/evp.h>

#include <cmath>
#include <span>
#include <string>

#include "base/text/base64.h"
#include "vela/internal/rasterimage/decode.h"
#include "vela/v2azoraduva/r2avovur/image_asset.h"
#include "vela/v2azoraduva/velasvgimport/image_container.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// Data URI metadata ("image/png;base64") longer than this is refused.
constexpr size_t kMaxDataUriMetadataBytes = 64;
// Base64 is decoded, and bytes hashed and compared, in pieces of this size,
// with a cancellation poll before each.
constexpr size_t kPieceBytes = 32768;

// Shared by the payload scan, the decoder and ResolveEmbeddedRaster, so the wording is the same
// whichever step refuses the data.
constexpr std::string_view kMalformedBase64 = "element <image> has malformed canonical base64 data";

// Standard alphabet only; the URL-safe "-" and "_" are refused. "=" is not a digit here because
// ParseDataUri checks its position separately.
bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Exact, case-sensitive match, so "image/jpg" gives an empty view. The names returned must stay
// the same as those of EmbeddedRasterSignature, because ResolveEmbeddedRaster compares the two.
std::string_view FormatOfMime(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpeg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return {};
}

// Changes ASCII letters only, independent of locale; used to show format names in error messages.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Both strings are owned copies, so the result does not depend on the href text staying alive.
struct DataUri {
  std::string mime;
  std::string payload;  // without SVG white space
};

}  // namespace

// Looks only at the leading bytes; an empty view means none of the four formats. Each comparison
// is guarded by a length test, so short input is never read past its end.
std::string_view EmbeddedRasterSignature(std::span<const uint8_t> d) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), d.begin())) return "png";
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "jpeg";
  auto text = [&](size_t at, std::string_view s) {
    return d.size() >= at + s.size() &&
           std::equal(s.begin(), s.end(), d.begin() + static_cast<ptrdiff_t>(at),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  if (d.size() >= 6 && (text(0, "GIF87a") || text(0, "GIF89a"))) return "gif";
  // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file and is therefore not
  // compared.
  if (d.size() >= 12 && text(0, "RIFF") && text(8, "WEBP")) return "webp";
  return {};
}

base::Result<int64_t> EmbeddedRasterDecodedBytes(rasterimage::ColorModel model, int64_t width,
                                                 int64_t height) {
  // Rejected before the multiplication, so a zero or negative side never yields a footprint that
  // would pass the budget check.
  if (width <= 0 || height <= 0) {
    return base::Errorf("decoded dimensions %dx%d are not positive", width, height);
  }
  // The rasteriser charges a raster asset by the same function.
  return r2avovur::RasterDecodedBytes(model, width, height);
}

// Different sizes return at once without a poll. An error means the comparison was stopped, not
// that the bytes differ.
base::Result<bool> EqualRasterBytes(const base::Context& ctx, std::span<const uint8_t> a,
                                    std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i += kPieceBytes) {
    TRY(Poll(ctx));
    size_t n = std::min(kPieceBytes, a.size() - i);
    if (!std::equal(a.begin() + static_cast<ptrdiff_t>(i),
                    a.begin() + static_cast<ptrdiff_t>(i + n),
                    b.begin() + static_cast<ptrdiff_t>(i))) {
      return false;
    }
  }
  TRY(Poll(ctx));
  return true;
}

// Expects text without white space and with a length divisible by four, as ParseDataUri leaves it.
base::Result<std::string> DecodeCanonicalEmbeddedBase64(const base::Context& ctx,
                                                        std::string_view text) {
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // Each four characters give three bytes, less one per padding sign: eight characters ending in
  // "==" give 8 / 4 * 3 - 2 = 4 bytes.
  size_t expected = text.size() / 4 * 3 - padding;
  std::string out;
  out.reserve(expected);
  // The piece size must stay a multiple of four, or a cut would fall inside a base64 group and
  // valid data would fail.
  for (size_t i = 0; i < text.size(); i += kPieceBytes) {
    TRY(Poll(ctx));
    base::Result<void> r = base::DecodeBase64CanonicalInto(text.substr(i, kPieceBytes), out);
    if (!r.ok()) return base::Error::New(std::string(kMalformedBase64));
  }
  TRY(Poll(ctx));
  // Since pieces are decoded separately, padding at the end of an earlier piece could look valid
  // on its own. It would leave the total short of the expected size and is caught here.
  if (out.size() != expected) return base::Error::New(std::string(kMalformedBase64));
  return out;
}

namespace {

// Splits the href into MIME type and payload and checks the payload's form without decoding it.
// Scheme, MIME type and marker must be in lower case, exactly as written here.
base::Result<DataUri> ParseDataUri(SvgImporter& importer, std::string_view href) {
  const base::Context& ctx = importer.ctx();
  if (href.size() <= 4 || !href.starts_with("data:")) {
    return importer.Errorf(
        "element <image> href must be one embedded data: raster; external, file, network, blob, "
        "and local references are forbidden");
  }
  std::string_view rest = href.substr(5);
  size_t comma = std::string_view::npos;
  // The bound is inclusive because it limits the comma's index: a comma at index 64 follows
  // exactly 64 bytes of metadata. The rest of a long href is not scanned.
  for (size_t i = 0; i < rest.size() && i <= kMaxDataUriMetadataBytes; ++i) {
    if (i % 32 == 0) TRY(Poll(ctx));
    if (rest[i] == ',') {
      comma = i;
      break;
    }
  }
  if (comma == std::string_view::npos) {
    // A short text was searched to its end, so the comma really is missing; in a longer one the
    // search stopped at the limit.
    if (rest.size() <= kMaxDataUriMetadataBytes) {
      return importer.Errorf("element <image> data URI is missing its comma separator");
    }
    return importer.Errorf("element <image> data URI metadata exceeds limit %d",
                           kMaxDataUriMetadataBytes);
  }
  std::string_view metadata = rest.substr(0, comma);
  // Exactly one semicolon is allowed, so extra parameters such as a charset are refused.
  size_t semicolon = metadata.find(';');
  if (semicolon == std::string_view::npos ||
      metadata.find(';', semicolon + 1) != std::string_view::npos ||
      metadata.substr(semicolon + 1) != "base64") {
    return importer.Errorf(
        "element <image> data URI must contain one MIME type followed by one final base64 marker");
  }
  std::string_view mime = metadata.substr(0, semicolon);
  if (FormatOfMime(mime).empty()) {
    return importer.Errorf(
        "element <image> has unsupported data URI MIME type; expected image/png, image/jpeg, "
        "image/gif, or image/webp");
  }
  std::string_view raw = rest.substr(comma + 1);
  std::string payload;
  payload.reserve(raw.size());
  // White space is dropped first because the checks below and the decoder count characters in
  // groups of four.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i % kPollBytes == 0) TRY(Poll(ctx));
    if (!IsSvgSpace(raw[i])) payload += raw[i];
  }
  if (payload.empty()) return importer.Errorf("element <image> data payload is empty");
  // "QQ==" passes, while "Q===" fails at its first "=", which lies three places from the end. The
  // loop stops at the first bad character.
  bool canonical = payload.size() % 4 == 0;
  for (size_t i = 0; i < payload.size() && canonical; ++i) {
    if (i % kPollBytes == 0) TRY(Poll(ctx));
    char c = payload[i];
    if (c == '=') {
      // Only the last two places, and never followed by anything but "=".
      canonical = i + 2 >= payload.size() && (i + 1 == payload.size() || payload[i + 1] == '=');
    } else {
      canonical = IsBase64Digit(c);
    }
  }
  TRY(Poll(ctx));
  if (!canonical) return importer.Errorf("%s", kMalformedBase64);
  return DataUri{std::string(mime), std::move(payload)};
}

}  // namespace

// The id depends only on MIME type and bytes, so equal images get equal ids wherever they occur.
// Changing the tag, the separators or their order changes every id.
base::Result<std::string> EmbeddedRasterContentId(const base::Context& ctx, std::string_view mime,
                                                  std::span<const uint8_t> data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (md == nullptr || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return base::Error::New("sha-256 is unavailable");
  }
  static constexpr char kTag[] = "velasvgimport:raster";
  const uint8_t zero = 0;
  // The tag's terminating zero is left out of the length and the separator is hashed explicitly.
  // The zero after the MIME type keeps its end distinct from the start of the data.
  EVP_DigestUpdate(md.get(), kTag, sizeof kTag - 1);
  EVP_DigestUpdate(md.get(), &zero, 1);
  EVP_DigestUpdate(md.get(), mime.data(), mime.size());
  EVP_DigestUpdate(md.get(), &zero, 1);
  for (size_t i = 0; i < data.size(); i += kPieceBytes) {
    TRY(Poll(ctx));
    EVP_DigestUpdate(md.get(), data.data() + i, std::min(kPieceBytes, data.size() - i));
  }
  TRY(Poll(ctx));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "svg-raster:";
  // High half first, so byte 0xAF becomes "af". SHA-256 gives 32 bytes and thus 64 digits after
  // the prefix.
  for (unsigned int i = 0; i < length; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 15];
  }
  return id;
}

// Returns the id of the stored asset, adding it if it is new. Assets and both byte totals change
// only after the last check, so a refused image is never charged.
base::Result<std::string> SvgImporter::ResolveEmbeddedRaster(std::string_view href) {
  DataUri uri = TRY(ParseDataUri(*this, href));
  base::Result<std::string> decoded = DecodeCanonicalEmbeddedBase64(ctx_, uri.payload);
  if (!decoded.ok()) {
    // The decoder reports a stopped context and bad data alike as an error; polling first keeps
    // cancellation from being reported as malformed base64.
    TRY(PollContext());
    return Errorf("%s", kMalformedBase64);
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(decoded->data()),
                                 decoded->size());
  if (bytes.empty()) return Errorf("element <image> data payload is empty");
  if (static_cast<int64_t>(bytes.size()) > limits_.max_bytes) {
    return Errorf("embedded raster bytes exceed limit %d", limits_.max_bytes);
  }
  std::string_view format = FormatOfMime(uri.mime);
  std::string_view signature = EmbeddedRasterSignature(bytes);
  if (signature.empty()) return Errorf("element <image> data has no supported raster signature");
  if (signature != format)
    return Errorf("element <image> MIME type does not match its raster signature");
  std::string id = TRY(EmbeddedRasterContentId(ctx_, uri.mime, bytes));
  // A repeated image returns here, before the resource and byte limits, so it is charged once
  // however often it is used. The bytes are compared as well, so a match does not rest on the hash
  // alone.
  if (auto it = assets_.find(id); it != assets_.end()) {
    const auto* held = std::get_if<vo::RasterAsset>(&it->second);
    if (held != nullptr && held->mime_type == uri.mime &&
        TRY(EqualRasterBytes(ctx_, held->data, bytes))) {
      return id;
    }
    return Errorf("embedded raster content ID collision");
  }
  // Assets and declared ids share one limit, and ">=" leaves room for the one about to be added:
  // with a limit of 10, 6 assets and 4 ids, a new image is refused.
  if (static_cast<int64_t>(assets_.size()) + declared_ids_ >= limits_.max_resources) {
    return Errorf("declared resource count exceeds limit %d", limits_.max_resources);
  }
  if (embedded_raster_bytes_ + static_cast<int64_t>(bytes.size()) > limits_.max_bytes) {
    return Errorf("embedded raster bytes exceed limit %d", limits_.max_bytes);
  }
  // The container is inspected before the dimensions are read, and both steps use the format that
  // the signature has confirmed.
  base::Result<void> inspected = InspectStaticEmbeddedRaster(ctx_, format, bytes);
  if (!inspected.ok()) {
    TRY(PollContext());
    return Errorf("element <image> has unsupported or malformed %s data: %v", Upper(format),
                  inspected.error());
  }
  base::Result<rasterimage::ImageConfig> config = rasterimage::Config(ctx_, *decoded, format);
  if (!config.ok()) {
    TRY(PollContext());
    return Errorf("element <image> has malformed %s dimensions: %v", Upper(format), config.error());
  }
  if (config->animated)
    return Errorf("element <image> has unsupported animated %s data", Upper(format));
  base::Result<int64_t> footprint =
      EmbeddedRasterDecodedBytes(config->model, config->width, config->height);
  if (!footprint.ok()) {
    return Errorf("element <image> has invalid decoded dimensions: %v", footprint.error());
  }
  // A decoded limit of zero means not set, and the general byte limit applies instead. Decoded
  // size is counted separately because a small file can expand to a large bitmap.
  int64_t budget =
      limits_.max_decoded_raster_bytes != 0 ? limits_.max_decoded_raster_bytes : limits_.max_bytes;
  if (decoded_raster_bytes_ + *footprint > budget) {
    return Errorf("embedded raster decoded bytes exceed limit %d", budget);
  }
  TRY(PollContext());
  vo::RasterAsset asset;
  asset.mime_type = uri.mime;
  asset.data.assign(bytes.begin(), bytes.end());
  asset.pixel_width = config->width;
  asset.pixel_height = config->height;
  asset.decoded_bytes = *footprint;
  assets_.emplace(id, std::move(asset));
  embedded_raster_bytes_ += static_cast<int64_t>(bytes.size());
  decoded_raster_bytes_ += *footprint;
  return id;
}

// Size and aspect ratio are checked before the href is resolved, so bad geometry is reported
// without decoding any data.
base::Result<SvgGeometry> SvgImporter::CompileEmbeddedImage(SvgElement* element) {
  if (!element->children.empty()) return Errorf("element <image> cannot contain child elements");
  const std::string_view* href = element->Attr("href");
  if (href == nullptr) return Errorf("element <image> requires one data: href");
  if (element->Attr("width") == nullptr || element->Attr("height") == nullptr) {
    return Errorf("element <image> requires explicit width and height");
  }
  double x = TRY(LengthAttribute(element, "x", false, 0));
  double y = TRY(LengthAttribute(element, "y", false, 0));
  double width = TRY(LengthAttribute(element, "width", true, 0));
  double height = TRY(LengthAttribute(element, "height", true, 0));
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(width > 0) || !(height > 0)) {
    return Errorf("element <image> width and height must be positive");
  }
  // Each value may be finite while the far edge is not: 1e308 + 1e308 overflows to infinity.
  if (!std::isfinite(x + width) || !std::isfinite(y + height)) {
    return Errorf("element <image> geometry exceeds the finite numeric domain");
  }
  const std::string_view* par = element->Attr("preserveAspectRatio");
  vo::AspectRatio aspect =
      TRY(ParseAspectRatioFor(par ? std::string_view(*par) : "", "embedded image"));
  // Without an overflow declaration any fit is accepted. An explicit "visible" is refused with
  // slice, where the scaled image can extend beyond its box.
  if (auto it = element->declarations.find("overflow"); it != element->declarations.end()) {
    if (TrimUnicodeSpace(it->second) != "visible" || aspect.fit == vo::AspectFit::kFitSlice) {
      return Errorf("unsupported overflow on <image>");
    }
  }
  SvgGeometry g;
  // An external reference is tolerated only when the element or an ancestor has display none. The
  // result then carries just its kind, with no box or asset. Otherwise control falls through to
  // ResolveEmbeddedRaster, which refuses the href.
  if (!href->starts_with("data:")) {
    for (const SvgElement* e = element; e != nullptr; e = e->parent) {
      auto it = e->declarations.find("display");
      if (it != e->declarations.end() && EqualFoldAscii(it->second, "none")) {
        g.kind = SvgGeometryKind::kExternalImage;
        return g;
      }
    }
  }
  // Embedded data is resolved and charged even under display none, since the check above covers
  // external references only.
  g.asset = TRY(ResolveEmbeddedRaster(*href));
  g.kind = SvgGeometryKind::kImage;
  g.box = {x, y, width, height};
  g.aspect = aspect;
  return g;
}

}  // namespace vela::velasvgimport
