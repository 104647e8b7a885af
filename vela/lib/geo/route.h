#pragma once
// `Route`: an edge's path, a list of shared points from first to last (see
// geo.h for conventions).
//
//   geo::Route route{geo::NewPoint(0, 0), geo::NewPoint(3, 4)};
//   double length = route.Length();  // 5
//
// A route's list lives on the heap unless it is made with a `RouteMemory`
// (a layout run's arena keeps its routes together). The memory travels
// with the list as std::vector's does when it propagates: a move or swap
// hands the list and its memory over, a copy always uses the heap, and
// assigning a copy keeps the target's memory. Sizes and capacities are
// those of a plain vector in every case.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "vela/lib/geo/point.h"

namespace vela::geo {

// Memory for route lists. It must outlive every list it holds; its owner
// checks that.
class RouteMemory {
 public:
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Release(void* p, size_t bytes) noexcept = 0;

 protected:
  ~RouteMemory() = default;
};

// An allocator taking blocks from a `Memory` (anything with Allocate(bytes)
// and Release(p, bytes)), or from the heap when made without one. A copy of
// a container uses the heap; a move or swap carries the memory along, and
// assigning a copy keeps the target's.
template <typename T, typename Memory>
class MemoryOrHeapAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  MemoryOrHeapAllocator() noexcept = default;
  explicit MemoryOrHeapAllocator(Memory* memory) noexcept : memory_(memory) {}
  template <typename U>
  MemoryOrHeapAllocator(const MemoryOrHeapAllocator<U, Memory>& other) noexcept  // NOLINT
      : memory_(other.memory()) {}

  T* allocate(size_t n) {
    if (memory_ == nullptr) return std::allocator<T>().allocate(n);
    return static_cast<T*>(memory_->Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (memory_ == nullptr) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    memory_->Release(p, n * sizeof(T));
  }
  MemoryOrHeapAllocator select_on_container_copy_construction() const {
    return MemoryOrHeapAllocator();
  }

  Memory* memory() const { return memory_; }
  template <typename U>
  friend bool operator==(const MemoryOrHeapAllocator& a,
                         const MemoryOrHeapAllocator<U, Memory>& b) {
    return a.memory() == b.memory();
  }

 private:
  static_assert(alignof(T) <= alignof(std::max_align_t), "blocks are aligned to 16 bytes");
  Memory* memory_ = nullptr;
};

template <typename T>
using RouteAllocator = MemoryOrHeapAllocator<T, RouteMemory>;

class Route : public std::vector<PointRef, RouteAllocator<PointRef>> {
 public:
  using List = std::vector<PointRef, RouteAllocator<PointRef>>;
  using List::List;
  Route() = default;
  // An empty route whose list will live in `memory` (the heap for null).
  explicit Route(RouteMemory* memory) noexcept : List(RouteAllocator<PointRef>(memory)) {}

  // Where the list lives; null for the heap.
  RouteMemory* Memory() const { return get_allocator().memory(); }

  // Sum of the distances between consecutive points; 0 below two points.
  double Length() const;
  // The point at distance d along the route and the index of its segment. A
  // distance past the end extends the last segment. Needs two or more points
  // and segments of non-zero length.
  std::pair<PointRef, int> GetPointAtDistance(double d) const;
  // The same point as a value.
  std::pair<Point, int> PointAtDistance(double d) const;
  // (min x, min y) and (max x, max y); (+inf, +inf) and (-inf, -inf) for an
  // empty route.
  std::pair<PointRef, PointRef> GetBoundingBox() const;
};

}  // namespace vela::geo
