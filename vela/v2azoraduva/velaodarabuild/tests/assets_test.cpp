/*
 * Checks how image sources and LaTeX formulas become assets of a document and how nodes refer to
 * them. A source goes through the resolver and, if it is an SVG, through an import bounded by
 * limits per import and by budgets for the whole document; the result is stored in the builder
 * under an id hashed from its content. The tests share that state within one builder on purpose,
 * to see entries reused, counters charged and collisions refused. Expected ids are computed with
 * an outside program, and the last step of several tests is a full Build of a small board.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "base/text/base64.h"
#include "vela/lib/imageasset/imageasset.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::velaodarabuild {
namespace assets_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// A 1 x 1 PNG.
constexpr const char* kPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg"
    "==";
// Its width and height of 20 and 10 come back as the view box of the imported asset.
constexpr const char* kSVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
    "<rect width=\"20\" height=\"10\" fill=\"red\"/></svg>";

// Generous bounds for the tiny images used here: 1 << 20 is one MiB for a single source, and the
// cumulative bounds are 4 MiB encoded and 16 MiB decoded.
imageasset::Limits ResolverLimits() {
  imageasset::Limits l;
  l.max_fetched_bytes = 1 << 20;
  l.max_encoded_bytes = 1 << 20;
  l.max_decompressed_bytes = 1 << 20;
  l.max_svg_bytes = 1 << 20;
  l.max_decoded_width = 4096;
  l.max_decoded_height = 4096;
  // About 4.2 million pixels, a quarter of 4096 x 4096, so an image of full width can be at most
  // 1024 high.
  l.max_decoded_pixels = 1 << 22;
  l.max_assets = 100;
  l.max_cumulative_encoded_bytes = 1 << 22;
  l.max_cumulative_decoded_bytes = 1 << 24;
  return l;
}

// Makes a resolver that can serve data URLs only, together with limits and budgets far above what
// the small test images use. Tests of one bound copy the result and lower that single field.
AssetOptions TestAssets() {
  AssetOptions a;
  imageasset::ResolverOptions r;
  r.limits = ResolverLimits();
  // Files and HTTP sources are never there.
  r.load_external = imageasset::FileLoader(localfile::Policy(), r.limits);
  // The resolver options are moved away here, so the loader above has to read r.limits first.
  a.resolver = imageasset::Resolver::Make(std::move(r));
  // Both lists are filled by position. Moving a field in either struct would silently give these
  // numbers to other bounds.
  a.svg_import_limits = {100000, 0, 64, 10000, 100000, 100000, 100000, 1000, 8, 1000};
  a.svg_import_budget = {1000000, 100000, 1000000, 1000000, 1000000, 10000, 10000, 10000};
  return a;
}

// The default argument is evaluated on each call, so each caller gets a resolver of its own.
Options WithAssets(AssetOptions assets = TestAssets()) {
  Options o;
  o.assets = std::move(assets);
  return o;
}

std::string PNGSource() {
  std::string source = "data:image/png;base64,";
  source.append(kPNG);
  return source;
}
std::string SVGSource() { return "data:image/svg+xml;base64," + base::EncodeBase64(kSVG); }

// Splits a source the way a parsed URL holds it. The five characters cut off are "data:", which
// the scheme already stands for, so the source has to start with them.
v2irizoz::URL DataURL(const std::string& source) {
  v2irizoz::URL url;
  url.scheme = "data";
  url.opaque = source.substr(5);
  return url;
}

// sha256sum of a file holding the bytes.
std::string Sha256Sum(const std::string& bytes) {
  // The digest comes from the sha256sum program, so an expected id does not rest on the hashing
  // code under test. The directory lives until the function returns, long enough for the program
  // to read the file.
  base::TempDir dir;
  std::string path = (dir.path() / "bytes").string();
  // The stream is a temporary and closes at the end of this statement. A named stream could still
  // hold bytes in its buffer when the program reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
  base::ProgramResult run = base::RunProgram({"sha256sum", path});
  EXPECT_EQ(run.status, 0) << run.err;
  // The program prints 64 hex digits and then the file name, which is cut off.
  return run.out.substr(0, 64);
}

// Builds the bytes an image id is hashed from: kind, zero byte, MIME type, zero byte, content. For
// "image/png" that puts 1 + 1 + 9 + 1 = 12 bytes before the content. The zero bytes keep the end
// of the type apart from the start of the content.
std::string Prefixed(char kind, const std::string& mime, const std::string& bytes) {
  std::string all(1, kind);
  // A char and not a string literal: "\0" would be read as an empty string and append nothing.
  all += '\0';
  all += mime;
  all += '\0';
  return all + bytes;
}

TEST(SceneAssets, ContentAddressedImages) {
  BuilderFixture f({}, WithAssets());
  velaodara::AssetID png = *ResolveImageAsset(f.builder, "shape \"a\"", PNGSource());
  std::string bytes = *base::DecodeBase64(kPNG);
  // Kind 1 is a raster image and kind 2, further down, an SVG.
  EXPECT_EQ(png, "image:" + Sha256Sum(Prefixed(1, "image/png", bytes)));
  const auto& raster = std::get<velaodara::RasterAsset>(f.builder.Assets().at(png));
  EXPECT_EQ(raster.pixel_width, 1);
  EXPECT_EQ(raster.mime_type, "image/png");
  EXPECT_EQ(std::string(raster.data.begin(), raster.data.end()), bytes);

  // One asset per content, however it is spelled.
  velaodara::AssetID svg = *ResolveImageAsset(f.builder, "shape \"a\"", SVGSource());
  velaodara::AssetID same = *ResolveImageAsset(
      f.builder, "shape \"b\"", "data:image/svg+xml;base64," + base::EncodeBase64(kSVG) + "");
  EXPECT_EQ(svg, same);
  // Spells the same SVG a third way, with each byte that is not a letter or digit written as a
  // percent sign and two hex digits. "<" becomes %3C.
  std::string percent = "data:image/svg+xml,";
  for (char c : std::string(kSVG)) {
    // The cast matters for bytes over 127, which may be negative as char and are not allowed as an
    // argument of isalnum.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      percent += c;
    } else {
      // Room for the percent sign, two digits and the closing zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      percent += buf;
    }
  }
  EXPECT_EQ(*ResolveImageAsset(f.builder, "shape \"c\"", percent), svg);
  // Two assets, the PNG and the SVG, but three remembered sources: shape b's string equals shape
  // a's, while the percent form is new text for known content.
  EXPECT_EQ(f.builder.Assets().size(), 2u);
  EXPECT_EQ(f.builder.AssetIndex().ids_by_source.size(), 3u);
  EXPECT_EQ(svg, "image:" + Sha256Sum(Prefixed(2, "image/svg+xml", kSVG)));

  const auto& vector = std::get<velaodara::VectorAsset>(f.builder.Assets().at(svg));
  EXPECT_EQ(vector.view_box, (velaodara::Box{0, 0, 20, 10}));
  // An imported SVG is wrapped in a viewport node that clips to the view box, with the drawing as
  // its single child. Both ids derive from the asset's id.
  EXPECT_EQ(vector.root->id, svg + ":viewport");
  ASSERT_NE(vector.root->Clip(), nullptr);
  ASSERT_EQ(vector.root->children.size(), 1u);
  EXPECT_EQ(vector.root->children[0]->id, svg + ":content");

  // The kind is part of the digest.
  auto as_raster = *HashImageAsset(f.ctx, imageasset::Kind::kRaster, "image/svg+xml", kSVG);
  auto as_svg = *HashImageAsset(f.ctx, imageasset::Kind::kSVG, "image/svg+xml", kSVG);
  // MIME type and bytes are the same in both calls, so only the kind can make the digests differ.
  EXPECT_NE(as_raster, as_svg);
}

// A source that cannot be loaded does not fail the build. Both shapes get the same placeholder
// asset, while each source is still recorded and reported by itself.
TEST(SceneAssets, UnavailableSourcesShareThePlaceholder) {
  AssetOptions assets = TestAssets();
  // The set is held by a shared pointer, so the test sees what the builder adds even though the
  // options are passed on as a copy.
  assets.failed_sources = std::make_shared<std::set<std::string>>();
  std::vector<std::string> reported;
  // The callback writes to a local by reference, so that local has to outlive the builder.
  assets.on_asset_error = [&](const base::Error& err) { reported.push_back(err.Message()); };
  BuilderFixture f({}, WithAssets(assets));
  EXPECT_EQ(*ResolveImageAsset(f.builder, "shape \"a\"", "https://example.com/a.png"),
            "image:unavailable");
  EXPECT_EQ(*ResolveImageAsset(f.builder, "shape \"b\"", "https://example.com/b.png"),
            "image:unavailable");
  EXPECT_EQ(*assets.failed_sources,
            (std::set<std::string>{"https://example.com/a.png", "https://example.com/b.png"}));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("imageasset: source unavailable"), std::string::npos);
  ASSERT_EQ(f.builder.Assets().size(), 1u);
  const auto& placeholder =
      std::get<velaodara::VectorAsset>(f.builder.Assets().at("image:unavailable"));
  EXPECT_EQ(placeholder.view_box, (velaodara::Box{0, 0, 64, 64}));
  // The budgets are not charged for it.
  for (int64_t used : f.builder.AssetIndex().svg_import_used) EXPECT_EQ(used, 0);
}

TEST(SceneAssets, PlaceholderIsWellFormed) {
  // The exact size pins the document, so any edit to it has to be made here as well.
  EXPECT_EQ(UnavailableImageSVG().size(), 916u);
  base::TempDir dir;
  std::string path = (dir.path() / "unavailable.svg").string();
  std::ofstream(path) << UnavailableImageSVG();
  // With --noout the program only parses, and its exit status tells whether the XML is well
  // formed.
  base::ProgramResult run = base::RunProgram({"xmllint", "--noout", path});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Three ways to fail that, unlike an unavailable source, end in an error: no resolver at all, data
// that is no image, and a cancelled context.
TEST(SceneAssets, ResolverFailures) {
  BuilderFixture none({}, Options{});
  EXPECT_EQ(ResolveImageAsset(none.builder, "shape \"a\"", PNGSource()).error().Message(),
            "scene: shape \"a\" uses unsupported image/icon asset without a configured resolver");
  BuilderFixture f({}, WithAssets());
  // The payload decodes to three zero bytes, which are not a PNG whatever the MIME type says. The
  // error keeps the owner's name in front of the resolver's own message.
  base::Result<velaodara::AssetID> bad =
      ResolveImageAsset(f.builder, "shape \"a\"", "data:image/png;base64,AAAA");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("scene: shape \"a\" image asset: ", 0), 0u)
      << bad.error().Message();
  // A cancelled build reports its context's error.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  v2irizoz::Diagram board;
  Options options = WithAssets();
  // Built by hand and not with the fixture, because the test needs a context it can cancel after
  // the builder exists.
  Builder builder(ctx, board, options, z2udaduzudizeza::Find(0));
  cancel();
  EXPECT_TRUE(
      base::Is(ResolveImageAsset(builder, "shape \"a\"", PNGSource()).error(), base::ErrCanceled));
}

// Budgets apply to the sum of all imports in a document. What is left caps the next import, and
// what it really used is charged afterwards.
TEST(SceneAssets, ImportBudgets) {
  AssetOptions assets = TestAssets();
  assets.svg_import_budget.elements = 100;
  BuilderFixture f({}, WithAssets(assets));
  // A reference to the builder's own counters, so writing here stands in for earlier imports.
  // Index 0 counts source bytes and index 1 elements.
  auto& used = f.builder.AssetIndex().svg_import_used;
  used[1] = 60;
  // Of 100 elements 60 are used, so the next import may have 40, which is less than its own limit
  // would allow. With none left the import is refused before it starts.
  EXPECT_EQ(RemainingSVGImportLimits(f.builder, "shape \"a\"")->max_elements, 40);
  used[1] = 100;
  EXPECT_EQ(RemainingSVGImportLimits(f.builder, "shape \"a\"").error().Message(),
            "scene: shape \"a\" SVG asset has no remaining cumulative element count budget");

  // A charge may reach the budget exactly; one more leaves every counter.
  used[1] = 60;
  velasvgimport::Metrics metrics;
  metrics.source_bytes = 10;
  // 60 + 41 = 101, one over the budget.
  metrics.parsed_elements = 41;
  metrics.emitted_elements = 12;
  EXPECT_EQ(ReserveSVGImport(f.builder, "shape \"a\"", metrics).Message(),
            "scene: shape \"a\" SVG asset causes cumulative element count to exceed limit 100");
  // The source bytes alone would have fitted, but they are not charged either: all sums are
  // checked before the first counter changes.
  EXPECT_EQ(used[0], 0);
  EXPECT_EQ(used[1], 60);
  // 60 + 40 = 100 just fits. The 12 emitted elements are not added on top, or the sum would be
  // 112.
  metrics.parsed_elements = 40;
  EXPECT_FALSE(ReserveSVGImport(f.builder, "shape \"a\"", metrics));
  EXPECT_EQ(used[0], 10);
  EXPECT_EQ(used[1], 100);

  // A budget of zero does not mean unlimited. One such field is enough to refuse the import.
  assets.svg_import_budget.use_instances = 0;
  BuilderFixture g({}, WithAssets(assets));
  EXPECT_EQ(RemainingSVGImportLimits(g.builder, "shape \"a\"").error().Message(),
            "scene: shape \"a\" SVG asset requires positive document-wide import budgets");
}

// Rasters embedded in an SVG join the document's assets under their own ids, so an id may be there
// already. It may only be met again with equal content.
TEST(SceneAssets, MergingEmbeddedRasters) {
  BuilderFixture f({}, WithAssets());
  velaodara::RasterAsset one{"image/png", {1, 2, 3}, 1, 1, 4};
  // The copy differs in its data only, with type and sizes equal, so the comparison has to reach
  // the bytes.
  velaodara::RasterAsset other = one;
  other.data = {9};
  f.builder.Assets()["svg:raster:1"] = one;
  // Equal content merges silently.
  EXPECT_FALSE(MergeSVGImportAssets(f.builder, "shape \"a\"",
                                    {{"svg:raster:0", one}, {"svg:raster:1", one}}));
  EXPECT_TRUE(f.builder.Assets().contains("svg:raster:0"));
  // Different content fails and adds nothing.
  EXPECT_EQ(MergeSVGImportAssets(f.builder, "shape \"a\"",
                                 {{"svg:raster:1", other}, {"svg:raster:2", one}})
                .Message(),
            "scene: shape \"a\" SVG asset \"svg:raster:1\" collides with a different document "
            "resource");
  // The second entry was fine by itself. It stays out because a failed merge must not leave half
  // of an import behind.
  EXPECT_FALSE(f.builder.Assets().contains("svg:raster:2"));
  // Rasters can be merged in this way, a vector asset cannot, and the error names the type it met.
  EXPECT_EQ(
      MergeSVGImportAssets(f.builder, "shape \"a\"", {{"svg:vector", velaodara::VectorAsset{}}})
          .Message(),
      "scene: shape \"a\" SVG asset \"svg:vector\" has unsupported imported resource type "
      "VectorAsset");
}

TEST(SceneAssets, ImageNodesAndClips) {
  BuilderFixture f({}, WithAssets());
  struct Case {
    bool shape_clip;
    double radius;
    size_t commands;  // of the clip; 0: no clip
  };
  // With neither a shape clip nor a radius the node has no clip. A radius alone gives a rounded
  // box of 10 commands, and the clip of an image shape is another path with 12.
  for (const Case& k : {Case{false, 0, 0}, Case{false, 100, 10}, Case{true, 10, 12}}) {
    NodePtr node = *BuildImageNode(f.builder, "shape \"a\"", "a:image", PNGSource(), k.shape_clip,
                                   5, 6, 100, 60, k.radius);
    const auto& image = std::get<velaodara::Image>(node->primitive);
    EXPECT_EQ(image.box, (velaodara::Box{5, 6, 100, 60}));
    EXPECT_EQ(image.aspect.align, velaodara::AspectAlign::kAlignXMidYMid);
    if (k.commands == 0) {
      EXPECT_EQ(node->Clip(), nullptr);
      continue;
    }
    ASSERT_NE(node->Clip(), nullptr);
    EXPECT_EQ(node->Clip()->path.commands.size(), k.commands);
  }
  // A radius over half the side is clamped to half the side.
  NodePtr clamped =
      *BuildImageNode(f.builder, "shape \"a\"", "a:icon", PNGSource(), false, 0, 0, 32, 32, 99);
  // Half of 32 is 16, so a radius of 99 has to give the same kind of clip as one of 16.
  EXPECT_EQ(clamped->Clip()->path.commands.size(),
            RoundedBoxClip(0, 0, 32, 32, 16)->path.commands.size());
}

// Goes through Build to see the three places an image can come from: an icon on a shape, a shape
// that is itself an image, and an icon on a connection.
TEST(SceneAssets, ShapeAndConnectionIcons) {
  v2irizoz::Shape s = Rectangle("a", 0, 0, 100, 80);
  s.icon = DataURL(PNGSource());
  s.icon_position = "INSIDE_TOP_LEFT";
  v2irizoz::Shape image = Rectangle("img", 200, 0, 100, 60);
  image.type = "image";
  image.icon = DataURL(SVGSource());
  image.icon_border_radius = 10;
  v2irizoz::Connection c = Line("c", {{0, 200}, {300, 200}});
  c.icon = DataURL(PNGSource());
  c.icon_position = "INSIDE_MIDDLE_CENTER";
  v2irizoz::Diagram board = Board({s, image}, {c});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, WithAssets());
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::map<std::string, NodePtr> found;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    found[node->id.str()] = node;
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(doc->root);
  ASSERT_TRUE(found.contains("a:icon"));
  ASSERT_TRUE(found.contains("img:image"));
  ASSERT_TRUE(found.contains("c:icon"));
  const auto& icon = std::get<velaodara::Image>(found.at("a:icon")->primitive);
  EXPECT_EQ(icon.box.width, 40);  // half the smaller side of 100 x 80
  // An icon inside the top left corner keeps 5 away from both edges.
  EXPECT_EQ(icon.box.x, 5);
  EXPECT_EQ(icon.box.y, 5);
  EXPECT_EQ(found.at("img:image")->Clip()->path.commands.size(), 12u);
  const auto& line_icon = std::get<velaodara::Image>(found.at("c:icon")->primitive);
  // Icons on a connection are 32 x 32 whatever its length, with their top left corner at the
  // computed position.
  geo::PointRef at = v2irizoz::GetIconPosition(c);
  EXPECT_EQ(line_icon.box, (velaodara::Box{at->x, at->y, 32, 32}));
  // A node holds only the asset's id, so the document has to carry the asset itself.
  EXPECT_EQ(doc->assets.count(icon.asset), 1u);
  // The line is cut under the icon.
  EXPECT_TRUE(found.contains("c:geometry"));

  // An unknown position ends the build with an error that names shape, field and value, and is not
  // replaced by a default.
  s.icon_position = "UNLOCKED_TOP";
  board = Board({s});
  EXPECT_EQ(Build(nullptr, &board, WithAssets()).error().Message(),
            "scene: shape \"a\" field \"iconPosition\" has invalid value UNLOCKED_TOP: must "
            "identify a supported icon position");
}

// A shape with opacity 0 draws nothing, so its icon is not even resolved: the broken image data
// below would otherwise fail the build.
TEST(SceneAssets, HiddenShapesResolveNothing) {
  v2irizoz::Shape hidden = Rectangle("a", 0, 0);
  hidden.opacity = 0;
  hidden.icon = DataURL("data:image/png;base64,AAAA");  // would fail if resolved
  hidden.icon_position = "INSIDE_TOP_LEFT";
  v2irizoz::Diagram board = Board({hidden});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, WithAssets());
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // Only the type changes, and the build now fails although the opacity is still 0.
  hidden.type = "class";
  board = Board({hidden});
  EXPECT_FALSE(Build(nullptr, &board, WithAssets()).ok());
}

// A formula is typeset once per colour. The empty paint resolves to opaque black before the
// lookup, so it finds the entry made for "#000000", while half transparent black needs one of its
// own.
TEST(SceneLatex, AssetsPerFormulaAndColour) {
  BuilderFixture f({}, WithAssets());
  LatexAsset black = *ResolveLatexAsset(f.builder, "shape \"a\"", "x^2", "#000000");
  LatexAsset again = *ResolveLatexAsset(f.builder, "shape \"b\"", "x^2", "");
  EXPECT_EQ(black.id, again.id);  // no paint means opaque black
  LatexAsset faded = *ResolveLatexAsset(f.builder, "shape \"a\"", "x^2", "#00000080");
  EXPECT_NE(black.id, faded.id);
  // Three calls, two entries.
  EXPECT_EQ(f.builder.AssetIndex().latex.size(), 2u);
  EXPECT_GT(black.width, 0);
  EXPECT_GT(black.height, 0);
  // The id is reproduced from the typeset SVG outside.
  std::string svg = *r2iraza::Render("x^2");
  // The hashed bytes are a 17 character tag, a zero byte, the typeset SVG and the colour as four
  // bytes of red, green, blue and alpha.
  std::string all = std::string("vela-raster-latex", 17) + '\0' + svg;
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // already end. Opaque black is 0, 0, 0, 255.
  all += std::string("\0\0\0\xff", 4);
  EXPECT_EQ(black.id, "latex:" + Sha256Sum(all));
  const auto& vector = std::get<velaodara::VectorAsset>(f.builder.Assets().at(black.id));
  EXPECT_EQ(vector.root->id, black.id + ":viewport");
  EXPECT_EQ(vector.view_box.width, black.width);
}

// A formula is drawn in one flat colour, so each paint has to come down to one. No paint at all
// gives opaque black, "#102030" gives 16, 32, 48, and a gradient gives its first stop, here red.
TEST(SceneLatex, CurrentColour) {
  BuilderFixture f({}, WithAssets());
  struct Case {
    std::string value;
    velaodara::Color want;
  };
  for (const Case& k : std::vector<Case>{{"", {0, 0, 0, 255}},
                                         {"none", {0, 0, 0, 255}},
                                         {"#102030", {16, 32, 48, 255}},
                                         {"linear-gradient(#ff0000, #0000ff)", {255, 0, 0, 255}}}) {
    SCOPED_TRACE(k.value);
    base::Result<velaodara::Color> got = LatexCurrentColor(f.builder, k.value, "shape \"a\"");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, k.want);
  }
}

// Each case breaks one setting and expects the message for it, so a user learns which kind of
// bound is missing.
TEST(SceneLatex, SettingsChecks) {
  // 4096 bytes is the longest input allowed, and this one is a byte longer.
  EXPECT_EQ(ValidateLatexInput("shape \"a\"", std::string(4097, 'x')).Message(),
            "scene: shape \"a\" latex input is 4097 bytes, exceeding limit 4096");
  BuilderFixture none;
  EXPECT_EQ(ValidateLatexImportOptions(none.builder, "shape \"a\"").Message(),
            "scene: shape \"a\" uses unsupported label language latex without configured SVG "
            "import limits");
  AssetOptions assets = TestAssets();
  // Zero is accepted for decoded raster bytes, a bound that LaTeX labels can do without. The use
  // depth below must be positive.
  assets.svg_import_limits.max_decoded_raster_bytes = 0;
  BuilderFixture raster_free({}, WithAssets(assets));
  EXPECT_FALSE(ValidateLatexImportOptions(raster_free.builder, "shape \"a\""));
  assets.svg_import_limits.max_use_depth = 0;
  BuilderFixture no_use({}, WithAssets(assets));
  EXPECT_EQ(ValidateLatexImportOptions(no_use.builder, "shape \"a\"").Message(),
            "scene: shape \"a\" latex label requires positive per-import SVG limits");
  // Starts again from full settings, as the zero use depth set above would otherwise be reported
  // in place of the budget.
  assets = TestAssets();
  assets.svg_import_budget.attribute_bytes = 0;
  BuilderFixture no_budget({}, WithAssets(assets));
  EXPECT_EQ(ValidateLatexImportOptions(no_budget.builder, "shape \"a\"").Message(),
            "scene: shape \"a\" latex label requires positive document-wide SVG import budgets");
  BuilderFixture f({}, WithAssets());
  // All settings are in order here, so the call gets as far as the missing label origin and
  // reports that.
  EXPECT_EQ(BuildLatexLabelNode(f.builder, "shape \"a\"", "a:label:0", "x", "", 1, std::nullopt)
                .error()
                .Message(),
            "scene: shape \"a\" field \"labelPosition\" must resolve to a finite LaTeX label "
            "origin");
}

// Three labels with one formula: two on shapes, which differ in scale only, and one on a
// connection with another colour.
TEST(SceneLatex, LabelsInADocument) {
  v2irizoz::Shape s = Rectangle("a", 0, 0, 200, 100);
  s.label = "\\frac{a}{b}";
  s.language = "latex";
  s.motion_scale = 2;
  v2irizoz::Shape plain = s;
  plain.id = "b";
  plain.pos = {300, 0};
  // A scale of 0 counts as not set and gives the natural size, not an empty label.
  plain.motion_scale = 0;
  v2irizoz::Connection c = Line("c", {{0, 200}, {300, 200}});
  c.label = "\\frac{a}{b}";
  c.language = "latex";
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_percentage = 0.5;
  c.label_width = 20;
  c.label_height = 30;
  v2irizoz::Diagram board = Board({s, plain}, {c});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, WithAssets());
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::map<std::string, NodePtr> found;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    found[node->id.str()] = node;
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(doc->root);
  const auto& doubled = std::get<velaodara::Image>(found.at("a:label:0")->primitive);
  const auto& natural = std::get<velaodara::Image>(found.at("b:label:0")->primitive);
  // The scale is applied to the image's box and not to the asset, so both sizes share one asset.
  EXPECT_EQ(doubled.asset, natural.asset);
  EXPECT_DOUBLE_EQ(doubled.box.width, 2 * natural.box.width);
  EXPECT_DOUBLE_EQ(doubled.box.height, 2 * natural.box.height);
  // The origin is worked out from the shape alone and is compared with where Build put the label.
  std::optional<geo::Point> at = LatexShapeLabelTopLeft(s);
  EXPECT_EQ(doubled.box.x, at->x);
  EXPECT_EQ(doubled.box.y, at->y);
  // The shape's label is N1; the connection's empty colour is black.
  const auto& line = std::get<velaodara::Image>(found.at("c:label:0")->primitive);
  EXPECT_NE(line.asset, natural.asset);
  int latex = 0;
  for (const auto& [id, asset] : doc->assets) latex += id.starts_with("latex:");
  // One asset for both shape labels and one for the connection's black label.
  EXPECT_EQ(latex, 2);

  // The same shape with default options fails, since no import limits are set there. A LaTeX label
  // is never drawn as plain text instead.
  board = Board({s});
  EXPECT_EQ(Build(nullptr, &board, {}).error().Message(),
            "scene: shape \"a\" uses unsupported label language latex without configured SVG "
            "import limits");
}

}  // namespace assets_test
}  // namespace vela::velaodarabuild
