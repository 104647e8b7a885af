// Seeded random boards: whatever passes the checks renders without
// breaking an invariant of the SVG writer, and whatever fails says why.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "base/testing/run_program.h"
#include "vela/lib/panic/panic.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace vela::velasvg {
namespace render_property_test {

// The options must not be empty, since size() - 1 would wrap around. The result refers into the
// vector, so a caller that passes a temporary must copy the value within the same statement.
template <typename T>
const T& Pick(std::mt19937& rng, const std::vector<T>& options) {
  return options[std::uniform_int_distribution<size_t>(0, options.size() - 1)(rng)];
}

// Mostly one of the good values, now and then one of the bad ones.
template <typename T>
const T& Mostly(std::mt19937& rng, const std::vector<T>& good, const std::vector<T>& bad) {
  // One draw in 200 takes a bad value. A board makes dozens of such choices, so the rate has to
  // stay low for enough boards to pass all checks.
  if (std::uniform_int_distribution<int>(0, 199)(rng) == 0) return Pick(rng, bad);
  return Pick(rng, good);
}

const std::vector<std::string> kPaints = {"",
                                          "none",
                                          "N1",
                                          "B6",
                                          "AA4",
                                          "red",
                                          "#abc",
                                          "linear-gradient(red, blue)",
                                          "radial-gradient(circle, navy, white)"};
// Near misses of accepted paints: a keyword and a theme colour in the wrong case, a hex colour
// with four digits, and a url() reference.
const std::vector<std::string> kBadPaints = {"None", "n1", "#abcd", "url(#x)"};
const std::vector<std::string> kTypes = {"rectangle", "oval",      "hexagon", "diamond", "cylinder",
                                         "class",     "sql_table", "image",   "text",    "code",
                                         "cloud",     "person",    "step",    "",        "circle"};
// Covers an empty label, several lines, characters that XML must escape, a tab, non-ASCII text and
// Markdown marks.
const std::vector<std::string> kLabels = {"",          "a",           "two\nlines", "<&\"'>",
                                          "tab\there", "caf\xc3\xa9", "**bold** md"};
// Not valid UTF-8. The space also ends the hex escape, because the b and a that follow would
// otherwise be read as more hex digits.
const std::vector<std::string> kBadLabels = {"\xff bad"};
// Repeating the empty string weights the choice: three shapes in five have no language.
const std::vector<std::string> kLanguages = {"", "", "", "markdown", "go"};
const std::vector<std::string> kPositions = {"", "INSIDE_MIDDLE_CENTER", "OUTSIDE_TOP_LEFT",
                                             "BORDER_TOP_CENTER", "BORDER_LEFT_MIDDLE"};
const std::vector<std::string> kEdgePositions = {"INSIDE_MIDDLE_CENTER", "OUTSIDE_TOP_CENTER",
                                                 "UNLOCKED_MIDDLE"};
const std::vector<std::string> kBadPositions = {"bogus"};
const std::vector<std::string> kArrows = {"none",    "arrow", "triangle", "diamond",
                                          "cf-many", "cross", "circle",   "filled-box"};
const std::vector<std::string> kBadArrows = {"bogus"};
// Half the picks carry no link. The long one has an ampersand, which must be escaped inside an
// attribute.
const std::vector<std::string> kLinks = {"", "", "https://example.com/a?b=1&c=2", "#frag"};
const std::vector<std::string> kBadLinks = {"javascript:alert(1)"};

// Fills a shape from the generator in a fixed order. Adding, removing or moving a draw changes
// what follows it for a given seed, so seeds noted from earlier failures stop reproducing the same
// board.
v2irizoz::Shape RandomShape(std::mt19937& rng, int index) {
  // Zero comes up one time in four and switches on the rarer variant of a property below.
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_int_distribution<int64_t> pos(-300, 300), size(0, 200), font(1, 30);
  v2irizoz::Shape s;
  s.id = index % 7 == 6 ? "odd id \"<x>\"" : "s" + std::to_string(index);
  s.type = Pick(rng, kTypes);
  // A braced list is evaluated left to right, so x is drawn before y with any compiler.
  s.pos = {pos(rng), pos(rng)};
  s.width = size(rng);
  s.height = size(rng);
  s.opacity = coin(rng) == 0 ? 0.5 : 1;
  s.stroke_width = std::uniform_int_distribution<int64_t>(0, 6)(rng);
  s.stroke_dash = coin(rng) == 0 ? 3 : 0;
  s.fill = Mostly(rng, kPaints, kBadPaints);
  s.stroke = Mostly(rng, kPaints, kBadPaints);
  s.fill_pattern = Mostly(rng, std::vector<std::string>{"", "dots", "LINES", "none", "grain"},
                          std::vector<std::string>{"x"});
  s.three_dee = coin(rng) == 0;
  s.multiple = coin(rng) == 0;
  s.double_border = coin(rng) == 0;
  s.shadow = coin(rng) == 0;
  s.border_radius = coin(rng) == 0 ? 8 : 0;
  s.label = Mostly(rng, kLabels, kBadLabels);
  s.language = Pick(rng, kLanguages);
  s.font_size = font(rng);
  s.label_width = size(rng);
  s.label_height = size(rng);
  s.label_position = Mostly(rng, kPositions, kBadPositions);
  s.link = Mostly(rng, kLinks, kBadLinks);
  if (coin(rng) == 0) s.tooltip = "tip";
  if (coin(rng) == 0) s.tooltip_position = "center-right";
  // An image needs an icon to draw. The short circuit means that an image uses no draw here.
  if (s.type == "image" || coin(rng) == 0) {
    s.icon = v2irizoz::URL{.scheme = "https", .host = "example.com", .path = "/i.png"};
  }
  if (s.type == "class") {
    s.fields = std::vector<v2irizoz::ClassField>{{"f", "int", "private"}};
    s.methods = std::vector<v2irizoz::ClassMethod>{{"m()", "void", ""}};
  }
  if (s.type == "sql_table") {
    // The same column is used twice, so a table has two rows with equal names.
    v2irizoz::SQLColumn column;
    column.name.label = "id";
    column.type.label = "int";
    column.constraint = std::vector<std::string>{"primary_key"};
    s.columns = std::vector<v2irizoz::SQLColumn>{column, column};
  }
  return s;
}

v2irizoz::Connection RandomConnection(std::mt19937& rng, int index) {
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_real_distribution<double> coordinate(-300, 300);
  v2irizoz::Connection c;
  c.id = "c" + std::to_string(index);
  c.src_arrow = Mostly(rng, kArrows, kBadArrows);
  c.dst_arrow = Mostly(rng, kArrows, kBadArrows);
  // One connection in four is fully transparent.
  c.opacity = coin(rng) == 0 ? 0 : 1;
  c.stroke_width = std::uniform_int_distribution<int64_t>(0, 6)(rng);
  c.stroke = Mostly(rng, kPaints, kBadPaints);
  c.animated = coin(rng) == 0;
  c.label = Mostly(rng, kLabels, kBadLabels);
  c.language = Pick(rng, kLanguages);
  c.font_size = 12;
  c.label_width = 20;
  c.label_height = 14;
  c.label_position = Mostly(rng, kEdgePositions, kBadPositions);
  c.link = Mostly(rng, kLinks, kBadLinks);
  // A route with a single point has no segment to draw, so it belongs with the bad values.
  int points = Mostly(rng, std::vector<int>{2, 3, 4}, std::vector<int>{1});
  for (int i = 0; i < points; i++)
    c.route.push_back(geo::NewPoint(coordinate(rng), coordinate(rng)));
  if (coin(rng) == 0)
    c.src_label = v2irizoz::Text{.label = "1", .label_width = 5, .label_height = 10};
  return c;
}

// Each option is set about one time in six and otherwise keeps its default, so that defaults and
// combinations both occur.
RenderOpts RandomOptions(std::mt19937& rng) {
  std::uniform_int_distribution<int> coin(0, 5);
  RenderOpts opts;
  // Negative padding shrinks the picture and can exceed the board's size, in which case Render has
  // to refuse it with a message.
  if (coin(rng) == 0) opts.pad = std::uniform_int_distribution<int64_t>(-200, 200)(rng);
  if (coin(rng) == 0)
    opts.theme_id = Mostly(rng, std::vector<int64_t>{0, 1, 4, 200}, std::vector<int64_t>{12345});
  if (coin(rng) == 0) opts.dark_theme_id = Pick(rng, std::vector<int64_t>{200, 201, 3});
  if (coin(rng) == 0)
    opts.master_id = Mostly(rng, std::vector<std::string>{"m", "vela-7"},
                            std::vector<std::string>{"bad id", "a{b}"});
  if (coin(rng) == 0)
    opts.scale = Mostly(rng, std::vector<double>{0.5, 2}, std::vector<double>{0, -1});
  if (coin(rng) == 0) {
    opts.theme_overrides.emplace();
    // An override must be a real colour, so a theme colour name and an empty string count as bad.
    opts.theme_overrides->b1 = Mostly(rng, std::vector<std::string>{"#123", "RebeccaPurple"},
                                      std::vector<std::string>{"N1", ""});
  }
  return opts;
}

// A board may be drawn or refused with a message. An empty result, an empty message or a broken
// invariant fails the test, with the seed in the output.
TEST(SvgRenderPropertySlow, RandomBoardsRenderOrSayWhy) {
  constexpr int kBoards = 10000;
  int rendered = 0;
  for (int seed = 0; seed < kBoards; seed++) {
    // A fresh generator per board lets one reported seed rebuild its board without running those
    // before it.
    std::mt19937 rng(static_cast<uint32_t>(seed));
    v2irizoz::Diagram board;
    board.shapes.emplace();
    board.connections.emplace();
    int shapes = std::uniform_int_distribution<int>(0, 5)(rng);
    int connections = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < shapes; i++) board.shapes->push_back(RandomShape(rng, i));
    for (int i = 0; i < connections; i++) board.connections->push_back(RandomConnection(rng, i));
    board.root.opacity = 1;
    board.root.fill = Mostly(rng, kPaints, kBadPaints);
    RenderOpts opts = RandomOptions(rng);
    try {
      base::Result<std::string> svg = Render(&board, &opts);
      if (svg.ok()) {
        ++rendered;
        ASSERT_FALSE(svg->empty()) << "seed " << seed;
        // Starting the outside parser is slow, so it sees at most 20 of the 10000 boards. Boards
        // with a master id are skipped because they render as a fragment, not a document.
        if (seed % 500 == 0 && opts.master_id.empty()) {
          base::ProgramOptions options;
          options.input = *svg;
          options.stderr_to = base::StderrTo::kCapture;
          base::ProgramResult run = base::RunProgram({"xmllint", "--noout", "-"}, options);
          EXPECT_EQ(run.status, 0) << "seed " << seed << ": " << run.err;
        }
      } else {
        ASSERT_FALSE(svg.error().Message().empty()) << "seed " << seed;
      }
    } catch (const panic::InvariantViolation& violation) {
      FAIL() << "seed " << seed << ": " << violation.what();
    }
  }
  // The generator must reach the drawing code, not just the checks.
  EXPECT_GT(rendered, kBoards / 4);
  // The upper bound matters as well: if no board were refused, the bad values would not be
  // reaching the checks. The accepted range is 2501 to 9999.
  EXPECT_LT(rendered, kBoards);
}

// Renders one shared board from eight threads and compares each result with a render made alone,
// to expose hidden shared state or output that depends on timing.
TEST(SvgRenderConcurrency, EightRendersAtOnceAgree) {
  std::mt19937 rng(42);
  v2irizoz::Diagram board;
  board.shapes.emplace();
  board.connections.emplace();
  board.root.opacity = 1;
  for (int i = 0; i < 6; i++) {
    v2irizoz::Shape s = RandomShape(rng, i);
    // The random shape may hold a paint, link or label that Render refuses, so these are replaced
    // by values that pass. The fixed seed keeps the rest the same on each run.
    s.fill = "B6";
    s.stroke = "B1";
    s.link.clear();
    s.id = "s" + std::to_string(i);
    s.label_width = s.label_height = 20;
    s.label = "x";
    board.shapes->push_back(s);
  }
  // Each thread also makes its own ruler and script engine.
  for (std::string language : {"go", "markdown", "latex"}) {
    v2irizoz::Shape s = RandomShape(rng, 0);
    s.id = language;
    // The Go source needs a code shape, while Markdown and LaTeX are labels on a plain rectangle.
    s.type = language == "go" ? "code" : "rectangle";
    s.fill = "B6";
    s.stroke = "B1";
    s.link.clear();
    s.tooltip.clear();
    s.label = language == "latex" ? "x^2" : "*x* := 1";
    s.language = language;
    s.label_width = s.label_height = 20;
    board.shapes->push_back(s);
  }
  base::Result<std::string> want = Render(&board, nullptr);
  // Asserted before any thread starts, because returning from the test with a joinable thread
  // would end the process.
  ASSERT_TRUE(want.ok()) << want.error().Message();
  // Sized up front, so each thread writes its own element without a lock and no reallocation can
  // move the strings.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); i++) {
    // The index is captured by value, since the loop changes i while earlier threads are still
    // running.
    threads.emplace_back([&, i] {
      base::Result<std::string> svg = Render(&board, nullptr);
      // Storing the message on failure makes the comparison below show what went wrong.
      got[i] = svg.ok() ? *svg : svg.error().Message();
    });
  }
  // All threads must have finished before their strings are read.
  for (std::thread& t : threads) t.join();
  for (const std::string& svg : got) EXPECT_EQ(svg, *want);
}

}  // namespace render_property_test
}  // namespace vela::velasvg
