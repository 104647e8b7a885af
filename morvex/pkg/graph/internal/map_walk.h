#pragma once
// `ElementsInKeyOrder`: a std::map's elements in key order, read with the
// loads of its nodes overlapping. An in-order walk follows one node to the
// next, so over records that come cold from their maker every element is
// a cache miss waited for alone; here the tree is read level by level, the
// nodes of a level asked for while the level before is read, and the key
// order comes from the links afterwards, with nothing more to load.
//
//   std::vector<const Schema::value_type*> states =
//       ElementsInKeyOrder(schema, [](const Schema::value_type& element) {
//         __builtin_prefetch(element.second.require->data());
//       });
//
// `touch(element)` sees each element once, in level order, as soon as its
// node has been asked for, so it can ask for what the element points at.
// The walk reads libstdc++'s node links; with another library it is a
// plain walk.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace morvex::graph::internal {

#if defined(__GLIBCXX__)
namespace map_walk_detail {

using Node = std::_Rb_tree_node_base;
inline constexpr uint32_t kNone = UINT32_MAX;

// Asks for a node's lines: its links and the element after them.
template <typename Map>
void Ask(const Node* node) {
  constexpr size_t kNodeBytes = sizeof(Node) + sizeof(typename Map::value_type);
  const char* bytes = reinterpret_cast<const char*>(node);
  for (size_t at = 0; at < kNodeBytes; at += 64) __builtin_prefetch(bytes + at);
  __builtin_prefetch(bytes + kNodeBytes - 1);
}

// The map's nodes in level order, each asked for as its parent is read,
// with touch(element) called as each is read; `children` gets each node's
// left and right child by place, kNone for none.
template <typename Map, typename Touch>
std::vector<const Node*> LevelOrder(const Map& map, Touch& touch,
                                    std::vector<std::array<uint32_t, 2>>& children) {
  std::vector<const Node*> nodes;
  // The header's parent link is the root (null for an empty map).
  const Node* root = map.end()._M_node->_M_parent;
  if (!root) return nodes;
  assert(map.size() < kNone);  // places are 32-bit, kNone marks no child
  nodes.reserve(map.size());
  children.reserve(map.size());
  Ask<Map>(root);
  nodes.push_back(root);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node* node = nodes[i];
    std::array<uint32_t, 2> links{kNone, kNone};
    for (int side = 0; side < 2; ++side) {
      const Node* child = side == 0 ? node->_M_left : node->_M_right;
      if (!child) continue;
      Ask<Map>(child);
      links[side] = static_cast<uint32_t>(nodes.size());
      nodes.push_back(child);
    }
    children.push_back(links);
    touch(*typename Map::const_iterator(node));
  }
  return nodes;
}

}  // namespace map_walk_detail
#endif

template <typename Map, typename Touch>
std::vector<const typename Map::value_type*> ElementsInKeyOrder(const Map& map, Touch&& touch) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
#if defined(__GLIBCXX__)
  using namespace map_walk_detail;
  std::vector<std::array<uint32_t, 2>> children;
  std::vector<const Node*> nodes = LevelOrder(map, touch, children);
  if (nodes.empty()) return out;
  // In order over the places. A red-black tree of n nodes is at most
  // 2·log2(n + 1) high, so a size_t's count fits the stack.
  std::array<uint32_t, 2 * 64> stack;
  size_t depth = 0;
  for (uint32_t at = 0; at != kNone || depth > 0;) {
    for (; at != kNone; at = children[at][0]) {
      assert(depth < stack.size());
      stack[depth++] = at;
    }
    at = stack[--depth];
    out.push_back(&*typename Map::const_iterator(nodes[at]));
    at = children[at][1];
  }
#else
  for (const auto& element : map) {
    touch(element);
    out.push_back(&element);
  }
#endif
  return out;
}

}  // namespace morvex::graph::internal
