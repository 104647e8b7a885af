#include "vela/v2azoraduva/velaodara/scene.h"

#include <cmath>
#include <cstddef>

namespace vela::velaodara {

std::shared_ptr<Document> NewDocument(Box view_box, NodePtr root) {
  auto doc = std::make_shared<Document>();
  doc->view_box = view_box;
  doc->logical_width = view_box.width;
  doc->logical_height = view_box.height;
  doc->root = std::move(root);
  return doc;
}

// The memory of one batch: blocks carved from the front, never reused
// piecemeal. Only the batch's thread carves; the blocks go when the last
// node (or the batch) lets them go.
struct NodeBatch::Blocks {
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  size_t used = kBlockBytes;  // bytes carved from the last block

  void* Carve(size_t bytes) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (bytes > kBlockBytes) {
      // A block of its own, kept out of the way of the one being carved.
      blocks.insert(blocks.begin(), std::make_unique_for_overwrite<std::byte[]>(bytes));
      return blocks.front().get();
    }
    if (kBlockBytes - used < bytes) {
      blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockBytes));
      used = 0;
    }
    void* at = blocks.back().get() + used;
    used += bytes;
    return at;
  }
};

namespace scene_detail {

// The innermost batch of this thread.
thread_local const std::shared_ptr<NodeBatch::Blocks>* current_batch = nullptr;

// Hands out batch memory. Each node's control block keeps a copy, and with
// it the blocks, so they outlive every node made from them.
template <typename T>
struct BatchAllocator {
  using value_type = T;
  std::shared_ptr<NodeBatch::Blocks> blocks;

  explicit BatchAllocator(std::shared_ptr<NodeBatch::Blocks> b) : blocks(std::move(b)) {}
  template <typename U>
  BatchAllocator(const BatchAllocator<U>& other) : blocks(other.blocks) {}
  T* allocate(size_t n) { return static_cast<T*>(blocks->Carve(n * sizeof(T))); }
  void deallocate(T*, size_t) {}
  template <typename U>
  bool operator==(const BatchAllocator<U>& other) const {
    return blocks == other.blocks;
  }
};

}  // namespace scene_detail

NodeBatch::NodeBatch() : blocks_(std::make_shared<Blocks>()), outer_(scene_detail::current_batch) {
  scene_detail::current_batch = &blocks_;
}

NodeBatch::~NodeBatch() { scene_detail::current_batch = outer_; }

NodePtr NewNode(Primitive primitive) {
  NodePtr node = scene_detail::current_batch == nullptr
                     ? std::make_shared<Node>()
                     : std::allocate_shared<Node>(
                           scene_detail::BatchAllocator<Node>(*scene_detail::current_batch));
  node->primitive = std::move(primitive);
  return node;
}

PathCommand MoveTo(Point p) { return {.kind = PathCommandKind::kPathMove, .p1 = p}; }
PathCommand LineTo(Point p) { return {.kind = PathCommandKind::kPathLine, .p1 = p}; }
PathCommand QuadraticTo(Point control, Point end) {
  return {.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end};
}
PathCommand CubicTo(Point control1, Point control2, Point end) {
  return {.kind = PathCommandKind::kPathCubic, .p1 = control1, .p2 = control2, .p3 = end};
}
PathCommand ArcTo(double radius_x, double radius_y, double rotation, bool large_arc, bool sweep,
                  Point end) {
  return {.kind = PathCommandKind::kPathArc,
          .p1 = end,
          .radius_x = radius_x,
          .radius_y = radius_y,
          .rotation = rotation,
          .large_arc = large_arc,
          .sweep = sweep};
}
PathCommand ClosePath() { return {.kind = PathCommandKind::kPathClose}; }

AnimationValue NumberValue(double v) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueNumber;
  out.number = v;
  return out;
}
AnimationValue TransformValue(Matrix m) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueTransform;
  out.transform = m;
  return out;
}
AnimationValue ColorValue(Color c) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueColor;
  out.color = c;
  return out;
}
AnimationValue ShadowValue(DropShadow s) {
  AnimationValue out;
  out.kind = AnimationValueKind::kValueShadow;
  out.shadow = s;
  return out;
}

double UnderlineFraction(bool underline, std::optional<double> progress) {
  if (progress) {
    double p = *progress;
    if (std::isnan(p)) return p;
    return std::min(1.0, std::max(0.0, p));
  }
  return underline ? 1 : 0;
}

}  // namespace vela::velaodara
