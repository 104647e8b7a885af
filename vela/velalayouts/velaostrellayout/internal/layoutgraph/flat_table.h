#pragma once
// `FlatTable`: the hash table of the graph model's walks, keyed by a
// non-zero ID or a non-null record, over Boost's open-addressing map: its
// entries lie in one array, so filling it makes no allocation per entry,
// and it can be emptied and reused without giving its memory back.
//
//   layoutgraph::FlatTable<const Node*, int32_t> slots(graph.nodes.size());
//   slots.Insert(node, 0);
//   if (const int32_t* slot = slots.Find(node)) { ... }
//
// The zero key is never found (callers never store it). A pointer into the
// table holds until the next insert. One task at a time.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <utility>

namespace vela::layoutgraph {

template <typename Key, typename Value>
class FlatTable {
 public:
  explicit FlatTable(size_t expected = 0) { map_.reserve(expected); }

  Value* Find(Key key) {
    if (key == Key{}) return nullptr;
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  const Value* Find(Key key) const { return const_cast<FlatTable*>(this)->Find(key); }
  bool Contains(Key key) const { return Find(key) != nullptr; }

  // The entry under a non-zero key, made from `value` when there is none;
  // true when it was made.
  std::pair<Value*, bool> Insert(Key key, const Value& value) {
    auto [it, made] = map_.try_emplace(key, value);
    return {&it->second, made};
  }

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Room for `expected` entries without growing.
  void reserve(size_t expected) { map_.reserve(expected); }
  // Empties the table and keeps its memory.
  void clear() { map_.clear(); }

 private:
  boost::unordered_flat_map<Key, Value> map_;
};

}  // namespace vela::layoutgraph
