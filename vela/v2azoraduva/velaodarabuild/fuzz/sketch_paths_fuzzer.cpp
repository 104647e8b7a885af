// libFuzzer target: random generator drawables, connection routes, typed
// outlines and limits into the sketch conversions (CompileScenePaths,
// ConnectionDrawable, the outline flattening). Every outcome is fine except
// a crash; sanitizers catch the rest.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velasketch/scene_paths.h"

namespace {

// Inputs larger than this are not worth a run.
constexpr size_t kMaxInputBytes = 1 << 14;
// Routes handed to the generator stay short: each run enters the engine.
constexpr size_t kMaxDrawnRouteCommands = 64;

// Reads the input front to back; an exhausted input reads zeros.
class Reader {
 public:
  // Keeps a pointer into the input instead of a copy, so the buffer has to outlive the reader.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Loops that append elements test this as well as their count; without it, a spent input would
  // go on adding zero-filled elements up to the count.
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Two bytes give one limit: the first picks the form, the second the size. Kind 3 with v = 10
  // gives 10 * 4 * 100 = 4000, kind 8 gives -10 and kind 1 gives INT64_MAX - 10. The last form
  // stays at or below 255 * 5 * 100 = 127500, and a spent input yields 0.
  int64_t Limit() {
    // Mostly small, sometimes zero, negative or huge.
    uint8_t kind = Byte();
    int64_t v = Byte();
    if (kind % 8 == 0) return -v;
    if (kind % 8 == 1) return INT64_MAX - v;
    return v * (1 + kind % 5) * (kind % 3 == 0 ? 100 : 1);
  }
  double Number() {
    uint8_t kind = Byte();
    // One kind in sixteen takes eight raw bytes as the bit pattern of a double; the rest give
    // ordinary coordinates, so most inputs get past checks for finite values. A spent input lands
    // here and yields 0.0.
    if (kind % 16 == 0) {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | Byte();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;  // any double, NaN and infinities included
    }
    int16_t whole = static_cast<int16_t>(Byte() << 8 | Byte());
    // The last byte adds a fraction in steps of 1/256: whole = -2 with byte 128 gives -1.5.
    return whole + Byte() / 256.0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Type, verb and operand count are drawn independently, so an operation may carry too few or too
// many numbers for its verb.
vela::roughgen::Drawable RandomDrawable(Reader& in) {
  static const char* kTypes[] = {"path", "fillPath", "fillSketch", "path2Dfill", "curve"};
  static const char* kVerbs[] = {"move", "lineTo", "bcurveTo", "qcurveTo", "arcTo"};
  vela::roughgen::Drawable d;
  d.shape = "fuzz";
  // One byte value in eight leaves the options unset, which also happens once the input is spent.
  if (in.Byte() % 8 != 0) {
    d.options = vela::roughgen::ResolvedOptions{};
    d.options->stroke = in.Byte() % 2 ? "#000" : "";
    d.options->stroke_width = in.Number();
    if (in.Byte() % 2) d.options->fill = "#fff";
    d.options->fill_weight = in.Number();
    if (in.Byte() % 4 == 0) d.options->stroke_line_dash = std::vector<double>{in.Number()};
    if (in.Byte() % 4 == 0) d.options->fill_line_dash_offset = in.Number();
    if (in.Byte() % 16 == 0) d.options->fixed_decimal_place_digits = 2;
  }
  const int sets = in.Byte() % 6;
  for (int i = 0; i < sets && !in.Done(); ++i) {
    // The reference stays valid because the inner loop grows set.ops, not d.sets; op is held the
    // same way while its data grows.
    vela::roughgen::OpSet& set = d.sets.emplace_back();
    set.type = kTypes[in.Byte() % 5];
    const int ops = in.Byte() % 16;
    for (int j = 0; j < ops && !in.Done(); ++j) {
      vela::roughgen::Op& op = set.ops.emplace_back();
      op.op = kVerbs[in.Byte() % 5];
      const int count = in.Byte() % 8;
      for (int k = 0; k < count; ++k) op.data.push_back(in.Number());
    }
  }
  return d;
}

// The modulus is max_commands + 1, so the maximum itself can occur: 64 gives 0 to 64 commands, and
// 255 lets the byte through unchanged.
vela::velaodara::Path RandomRoute(Reader& in, size_t max_commands) {
  vela::velaodara::Path route;
  const size_t n = in.Byte() % (max_commands + 1);
  for (size_t i = 0; i < n && !in.Done(); ++i) {
    vela::velaodara::PathCommand c;
    // The three points below are filled whatever the kind, and nothing makes a route start with a
    // particular command.
    c.kind = static_cast<vela::velaodara::PathCommandKind>(in.Byte() % 7);
    c.p1 = {in.Number(), in.Number()};
    c.p2 = {in.Number(), in.Number()};
    c.p3 = {in.Number(), in.Number()};
    route.commands.push_back(c);
  }
  return route;
}

std::vector<vela::svg::PathCommand> RandomOutline(Reader& in) {
  std::vector<vela::svg::PathCommand> outline;
  const int n = in.Byte() % 64;
  for (int i = 0; i < n && !in.Done(); ++i) {
    vela::svg::PathCommand c;
    c.kind = static_cast<vela::svg::PathCommandKind>(in.Byte() % 5);
    c.control1 = {in.Number(), in.Number()};
    c.control2 = {in.Number(), in.Number()};
    c.end = {in.Number(), in.Number()};
    outline.push_back(c);
  }
  return outline;
}

}  // namespace

// The first byte selects the target and the rest feeds it. An empty input is accepted too: it
// reads selector 0 and builds a drawable without options or sets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  Reader in(data, size);
  base::Context ctx = base::Background();
  switch (in.Byte() % 4) {
    case 0: {
      vela::roughgen::Drawable d = RandomDrawable(in);
      (void)vela::velasketch::CompileScenePaths(&ctx, d, in.Limit(), in.Limit());
      break;
    }
    case 1: {
      // Counts decide most routes before the generator runs; short ones are
      // drawn and compiled.
      const bool drawn = in.Byte() % 4 == 0;
      vela::velaodara::Path route = RandomRoute(in, drawn ? kMaxDrawnRouteCommands : 255);
      int64_t sets = in.Limit(), operations = in.Limit();
      // Limit() can return almost INT64_MAX, so routes of up to 255 commands that are not meant
      // for drawing get at most 1024 operations. Smaller and negative limits pass through.
      if (!drawn) operations = std::min<int64_t>(operations, 4 * 256);
      base::Result<vela::roughgen::Drawable> d =
          vela::velasketch::ConnectionDrawable(&ctx, route, sets, operations);
      // The compile step draws its own two limits, so it can refuse a drawable that the route
      // limits let through.
      if (d.ok()) (void)vela::velasketch::CompileScenePaths(&ctx, *d, in.Limit(), in.Limit());
      break;
    }
    case 2: {
      std::vector<vela::svg::PathCommand> outline = RandomOutline(in);
      (void)vela::velaodarabuild::FlattenSketchPath(ctx, outline, in.Limit());
      break;
    }
    default: {
      vela::velaodara::Point p[4];
      for (auto& point : p) point = {in.Number(), in.Number()};
      (void)vela::velaodarabuild::FlattenSketchCubic(ctx, in.Limit(), p[0], p[1], p[2], p[3]);
      break;
    }
  }
  return 0;
}
