// Seeded random diagrams full of awkward numbers: whatever the validation
// accepts is drawn through the connection geometry, the crossings and the
// themed elements without one of the SVG writer's stops, and whatever it
// refuses gets a render-target message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "base/json/codec.h"
#include "vela/lib/panic/panic.h"
#include "vela/lib/svg/markup.h"
#include "vela/r2ezeziv/themable_element.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/crossing.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/v2irizoz/validate.h"

namespace vela::v2irizoz {
namespace {

// Both tests draw this many boards, so their share checks mean more than 1,000 and fewer than
// 9,000. The digest pinned in the hashing test covers exactly this many ids and changes with the
// count.
constexpr int kDiagrams = 10000;

// One random stream feeds every choice, so a board depends on all the draws made before it.
// Adding, removing or reordering a draw, even one behind a condition, shifts every later value and
// with it the pinned digest in RandomBoardsHashTheirByteForm.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  // The list must not be empty, because its size is the divisor. The result refers into the list
  // itself, so the list has to outlive it; the lists in this class are static for that reason as
  // well as for speed.
  template <typename T>
  const T& Pick(const std::vector<T>& values) {
    return values[random_() % values.size()];
  }
  // Uses up one draw whatever the percentage. The remainder runs from 0 to 99, so 4 is true for
  // the four values 0 to 3.
  bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

  double Real() {
    static const std::vector<double> awkward{std::nan(""), INFINITY, -INFINITY, 1e19, -1e19,
                                             1e308,        -0.0,     1e-300,    0.5,  1.5,
                                             -1,           17.5,     18};
    // About one value in 25 is not finite, far too large, tiny, a negative zero or close to a
    // usual size; the others are ordinary coordinates.
    if (Chance(4)) return Pick(awkward);
    // Rounds to quarters, which a double holds exactly: 17.3 becomes 69.2, then 69, then 17.25.
    // The coarse grid also makes equal coordinates and aligned segments far more frequent than raw
    // draws would.
    return std::round(std::uniform_real_distribution<double>(-50, 450)(random_) * 4) / 4;
  }
  // Nine times in ten the value is in the range from 0 up to 1. Otherwise it comes from Real, so
  // callers that expect a share also get values such as -12.25, 300 or NaN.
  double Fraction() {
    if (Chance(10)) return Real();
    return std::uniform_real_distribution<double>(0, 1)(random_);
  }
  // The bounds hold only for the ordinary draws. About 3 in 100 results ignore them, so even
  // Int(1, 9) can give the smallest int64, and 1 << 62 is a value that fits but overflows once
  // doubled.
  int64_t Int(int64_t low, int64_t high) {
    static const std::vector<int64_t> awkward{std::numeric_limits<int64_t>::max(),
                                              std::numeric_limits<int64_t>::min(), -1,
                                              int64_t{1} << 62, 0};
    if (Chance(3)) return Pick(awkward);
    return std::uniform_int_distribution<int64_t>(low, high)(random_);
  }
  // Beside usable colours and gradients, the list has an unknown name, an empty string and one
  // made of markup characters, which must be escaped if it ever gets into an attribute.
  std::string Paint() {
    static const std::vector<std::string> paints{"N1",
                                                 "B6",
                                                 "AA2",
                                                 "red",
                                                 "#0D32B2",
                                                 "transparent",
                                                 "linear-gradient(red, blue)",
                                                 "radial-gradient(circle, #fff, rgba(0,0,0,0))",
                                                 "nosuch",
                                                 "",
                                                 "<\"&>",
                                                 "none"};
    return Pick(paints);
  }
  std::string Arrow() {
    static const std::vector<std::string> arrows{"none",    "triangle", "arrow",
                                                 "diamond", "cf-many",  "line"};
    // An empty or unknown arrowhead name turns up in about 3 of 100 calls, split evenly between
    // the two.
    if (Chance(3)) return Chance(50) ? "" : "bogus";
    return Pick(arrows);
  }
  std::string Position() {
    static const std::vector<std::string> positions{"",
                                                    "INSIDE_MIDDLE_CENTER",
                                                    "OUTSIDE_TOP_LEFT",
                                                    "OUTSIDE_BOTTOM_RIGHT",
                                                    "UNLOCKED_TOP",
                                                    "UNLOCKED_MIDDLE",
                                                    "BORDER_TOP_CENTER",
                                                    "INSIDE_TOP_LEFT",
                                                    "bogus"};
    return Pick(positions);
  }

  Shape MakeShape(int index) {
    Shape s;
    // The ids s0, s1 and so on are the names that MakeConnection builds for its ends, so both
    // places must keep the same form.
    s.id = "s" + std::to_string(index);
    static const std::vector<std::string> types{"rectangle", "oval",      "hexagon", "cloud",
                                                "class",     "sql_table", "image",   "c4-person"};
    s.type = Pick(types);
    s.pos = {Int(-100, 400), Int(-100, 400)};
    s.width = Int(0, 200);
    s.height = Int(0, 200);
    s.opacity = Chance(97) ? 1 : Real();
    s.stroke_width = Int(0, 5);
    // Subtracting 0.3 moves the usual range to between -0.3 and 0.7, so the offset both thins and
    // thickens the stroke.
    if (Chance(20)) s.stroke_width_offset = Chance(90) ? Fraction() - 0.3 : Real();
    if (Chance(20)) s.stroke_dash = Chance(90) ? Fraction() * 6 : Real();
    s.border_radius = Int(0, 20);
    s.fill = Paint();
    s.stroke = Paint();
    if (Chance(10)) s.fill_pattern = Chance(50) ? "dots" : "none";
    s.three_dee = Chance(10);
    s.multiple = Chance(10);
    s.shadow = Chance(10);
    // An image gets an icon in about 92 of 100 cases: 20 from the first chance and 90 percent of
    // the remaining 80 from the second. The few images left without one are there for the
    // validation to judge.
    if (Chance(20) || (s.type == "image" && Chance(90))) s.icon.emplace();
    s.icon_position = Position();
    if (Chance(50)) {
      s.label = "label";
      s.label_width = Int(0, 80);
      s.label_height = Int(0, 30);
      s.label_position = Position();
    }
    if (Chance(10)) s.link = "https://example.com";
    if (Chance(10)) {
      s.tooltip = "tip";
      s.tooltip_position = Chance(50) ? "top-left" : "";
    }
    if (Chance(5)) s.content_aspect_ratio = Real();
    if (Chance(5)) s.motion_clip = MotionClip{{Int(0, 9), Int(0, 9)}, Int(0, 9), Int(1, 9)};
    if (Chance(5)) s.outline_progress = Fraction();
    if (Chance(5)) s.motion_scale = Fraction();
    return s;
  }

  Connection MakeConnection(int index, int shape_count) {
    Connection c;
    c.id = "c" + std::to_string(index);
    // The extra 1 lets an end name a shape that is not on the board: with three shapes the index
    // runs from 0 to 3, and s3 does not exist. It also keeps the divisor above zero on a board
    // without shapes.
    c.src = "s" + std::to_string(random_() % (shape_count + 1));
    c.dst = "s" + std::to_string(random_() % (shape_count + 1));
    c.src_arrow = Arrow();
    c.dst_arrow = Arrow();
    c.opacity = Chance(97) ? 1 : Real();
    c.stroke_width = Int(0, 5);
    if (Chance(20)) c.stroke_width_offset = Chance(90) ? Fraction() - 0.3 : Real();
    if (Chance(20)) c.stroke_dash = Chance(90) ? Fraction() * 6 : Real();
    c.stroke = Paint();
    // Taking the absolute value removes the sign only. NaN stays NaN and both infinities end up as
    // positive infinity, so awkward radii still get through.
    c.border_radius = Chance(50) ? std::fabs(Real()) : 0;
    c.is_curve = Chance(25);
    c.animated = Chance(10);
    // Nine routes in ten have a plausible length: 4 or 7 points for a curve, which is a start plus
    // three for each cubic piece, and 2 to 7 for a straight route. The rest have 0 to 7 points
    // whatever the kind, so empty and single-point routes occur.
    int points = Chance(90) ? (c.is_curve ? 1 + 3 * static_cast<int>(1 + random_() % 2)
                                          : static_cast<int>(2 + random_() % 6))
                            : static_cast<int>(random_() % 8);
    for (int i = 0; i < points; ++i) {
      if (Chance(1)) {
        c.route.push_back(nullptr);
      } else if (i > 0 && Chance(10)) {
        // Repeats the previous point as an object of its own, which gives a segment of zero
        // length. A null point is repeated as null, and the check on i keeps back() away from an
        // empty route.
        c.route.push_back(c.route.back() ? c.route.back()->Copy() : nullptr);
      } else {
        c.route.push_back(geo::NewPoint(Real(), Real()));
      }
    }
    if (Chance(50)) {
      c.label = "x";
      c.label_width = Int(0, 60);
      c.label_height = Int(0, 20);
      c.label_position = Position();
      c.label_percentage = Fraction();
    }
    if (Chance(20)) {
      c.src_label = Text{};
      c.src_label->label = "s";
      c.src_label->label_width = Int(0, 30);
      c.src_label->label_height = Int(0, 30);
    }
    if (Chance(20)) {
      c.dst_label = Text{};
      c.dst_label->label = "d";
      c.dst_label->label_width = Int(0, 30);
      c.dst_label->label_height = Int(0, 30);
    }
    if (Chance(10)) c.icon.emplace();
    c.icon_position = Position();
    if (Chance(5)) c.motion_tip = Chance(50) ? "destination" : "sideways";
    if (Chance(5)) c.motion_label = MotionLabel{{Int(0, 99), Int(0, 99)}, Fraction()};
    if (Chance(2)) c.motion_dash_offset = Real();
    c.z_index = Int(0, 2);
    return c;
  }

  Diagram MakeBoard() {
    Diagram board;
    int shapes = static_cast<int>(random_() % 5);
    int connections = static_cast<int>(random_() % 6);
    // Both lists are created even when no element follows, because Draw dereferences them without
    // a check.
    board.shapes.emplace();
    board.connections.emplace();
    for (int i = 0; i < shapes; ++i) board.shapes->push_back(MakeShape(i));
    for (int i = 0; i < connections; ++i) board.connections->push_back(MakeConnection(i, shapes));
    if (Chance(5)) {
      // This frame has neither list, so Draw passes over it; it is there for the validation, the
      // byte form and the hash.
      board.tween_frames.push_back(std::make_shared<Diagram>());
      board.tween_duration_ms = Int(1, 3);
    }
    if (Chance(5)) {
      // Sub-boards: sometimes missing, shared or holding boards of their own.
      auto layer = std::make_shared<Diagram>();
      layer->shapes = std::vector<Shape>{MakeShape(0)};
      layer->connections.emplace();
      board.layers.push_back(Chance(10) ? nullptr : layer);
      // The step holds the same object as the layer entry, not a copy, unless that entry was made
      // null just above. The scenario added next is therefore seen through both.
      if (Chance(20)) board.steps.push_back(layer);
      if (Chance(20)) layer->scenarios.push_back(std::make_shared<Diagram>());
    }
    if (Chance(5)) {
      board.legend.emplace();
      board.legend->shapes.push_back(MakeShape(9));
      // With a shape count of 0 both ends are always s0, whereas the shape in the legend is s9.
      board.legend->connections.push_back(MakeConnection(9, 0));
    }
    return board;
  }

 private:
  std::mt19937 random_;
};

// Everything a renderer writes for the board, through the validating writer.
void Draw(const Diagram& board) {
  // The attribute text is dropped because only the call matters: a number the writer does not
  // accept surfaces as the InvariantViolation that the test catches.
  auto number = [](double v) { (void)svg::FloatAttr("v", v); };
  auto point = [&](const geo::PointRef& p) {
    if (p) number(p->x), number(p->y);
  };
  IntBounds bounds = BoundingBox(board);
  (void)bounds;
  ShapeMap shapes = IndexShapes(board);
  // Both lists must be present here. MakeBoard creates them for the outer board, and the recursion
  // below checks them for each child.
  for (const Shape& s : *board.shapes) {
    r2ezeziv::ThemableElement rect("rect", nullptr);
    rect.x = static_cast<double>(s.pos.x);
    rect.y = static_cast<double>(s.pos.y);
    rect.width = static_cast<double>(s.width);
    rect.height = static_cast<double>(s.height);
    rect.rx = static_cast<double>(s.border_radius);
    auto [fill, stroke] = r2ezeziv::ShapeTheme(s);
    rect.fill = fill;
    rect.stroke = stroke;
    rect.style = CSSStyle(s);
    rect.fill_pattern = s.fill_pattern;
    rect.SetText(s.label);
    (void)rect.Render();
    geo::Box icon = IconBounds(s, Geometry(s));
    point(icon.top_left);
    number(icon.width);
    if (auto outline = DrawnOutline(s)) {
      for (const geo::Point& p : *outline) number(p.x), number(p.y);
    }
  }
  for (const Connection& c : *board.connections) {
    // The adjustments for the two ends go straight into PathCommands, the same path data a
    // renderer would write, so an end without a matching shape has to be handled by both calls.
    auto [src, dst] = ArrowheadAdjustments(c, shapes);
    PathCommands(c, src, dst, [&](const ConnectionPathCommand& command) {
      for (const geo::Point* p : {&command.control1, &command.control2, &command.end}) {
        number(p->x), number(p->y);
      }
      return true;
    });
    geo::Box gradient = GradientBounds(c);
    point(gradient.top_left);
    number(gradient.width), number(gradient.height);
    // Label positions are asked for only where there is text to place. The flag in the next two
    // calls picks the end: false for the source, true for the destination.
    if (!c.label.empty()) point(GetLabelTopLeft(c));
    if (c.src_label && !c.src_label->label.empty()) point(GetArrowheadLabelPosition(c, false));
    if (c.dst_label && !c.dst_label->label.empty()) point(GetArrowheadLabelPosition(c, true));
    point(GetIconPosition(c));
    r2ezeziv::ThemableElement path("path", nullptr);
    path.stroke = c.stroke;
    path.style = CSSStyle(c);
    (void)path.Render();
  }
  for (const auto* list : {&board.layers, &board.scenarios, &board.steps, &board.tween_frames}) {
    for (const DiagramRef& child : *list) {
      // Missing children and children lacking either list are skipped, which is what makes the
      // unchecked dereferences at the start of Draw valid in the nested call.
      if (child && child->shapes && child->connections) Draw(*child);
    }
  }
  // Crossings are computed once for each drawing style, as the gaps may differ between the two.
  for (bool sketch : {false, true}) {
    for (const auto& gaps : ConnectionCrossings(*board.connections, shapes, sketch, nullptr)) {
      for (const ConnectionGap& gap : gaps)
        number(gap.center.x), number(gap.center.y), number(gap.radius);
    }
  }
}

TEST(RenderTargetProperty, ValidBoardsDrawAndInvalidOnesAreNamed) {
  // The fixed seed makes a failure repeatable: the index in the message leads back to the same
  // board on the next run.
  Generator generator(20261217);
  int valid = 0;
  for (int i = 0; i < kDiagrams; ++i) {
    Diagram board = generator.MakeBoard();
    base::Error err = ValidateRenderTarget(&board);
    if (err) {
      // A search with rfind from position 0 can match only at the very start, so this checks the
      // prefix without scanning the rest of the message.
      ASSERT_EQ(err.Message().rfind("render target ", 0), 0u) << err.Message();
      continue;
    }
    ++valid;
    try {
      Draw(board);
    } catch (const panic::InvariantViolation& stop) {
      FAIL() << "diagram " << i << " passed validation but stopped the writer: " << stop.what()
             << "\n"
             << base::EncodeJson(board).value_or("?");
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(valid, kDiagrams / 10);
  EXPECT_LT(valid, kDiagrams * 9 / 10);
}

// Takes the running hash as its start, so hashing two pieces in turn equals hashing them joined.
// Bytes are read as unsigned, because a sign-extended byte above 127 would alter the high bits,
// and the multiplication is meant to wrap at 32 bits.
uint32_t ReferenceFnv1a(uint32_t h, std::string_view bytes) {
  for (unsigned char b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// However the id is computed, it is FNV-1a over the byte form (salt
// appended); the digest of all ids pins the byte form itself, on which
// stored ids depend.
TEST(RenderTargetProperty, RandomBoardsHashTheirByteForm) {
  constexpr uint32_t kOffset = 2166136261u;
  Generator generator(25);
  uint32_t digest = kOffset;
  int hashed = 0;
  int with_icons = 0;
  for (int i = 0; i < kDiagrams; ++i) {
    Diagram board = generator.MakeBoard();
    base::Result<std::string> bytes = board.Bytes();
    base::Result<std::string> id = board.HashID(std::nullopt);
    base::Result<std::string> salted = board.HashID("salt");
    // An id exists exactly when the byte form does, with or without a salt; a board that cannot be
    // written must not get an id.
    ASSERT_EQ(id.ok(), bytes.ok()) << i;
    ASSERT_EQ(salted.ok(), bytes.ok()) << i;
    if (bytes.ok()) {
      ++hashed;
      // Looks for an icon written as an object, so a null icon does not count.
      if (bytes->find(R"("icon":{)") != std::string::npos) ++with_icons;
      uint32_t plain = ReferenceFnv1a(kOffset, *bytes);
      ASSERT_EQ(*id, "vela-" + std::to_string(plain)) << i;
      // Continues from the unsalted hash instead of starting again, which equals hashing the bytes
      // with the salt appended.
      ASSERT_EQ(*salted, "vela-" + std::to_string(ReferenceFnv1a(plain, "salt"))) << i;
    }
    // A failed board adds a fixed word, so the digest also changes when a board moves between
    // failing and hashing, or when two ids swap places.
    digest = ReferenceFnv1a(digest, id.ok() ? *id : "failed");
  }
  EXPECT_EQ(digest, 1036433154u);
  // Failures (non-finite numbers) and icon rewrites are both well represented.
  EXPECT_GT(hashed, kDiagrams / 10);
  EXPECT_LT(hashed, kDiagrams * 9 / 10);
  EXPECT_GT(with_icons, kDiagrams / 10);
}

}  // namespace
}  // namespace vela::v2irizoz
