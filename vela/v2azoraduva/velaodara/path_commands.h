#pragma once
// A path's commands (PathCommand) and the list a path holds them in
// (PathCommands), which either owns its commands or holds, with its copies,
// one immutable shared list: built-in geometry that many documents draw is
// then one list in the process, yet each document writes only its own.
// Reached through scene.h, which its users include.
//
//   PathCommands texture = PathCommands::Share(TRY(Parse(text)));
//   Path path{.commands = texture};   // no command copied
//   path.commands.push_back(ClosePath());  // path's own copy now; texture unchanged
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "base/memory/copy_on_write.h"
#include "vela/v2azoraduva/velaodara/batch_memory.h"
#include "vela/v2azoraduva/velaodara/geometry.h"

namespace vela::velaodara {

enum class PathCommandKind : uint8_t {
  kPathMove = 0,
  kPathLine = 1,
  kPathQuadratic = 2,
  kPathCubic = 3,
  kPathArc = 4,
  kPathClose = 5,
};

// The one-byte fields first, together: a command is 80 bytes, and the
// built-in paper texture alone holds eleven thousand.
struct PathCommand {
  PathCommandKind kind = PathCommandKind::kPathMove;
  bool large_arc = false, sweep = false;
  Point p1, p2, p3;
  double radius_x = 0, radius_y = 0, rotation = 0;
};
static_assert(sizeof(PathCommand) == 80);

PathCommand MoveTo(Point p);
PathCommand LineTo(Point p);
PathCommand QuadraticTo(Point control, Point end);
PathCommand CubicTo(Point control1, Point control2, Point end);
PathCommand ArcTo(double radius_x, double radius_y, double rotation, bool large_arc, bool sweep,
                  Point end);
PathCommand ClosePath();

// A path's commands, used as a std::vector of them. A list owns its
// commands (on the heap, or in a batch's blocks when made with
// BatchPathCommands(); a copy of an owned list takes the heap), or, once
// made by Share, holds one immutable list together with its copies:
// copying such a list copies no command, and the first write through any
// holder gives that holder commands of its own first, so no holder ever
// sees another's writes. Reads never copy; every non-const
// member counts as a write, non-const begin(), end() and [] included (read
// a list through a const reference to keep sharing it). Iterators and
// references read from a shared list point into it: after a write they
// are stale, as a vector's are after it grows. Holders of one shared list
// may be read and dropped from several threads at once; each holder is
// written by one thread at a time.
class PathCommands {
 public:
  using Vector = std::vector<PathCommand, BatchAllocator<PathCommand>>;
  using value_type = PathCommand;
  using allocator_type = BatchAllocator<PathCommand>;
  using size_type = Vector::size_type;
  using difference_type = Vector::difference_type;
  using reference = PathCommand&;
  using const_reference = const PathCommand&;
  using iterator = Vector::iterator;
  using const_iterator = Vector::const_iterator;

  PathCommands() = default;
  explicit PathCommands(const allocator_type& allocator) noexcept : own_(allocator) {}
  PathCommands(std::initializer_list<PathCommand> commands) : own_(commands) {}
  template <std::input_iterator It>
  PathCommands(It first, It last) : own_(first, last) {}

  // The commands of `commands`, held immutable from now on by the result
  // and by every copy of it (`commands` itself when it shares already).
  static PathCommands Share(PathCommands commands);
  // A holder of `shared`'s list that counts nothing, so that making and
  // dropping it touches nothing of the list (a copy of `shared` when it
  // holds no shared list). The caller answers for the list: a holder of it
  // must outlive the result. Copies of the result count, as any copy.
  static PathCommands Borrow(const PathCommands& shared);
  // Whether this list holds a shared one (until its first write).
  bool Shared() const noexcept { return shared_.Holds(); }
  // Both hold the one shared list.
  bool SharesWith(const PathCommands& other) const noexcept {
    return shared_.SharesWith(other.shared_);
  }

  // The commands, as the vector that holds them.
  const Vector& List() const noexcept { return shared_.Holds() ? *shared_ : own_; }
  size_type size() const noexcept { return List().size(); }
  bool empty() const noexcept { return List().empty(); }
  size_type capacity() const noexcept { return List().capacity(); }
  const PathCommand* data() const noexcept { return List().data(); }
  const_iterator begin() const noexcept { return List().begin(); }
  const_iterator end() const noexcept { return List().end(); }
  const_iterator cbegin() const noexcept { return List().cbegin(); }
  const_iterator cend() const noexcept { return List().cend(); }
  const_reference operator[](size_type i) const noexcept { return List()[i]; }
  const_reference front() const noexcept { return List().front(); }
  const_reference back() const noexcept { return List().back(); }
  // What an owned list carves from; the heap while a shared list is held.
  allocator_type get_allocator() const noexcept { return own_.get_allocator(); }

  // ---- Writes ----
  // Each gives the list commands of its own first. The shared list stays
  // held until the write ends, as the write's arguments may read it.
  PathCommand* data() {
    Kept kept = Unshare();
    return own_.data();
  }
  iterator begin() {
    Kept kept = Unshare();
    return own_.begin();
  }
  iterator end() {
    Kept kept = Unshare();
    return own_.end();
  }
  reference operator[](size_type i) {
    Kept kept = Unshare();
    return own_[i];
  }
  reference front() {
    Kept kept = Unshare();
    return own_.front();
  }
  reference back() {
    Kept kept = Unshare();
    return own_.back();
  }
  void reserve(size_type n) {
    Kept kept = Unshare();
    own_.reserve(n);
  }
  void shrink_to_fit() {
    Kept kept = Unshare();
    own_.shrink_to_fit();
  }
  void resize(size_type n) {
    Kept kept = Unshare();
    own_.resize(n);
  }
  void resize(size_type n, const PathCommand& command) {
    Kept kept = Unshare();
    own_.resize(n, command);
  }
  void push_back(const PathCommand& command) {
    Kept kept = Unshare();
    own_.push_back(command);
  }
  void push_back(PathCommand&& command) {
    Kept kept = Unshare();
    own_.push_back(std::move(command));
  }
  template <typename... Args>
  reference emplace_back(Args&&... args) {
    Kept kept = Unshare();
    return own_.emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() {
    Kept kept = Unshare();
    own_.pop_back();
  }
  template <typename... Args>
  iterator insert(const_iterator at, Args&&... args) {
    difference_type offset = at - cbegin();
    Kept kept = Unshare();
    return own_.insert(own_.cbegin() + offset, std::forward<Args>(args)...);
  }
  iterator insert(const_iterator at, std::initializer_list<PathCommand> commands) {
    difference_type offset = at - cbegin();
    Kept kept = Unshare();
    return own_.insert(own_.cbegin() + offset, commands);
  }
  iterator erase(const_iterator at) {
    difference_type offset = at - cbegin();
    Kept kept = Unshare();
    return own_.erase(own_.cbegin() + offset);
  }
  iterator erase(const_iterator first, const_iterator last) {
    difference_type from = first - cbegin(), to = last - cbegin();
    Kept kept = Unshare();
    return own_.erase(own_.cbegin() + from, own_.cbegin() + to);
  }
  // The assigning writes copy nothing first.
  void clear() noexcept {
    Kept kept = std::move(shared_);
    own_.clear();
  }
  template <typename... Args>
  void assign(Args&&... args) {
    Kept kept = std::move(shared_);
    own_.assign(std::forward<Args>(args)...);
  }
  void assign(std::initializer_list<PathCommand> commands) {
    Kept kept = std::move(shared_);
    own_.assign(commands);
  }
  PathCommands& operator=(std::initializer_list<PathCommand> commands) {
    assign(commands);
    return *this;
  }
  void swap(PathCommands& other) noexcept {
    own_.swap(other.own_);
    std::swap(shared_, other.shared_);
  }

 private:
  using Kept = base::CopyOnWrite<Vector>;
  // Takes the shared list, if one is held, and copies its commands into
  // the list's own.
  Kept Unshare() {
    Kept kept = std::move(shared_);
    if (kept.Holds()) [[unlikely]]
      own_.assign(kept->begin(), kept->end());
    return kept;
  }

  Vector own_;   // empty while a shared list is held
  Kept shared_;  // the shared list, if one is held
};

// An empty list carving from this thread's innermost batch (the heap
// without one), for many paths made at once that live as long as the
// batch's nodes.
inline PathCommands BatchPathCommands() {
  return PathCommands(BatchAllocator<PathCommand>(scene_detail::CurrentBlocks()));
}

}  // namespace vela::velaodara
