// Grid hand-offs: a cell replaced in place by another cell of the same
// slot, size and style keeps its body still and rolls its label like a
// counter; connections move to the new cell at half time.
#include <algorithm>

#include "vela/velalib/grid_motion_internal.h"

namespace vela::velalib::internal {
namespace grid_handoffs_detail {

// The first min(duration, 420) ms of a step.
constexpr int64_t kWindowMS = 420;
// These are fractions of the eased progress that Apply passes to Sample, not of time. Both fades
// span 0.52 and overlap from 0.30 to 0.70, so the old text is gone before the new one is full at
// 0.82.
constexpr double kOutStart = 0.18;
constexpr double kOutEnd = 0.70;
constexpr double kInStart = 0.30;
constexpr double kInEnd = 0.82;
constexpr std::string_view kTextSuffixes[3] = {"prefix", "out", "in"};

// What happened to one grid's cells between two boards: before and after hold cells whose ID is
// missing on the other board, anchored means some shared cell kept its slot, and moved means some
// shared cell changed slot or grid, or is a grid cell on one board only.
struct Group {
  std::vector<const GridNode*> before;
  std::vector<const GridNode*> after;
  bool anchored = false;
  bool moved = false;
};

// Returns a reference, so the key for cells without a parent has to be a static string.
const std::string& GridOf(const GridNode& n) {
  static const std::string kRoot;
  return n.parent != nullptr ? n.parent->shape->id : kRoot;
}

// Files every grid cell of `map` against the other board.
void FileCells(std::map<std::string, Group, std::less<>>& groups, const GridNodeMap& map,
               const GridNodeMap& other, bool previous) {
  // Called once from each side. A cell that changed grids therefore marks both its old and its new
  // grid as moved.
  for (const auto& [id, node] : map) {
    if (!node.grid_cell) continue;
    Group& g = groups[GridOf(node)];
    const GridNode* o = FindGridNode(other, id);
    if (o == nullptr) {
      (previous ? g.before : g.after).push_back(&node);
    } else if (!o->grid_cell || GridOf(*o) != GridOf(node)) {
      g.moved = true;
    } else if (SameSlot(*o->shape, *node.shape)) {
      g.anchored = true;
    } else {
      g.moved = true;
    }
  }
}

bool PlainLabelCell(const v2irizoz::Shape& s) {
  if (s.type != "rectangle" || s.icon.has_value() || !s.link.empty() || !s.language.empty()) {
    return false;
  }
  // Only single-line labels qualify, as HandoffText cuts and places a label as one row.
  if (s.label.empty() || s.label.find_first_of("\r\n\t") != std::string::npos) return false;
  if (!s.label_fill.empty() || s.label_position != "INSIDE_MIDDLE_CENTER") return false;
  return s.label_width > 0 && s.label_height > 0 && s.width >= s.label_width &&
         s.height >= s.label_height;
}

// The range leaves out the space and all bytes beyond ASCII, so one byte is one visible character.
bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E;
  });
}

}  // namespace grid_handoffs_detail

bool HandoffCompatible(const v2irizoz::Shape& from, const v2irizoz::Shape& to) {
  using grid_handoffs_detail::PlainLabelCell;
  if (!PlainLabelCell(from) || !PlainLabelCell(to)) return false;
  // Copies the old cell, takes over the three fields that may differ and compares the whole
  // shapes. Any other difference that the comparison sees, such as size, rules the pair out.
  v2irizoz::Shape renamed = from;
  renamed.id = to.id;
  renamed.label = to.label;
  renamed.label_width = to.label_width;
  return renamed == to;
}

// Counts the leading bytes that can stand still while the rest rolls. "v1.20" to "v1.35" gives 3.
// Without equal lengths, equal widths and a mono font the kept characters could shift, so the
// result is 0 and the whole label rolls.
int64_t HandoffPrefix(const v2irizoz::Shape& from, const v2irizoz::Shape& to) {
  using grid_handoffs_detail::Printable;
  if (from.font_family != "mono" || from.label.size() != to.label.size() ||
      from.label_width != to.label_width || !Printable(from.label) || !Printable(to.label)) {
    return 0;
  }
  // Equal sizes, checked above, keep this from reading past the end of the second label.
  auto [a, b] = std::mismatch(from.label.begin(), from.label.end(), to.label.begin());
  return static_cast<int64_t>(a - from.label.begin());
}

std::shared_ptr<const GridHandoffs> DetectGridHandoffs(const GridNodeMap& previous,
                                                       const GridNodeMap& next) {
  using grid_handoffs_detail::Group;
  // 1. Groups of cells per grid.
  std::map<std::string, Group, std::less<>> groups;
  grid_handoffs_detail::FileCells(groups, previous, next, true);
  grid_handoffs_detail::FileCells(groups, next, previous, false);
  // 2. Pairs.
  auto plan = std::make_shared<GridHandoffs>();
  for (const auto& [grid, g] : groups) {
    // A pair is certain only if one cell left, one came, and the shared cells stayed put. A, B, C
    // becoming A, B, D pairs C with D; two replacements in one grid pair nothing.
    if (!g.anchored || g.moved || g.before.size() != 1 || g.after.size() != 1) continue;
    const GridNode& b = *g.before[0];
    const GridNode& a = *g.after[0];
    if (!b.children.empty() || !a.children.empty()) continue;
    if (!HandoffCompatible(*b.shape, *a.shape)) continue;
    GridHandoff pair;
    pair.from = b.shape;
    pair.to = a.shape;
    pair.prefix = HandoffPrefix(*b.shape, *a.shape);
    plan->pairs.push_back(std::move(pair));
  }
  // A null result stands for a step without hand-offs.
  if (plan->pairs.empty()) return nullptr;
  // 3. In order of the new cell's ID, with text IDs that name nothing else.
  std::sort(plan->pairs.begin(), plan->pairs.end(),
            [](const GridHandoff& x, const GridHandoff& y) { return x.to->id < y.to->id; });
  std::set<std::string, std::less<>> given;
  // by_id stores indices into pairs, so it can be filled only after the sort. The old and the new
  // ID both lead to the same pair.
  for (size_t i = 0; i < plan->pairs.size(); ++i) {
    GridHandoff& pair = plan->pairs[i];
    plan->by_id.insert_or_assign(pair.from->id, i);
    plan->by_id.insert_or_assign(pair.to->id, i);
    for (int k = 0; k < 3; ++k) {
      std::string id = pair.to->id + ".__handoff_";
      // Underscores are added until the ID is free on both boards and among those already given
      // out.
      id += grid_handoffs_detail::kTextSuffixes[k];
      while (previous.contains(id) || next.contains(id) || given.contains(id)) id += '_';
      given.insert(id);
      pair.text_ids[k] = std::move(id);
    }
  }
  return plan;
}

// Builds a text shape for the bytes from start to end, placed where they sit in the full label and
// shifted down by offset. Example: a cell at x = 100, width 80, with a five-byte label 40 wide
// gives 8 per byte; bytes 3 to 5 get w = 16, g = 64, c = 304 and x = 144, which is the label's
// left edge 120 plus 24.
v2irizoz::Shape HandoffText(const v2irizoz::Shape& s, const std::string& id, int64_t start,
                            int64_t end, double offset, double opacity) {
  double per_byte =
      static_cast<double>(s.label_width) / static_cast<double>(std::max<size_t>(1, s.label.size()));
  int64_t w = GridNearest(static_cast<double>(end - start) * per_byte);
  int64_t g = GridNearest(static_cast<double>(start + end) * per_byte);
  int64_t c = 2 * s.pos.x + s.width - s.label_width + g;  // twice the piece's centre
  // Widens the piece by one when needed so that c - width is even and halving it loses no half
  // pixel. The height is treated likewise: 33 with a label of 20 gives 21.
  int64_t width = w + ((c - w) % 2 != 0 ? 1 : 0);
  int64_t h = s.label_height + ((s.height - s.label_height) % 2 != 0 ? 1 : 0);
  v2irizoz::Shape t;
  t.type = "text";
  t.id = id;
  t.pos = {(c - width) / 2, s.pos.y + (s.height - h) / 2 + GridNearest(offset)};
  t.width = width;
  t.height = h;
  // Copies only the Text part of the cell, not its body. The piece's own label and width are set
  // afterwards so that this copy does not overwrite them.
  static_cast<v2irizoz::Text&>(t) = s;
  // Byte offsets cannot split a character here: Sample cuts inside a label only at a non-zero
  // prefix, which HandoffPrefix grants to printable ASCII alone.
  t.label = s.label.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  t.label_width = w;
  t.label_position = s.label_position;
  t.z_index = s.z_index;
  t.level = s.level;
  t.opacity = opacity * s.opacity;
  return t;
}

// Appends the pair's shapes for progress p: one complete cell at either end, and in between a body
// without label followed by up to three text pieces drawn after it.
void GridHandoff::Sample(std::vector<v2irizoz::Shape>& out, double p) const {
  using namespace grid_handoffs_detail;
  if (p <= 0) {
    out.push_back(*from);
    return;
  }
  if (p >= 1) {
    out.push_back(*to);
    return;
  }
  v2irizoz::Shape body = p < 0.5 ? *from : *to;
  // With equal labels there is nothing to roll, and only the cell itself is swapped at 0.5.
  if (from->label == to->label) {
    out.push_back(std::move(body));
    return;
  }
  body.label.clear();
  // Limited to the gap between label and cell edge, so the rolling text stays inside the body.
  // Label height 20 in a cell of 36 travels 8, in a cell of 60 it travels 20. Computed before body
  // is moved away.
  double travel = std::max(0.0, std::min(static_cast<double>(body.label_height),
                                         static_cast<double>(body.height - body.label_height) / 2));
  out.push_back(std::move(body));
  if (prefix > 0) out.push_back(HandoffText(*from, text_ids[0], 0, prefix, 0, 1));
  double fade_out = 1 - GridEase(GridPhase(p, kOutStart, kOutEnd));
  double fade_in = GridEase(GridPhase(p, kInStart, kInEnd));
  // The old rest rises from 0 to -travel while the new one rises from +travel to 0, so the two
  // stay one travel apart.
  if (fade_out > 0) {
    out.push_back(HandoffText(*from, text_ids[1], prefix, static_cast<int64_t>(from->label.size()),
                              -p * travel, fade_out));
  }
  if (fade_in > 0) {
    out.push_back(HandoffText(*to, text_ids[2], prefix, static_cast<int64_t>(to->label.size()),
                              (1 - p) * travel, fade_in));
  }
}

std::vector<v2irizoz::Shape> GridHandoffs::Apply(std::vector<v2irizoz::Shape> shapes, int64_t t,
                                                 int64_t duration) const {
  // A step of 1000 ms rolls within 420 ms, one of 300 ms uses all of it.
  double window = static_cast<double>(std::min(duration, grid_handoffs_detail::kWindowMS));
  double p = GridEase(GridPhase(static_cast<double>(t), 0, window));
  std::vector<v2irizoz::Shape> out;
  // Sample yields at most four shapes, usually in place of one, hence three extra per pair.
  out.reserve(shapes.size() + 3 * pairs.size());
  std::vector<bool> met(pairs.size(), false);
  for (v2irizoz::Shape& s : shapes) {
    auto found = by_id.find(s.id);
    if (found == by_id.end()) {
      out.push_back(std::move(s));
      continue;
    }
    // The list may hold both cells of a pair. The first one met fixes the place in the drawing
    // order and the other is dropped.
    if (met[found->second]) continue;
    met[found->second] = true;
    pairs[found->second].Sample(out, p);
  }
  // Pairs with neither cell in the list are still drawn, after everything else.
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!met[i]) pairs[i].Sample(out, p);
  }
  return out;
}

std::vector<v2irizoz::Connection> GridHandoffs::BindEdges(
    const std::vector<v2irizoz::Connection>& connections, int64_t t, int64_t duration) const {
  // Half the window, rounded up: 210 for 420 ms, 151 for 301 ms. This tests plain time, not the
  // eased progress.
  bool switched = t >= (std::min(duration, grid_handoffs_detail::kWindowMS) + 1) / 2;
  std::vector<v2irizoz::Connection> out;
  out.reserve(connections.size());
  for (const v2irizoz::Connection& c : connections) {
    auto src = by_id.find(c.src);
    auto dst = by_id.find(c.dst);
    // Invisible connections are dropped only if they touch a pair; others pass through unchanged.
    if (c.opacity == 0 && (src != by_id.end() || dst != by_id.end())) continue;
    v2irizoz::Connection copy = c;
    // Either ID of the pair is mapped to the cell current at t, so a connection from either board
    // ends at the same cell. Both ends are handled separately, as each may belong to a different
    // pair.
    if (src != by_id.end()) {
      const GridHandoff& pair = pairs[src->second];
      copy.src = switched ? pair.to->id : pair.from->id;
    }
    if (dst != by_id.end()) {
      const GridHandoff& pair = pairs[dst->second];
      copy.dst = switched ? pair.to->id : pair.from->id;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace vela::velalib::internal
