#include "vela/v2azoraduva/velaodara/node_id.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "base/format/format.h"

namespace vela::velaodara {
namespace {

bool Inside(const NodeId& id, const void* memory, size_t bytes) {
  const char* begin = static_cast<const char*>(memory);
  return id.data() >= begin && id.data() + id.size() <= begin + bytes;
}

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
    std::ostringstream printed;
    printed << id;
    EXPECT_EQ(printed.str(), want);
    EXPECT_EQ(base::Sprintf("node %s", id), "node " + want);
    EXPECT_EQ(std::hash<NodeId>()(id), std::hash<std::string_view>()(text));
  }
  EXPECT_STREQ(NodeId().data(), "");
}

// A placed id reads the memory it was given and never frees it (under
// AddressSanitizer a free of the stack buffer would be reported); every
// copy, and every move out of it, owns its text on the heap and stays
// readable after the memory is gone.
TEST(NodeId, PlacedIdsFreeNothingAndWhatLeavesThemTakesTheHeap) {
  const std::string text = "board.shape:label:primitive:7";
  NodeId copied, moved, assigned;
  {
    alignas(8) char memory[NodeId::PlacedBytes(64)];
    NodeId placed = NodeId::Place(text, memory);
    EXPECT_TRUE(Inside(placed, memory, sizeof(memory)));
    EXPECT_EQ(placed, text);

    copied = placed;
    moved = std::move(placed);
    EXPECT_EQ(placed, text);  // a placed source keeps its text
    NodeId second = NodeId::Place("other", memory + (NodeId::PlacedBytes(text.size()) + 7) / 8 * 8);
    assigned = NodeId("to be replaced");
    assigned = std::move(second);
    second = NodeId("heap text");  // replaces a placed id: frees nothing
    for (const NodeId* id : {&copied, &moved}) {
      EXPECT_FALSE(Inside(*id, memory, sizeof(memory)));
      EXPECT_EQ(*id, text);
    }
    EXPECT_FALSE(Inside(assigned, memory, sizeof(memory)));
    placed.clear();
    EXPECT_TRUE(placed.empty());
  }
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

}  // namespace
}  // namespace vela::velaodara
