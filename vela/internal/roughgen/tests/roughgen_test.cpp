/*
 * Tests the generator from four sides: what a drawn figure holds, whether equal input gives equal
 * strokes, which figures and replies are refused, and whether the output equals that of the npm
 * package run under node. Small builders make calls with both answer parts requested unless told
 * otherwise. The comparison writes one request text for both sides, then matches the drawables as
 * JSON, so it needs node and the peer script at hand. The remaining tests use just the embedded
 * engine or the reply reader.
 */
#include "vela/internal/roughgen/roughgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "base/testing/run_program.h"

namespace vela::roughgen {
namespace {

// Leaves the generator at position 0, so a figure with several generators must set it afterwards.
// The argument count is not checked here, which lets the refusal test build a call that is one
// short.
Call Draw(Kind kind, std::vector<double> args, Options options = {},
          unsigned want = kWantSets | kWantPaths) {
  Call call;
  call.kind = kind;
  call.args = std::move(args);
  call.options = std::move(options);
  call.want = want;
  return call;
}

Call DrawPoints(Kind kind, std::vector<Point> points, Options options = {}) {
  Call call;
  call.kind = kind;
  call.points = std::move(points);
  call.options = std::move(options);
  call.want = kWantSets | kWantPaths;
  return call;
}

Call DrawPath(std::string d, Options options = {}) {
  Call call;
  call.kind = Kind::kPath;
  call.path_data = std::move(d);
  call.options = std::move(options);
  call.want = kWantSets | kWantPaths;
  return call;
}

// The sketch shapes' option set: solid fill, bowing 2, seed 1.
Options ShapeOptions(double stroke_width) {
  return {.bowing = 2,
          .stroke = "#000",
          .stroke_width = stroke_width,
          .fill = "#000",
          .fill_style = "solid",
          .fill_weight = 2,
          .hachure_gap = 16,
          .seed = 1};
}

// What the published package gives under node for the same figure, one
// JSON drawable per call.
std::vector<nlohmann::json> PeerDrawables(const Figure& figure) {
  // The peer reads the same request text on its standard input that the embedded engine gets, so a
  // difference in the result cannot come from a different figure.
  base::ProgramOptions options;
  options.input = internal::FigureJson(figure);
  base::ProgramResult run = base::RunProgram(
      {"node", std::string(VELA_ROUGH_JS_DIR) + "/../tests/rough_peer.js"}, options);
  // An EXPECT and not an ASSERT, since ASSERT needs a function returning void. After a failed run
  // the caller's size comparison ends the test.
  EXPECT_EQ(run.status, 0) << run.error;
  std::vector<nlohmann::json> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Every number as a double, so that texts of equal values print alike.
nlohmann::json AsDoubles(const nlohmann::json& value) {
  // Used for the failure text alone. The library's == already takes 2 and 2.0 as equal, but they
  // dump as "2" and "2.0", which would point at a difference that is none.
  if (value.is_number()) return value.get<double>();
  if (value.is_structured()) {
    // Copying first keeps the keys of an object and the length of an array; the loop then replaces
    // each value in place.
    nlohmann::json out = value;
    for (auto& item : out) item = AsDoubles(item);
    return out;
  }
  return value;
}

// Returns how many drawables were equal to the peer's to the bit.
int ExpectSameAsPeer(const Figure& figure) {
  base::Result<std::vector<Drawable>> ours = Generate(base::Background(), figure);
  EXPECT_TRUE(ours.ok()) << ours.error().Message();
  // The expectation above does not end the function, and reading `*ours` from a failed result must
  // be avoided.
  if (!ours.ok()) return 0;
  std::vector<nlohmann::json> theirs = PeerDrawables(figure);
  EXPECT_EQ(ours->size(), theirs.size());
  if (ours->size() != theirs.size()) return 0;
  int exact = 0;
  for (size_t i = 0; i < theirs.size(); ++i) {
    // Our drawable goes through text and back so that both sides are parsed JSON, with NaN and the
    // infinities already turned into null.
    nlohmann::json mine = nlohmann::json::parse(internal::DrawableJson((*ours)[i]));
    if (mine == theirs[i]) {
      ++exact;
      continue;
    }
    // The texts around the first difference.
    std::string a = AsDoubles(mine).dump(), b = AsDoubles(theirs[i]).dump();
    // Passing both ends lets mismatch stop at the shorter text when one is a prefix of the other.
    size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    // Shows up to 80 characters before the difference: at 200 the excerpt starts at 120, while at
    // 30 it starts at 0, where a plain subtraction would wrap around.
    size_t from = at < 80 ? 0 : at - 80;
    ADD_FAILURE() << "drawable " << i << " differs from the peer's at " << at << ":\n ours "
                  << a.substr(from, 160) << "\npeer " << b.substr(from, 160);
  }
  return exact;
}

TEST(RoughGen, RectangleHasOutlineAndFillSetsAndPaths) {
  Figure figure;
  figure.generators.push_back({.seed = 1});
  figure.calls.push_back(Draw(Kind::kRectangle, {0, 0, 100, 60}, ShapeOptions(2)));
  base::Result<std::vector<Drawable>> drawn = Generate(base::Background(), figure);
  ASSERT_TRUE(drawn.ok()) << drawn.error().Message();
  ASSERT_EQ(drawn->size(), 1u);
  const Drawable& d = (*drawn)[0];
  EXPECT_EQ(d.shape, "rectangle");
  ASSERT_TRUE(d.options.has_value());
  EXPECT_EQ(d.options->stroke_width, 2);
  EXPECT_EQ(d.options->roughness, 1);  // the generator's default
  EXPECT_EQ(d.options->fill_style, "solid");
  // A filled shape gives two sets, the fill first and the outline second. The path records keep
  // that order, so index 1 is the outline in both.
  ASSERT_EQ(d.sets.size(), 2u);
  EXPECT_EQ(d.sets[0].type, "fillPath");
  EXPECT_EQ(d.sets[1].type, "path");
  EXPECT_EQ(d.sets[1].ops[0].op, "move");
  ASSERT_EQ(d.paths.size(), 2u);
  EXPECT_EQ(d.paths[1].stroke_width, "2");
  EXPECT_EQ(d.paths[1].d.substr(0, 1), "M");
}

TEST(RoughGen, SameSeedSameStrokes) {
  Figure figure;
  figure.generators.push_back({.seed = 1});
  figure.generators.push_back({.seed = 1});
  figure.calls.push_back(Draw(Kind::kEllipse, {50, 30, 100, 60}, ShapeOptions(2)));
  figure.calls.push_back(Draw(Kind::kEllipse, {50, 30, 100, 60}, ShapeOptions(2)));
  // Two separate generators with one seed are compared here, not two draws from a single generator
  // whose state has moved on.
  figure.calls.back().generator = 1;
  base::Result<std::vector<Drawable>> drawn = Generate(base::Background(), figure);
  ASSERT_TRUE(drawn.ok()) << drawn.error().Message();
  EXPECT_EQ((*drawn)[0], (*drawn)[1]);
  // A second run of the whole figure shows that nothing carries over in the thread's engine from
  // one call to the next.
  base::Result<std::vector<Drawable>> again = Generate(base::Background(), figure);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*drawn, *again);
}

// Curves do not depend on whether the engine runs the generator cold or
// compiled: a fresh thread's first ellipse equals the one it draws after
// hundreds of others, and another thread's.
TEST(RoughGen, CurvesAreTheSameColdAndHot) {
  Figure figure;
  figure.generators.push_back({.seed = 1});
  figure.calls.push_back(Draw(Kind::kEllipse, {37.5, 21.25, 311, 97}, ShapeOptions(2)));
  figure.calls.push_back(Draw(Kind::kCircle, {-2, -1, 8}, ShapeOptions(2)));
  std::vector<Drawable> cold, hot;
  // A new thread gets an engine of its own, so its first call runs cold. Joining at once makes
  // `cold` and `hot` ready to read without a lock.
  std::thread([&] {
    cold = MUST(Generate(base::Background(), figure));
    for (int i = 0; i < 400; ++i) hot = MUST(Generate(base::Background(), figure));
  }).join();
  EXPECT_EQ(cold, hot);
  // This call runs on the test's own thread and so in a different engine.
  EXPECT_EQ(cold, *Generate(base::Background(), figure));
}

TEST(RoughGen, StrokeWidthPrintedAsTheEnginePrintsIt) {
  struct Case {
    double width;
    std::string_view want;
  };
  // The widths 1e-7 and 1e21 lie where JavaScript's number printing has changed to exponents, with
  // a plus sign for the large one. A C++ formatter could print these otherwise, so the text must
  // come through untouched.
  for (const Case& c : std::initializer_list<Case>{
           {2, "2"}, {0.5, "0.5"}, {1e-7, "1e-7"}, {1e21, "1e+21"}, {123456.75, "123456.75"}}) {
    Figure figure;
    figure.generators.push_back({.seed = 1});
    // Asking for paths alone also shows that a drawable without options or sets is accepted when
    // they were not requested.
    figure.calls.push_back(Draw(Kind::kLine, {0, 0, 10, 0}, {.stroke_width = c.width}, kWantPaths));
    base::Result<std::vector<Drawable>> drawn = Generate(base::Background(), figure);
    ASSERT_TRUE(drawn.ok()) << drawn.error().Message();
    ASSERT_EQ((*drawn)[0].paths.size(), 1u);
    EXPECT_EQ((*drawn)[0].paths[0].stroke_width, c.want);
    EXPECT_TRUE((*drawn)[0].sets.empty());  // not asked for
  }
}

TEST(RoughGen, BadFiguresAreRefusedBeforeTheEngine) {
  struct Case {
    std::string_view name;
    Figure figure;
    std::string_view want;
  };
  const double nan = std::nan("");
  std::vector<Case> cases;
  // Wraps a call with one default generator, so that the call's own fault is the first thing
  // CheckFigure meets.
  auto one = [](Call call) {
    Figure f;
    f.generators.push_back({});
    f.calls.push_back(std::move(call));
    return f;
  };
  cases.push_back({"arity", one(Draw(Kind::kRectangle, {0, 0, 1})),
                   "rough drawing 0 (rectangle) has 3 arguments, want 4"});
  cases.push_back({"nan arg", one(Draw(Kind::kLine, {0, nan, 1, 1})),
                   "rough drawing 0 has a non-finite argument"});
  // The second point holds an infinity, which is refused by the same test as NaN.
  cases.push_back({"nan point", one(DrawPoints(Kind::kPolygon, {{0, 0}, {INFINITY, 1}})),
                   "rough drawing 0 has a non-finite point"});
  cases.push_back({"nan option", one(Draw(Kind::kLine, {0, 0, 1, 1}, {.roughness = nan})),
                   "rough drawing option roughness is not finite"});
  cases.push_back({"dash", one(Draw(Kind::kLine, {0, 0, 1, 1}, {.stroke_line_dash = {{1, nan}}})),
                   "rough drawing option strokeLineDash is not finite"});
  // The call is sound but its default position 0 has no generator to name, hence "0 of 0".
  Figure no_generator;
  no_generator.calls.push_back(Draw(Kind::kLine, {0, 0, 1, 1}));
  cases.push_back({"generator", no_generator, "rough drawing 0 names generator 0 of 0"});
  cases.push_back({"separator", one(Draw(Kind::kLine, {0, 0, 1, 1}, {.stroke = "#000\x1e"})),
                   "rough drawing 0 holds a control character 0x1e or 0x1f"});
  // One above the limit: 1 << 16 is 65536, so 65537 points must fail. The points are all zero and
  // finite, leaving the count as the sole fault.
  Call many = DrawPoints(Kind::kLinearPath, std::vector<Point>(kMaxPoints + 1));
  cases.push_back({"points", one(many), "rough drawing 0 has 65537 points, more than 65536"});
  Figure calls;
  calls.generators.push_back({});
  calls.calls.resize(kMaxCalls + 1, Draw(Kind::kLine, {0, 0, 1, 1}));
  cases.push_back({"calls", calls, "rough figure has 4097 drawings, more than 4096"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through Generate instead of CheckFigure, which proves that the public entry makes the
    // checks. The exact message is compared, so rewording one means changing it here too.
    base::Result<std::vector<Drawable>> drawn = Generate(base::Background(), c.figure);
    ASSERT_FALSE(drawn.ok());
    EXPECT_EQ(drawn.error().Message(), c.want);
  }
}

TEST(RoughGen, CancelledContextStopsTheCall) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the call starts. The figure passes every check and is not empty, so Generate
  // cannot fail in CheckFigure or return early without looking at the context.
  cancel();
  Figure figure;
  figure.generators.push_back({});
  figure.calls.push_back(Draw(Kind::kLine, {0, 0, 1, 1}));
  base::Result<std::vector<Drawable>> drawn = Generate(ctx, figure);
  EXPECT_FALSE(drawn.ok());
}

TEST(RoughGen, AnswersInAnotherFormAreErrors) {
  Figure figure;
  figure.generators.push_back({});
  figure.calls.push_back(Draw(Kind::kLine, {0, 0, 1, 1}));
  // D, O, S, P and R records end in 0x1e; fields part at 0x1f.
  for (std::string_view reply :
       {std::string_view(""), std::string_view("Dline"), std::string_view("Dline\x1e"),
        std::string_view("Dline\x1eO{}\x1e"),
        std::string_view("Dline\x1e"
                         "Dline\x1e"),
        std::string_view("Eboom"), std::string_view("X\x1e")}) {
    // In turn: no drawable at all, a record without its end, options missing though requested,
    // options without their required fields, one drawable too many, an engine error, and a record
    // before any D. The doubled reply is split into two literals because D is a hex digit and
    // would join the \x1e escape.
    SCOPED_TRACE(reply);
    EXPECT_FALSE(internal::ReadDrawables(reply, figure).ok());
  }
  EXPECT_EQ(internal::ReadDrawables("Eboom", figure).error().Message(), "rough engine: boom");
  // Numbers as the engine prints them, NaN and the infinities included.
  Figure sets_only;
  sets_only.generators.push_back({});
  // Asks for sets alone, so the hand-written reply below needs no R record to be in keeping with
  // the request.
  sets_only.calls.push_back(Draw(Kind::kLine, {0, 0, 1, 1}, {}, kWantSets));
  // Holds every field ReadResolved requires and leaves out those that may be absent, such as the
  // fill and the dash lists.
  const std::string options =
      R"({"maxRandomnessOffset":2,"roughness":1,"bowing":1,"stroke":"#000","strokeWidth":1,)"
      R"("curveFitting":0.95,"curveTightness":0,"curveStepCount":9,"fillStyle":"hachure",)"
      R"("fillWeight":-1,"hachureAngle":-41,"hachureGap":-1,"dashOffset":-1,"dashGap":-1,)"
      R"("zigzagOffset":-1,"seed":0,"disableMultiStroke":false,"disableMultiStrokeFill":false,)"
      R"("preserveVertices":false,"fillShapeRoughnessGain":0.8})";
  // The S record splits into "path", "0", "", "", "0" and "": no size and no path text. The P
  // record gives the verb and four numbers. The literals break after a separator wherever the next
  // character is a hex digit, which the escape would otherwise swallow.
  base::Result<std::vector<Drawable>> read = internal::ReadDrawables(
      "Dline\x1e"
      "O" +
          options +
          "\x1e"
          "Spath\x1f"
          "0\x1f\x1f\x1f"
          "0\x1f\x1e"
          "Pmove\x1f"
          "NaN\x1f"
          "1e-7\x1f-Infinity\x1f"
          "0.30000000000000004\x1e",
      sets_only);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  const std::vector<double>& data = (*read)[0].sets[0].ops[0].data;
  ASSERT_EQ(data.size(), 4u);
  EXPECT_TRUE(std::isnan(data[0]));
  EXPECT_EQ(data[1], 1e-7);
  // Coordinates travel as printed text and not as JSON, so an infinity keeps its value and sign
  // here. In the options it would arrive as null and be read as NaN.
  EXPECT_EQ(data[2], -INFINITY);
  // Exact equality is meant: the shortest round-trip digits must give back the same double.
  EXPECT_EQ(data[3], 0.1 + 0.2);
}

// 200 drawables of every kind and option the sketch outputs use, against
// the published package under node.
TEST(RoughGen, TwoHundredDrawablesMatchThePeer) {
  // A fixed seed makes the figure the same on each run with a given standard library, so a failing
  // drawable can be found again by its number.
  std::mt19937 random(7);
  // Whole numbers from 0 to n - 1, returned as double. Sizes add 1 to it, so no width or height is
  // 0.
  auto below = [&](int n) { return double(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  auto coordinate = [&] { return std::uniform_real_distribution<double>(-500, 500)(random); };
  const std::vector<Point> chevron = {{-10, -4}, {0, 0}, {-10, 4}};
  const std::vector<Point> diamond = {{-20, 0}, {-10, 5}, {0, 0}, {-10, -5}, {-20, 0}};
  const std::vector<Point> box = {{0, -10}, {0, 10}, {-20, 10}, {-20, -10}};
  const std::vector<Point> cross = {{-6, -6}, {6, 6}, {0, 0}, {-6, 6}, {0, 0}, {6, -6}};
  Figure figure;
  for (int i = 0; i < 200; ++i) {
    figure.generators.push_back({.seed = 1});
    Options shape = ShapeOptions(1 + below(4));
    Options arrow = {.stroke = "#0D32B2", .stroke_width = 2, .seed = 1 + below(8)};
    Options solid = arrow;
    solid.fill = i % 2 ? "N7" : "#0D32B2";
    // As 12 is a multiple of 2 and 3, the two polygon cases each get a fixed style: remainder 5 is
    // solid "N7" and remainder 6 is zigzag "#0D32B2". The fill weight still varies, since 5 does
    // not divide 12: it is set at i = 5 but not at 17.
    solid.fill_style = i % 3 ? "solid" : "zigzag";
    if (i % 5 == 0) solid.fill_weight = 4;
    Call call;
    // The remainder picks the form, with 11 going to the default branch. 200 is 16 rounds of 12
    // and 8 more, so the first eight forms are drawn 17 times and the others 16.
    switch (i % 12) {
      case 0:
        call = Draw(Kind::kRectangle, {0, 0, 1 + below(300), 1 + below(200)}, shape);
        break;
      case 1:
        call =
            Draw(Kind::kEllipse, {below(150), below(100), 1 + below(300), 1 + below(200)}, shape);
        break;
      case 2:
        // A braced list is evaluated left to right, so the four random numbers land in the same
        // places whatever the compiler. Function arguments would carry no such promise.
        call = Draw(Kind::kLine, {coordinate(), coordinate(), coordinate(), coordinate()},
                    {.stroke_width = 1, .seed = 1});
        break;
      case 3:
        call = DrawPath("M" + std::to_string(int(below(100))) + " 10 C 20 30, 40 50, 60 " +
                            std::to_string(int(below(100))) + " L 90 90",
                        {.roughness = 0.5, .seed = 1});
        break;
      case 4:
        call = DrawPoints(Kind::kLinearPath, i % 24 ? chevron : cross, arrow);
        break;
      case 5:
        call = DrawPoints(Kind::kPolygon, chevron, solid);
        break;
      case 6:
        call = DrawPoints(Kind::kPolygon, i % 24 ? diamond : box, solid);
        break;
      case 7:
        call = Draw(Kind::kCircle, {-2, -1, 8},
                    {.stroke = "#000",
                     .stroke_width = 2,
                     .fill = "N7",
                     .fill_style = "solid",
                     .fill_weight = 1,
                     .seed = 5});
        break;
      case 8:
        call = DrawPath("M-15,-10 -15,10 M0,10 -15,0 M0,-10 -15,0", {.stroke_width = 2,
                                                                     .fill = "#000",
                                                                     .fill_style = "solid",
                                                                     .fill_weight = 4,
                                                                     .seed = 2});
        break;
      case 9: {
        // A connection chunk: a long polyline at roughness 0.5.
        std::vector<Point> points;
        for (int p = 0; p <= 1 + below(256); ++p) points.push_back({coordinate(), coordinate()});
        call = DrawPoints(Kind::kLinearPath, points, {.roughness = 0.5, .seed = 1 + below(3)});
        break;
      }
      case 10:
        // The one form here with a dash list, so it covers writing the list to the request and
        // reading it back from the resolved options.
        call = DrawPoints(Kind::kCurve, {{0, 0}, {40, 60}, {80, 10}, {120, 90}},
                          {.seed = 3, .stroke_line_dash = {{4, 2}}});
        break;
      default:
        call = Draw(Kind::kRectangle, {0, 0, 80, 40},
                    {.fill = "#fff", .fill_style = "hachure", .hachure_gap = 8, .seed = 9});
        break;
    }
    // Every call has its own generator, so no drawable depends on how much randomness an earlier
    // one used, and a mismatch stays confined to one.
    call.generator = i;
    figure.calls.push_back(std::move(call));
  }
  // The helper returns the number of exact matches, so an early end, such as a peer that did not
  // run, fails here as well.
  EXPECT_EQ(ExpectSameAsPeer(figure), 200);
}

}  // namespace
}  // namespace vela::roughgen
