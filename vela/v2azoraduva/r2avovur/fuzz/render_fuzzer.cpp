// libFuzzer target: small random scenes with gradients, patterns, clips,
// masks, blend modes, filters and animation, rendered under small limits.
// Any error is fine except a broken internal invariant ("r2avovur:
// internal"), which aborts; sanitizers catch the rest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/context/context.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace {

using namespace vela::velaodara;

// Turns the fuzz input into a stream of small values. FuzzPaint, FuzzPath and FuzzNode share one
// reader by reference, so the order of their reads decides what each input byte means; moving a
// read gives saved inputs another scene.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end this yields 0 instead of failing, so a short input still builds a complete scene.
  // In the builders, zeros select an empty paint, a Rect, no flags and no children, which lets the
  // recursion die out.
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Empty() const { return pos_ >= size_; }
  // A coordinate in [-16, 80) in quarter pixels.
  double Coord() { return static_cast<double>(U8()) / 4 * 0.375 - 16; }
  double Unit() { return static_cast<double>(U8()) / 255; }
  // The braces fix the evaluation order, so the four bytes are taken left to right on any
  // conforming compiler.
  Color Col() { return {U8(), U8(), U8(), U8()}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Nesting and node counts stay small so one input renders quickly.
constexpr int kMaxFuzzDepth = 4;

NodePtr FuzzNode(Bytes& in, int depth);

// Picks the paint kind from one byte. Patterns call back into FuzzNode, so depth is passed along
// to bound the mutual recursion.
Paint FuzzPaint(Bytes& in, int depth) {
  switch (in.U8() % 5) {
    case 0:
      return Paint();
    case 1:
      return SolidPaint{in.Col()};
    case 2:
      // Both stop offsets are drawn independently, so they can coincide or run backwards. The
      // remainders keep the casts to values 0..1 for units and 0..2 for spread.
      return LinearGradient{.start = {in.Coord(), in.Coord()},
                            .end = {in.Coord(), in.Coord()},
                            .stops = {{in.Unit(), in.Col()}, {in.Unit(), in.Col()}},
                            .units = static_cast<PaintUnits>(in.U8() % 2),
                            .spread = static_cast<SpreadMethod>(in.U8() % 3)};
    case 3:
      // The outer stops are pinned at 0 and 1, and only the middle one moves between them.
      return RadialGradient{.center = {in.Coord(), in.Coord()},
                            .radius = in.Unit() * 40,
                            .focal = {in.Coord(), in.Coord()},
                            .focal_radius = in.Unit() * 10,
                            .stops = {{0, in.Col()}, {in.Unit(), in.Col()}, {1, in.Col()}},
                            .units = static_cast<PaintUnits>(in.U8() % 2),
                            .spread = static_cast<SpreadMethod>(in.U8() % 3)};
    default:
      // At the depth limit a pattern becomes a solid colour; without this, nested pattern roots
      // could recurse for as long as the input lasts.
      if (depth >= kMaxFuzzDepth) return SolidPaint{in.Col()};
      // Tile sides lie in 1..21 and the scale factors in 0.5..1.5, so neither a zero-sized tile
      // nor a singular transform is produced.
      return PatternPaint{.tile = {in.Coord(), in.Coord(), 1 + in.Unit() * 20, 1 + in.Unit() * 20},
                          .root = FuzzNode(in, depth + 1),
                          .units = static_cast<PaintUnits>(in.U8() % 2),
                          .transform = Scale(0.5 + in.Unit(), 0.5 + in.Unit())};
  }
}

Path FuzzPath(Bytes& in) {
  Path p;
  // Gives 2 to 9 segments between the opening move and the closing command.
  int n = 2 + in.U8() % 8;
  p.commands.push_back(MoveTo({in.Coord(), in.Coord()}));
  for (int i = 0; i < n; i++) {
    if (in.U8() % 4 == 0) {
      p.commands.push_back(
          CubicTo({in.Coord(), in.Coord()}, {in.Coord(), in.Coord()}, {in.Coord(), in.Coord()}));
    } else {
      p.commands.push_back(LineTo({in.Coord(), in.Coord()}));
    }
  }
  p.commands.push_back(ClosePath());
  p.fill_rule = static_cast<FillRule>(in.U8() % 2);
  return p;
}

NodePtr FuzzNode(Bytes& in, int depth) {
  NodePtr node = NewNode();
  // One bit per optional feature: 1 opacity, 2 blend, 4 clip, 8 mask, 16 blur, 32 shadow, 64
  // animation, 0x80 stroke. For example, 0x85 on a path asks for a stroke, an opacity and a clip.
  uint8_t flags = in.U8();
  switch (in.U8() % 4) {
    case 0:
      node->primitive = Rect{.box = {in.Coord(), in.Coord(), in.Unit() * 60, in.Unit() * 60},
                             .fill = FuzzPaint(in, depth)};
      break;
    case 1:
      node->primitive = Ellipse{.center = {in.Coord(), in.Coord()},
                                .radius_x = in.Unit() * 30,
                                .radius_y = in.Unit() * 30,
                                .fill = FuzzPaint(in, depth)};
      break;
    case 2: {
      Path p = FuzzPath(in);
      p.fill = FuzzPaint(in, depth);
      // The stroke bit has an effect for paths alone; for the other shapes it is ignored and no
      // bytes are read for it.
      if (flags & 0x80) {
        auto s = std::make_shared<Stroke>();
        s->paint = FuzzPaint(in, depth);
        s->width = 0.5 + in.Unit() * 6;
        p.stroke = s;
      }
      node->primitive = p;
      break;
    }
    // Leaves the primitive unset, so the node acts only through its children and effects.
    default:
      break;
  }
  if (flags & 1) node->opacity = in.Unit();
  if (flags & 2) node->blend = static_cast<BlendMode>(in.U8() % 6);
  if (flags & 4) {
    auto clip = std::make_shared<Clip>();
    clip->path = FuzzPath(in);
    node->SetClip(clip);
  }
  // The mask root is a full node one level deeper, so it obeys the same depth limit as children
  // and patterns.
  if ((flags & 8) && depth < kMaxFuzzDepth) {
    auto mask = std::make_shared<Mask>();
    mask->type = static_cast<MaskType>(in.U8() % 2);
    mask->root = FuzzNode(in, depth + 1);
    node->SetMask(mask);
  }
  if (flags & 16) {
    node->MutableFilters().push_back(GaussianBlur{
        .linear_rgb = (in.U8() & 1) != 0, .sigma_x = in.Unit() * 6, .sigma_y = in.Unit() * 6});
  }
  if (flags & 32) {
    node->MutableFilters().push_back(DropShadow{.offset_x = in.Coord() / 8,
                                                .offset_y = in.Coord() / 8,
                                                .sigma_x = in.Unit() * 3,
                                                .sigma_y = in.Unit() * 3,
                                                .color = in.Col()});
  }
  if (flags & 64) {
    // The duration is 1..256 ms, so it cannot be zero, while the render time chosen below spans
    // 0..255 ms and can fall inside or beyond it.
    Track t{.property = AnimationProperty::kAnimateOpacity,
            .duration = std::chrono::milliseconds(1 + in.U8()),
            .repeat = (in.U8() & 1) != 0};
    t.keyframes = {{0, {.kind = AnimationValueKind::kValueNumber, .number = in.Unit()}},
                   {in.Unit(),
                    {.kind = AnimationValueKind::kValueNumber, .number = in.Unit()},
                    {.kind = static_cast<EasingKind>(in.U8() % 4),
                     .x1 = in.Unit(),
                     .y1 = in.Unit(),
                     .x2 = in.Unit(),
                     .y2 = in.Unit()}}};
    node->MutableAnimations().push_back(t);
  }
  // At the depth limit no count byte is read. Elsewhere up to three children follow, and the loop
  // also stops once the input runs out.
  int children = depth < kMaxFuzzDepth ? in.U8() % 4 : 0;
  for (int i = 0; i < children && !in.Empty(); i++)
    node->children.push_back(FuzzNode(in, depth + 1));
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  uint8_t limits = in.U8();
  auto doc = NewDocument({0, 0, 64, 48}, FuzzNode(in, 1));
  // The defaults must be taken first, since the three assignments below replace their limits and
  // time.
  vela::r2avovur::FrameOptions o = vela::r2avovur::VisualizerOptions(*doc);
  // One byte sets both limits. With 47, 47 % 12 = 11 gives 2^21 offscreen bytes, and 47 >> 4 = 2
  // gives 2^14 units of scanline work.
  o.max_offscreen_bytes = int64_t{1} << (10 + limits % 12);
  o.max_scanline_work = int64_t{1} << (12 + (limits >> 4) % 12);
  o.time = std::chrono::milliseconds(in.U8());
  base::Result<vela::r2avovur::Frame> frame = vela::r2avovur::Render(base::Background(), *doc, o);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // same words deeper in a message do not count.
  if (!frame.ok() && frame.error().Message().rfind("r2avovur: internal", 0) == 0) {
    std::fprintf(stderr, "%s\n", frame.error().Message().c_str());
    std::abort();
  }
  return 0;
}
