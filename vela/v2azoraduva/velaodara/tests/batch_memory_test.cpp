#include "vela/v2azoraduva/velaodara/batch_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/memory/large_block.h"
#include "vela/v2azoraduva/velaodara/scene.h"
#include "vela/v2azoraduva/velaodara/tests/batch_glyphs.h"

namespace vela::velaodara {
namespace {

// The building thread's references to its batch's blocks are counted
// apart while the batch lasts; other threads may drop what it made
// meanwhile, and once the batch ends the shared count is exactly the
// holders left: a node holds two (its own memory and its child list's),
// a run one more.
TEST(Scene, ABatchSettlesItsThreadsReferencesWhenItEnds) {
  NodePtr kept, run;
  scene_detail::BlocksCount* blocks = nullptr;
  {
    NodeBatch batch;
    blocks = scene_detail::CurrentBlocks();
    kept = NewNode("kept", {});
    std::vector<NodePtr> given;
    for (int i = 0; i < 300; ++i) {
      given.push_back(NewNode(TextRun{.text = std::string(40, 'a' + i % 26)}));
      given.back()->children.push_back(NewNode(std::to_string(i), {}));
    }
    run = given[7];
    std::thread([g = std::move(given)]() mutable { g.clear(); }).join();
    // Nodes made and dropped here, and their copies, change nothing shared.
    for (int i = 0; i < 50; ++i) {
      NodePtr passing = NewNode(TextRun{.text = "passing"});
      Node copy = *passing;
    }
    // The shared count still holds the bias, less what the other thread
    // dropped: five for each node but the one still held.
    EXPECT_EQ(blocks->references.load(), 1 + scene_detail::kBatchReferenceBias - 299 * 5);
  }
  // kept: 2; run: 2 + 1, and its child 2.
  EXPECT_EQ(blocks->references.load(), 7u);
  EXPECT_EQ(TextRunOf(run->primitive).text, std::string(40, 'h'));
  EXPECT_EQ(run->children[0]->id, "7");
  std::thread([r = std::move(run)]() mutable { r.reset(); }).join();
  EXPECT_EQ(blocks->references.load(), 2u);
  EXPECT_EQ(kept->id, "kept");
  kept.reset();  // the last holder frees the blocks
}

TEST(Scene, BatchedNodesOutliveTheirBatchesOnAnyThread) {
  NodePtr kept;
  std::vector<NodePtr> inner_nodes;
  NodePtr after_inner;
  {
    NodeBatch batch;
    kept = NewNode(Rect{.box = {1, 2, 3, 4}});
    {
      NodeBatch inner;
      // More nodes than one block holds, each with an id of its own memory.
      for (int i = 0; i < 500; ++i) {
        NodePtr node = NewNode(TextRun{.text = std::string(40, 'a' + i % 26)});
        node->id = "node number " + std::to_string(i) + " with a long id";
        if (!inner_nodes.empty()) inner_nodes.back()->children.push_back(node);
        inner_nodes.push_back(std::move(node));
      }
    }
    after_inner = NewNode();
    after_inner->children.push_back(inner_nodes.front());
  }
  NodePtr plain = NewNode();  // no batch any more
  EXPECT_EQ(std::get<Rect>(kept->primitive).box.height, 4);
  EXPECT_EQ(inner_nodes[499]->id, "node number 499 with a long id");
  EXPECT_EQ(TextRunOf(inner_nodes[27]->primitive).text, std::string(40, 'b'));
  // The last references go on another thread, the outer batch's nodes last.
  std::thread([nodes = std::move(inner_nodes)]() mutable { nodes.clear(); }).join();
  ASSERT_EQ(after_inner->children.size(), 1u);
  EXPECT_EQ(after_inner->children[0]->id, "node number 0 with a long id");
  after_inner.reset();
  EXPECT_TRUE(plain->children.empty());
  std::thread([node = std::move(kept)]() mutable { node.reset(); }).join();
}

// A node made under a batch keeps its id's text in the batch's blocks, read
// for as long as the node lives; an id given later, a copied node's and a
// node made without a batch own theirs.
TEST(Scene, BatchedNodeIdsLieInTheBatchAndCopiesTakeTheHeap) {
  const std::string long_id = "board.container.shape:markdown:primitive:12";
  auto inside = [](const NodeId& id, const std::byte* block) {
    const auto* at = reinterpret_cast<const std::byte*>(id.data());
    return at >= block && at + id.size() <= block + kBatchSmallBlockBytes;
  };
  NodePtr batched, renamed, unnamed;
  const std::byte* block = nullptr;  // the batch's first block
  {
    NodeBatch batch;
    CarvedGlyphs first = BatchGlyphs();
    first.push_back(Glyph{});  // the batch's first carve: the start of its first block
    block = reinterpret_cast<const std::byte*>(first.data());
    batched = NewNode(long_id, Rect{});
    renamed = NewNode(long_id, {});
    renamed->id = long_id + ":renamed";
    unnamed = NewNode(std::string_view(), {});
    EXPECT_TRUE(inside(batched->id, block));
    EXPECT_FALSE(inside(renamed->id, block));
  }
  EXPECT_EQ(batched->id, long_id);
  EXPECT_EQ(renamed->id, long_id + ":renamed");
  EXPECT_TRUE(unnamed->id.empty());
  const Node copy = *batched;
  EXPECT_EQ(copy.id, long_id);
  EXPECT_FALSE(inside(copy.id, block));
  EXPECT_FALSE(inside(NewNode(long_id, {})->id, block));
  // The node, and with it the blocks, goes last on another thread; the copy
  // still reads its own text.
  std::thread([node = std::move(batched)]() mutable { node.reset(); }).join();
  renamed.reset();
  unnamed.reset();
  EXPECT_EQ(copy.id, long_id);
}

// A batch carves in steps of 8 bytes from one front; memory asked for at a
// larger alignment is padded to it and carved right after what came before.
TEST(Scene, ABatchCarvesInStepsOfEightAndPadsOnlyWiderAlignments) {
  struct Carve {
    size_t bytes, align;
  };
  constexpr Carve kCarves[] = {{1, 8},   {8, 8},  {9, 8},  {16, 16}, {3, 8},
                               {16, 16}, {24, 8}, {5, 16}, {7, 8},   {40, 8}};
  NodeBatch batch;
  scene_detail::BlocksCount* blocks = scene_detail::CurrentBlocks();
  auto* end = static_cast<std::byte*>(scene_detail::CarveBlocks(blocks, 8));
  end += 8;
  for (const Carve& c : kCarves) {
    SCOPED_TRACE(testing::Message() << c.bytes << " at " << c.align);
    auto* at = static_cast<std::byte*>(scene_detail::CarveBlocks(blocks, c.bytes, c.align));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % c.align, 0u);
    EXPECT_GE(at, end);
    EXPECT_LT(at - end, static_cast<ptrdiff_t>(c.align));
    if (c.align == 8) {
      EXPECT_EQ(at, end);
    }
    end = at + (c.bytes + 7) / 8 * 8;
  }
  // A list of a type aligned to 16 gets its alignment from the batch too.
  struct alignas(16) Wide {
    double x, y;
  };
  BatchAllocator<Wide> wide(blocks);
  scene_detail::CarveBlocks(blocks, 8);
  Wide* two = wide.allocate(2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(two) % 16, 0u);
  wide.deallocate(two, 2);
}

TEST(Scene, BatchedListsOutliveTheirBatchAndCopiesTakeTheHeap) {
  EXPECT_EQ(BatchGlyphs().get_allocator().Source(), nullptr);  // no batch: the heap
  std::vector<CarvedGlyphs> lists;
  CarvedGlyphs kept_list;
  {
    NodeBatch batch;
    // Small blocks, then one list larger than a block of either kind, then
    // large blocks.
    for (uint32_t i = 0; i < 60; ++i) {
      CarvedGlyphs list = BatchGlyphs();
      ASSERT_NE(list.get_allocator().Source(), nullptr);
      const size_t n = i == 7 ? base::kLargeBlockBytes / sizeof(Glyph) + 3 : 1 + i % 40;
      for (size_t k = 0; k < n; ++k) {
        list.push_back(Glyph{.face = 1, .id = i, .advance = double(k)});
      }
      lists.push_back(std::move(list));
    }
    kept_list = std::move(lists.back());
    lists.pop_back();
  }
  // The copy is the heap's; the original keeps its blocks after the batch.
  CarvedGlyphs copy = lists[3];
  EXPECT_EQ(copy.get_allocator().Source(), nullptr);
  EXPECT_NE(lists[3].get_allocator().Source(), nullptr);
  lists[3].push_back(Glyph{.id = 99});  // grows from the blocks, any thread may
  EXPECT_EQ(lists[3].back().id, 99u);
  EXPECT_EQ(copy.size() + 1, lists[3].size());
  for (uint32_t i = 0; i < lists.size(); ++i) {
    const size_t n = i == 7 ? base::kLargeBlockBytes / sizeof(Glyph) + 3 : 1 + i % 40;
    ASSERT_EQ(lists[i].size(), n + (i == 3 ? 1 : 0)) << i;
    EXPECT_EQ(lists[i].front().id, i);
    EXPECT_EQ(lists[i][n - 1].advance, double(n - 1));
    EXPECT_EQ(lists[i].front().face, 1);
  }
  // The last holders go on other threads.
  std::thread([l = std::move(lists)]() mutable { l.clear(); }).join();
  ASSERT_FALSE(kept_list.empty());
  EXPECT_EQ(kept_list.front().face, 1);
  std::thread([l = std::move(kept_list)]() mutable { l = {}; }).join();
}

TEST(Scene, ChildListsOfBatchedNodesUseTheBatchAndCopiesTakeTheHeap) {
  EXPECT_EQ(NewNode()->children.get_allocator().Source(), nullptr);  // no batch: the heap
  NodePtr parent, other;
  NodeList taken;
  const std::byte* block = nullptr;  // the batch's first block
  {
    NodeBatch batch;
    CarvedGlyphs first = BatchGlyphs();
    first.push_back(Glyph{});  // the batch's first carve: the start of its first block
    block = reinterpret_cast<const std::byte*>(first.data());
    parent = NewNode("parent", {});
    other = NewNode("other", {});
    ASSERT_NE(parent->children.get_allocator().Source(), nullptr);
    EXPECT_EQ(parent->children.get_allocator().Source(), BatchGlyphs().get_allocator().Source());
    // A list made in the batch and moved in is the children's memory.
    NodeList nodes = BatchNodes();
    nodes.push_back(NewNode("first", {}));
    for (int i = 0; i < 40; ++i) nodes.push_back(NewNode("child " + std::to_string(i), {}));
    const NodePtr* made = nodes.data();
    parent->children = std::move(nodes);
    EXPECT_EQ(parent->children.data(), made);
    // A moved list carries the batch's memory along.
    NodePtr source = NewNode();
    source->children.push_back(NewNode("moved", {}));
    taken = std::move(source->children);
    EXPECT_EQ(taken.get_allocator().Source(), parent->children.get_allocator().Source());
  }
  ASSERT_EQ(parent->children.size(), 41u);
  EXPECT_EQ(parent->children[0]->id, "first");
  EXPECT_EQ(parent->children[40]->id, "child 39");

  // A copied node's list is the heap's; assigning it over a batched node
  // keeps that node's memory.
  Node copy = *parent;
  EXPECT_EQ(copy.children.get_allocator().Source(), nullptr);
  EXPECT_EQ(copy.children[7], parent->children[7]);  // the same children, shared
  *other = copy;
  EXPECT_EQ(other->children.get_allocator().Source(), parent->children.get_allocator().Source());
  ASSERT_EQ(other->children.size(), 41u);
  other->children.push_back(NewNode("grown after the batch", {}));
  EXPECT_EQ(other->children.back()->id, "grown after the batch");
  // Both carves after the batch went on in the rest of the block the
  // building thread left: no new block.
  const auto* grown = reinterpret_cast<const std::byte*>(other->children.data());
  EXPECT_GT(grown, block);
  EXPECT_LT(grown + other->children.capacity() * sizeof(NodePtr), block + kBatchSmallBlockBytes);

  // The last holders go on other threads, the moved list last.
  std::thread([p = std::move(parent), o = std::move(other)]() mutable {
    p.reset();
    o.reset();
  }).join();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->id, "moved");
  std::thread([t = std::move(taken)]() mutable { t.clear(); }).join();
}

TEST(Scene, ABatchCarvesForItsOwnThreadAndOthersAtOnce) {
  constexpr int kThreads = 4;
  constexpr uint32_t kGlyphs = 20000;  // grown one by one: many carves, some past a block
  NodeBatch batch;
  std::vector<CarvedGlyphs> lists;
  for (int t = 0; t < kThreads; ++t) lists.push_back(BatchGlyphs());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list = lists[t], t] {
      for (uint32_t k = 0; k < kGlyphs; ++k) list.push_back(Glyph{.id = t * kGlyphs + k});
    });
  }
  // Meanwhile the building thread carves nodes and their child lists.
  std::vector<NodePtr> nodes;
  for (int i = 0; i < 3000; ++i) {
    NodePtr node = NewNode(std::to_string(i), Path{});
    for (uint32_t k = 0; k < 3; ++k) {
      node->children.push_back(NewNode(std::to_string(i * 3 + k), {}));
    }
    if (!nodes.empty()) nodes.front()->children.push_back(node);
    nodes.push_back(std::move(node));
  }
  for (std::thread& thread : threads) thread.join();
  // Nothing carved twice: every value is still the one written.
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(lists[t].size(), kGlyphs);
    EXPECT_EQ(lists[t].get_allocator().Source(), nodes[0]->children.get_allocator().Source());
    for (uint32_t k = 0; k < kGlyphs; ++k) ASSERT_EQ(lists[t][k].id, t * kGlyphs + k) << t;
  }
  for (int i = 0; i < 3000; ++i) {
    const NodeList& own = nodes[i]->children;
    ASSERT_EQ(own.size(), i == 0 ? 3u + 2999u : 3u);
    for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(own[k]->id, std::to_string(i * 3 + k));
    EXPECT_EQ(nodes[i]->id, std::to_string(i));
    if (i > 0) {
      EXPECT_EQ(nodes[0]->children[3 + i - 1], nodes[i]);
    }
  }
}

// A batch's tree of groups with a labelled node each, under a root.
NodePtr LabelledTree(const std::string& name, int groups) {
  NodePtr root = NewNode(name, {});
  for (int i = 0; i < groups; ++i) {
    NodePtr group = NewNode(name + " group " + std::to_string(i), {});
    group->children.push_back(NewNode(TextRun{.text = std::string(40, 'a' + i % 26)}));
    root->children.push_back(std::move(group));
  }
  return root;
}

// A document held alone frees its trees (the root's and its vector
// assets') counting their references to the blocks apart and settles them
// once: the shared count is left at exactly what others hold. A copy of the
// document, or a node of its tree, kept elsewhere outlives it, on any
// thread.
TEST(Scene, ADocumentFreedLeavesTheCountOfWhatOthersHold) {
  scene_detail::BlocksCount* blocks = nullptr;
  std::optional<Document> doc;
  NodePtr kept;
  {
    NodeBatch batch;
    blocks = scene_detail::CurrentBlocks();
    doc.emplace();
    doc->root = LabelledTree("root", 200);
    doc->assets["vector"] = VectorAsset{.root = LabelledTree("vector", 10)};
    doc->links.push_back({.url = "https://x.test/"});
    kept = doc->root->children[17]->children[0];
  }
  // Each group holds two and its label three; each root two.
  const uint64_t tree = 210 * 5 + 2 * 2;
  EXPECT_EQ(blocks->references.load(), tree);
  Document copy = *doc;
  std::thread([d = std::move(doc)]() mutable { d.reset(); }).join();  // shared: counts alone go
  EXPECT_EQ(blocks->references.load(), tree);
  ASSERT_EQ(copy.root->children.size(), 200u);
  EXPECT_EQ(copy.root->children[199]->id, "root group 199");
  Document moved = std::move(copy);
  EXPECT_EQ(copy.root, nullptr);  // NOLINT: moved from, holds nothing
  std::thread([d = std::move(moved)]() mutable { Document gone = std::move(d); }).join();
  EXPECT_EQ(blocks->references.load(), 3u);  // the label kept
  EXPECT_EQ(TextRunOf(kept->primitive).text, std::string(40, 'r'));
  kept.reset();  // the last holder frees the blocks
}

// Documents that share a subtree, freed on several threads at once while
// the batch that made them still builds and drops nodes of its own: each
// freeing thread counts apart and settles, and the count ends at exactly
// the holders left.
TEST(Scene, DocumentsSharingNodesFreedAtOnceSettleExactly) {
  constexpr int kThreads = 8;
  scene_detail::BlocksCount* blocks = nullptr;
  NodePtr last;
  {
    NodeBatch batch;
    blocks = scene_detail::CurrentBlocks();
    NodePtr shared = LabelledTree("shared", 100);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      Document doc;
      doc.root = LabelledTree("root", 100);
      doc.root->children.push_back(shared);
      doc.assets["vector"] = VectorAsset{.root = shared};
      threads.emplace_back([d = std::move(doc)]() mutable { Document gone = std::move(d); });
    }
    shared.reset();
    for (int i = 0; i < 2000; ++i) {
      NodePtr passing = NewNode(TextRun{.text = "passing"});
      passing->children.push_back(NewNode());
      if (i == 1000) last = passing;
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(blocks->references.load(), 5u);  // the node kept: 2, its run 1, its child 2
  EXPECT_EQ(TextRunOf(last->primitive).text, "passing");
  last.reset();
}

// Freed on the thread of the batch that made it, inside that batch or a
// batch within it, a document settles with the batches; the inner batch
// still carves, ends in order and leaves the outer one's count exact.
TEST(Scene, DocumentsFreedInsideBatchesSettleWithThem) {
  scene_detail::BlocksCount* outer_blocks = nullptr;
  NodePtr kept, kept_inner;
  {
    NodeBatch outer;
    outer_blocks = scene_detail::CurrentBlocks();
    std::optional<Document> mine(std::in_place), for_inner(std::in_place);
    mine->root = LabelledTree("mine", 50);
    for_inner->root = LabelledTree("inner", 50);
    kept = for_inner->root->children[3];
    mine.reset();  // the batch's own blocks: counted apart already
    {
      NodeBatch inner;
      scene_detail::BlocksCount* inner_blocks = scene_detail::CurrentBlocks();
      for_inner.reset();
      kept_inner = NewNode("made after", TextRun{.text = std::string(40, 'm')});
      EXPECT_EQ(kept_inner->children.get_allocator().Source(), inner_blocks);
      EXPECT_EQ(scene_detail::CurrentBlocks(), inner_blocks);
    }
    EXPECT_EQ(scene_detail::CurrentBlocks(), outer_blocks);
    EXPECT_EQ(NewNode()->children.get_allocator().Source(), outer_blocks);
  }
  EXPECT_EQ(scene_detail::CurrentBlocks(), nullptr);
  EXPECT_EQ(outer_blocks->references.load(), 5u);  // the group kept and its label
  EXPECT_EQ(TextRunOf(kept->children[0]->primitive).text, std::string(40, 'd'));
  EXPECT_EQ(TextRunOf(kept_inner->primitive).text, std::string(40, 'm'));
  std::thread([k = std::move(kept), i = std::move(kept_inner)]() mutable {
    k.reset();
    i.reset();
  }).join();
}

TEST(SceneDeathTest, ABatchEndedOutOfOrderOrOnAnotherThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto outer = std::make_unique<NodeBatch>();
        NodeBatch inner;
        outer.reset();
      },
      "not the innermost batch");
  EXPECT_DEATH(
      {
        auto batch = std::make_unique<NodeBatch>();
        std::thread([&batch] { batch.reset(); }).join();
      },
      "not the innermost batch");
}

}  // namespace
}  // namespace vela::velaodara
