/*
 * Checks how links and tooltips of shapes and connections become clickable regions and, when asked
 * for, rows of an appendix. CompileLinkRegions validates the strings, finds a box for each owner
 * and adds regions through the budget, while Preflight runs the appendix checks ahead of it.
 * Regions, rows and their byte counts gather in the builder's Metadata, and a failed compile has
 * to leave these as they were before. The tests therefore compare the exact message first and the
 * metadata after it. Since the first failing check decides the message, the expected texts also
 * pin the order of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "base/text/utf8.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace links_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// Limits on the number of regions and on string bytes. The appendix is held to limits taken from
// the same two numbers.
Options Budget(int64_t regions, int64_t bytes, bool appendix = false) {
  Options options;
  options.link_budget = {regions, bytes};
  options.appendix = appendix;
  return options;
}

// Turns success into "ok", so one string comparison covers both outcomes.
std::string Message(const base::Error& err) { return err ? err.Message() : "ok"; }

// The default options have no link budget set, and that is fine as long as no shape or connection
// has a link or tooltip.
TEST(SceneLinks, BoardWithoutMetadataNeedsNoBudget) {
  v2irizoz::Diagram board = Board({Rectangle("a", 0, 0)});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_TRUE(doc->links.empty());
}

TEST(SceneLinks, ShapeRegionsInTheDocument) {
  v2irizoz::Shape a = Rectangle("a", 10, 20);
  a.stroke_width_offset = 0.5;
  a.link = "https://example.com/a";
  v2irizoz::Shape b = Rectangle("b", 200, 20);
  b.link = "root.layers.x";
  b.tooltip = "see x";
  v2irizoz::Diagram board = Board({a, b});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, Budget(4, 1000));
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  ASSERT_EQ(doc->links.size(), 2u);
  // A region is the shape grown on each side by 2 and then by the offset. For a that is 2.5: x is
  // 10 - 2.5 = 7.5 and the width 100 + 5 = 105. For b, without an offset, it is 200 - 2 = 198 and
  // 104.
  EXPECT_EQ(doc->links[0].box, (velaodara::Box{7.5, 17.5, 105, 55}));
  EXPECT_EQ(doc->links[0].url, "https://example.com/a");
  EXPECT_EQ(doc->links[0].target, "");
  EXPECT_EQ(doc->links[1].box, (velaodara::Box{198, 18, 104, 54}));
  // A link fills either url or target and leaves the other empty.
  EXPECT_EQ(doc->links[1].url, "");
  EXPECT_EQ(doc->links[1].target, "root.layers.x");
  EXPECT_EQ(doc->links[1].tooltip, "see x");
}

// A link is a board target when it parses as a key path whose first part is exactly root, quoted
// or escaped forms included; the target keeps the text as it was written. Other text goes to url,
// also when it doesn't parse as a key, as with the open bracket in the last case.
TEST(SceneLinks, Destinations) {
  struct Case {
    std::string link, url, target;
  } cases[] = {
      {"", "", ""},
      {"root.layers.x", "", "root.layers.x"},
      {"root", "", "root"},
      {"\"root\".x", "", "\"root\".x"},
      {"rooted.x", "rooted.x", ""},
      {"ro\\ot.x", "", "ro\\ot.x"},  // the key parser reads the escape as "root"
      {"https://x.test/shape1", "https://x.test/shape1", ""},
      {"https://example.com", "https://example.com", ""},
      {"a.(b", "a.(b", ""},
  };
  for (const Case& c : cases) {
    LinkDestination d = LinkDestinationOf(c.link);
    EXPECT_EQ(d.url, c.url) << c.link;
    EXPECT_EQ(d.target, c.target) << c.link;
  }
}

// Two different failures: bytes that aren't UTF-8, such as a lone continuation byte or an encoded
// surrogate, and well-formed runes that XML 1.0 leaves out, such as U+FFFE. A real U+FFFD has to
// pass although decoders often return that same rune for broken input.
TEST(SceneLinks, LinkStrings) {
  base::Context ctx = base::Background();
  struct Case {
    std::string value, want;
  } cases[] = {
      {"plain", "ok"},
      {"tab\tlf\ncr\r", "ok"},
      {"\xEF\xBF\xBD", "ok"},  // a real U+FFFD
      {"\xF0\x9F\x98\x80", "ok"},
      {"a\x01",
       "scene: shape \"a\" field \"tooltip\" contains a character forbidden by XML 1.0 "
       "metadata consumers"},
      {"\xEF\xBF\xBE",
       "scene: shape \"a\" field \"tooltip\" contains a character forbidden by "
       "XML 1.0 metadata consumers"},
      {"a\x80", "scene: shape \"a\" field \"tooltip\" must be valid UTF-8"},
      {"\xED\xA0\x80", "scene: shape \"a\" field \"tooltip\" must be valid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message(ValidateLinkString(ctx, "shape \"a\"", "tooltip", c.value)), c.want)
        << c.value;
  }
  // Cancelling is noticed even for an empty string, where there is no character to look at, and
  // also for a long plain one.
  base::CancellableContext cancelled = base::WithCancel(base::Background());
  cancelled.cancel();
  EXPECT_TRUE(base::Is(ValidateLinkString(cancelled.ctx, "x", "link", ""), base::ErrCanceled));
  EXPECT_TRUE(base::Is(ValidateLinkString(cancelled.ctx, "x", "link", std::string(9000, 'a')),
                       base::ErrCanceled));
}

// The check read rune by rune, as the XML 1.0 character rule states it.
std::string ReferenceLinkCheck(std::string_view value) {
  // Below 0x20 just tab, line feed and carriage return are allowed; 0x7F is fine. The gaps between
  // the ranges leave out the surrogates and U+FFFE and U+FFFF.
  auto xml = [](char32_t r) {
    return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
           (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
  };
  while (!value.empty()) {
    base::DecodedRune decoded = base::DecodeRune(value);
    // Validity is tested before the character rule, and the first bad rune decides the message:
    // 0x01 followed by 0x80 reports the forbidden character, the other way round reports the UTF-8
    // error.
    if (!decoded.valid) return "scene: x field \"link\" must be valid UTF-8";
    if (!xml(decoded.rune)) {
      return "scene: x field \"link\" contains a character forbidden by XML 1.0 metadata "
             "consumers";
    }
    // Moving on by the decoded width reaches the next rune and makes the loop end.
    value.remove_prefix(decoded.width);
  }
  return "ok";
}

// Compares the real check with the slow one on random strings. Pieces can join into new runes: the
// lone 0xC3 followed by 0x80 is a valid two-byte rune. The expected answer is therefore worked out
// from the joined string, not from its pieces. The NUL piece is built with a count because a plain
// literal would end before it.
TEST(SceneLinks, LinkStringsAgreeWithARuneByRuneCheck) {
  // ASCII of every class, multi-byte runes, forbidden ones and broken bytes.
  const std::string fragments[] = {"a",
                                   "Z ",
                                   "~",
                                   "\x7f",
                                   std::string(1, '\0'),
                                   "\x01",
                                   "\x1f",
                                   "\t",
                                   "\n",
                                   "\r",
                                   "\xc3\xa9",
                                   "\xe4\xb8\xad",
                                   "\xf0\x9f\x98\x80",
                                   "\xef\xbf\xbe",
                                   "\xed\xa0\x80",
                                   "\x80",
                                   "\xc3",
                                   "\xf4\x90\x80\x80",
                                   "\xef\xbf\xbd"};
  // A fixed seed gives the same 4000 strings on each run, so a failure can be repeated.
  std::mt19937 random(64);
  base::Context ctx = base::Background();
  for (int round = 0; round < 4000; ++round) {
    std::string value;
    // From 0 to 11 pieces, so the empty string is covered too.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) value += fragments[random() % std::size(fragments)];
    // PrintToString escapes control and broken bytes, which would garble the trace if printed raw.
    SCOPED_TRACE(::testing::PrintToString(value));
    EXPECT_EQ(Message(ValidateLinkString(ctx, "x", "link", value)), ReferenceLinkCheck(value));
  }
}

// The scheme check looks at the link. A tooltip that is itself a web address is refused when a
// link is set as well, and allowed alone; a mailto tooltip doesn't count as such an address.
TEST(SceneLinks, SecurityChecks) {
  struct Case {
    std::string link, tooltip, want;
  } cases[] = {
      {"javascript:alert(1)", "",
       "scene: shape \"a\" field \"link\" has invalid value javascript:alert(1): uses an unsafe "
       "URL scheme"},
      {"https://x.test", "https://y.test/a",
       "scene: shape \"a\" field \"tooltip\" has invalid value https://y.test/a: must not be a "
       "URL when link is also set"},
      {"", "https://y.test/a", "ok"},
      {"https://x.test", "just text", "ok"},
      {"https://x.test", "mailto:someone", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message(ValidateLinkTooltipSecurity("shape \"a\"", c.link, c.tooltip)), c.want)
        << c.link << " " << c.tooltip;
  }
}

// The cases follow the order of the checks: the budget first, then a pretty link without a link,
// then the link's scheme and the tooltip's characters, and last the box. In the box case the
// stroke width is 0 as well, since the 2 added on each side would otherwise turn a width of 0 into
// 4.
TEST(SceneLinks, CompileErrors) {
  struct Case {
    std::function<void(v2irizoz::Shape&)> edit;
    Options options;
    std::string want;
  } cases[] = {
      {[](auto& s) { s.tooltip = "t"; }, Budget(0, 10),
       "scene: options field \"linkBudget\" has invalid value {0 10}: must provide positive "
       "MaxRegions and MaxStringBytes for link/tooltip metadata"},
      {[](auto& s) { s.tooltip = "t"; }, Budget(10, 0),
       "scene: options field \"linkBudget\" has invalid value {10 0}: must provide positive "
       "MaxRegions and MaxStringBytes for link/tooltip metadata"},
      // The pretty-link check runs before any string is validated.
      {[](auto& s) { s.pretty_link = "pretty", s.tooltip = "\x01"; }, Budget(10, 100),
       "scene: shape \"a\" field \"prettyLink\" has invalid value pretty: requires a non-empty "
       "link"},
      {[](auto& s) { s.link = "javascript:x"; }, Budget(10, 100),
       "scene: shape \"a\" field \"link\" has invalid value javascript:x: uses an unsafe URL "
       "scheme"},
      {[](auto& s) { s.link = "https://x.test", s.tooltip = "\x01"; }, Budget(10, 100),
       "scene: shape \"a\" field \"tooltip\" contains a character forbidden by XML 1.0 metadata "
       "consumers"},
      {[](auto& s) { s.width = 0, s.stroke_width = 0, s.link = "https://x.test"; }, Budget(10, 100),
       "scene: shape \"a\" field \"linkRegion\" has invalid value {0 0 0 50}: must be a finite "
       "box with positive dimensions"},
  };
  for (const Case& c : cases) {
    v2irizoz::Shape a = Rectangle("a", 0, 0);
    c.edit(a);
    BuilderFixture f(Board({a}), c.options);
    EXPECT_EQ(Message(CompileLinkRegions(f.builder)), c.want);
    // A failure must not leave a region behind.
    EXPECT_TRUE(f.builder.Metadata().links.empty());
  }
}

// With the appendix on, its preflight checks the tooltip and the link row
// first and names the owner by place; a link behind a pretty link is still
// checked where its region is compiled.
TEST(SceneLinks, PreflightWithAppendixChecksEveryString) {
  // The owner's form tells which check spoke: the appendix writes shape[0] "a", the region code
  // shape "a". Without a pretty link the row shows the link itself, so a broken link is then
  // reported under prettyLink. Behind a pretty link the row never sees it, and the region code
  // finds it.
  struct Case {
    std::function<void(v2irizoz::Shape&)> edit;
    std::string want;
  } cases[] = {
      {[](auto& s) { s.link = "https://x.test/\x01", s.pretty_link = "pretty"; },
       "scene: shape \"a\" field \"link\" contains a character forbidden by XML 1.0 metadata "
       "consumers"},
      {[](auto& s) { s.link = "https://x.test/\xff"; },
       "scene: shape[0] \"a\" field \"prettyLink\" must be valid UTF-8"},
      {[](auto& s) { s.link = "https://x.test", s.tooltip = "\x01"; },
       "scene: shape[0] \"a\" field \"tooltip\" contains a character forbidden by XML 1.0 "
       "metadata consumers"},
      {[](auto& s) { s.link = "https://x.test", s.tooltip = "tip", s.pretty_link = "x\xff"; },
       "scene: shape[0] \"a\" field \"prettyLink\" must be valid UTF-8"},
      {[](auto& s) { s.link = "javascript:x", s.tooltip = "tip"; },
       "scene: shape \"a\" field \"link\" has invalid value javascript:x: uses an unsafe URL "
       "scheme"},
  };
  for (const Case& c : cases) {
    v2irizoz::Shape a = Rectangle("a", 0, 0);
    c.edit(a);
    BuilderFixture f(Board({a}), Budget(10, 100, true));
    // Preflight is called here, not CompileLinkRegions alone, because the order between the
    // appendix checks and the region checks is what counts.
    EXPECT_EQ(Message(f.builder.Preflight()), c.want);
    EXPECT_TRUE(f.builder.Metadata().links.empty());
    // Rows are dropped along with regions, so neither list holds half a result.
    EXPECT_TRUE(f.builder.Metadata().appendix_items.empty());
  }
  // The quotes in the second id show that owners are written with escapes.
  v2irizoz::Shape a = Rectangle("a", 0, 0), b = Rectangle("b \"q\"", 200, 0);
  a.link = "https://x.test", a.tooltip = "tip";
  b.link = "root.layers.x", b.pretty_link = "pretty";
  BuilderFixture f(Board({a, b}), Budget(10, 100, true));
  ASSERT_EQ(Message(f.builder.Preflight()), "ok");
  const std::vector<AppendixItem>& items = f.builder.Metadata().appendix_items;
  // Shape a gives a tooltip row and a link row, shape b just a link row: 2 + 1 = 3.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].owner, "shape[0] \"a\"");
  EXPECT_EQ(items[0].field, "tooltip");
  EXPECT_EQ(items[0].text, "tip");
  // The field is prettyLink even though a has none; the text falls back to its link.
  EXPECT_EQ(items[1].field, "prettyLink");
  EXPECT_EQ(items[1].text, "https://x.test");
  EXPECT_EQ(items[2].owner, "shape[1] \"b \\\"q\\\"\"");
  EXPECT_EQ(items[2].text, "pretty");
  // One region per shape, however many rows it has in the appendix.
  ASSERT_EQ(f.builder.Metadata().links.size(), 2u);
  EXPECT_EQ(f.builder.Metadata().links[1].target, "root.layers.x");
}

// Two of the three regions fit. The third fails the call, and the two already added are taken back
// with their bytes, so a caller never sees a partial list.
TEST(SceneLinks, RegionCountLimit) {
  v2irizoz::Shape a = Rectangle("a", 0, 0), b = Rectangle("b", 200, 0), c = Rectangle("c", 400, 0);
  a.link = b.link = c.link = "https://x.test";
  BuilderFixture f(Board({a, b, c}), Budget(2, 1000));
  EXPECT_EQ(Message(CompileLinkRegions(f.builder)), "scene: link region count exceeds limit 2");
  EXPECT_TRUE(f.builder.Metadata().links.empty());
  EXPECT_EQ(f.builder.Metadata().link_bytes, 0);
}

TEST(SceneLinks, ByteBudgetExactAndOneLess) {
  v2irizoz::Shape a = Rectangle("a", 0, 0);
  a.link = "https://x.test";  // 14 bytes
  a.tooltip = "tip";          // 3 bytes
  {
    // The limit is inclusive: 14 + 3 = 17 bytes fit in 17.
    BuilderFixture f(Board({a}), Budget(1, 17));
    EXPECT_EQ(Message(CompileLinkRegions(f.builder)), "ok");
    EXPECT_EQ(f.builder.Metadata().link_bytes, 17);
  }
  {
    BuilderFixture f(Board({a}), Budget(1, 16));
    EXPECT_EQ(Message(CompileLinkRegions(f.builder)),
              "scene: link metadata string bytes exceed limit 16");
    // Nothing is charged for a region that was refused.
    EXPECT_EQ(f.builder.Metadata().link_bytes, 0);
  }
}

// Calls the region step directly, without a shape on the board. A region needs a url, a target or
// a tooltip, and may not have both a url and a target. Boxes with an infinite or negative side are
// refused, not corrected. In the last case 10 + 1 = 11 bytes go past the limit of 10.
TEST(SceneLinks, AddLinkRegionChecks) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string url, tooltip, target;
    double x, y, w, h;
    std::string want;
  } cases[] = {
      {"u", "", "", 0, 0, 1, 1, "ok"},
      {"u", "", "t", 0, 0, 1, 1,
       "scene: shape \"a\" link metadata has both URL and target "
       "destinations"},
      {"", "", "", 0, 0, 1, 1, "scene: shape \"a\" link metadata is empty"},
      {"u", "", "", inf, 0, 1, 1,
       "scene: shape \"a\" field \"linkRegion\" has invalid value {+Inf 0 1 1}: must be a finite "
       "box with positive dimensions"},
      {"u", "", "", 0, 0, 1, -1,
       "scene: shape \"a\" field \"linkRegion\" has invalid value {0 0 1 -1}: must be a finite "
       "box with positive dimensions"},
      {"0123456789", "x", "", 0, 0, 1, 1, "scene: link metadata string bytes exceed limit 10"},
  };
  for (const Case& c : cases) {
    BuilderFixture f(Board({}), Budget(5, 10));
    EXPECT_EQ(Message(AddLinkRegion(f.builder, "shape \"a\"", c.url, c.tooltip, c.target, c.x, c.y,
                                    c.w, c.h)),
              c.want);
    // The region is stored on success alone.
    EXPECT_EQ(f.builder.Metadata().links.size(), c.want == "ok" ? 1u : 0u);
  }
}

// A connection's region is the box of its label, so the tests give the label a size and a place.
TEST(SceneLinks, ConnectionRegions) {
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  c.link = "https://x.test";
  c.label = "l";
  c.label_width = 40;
  c.label_height = 18;
  c.motion_label = v2irizoz::MotionLabel{{10, -4}, 1};
  {
    BuilderFixture f(Board({}, {c}), Budget(5, 100));
    ASSERT_EQ(Message(CompileLinkRegions(f.builder)), "ok");
    ASSERT_EQ(f.builder.Metadata().links.size(), 1u);
    // The motion label's point is used as the top-left corner as it stands, wherever the route
    // runs.
    EXPECT_EQ(f.builder.Metadata().links[0].box, (velaodara::Box{10, -4, 40, 18}));
  }
  {
    // A label on the route: the box sits at its top-left.
    v2irizoz::Connection r = c;
    r.motion_label.reset();
    r.label_position = "INSIDE_MIDDLE_CENTER";
    // The odd route makes rounding show. Its middle is (50.5, 0.5); less half the label, 20 and 9,
    // that is (30.5, -8.5), and halves rounded away from zero give (31, -9).
    r.route = {geo::NewPoint(0, 0), geo::NewPoint(101, 1)};
    BuilderFixture f(Board({}, {r}), Budget(5, 100));
    ASSERT_EQ(Message(CompileLinkRegions(f.builder)), "ok");
    EXPECT_EQ(f.builder.Metadata().links[0].box, (velaodara::Box{31, -9, 40, 18}));
  }
  // With neither a motion label nor a position there is no place for the box, which is an error
  // and not a region at the origin.
  c.motion_label.reset();
  c.label_position = "";
  {
    BuilderFixture f(Board({}, {c}), Budget(5, 100));
    EXPECT_EQ(Message(CompileLinkRegions(f.builder)),
              "scene: connection \"c\" field \"labelPosition\" has invalid value : does not "
              "resolve to a finite metadata hit region");
  }
  // The position is valid again, so the width of 0 is what fails now, at the box check.
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_width = 0;
  {
    // Searching backwards from position 0 can match at the start alone, so this compares the
    // beginning of the message and leaves the printed box open.
    BuilderFixture f(Board({}, {c}), Budget(5, 100));
    EXPECT_EQ(Message(CompileLinkRegions(f.builder))
                  .rfind("scene: connection \"c\" field "
                         "\"linkRegion\" has invalid value",
                         0),
              0u);
  }
}

// Rows come shape by shape and then from the connections, with an owner's tooltip ahead of its
// link.
TEST(SceneLinks, AppendixRowsAndRollback) {
  v2irizoz::Shape a = Rectangle("a", 0, 0), b = Rectangle("b", 200, 0);
  a.link = "https://x.test";
  a.pretty_link = "x";
  a.tooltip = "tip";
  b.link = "https://y.test";
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  c.tooltip = "ct";
  c.label = "l";
  // Without a size for its label the connection would have no valid region.
  c.label_width = c.label_height = 10;
  c.motion_label = v2irizoz::MotionLabel{{1, 1}, 1};
  {
    BuilderFixture f(Board({a, b}, {c}), Budget(5, 100, true));
    ASSERT_EQ(Message(CompileLinkRegions(f.builder)), "ok");
    const auto& items = f.builder.Metadata().appendix_items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].owner, "shape[0] \"a\"");
    EXPECT_EQ(items[0].field, "tooltip");
    EXPECT_EQ(items[1].text, "x");
    EXPECT_EQ(items[2].owner, "shape[1] \"b\"");
    EXPECT_EQ(items[2].text, "https://y.test");
    EXPECT_EQ(items[3].owner, "connection[0] \"c\"");
    // The tooltip tip, the pretty link x, the 14 bytes of b's link and the tooltip ct make 20. The
    // link of a isn't counted here, because its pretty link stands in the row instead.
    EXPECT_EQ(f.builder.Metadata().appendix_bytes, 3 + 1 + 14 + 2);
  }
  {
    // The pretty link is charged to the appendix alone: the region fits,
    // the row does not, and the region is taken back.
    v2irizoz::Shape p = Rectangle("p", 0, 0);
    p.link = "https://x.test";
    p.pretty_link = "a pretty link of 26 bytes!";
    // Regions and rows are counted apart, each against the 16: the link's 14 bytes fit, the pretty
    // link's 26 don't.
    BuilderFixture f(Board({p}), Budget(1, 16, true));
    EXPECT_EQ(Message(CompileLinkRegions(f.builder)),
              "scene: appendix string bytes exceed limit 16");
    EXPECT_TRUE(f.builder.Metadata().links.empty());
    EXPECT_EQ(f.builder.Metadata().link_bytes, 0);
    EXPECT_TRUE(f.builder.Metadata().appendix_items.empty());
    EXPECT_EQ(f.builder.Metadata().appendix_bytes, 0);
  }
  {
    // Without the appendix no rows are kept.
    BuilderFixture f(Board({a, b}, {c}), Budget(5, 100));
    ASSERT_EQ(Message(CompileLinkRegions(f.builder)), "ok");
    EXPECT_TRUE(f.builder.Metadata().appendix_items.empty());
    // Regions don't depend on the appendix: two shapes and the connection give three.
    EXPECT_EQ(f.builder.Metadata().links.size(), 3u);
  }
}

// The item limit is twice the region limit, here 2 for 1, which leaves room for a tooltip row and
// a link row per region. An empty text adds no row, so it succeeds even when the appendix is full.
TEST(SceneLinks, AppendixItemLimit) {
  BuilderFixture f(Board({}), Budget(1, 100, true));
  EXPECT_EQ(Message(AddAppendixItem(f.builder, "o", "tooltip", "a")), "ok");
  EXPECT_EQ(Message(AddAppendixItem(f.builder, "o", "tooltip", "")), "ok");
  EXPECT_EQ(Message(AddAppendixItem(f.builder, "o", "tooltip", "b")), "ok");
  EXPECT_EQ(Message(AddAppendixItem(f.builder, "o", "tooltip", "c")),
            "scene: appendix item count exceeds limit 2");
  EXPECT_EQ(Message(AddAppendixItem(f.builder, "o", "tooltip", "")), "ok");
  EXPECT_EQ(f.builder.Metadata().appendix_items.size(), 2u);
}

TEST(SceneLinks, BuildWithAppendixRowsDrawsThem) {
  v2irizoz::Shape a = Rectangle("a", 0, 0);
  a.tooltip = "tip";
  v2irizoz::Diagram board = Board({a});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, Budget(1, 100, true));
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // The appendix is the root's last child, so it is painted after the diagram.
  EXPECT_EQ(doc->root->children.back()->id, "appendix");
  base::Result<velaodara::Document> without = Build(nullptr, &board, Budget(1, 100));
  ASSERT_TRUE(without.ok());
  // The same tooltip without the appendix option still builds, as a region and no drawn rows.
  EXPECT_NE(without->root->children.back()->id, "appendix");
}

TEST(SceneLinks, VisualBoxDropsLinkIcons) {
  v2irizoz::Shape a = Rectangle("a", 0, 0);
  // Taken before the link is set, so this board has the same shape without a link.
  v2irizoz::Diagram plain = Board({a});
  a.link = "https://x.test";
  v2irizoz::Diagram linked = Board({a});
  BuilderFixture f(linked, Budget(1, 100));
  // The box of the linked board has to equal the plain one, so a link doesn't change the measured
  // size.
  EXPECT_EQ(VisualBoundingBox(f.builder), v2irizoz::BoundingBox(plain));
  // Measuring without the link must not remove it from the builder's own diagram, where the
  // regions are still read from.
  EXPECT_EQ(f.builder.Diagram().shapes->at(0).link, "https://x.test");
}

}  // namespace links_test
}  // namespace vela::velaodarabuild
