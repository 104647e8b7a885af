#include "vela/v2azoraduva/velaodara/node_id.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/format/format.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {
namespace {

TEST(NodeId, BehavesAsItsText) {
  for (std::string_view text : std::initializer_list<std::string_view>{
           "", "a", "shape.child:markdown:primitive:12", std::string_view("n\0ul", 4)}) {
    SCOPED_TRACE(text);
    const std::string want(text);
    const NodeId id = want;
    EXPECT_EQ(id.empty(), text.empty());
    EXPECT_EQ(id.size(), text.size());
    EXPECT_EQ(id.View(), text);
    EXPECT_EQ(id.str(), want);
    EXPECT_EQ(id, want);
    EXPECT_EQ(id, NodeId(text));
    EXPECT_NE(id, NodeId(want + "x"));
    EXPECT_TRUE(id.starts_with(text.substr(0, 1)));
    EXPECT_TRUE(id.ends_with(text.substr(text.empty() ? 0 : text.size() - 1)));
    EXPECT_EQ(id + ":fill", want + ":fill");
    EXPECT_EQ("group/" + id, "group/" + want);
    EXPECT_EQ(NodeId(want) <=> NodeId(want + "a"), std::strong_ordering::less);
    // Against texts of every kind, either way round.
    EXPECT_EQ(id <=> std::string_view(want), std::strong_ordering::equal);
    EXPECT_EQ(id <=> want + "a", std::strong_ordering::less);
    EXPECT_EQ(id <=> "",
              text.empty() ? std::strong_ordering::equal : std::strong_ordering::greater);
    EXPECT_LT(std::string_view(want), NodeId(want + "a"));
    EXPECT_GT("~", id);
    std::ostringstream printed;
    printed << id;
    EXPECT_EQ(printed.str(), want);
    EXPECT_EQ(base::Sprintf("node %s", id), "node " + want);
    EXPECT_EQ(base::Sprint(1, id, 2), base::Sprint(1, want, 2));
    EXPECT_EQ(base::Sprintf("", id), base::Sprintf("", want));
    EXPECT_EQ(std::hash<NodeId>()(id), std::hash<std::string_view>()(text));
  }
  EXPECT_STREQ(NodeId().data(), "");
}

// A placed id (one NewNode made under a batch) is never freed: replacing it
// frees nothing, which AddressSanitizer would report as a bad free inside
// the batch's block. Every copy, and every move out of it, owns its text on
// the heap and outlives the batch; the moved-from id is empty.
TEST(NodeId, PlacedIdsFreeNothingAndWhatLeavesThemTakesTheHeap) {
  const std::string text = "board.shape:label:primitive:7";
  NodeId copied, moved, assigned;
  {
    NodeBatch batch;
    NodePtr node = NewNode(text, {});
    NodePtr other = NewNode("other", {});
    NodePtr replaced = NewNode("replaced", {});
    const char* at = node->id.data();

    copied = node->id;
    moved = std::move(node->id);
    EXPECT_NE(copied.data(), at);
    EXPECT_NE(moved.data(), at);  // copied out, so the text was placed
    EXPECT_TRUE(node->id.empty());
    assigned = NodeId("to be replaced");
    assigned = std::move(other->id);
    EXPECT_TRUE(other->id.empty());
    NodeId constructed(std::move(replaced->id));
    EXPECT_TRUE(replaced->id.empty());
    EXPECT_EQ(constructed, "replaced");
    replaced = NewNode("placed again", {});
    replaced->id = NodeId("heap text");  // replaces a placed id: frees nothing
    NodeId& same = replaced->id;
    replaced->id = std::move(same);  // moving an id onto itself keeps it
    EXPECT_EQ(replaced->id, "heap text");
  }  // the nodes, and with them the batch's blocks, are gone
  EXPECT_EQ(copied, text);
  EXPECT_EQ(moved, text);
  EXPECT_EQ(assigned, "other");

  // A heap id moves without copying; its source is left empty.
  NodeId heap = text;
  const char* at = heap.data();
  NodeId taken = std::move(heap);
  EXPECT_EQ(taken.data(), at);
  EXPECT_TRUE(heap.empty());
  const NodeId& self = taken;
  taken = self;
  EXPECT_EQ(taken, text);
}

// A node made by NewNodeBorrowingId reads the lasting id's own text, made
// with or without a batch, and frees nothing of it when renamed or gone
// (AddressSanitizer would report a double free). Copies and moves out of it
// own their text on the heap; the lasting id reads as before throughout.
TEST(NodeId, BorrowedIdsReadTheLastingTextAndFreeNothing) {
  for (const bool batched : {false, true}) {
    for (const std::string_view text : {std::string_view(), std::string_view("b:paper:path:12")}) {
      SCOPED_TRACE(testing::Message() << (batched ? "batched" : "heap") << ", \"" << text << '"');
      const NodeId lasting = text;
      NodeId copied, moved;
      {
        std::optional<NodeBatch> batch;
        if (batched) batch.emplace();
        NodePtr node = NewNodeBorrowingId(lasting, Rect{});
        NodePtr twin = NewNodeBorrowingId(lasting, {});
        EXPECT_EQ(node->id, text);
        EXPECT_EQ(node->id.empty(), text.empty());
        EXPECT_TRUE(std::holds_alternative<Rect>(node->primitive));
        copied = node->id;
        moved = std::move(twin->id);
        EXPECT_TRUE(twin->id.empty());
        if (!text.empty()) {
          EXPECT_EQ(node->id.data(), lasting.data());
          EXPECT_NE(copied.data(), lasting.data());
          EXPECT_NE(moved.data(), lasting.data());
        }
        node->id = "renamed";
        EXPECT_EQ(lasting, text);
      }
      EXPECT_EQ(copied, text);
      EXPECT_EQ(moved, text);
      EXPECT_EQ(lasting, text);
    }
  }
}

}  // namespace
}  // namespace vela::velaodara
