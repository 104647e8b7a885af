#pragma once
// Copying a board's objects and edges into another board: whole subtrees
// with every link among them (CopyObjects), the links found once for
// copying into many boards (CopyLinks), and one edge (CopyEdge).
//
//   velagraph::CopyLinks links(kept->root, kept->objects, kept->edges);
//   std::vector<velagraph::Object*> copies;
//   velagraph::CopyObjects(*board, links, kept->objects, kept->edges, copies);
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vela/velagraph/graph.h"

namespace vela::velagraph {

// Copies of a board's objects and edges added to `graph`, for a board that
// would build exactly what they are. `objects` (in the order they were made)
// hold whole subtrees of the board whose root object is `from_root`, the
// subtrees' tops directly below it; `edges` join objects among them. Every
// link among the sources (parents, children, references' scopes, edge ends)
// becomes a link among the copies, and a link to `from_root` one to the
// root of `graph`, whose children gain the tops. The copies are appended to
// graph's lists in the order given, and to `copies` in the order of
// `objects`. Sources link to nothing else, and are not laid out (no box,
// no route, no layout mark).
void CopyObjects(Graph& graph, const Object* from_root, std::span<Object* const> objects,
                 std::span<Edge* const> edges, std::vector<Object*>& copies);

// Many short lists of plain values one after the other, in the order
// given, in blocks that never move: lists read in the order they were put
// here are read in order, rather than from blocks of their own spread over
// the heap, and each stays where it is as more are added. A list longer
// than a block gets one of its own.
template <typename T>
class ListPool {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ListPool() = default;
  ListPool(const ListPool&) = delete;
  ListPool& operator=(const ListPool&) = delete;

  // A copy of `values`, which lives as long as the pool.
  std::span<const T> Add(std::span<const T> values) {
    if (values.empty()) return {};
    T* room = Take(values.size());
    std::copy(values.begin(), values.end(), room);
    return {room, values.size()};
  }

 private:
  T* Take(size_t count) {
    if (count > kBlockValues) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(count));
      return blocks_.back().get();
    }
    if (count > left_) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlockValues));
      next_ = blocks_.back().get();
      left_ = kBlockValues;
    }
    T* at = next_;
    next_ += count;
    left_ -= count;
    return at;
  }
  static constexpr size_t kBlockValues = (size_t{64} << 10) / sizeof(T);  // 64 KiB
  std::vector<std::unique_ptr<T[]>> blocks_;
  T* next_ = nullptr;
  size_t left_ = 0;
};

// Room for the links of many subtrees (CopyLinks::OfSubtree), one after
// the other in the order found: the subtrees copied in that order read
// their links in order. It outlives every links found into it.
class CopyLinksPool {
 public:
  CopyLinksPool() = default;
  CopyLinksPool(const CopyLinksPool&) = delete;
  CopyLinksPool& operator=(const CopyLinksPool&) = delete;

 private:
  friend class CopyLinks;
  ListPool<uint32_t> words_;
  std::vector<uint32_t> found_;  // the links being found, then copied in
};

// The links among such objects and edges as positions in `objects`, found
// once for objects copied into many boards: copying with them looks no
// object up. They hold for the objects and edges they were found over and
// for copies of those, which link alike; those are only read, so several
// boards may copy them at once.
class CopyLinks {
 public:
  CopyLinks() = default;  // of no objects and no edges
  CopyLinks(const Object* from_root, std::span<Object* const> objects,
            std::span<Edge* const> edges);
  // The links, found as above, of a subtree made from nothing: objects[0]
  // its top, below `from_root`, and every link among them but these:
  // objects' reference scopes may be `from_root` too, and the top's parent
  // is. No link is null. None when a link leads elsewhere; the caller
  // checks that the top's parent is `from_root`. Kept in `pool` when
  // given.
  static std::optional<CopyLinks> OfSubtree(const Object* from_root,
                                            std::span<Object* const> objects,
                                            std::span<Edge* const> edges,
                                            CopyLinksPool* pool = nullptr);

 private:
  // Finds the links into `words` (the objects' flags, then the links);
  // with `subtree`, as OfSubtree would, false when one leads elsewhere.
  bool Find(const Object* from_root, std::span<Object* const> objects, std::span<Edge* const> edges,
            bool subtree, std::vector<uint32_t>& words);
  const uint32_t* Words() const { return own_.empty() ? pooled_ : own_.data(); }
  friend void CopyObjects(Graph& graph, const CopyLinks& links, std::span<Object* const> objects,
                          std::span<Edge* const> edges, std::vector<Object*>& copies);
  static constexpr uint32_t kRoot = UINT32_MAX - 1;  // the root object
  static constexpr uint32_t kNone = UINT32_MAX;      // a null link
  size_t object_count_ = 0;
  size_t edge_count_ = 0;
  // A word of flags for each object, then the links: in own_, or in a
  // pool's room (pooled_) when own_ is empty.
  //
  // The flags of an object: every child it holds by id is also in its
  // children array, so that a copy's map can stand for its record's; and a
  // borrowing copy of it holds nothing of its own (Object::OwnsNothing).
  static constexpr uint32_t kChildrenByPlace = 1;
  static constexpr uint32_t kCopyHoldsNothing = 2;
  // The links, in the order copying sets them: of each object its parent,
  // its children in creation order, its children by id and its references'
  // scopes; of each edge its source, its destination and its references'
  // scopes.
  size_t link_count_ = 0;
  std::vector<uint32_t> own_;
  const uint32_t* pooled_ = nullptr;
};
// CopyObjects with links found before: `objects` and `edges` are those
// `links` were found over, or copies of them.
void CopyObjects(Graph& graph, const CopyLinks& links, std::span<Object* const> objects,
                 std::span<Edge* const> edges, std::vector<Object*>& copies);

// A copy of `edge` in graph's store joining `src` and `dst` (objects of
// that store, or null), in no list yet; everything else (its number, its
// references' scopes) as the source's. The source is not laid out.
Edge* CopyEdge(Graph& graph, const Edge& edge, Object* src, Object* dst);

// CopyObjects and CopyEdge into `keeper`, a graph whose records are only
// copied from and whose store the sources' store borrows from
// (Graph::BorrowFrom): the copies hold the counts of what they share with
// the sources, and the sources borrow it back from them. A source left
// holding nothing is then passed by unread when its store goes, as a lent
// copy is (Object::OwnsNothing), unless it is written first; it stays no
// lent copy (IsLentCopy). Sources of a store that does not borrow from
// keeper's are copied as CopyObjects and CopyEdge copy them.
void KeepObjects(Graph& keeper, const CopyLinks& links, std::span<Object* const> objects,
                 std::span<Edge* const> edges, std::vector<Object*>& copies);
Edge* KeepEdge(Graph& keeper, Edge& edge, Object* src, Object* dst);

}  // namespace vela::velagraph
