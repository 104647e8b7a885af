// Source classification, data URIs, the probe and the SVG check.
#include <gtest/gtest.h>
#include <zlib.h>

#include "vela/lib/imageasset/imageasset_internal.h"

namespace vela::imageasset {
namespace probe_test {

using namespace internal;  // NOLINT: the package's helpers under test

// Pins the observable results of source classification, labels, data URI decoding, bounded reads,
// the SVG check and the probe, mostly as tables of input and exact error text. The helpers supply
// generous shared limits, gzip data and an admission callback that refuses nothing, so a case
// fails for the reason it names. Tests that need a tight bound change their own copy of the
// limits. Since messages are compared word for word, rewording an error in the library means
// changing the tables here.
Limits ProbeTestLimits() {
  Limits l;
  l.max_fetched_bytes = 1 << 20;
  l.max_encoded_bytes = 1 << 20;
  l.max_decompressed_bytes = 1 << 20;
  l.max_svg_bytes = 1 << 20;
  l.max_decoded_width = 4096;
  l.max_decoded_height = 4096;
  l.max_decoded_pixels = 1 << 22;
  l.max_assets = 100;
  l.max_cumulative_encoded_bytes = 1 << 24;
  l.max_cumulative_decoded_bytes = 1 << 26;
  return l;
}

// Compresses in a single deflate call. That works because deflateBound gives a worst-case size for
// this stream, so Z_FINISH has room to complete; a smaller buffer would leave a cut-off stream.
std::string GzipOf(std::string_view text) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 selects a gzip header and trailer instead of the zlib
  // wrapper.
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, uLong(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = uInt(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  // total_out is read before deflateEnd releases the stream, and the resize drops the unused tail,
  // so the result holds just the gzip bytes.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Admits every request whatever the two amounts. The inner function does nothing but is not empty,
// so calling it cannot throw std::bad_function_call.
Admission FreeAdmission() {
  return [](int64_t, int64_t) -> base::Result<std::function<void()>> {
    return std::function<void()>([] {});
  };
}

const char* kSVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect/></svg>)";
const char* kDoctype11 =
    R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)";

// Refusals first, then the accepted edges. A name with a colon such as "img:1.png" is read as a
// URI with a scheme, not as a file, and the scheme is quoted in the case it was written, as "C"
// shows.
TEST(ImageSource, ClassificationTable) {
  auto resolver = Resolver::Make(ResolverOptions{"/srv/diagrams", localfile::Policy::Root("/srv"),
                                                 nullptr, "", ProbeTestLimits(), nullptr, 1});
  struct Case {
    std::string source, want_error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "empty source"},
           {std::string(65537, 'a'), "source locator bytes 65537 exceeds limit 65536"},
           {"//host/a.png",
            "network-path references beginning with // are unsupported; use an explicit http:// "
            "or https:// URL"},
           {"mailto:someone@example.com", "unsupported URI scheme \"mailto\""},
           {"img:1.png", "unsupported URI scheme \"img\""},
           {"C:/x.png", "unsupported URI scheme \"C\""},
           {"http://", "HTTP URL has no host"},
           {"http://exa mple.com/", "invalid HTTP URL"},
           {"data:image/png;base64", "data URI has no comma separator"},
           {"data:" + std::string(4097, 'a'), "data URI metadata bytes 4097 exceeds limit 4096"},
           {"/etc/passwd",
            "localfile: access denied: \"/etc/passwd\" is outside configured root \"/srv\""},
       }) {
    // Cut to 40 characters so that the 65537-byte source does not flood the failure output.
    SCOPED_TRACE(c.source.substr(0, 40));
    base::Result<SourceSpec> spec = resolver->ClassifySource(base::Context(), c.source);
    ASSERT_FALSE(spec.ok());
    EXPECT_EQ(spec.error().Message(), c.want_error);
  }
  // A comma as the 4097th byte after the prefix is accepted.
  EXPECT_TRUE(
      resolver->ClassifySource(base::Context(), "data:" + std::string(4096, 'a') + ",x").ok());
  // A data URI of 65537 bytes is classified normally.
  EXPECT_TRUE(resolver->ClassifySource(base::Context(), "data:," + std::string(65531, 'a')).ok());

  // The fragment plays no part in the key or the fetched URL, so both spellings share one key.
  // User info and query stay in url, which needs them for the request, but are left out of the
  // label.
  SourceSpec a = *resolver->ClassifySource(base::Context(), "https://u:p@example.com/a.png?q=1#f");
  SourceSpec b = *resolver->ClassifySource(base::Context(), "https://u:p@example.com/a.png?q=1");
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.label, "https://example.com/a.png");
  EXPECT_EQ(a.url, "https://u:p@example.com/a.png?q=1");
  // A relative path resolves against the base directory /srv/diagrams, so it gets the same key as
  // its absolute form, while the label keeps the text as written.
  SourceSpec rel = *resolver->ClassifySource(base::Context(), "img/a.png");
  SourceSpec abs = *resolver->ClassifySource(base::Context(), "/srv/diagrams/img/a.png");
  EXPECT_EQ(rel.key, abs.key);
  EXPECT_EQ(rel.label, "img/a.png");
  EXPECT_EQ(abs.path, "/srv/diagrams/img/a.png");
  // With an empty base directory and a default policy, even a plain relative file name is denied.
  auto disabled = Resolver::Make(
      ResolverOptions{"", localfile::Policy(), nullptr, "", ProbeTestLimits(), nullptr, 1});
  EXPECT_TRUE(base::Is(disabled->ClassifySource(base::Context(), "a.png").error(),
                       localfile::ErrAccessDenied));
}

// Labels keep what identifies a source and drop the rest: payloads, user info, queries and
// fragments. A media type that fails the label check, like "<script>", becomes the fixed text
// "data URI", and an unsupported scheme keeps its name with the remainder redacted.
TEST(ImageSource, DisplayLabelsHidePayloadsAndSecrets) {
  struct Case {
    std::string source, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"data:image/png;base64,AAAA", "data:image/png"},
           {"DATA: text/plain ,x", "data:text/plain"},
           {"data:<script>,x", "data URI"},
           {"//evil/x", "<network-path reference>"},
           {std::string(65537, 'x'), "<oversized source locator>"},
           {"a/b.png", "a/b.png"},
           {"mailto:a@b.c", "mailto:<redacted>"},
           {"https://user:pw@host/p?token=1#x", "https://host/p"},
           {"http://host/p?", "http://host/p"},
           {"http://ho st/", "<malformed URI>"},
       }) {
    EXPECT_EQ(DisplaySource(c.source), c.want) << c.source.substr(0, 40);
  }
  EXPECT_TRUE(SafeMediaTypeLabel("image/svg+xml"));
  EXPECT_FALSE(SafeMediaTypeLabel("/svg"));
  EXPECT_FALSE(SafeMediaTypeLabel("a/b/c"));
}

// Base64 may omit its padding and may contain line breaks, but a space or half of the padding
// ("Zg=") is refused. In the percent-encoded form '+' stays a plus sign and does not become a
// space.
TEST(ImageSource, DataURIsDecode) {
  Limits limits = ProbeTestLimits();
  auto resolver =
      Resolver::Make(ResolverOptions{"", localfile::Policy(), nullptr, "", limits, nullptr, 1});
  auto load = [&](const std::string& uri) {
    return resolver->LoadData(base::Context(), SourceSpec{SourceKind::kData, uri, "", "", "", ""});
  };
  struct Case {
    std::string uri, want_data, want_error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"data:text/plain;base64,Zm9vYg", "foob", ""},
           {"data:text/plain;BASE64,Zm9v\r\nYmFy", "foobar", ""},
           {"DATA:;base64,Zm9vYg==", "foob", ""},
           {"data:,a%20b+c", "a b+c", ""},
           {"data:;base64;charset=x,Zg==", "", "data URI base64 marker must occur once and last"},
           {"data:,abc%4", "", "decode data URI escapes: incomplete percent escape"},
           {"data:,%G1x", "", "decode data URI escapes: invalid percent escape"},
           {"data:;base64,Zm9v YmFy", "", "decode data URI base64: "},
           {"data:;base64,Zg=", "", "decode data URI base64: illegal base64 data"},
       }) {
    SCOPED_TRACE(c.uri);
    base::Result<LoadedSource> loaded = load(c.uri);
    if (c.want_error.empty()) {
      ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
      EXPECT_EQ(loaded->data, c.want_data);
    } else {
      ASSERT_FALSE(loaded.ok());
      // Compares just the prefix, so a row can leave the decoder's detail open, as the one ending
      // in "base64: " does.
      EXPECT_EQ(loaded.error().Message().substr(0, c.want_error.size()), c.want_error);
    }
  }
  // Fetched bytes count the payload as written, decompressed bytes the result: "%3Csvg%2F%3E" is
  // 12 characters and decodes to the 6 bytes "<svg/>".
  LoadedSource typed = *load("data: image/svg+xml ;charset=utf-8,%3Csvg%2F%3E");
  EXPECT_EQ(typed.mime_hint, "image/svg+xml");
  EXPECT_EQ(typed.fetched_bytes, 12);
  EXPECT_EQ(typed.decompressed_bytes, 6);
  // The payload bound holds exactly at the limit.
  limits.max_fetched_bytes = 10;
  auto tight =
      Resolver::Make(ResolverOptions{"", localfile::Policy(), nullptr, "", limits, nullptr, 1});
  EXPECT_TRUE(tight->ClassifySource(base::Context(), "data:," + std::string(10, 'a')).ok());
  // The refusal already comes from ClassifySource, before any decoding. The 6 bytes of "data:," do
  // not count: 10 payload bytes pass and 11 fail.
  base::Error over =
      tight->ClassifySource(base::Context(), "data:," + std::string(11, 'a')).error();
  ASSERT_NE(base::As<LimitError>(over), nullptr);
  EXPECT_EQ(over.Message(), "fetched bytes 11 exceeds limit 10");
}

TEST(ImageSource, BoundedReadingGivesUpOnEndlessEmptyReads) {
  // This reader returns no bytes and no error on every call; without a cap on such reads,
  // ReadBounded would loop forever.
  Reader empty = [](char*, size_t) { return ReadResult{}; };
  EXPECT_EQ(ReadBounded(base::Context(), empty, 10, "x").error().Message(),
            "multiple Read calls return no data or error");
  Reader endless = [](char* out, size_t capacity) {
    std::memset(out, 'a', capacity);
    return ReadResult{capacity, false, base::Error()};
  };
  // The message gives the total read when the bound was found to be passed, here 65536, not the
  // limit plus one.
  EXPECT_EQ(ReadBounded(base::Context(), endless, 40000, "decompressed bytes").error().Message(),
            "decompressed bytes 65536 exceeds limit 40000");
}

TEST(SVGCheck, RulesAndBounds) {
  const std::string d = kDoctype11;
  struct Case {
    std::string name, svg, want;  // empty want: valid
  };
  // Builds the given number of nested <g> elements; the enclosing <svg> adds one more level, so
  // 255 reaches the limit of 256 and 256 goes over it.
  auto nested = [](int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "<g>";
    for (int i = 0; i < levels; ++i) out += "</g>";
    return out;
  };
  // Several rows reach their message through expat's own error and not a callback: the second
  // root, the text after the root, the leading space before the declaration and the second
  // DOCTYPE. In "latin1", the lone byte E9 is not valid UTF-8 and passes because the declaration
  // names ISO-8859-1.
  for (const Case& c : std::initializer_list<Case>{
           {"plain", kSVG, ""},
           {"doctype", "<?xml version=\"1.0\"?>\n" + d + "\n" + kSVG, ""},
           {"bom", "\xEF\xBB\xBF" + std::string(kSVG), ""},
           {"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg>\xE9</svg>", ""},
           {"no namespace", "<svg/>", ""},
           {"html root", "<html/>", "root element is not svg"},
           {"two roots", "<svg/><svg/>", "multiple root elements"},
           {"only comments", "<?xml version=\"1.0\"?><!-- a --><!-- b -->",
            "missing or unclosed svg root element"},
           {"unclosed", "<svg><g>", "malformed SVG XML"},
           {"namespace", "<svg xmlns=\"urn:x\"/>", "svg root has an unexpected namespace"},
           {"late declaration", " <?xml version=\"1.0\"?><svg/>",
            "processing instruction is not allowed"},
           {"stylesheet", "<?xml-stylesheet href=\"a.css\"?><svg/>",
            "processing instruction is not allowed"},
           {"pi inside", "<svg><?php x?></svg>", "processing instruction is not allowed"},
           {"text outside", "<svg/>junk", "text outside svg root element"},
           {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><svg/>",
            "malformed SVG XML"},
           {"entity", "<svg>&nbsp;</svg>", "malformed SVG XML"},
           {"internal subset", "<!DOCTYPE svg [<!ENTITY a \"b\">]><svg>&a;</svg>",
            "unsupported SVG: XML directive or DTD"},
           {"two doctypes", d + d + kSVG, "unsupported SVG: XML directive or DTD"},
           {"doctype after root", std::string(kSVG) + d, "unsupported SVG: XML directive or DTD"},
           {"deep", "<svg>" + nested(255) + "</svg>", ""},
           {"too deep", "<svg>" + nested(256) + "</svg>", "SVG XML depth 257 exceeds limit 256"},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<void> valid = ValidateSVG(base::Context(), c.svg, 1 << 20);
    if (c.want.empty()) {
      EXPECT_TRUE(valid.ok()) << valid.error().Message();
    } else {
      ASSERT_FALSE(valid.ok());
      EXPECT_EQ(valid.error().Message(), c.want);
    }
  }
  // The message alone is not enough: the error must still match ErrUnsupportedSVG through its
  // wrapping, so code can test for it.
  EXPECT_TRUE(
      base::Is(ValidateSVG(base::Context(), d + d + kSVG, 1 << 20).error(), ErrUnsupportedSVG));
  // With 300 bytes, elements and attributes get 300 / 3 + 1 = 101 and tokens 300 / 2 + 2 = 152.
  SVGValidationLimits limits = ValidationLimitsForSVG(300);
  EXPECT_EQ(limits.max_elements, 101);
  EXPECT_EQ(limits.max_attributes, 101);
  EXPECT_EQ(limits.max_tokens, 152);
  // 5 + 289 + 6 = 300 bytes, exactly at the bound; one more space is refused by size before
  // parsing starts.
  std::string svg300 = "<svg>" + std::string(289, ' ') + "</svg>";
  ASSERT_EQ(svg300.size(), 300u);
  EXPECT_TRUE(ValidateSVG(base::Context(), svg300, 300).ok());
  EXPECT_EQ(ValidateSVG(base::Context(), svg300 + " ", 300).error().Message(),
            "SVG bytes 301 exceeds limit 300");
  // The bound of 1000 would allow 334 elements, so the element limit is lowered by hand. The
  // document has 5 + 404 + 6 = 415 bytes, which keeps the byte limit out of play, and the root
  // plus 101 <g/> makes 102 elements.
  SVGValidationLimits limits_for_many = ValidationLimitsForSVG(1000);
  limits_for_many.max_elements = 101;
  std::string many;
  for (int i = 0; i < 101; ++i) many += "<g/>";
  EXPECT_EQ(ValidateSVGWithLimits(base::Context(), "<svg>" + many + "</svg>", limits_for_many)
                .error()
                .Message(),
            "SVG elements 102 exceeds limit 101");
}

TEST(ImageProbe, DeclaredTypesAndCompressedSVG) {
  Limits limits = ProbeTestLimits();
  // Captures limits by reference, so the lower max_svg_bytes set further down applies to later
  // calls of this same lambda.
  auto probe = [&](std::string_view data, std::string_view mime) {
    return ProbeResource(base::Context(), data, mime, int64_t(data.size()), int64_t(data.size()),
                         limits, FreeAdmission());
  };
  std::string gz = GzipOf(kSVG);
  for (std::string_view mime :
       {"image/svg+xml", "application/xml", "text/xml; charset=utf-8", "application/svg+xml"}) {
    SCOPED_TRACE(mime);
    ResourcePtr svg = *probe(gz, mime);
    EXPECT_EQ(svg->ResourceKind(), Kind::kSVG);
    // The resource holds the expanded text, and both sizes below are the length of the SVG, not of
    // the gzip data.
    EXPECT_EQ(*svg->BytesContext(base::Context()), kSVG);
    EXPECT_EQ(svg->DecompressedBytes(), int64_t(std::strlen(kSVG)));
    EXPECT_EQ(svg->DecodedBytes(), int64_t(std::strlen(kSVG)));
  }
  // The same gzip bytes that pass with an XML type are refused when no type is declared, and the
  // message then names the sniffed type.
  EXPECT_EQ(probe(gz, "").error().Message(),
            "unsupported or malformed image (sniffed \"application/x-gzip\")");
  EXPECT_EQ(probe("<html/>", "image/png").error().Message(),
            "unsupported or malformed image with MIME type \"image/png\"");
  EXPECT_EQ(probe("<html/>", "image/svg+xml").error().Message(),
            "malformed SVG: root element is not svg");
  EXPECT_EQ(probe("plain words", "").error().Message(),
            "unsupported or malformed image (sniffed \"text/plain\")");
  EXPECT_EQ(probe("", "").error().Message(), "empty image resource");
  // Content outweighs the declared type: valid SVG labelled as PNG is still accepted as SVG.
  ResourcePtr declared_png = *probe(kSVG, "image/png");
  EXPECT_EQ(declared_png->ResourceKind(), Kind::kSVG);
  // A DOCTYPE refusal passes through unchanged whatever the declared type.
  std::string bad = "<!DOCTYPE svg [<!ENTITY a \"b\">]><svg/>";
  EXPECT_EQ(probe(bad, "").error().Message(), "unsupported SVG: XML directive or DTD");
  // A compressed SVG that expands beyond the bound.
  limits.max_svg_bytes = 1000;
  // 5 + 5000 + 6 = 5011 bytes of mostly spaces compress to far below 1000, so the limit is passed
  // during expansion and not by the input itself.
  std::string big = "<svg>" + std::string(5000, ' ') + "</svg>";
  base::Error expanded = probe(GzipOf(big), "image/svg+xml").error();
  ASSERT_NE(base::As<LimitError>(expanded), nullptr);
  EXPECT_EQ(base::As<LimitError>(expanded)->name, "SVG bytes");
  // Searching backwards from position 0 can match there alone, which makes this a prefix test. The
  // byte count that follows is left open.
  EXPECT_EQ(expanded.Message().rfind("malformed SVG (raw validation failed: not raw SVG XML; "
                                     "compressed fallback failed): SVG bytes ",
                                     0),
            0u);
}

TEST(ImageProbe, MimeAndBoundHelpers) {
  // Covers trimming, lower-casing, dropping parameters and mapping the "jpg" and "x-png" aliases
  // to their usual names.
  EXPECT_EQ(NormalizeMIME(" Image/JPG ; q=1"), "image/jpeg");
  EXPECT_EQ(NormalizeMIME("image/x-png"), "image/png");
  EXPECT_EQ(NormalizeMIME("  "), "");
  Limits l = ProbeTestLimits();
  // SVGByteLimit picks the smallest of the three bounds. At 10 each, the SVG bound wins the tie;
  // lowering encoded to 9 and then decompressed to 8 moves the choice each time.
  l.max_svg_bytes = 10, l.max_encoded_bytes = 10, l.max_decompressed_bytes = 10;
  EXPECT_EQ(SVGByteLimit(l).name, "SVG bytes");
  l.max_encoded_bytes = 9;
  EXPECT_EQ(SVGByteLimit(l).name, "encoded bytes");
  l.max_decompressed_bytes = 8;
  EXPECT_EQ(SVGByteLimit(l).name, "decompressed bytes");
  EXPECT_EQ(MimeForFormat("tiff").error().Message(), "unsupported raster format \"tiff\"");
  EXPECT_EQ(SniffContentType("<!DOCTYPE html><p>"), "text/html; charset=utf-8");
  // The explicit length is needed because a string built from the bare literal would end at the
  // leading NUL and be empty.
  EXPECT_EQ(SniffContentType(std::string("\0\1", 2)), "application/octet-stream");
}

}  // namespace probe_test
}  // namespace vela::imageasset
