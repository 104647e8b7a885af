#include "vela/v2azoraduva/velaodara/scene.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/memory/large_block.h"

namespace vela::velaodara {

namespace {

// A tree held only here goes with this thread counting its references to
// the root's blocks apart: the nodes carved there (all of a build's but
// those shared from elsewhere) drop theirs without a locked instruction.
// A shared root only loses this count.
void ReleaseTree(NodePtr& root) noexcept {
  if (root == nullptr) return;
  if (root.use_count() != 1) {
    root.reset();
    return;
  }
  scene_detail::CountedBlocks counted(root->children.Source());
  root.reset();
}

}  // namespace

Document::~Document() {
  ReleaseTree(root);
  for (auto& entry : assets) {
    if (auto* vector = std::get_if<VectorAsset>(&entry.second)) ReleaseTree(vector->root);
  }
}

std::shared_ptr<Document> NewDocument(Box view_box, NodePtr root) {
  auto doc = std::make_shared<Document>();
  doc->view_box = view_box;
  doc->logical_width = view_box.width;
  doc->logical_height = view_box.height;
  doc->root = std::move(root);
  return doc;
}

namespace scene_detail {

constinit thread_local BlocksCount* current_batch = nullptr;
constinit thread_local BlocksCount* counted_blocks = nullptr;
constinit thread_local int64_t counted_references = 0;

namespace {

// Settles `taken` references of this thread against the `bias` the shared
// count held for them; the last holder frees.
void SettleBlocks(BlocksCount* blocks, int64_t taken, uint64_t bias) noexcept {
  const uint64_t settle = static_cast<uint64_t>(taken) - bias;
  const uint64_t before = blocks->references.fetch_add(settle, std::memory_order_acq_rel);
  if (before + settle == 0) FreeBlocks(blocks);
}

}  // namespace

CountedBlocks::CountedBlocks(BlocksCount* counted) noexcept
    : blocks(counted == counted_blocks ? nullptr : counted),
      outer(counted_blocks),
      outer_references(counted_references) {
  if (blocks == nullptr) return;
  // Taken while the caller still holds what it frees: the count is not zero.
  blocks->references.fetch_add(kFreeingReferenceBias, std::memory_order_relaxed);
  counted_blocks = blocks;
  counted_references = 0;
}

CountedBlocks::~CountedBlocks() {
  if (blocks == nullptr) return;
  const int64_t taken = counted_references;
  counted_blocks = outer;
  counted_references = outer_references;
  SettleBlocks(blocks, taken, kFreeingReferenceBias);
}

}  // namespace scene_detail

// The memory of one batch: blocks carved from the front, never reused one
// by one; they go when the last node, list or batch lets them go. Two
// fronts carve: the building thread's own, without a lock, while the batch
// is the innermost there (no other thread can be in it then), and one for
// every other carver under the mutex, for lists that grow later or
// elsewhere. When the batch ends, the rest of the own front's block goes to
// the shared front.
struct NodeBatch::Blocks : scene_detail::BlocksCount {
  struct Front {
    std::byte* next = nullptr;
    size_t room = 0;  // bytes left at next
  };

  std::mutex mutex;
  std::vector<std::unique_ptr<std::byte[]>> small;  // guarded by mutex
  std::vector<base::LargeBlockPtr> large;           // guarded by mutex
  size_t carved = 0;                                // guarded by mutex: bytes of the blocks taken
  Front own;                                        // the building thread's only
  Front shared;                                     // guarded by mutex

  // Every size is a multiple of kGrain, so a front stays aligned to it.
  // Blocks start aligned to max_align_t.
  static constexpr size_t kGrain = 8;

  void* Carve(size_t bytes) {
    if (bytes > SIZE_MAX - kGrain) throw std::bad_alloc();
    bytes = (bytes + kGrain - 1) / kGrain * kGrain;
    if (scene_detail::current_batch == this) {
      if (bytes <= own.room) return Take(own, bytes);
      std::lock_guard lock(mutex);
      return Refill(own, bytes);
    }
    std::lock_guard lock(mutex);
    if (bytes <= shared.room) return Take(shared, bytes);
    return Refill(shared, bytes);
  }

  static void* Take(Front& front, size_t bytes) {
    void* at = front.next;
    front.next += bytes;
    front.room -= bytes;
    return at;
  }

  // A new block for `front`, or one of its own for a request larger than a
  // block. mutex held.
  void* Refill(Front& front, size_t bytes) {
    const bool grown = carved >= kBatchSmallBytes;
    const size_t block_bytes = grown ? base::kLargeBlockBytes : kBatchSmallBlockBytes;
    if (bytes > block_bytes) {
      // Kept out of the way of the block being carved.
      small.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      carved += bytes;
      return small.back().get();
    }
    if (grown) {
      large.push_back(base::TakeLargeBlock());
      front.next = large.back().get();
    } else {
      small.push_back(std::make_unique_for_overwrite<std::byte[]>(block_bytes));
      front.next = small.back().get();
    }
    front.room = block_bytes;
    carved += block_bytes;
    return Take(front, bytes);
  }
};

namespace scene_detail {

void FreeBlocks(BlocksCount* blocks) noexcept { delete static_cast<NodeBatch::Blocks*>(blocks); }

void* CarveBlocks(BlocksCount* blocks, size_t bytes, size_t align) {
  auto* batch = static_cast<NodeBatch::Blocks*>(blocks);
  if (align <= NodeBatch::Blocks::kGrain) return batch->Carve(bytes);
  // Carved at the grain: at most align - kGrain bytes short of `align`.
  const size_t most = align - NodeBatch::Blocks::kGrain;
  if (bytes > SIZE_MAX - most) throw std::bad_alloc();
  const auto at = reinterpret_cast<uintptr_t>(batch->Carve(bytes + most));
  return reinterpret_cast<void*>((at + align - 1) & ~(uintptr_t{align} - 1));
}

}  // namespace scene_detail

NodeBatch::NodeBatch()
    : blocks_(new Blocks),
      outer_(static_cast<Blocks*>(scene_detail::current_batch)),
      outer_counted_(scene_detail::counted_blocks),
      outer_references_(scene_detail::counted_references) {
  // The batch's own reference, and the bias that stands for this thread's.
  blocks_->references.store(1 + scene_detail::kBatchReferenceBias, std::memory_order_relaxed);
  scene_detail::current_batch = blocks_;
  scene_detail::counted_blocks = blocks_;
  scene_detail::counted_references = 0;
}

NodeBatch::~NodeBatch() {
  // Ended on another thread or out of nesting order, two threads would carve
  // the building thread's front without a lock: a programming error, like a
  // mismatched lock.
  if (scene_detail::current_batch != blocks_ || scene_detail::counted_blocks != blocks_) {
    std::fprintf(stderr,
                 "vela::velaodara::NodeBatch: ended on a thread where it is not the "
                 "innermost batch\n");
    std::abort();
  }
  const int64_t taken = scene_detail::counted_references;
  scene_detail::current_batch = outer_;
  scene_detail::counted_blocks = outer_counted_;
  scene_detail::counted_references = outer_references_;
  {
    // Later carvers (lists grown after the build) go on in the rest of the
    // building thread's block rather than take a new one.
    std::lock_guard lock(blocks_->mutex);
    if (blocks_->own.room > blocks_->shared.room) blocks_->shared = blocks_->own;
    blocks_->own = {};
  }
  // This thread's references replace the bias, and the batch's own goes:
  // the holders left (on any thread) free the blocks, or this was the last.
  scene_detail::SettleBlocks(blocks_, taken, scene_detail::kBatchReferenceBias + 1);
}

NodePtr NewNode(Primitive primitive) { return NewNode(std::string_view(), std::move(primitive)); }

namespace scene_detail {
namespace {

// What NewNode carves a node's shared block with under a batch. Its copies
// (the shared block keeps one, and making and freeing the node take a few
// more) hold no count: the memory it carves holds one, from allocate to
// deallocate, so a node keeps its blocks for as long as it lies in them at
// the price of one reference each way.
template <typename T>
class NodeCarver {
 public:
  using value_type = T;

  explicit NodeCarver(BlocksCount* blocks) noexcept : blocks_(blocks) {}
  template <typename U>
  NodeCarver(const NodeCarver<U>& other) noexcept : blocks_(other.Source()) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n != 1) throw std::bad_array_new_length();
    void* memory = CarveBlocks(blocks_, sizeof(T), alignof(T) < 8 ? 8 : alignof(T));
    RetainBlocks(blocks_);
    return static_cast<T*>(memory);
  }
  // The blocks go whole; this was the memory's reference to them.
  void deallocate(T*, size_t) noexcept { ReleaseBlocks(blocks_); }

  BlocksCount* Source() const noexcept { return blocks_; }
  template <typename U>
  bool operator==(const NodeCarver<U>& other) const noexcept {
    return blocks_ == other.Source();
  }

 private:
  BlocksCount* blocks_;
};

// The node made from `args`, carved from `blocks` (the heap when null).
template <typename... Args>
NodePtr MakeNode(BlocksCount* blocks, Args&&... args) {
  if (blocks == nullptr) return std::make_shared<Node>(std::forward<Args>(args)...);
  return std::allocate_shared<Node>(NodeCarver<Node>(blocks), std::forward<Args>(args)...);
}

}  // namespace
}  // namespace scene_detail

// Its id and primitive are moved straight into place: a build makes many
// thousands of nodes, and each would otherwise be written twice. Under a
// batch the id's text is carved beside the node, which keeps the blocks
// alive for as long as the id can be read.
NodePtr NewNode(std::string_view id, Primitive primitive) {
  scene_detail::BlocksCount* blocks = scene_detail::current_batch;
  void* id_memory = blocks == nullptr || id.empty()
                        ? nullptr
                        : scene_detail::CarveBlocks(blocks, NodeId::PlacedBytes(id.size()));
  return scene_detail::MakeNode(blocks, Node::PlaceKey(), id, id_memory, std::move(primitive));
}

NodePtr NewNodeBorrowingId(const NodeId& lasting_id, Primitive primitive) {
  return scene_detail::MakeNode(scene_detail::current_batch, Node::PlaceKey(), lasting_id,
                                std::move(primitive));
}

namespace scene_detail {

const TextRun& EmptyTextRun() noexcept {
  static const TextRun* const empty = new TextRun();  // never destroyed: read at exit too
  return *empty;
}

namespace {

// A holder's cell, its value made in place from `value` (none: T's
// default), carved from this thread's innermost batch or on the heap
// without one. A default value made aside and moved in would cost more than
// the cell.
template <typename Cell, typename T, typename... Value>
Cell* PlaceCell(Value&&... value) {
  BlocksCount* blocks = current_batch;
  if (blocks == nullptr) return new Cell{nullptr, T{std::forward<Value>(value)...}};
  // Counted once made: a copy that throws holds nothing of the batch.
  Cell* cell = new (CarveBlocks(blocks, sizeof(Cell), alignof(Cell)))
      Cell{blocks, T{std::forward<Value>(value)...}};
  RetainBlocks(blocks);
  return cell;
}

}  // namespace

}  // namespace scene_detail

// Carved beside the node that takes it when both are made under one batch,
// so a text node's run is read near it: after the node when the run is
// written in the node's empty holder, before the node's id and the node
// when a run made first is passed to NewNode.
template <typename T, const T& (*Empty)() noexcept>
auto OutOfLine<T, Empty>::NewCell() -> Cell* {
  return scene_detail::PlaceCell<Cell, T>();
}
template <typename T, const T& (*Empty)() noexcept>
auto OutOfLine<T, Empty>::NewCell(T&& value) -> Cell* {
  return scene_detail::PlaceCell<Cell, T>(std::move(value));
}
template <typename T, const T& (*Empty)() noexcept>
auto OutOfLine<T, Empty>::CopyCell(const Cell& other) -> Cell* {
  return scene_detail::PlaceCell<Cell, T>(other.value);
}

template <typename T, const T& (*Empty)() noexcept>
void OutOfLine<T, Empty>::Drop() noexcept {
  Cell* cell = std::exchange(cell_, nullptr);
  if (cell == nullptr) return;
  if (cell->blocks == nullptr) {
    delete cell;
    return;
  }
  scene_detail::BlocksCount* blocks = cell->blocks;
  cell->~Cell();
  scene_detail::ReleaseBlocks(blocks);
}

template class OutOfLine<TextRun, &scene_detail::EmptyTextRun>;
template class OutOfLine<Matrix, &scene_detail::IdentityMatrix>;

void Node::SetTransform(const Matrix& transform) {
  static constexpr auto kIdentityBits = std::bit_cast<std::array<uint64_t, 6>>(Identity());
  if (std::bit_cast<std::array<uint64_t, 6>>(transform) == kIdentityBits) {
    transform_.Reset();
    return;
  }
  transform_.Set(transform);
}

// Setting an empty value where the node has none writes nothing, so makes
// no block and copies no shared one.
void Node::SetClasses(std::vector<std::string> classes) {
  if (!classes.empty() || !Classes().empty()) extras_.Mutable().classes = std::move(classes);
}
void Node::SetClip(std::shared_ptr<const velaodara::Clip> clip) {
  if (clip != nullptr || Clip() != nullptr) extras_.Mutable().clip = std::move(clip);
}
void Node::SetMask(std::shared_ptr<const velaodara::Mask> mask) {
  if (mask != nullptr || Mask() != nullptr) extras_.Mutable().mask = std::move(mask);
}
void Node::SetFilters(std::vector<Filter> filters) {
  if (!filters.empty() || !Filters().empty()) extras_.Mutable().filters = std::move(filters);
}
void Node::SetAnimations(std::vector<Track> animations) {
  if (!animations.empty() || !Animations().empty()) {
    extras_.Mutable().animations = std::move(animations);
  }
}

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
