#include "vela/v2azoraduva/velaodara/node_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {
namespace {

// The nodes a list holds, as ids, so a failure shows what differs.
std::vector<std::string> Ids(const NodeList& list) {
  std::vector<std::string> ids;
  for (const NodePtr& node : list) ids.push_back(node == nullptr ? "null" : node->id.str());
  return ids;
}
std::vector<std::string> Ids(const std::vector<NodePtr>& list) {
  std::vector<std::string> ids;
  for (const NodePtr& node : list) ids.push_back(node == nullptr ? "null" : node->id.str());
  return ids;
}

// Seeded random edits of two lists, each beside a std::vector of the same
// nodes, on the heap and in a batch: after every edit each list reads as
// its vector, and once all are gone only the pool holds the nodes.
TEST(NodeList, EditsReadAsTheSameEditsOfAVector) {
  for (const bool batched : {false, true}) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << (batched ? "batched" : "heap") << ", seed " << seed);
      std::vector<NodePtr> pool;
      for (int i = 0; i < 40; ++i) pool.push_back(NewNode("n" + std::to_string(i), {}));
      pool.push_back(nullptr);
      std::optional<NodeBatch> batch;
      if (batched) batch.emplace();
      NodeList lists[2] = {BatchNodes(), BatchNodes()};
      std::vector<NodePtr> want[2];
      std::mt19937 random(seed);
      auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
      for (int step = 0; step < 2000; ++step) {
        const size_t k = pick(2);
        NodeList& list = lists[k];
        std::vector<NodePtr>& ref = want[k];
        const NodePtr& node = pool[pick(pool.size())];
        switch (pick(12)) {
          case 0:
          case 1:
          case 2:
            list.push_back(node);
            ref.push_back(node);
            break;
          case 3: {
            const size_t at = pick(ref.size() + 1);
            EXPECT_EQ(*list.insert(list.begin() + at, node), node);
            ref.insert(ref.begin() + at, node);
            break;
          }
          case 4:
            if (!ref.empty()) {
              const size_t at = pick(ref.size());
              list.erase(list.begin() + at);
              ref.erase(ref.begin() + at);
            }
            break;
          case 5: {
            const size_t first = pick(ref.size() + 1);
            const size_t last = first + pick(ref.size() - first + 1);
            list.erase(list.begin() + first, list.begin() + last);
            ref.erase(ref.begin() + first, ref.begin() + last);
            break;
          }
          case 6:
            if (!ref.empty()) {
              list.pop_back();
              ref.pop_back();
            }
            break;
          case 7:
            if (pick(8) == 0) {
              list.clear();
              ref.clear();
            }
            break;
          case 8:
            list.reserve(list.size() + pick(5));
            break;
          case 9:
            list = lists[1 - k];
            ref = want[1 - k];
            break;
          case 10:
            lists[0].swap(lists[1]);
            want[0].swap(want[1]);
            break;
          case 11: {
            NodeList moved = std::move(lists[1 - k]);
            list = std::move(moved);
            ref = std::move(want[1 - k]);
            want[1 - k].clear();
            break;
          }
        }
        for (int i = 0; i < 2; ++i) {
          ASSERT_EQ(Ids(lists[i]), Ids(want[i])) << "step " << step << ", list " << i;
          ASSERT_LE(lists[i].size(), lists[i].capacity());
          ASSERT_EQ(lists[i].Entries().data(), lists[i].data());
          ASSERT_EQ(lists[i].Entries().size(), lists[i].size());
        }
      }
      for (int i = 0; i < 2; ++i) {
        lists[i] = {};
        want[i].clear();
      }
      for (const NodePtr& node : pool) {
        if (node != nullptr) {
          EXPECT_EQ(node.use_count(), 1) << node->id;
        }
      }
    }
  }
}

// A list holds one reference to the blocks it carves from, whatever it
// holds; copies take the heap, moves carry the blocks and leave the source
// with them, and a list of a batch grows from its blocks after the batch.
TEST(NodeList, ListsHoldOneReferenceToTheirBlocks) {
  const NodePtr node = NewNode("made on the heap", {});
  scene_detail::BlocksCount* blocks = nullptr;
  NodeList empty, filled, moved_from, moved_to, copy, heap;
  {
    NodeBatch batch;
    blocks = scene_detail::CurrentBlocks();
    empty = BatchNodes();
    filled = BatchNodes();
    for (int i = 0; i < 5; ++i) filled.push_back(node);
    moved_from = BatchNodes();
    moved_from.push_back(node);
    moved_to = std::move(moved_from);
    copy = filled;
    heap.push_back(node);
  }
  struct Case {
    const char* name;
    const NodeList& list;
    scene_detail::BlocksCount* source;
    size_t size;
  };
  const Case cases[] = {
      {"empty", empty, blocks, 0},
      {"filled", filled, blocks, 5},
      {"moved from", moved_from, blocks, 0},
      {"moved to", moved_to, blocks, 1},
      {"copy", copy, nullptr, 5},
      {"heap", heap, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.list.get_allocator().Source(), c.source);
    EXPECT_EQ(c.list.Source(), c.source);
    EXPECT_EQ(c.list.size(), c.size);
    EXPECT_EQ(c.list.Entries().size(), c.size);
    EXPECT_EQ(c.list.Entries().data(), c.list.data());
  }
  EXPECT_EQ(blocks->references.load(), 4u);
  // Grown after the batch, from its blocks: the count stays.
  for (int i = 0; i < 100; ++i) empty.push_back(node);
  EXPECT_EQ(empty.get_allocator().Source(), blocks);
  EXPECT_EQ(blocks->references.load(), 4u);
  empty.clear();
  filled = NodeList();
  EXPECT_EQ(blocks->references.load(), 3u);
  EXPECT_EQ(empty.get_allocator().Source(), blocks);
  EXPECT_EQ(filled.get_allocator().Source(), nullptr);
  // The last holders go on another thread.
  std::thread([e = std::move(empty), f = std::move(moved_from), t = std::move(moved_to)]() mutable {
    e = {};
    f.swap(t);
  }).join();
  EXPECT_EQ(node.use_count(), 1 + 5 + 1);  // the copy and the heap list
  EXPECT_THROW(copy.at(5), std::out_of_range);
  EXPECT_EQ(copy.at(4), node);
}

// Nodes passed in may lie in the list they go into, or below it.
TEST(NodeList, EntriesOfTheListItselfMayBePassedIn) {
  NodeBatch batch;
  NodeList list = BatchNodes();
  list.push_back(NewNode("first", {}));
  for (int i = 0; i < 8; ++i) list.push_back(list[0]);  // across growths
  EXPECT_EQ(list.size(), 9u);
  EXPECT_EQ(list[8], list[0]);
  list.insert(list.begin(), list.back());
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0]->id, "first");
  NodePtr parent = NewNode("parent", {});
  parent->children.push_back(NewNode("child", {}));
  parent->children[0]->children = {NewNode("grandchild 1", {}), NewNode("grandchild 2", {})};
  parent->children[0]->children[1]->children.push_back(NewNode("great-grandchild", {}));
  // The old entries go after the new ones are taken.
  parent->children = std::move(parent->children[0]->children);
  EXPECT_EQ(Ids(parent->children), (std::vector<std::string>{"grandchild 1", "grandchild 2"}));
  parent->children = parent->children[1]->children;
  EXPECT_EQ(Ids(parent->children), (std::vector<std::string>{"great-grandchild"}));
  EXPECT_EQ(parent->children.get_allocator().Source(), scene_detail::CurrentBlocks());
}

}  // namespace
}  // namespace vela::velaodara
