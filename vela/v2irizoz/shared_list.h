#pragma once
// `SharedList<T>`: an optional list whose copies share one buffer until one
// of them is changed (copy on write), so a board copied for an animation
// frame costs only the lists that frame changes. It reads and writes like
// std::optional<std::vector<T>>, and its JSON and printed forms are those
// of the optional list.
//
//   v2irizoz::SharedList<Shape> a;
//   a.emplace();               // [] rather than absent
//   a->push_back(Shape{});
//   v2irizoz::SharedList<Shape> b = a;  // shares a's buffer
//   (*b)[0].opacity = 0.5;     // b copies the buffer first; a is unchanged
//
// Reading through a const list never copies. Writing (any non-const access)
// copies the buffer when another list shares it, so a reference taken
// through non-const access stays this list's own only until the list is
// copied: take references after copying, not before. Lists that share a
// buffer may be read from several threads; each list is written by one
// thread at a time.
#include <cassert>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/codec.h"

namespace vela::v2irizoz {

template <typename T>
class SharedList {
 public:
  using value_type = std::vector<T>;

  SharedList() = default;
  SharedList(std::nullopt_t) {}    // NOLINT: implicit, as for std::optional
  SharedList(std::vector<T> list)  // NOLINT: implicit, as for std::optional
      : list_(std::make_shared<std::vector<T>>(std::move(list))) {}
  SharedList(std::optional<std::vector<T>> list) {  // NOLINT
    if (list) list_ = std::make_shared<std::vector<T>>(std::move(*list));
  }

  SharedList& operator=(std::nullopt_t) {
    list_.reset();
    return *this;
  }
  SharedList& operator=(std::vector<T> list) {
    list_ = std::make_shared<std::vector<T>>(std::move(list));
    return *this;
  }

  bool has_value() const { return list_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  void reset() { list_.reset(); }

  // A new list (replacing any), built from the arguments as std::vector is.
  template <typename... Args>
  std::vector<T>& emplace(Args&&... args) {
    list_ = std::make_shared<std::vector<T>>(std::forward<Args>(args)...);
    return *list_;
  }

  const std::vector<T>& operator*() const {
    assert(list_ && "SharedList: no list");
    return *list_;
  }
  const std::vector<T>* operator->() const { return &**this; }
  const std::vector<T>& value() const { return **this; }

  std::vector<T>& operator*() { return Own(); }
  std::vector<T>* operator->() { return &Own(); }
  std::vector<T>& value() { return Own(); }

  // Whether the two lists hold one buffer (both absent counts as sharing).
  bool SharesWith(const SharedList& other) const { return list_ == other.list_; }

  friend bool operator==(const SharedList& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const SharedList& a, const SharedList& b) {
    if (a.list_ == b.list_) return true;
    if (!a.list_ || !b.list_) return false;
    return *a.list_ == *b.list_;
  }

 private:
  std::vector<T>& Own() {
    assert(list_ && "SharedList: no list");
    if (list_.use_count() > 1) list_ = std::make_shared<std::vector<T>>(*list_);
    return *list_;
  }

  std::shared_ptr<std::vector<T>> list_;
};

}  // namespace vela::v2irizoz

// The JSON codec and the formatter treat the list as the optional list it
// stands for.
namespace base {
namespace json_internal {
template <typename T>
struct IsOptional<vela::v2irizoz::SharedList<T>> : std::true_type {};
}  // namespace json_internal
namespace internal {
template <typename T>
struct IsOptional<vela::v2irizoz::SharedList<T>> : std::true_type {};
}  // namespace internal
}  // namespace base
