/*
 * Pins down which values ValidateRenderTarget accepts and the exact message for each one it
 * rejects. The helpers start from a board that passes, apply one change to a fresh copy and turn
 * the returned error into text, where an empty string stands for acceptance. Accepted and rejected
 * cases can therefore share one table. Board trees, tween timings, legends and fonts are built by
 * hand further down, because they concern a board rather than one of its elements.
 */
#include "vela/v2irizoz/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vela::v2irizoz {
namespace {

// A rectangle needs no icon and no table columns, so a case that changes one field meets no other
// rule by accident.
Shape GoodShape() {
  Shape s;
  s.id = "a";
  s.type = "rectangle";
  s.width = 100;
  s.height = 50;
  s.opacity = 1;
  s.stroke_width = 2;
  return s;
}

// Two points are the shortest route the check accepts. Cases build on that count: two more points
// make one cubic piece, three more do not fit a curve.
Connection GoodConnection() {
  Connection c;
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  c.stroke_width = 2;
  c.route = {geo::NewPoint(0, 0), geo::NewPoint(100, 0)};
  return c;
}

// Builds new route points on each call. Some cases write through a point's pointer, and this keeps
// such a write out of the next case.
Diagram Board() {
  Diagram board;
  board.shapes = std::vector<Shape>{GoodShape()};
  board.connections = std::vector<Connection>{GoodConnection()};
  return board;
}

// The whole message is returned, so a changed path, value or wording fails a test as much as a
// missing error does.
std::string Check(const Diagram& board) {
  base::Error err = ValidateRenderTarget(&board);
  return err ? err.Message() : "";
}

// The change goes to the first shape, which is why the expected messages speak of root.shapes[0].
std::string WithShape(const std::function<void(Shape&)>& change) {
  Diagram board = Board();
  change((*board.shapes)[0]);
  return Check(board);
}

std::string WithConnection(const std::function<void(Connection&)>& change) {
  Diagram board = Board();
  change((*board.connections)[0]);
  return Check(board);
}

// Also covers a null root, which gives an error that names no path because there is no board to
// name.
TEST(RenderValidation, GoodBoardPasses) {
  EXPECT_EQ(Check(Board()), "");
  EXPECT_EQ(ValidateRenderTarget(nullptr).Message(), "render target is nil");
}

TEST(RenderValidation, ShapeFields) {
  struct Case {
    std::function<void(Shape&)> change;
    std::string_view want;
  };
  // Comparisons with NaN are false, so a range test written as `v < 0 || v > 1` would let it
  // through.
  double nan = std::nan("");
  for (
      const Case& c : std::vector<Case>{
          {[](Shape& s) { s.opacity = 1.5; },
           "render target root.shapes[0].opacity has invalid value 1.5: must be finite and "
           "within [0,1]"},
          {[&](Shape& s) { s.opacity = nan; },
           "render target root.shapes[0].opacity has invalid value NaN: must be finite and "
           "within [0,1]"},
          {[](Shape& s) {
             // A width of 0 leaves nothing for the offset to take away: 0 - 0.5 would be negative.
             s.stroke_width = 0;
             s.stroke_width_offset = -0.5;
           },
           "render target root.shapes[0].strokeWidthOffset has invalid value -0.5: must be "
           "subpixel and keep stroke width in range"},
          {[](Shape& s) {
             // The same offset is accepted here, since 1 - 0.5 still leaves a stroke of 0.5.
             s.stroke_width = 1;
             s.stroke_width_offset = -0.5;
           },
           ""},
          {[](Shape& s) {
             // Each number is acceptable alone. What fails is the pair of dash lengths derived
             // from them.
             s.stroke_dash = 2;
             s.stroke_width = 18;
           },
           "render target root.shapes[0].strokeDash has invalid value 2: must produce finite "
           "non-negative dash lengths with strokeWidth"},
          {[](Shape& s) { s.width = -1; },
           "render target root.shapes[0].width has invalid value -1: must be non-negative"},
          {[](Shape& s) {
             // One zero side is enough to fail, although the height of 5 is fine. The message
             // prints the whole clip.
             s.motion_clip = MotionClip{{3, 4}, 0, 5};
           },
           "render target root.shapes[0].motionClip has invalid value &{{3 4} 0 5}: must have "
           "positive dimensions"},
          {[](Shape& s) { s.motion_scale = 2; },
           "render target root.shapes[0].motionScale has invalid value 2: must be between zero "
           "and one"},
          {[](Shape& s) { s.type = "image"; },
           "render target root.shapes[0] image is missing an icon"},
          {[](Shape& s) {
             // Named colours and theme-style names such as N1 both count as solid fills.
             s.sketch_fill_transition = SketchFillTransition{"red", "N1", 0.5};
           },
           ""},
          {[](Shape& s) {
             // A gradient on one side is enough to fail, even with the progress at a valid 0.
             s.sketch_fill_transition = SketchFillTransition{"linear-gradient(red, blue)", "N1", 0};
           },
           "render target root.shapes[0] sketchFillTransition requires solid fills"},
          {[](Shape& s) { s.row_reveal = SQLRowReveal{10}; },
           "render target root.shapes[0].rowReveal has invalid value &{10}: must describe rows "
           "within a growing SQL table"},
          {[](Shape& s) { s.pos.x = std::numeric_limits<int64_t>::max() - 50; },
           "render target root.shapes[0].pos.x has invalid value 9223372036854775757: must fit "
           "bounds arithmetic with its dimension"},
          {[](Shape& s) { s.pos.y = std::numeric_limits<int64_t>::min(); },
           "render target root.shapes[0].pos.y has invalid value -9223372036854775808: must fit "
           "bounds arithmetic with strokeWidth"},
          {[](Shape& s) {
             // Two label bytes leave room for two ranges, so the count limit passes and the range
             // fails for running backwards, from 0.5 to 0.2.
             s.label = "ab";
             s.markdown_strike = MarkdownStrikeTransition{"", 0.5, {{0.5, 0.2}}};
           },
           "render target root.shapes[0].markdownStrike.plainRanges must be ordered, "
           "nonoverlapping fractions within [0,1]"},
          {[](Shape& s) { s.content_aspect_ratio = 0; },
           "render target root.shapes[0].contentAspectRatio has invalid value 0: must be finite "
           "and greater than zero"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(WithShape(c.change), c.want);
  }
}

TEST(RenderValidation, ConnectionFields) {
  struct Case {
    std::function<void(Connection&)> change;
    std::string_view want;
  };
  for (const Case& c : std::vector<Case>{
           {[](Connection& c) { c.src_arrow = ""; },
            "render target root.connections[0].srcArrow uses unsupported arrowhead \"\""},
           {[](Connection& c) { c.dst_arrow = "cf-one-required"; }, ""},
           {[](Connection& c) { c.label = "x"; },
            "render target root.connections[0].labelPosition \"\" is not a connection label "
            "position"},
           {[](Connection& c) {
              // A caption makes the label position matter; the case before shows that leaving it
              // empty then fails.
              c.label = "x";
              c.label_position = "INSIDE_MIDDLE_CENTER";
            },
            ""},
           {[](Connection& c) {
              // 2 + 3 = 5 points, and 5 - 1 is not a multiple of 3.
              c.is_curve = true;
              c.route.push_back(geo::NewPoint(5, 5));
              c.route.push_back(geo::NewPoint(6, 6));
              c.route.push_back(geo::NewPoint(7, 7));
            },
            "render target root.connections[0].route must contain 1+3n points for a cubic "
            "connection"},
           {[](Connection& c) {
              // 2 + 2 = 4 points, that is a start and one cubic piece of three.
              c.is_curve = true;
              c.route.push_back(geo::NewPoint(5, 5));
              c.route.push_back(geo::NewPoint(6, 6));
            },
            ""},
           {[](Connection& c) { c.route.push_back(geo::NewPoint(100, 0)); },
            "render target root.connections[0].route[1:2] must have a finite, non-zero segment "
            "length"},
           {[](Connection& c) { c.route = {geo::NewPoint(0, 0)}; },
            "render target root.connections[0].route must contain at least two points"},
           {[](Connection& c) { c.route[1] = nullptr; },
            "render target root.connections[0].route[1] is nil"},
           {[](Connection& c) { c.route[1]->x = 1e19; },
            "render target root.connections[0].route[1].x has invalid value 1e+19: must fit "
            "integer bounds arithmetic"},
           {[](Connection& c) { c.route[1]->y = INFINITY; },
            "render target root.connections[0].route[1] must contain finite coordinates"},
           {[](Connection& c) {
              // The good connection has no caption, so this is refused before the box or the
              // opacity is looked at.
              c.motion_label = MotionLabel{{1, 2}, 1};
            },
            "render target root.connections[0].motionLabel has invalid value &{{1 2} 1}: "
            "requires a connection caption"},
           {[](Connection& c) { c.motion_tip = "middle"; },
            "render target root.connections[0].motionTip has invalid value middle: requires the "
            "source or destination of a polyline trace"},
           {[](Connection& c) { c.motion_dash_offset = 3; },
            "render target root.connections[0].motionDashOffset has invalid value 3: requires a "
            "finite offset on a dashed, non-animated stroke"},
           {[](Connection& c) { c.border_radius = -INFINITY; },
            "render target root.connections[0].borderRadius has invalid value -Inf: must be "
            "finite and non-negative"},
           {[](Connection& c) { c.label_percentage = 1.5; },
            "render target root.connections[0].labelPercentage has invalid value 1.5: must be "
            "finite and within [0,1]"},
           {[](Connection& c) {
              // The label's text stays empty, yet its font size is still checked: numbers are
              // validated whether or not there is text to draw.
              c.dst_label = Text{};
              c.dst_label->font_size = -1;
            },
            "render target root.connections[0].dstLabel.fontSize has invalid value -1: must be "
            "non-negative"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(WithConnection(c.change), c.want);
  }
}

TEST(RenderValidation, BoardTree) {
  Diagram root = Board();
  // The same pointer is listed twice. Boards are told apart by address, so the second place is a
  // reuse even though the board itself is valid.
  auto shared = std::make_shared<Diagram>();
  root.layers = {shared, shared};
  EXPECT_EQ(Check(root), "render target board root.layers[1] reuses board root.layers[0]");
  root.layers = {nullptr};
  EXPECT_EQ(Check(root), "render target board root.layers[0] is nil");
  auto frame = std::make_shared<Diagram>();
  frame->steps.push_back(std::make_shared<Diagram>());
  // The null layer has to go first, because layers are examined before tween frames and would be
  // reported instead.
  root.layers.clear();
  root.tween_frames = {frame};
  // One frame needs at least 1 ms. With a shorter duration the timing error would hide the nesting
  // error.
  root.tween_duration_ms = 1;
  EXPECT_EQ(Check(root),
            "render target tween frame root.tweenFrames[0] must not contain other boards");
}

TEST(RenderValidation, NestingDepth) {
  // Hangs one board below another as layers[0]. With the root at depth 0, `levels` is the depth of
  // the last board.
  auto chain = [](int levels) {
    auto root = std::make_shared<Diagram>();
    Diagram* at = root.get();
    for (int i = 0; i < levels; ++i) {
      at->layers.push_back(std::make_shared<Diagram>());
      // A plain pointer is enough here, since each parent's list keeps its child alive and the
      // returned root keeps the chain.
      at = at->layers[0].get();
    }
    return root;
  };
  // Depth 1024 is the last one allowed, so these two calls test both sides of the limit.
  EXPECT_EQ(Check(*chain(1024)), "");
  std::string message = Check(*chain(1025));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(message.rfind("render target board tree exceeds depth 1024 at root", 0), 0u);
  size_t count = 0;
  for (size_t at = message.find(".layers[0]"); at != std::string::npos;
       at = message.find(".layers[0]", at + 1)) {
    ++count;
  }
  // The path is not shortened: it has one ".layers[0]" for each of the 1025 levels.
  EXPECT_EQ(count, 1025u);
}

TEST(RenderValidation, TweenTimings) {
  Diagram board;
  auto frames = [](int n) {
    std::vector<DiagramRef> list;
    for (int i = 0; i < n; ++i) list.push_back(std::make_shared<Diagram>());
    return list;
  };
  board.tween_frames = frames(3);
  // Three frames need at least 3 ms, so 2 is one too few.
  board.tween_duration_ms = 2;
  EXPECT_EQ(Check(board), "render target root has inconsistent tween duration 2ms for 3 frames");
  board.tween_duration_ms = 3;
  // The last end time may equal the duration.
  board.tween_frame_ends_ms = {1, 2, 3};
  EXPECT_EQ(Check(board), "");
  // End times must rise strictly; the second 1 would give its frame no time.
  board.tween_frame_ends_ms = {1, 1, 3};
  EXPECT_EQ(Check(board), "render target root has invalid tween frame time 1ms at index 1");
  board.tween_frame_ends_ms = {1, 2};
  EXPECT_EQ(Check(board), "render target root requires one end time per tween frame");
  Diagram idle;
  // Without frames the duration has to be zero.
  idle.tween_duration_ms = 5;
  EXPECT_EQ(Check(idle), "render target root has inconsistent tween duration 5ms for 0 frames");
  Diagram many;
  // The frame count is checked before the duration, so the 1000 ms play no part in this result.
  many.tween_frames = frames(121);
  many.tween_duration_ms = 1000;
  EXPECT_EQ(Check(many), "render target root has more than 120 tween frames");
}

TEST(RenderValidation, LegendPositionsAreNotChecked) {
  Diagram board = Board();
  board.legend.emplace();
  Shape legend_shape = GoodShape();
  // This y would overflow once half the stroke is taken off, if the position were used.
  legend_shape.pos = {-5, std::numeric_limits<int64_t>::min()};
  board.legend->shapes.push_back(legend_shape);
  // It has no route, which an ordinary connection could not go without.
  Connection legend_connection;
  legend_connection.src_arrow = "none";
  legend_connection.dst_arrow = "arrow";
  legend_connection.opacity = 1;
  board.legend->connections.push_back(legend_connection);
  EXPECT_EQ(Check(board), "");
  // Arrowheads in a legend still have to be known ones.
  board.legend->connections[0].dst_arrow = "bogus";
  EXPECT_EQ(Check(board),
            "render target root.legend.connections[0].dstArrow uses unsupported arrowhead "
            "\"bogus\"");
}

TEST(RenderValidation, MessagesNameTheFullPathOfTheValue) {
  // Every case below breaks the same rule with the same value, so the path is the one thing that
  // differs.
  auto opacity_message = [](std::string_view path) {
    return "render target " + std::string(path) +
           ".opacity has invalid value 2: must be finite and within [0,1]";
  };
  Diagram board = Board();
  // The first "root" is the board's name, the second its root shape.
  board.root.opacity = 2;
  EXPECT_EQ(Check(board), opacity_message("root.root"));

  board = Board();
  board.shapes->push_back(GoodShape());
  (*board.shapes)[1].opacity = 2;
  auto layer = std::make_shared<Diagram>();
  *layer = board;
  board = Board();
  // The bad layer comes after a good one, and its bad shape after a good one, so both indices must
  // be right.
  board.layers = {std::make_shared<Diagram>(Board()), layer};
  EXPECT_EQ(Check(board), opacity_message("root.layers[1].shapes[1]"));

  board = Board();
  // Taken after the assignment above, which may replace the storage the connections live in.
  Connection& c = (*board.connections)[0];
  // Without a caption the motion label would be refused before its opacity is reached.
  c.label = "x";
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_width = 10;
  c.label_height = 10;
  c.motion_label = MotionLabel{{1, 2}, 2};
  EXPECT_EQ(Check(board), opacity_message("root.connections[0].motionLabel"));

  board = Board();
  board.legend.emplace();
  board.legend->shapes = {GoodShape(), GoodShape()};
  board.legend->shapes[1].opacity = 2;
  EXPECT_EQ(Check(board), opacity_message("root.legend.shapes[1]"));
}

TEST(RenderValidation, FontFamiliesMustBeRegistered) {
  Diagram board = Board();
  board.font_family = "Nope";
  EXPECT_EQ(Check(board), "render target root.fontFamily \"Nope\" is not a registered font family");
  board.font_family = "";
  EXPECT_EQ(Check(board), "");
  // These three bytes are no real font. The check asks for non-empty data and does not parse it.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  // Each style has to be registered, since one missing style makes the family unknown to the
  // check.
  for (const auto& style : v2udura::AllFontStyles()) {
    v2udura::FontBytes().Set(v2udura::MakeFont("TestFamily", 0, style), bytes);
  }
  board.mono_font_family = "TestFamily";
  EXPECT_EQ(Check(board), "");
}

}  // namespace
}  // namespace vela::v2irizoz
