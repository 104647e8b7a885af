// The object index, the scratch record and its pool, and the point
// allocators.
#include <algorithm>
#include <array>
#include <atomic>

#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {

// ---- Object index ----

void ObjectIndex::Reset() {
  sc = nullptr;
  g = nullptr;
  objs.clear();
  index.clear();
  has_map = false;
  at.clear();
  last_at.clear();
  distinct = 0;
  root = kNoIndex;
  parent.clear();
  child_start.clear();
  child_list.clear();
  edge_src.clear();
  edge_dst.clear();
  spacings.clear();
  top_lefts.clear();
}

std::pair<int32_t, bool> ObjectIndex::Lookup(const Object* o) const {
  if (has_map) {
    auto found = index.find(o);
    if (found == index.end()) return {kNoIndex, false};
    return {found->second, true};
  }
  for (size_t i = 0; i < objs.size(); ++i) {
    if (objs[i] == o) return {static_cast<int32_t>(i), true};
  }
  return {kNoIndex, false};
}

// BuildIndex calls this while objs is empty: the map starts empty and has_map makes Insert fill
// it. Insert calls it once the list has outgrown linear search.
void ObjectIndex::MakeMap(size_t size_hint) {
  index.clear();
  index.reserve(size_hint);
  for (size_t i = 0; i < objs.size(); ++i) index.emplace(objs[i], static_cast<int32_t>(i));
  has_map = true;
}

// Makes no check for a duplicate; Add does the lookup first. last_at grows with objs, so both have
// one slot per entry, and an entry added after BuildIndex keeps its -1.
int32_t ObjectIndex::Insert(Object* o) {
  int32_t i = static_cast<int32_t>(objs.size());
  objs.push_back(o);
  last_at.push_back(-1);
  if (has_map) {
    index.emplace(o, i);
  } else if (objs.size() > kSmallIndex) {
    MakeMap(2 * objs.size());
  }
  return i;
}

int32_t ObjectIndex::Add(Object* o) {
  auto [i, found] = Lookup(o);
  return found ? i : Insert(o);
}

ObjectIndex& LayoutScratch::BuildIndex(Graph& g) {
  ix.Reset();
  ix.sc = this;
  ix.g = &g;
  const size_t count = g.objects.size();
  ix.at.resize(count);
  // The 2 leaves room for entries CloseOver may add, such as the root. With 31 objects, 33 passes
  // the limit of 32 and the map is there from the start.
  if (count + 2 > kSmallIndex) ix.MakeMap(count + 2);
  for (size_t p = 0; p < count; ++p) {
    int32_t i = ix.Add(g.objects[p]);
    ix.at[p] = i;
    // A later position overwrites an earlier one: an object at positions 2 and 5 has one entry,
    // at[2] equals at[5], and last_at is 5.
    ix.last_at[i] = static_cast<int32_t>(p);
  }
  ix.distinct = ix.Size();
  return ix;
}

void ObjectIndex::CloseOver() {
  root = Add(g->root);
  const size_t edges = g->edges.size();
  edge_src.resize(edges);
  edge_dst.resize(edges);
  parent.clear();
  child_start.clear();
  child_list.clear();
  parent.reserve(3 * objs.size() + 4);
  child_start.reserve(3 * objs.size() + 5);
  child_list.reserve(3 * objs.size() + 4);
  for (size_t i = 0; i < edges; ++i) {
    const Edge* e = g->edges[i];
    edge_src[i] = Add(e->src());
    edge_dst[i] = Add(e->dst());
  }
  // The entry count grows during the walk: every parent and child added
  // is visited in turn.
  for (size_t i = 0; i < objs.size(); ++i) {
    // Add does not touch child_list, so the children of one entry stay together. Entries with 2, 0
    // and 3 children give the starts 0, 2, 2 and, after the loop, the closing 5.
    child_start.push_back(static_cast<int32_t>(child_list.size()));
    // The pointer is copied out because the Add calls below may reallocate objs.
    Object* o = objs[i];
    if (o == nullptr) {
      // Its start is already recorded, so the absent entry gets an empty child range and the lists
      // stay aligned.
      parent.push_back(kNoIndex);
      continue;
    }
    parent.push_back(Add(o->parent()));
    for (Object* child : o->children_array()) child_list.push_back(Add(child));
  }
  child_start.push_back(static_cast<int32_t>(child_list.size()));
}

std::pair<geo::Spacing, geo::Spacing> ObjectIndex::Spacing(int32_t i) {
  // A changed entry count drops all cached values, so calls belong after CloseOver, when the count
  // is fixed.
  if (spacings.size() != objs.size()) spacings.assign(objs.size(), ObjectSpacing{});
  ObjectSpacing& s = spacings[i];
  if (!s.known) {
    if (objs[i] != nullptr) std::tie(s.margin, s.padding) = objs[i]->Spacing();
    s.known = true;
  }
  return {s.margin, s.padding};
}

// ---- Scratch pool ----

namespace object_index_detail {

// The one pooled record; null when empty. Exchanged whole, so two layouts
// never hold the same record; what the record holds is published to the
// next taker by the acquire/release pair.
std::atomic<LayoutScratch*> pool_slot{nullptr};

}  // namespace object_index_detail

bool LayoutScratch::Release() {
  // Capacity is tested rather than size, since clear keeps the storage. After false the record may
  // still hold links, and PutScratch destroys it.
  if (ix.objs.capacity() > kMaxPooledEntries || resolved_src.capacity() > kMaxPooledEntries ||
      in.edges.capacity() > kMaxPooledEntries) {
    return false;
  }
  if (cross && !ReleaseCrossRankState(*cross)) return false;
  resolved_src.clear();
  resolved_dst.clear();
  ix.Reset();
  in.nodes.clear();
  in.edges.clear();
  out.nodes.clear();
  out.edges.clear();
  route_work.clear();
  return true;
}

std::unique_ptr<LayoutScratch> GetScratch() {
  LayoutScratch* s = object_index_detail::pool_slot.exchange(nullptr, std::memory_order_acq_rel);
  if (s != nullptr) return std::unique_ptr<LayoutScratch>(s);
  return std::make_unique<LayoutScratch>();
}

void PutScratch(std::unique_ptr<LayoutScratch> s) {
  if (!s || !s->Release()) return;
  LayoutScratch* expected = nullptr;
  // Release has cleared the record before this publishes it. When the slot is occupied the
  // exchange fails, s keeps ownership and the record is destroyed on return.
  if (object_index_detail::pool_slot.compare_exchange_strong(expected, s.get(),
                                                             std::memory_order_acq_rel)) {
    s.release();  // the pool owns it now
  }
}

// ---- Point allocators ----

PointArena::Slice PointArena::Take(size_t n) {
  // What is left of a block that is too small is given up; slices already handed out keep that
  // block alive. With a hint of 10 and 8 used, Take(3) starts a new block of 10, and Take(12) one
  // of 12.
  if (!block_ || size_ - used_ < n) {
    size_ = std::max(n, hint_);
    block_ = std::shared_ptr<geo::Point[]>(new geo::Point[size_]);
    used_ = 0;
    ++blocks_;
  }
  Slice slice{block_, block_.get() + used_, n};
  used_ += n;
  return slice;
}

geo::PointRef PointArena::New(double x, double y) {
  Slice slice = Take(1);
  slice.first->x = x;
  slice.first->y = y;
  return slice.Ref(0);
}

std::span<geo::PointRef> PointRefArena::Take(size_t n) {
  if (blocks_.empty() || blocks_.back().size() - used_ < n) {
    // Growing blocks_ moves the inner vectors but not their elements, so spans handed out earlier
    // stay valid for as long as the arena lives.
    blocks_.emplace_back(std::max(n, hint_));
    used_ = 0;
  }
  std::span<geo::PointRef> slots(blocks_.back().data() + used_, n);
  used_ += n;
  return slots;
}

// ---- Node ids ----

namespace object_index_detail {

constexpr int32_t kFirstTabledId = 100;
constexpr int32_t kLastTabledId = 1023;

}  // namespace object_index_detail

std::string NodeID(int32_t n) {
  using namespace object_index_detail;
  if (n < kFirstTabledId || n > kLastTabledId) return std::to_string(n);
  // Built once, under the guard of a function-local static.
  static const auto* table = [] {
    auto* t = new std::array<std::string, kLastTabledId - kFirstTabledId + 1>();
    for (int32_t i = kFirstTabledId; i <= kLastTabledId; ++i) {
      (*t)[i - kFirstTabledId] = std::to_string(i);
    }
    return t;
  }();
  return (*table)[n - kFirstTabledId];
}

}  // namespace vela::veladagrelayout::internal
