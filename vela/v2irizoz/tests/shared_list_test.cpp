// Copy-on-write board lists: copies share until written, and the JSON and
// hash forms are those of the optional lists they stand for.
#include "vela/v2irizoz/shared_list.h"

#include <gtest/gtest.h>

#include "base/json/codec.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {
namespace shared_list_test {

TEST(SharedList, CopiesShareUntilWritten) {
  SharedList<Shape> a;
  // A new list starts out absent, so it has to be created before elements can be added.
  a.emplace();
  a->push_back(Shape{});
  (*a)[0].id = "x";
  SharedList<Shape> b = a;
  EXPECT_TRUE(b.SharesWith(a));
  // The const reference matters: access through a non-const list counts as writing and would
  // separate the copies, as the assignment to b shows further down.
  const SharedList<Shape>& read = b;
  EXPECT_EQ(read->at(0).id, "x");
  EXPECT_TRUE(b.SharesWith(a));  // reading never copies
  (*b)[0].id = "y";
  EXPECT_FALSE(b.SharesWith(a));
  EXPECT_EQ(a->at(0).id, "x");
  EXPECT_EQ(b->at(0).id, "y");
  // The address is taken after the first write has already separated b, so it stays the same only
  // if the next write makes no further copy.
  Shape* own = &(*b)[0];
  (*b)[0].opacity = 1;  // a list nobody shares is written in place
  EXPECT_EQ(own, &b->at(0));
}

TEST(SharedList, AbsentAndEmpty) {
  SharedList<Shape> none;
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(none == std::nullopt);
  SharedList<Shape> empty = std::vector<Shape>{};
  EXPECT_TRUE(empty.has_value());
  empty = std::nullopt;
  EXPECT_FALSE(empty.has_value());
}

TEST(SharedList, JsonAndHashFormsOfTheOptionalList) {
  Diagram absent;
  Diagram empty;
  empty.shapes.emplace();
  empty.connections.emplace();
  std::string absent_json = MUST(base::EncodeJson(absent));
  std::string empty_json = MUST(base::EncodeJson(empty));
  EXPECT_NE(absent_json.find(R"("shapes":null)"), std::string::npos) << absent_json;
  EXPECT_NE(empty_json.find(R"("shapes":[])"), std::string::npos) << empty_json;
  // Absent and empty lists must hash differently, just as their JSON differs between null and an
  // empty array.
  EXPECT_NE(MUST(absent.HashID(std::nullopt)), MUST(empty.HashID(std::nullopt)));

  Diagram board;
  board.shapes.emplace(1);
  (*board.shapes)[0].id = "a";
  Diagram copy = board;
  EXPECT_EQ(MUST(base::EncodeJson(copy)), MUST(base::EncodeJson(board)));
  EXPECT_EQ(MUST(copy.HashID(std::nullopt)), MUST(board.HashID(std::nullopt)));
  Diagram read;
  ASSERT_TRUE(base::DecodeJson(MUST(base::EncodeJson(board)), &read).ok());
  ASSERT_TRUE(read.shapes.has_value());
  EXPECT_EQ(read.shapes->at(0).id, "a");
  // The null written for the absent connections has to come back as absent, not as an empty list,
  // or the id would change after a round trip.
  EXPECT_FALSE(read.connections.has_value());
}

}  // namespace shared_list_test
}  // namespace vela::v2irizoz
